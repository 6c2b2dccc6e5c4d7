/*
 * Turns the text of a stream into titles and runs of 32-bit integers. nextLine is the one place
 * that takes a line and counts it, so location() and the errors thrown by fail() name the line
 * being parsed. readIntegers starts on a fresh line, goes on to further lines while values are
 * missing, and drops what is left of the last one. Entries that the input leaves empty keep what
 * the caller put there, so callers set their defaults first.
 */
#include "cli/input_reader.h"

#include <cstdio>
#include <limits>

namespace kerv {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool endsToken(char c) { return isBlank(c) || c == ',' || c == '/'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The offending text as it may be shown in a message: cut to a readable
// length, with bytes that are not printable written as \xNN.
std::string quoted(std::string_view text) {
    constexpr std::size_t shown = 40;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
        // Through unsigned char, because a negative char would be widened to int and print as
        // eight hex digits instead of two. The quote and the backslash are escaped too, so the end
        // of the shown text stays clear.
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

enum class Parsed { Ok, Malformed, TooLarge };

// An optionally signed decimal integer that fills the whole text.
Parsed parseInteger(std::string_view text, bool signAllowed, std::int32_t& value) {
    std::size_t at = 0;
    bool negative = false;
    if (signAllowed && at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    if (at == text.size()) return Parsed::Malformed;
    std::int64_t magnitude = 0;
    bool tooLarge = false;
    // Digits are still checked once the value is too large, so that 99999999999x counts as
    // malformed; the sum stops growing there and cannot overflow 64 bits. A magnitude of
    // 2147483648 gets through the loop, since with a minus sign it fits.
    for (; at < text.size(); ++at) {
        if (!isDigit(text[at])) return Parsed::Malformed;
        if (!tooLarge) {
            magnitude = magnitude * 10 + (text[at] - '0');
            tooLarge = magnitude > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
        }
    }
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (tooLarge || signedValue > std::numeric_limits<std::int32_t>::max()) return Parsed::TooLarge;
    value = static_cast<std::int32_t>(signedValue);
    return Parsed::Ok;
}

}  // namespace

InputReader::InputReader(std::istream& in, std::string name) : in_(in), name_(std::move(name)) {}

bool InputReader::nextLine() {
    if (!std::getline(in_, line_)) return false;
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    ++lineNumber_;
    return true;
}

std::string InputReader::location() const { return name_ + ":" + std::to_string(lineNumber_) + ": "; }

void InputReader::fail(const std::string& message) const { throw InputError(location() + message); }

std::optional<std::string> InputReader::readTitle() {
    if (!nextLine()) return std::nullopt;
    return std::move(line_);
}

void InputReader::readIntegers(std::span<std::int32_t> entries, const std::string& what) {
    const std::size_t needed = entries.size();
    std::size_t filled = 0;
    // Reads `filled` by reference when called, so the message names the entry wanted at the moment
    // of the fault.
    const auto expected = [&] {
        if (needed == 1) return " where " + what + " was expected";
        return " where " + what + " " + std::to_string(filled + 1) + " of " + std::to_string(needed) +
               " was expected";
    };
    // An empty span takes no line from the input.
    if (needed == 0) return;
    if (!nextLine()) fail("input ends" + expected());

    // A comma at the start of the read, or right after another comma, stands
    // for an empty value; a comma after a value only separates.
    bool afterComma = true;
    std::size_t at = 0;
    while (filled < needed) {
        while (at < line_.size() && isBlank(line_[at])) ++at;
        if (at == line_.size()) {
            if (!nextLine()) fail("input ends" + expected());
            at = 0;
            continue;
        }
        if (line_[at] == ',') {
            // In "1,,3" the first comma follows a value and only separates; the second follows a
            // comma and skips entry 2, so 3 goes to entry 3.
            if (afterComma) ++filled;
            afterComma = true;
            ++at;
            continue;
        }
        if (line_[at] == '/') return;

        std::size_t end = at;
        while (end < line_.size() && !endsToken(line_[end])) ++end;
        const std::string_view token = std::string_view(line_).substr(at, end - at);
        at = end;
        afterComma = false;

        // r*v, r* or a plain value
        std::int32_t repeat = 1;
        std::string_view valueText = token;
        const auto star = token.find('*');
        if (star != std::string_view::npos) {
            if (parseInteger(token.substr(0, star), false, repeat) != Parsed::Ok || repeat < 1) {
                fail("malformed repeat count in " + quoted(token) + expected());
            }
            valueText = token.substr(star + 1);
        }
        // A repeat may exceed what is wanted: 100*5 with 3 entries left fills 3, which keeps the
        // writes inside the span.
        const auto count = std::min<std::size_t>(static_cast<std::size_t>(repeat), needed - filled);
        if (star != std::string_view::npos && valueText.empty()) {
            filled += count;  // r* : r empty values
            continue;
        }
        std::int32_t value = 0;
        switch (parseInteger(valueText, true, value)) {
        case Parsed::Malformed:
            fail("malformed integer " + quoted(token) + expected());
        case Parsed::TooLarge:
            fail("integer " + quoted(token) + " does not fit 32 bits" + expected());
        case Parsed::Ok:
            break;
        }
        for (std::size_t k = 0; k < count; ++k) entries[filled++] = value;
    }
}

}  // namespace kerv
