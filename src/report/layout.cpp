#include "report/layout.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace kerv {

std::string formatInteger(std::int32_t value, int width) {
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;
    const auto length = static_cast<int>(end - digits);
    if (length > width) return std::string(static_cast<std::size_t>(width), '*');
    std::string field(static_cast<std::size_t>(width - length), ' ');
    field.append(digits, end);
    return field;
}

std::string formatReal(float value, int width, int decimals) {
    // {fmt} rounds the exact binary value of its argument, ties to even, as
    // printf does; a float converts to double without change. A text of 64
    // characters or more is not written (asterisks), as ever.
    char buffer[64];
    const auto written = fmt::format_to_n(buffer, sizeof buffer, "{:.{}f}", static_cast<double>(value), decimals);
    std::string text(buffer, written.size < sizeof buffer ? written.size : 0);
    if (text.empty()) return std::string(static_cast<std::size_t>(width), '*');
    if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) {
        text.erase(0, 1);  // a negative value that rounds to zero is written as zero
    }
    if (static_cast<int>(text.size()) > width) {
        // the zero before the point is the first thing to give way
        const std::size_t zero = text[0] == '-' ? 1 : 0;
        if (text.compare(zero, 2, "0.") == 0) text.erase(zero, 1);
    }
    if (static_cast<int>(text.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
    return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

void writeReal(char* out, float value, int width, int decimals) {
    static constexpr std::uint64_t powersOfFive[] = {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125};
    static constexpr std::uint64_t powersOfTen[] = {1,      10,      100,      1000,      10000,
                                                    100000, 1000000, 10000000, 100000000, 1000000000};
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const bool negative = (bits >> 31) != 0;
    const auto biased = static_cast<int>((bits >> 23) & 0xff);
    // value = m 2^e exactly, m below 2^24
    const std::uint64_t m = biased == 0 ? (bits & 0x7fffff) : ((bits & 0x7fffff) | 0x800000);
    const int e = (biased == 0 ? 1 : biased) - 150;
    // value 10^d = m 5^d 2^(e + d) = x / 2^s with x = m 5^d below 2^45 and
    // s = -(e + d) > 0 (else, or for a large value, NaN or infinity, the
    // general path).
    if (width > realFieldLimit || decimals < 0 || decimals > 9 || biased == 0xff || biased >= 127 + 19 ||
        e + decimals >= 0) {
        const std::string field = formatReal(value, width, decimals);
        std::memcpy(out, field.data(), field.size());
        return;
    }
    const std::uint64_t x = m * powersOfFive[decimals];
    const int s = -(e + decimals);
    std::uint64_t scaled = 0;  // round(value 10^d), half to even
    if (s < 64) {
        scaled = x >> s;
        const std::uint64_t rest = x & ((std::uint64_t{1} << s) - 1);
        const std::uint64_t half = std::uint64_t{1} << (s - 1);
        if (rest > half || (rest == half && (scaled & 1) != 0)) ++scaled;
    }  // else x < 2^46 <= 2^(s - 1): below half a unit, 0
    // The text, right to left: decimals, point, the integer part, the sign
    // (none for a value that rounds to zero).
    char text[48];
    char* at = text + sizeof text;
    std::uint64_t whole = scaled / powersOfTen[decimals];
    std::uint64_t fraction = scaled % powersOfTen[decimals];
    for (int i = 0; i < decimals; ++i) {
        *--at = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    if (decimals > 0) *--at = '.';
    char* const point = at;
    do {
        *--at = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    if (negative && scaled != 0) *--at = '-';
    auto length = static_cast<int>(text + sizeof text - at);
    if (length > width && decimals > 0 && point - at == (negative && scaled != 0 ? 2 : 1) && point[-1] == '0') {
        // the zero before the point is the first thing to give way
        point[-1] = at[0];  // the sign, or the zero itself when there is none
        ++at;
        --length;
    }
    if (length > width) {
        std::memset(out, '*', static_cast<std::size_t>(width));
        return;
    }
    std::memset(out, ' ', static_cast<std::size_t>(width - length));
    std::memcpy(out + (width - length), at, static_cast<std::size_t>(length));
}

// ---------------------------------------------------------------------------
// Parsing the layout text

struct Layout::Parser {
    std::string_view text;
    std::size_t at = 0;

    [[noreturn]] void fail(const char* what) const {
        throw std::invalid_argument(std::string("layout ") + std::string(text) + ": " + what);
    }
    bool atEnd() const { return at >= text.size(); }
    char peek() const { return atEnd() ? '\0' : text[at]; }
    void skipBlanks() {
        while (!atEnd() && text[at] == ' ') ++at;
    }
    int number() {
        if (!std::isdigit(static_cast<unsigned char>(peek()))) fail("number expected");
        int value = 0;
        while (std::isdigit(static_cast<unsigned char>(peek()))) {
            value = value * 10 + (text[at++] - '0');
            if (value > 9999) fail("number too large");
        }
        return value;
    }

    // Parses items up to the closing parenthesis of the current list.
    std::vector<Item> list() {
        std::vector<Item> items;
        for (;;) {
            skipBlanks();
            if (peek() == ')') {
                ++at;
                return items;
            }
            if (atEnd()) fail("missing closing parenthesis");
            items.push_back(item());
            skipBlanks();
            if (peek() == ',') ++at;
        }
    }

    Item item() {
        Item it{};
        if (peek() == '\'') {
            ++at;
            it.op = Op::Literal;
            for (;;) {
                if (atEnd()) fail("unterminated literal");
                const char c = text[at++];
                if (c != '\'') {
                    it.literal.push_back(c);
                } else if (peek() == '\'') {  // '' stands for one quote
                    it.literal.push_back('\'');
                    ++at;
                } else {
                    return it;
                }
            }
        }
        if (peek() == '/') {
            ++at;
            it.op = Op::Slash;
            return it;
        }
        int count = 1;
        const bool counted = std::isdigit(static_cast<unsigned char>(peek()));
        if (counted) count = number();
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(peek())));
        ++at;
        switch (c) {
        case 'X':
            if (!counted) fail("X needs a count");
            it.op = Op::Skip;
            it.width = count;
            return it;
        case '(':
            it.op = Op::Group;
            it.count = count;
            it.items = list();
            return it;
        case 'A':
        case 'I':
            it.op = c == 'A' ? Op::A : Op::I;
            it.count = count;
            it.width = number();
            return it;
        case 'F':
            it.op = Op::F;
            it.count = count;
            it.width = number();
            if (peek() != '.') fail("F needs decimals");
            ++at;
            it.decimals = number();
            return it;
        default:
            fail("unknown edit item");
        }
    }
};

Layout::Layout(std::string_view text) : text_(text) {
    Parser parser{text_};
    parser.skipBlanks();
    if (parser.peek() != '(') parser.fail("must begin with '('");
    ++parser.at;
    items_ = parser.list();
    parser.skipBlanks();
    if (!parser.atEnd()) parser.fail("text after the closing parenthesis");
}

// ---------------------------------------------------------------------------
// Rendering

// Builds each record at the end of `out`, where it stays.
struct Layout::Renderer {
    std::span<const Value> values;
    std::string& out;
    std::size_t next = 0;         // index of the next value
    std::size_t recordStart = 0;  // where the record being built begins in `out`
    std::size_t position = 0;     // the write position in that record

    void put(std::string_view characters) {
        // The position only moves right (nX skips), so the record never
        // reaches past it: blanks up to it, then the characters.
        out.resize(recordStart + position, ' ');
        out.append(characters);
        position += characters.size();
    }
    void endRecord() {
        out += "\r\n";
        recordStart = out.size();
        position = 0;
    }

    template <class T>
    const T& take(const char* kind) {
        const T* value = std::get_if<T>(&values[next++]);
        if (value == nullptr) throw std::invalid_argument(std::string("value is not ") + kind);
        return *value;
    }

    void field(const Item& item) {
        switch (item.op) {
        case Op::A: {
            const auto text = take<std::string_view>("a character value");
            const auto w = static_cast<std::size_t>(item.width);
            if (text.size() >= w) {
                put(text.substr(0, w));
            } else {
                put(std::string(w - text.size(), ' '));
                put(text);
            }
            break;
        }
        case Op::I:
            put(formatInteger(take<std::int32_t>("an integer"), item.width));
            break;
        default: {
            const float value = take<float>("a real");
            if (item.width <= realFieldLimit) {
                char field[realFieldLimit];
                writeReal(field, value, item.width, item.decimals);
                put(std::string_view(field, static_cast<std::size_t>(item.width)));
            } else {
                put(formatReal(value, item.width, item.decimals));
            }
            break;
        }
        }
    }

    // Returns false when the values ran out at a data item: the write stops.
    bool process(const std::vector<Item>& items) {
        for (const Item& item : items) {
            switch (item.op) {
            case Op::Skip:
                position += static_cast<std::size_t>(item.width);
                break;
            case Op::Literal:
                put(item.literal);
                break;
            case Op::Slash:
                endRecord();
                break;
            case Op::Group:
                for (int k = 0; k < item.count; ++k) {
                    if (!process(item.items)) return false;
                }
                break;
            default:
                for (int k = 0; k < item.count; ++k) {
                    if (next == values.size()) return false;
                    field(item);
                }
                break;
            }
        }
        return true;
    }
};

void Layout::render(std::span<const Value> values, std::string& out) const {
    Renderer renderer{values, out, 0, out.size(), 0};
    if (renderer.process(items_) && renderer.next != values.size()) {
        throw std::invalid_argument("layout " + text_ + ": more values than data items");
    }
    renderer.endRecord();
}

std::string Layout::render(std::span<const Value> values) const {
    std::string out;
    render(values, out);
    return out;
}

}  // namespace kerv
