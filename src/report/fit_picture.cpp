/*
 * Draws an SVG picture that compares observed intensities with those calculated for ranked groups
 * and intergrowths. fitPicture checks that its inputs belong together, then a writer turns each
 * group or intergrowth into an Entry, so that the drawing code treats both alike. The writer works
 * from top to bottom: header, legend, then one panel per reciprocal row, each moving a shared
 * vertical position down. The drawing is collected first and wrapped in the svg element at the
 * end, when its height is known. Entries point into the caller's fits, so those must outlive the
 * writer.
 */
#include "report/xml_writer.h"
#include "report/fit_picture.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

#include "report/svg.h"

namespace kerv {

using svg::Attribute;
using svg::Attributes;
using svg::XmlWriter;
using svg::fixed4;
using svg::number;

namespace {


// An intensity with four significant digits: 708.1, 0.02, 1.234e+04.
std::string intensity(double value) {
    // Four digits in general notation: 12345.6 becomes 1.235e+04. The "?" only stands in for a
    // failed conversion; 64 characters are ample for this precision.
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 4);
    return ec == std::errc{} ? std::string(text, end) : "?";
}



// Sizes in pixels.
constexpr int pictureWidth = 900;
// The space at the edges, and also the left edge of the header, the legend and the row names.
constexpr double margin = 20;
constexpr double lineHeight = 19;
// Leaves room to the left of the frame for the tick labels and the rotated axis names. The frame
// ends at 90 + 780 = 870, inside the width of 900.
constexpr double plotLeft = 90;
constexpr double plotWidth = 780;
constexpr double plotHeight = 120;
constexpr double panelHead = 44;        // the row's name, then each group's R1 and scale
constexpr double differenceGap = 8;
constexpr double differenceHeight = 64;  // the strip of I_obs − I_calc
constexpr double panelFoot = 40;         // the ζ labels and the axis's name below
// 44 + 120 + 8 + 64 + 40 = 276 pixels; drawPanel moves down by this after each row, so anything
// added to a panel must be counted here.
constexpr double panelHeight = panelHead + plotHeight + differenceGap + differenceHeight + panelFoot;

constexpr std::string_view observedColour = "#444";
constexpr std::string_view quietColour = "#666";
constexpr std::string_view axisColour = "#999";
// One per group, with a marker shape each: circle, square, diamond.
constexpr std::array<std::string_view, 3> groupColours = {"#c0392b", "#2471a3", "#1e8449"};
// The twin domains' styles: a colour and a dash each, none like a group's.
constexpr std::array<std::string_view, 6> domainColours = {"#e67e22", "#8e44ad", "#17a589",
                                                           "#a04000", "#d4ac0d", "#5d6d7e"};
// "none" is a marker that shareLine compares against, not a value written into the picture.
constexpr std::array<std::string_view, 6> domainDashes = {"none", "5,2", "1.5,1.5", "6,2,1.5,2", "3,3", "8,2"};

// The views refer to the constant tables above, so a style can be copied and kept freely.
struct DomainStyle {
    std::string_view colour;
    std::string_view dash;
};

// The style of the `index`-th domain drawn: no two of the first 36 alike
// in both colour and dash.
DomainStyle domainStyle(std::size_t index) {
    // Each round of six colours moves the dashes on by one. Index 0 takes colour 0 with dash 0;
    // index 6 takes colour 0 again but dash (6 + 1) % 6 = 1. At index 36 the pairs start over.
    return {domainColours[index % domainColours.size()],
            domainDashes[(index + index / domainColours.size()) % domainDashes.size()]};
}

// Any radiation other than XRay reads as "electron".
std::string_view radiationWord(Radiation radiation) { return radiation == Radiation::XRay ? "X-ray" : "electron"; }

std::string symbols(const std::vector<int>& rtw) {
    std::string text;
    for (const int s : rtw) {
        if (!text.empty()) text += ' ';
        text += std::to_string(s);
    }
    return text;
}

// "0°", "120° and 240°".
std::string turnsText(const TwinDomain& domain) {
    // Turns are counted in steps of 60°, so turns 2 and 4 read "120° and 240°".
    std::string text;
    for (std::size_t t = 0; t < domain.turns.size(); ++t) {
        text += (t == 0 ? "" : " and ") + std::to_string(60 * domain.turns[t]) + "°";
    }
    return text;
}

// Halves round away from zero, so a share at the drawing limit of 0.005 reads "1%" and no drawn
// share reads "0%".
std::string percent(double fraction) { return std::to_string(static_cast<int>(std::lround(100 * fraction))) + "%"; }

// A round step between ticks for `span` units, about `ticks` of them.
double tickStep(double span, int ticks) {
    // `span` must be above 0 for the logarithm. For a span of 300 and 4 ticks, raw is 75 and power
    // 10; 10, 20, 25 and 50 are too small, so the step is 100. Rounding the step up means that the
    // ticks are no closer than asked.
    const double raw = span / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (m * power >= raw) return m * power;
    }
    return 10 * power;
}

// One observed row: the indices of its observations into usedObservations().
struct Panel {
    ReciprocalRow row;
    std::vector<std::size_t> observations;  // by ζ
};

// Domains and polytypes below half a percent are not drawn.
constexpr double minimumShare = 0.005;

// A part of what an entry calculates, stacked beside its markers: a twin
// domain or one polytype of an intergrowth.
struct Share {
    std::string name;  // "120°", "2 4"
    double fraction = 0;
    // Not owned: it points into a TwinDomain or an intergrowth's shares that belong to the caller.
    const std::vector<double>* calculated = nullptr;  // at the used observations
};

// What the picture draws of a group or an intergrowth: a line in the legend,
// markers in every panel, its R1 and scale on every row, its differences,
// and its shares (of twin domains or of intergrown polytypes) with a line
// of their own in the legend.
struct Entry {
    std::string name;  // "rank 2", "intergrowth"
    double r1 = 0;
    std::string rtw;   // "2 4 (and 1 more)", "0 0 (60%) + 2 4 (40%)"
    InPlane stagger;
    // Not owned: it points at a group's fit or, for an intergrowth, at the writer's own sum.
    const std::vector<double>* calculated = nullptr;  // at the used observations
    GroupFitDetail detail;      // its rows' R1 and scales
    // When false, rowFitText gives only the R1 of a row and leaves out scale and B.
    bool rowScales = true;      // known (not for an intergrowth, fitted as a whole)
    std::string sharesWord;     // "twin domains", "polytypes"
    std::string shareClass;     // "domain", "polytype"
    std::vector<Share> shares;  // those drawn
};

// Builds the entry of group `g`, whose fit stands at the same place in `fits`. The group must have
// at least one member: the first supplies the symbols shown, and the rest are only counted.
Entry groupEntry(const BestFits& fits, std::size_t g, const RankedGroup& group) {
    Entry entry;
    entry.name = "rank " + std::to_string(group.rank);
    entry.r1 = group.r1;
    entry.rtw = symbols(group.members.front());
    // Counts the members listed after the first plus those known only by number: 3 listed and 5
    // more give "(and 7 more)".
    const std::uint64_t others = group.members.size() - 1 + group.moreMembers;
    if (others != 0) entry.rtw += " (and " + std::to_string(others) + " more)";
    // A stagger given with the group takes precedence over that of its fit.
    entry.stagger = group.stagger ? *group.stagger : fits.fits[g].stagger;
    entry.calculated = &fits.fits[g].calculated;
    entry.detail = fitDetail(fits, g);
    const TwinFit* twins = fits.twinsOf(g);
    // Domains are shown only for a twin fit that was both placed and found significant; otherwise
    // the entry has no shares, and the legend no line for them.
    if (twins && twins->placed && twins->significant) {
        entry.sharesWord = "twin domains";
        entry.shareClass = "domain";
        for (const TwinDomain& domain : twins->domains) {
            if (domain.fraction < minimumShare) continue;
            entry.shares.push_back({turnsText(domain), domain.fraction, &domain.calculated});
        }
    }
    return entry;
}

// Builds the entry of an intergrowth. The total is written to `sum`, which the entry then points
// at, so the caller must keep that vector in place as long as the entry is used.
Entry intergrowthEntry(const LayerPattern& pattern, const PicturedIntergrowth& pair, std::vector<double>& sum) {
    Entry entry;
    entry.name = "intergrowth";
    entry.r1 = pair.r1;
    entry.rtw = symbols(pair.first) + " (" + percent(pair.fraction) + ") + " + symbols(pair.second) + " (" +
                percent(1 - pair.fraction) + ")";
    entry.stagger = pair.shares.stagger;
    sum = pair.shares.first;
    // The two parts add up directly, with no further weight by `fraction`. Their equal lengths
    // were checked in fitPicture.
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += pair.shares.second[i];
    entry.calculated = &sum;
    // A fit holding only the total is enough for the R1 of each row; its scales are not shown, as
    // rowScales is off.
    LayerFit whole;
    whole.calculated = sum;
    entry.detail = fitDetail(pattern, whole, nullptr);
    entry.rowScales = false;
    entry.sharesWord = "polytypes";
    entry.shareClass = "polytype";
    // Each polytype is tested on its own: with a fraction of 0.998 the second has 0.002, under the
    // limit, and only the first is drawn.
    if (pair.fraction >= minimumShare) entry.shares.push_back({symbols(pair.first), pair.fraction, &pair.shares.first});
    if (1 - pair.fraction >= minimumShare) {
        entry.shares.push_back({symbols(pair.second), 1 - pair.fraction, &pair.shares.second});
    }
    return entry;
}

// Keeps the state of one drawing: the entries, the markup so far in body_, and y_, the position
// down to which the page is filled. Each drawing method starts at y_ and leaves it at its own end,
// so their order in render is the order on the page.
class FitPictureWriter {
public:
    FitPictureWriter(const BestFits& fits, std::span<const RankedGroup> groups, const FitPictureCaption& caption,
                     std::span<const PicturedIntergrowth> intergrowths)
        : pattern_(*fits.pattern), fits_(fits), caption_(caption), sums_(intergrowths.size()) {
        // Groups come first, so an entry's position here also gives a group's colour and marker.
        // The sums were sized before this body runs and are not resized, so the pointers that the
        // entries hold into them stay valid.
        for (std::size_t g = 0; g < groups.size(); ++g) entries_.push_back(groupEntry(fits, g, groups[g]));
        for (std::size_t m = 0; m < intergrowths.size(); ++m) {
            entries_.push_back(intergrowthEntry(pattern_, intergrowths[m], sums_[m]));
        }
    }

    // Meant for one call per writer: it advances y_ and takes the collected markup out of body_.
    std::string render() {
        header();
        legend();
        for (const Panel& panel : panels()) drawPanel(panel);
        // Known only now, since it depends on the number of rows and legend lines; this is why the
        // content is gathered in body_ before the outer element is opened.
        const int height = static_cast<int>(y_ + margin);

        XmlWriter svg;
        svg.openSvg(pictureWidth, height);
        svg.text("title", {}, "Observed and calculated intensities of " + observedName());
        // The white background comes before the content because SVG paints in document order.
        svg.leaf("rect", {{"width", pictureWidth}, {"height", height}, {"fill", "#fff"}});
        svg.markup(body_.take());
        svg.close();
        return svg.take();
    }

private:
    std::string observedName() const {
        const std::string name = titleText(caption_.observed);
        return name.empty() ? "the observations" : name;
    }

    void header() {
        y_ += lineHeight + 4;
        body_.text("text", {{"x", margin}, {"y", y_}, {"font-size", 16}, {"font-weight", "bold"}},
                   "Observed and calculated intensities along the rows");
        y_ += lineHeight;
        body_.text("text", {{"x", margin}, {"y", y_}, {"fill", quietColour}}, observedName());
        y_ += lineHeight;
        const std::string line = std::to_string(pattern_.layers()) + " layers, layer " +
                           pattern_.layer().name + ", " + std::string(radiationWord(pattern_.options().radiation)) +
                           " scattering factors, " +
                           (fits_.envelope ? "a scale and an envelope exp(−B ζ²) per row" : "one scale per row");
        body_.text("text", {{"x", margin}, {"y", y_}, {"fill", quietColour}}, line);
    }

    // A group's marker at (x, y).
    void marker(std::size_t group, double x, double y, const std::string& tooltip) {
        // Colour and shape repeat together after three entries, so a fourth looks like the first
        // and is told apart by its tooltip and its horizontal place.
        const std::string_view colour = groupColours[group % groupColours.size()];
        switch (group % 3) {
            case 0:
                body_.titled("circle", {{"cx", x}, {"cy", y}, {"r", 3.5}, {"fill", "#fff"}, {"stroke", colour},
                                        {"stroke-width", 1.5}},
                             tooltip);
                break;
            case 1:
                body_.titled("rect", {{"x", x - 3}, {"y", y - 3}, {"width", 6}, {"height", 6}, {"fill", "#fff"},
                                      {"stroke", colour}, {"stroke-width", 1.5}},
                             tooltip);
                break;
            default:
                body_.titled("path", {{"d", "M" + number(x) + "," + number(y - 4) + "l4,4l-4,4l-4,-4z"}, {"fill", "#fff"},
                                      {"stroke", colour}, {"stroke-width", 1.5}},
                             tooltip);
                break;
        }
    }

    // The style of share `d` of entry `e`, by its place among all shares drawn.
    DomainStyle styleOf(std::size_t e, std::size_t d) const {
        // Counts on through the shares of all earlier entries: if entry 0 has two shares, share 1
        // of entry 1 has index 3. Legend and panels both ask here, so a share looks the same in
        // both.
        std::size_t index = d;
        for (std::size_t f = 0; f < e; ++f) index += entries_[f].shares.size();
        return domainStyle(index);
    }

    void shareLine(const std::string& kind, double x1, double y1, double x2, double y2, DomainStyle style,
                   double width) {
        // A solid line has no dash attribute at all.
        if (style.dash == "none") {
            body_.leaf("line", {{"class", kind}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2},
                                {"stroke", style.colour}, {"stroke-width", width}});
        } else {
            body_.leaf("line", {{"class", kind}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2},
                                {"stroke", style.colour}, {"stroke-width", width}, {"stroke-dasharray", style.dash}});
        }
    }

    // How a reflection is named in tooltips: ζ, and its (H K L) on the
    // user's cell where one placed it.
    std::string reflectionName(const Observation& o) const {
        // l counts along the row in steps of one over the number of layers: l = 3 with 6 layers is
        // ζ 0.5.
        std::string name = "ζ " + fixed4(o.l / pattern_.layers());
        if (fits_.cell) {
            const CellIndex index = fits_.cell->index(o.row, o.l);
            name += " (" + std::to_string(index.h) + " " + std::to_string(index.k) + " " + std::to_string(index.l) + ")";
        }
        return name;
    }

    // Writes a line for the observations, one or two per entry, and a closing line on the
    // differences. y_ is advanced before each line, since SVG places text by its baseline.
    void legend() {
        y_ += 10;
        body_.open("g", {{"class", "legend"}});
        y_ += lineHeight;
        body_.leaf("line", {{"x1", margin + 8}, {"y1", y_ + 2}, {"x2", margin + 8}, {"y2", y_ - 11},
                            {"stroke", observedColour}, {"stroke-width", 1.5}});
        body_.leaf("circle", {{"cx", margin + 8}, {"cy", y_ - 11}, {"r", 2.5}, {"fill", observedColour}});
        body_.text("text", {{"x", margin + 30}, {"y", y_}}, "observed, with sigma where given");
        for (std::size_t g = 0; g < entries_.size(); ++g) {
            const Entry& entry = entries_[g];
            y_ += lineHeight;
            marker(g, margin + 8, y_ - 4, entry.name);
            body_.open("text", {{"x", margin + 30}, {"y", y_}});
            body_.text("tspan", {}, entry.name);
            // R1 and RTW in their columns, or after a name too long for them
            // ("intergrowth").
            const bool longName = entry.name.size() > 8;
            body_.text("tspan", {longName ? Attribute{"dx", 12} : Attribute{"x", margin + 95}}, "R1 " + fixed4(entry.r1));
            body_.text("tspan", {longName ? Attribute{"dx", 18} : Attribute{"x", margin + 185}}, "RTW " + entry.rtw);
            body_.text("tspan", {{"dx", 18}}, "stagger " + fixed4(entry.stagger.x) + " " + fixed4(entry.stagger.y));
            body_.close();
            if (entry.shares.empty()) continue;
            // Each share drawn, in its style: stacked beside the markers.
            y_ += lineHeight;
            body_.text("text", {{"x", margin + 30}, {"y", y_}, {"fill", quietColour}}, entry.sharesWord + ", stacked:");
            double x = margin + 200;
            for (std::size_t d = 0; d < entry.shares.size(); ++d) {
                const Share& share = entry.shares[d];
                shareLine(entry.shareClass, x, y_ - 4, x + 22, y_ - 4, styleOf(g, d), 3);
                const std::string name = share.name + " " + percent(share.fraction);
                body_.text("text", {{"class", entry.shareClass + "-name"}, {"x", x + 28}, {"y", y_}}, name);
                // The width of the text is estimated, not measured: 40 pixels for the sample line
                // and gaps, and 7 for each byte of the name.
                x += 40 + 7.0 * static_cast<double>(name.size());
            }
        }
        y_ += lineHeight;
        body_.leaf("line", {{"x1", margin}, {"y1", y_ - 4}, {"x2", margin + 16}, {"y2", y_ - 4},
                            {"stroke", groupColours[0]}, {"stroke-width", 1.2}});
        body_.text("text", {{"x", margin + 30}, {"y", y_}},
                   "below each row: I_obs − I_calc of each group, in its colour");
        body_.close();
        y_ += 8;
    }

    // Groups the used observations by row, the rows in order of first appearance. A panel is made
    // only for an observation that goes into it, so none is empty.
    std::vector<Panel> panels() const {
        const std::vector<Observation>& used = pattern_.usedObservations();
        std::vector<Panel> panels;
        for (std::size_t i = 0; i < used.size(); ++i) {
            auto found = std::find_if(panels.begin(), panels.end(), [&](const Panel& p) { return p.row == used[i].row; });
            if (found == panels.end()) found = panels.insert(panels.end(), Panel{used[i].row, {}});
            found->observations.push_back(i);
        }
        for (Panel& panel : panels) {
            // Sorting by l puts the smallest and largest ζ at the ends, which drawPanel relies on
            // for its range, and lets the difference line run from left to right.
            std::stable_sort(panel.observations.begin(), panel.observations.end(),
                             [&](std::size_t a, std::size_t b) { return used[a].l < used[b].l; });
        }
        return panels;
    }

    // The entry's R1 over the row and the row's scale (and B).
    std::string rowFitText(const Entry& entry, ReciprocalRow row) const {
        const std::vector<RowFit>& rows = entry.detail.rows;
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const RowFit& r) { return r.row == row; });
        std::string text = entry.name + ": R1 ";
        // A row without a fit shows "-" and stops there; a row with a fit but no R1 shows "-" and
        // still gives its scale.
        if (found == rows.end()) return text + "-";
        text += found->r1 ? fixed4(*found->r1) : "-";
        if (!entry.rowScales) return text;
        text += ", scale " + intensity(found->scale);
        if (fits_.envelope) text += ", B " + intensity(found->b);
        return text;
    }

    // A label along the vertical axis, centred on [top, top + height].
    void verticalLabel(double top, double height, const std::string& label) {
        const double x = margin + 4;
        const double y = top + height / 2;
        // The rotation turns about the text's own anchor, so the label stays centred on the given
        // height.
        body_.text("text", {{"class", "axis-name"}, {"x", x}, {"y", y}, {"text-anchor", "middle"}, {"font-size", 11},
                            {"fill", quietColour}, {"transform", "rotate(-90 " + number(x) + " " + number(y) + ")"}},
                   label);
    }

    // Draws one row in a fixed order: ranges, frames and ticks, observed values, differences, then
    // calculated values on top. The ranges must be complete before the coordinate functions x, y
    // and yDifference are used, as these capture them by reference.
    void drawPanel(const Panel& panel) {
        const std::vector<Observation>& used = pattern_.usedObservations();
        const double n = pattern_.layers();
        // What each entry calculates, 0 where it has no reflection.
        const auto calculatedOf = [&](const Entry& entry, std::size_t i) {
            // Zero in place of a non-finite value keeps the ranges and difference lines finite.
            // The marker itself is still left out further down.
            const double value = (*entry.calculated)[i];
            return std::isfinite(value) ? value : 0.0;
        };
        // The ranges of ζ, of the intensities and of the differences shown.
        double zetaLow = used[panel.observations.front()].l / n;
        double zetaHigh = used[panel.observations.back()].l / n;
        // Starting both at 0 keeps zero within the frame, where the sticks and the stacked shares
        // begin.
        double low = 0;
        double high = 0;
        double largestDifference = 0;
        for (const std::size_t i : panel.observations) {
            const Observation& o = used[i];
            // The whole sigma bar counts towards the range, not just the value, so the bars stay
            // inside the frame.
            low = std::min(low, o.intensity - o.sigma);
            high = std::max(high, o.intensity + o.sigma);
            for (const Entry& entry : entries_) {
                const double calculated = calculatedOf(entry, i);
                low = std::min(low, calculated);
                high = std::max(high, calculated);
                largestDifference = std::max(largestDifference, std::abs(o.intensity - calculated));
            }
        }
        // A twentieth of the range on each side, but at least 0.25, so a row with a single
        // reflection still gets a width of 0.5 and no division by zero follows.
        const double pad = std::max(0.05 * (zetaHigh - zetaLow), 0.25);
        zetaLow -= pad;
        zetaHigh += pad;
        // Happens when all values are 0; tickStep needs a span above 0.
        if (!(high > low)) high = low + 1;
        // Ticks at multiples of a round step, 0 among them; the frame ends at
        // the tick above the largest value and a fifth of a step below the
        // smallest.
        const double step = tickStep(high - low, 4);
        // With values from -7 to 310 the step is 100, so the top goes to 400 and the bottom, in
        // steps of 20, to -20. A lowest value of 0 stays at 0.
        high = std::ceil(high / step) * step;
        low = std::floor(low / (step / 5)) * (step / 5);
        // The strip of differences: symmetric about 0, to the tick above the
        // largest difference.
        const double differenceStep = largestDifference > 0 ? tickStep(largestDifference, 1) : 1;
        const double differenceReach = std::max(std::ceil(largestDifference / differenceStep), 1.0) * differenceStep;

        const double top = y_ + panelHead;
        const double differenceTop = top + plotHeight + differenceGap;
        const double bottom = differenceTop + differenceHeight;
        const auto x = [&](double zeta) { return plotLeft + (zeta - zetaLow) / (zetaHigh - zetaLow) * plotWidth; };
        // SVG's y grows downwards, so `high` lands on the top edge of the frame and `low` on the
        // bottom one.
        const auto y = [&](double value) { return top + (high - value) / (high - low) * plotHeight; };
        // Zero falls on the middle of the strip, 32 pixels below its top.
        const auto yDifference = [&](double value) {
            return differenceTop + (differenceReach - value) / (2 * differenceReach) * differenceHeight;
        };

        const std::string rowName = std::to_string(panel.row.h) + " " + std::to_string(panel.row.k);
        body_.open("g", {{"class", "row"}});
        body_.text("text", {{"x", margin}, {"y", y_ + 16}, {"font-weight", "bold"}}, "row " + rowName);
        body_.text("text", {{"x", margin + 70}, {"y", y_ + 16}, {"fill", quietColour}},
                   std::to_string(panel.observations.size()) + " reflections");
        for (std::size_t g = 0; g < entries_.size(); ++g) {
            // Columns of 290 pixels: the first three entries start at 20, 310 and 600, all on the
            // line below the row's name.
            body_.text("text", {{"class", "row-fit"}, {"x", margin + 290 * static_cast<double>(g)}, {"y", y_ + 34},
                                {"font-size", 12}, {"fill", groupColours[g % groupColours.size()]}},
                       rowFitText(entries_[g], panel.row));
        }
        // The frames, the zero lines, the intensity and ζ ticks.
        body_.leaf("rect", {{"x", plotLeft}, {"y", top}, {"width", plotWidth}, {"height", plotHeight}, {"fill", "none"},
                            {"stroke", axisColour}});
        // Otherwise `low` is 0 and the lower edge of the frame is already the zero line.
        if (low < 0) {
            body_.leaf("line", {{"x1", plotLeft}, {"y1", y(0)}, {"x2", plotLeft + plotWidth}, {"y2", y(0)},
                                {"stroke", axisColour}, {"stroke-dasharray", "3,3"}});
        }
        // Ticks begin at the first multiple of the step not below `low`: for -20 and a step of 100
        // that is 0. The 1e-9 and the extra half step keep rounding from dropping the first or
        // last tick.
        for (double v = std::ceil(low / step - 1e-9) * step; v <= high + step / 2; v += step) {
            body_.leaf("line", {{"x1", plotLeft - 4}, {"y1", y(v)}, {"x2", plotLeft}, {"y2", y(v)}, {"stroke", axisColour}});
            body_.text("text", {{"x", plotLeft - 7}, {"y", y(v) + 4}, {"text-anchor", "end"}, {"font-size", 11},
                                {"fill", quietColour}},
                       intensity(std::abs(v) < step / 1e6 ? 0 : v));
        }
        verticalLabel(top, plotHeight, "I (the file's units)");
        body_.leaf("rect", {{"class", "difference"}, {"x", plotLeft}, {"y", differenceTop}, {"width", plotWidth},
                            {"height", differenceHeight}, {"fill", "none"}, {"stroke", axisColour}});
        body_.leaf("line", {{"x1", plotLeft}, {"y1", yDifference(0)}, {"x2", plotLeft + plotWidth}, {"y2", yDifference(0)},
                            {"stroke", axisColour}, {"stroke-dasharray", "3,3"}});
        for (const double v : {-differenceReach, 0.0, differenceReach}) {
            body_.leaf("line", {{"x1", plotLeft - 4}, {"y1", yDifference(v)}, {"x2", plotLeft}, {"y2", yDifference(v)},
                                {"stroke", axisColour}});
            body_.text("text", {{"x", plotLeft - 7}, {"y", yDifference(v) + 4}, {"text-anchor", "end"}, {"font-size", 11},
                                {"fill", quietColour}},
                       intensity(v));
        }
        verticalLabel(differenceTop, differenceHeight, "obs − calc");
        const double zetaStep = tickStep(zetaHigh - zetaLow, 10);
        // Both ends are kept inside the frame, so the padding at the sides may have no tick.
        for (double z = std::ceil(zetaLow / zetaStep) * zetaStep; z <= zetaHigh; z += zetaStep) {
            body_.leaf("line", {{"x1", x(z)}, {"y1", bottom}, {"x2", x(z)}, {"y2", bottom + 4}, {"stroke", axisColour}});
            body_.text("text", {{"x", x(z)}, {"y", bottom + 16}, {"text-anchor", "middle"}, {"font-size", 11},
                                {"fill", quietColour}},
                       number(std::abs(z) < zetaStep / 1e6 ? 0 : z, 2));
        }
        body_.text("text", {{"class", "axis-name"}, {"x", plotLeft + plotWidth}, {"y", bottom + 30}, {"text-anchor", "end"},
                            {"fill", quietColour}},
                   "ζ (reciprocal layer spacings, 1/d)");

        // The observed intensities: sticks from zero, σ as a bar with caps.
        for (const std::size_t i : panel.observations) {
            const Observation& o = used[i];
            const double at = x(o.l / n);
            // A negative intensity draws its stick downwards from the zero line, which the range
            // makes room for.
            body_.leaf("line", {{"x1", at}, {"y1", y(0)}, {"x2", at}, {"y2", y(o.intensity)}, {"stroke", observedColour},
                                {"stroke-width", 1.5}});
            // A sigma of 0 counts as none given, so the bar and its mention in the tooltip are
            // both left out.
            if (o.sigma > 0) {
                // One path of three strokes: a 6 pixel cap at I − σ, another at I + σ, and the
                // vertical between them.
                body_.leaf("path", {{"d", "M" + number(at - 3) + "," + number(y(o.intensity - o.sigma)) + "h6M" +
                                              number(at - 3) + "," + number(y(o.intensity + o.sigma)) + "h6M" +
                                              number(at) + "," + number(y(o.intensity - o.sigma)) + "V" +
                                              number(y(o.intensity + o.sigma))},
                                    {"stroke", observedColour}, {"fill", "none"}});
            }
            std::string tooltip = reflectionName(o) + ": I " + intensity(o.intensity);
            if (o.sigma > 0) tooltip += " (sigma " + intensity(o.sigma) + ")";
            body_.titled("circle", {{"cx", at}, {"cy", y(o.intensity)}, {"r", 2.5}, {"fill", observedColour}}, tooltip);
        }

        // Each entry's differences, the best drawn last, on top.
        for (std::size_t g = entries_.size(); g-- > 0;) {
            const Entry& entry = entries_[g];
            // The same shift as for the entry's marker above, so a difference stands directly
            // below the value it belongs to.
            const double shift = entryShift(g);
            std::string points;
            for (const std::size_t i : panel.observations) {
                if (!points.empty()) points += ' ';
                points += number(x(used[i].l / n) + shift) + "," +
                          number(yDifference(used[i].intensity - calculatedOf(entry, i)));
            }
            // Entry 0 is drawn wider and fully opaque. A row with one reflection gives a line of
            // one point, which shows nothing, so the dots below carry the value.
            body_.leaf("polyline", {{"class", "difference"}, {"points", points}, {"fill", "none"},
                                    {"stroke", groupColours[g % groupColours.size()]}, {"stroke-width", g == 0 ? 1.4 : 1},
                                    {"stroke-opacity", g == 0 ? 1 : 0.7}});
            for (const std::size_t i : panel.observations) {
                const double difference = used[i].intensity - calculatedOf(entry, i);
                body_.titled("circle", {{"class", "difference"}, {"cx", x(used[i].l / n) + shift},
                                        {"cy", yDifference(difference)}, {"r", 1.8},
                                        {"fill", groupColours[g % groupColours.size()]}},
                             entry.name + ", " + reflectionName(used[i]) + ": I_obs − I_calc " + intensity(difference));
            }
        }

        // What each entry calculates, markers a little apart so that equal
        // values stay visible; its shares stacked beside them.
        for (std::size_t g = 0; g < entries_.size(); ++g) {
            const Entry& entry = entries_[g];
            const double shift = entryShift(g);
            for (const std::size_t i : panel.observations) {
                const double value = (*entry.calculated)[i];
                const double at = x(used[i].l / n) + shift;
                double stacked = 0;
                // The shares are stacked from zero upwards, 3 pixels to the right of the marker.
                // Shares below minimumShare were never added to the entry, so the stack can end
                // short of the marker.
                for (std::size_t d = 0; d < entry.shares.size(); ++d) {
                    const double share = (*entry.shares[d].calculated)[i];
                    // Written as a negation so that NaN is passed over as well as zero and
                    // negative values.
                    if (!(share > 0)) continue;
                    shareLine(entry.shareClass, at + 3, y(stacked), at + 3, y(stacked + share), styleOf(g, d), 2.5);
                    stacked += share;
                }
                // No marker for a value that could not be calculated; tested after the shares,
                // which are judged by their own values.
                if (!std::isfinite(value)) continue;
                marker(g, at, y(value), entry.name + ", " + reflectionName(used[i]) + ": calculated " + intensity(value));
            }
        }
        body_.close();
        y_ += panelHeight;
    }

    double entryShift(std::size_t g) const {
        // Entries stand 4 pixels apart, centred on the reflection: three take -4, 0 and 4, and two
        // take -2 and 2.
        return (static_cast<double>(g) - (static_cast<double>(entries_.size()) - 1) / 2) * 4;
    }

    // These three refer to the caller's objects and copy nothing, so the writer must not outlive
    // the call that made it.
    const LayerPattern& pattern_;
    const BestFits& fits_;
    const FitPictureCaption& caption_;
    // Declared before entries_, so it already has its final size when the entries that point into
    // it are made.
    std::vector<std::vector<double>> sums_;  // the calculated intensities of each intergrowth
    std::vector<Entry> entries_;             // the groups, then the intergrowths
    XmlWriter body_;
    double y_ = margin;
};

}  // namespace

std::string fitPicture(const BestFits& fits, std::span<const RankedGroup> groups, const FitPictureCaption& caption,
                       std::span<const PicturedIntergrowth> intergrowths) {
    // The checks here are what the writer relies on: it dereferences the pattern, reads the first
    // member of each group and indexes the calculated values by observation without testing again.
    if (!fits.pattern) throw std::invalid_argument("fitPicture: no observations");
    if (groups.size() != fits.fits.size()) throw std::invalid_argument("fitPicture: one fit per group");
    const std::size_t count = fits.pattern->usedObservations().size();
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].members.empty()) throw std::invalid_argument("fitPicture: a group without members");
        if (fits.fits[g].calculated.size() != count) throw std::invalid_argument("fitPicture: a fit of other observations");
    }
    // Twins are optional as a whole, but if there are any there must be one per group, since they
    // are looked up by the group's position.
    if (!fits.twins.empty() && fits.twins.size() != groups.size()) {
        throw std::invalid_argument("fitPicture: twins of other groups");
    }
    for (const TwinFit& twins : fits.twins) {
        for (const TwinDomain& domain : twins.domains) {
            // A twin fit that was not placed is let through whatever its length, because
            // groupEntry draws none of its domains.
            if (twins.placed && domain.calculated.size() != count) {
                throw std::invalid_argument("fitPicture: twins of other observations");
            }
        }
    }
    for (const PicturedIntergrowth& pair : intergrowths) {
        // Unlike twins, an intergrowth must have been placed, as it is always drawn as an entry.
        if (!pair.shares.placed || pair.shares.first.size() != count || pair.shares.second.size() != count) {
            throw std::invalid_argument("fitPicture: an intergrowth of other observations");
        }
    }
    return FitPictureWriter(fits, groups, caption, intergrowths).render();
}

}  // namespace kerv
