#include "files/input_reader.h"

#include <cstdio>
#include <limits>

namespace kerv {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool endsToken(char c) { return isBlank(c) || c == ',' || c == '/'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

enum class Parsed { Ok, Malformed, TooLarge };

// An optionally signed decimal integer that fills the whole text.
Parsed parseInteger(std::string_view text, bool signAllowed, std::int32_t& value) {
    std::size_t at = 0;
    bool negative = false;
    if (signAllowed && at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // Catches an empty text as well as a sign with nothing after it.
    if (at == text.size()) return Parsed::Malformed;
    std::int64_t magnitude = 0;
    bool tooLarge = false;
    for (; at < text.size(); ++at) {
        if (!isDigit(text[at])) return Parsed::Malformed;
        // Past the limit the sum stops growing, so it cannot overflow, but the scan goes on: a
        // letter further along still makes the text Malformed and not TooLarge.
        if (!tooLarge) {
            magnitude = magnitude * 10 + (text[at] - '0');
            // The limit is one above the largest value, 2147483648, because that is the magnitude
            // of the smallest. Without a minus sign it is refused by the check after the loop.
            tooLarge = magnitude > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
        }
    }
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (tooLarge || signedValue > std::numeric_limits<std::int32_t>::max()) return Parsed::TooLarge;
    value = static_cast<std::int32_t>(signedValue);
    return Parsed::Ok;
}

}  // namespace

std::string quoted(std::string_view text) {
    constexpr std::size_t shown = 40;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
        // Where char is signed, a byte such as 0xC3 would be negative and print as FFFFFFC3; as
        // unsigned char it gives the two digits C3.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (text.size() > shown) out += "...";
    return out + "\"";
}

std::string quotedArgument(std::string_view text) {
    constexpr std::size_t shown = 40;
    std::string out = "'";
    for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '\'' && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            constexpr char digits[] = "0123456789ABCDEF";
            out += "\\x";
            // The upper four bits, then the lower four: 0x1B gives 1 and B.
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    if (text.size() > shown) out += "...";
    return out + "'";
}

// Reads through the stream's buffer, so the stream's state flags play no part. The buffer is not
// owned and must outlive the reader; a stream without one counts as an ended input.
InputReader::InputReader(std::istream& in, std::string name) : in_(in.rdbuf()), name_(std::move(name)) {}

namespace {
constexpr int END = -1;
}

void InputReader::readFailed(const std::system_error& e) const {
    throw InputReadError("cannot read " + name_ + ": " + e.code().message());
}

// A line end and the end of the input look the same here, and nextLine tells them apart. The byte
// 0xFF comes back as 255, distinct from END.
int InputReader::peek() {
    if (in_ == nullptr) return END;
    try {
        const int c = in_->sgetc();
        return c == std::char_traits<char>::eof() || c == '\n' ? END : static_cast<unsigned char>(c);
    } catch (const std::system_error& e) {
        readFailed(e);
    }
}

// To be called after peek has shown a byte. At a line end it would swallow the newline, and the
// next call of nextLine would then skip a whole line.
void InputReader::advance() {
    try {
        in_->sbumpc();
    } catch (const std::system_error& e) {
        readFailed(e);
    }
}

// A text saved as UTF-8 by some editors starts with the byte-order mark
// U+FEFF, which is no part of the first title. A first line that only starts
// like it keeps its bytes: those taken are put back, which the stream's
// buffer allows for bytes just read.
void InputReader::skipByteOrderMark() {
    static constexpr int mark[] = {0xEF, 0xBB, 0xBF};
    int matched = 0;
    while (matched < 3 && in_->sgetc() == mark[matched]) {
        in_->sbumpc();
        ++matched;
    }
    if (matched == 3) return;
    while (matched > 0) in_->sputbackc(static_cast<char>(mark[--matched]));
}

// Passes the line end of the line begun, then begins the next line; false
// when the input has ended.
bool InputReader::nextLine() {
    if (in_ == nullptr) {
        ended_ = true;
        return false;
    }
    try {
        using traits = std::char_traits<char>;
        if (inLine_) {
            for (int c = in_->sbumpc(); c != traits::eof() && c != '\n'; c = in_->sbumpc()) {
            }
            inLine_ = false;
        }
        if (lineNumber_ == 0) skipByteOrderMark();
        if (in_->sgetc() == traits::eof()) {
            ended_ = true;
            return false;
        }
    } catch (const std::system_error& e) {
        readFailed(e);
    }
    inLine_ = true;
    ++lineNumber_;
    return true;
}

std::string InputReader::location() const { return name_ + ":" + std::to_string(lineNumber_) + ": "; }

void InputReader::fail(const std::string& message) const { throw InputError(location() + message); }

std::optional<std::string> InputReader::readTitle() {
    if (!nextLine()) return std::nullopt;
    // One byte more than the title keeps, to tell a carriage return that ends
    // the line from one inside the title.
    std::string title;
    std::size_t length = 0;
    bool blank = true;
    for (int c; (c = peek()) != END; advance(), ++length) {
        // Keeps up to titleWidth + 1 bytes, while length and blank go on over the whole line.
        if (title.size() <= titleWidth) title.push_back(static_cast<char>(c));
        blank = blank && isBlank(static_cast<char>(c));
    }
    // Equal lengths mean that the whole line is held, so the last byte kept is the last of the
    // line. 72 bytes and a carriage return give length 73, and the title keeps its 72.
    if (length == title.size() && !title.empty() && title.back() == '\r') title.pop_back();
    if (title.size() > titleWidth) title.resize(titleWidth);
    blankSinceTitle_ = blank;
    return title;
}

void InputReader::readIntegers(std::span<std::int32_t> entries, const std::string& what) {
    const std::size_t needed = entries.size();
    std::size_t filled = 0;
    // Reads `filled` when called, so a message names the value then missing: with 2 of 5 filled it
    // says 3 of 5.
    const auto expected = [&] {
        if (needed == 1) return " where " + what + " was expected";
        return " where " + what + " " + std::to_string(filled + 1) + " of " + std::to_string(needed) +
               " was expected";
    };
    // Returns before nextLine: a read of nothing uses up no line.
    if (needed == 0) return;
    if (!nextLine()) fail("input ends" + expected());

    // A comma at the start of the read, or right after another comma, stands
    // for an empty value; a comma after a value only separates.
    bool afterComma = true;
    while (filled < needed) {
        int c;
        while ((c = peek()) != END && isBlank(static_cast<char>(c))) advance();
        if (c == END) {
            // A line end separates like a blank and leaves afterComma as it was, so a comma ending
            // one line and a comma starting the next have an empty value between them.
            if (!nextLine()) fail("input ends" + expected());
            continue;
        }
        blankSinceTitle_ = false;
        if (c == ',') {
            // In "5,,7" the first comma closes the 5 and the second stands for an empty value, so
            // 7 goes to the third entry. In ",5" the first entry is kept and 5 is the second.
            if (afterComma) ++filled;
            afterComma = true;
            advance();
            continue;
        }
        if (c == '/') return;

        // The token as it is shown in messages (its start), and as it is
        // parsed: without leading zeros, up to one character too many.
        std::string shown;
        std::string text;
        for (; c != END && !endsToken(static_cast<char>(c)); advance(), c = peek()) {
            const char ch = static_cast<char>(c);
            if (shown.size() <= 40) shown.push_back(ch);
            // A last 0 with no digit before it is replaced by the digit that follows: "007"
            // becomes "7", "-05" becomes "-5" and "3*007" becomes "3*7". The zeros of "100" have a
            // digit before them and stay.
            const bool leadingZero = !text.empty() && text.back() == '0' &&
                                     (text.size() == 1 || !isDigit(text[text.size() - 2]));
            if (isDigit(ch) && leadingZero) {
                text.back() = ch;
            } else if (text.size() <= LONGEST_NUMBER) {
                text.push_back(ch);
            }
        }
        // Text that is malformed already in its first characters is reported
        // as such; well-formed text beyond the longest number is too long.
        const bool tooLong = text.size() > LONGEST_NUMBER;
        const auto tooLongFault = [&] {
            fail("number " + quoted(shown) + " is too long (over " + std::to_string(LONGEST_NUMBER) +
                 " characters)" + expected());
        };
        const std::string_view token = text;
        afterComma = false;

        // r*v, r* or a plain value
        std::int32_t repeat = 1;
        std::string_view valueText = token;
        const auto star = token.find('*');
        if (star != std::string_view::npos) {
            if (parseInteger(token.substr(0, star), false, repeat) != Parsed::Ok || repeat < 1) {
                fail("malformed repeat count in " + quoted(shown) + expected());
            }
            valueText = token.substr(star + 1);
        }
        // A repeat beyond the end is cut without a fault: 9*1 with 4 entries left fills 4.
        const auto count = std::min<std::size_t>(static_cast<std::size_t>(repeat), needed - filled);
        if (star != std::string_view::npos && valueText.empty()) {
            if (tooLong) tooLongFault();
            filled += count;  // r* : r empty values
            continue;
        }
        std::int32_t value = 0;
        switch (parseInteger(valueText, true, value)) {
        case Parsed::Malformed:
            // fail does not return, so this case does not run on into the next.
            fail("malformed integer " + quoted(shown) + expected());
        case Parsed::TooLarge:
            if (tooLong) tooLongFault();
            fail("integer " + quoted(shown) + " does not fit 32 bits" + expected());
        case Parsed::Ok:
            if (tooLong) tooLongFault();
            break;
        }
        for (std::size_t k = 0; k < count; ++k) entries[filled++] = value;
    }
}

}  // namespace kerv
