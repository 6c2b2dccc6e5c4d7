#include "report/text.h"

#include <vector>

#include "kerv/polytype_words.h"

namespace kerv {

namespace {

// Does not check `c`: surrogates and values past U+10FFFF must be kept out by the caller. U+00E9
// takes the second branch and gives C3 A9.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The characters of `bytes` read as UTF-8; false at the first malformed
// sequence (overlong forms, surrogates and values past U+10FFFF included).
// With `cut`, an unfinished sequence at the very end is dropped instead.
bool decodeUtf8(std::string_view bytes, bool cut, std::vector<char32_t>& out) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        std::size_t length = 0;
        char32_t c = 0;
        // The smallest value that needs this length; C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
        char32_t least = 0;
        if (lead < 0x80) {
            length = 1, c = lead;
        } else if (lead >= 0xC0 && lead < 0xE0) {
            length = 2, c = lead & 0x1Fu, least = 0x80;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3, c = lead & 0x0Fu, least = 0x800;
        } else if (lead >= 0xF0 && lead < 0xF8) {
            length = 4, c = lead & 0x07u, least = 0x10000;
        } else {
            return false;
        }
        std::size_t i = 1;
        for (; i < length && at + i < bytes.size(); ++i) {
            const auto next = static_cast<unsigned char>(bytes[at + i]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3Fu);
        }
        // The characters before the unfinished one stay in `out`.
        if (i < length) return cut;  // the sequence runs past the end
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out.push_back(c);
        at += length;
    }
    return true;
}

// The bytes as UTF-8 when they are valid UTF-8 (with `cut` as above),
// otherwise as Latin-1; control characters (but the tab) and the
// non-characters U+FFFE and U+FFFF become U+FFFD.
std::string textOfBytes(std::string_view bytes, bool cut) {
    std::vector<char32_t> characters;
    if (!decodeUtf8(bytes, cut, characters)) {
        characters.assign(bytes.begin(), bytes.end());
        for (std::size_t i = 0; i < bytes.size(); ++i) characters[i] = static_cast<unsigned char>(bytes[i]);
    }
    std::string text;
    for (const char32_t c : characters) {
        const bool control = (c < 0x20 && c != '\t') || (c >= 0x7F && c < 0xA0);
        appendUtf8(text, control || c == 0xFFFE || c == 0xFFFF ? U'\uFFFD' : c);
    }
    return text;
}

}  // namespace

std::string titleText(std::string_view title) {
    // A title is cut after titleWidth bytes, which may split a UTF-8 character.
    constexpr std::size_t fullTitle = titleWidth;
    const std::string_view bytes = title.substr(0, title.find_last_not_of(' ') + 1);
    return textOfBytes(bytes, title.size() >= fullTitle && bytes.size() == title.size());
}

std::string lineText(std::string_view bytes) { return textOfBytes(bytes, false); }

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

std::string padded(std::string_view text, std::size_t width) {
    std::string field(text.substr(0, width));
    // Only ever lengthens, as the cut is already made.
    field.resize(width, ' ');
    return field;
}

}  // namespace kerv
