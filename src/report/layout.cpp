#include "report/layout.h"

#include <cctype>
#include <charconv>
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

struct Layout::Renderer {
    std::span<const Value> values;
    std::string& out;
    std::size_t next = 0;  // index of the next value
    std::string record;    // the record being built
    std::size_t position = 0;

    void put(std::string_view characters) {
        if (record.size() < position) record.resize(position, ' ');
        record.replace(position, characters.size(), characters);
        position += characters.size();
    }
    void endRecord() {
        out += record;
        out += "\r\n";
        record.clear();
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
        default:
            put(formatReal(take<float>("a real"), item.width, item.decimals));
            break;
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
    Renderer renderer{values, out, 0, {}, 0};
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
