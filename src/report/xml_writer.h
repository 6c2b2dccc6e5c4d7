// The writer of the SVG pictures: elements one to a line, every text and
// attribute escaped, numbers in the fewest digits that keep their places.
#pragma once

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kerv {

// The text with &, <, > and " written as character references, fit for XML
// and HTML content and attribute values. Every byte that is not part of a
// character XML allows in UTF-8 (a file name in another encoding, a control
// character) becomes U+FFFD, the replacement character.
std::string xmlEscaped(std::string_view text);

}  // namespace kerv

namespace kerv::svg {

// A number with at most `decimals` decimals, trailing zeros dropped, never
// "-0".
inline std::string number(double value, int decimals = 1) {
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (ec != std::errc{}) return "0";
    std::string result(text, end);
    if (result.find('.') != std::string::npos) {
        result.erase(result.find_last_not_of('0') + 1);
        if (result.back() == '.') result.pop_back();
    }
    if (result == "-0") result = "0";
    return result;
}

// Four decimals, always shown, never "-0.0000": 0.3900.
inline std::string fixed4(double value) {
    char text[64];
    const double rounded = std::round(value * 1e4) / 1e4 + 0.0;
    const auto [end, ec] = std::to_chars(text, text + sizeof text, rounded, std::chars_format::fixed, 4);
    return ec == std::errc{} ? std::string(text, end) : "?";
}

struct Attribute {
    Attribute(std::string_view name, std::string_view value) : name(name), value(value) {}
    Attribute(std::string_view name, const char* value) : name(name), value(value) {}
    Attribute(std::string_view name, const std::string& value) : name(name), value(value) {}
    Attribute(std::string_view name, double value) : name(name), value(number(value)) {}
    Attribute(std::string_view name, int value) : name(name), value(std::to_string(value)) {}
    std::string_view name;
    std::string value;
};
using Attributes = std::initializer_list<Attribute>;

class XmlWriter {
public:
    void open(std::string_view tag, Attributes attributes = {}) {
        startTag(tag, attributes);
        out_ += ">\n";
        open_.emplace_back(tag);
    }
    void close() {
        out_ += "</" + open_.back() + ">\n";
        open_.pop_back();
    }
    void leaf(std::string_view tag, Attributes attributes) {
        startTag(tag, attributes);
        out_ += "/>\n";
    }
    // An element holding only `text` (UTF-8, escaped here).
    void text(std::string_view tag, Attributes attributes, std::string_view text) {
        startTag(tag, attributes);
        out_ += '>';
        out_ += xmlEscaped(text);
        out_ += "</";
        out_ += tag;
        out_ += ">\n";
    }
    // An element holding only a <title> (a tooltip) with `title`, on one line.
    void titled(std::string_view tag, Attributes attributes, std::string_view title) {
        startTag(tag, attributes);
        out_ += "><title>";
        out_ += xmlEscaped(title);
        out_ += "</title></";
        out_ += tag;
        out_ += ">\n";
    }
    // Text between elements (UTF-8, escaped here), on a line of its own.
    void content(std::string_view text) {
        out_ += xmlEscaped(text);
        out_ += '\n';
    }
    // The XML declaration and the opening <svg> of a picture width × height
    // pixels, in the house font and colour.
    void openSvg(int width, int height) {
        markup("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        open("svg", {{"xmlns", "http://www.w3.org/2000/svg"},
                     {"width", width},
                     {"height", height},
                     {"viewBox", "0 0 " + std::to_string(width) + ' ' + std::to_string(height)},
                     {"font-family", "sans-serif"},
                     {"font-size", 13},
                     {"fill", "#222"}});
    }
    // Markup made by another writer, inserted as it stands.
    void markup(std::string_view markup) { out_ += markup; }
    std::string take() { return std::move(out_); }

private:
    void startTag(std::string_view tag, Attributes attributes) {
        out_ += '<';
        out_ += tag;
        for (const Attribute& a : attributes) {
            out_ += ' ';
            out_ += a.name;
            out_ += "=\"";
            out_ += xmlEscaped(a.value);
            out_ += '"';
        }
    }

    std::string out_;
    std::vector<std::string> open_;
};

}  // namespace kerv::svg
