#include "report/svg.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "kerv/ideal_structure.h"
#include "report/layout.h"
#include "report/text.h"
#include "report/xml_writer.h"
#include "report/words.h"

namespace kerv {

using svg::Attribute;
using svg::Attributes;
using svg::XmlWriter;
using svg::number;

namespace {

// ---------------------------------------------------------------------------
// Numbers and text


// A count of ten-thousandths as a decimal: 25000 -> "2.5", 15 -> "0.0015".
std::string tenThousandths(std::int64_t units) {
    std::string text = std::to_string(units / 10000);
    const std::int64_t fraction = units % 10000;
    if (fraction != 0) {
        std::string digits = std::to_string(fraction);
        digits.insert(0, 4 - digits.size(), '0');
        digits.erase(digits.find_last_not_of('0') + 1);
        text += '.' + digits;
    }
    return text;
}

// The `value` as a field of the PID table, without its blanks: "1.7321".
std::string printedPid(float value) {
    const std::string field = formatReal(value, 10, 4);
    return field.substr(std::min(field.find_first_not_of(' '), field.size()));
}

// A printed PID value in ten-thousandths: "1.7321" -> 17321; 0 for a field
// that does not hold a number.
std::int64_t tenThousandthsOf(std::string_view printed) {
    std::int64_t units = 0;
    int decimals = -1;
    for (const char c : printed) {
        if (c == '.') {
            decimals = 0;
        } else if (c >= '0' && c <= '9') {
            units = units * 10 + (c - '0');
            if (decimals >= 0) ++decimals;
        } else {
            return 0;
        }
    }
    for (; decimals < 4; ++decimals) units *= 10;
    return units;
}


// ---------------------------------------------------------------------------
// The writer: elements one to a line, every text and attribute escaped.


// ---------------------------------------------------------------------------
// The picture

// Sizes in pixels.
constexpr int pictureWidth = 920;
constexpr double plotLeft = 100;   // left edge of the bars and arrows
constexpr double plotWidth = 800;
constexpr double margin = 20;
constexpr double lineHeight = 19;

// The PID bars are drawn in this colour, the stacking arrows in the other.
constexpr std::string_view barColour = "#3b6ea5";
constexpr std::string_view arrowColour = "#a4492a";
constexpr std::string_view quietColour = "#666";

std::string_view classText(PolytypeClass polytypeClass) {
    switch (polytypeClass) {
        case PolytypeClass::A: return "Class a";
        case PolytypeClass::B: return "Class b";
        case PolytypeClass::Orthogonal: break;
    }
    return "Orthogonal";
}

std::string classification(const Analysis& a) {
    return std::string(classText(a.polytypeClass())) + ", " + std::string(subfamilyText(a.subfamily));
}

// The setting as the PID table's heading names it: "aF SETTING [4]", and
// with the power of three before it when the table shows twelve rows.
std::string settingText(const Analysis& a) {
    std::string text = trimmed(a.setting.text);
    if (a.shownRows() == pidRowCount) text.insert(0, std::to_string(a.period.powerOfThree));
    return text;
}

// The combining overline that bars the digit before it.
constexpr std::string_view overbar = "\u0305";

// A Miller index as crystallographers write it: a negative one barred, 2̄.
std::string indexText(int index) {
    if (index >= 0) return std::to_string(index);
    std::string text;
    for (const char digit : std::to_string(-index)) {
        text += digit;
        text += overbar;
    }
    return text;
}

// The label of a PID row: "0 2̄ L" for h = 0, k = -2.
std::string rowLabel(const PidRow& row) { return indexText(row.h) + ' ' + indexText(row.k) + " L"; }

// The space group of the ideal structure in the picture's form, when the
// classic symbol names another; nothing when they agree.
std::string idealSpaceGroupText(const Analysis& a) {
    const auto ideal = idealSpaceGroupOf(a);
    if (!ideal || ideal->agrees) return {};
    return pictureSymbol(ideal->group.symbol) + " (No. " + std::to_string(ideal->group.number) + ")";
}

// The one scale of all bars: the top of the value axis, a round number of
// ten-thousandths at or above the largest printed value.
std::int64_t scaleTop(std::int64_t largest) {
    static constexpr std::array<std::int64_t, 9> steps = {10, 15, 20, 25, 30, 40, 50, 60, 80};
    for (std::int64_t power = 1;; power *= 10) {
        for (const std::int64_t step : steps) {
            if (step * power >= largest) return step * power;
        }
    }
}

// The step between labelled L ticks: every L while there is room, else
// every 2nd, 5th, 10th, ...
int tickStep(double slot) {
    static constexpr std::array<int, 6> steps = {1, 2, 5, 10, 20, 50};
    for (const int step : steps) {
        if (step * slot >= 22) return step;
    }
    return 100;
}

class PictureWriter {
public:
    PictureWriter(std::string_view title, const Analysis& a, int polytypeNumber, const Pass& pass)
        : rawTitle_(title),
          title_(titleText(title)),
          a_(a),
          number_(polytypeNumber),
          pass_(pass),
          idealSpaceGroup_(idealSpaceGroupText(a)) {}

    Picture render() {
        header();
        stackingStrip();
        pidPanels();
        const int height = static_cast<int>(y_ + margin);

        XmlWriter svg;
        svg.openSvg(pictureWidth, height);
        svg.text("title", {}, documentTitle());
        svg.leaf("rect", {{"width", pictureWidth}, {"height", height}, {"fill", "#fff"}});
        svg.markup(body_.take());
        svg.close();

        Picture picture;
        picture.summary = {pictureFileName(rawTitle_, number_, pass_.number),
                           title_,
                           number_,
                           pass_.number,
                           static_cast<int>(a_.passes.size()),
                           a_.layers(),
                           pictureSymbol(a_.spaceGroup),
                           idealSpaceGroup_,
                           classification(a_),
                           pictureWidth,
                           height};
        picture.svg = svg.take();
        return picture;
    }

private:
    std::string documentTitle() const {
        std::string text = (title_.empty() ? "Polytype " + std::to_string(number_) : title_) +
                           ": PID and stacking";
        if (a_.passes.size() > 1) text += ", " + std::string(ordinal(pass_.number)) + " orientation";
        return text;
    }

    // A line of the header: pairs of a quiet name and its value.
    void headerLine(std::initializer_list<std::pair<std::string_view, std::string>> items) {
        y_ += lineHeight;
        body_.open("text", {{"x", margin}, {"y", y_}});
        bool first = true;
        for (const auto& [name, value] : items) {
            const int gap = first ? 0 : 18;
            if (name.empty()) {
                body_.text("tspan", {{"dx", gap}}, value);
            } else {
                body_.text("tspan", {{"fill", quietColour}, {"dx", gap}}, name);
                body_.text("tspan", {{"dx", 5}}, value);
            }
            first = false;
        }
        body_.close();
    }

    void header() {
        y_ = 34;
        // A long title gets a smaller font, so that its 72 characters fit the width.
        const auto characters = std::count_if(title_.begin(), title_.end(), [](char c) { return (c & 0xC0) != 0x80; });
        const int titleSize = characters <= 56 ? 20 : 16;
        if (title_.empty()) {
            body_.text("text", {{"x", margin}, {"y", y_}, {"font-size", titleSize}, {"fill", quietColour}},
                       "(no title)");
        } else {
            body_.text("text", {{"x", margin}, {"y", y_}, {"font-size", titleSize}, {"font-weight", "bold"}}, title_);
        }
        y_ += 6;
        if (idealSpaceGroup_.empty()) {
            headerLine({{"Polytype No.", std::to_string(number_)},
                        {"N =", std::to_string(a_.layers())},
                        {"space group", pictureSymbol(a_.spaceGroup)}});
        } else {
            headerLine({{"Polytype No.", std::to_string(number_)},
                        {"N =", std::to_string(a_.layers())},
                        {"space group", pictureSymbol(a_.spaceGroup) + " (classic symbol)"},
                        {"ideal structure", idealSpaceGroup_}});
        }
        if (a_.polytypeClass() == PolytypeClass::Orthogonal) {
            headerLine({{"", classification(a_)}});
        } else {
            headerLine({{"", classification(a_)},
                        {"series", std::to_string(a_.period.series)},
                        {"subclass", std::to_string(a_.period.subclass)},
                        {"K =", std::to_string(a_.period.k)}});
        }
        if (a_.passes.size() > 1) {
            headerLine({{"setting", settingText(a_)},
                        {"", std::string(ordinal(pass_.number)) + " of " + std::to_string(a_.passes.size()) +
                                 " orientations"}});
        } else {
            headerLine({{"setting", settingText(a_)}});
        }
        // The RTW symbols, as many lines as they need (any integers may stand there).
        std::string symbols;
        bool firstLine = true;
        const auto flush = [&] {
            headerLine({{firstLine ? "RTW symbols" : "", symbols}});
            firstLine = false;
            symbols.clear();
        };
        for (const int symbol : a_.rtw) {
            const std::string text = std::to_string(symbol);
            if (!symbols.empty() && symbols.size() + text.size() >= 110) flush();
            if (!symbols.empty()) symbols += ' ';
            symbols += text;
        }
        flush();
    }

    // A label in the left margin, right-aligned against the plot.
    void marginLabel(double y, std::string_view text, bool bold) {
        if (bold) {
            body_.text("text", {{"x", plotLeft - 44}, {"y", y}, {"text-anchor", "end"}, {"font-weight", "bold"}}, text);
        } else {
            body_.text("text", {{"x", plotLeft - 44}, {"y", y}, {"text-anchor", "end"}, {"fill", quietColour}}, text);
        }
    }

    // One arrow per layer, in lines of up to 50, each pointing along its
    // layer's orientation: Z × 60° counter-clockwise, Z = 6 to the right.
    void stackingStrip() {
        const int n = a_.layers();
        const double cell = std::clamp(plotWidth / n, 16.0, 32.0);
        const int perLine = static_cast<int>(plotWidth / cell);
        const double half = std::min(cell * 0.4, 9.0);  // half the length of an arrow
        const double head = std::max(3.5, half * 0.5);
        const std::string arrow = 'M' + number(-half) + " 0H" + number(half - 0.5) + 'M' + number(half - head) + ' ' +
                                  number(-head) + 'L' + number(half) + " 0L" + number(half - head) + ' ' + number(head);
        y_ += 26;
        body_.text("text", {{"x", plotLeft}, {"y", y_}, {"font-size", 11}, {"fill", quietColour}},
                   "Stacking, layer 1 first: each arrow points along the orientation of its layer "
                   "(Z \u00d7 60\u00b0 counter-clockwise, Z = 6 to the right); its Z symbol below");
        for (int first = 0; first < n; first += perLine) {
            const int last = std::min(n, first + perLine);
            const double arrowY = y_ + 14 + half;
            const double digitY = arrowY + half + 13;
            if (first == 0) {
                marginLabel(arrowY + 4, "layers", true);
                marginLabel(digitY, "Z", false);
            }
            if (perLine < n) {
                // The number of the line's first layer.
                body_.text("text",
                           {{"x", plotLeft - 10}, {"y", arrowY + 4}, {"font-size", 10}, {"text-anchor", "end"},
                            {"fill", quietColour}},
                           std::to_string(first + 1));
            }
            body_.open("g", {{"class", "layers"},
                             {"stroke", arrowColour},
                             {"stroke-width", 1.6},
                             {"fill", "none"},
                             {"stroke-linecap", "round"},
                             {"stroke-linejoin", "round"}});
            for (int i = first; i < last; ++i) {
                const int z = pass_.orientations[static_cast<std::size_t>(i)];
                const double x = plotLeft + cell * (i - first) + cell / 2;
                const int turn = (360 - 60 * z) % 360;  // rotate() turns clockwise on screen
                std::string transform = "translate(" + number(x) + ' ' + number(arrowY) + ')';
                if (turn != 0) transform += " rotate(" + std::to_string(turn) + ')';
                body_.leaf("path", {{"d", arrow}, {"transform", transform}});
            }
            body_.close();
            body_.open("g", {{"font-size", 10}, {"text-anchor", "middle"}, {"fill", "#444"}});
            for (int i = first; i < last; ++i) {
                const double x = plotLeft + cell * (i - first) + cell / 2;
                body_.text("text", {{"x", x}, {"y", digitY}},
                           std::to_string(pass_.orientations[static_cast<std::size_t>(i)]));
            }
            body_.close();
            y_ = digitY + 6;
        }
    }

    // How the rows are drawn: one scale, one width of the L slots.
    struct PanelGeometry {
        std::int64_t top = 0;      // the top of the value axis, in ten-thousandths
        double barArea = 0;        // its height in pixels
        double slot = 0;           // width given to each L
        double barWidth = 0;
        int tickStep = 1;          // L between labelled ticks
        bool valueLabels = false;  // every bar carries its value
    };

    void pidPanels() {
        const int n = a_.layers();
        const int rows = a_.shownRows();
        // The values as the table prints them, and the one scale of all rows.
        std::vector<std::vector<std::string>> printed(static_cast<std::size_t>(rows));
        std::int64_t largest = 0;
        for (int r = 0; r < rows; ++r) {
            for (const float value : pass_.pid.row(r)) {
                printed[static_cast<std::size_t>(r)].push_back(printedPid(value));
                largest = std::max(largest, tenThousandthsOf(printed[static_cast<std::size_t>(r)].back()));
            }
        }
        PanelGeometry g;
        g.top = scaleTop(largest);
        g.barArea = rows == pidRowCount ? 44 : 96;
        g.slot = plotWidth / n;
        g.barWidth = std::min(g.slot * 0.7, 48.0);
        g.tickStep = tickStep(g.slot);
        g.valueLabels = g.slot >= 44;

        y_ += 30;
        body_.text("text", {{"x", plotLeft}, {"y", y_}, {"font-size", 11}, {"fill", quietColour}},
                   "PID |G| along each row h k L, L = 0 to N \u2212 1, as the table prints it, "
                   "one scale for all rows; \u25e6 marks a value of 0.0000");
        y_ += 16;
        for (int r = 0; r < rows; ++r) {
            if (g.valueLabels) y_ += 14;  // room for the value above a full bar
            pidPanel(a_.setting.rows[static_cast<std::size_t>(r)], printed[static_cast<std::size_t>(r)], g);
            y_ += g.barArea + 38;
        }
        y_ -= 18;
    }

    // The bar diagram of one row, its top left corner at the current height.
    void pidPanel(const PidRow& row, const std::vector<std::string>& values, const PanelGeometry& g) {
        const auto n = static_cast<int>(values.size());
        const auto middleOf = [&g](int l) { return g.slot * l + g.slot / 2; };
        std::vector<double> heights;
        for (const std::string& value : values) {
            heights.push_back(g.barArea * static_cast<double>(tenThousandthsOf(value)) / static_cast<double>(g.top));
        }

        body_.open("g",
                   {{"class", "pid-row"}, {"transform", "translate(" + number(plotLeft) + ' ' + number(y_) + ')'}});
        body_.text("text", {{"x", -44}, {"y", g.barArea / 2 + 5}, {"text-anchor", "end"}, {"font-weight", "bold"}},
                   rowLabel(row));
        // The value axis: grid at the top and the middle, labels 0 and top.
        body_.leaf("path", {{"d", "M0 0H" + number(plotWidth)}, {"stroke", "#ddd"}});
        body_.leaf("path", {{"d", "M0 " + number(g.barArea / 2) + 'H' + number(plotWidth)},
                            {"stroke", "#e6e6e6"},
                            {"stroke-dasharray", "3 3"}});
        body_.open("g", {{"class", "value-axis"}, {"font-size", 10}, {"text-anchor", "end"}, {"fill", quietColour}});
        body_.text("text", {{"x", -6}, {"y", 3.5}}, tenThousandths(g.top));
        body_.text("text", {{"x", -6}, {"y", g.barArea + 3.5}}, "0");
        body_.close();
        // The quantity of the value axis, halfway up.
        body_.text("text",
                   {{"class", "quantity"},
                    {"x", -6},
                    {"y", g.barArea / 2 + 3.5},
                    {"font-size", 10},
                    {"text-anchor", "end"},
                    {"font-style", "italic"},
                    {"fill", quietColour}},
                   "|G|");

        // The bars stand on the axis (y runs upwards in their group), each
        // with its value as a tooltip.
        body_.open("g", {{"class", "bars"},
                         {"fill", barColour},
                         {"transform", "matrix(1 0 0 -1 0 " + number(g.barArea) + ')'}});
        for (int l = 0; l < n; ++l) {
            const auto at = static_cast<std::size_t>(l);
            body_.titled("rect", {{"x", middleOf(l) - g.barWidth / 2}, {"width", g.barWidth}, {"height", heights[at]}},
                         "L = " + std::to_string(l) + ": " + values[at]);
        }
        body_.close();
        if (g.valueLabels) {
            body_.open("g", {{"class", "values"}, {"font-size", 10}, {"text-anchor", "middle"}, {"fill", "#444"}});
            for (int l = 0; l < n; ++l) {
                const auto at = static_cast<std::size_t>(l);
                // above the bar, or above the ring of a value 0
                const double y = g.barArea - std::max(heights[at], 8.0) - 4;
                body_.text("text", {{"x", middleOf(l)}, {"y", y}}, values[at]);
            }
            body_.close();
        }
        // A small ring on the axis where a value prints as 0.0000.
        std::string rings;
        for (int l = 0; l < n; ++l) {
            if (tenThousandthsOf(values[static_cast<std::size_t>(l)]) != 0) continue;
            rings += 'M' + number(middleOf(l) - 2.5) + ' ' + number(g.barArea - 4) +
                     "a2.5 2.5 0 1 0 5 0a2.5 2.5 0 1 0 -5 0";
        }
        if (!rings.empty()) {
            body_.leaf("path",
                       {{"class", "absent"},
                        {"d", rings},
                        {"fill", "#fff"},
                        {"stroke", barColour},
                        {"stroke-width", 1.2}});
        }

        // The L axis and its ticks.
        std::string ticks = "M0 " + number(g.barArea) + 'H' + number(plotWidth);
        for (int l = 0; l < n; l += g.tickStep) ticks += 'M' + number(middleOf(l)) + ' ' + number(g.barArea) + "v4";
        body_.leaf("path", {{"d", ticks}, {"stroke", "#444"}, {"fill", "none"}});
        body_.open("g", {{"class", "l-ticks"}, {"font-size", 10}, {"text-anchor", "middle"}, {"fill", "#444"}});
        for (int l = 0; l < n; l += g.tickStep) {
            body_.text("text", {{"x", middleOf(l)}, {"y", g.barArea + 15}}, std::to_string(l));
        }
        body_.close();
        body_.text("text",
                   {{"x", plotWidth + 8}, {"y", g.barArea + 15}, {"font-style", "italic"}, {"fill", quietColour}}, "L");
        body_.close();
    }

    std::string_view rawTitle_;  // the bytes, for the file name
    std::string title_;          // as text
    const Analysis& a_;
    int number_;
    const Pass& pass_;
    std::string idealSpaceGroup_;  // in the picture's form; empty when the classic symbol names it
    XmlWriter body_;
    double y_ = 0;
};

}  // namespace



std::string pictureFileName(std::string_view title, int polytypeNumber, int pass) {
    std::string name = std::to_string(polytypeNumber);
    if (name.size() < 4) name.insert(0, 4 - name.size(), '0');
    std::string words;
    for (const char c : title) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (kept) {
            words += c;
        } else if (!words.empty() && words.back() != '-') {
            words += '-';
        }
    }
    if (!words.empty() && words.back() == '-') words.pop_back();
    if (!words.empty()) name += '-' + words;
    if (pass > 1) name += "-pass" + std::to_string(pass);
    return name + ".svg";
}

std::string pictureSymbol(std::string_view symbol) {
    std::string text;
    for (std::size_t i = 0; i < symbol.size(); ++i) {
        const bool digitNext = i + 1 < symbol.size() && symbol[i + 1] >= '0' && symbol[i + 1] <= '9';
        // The screw axis as spglib writes it, 3_1, or as the classic
        // symbols do, 3(1).
        const bool bracketed = symbol[i] == '(' && digitNext && i + 2 < symbol.size() && symbol[i + 2] == ')' &&
                               i > 0 && symbol[i - 1] >= '0' && symbol[i - 1] <= '9';
        if ((symbol[i] == '_' && digitNext) || bracketed) {
            text += "\u2080";  // subscript zero, the digit added to its last byte
            text.back() = static_cast<char>(text.back() + (symbol[i + 1] - '0'));
            i += bracketed ? 2 : 1;
        } else if (symbol[i] == '-' && digitNext) {
            text += symbol[i + 1];
            text += overbar;
            ++i;
        } else {
            text += symbol[i];
        }
    }
    return text;
}

std::vector<Picture> pictures(std::string_view title, const Analysis& analysis, int polytypeNumber) {
    std::vector<Picture> result;
    if (!analysis.closes) return result;
    for (const Pass& pass : analysis.passes) {
        result.push_back(PictureWriter(title, analysis, polytypeNumber, pass).render());
    }
    return result;
}


}  // namespace kerv
