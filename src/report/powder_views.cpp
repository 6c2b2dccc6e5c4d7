/*
 * Turns a powder result into a table of the pattern, a list of reflections, a JSON document or an
 * SVG picture. The two text forms start with the same header lines. The arrays of the pattern
 * share one index: the angles, the calculated counts and, where filled, the observed counts, the
 * differences and each chain's curve. An empty observed array drops its columns, its curve and the
 * difference panel. The picture sends every angle through one AxisScale, so that curves, stick
 * marks and ticks move together when the axis changes, and it relies on later SVG elements
 * covering earlier ones.
 */
#include "report/powder_views.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "report/xml_writer.h"

namespace kerv {

using svg::XmlWriter;
using svg::number;

namespace {

using json = nlohmann::ordered_json;

// Each optional line depends on a field of the description: the chains, the relation, the observed
// file's name. Every line starts with "#", which sets it apart from the rows of numbers.
std::string header(const PowderResult& result, const PowderDescription& d) {
    std::string text = fmt::format("# kerv {} powder: {} of the {} layer, {}\n", d.version, d.polytype, d.layer, d.radiation);
    if (!d.components.empty()) {
        text += "# chains (share of the layers):";
        for (std::size_t i = 0; i < d.components.size(); ++i) {
            // Two chains give "A 0.7; B 0.3" after the colon, and the thickness follows behind
            // another semicolon.
            text += fmt::format("{} {} {:.6g}", i == 0 ? "" : ";", d.components[i].chain, d.components[i].fraction);
        }
        text += fmt::format("; thickness {}\n", d.thickness);
    }
    if (!d.relation.empty()) text += "# the layers reach their orientations by the " + d.relation + "\n";
    if (!d.observed.empty()) {
        text += fmt::format("# against {}: scale {:.6g}, background {:.6g}, Rp {:.4f}\n", d.observed, result.scale,
                            result.background, result.rp);
    }
    return text;
}

std::string hklText(const PolytypeReflection& r) {
    return fmt::format("{} {} {}", r.hkl[0], r.hkl[1], r.hkl[2]);
}

// The indices as a picture writes them: a negative one barred (1 3̄ 0).
std::string barredHkl(const PolytypeReflection& r) {
    std::string text;
    for (const int index : r.hkl) {
        if (!text.empty()) text += ' ';
        for (const char digit : std::to_string(std::abs(index))) {
            text += digit;
            // U+0305 is a combining overline and belongs after the character it covers. Each digit
            // gets its own, so both digits of −12 are barred.
            if (index < 0) text += "\u0305";
        }
    }
    return text;
}

// Gives 0 when there are no lines or none with a positive intensity, so the caller has to check
// before dividing by it.
double strongest(const PowderResult& result) {
    double top = 0;
    for (const PowderLine& line : result.lines) top = std::max(top, line.intensity);
    return top;
}

}  // namespace

// Two lines with a name are written as that name's Kα doublet. Otherwise the wavelengths are
// listed, with their weights when there are several, as in "1.5 Å (1) + 1.6 Å (0.5)".
std::string radiationText(const PowderRadiation& radiation) {
    if (radiation.lines.size() == 2 && !radiation.name.empty()) return radiation.name + " Kα1 + Kα2";
    std::string text;
    for (std::size_t i = 0; i < radiation.lines.size(); ++i) {
        if (i > 0) text += " + ";
        text += fmt::format("{:.6g} Å", radiation.lines[i].wavelength);
        if (radiation.lines.size() > 1) text += fmt::format(" ({:.3g})", radiation.lines[i].weight);
    }
    return text;
}

std::string powderPatternText(const PowderResult& result, const PowderDescription& description, bool components) {
    std::string text = header(result, description);
    const bool observed = !result.observed.empty();
    // The argument only asks for the columns. Without component curves it is switched off here, so
    // that the heading and the rows agree.
    components = components && !result.components.empty();
    text += observed ? "# 2theta calculated observed difference" : "# 2theta counts";
    if (components) {
        for (std::size_t c = 0; c < result.components.size(); ++c) text += fmt::format(" chain{}", c + 1);
    }
    text += '\n';
    // The rows are indexed without bounds checks: calculated, each component written and, when
    // observed is not empty, observed and difference must be at least as long as twoTheta.
    for (std::size_t i = 0; i < result.twoTheta.size(); ++i) {
        text += fmt::format("{:.4f} {:.6g}", result.twoTheta[i], result.calculated[i]);
        if (observed) text += fmt::format(" {:.6g} {:.6g}", result.observed[i], result.difference[i]);
        if (components) {
            for (const std::vector<double>& component : result.components) text += fmt::format(" {:.6g}", component[i]);
        }
        text += '\n';
    }
    return text;
}

std::string powderSticksText(const PowderResult& result, const PowderDescription& description) {
    std::string text = header(result, description);
    const CellVectors& cell = result.reflections.cell;
    const auto length = [](const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
    // The cell is held as three edge vectors, so an angle comes from the arc cosine of u·v /
    // (|u||v|), in degrees: (1, 0, 0) and (−1, 1, 0) give −0.7071 and so 135°. Neither vector may
    // have length 0.
    const auto angle = [&](const std::array<double, 3>& u, const std::array<double, 3>& v) {
        return std::acos((u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (length(u) * length(v))) * 180 / std::numbers::pi;
    };
    // Alpha lies between b and c, beta between a and c, gamma between a and b, hence the order of
    // the pairs. The line also says which cell the indices refer to, as the same reflection can
    // have other indices on another cell.
    text += fmt::format("# hkl on {}: a {:.4f} b {:.4f} c {:.4f} Å, alpha {:.3f} beta {:.3f} gamma {:.3f}\n",
                        result.spaceGroup.empty() ? std::string("the stacked cell (kerv structure --p1)")
                                                  : "the standard cell of " + result.spaceGroup + " (kerv structure)",
                        length(cell[0]), length(cell[1]), length(cell[2]), angle(cell[1], cell[2]),
                        angle(cell[0], cell[2]), angle(cell[0], cell[1]));
    text += "#   h   k   l        d    2theta  mult        |F|^2            I      I%\n";
    const double top = strongest(result);
    for (const PowderLine& line : result.lines) {
        const PolytypeReflection& r = line.reflection;
        // The reflection's own intensity goes under |F|^2 and the powder line's under I. I% is
        // relative to the strongest line: 25 beside a strongest of 50 gives 50.00, and without a
        // positive strongest line the column holds 0.
        text += fmt::format("{:5d}{:4d}{:4d}{:9.4f}{:10.3f}{:6d}{:13.5g}{:13.5g}{:8.2f}\n", r.hkl[0], r.hkl[1], r.hkl[2],
                            r.d, line.twoTheta, r.multiplicity, r.intensity, line.intensity,
                            top > 0 ? 100 * line.intensity / top : 0.0);
    }
    return text;
}

std::string powderJson(const PowderResult& result, const PowderDescription& description, bool sticks, bool pattern,
                       bool components) {
    json doc;
    doc["kerv"] = description.version;
    doc["polytype"] = description.polytype;
    doc["layer"] = description.layer;
    doc["radiation"] = description.radiation;
    // The two branches write different keys, and a reader can tell them apart by "chains": without
    // chains come the layer count, space group and relation, with them the shares and the
    // thickness.
    if (description.components.empty()) {
        doc["layers"] = result.reflections.layers;
        doc["space_group"] = result.spaceGroup;
        doc["relation"] = result.relation == LayerRelation::Reflection ? "reflection" : "rotation";
    } else {
        json chains = json::array();
        for (const PowderDescription::Component& c : description.components) {
            chains.push_back({{"chain", c.chain}, {"fraction", c.fraction}});
        }
        doc["chains"] = std::move(chains);
        doc["thickness"] = description.thickness;
    }
    if (!description.observed.empty()) {
        doc["observed_file"] = description.observed;
        doc["scale"] = result.scale;
        doc["background"] = result.background;
        doc["rp"] = result.rp;
    }
    if (sticks) {
        json lines = json::array();
        for (const PowderLine& line : result.lines) {
            const PolytypeReflection& r = line.reflection;
            lines.push_back({{"hkl", {r.hkl[0], r.hkl[1], r.hkl[2]}},
                             {"d", r.d},
                             {"two_theta", line.twoTheta},
                             {"multiplicity", r.multiplicity},
                             {"f_squared", r.intensity},
                             {"intensity", line.intensity}});
        }
        doc["sticks"] = std::move(lines);
    }
    // `components` has an effect only together with `pattern`, since the chains' curves are of use
    // only beside the two_theta array they are indexed with.
    if (pattern) {
        doc["two_theta"] = result.twoTheta;
        doc["calculated"] = result.calculated;
        if (!result.observed.empty()) {
            doc["observed"] = result.observed;
            doc["difference"] = result.difference;
        }
        if (components && !result.components.empty()) doc["components"] = result.components;
    }
    return doc.dump() + "\n";
}

namespace {

// Where a point of 2θ stands on the picture's axis, and the axis's words.
struct AxisScale {
    PowderAxis axis;
    double wavelength;  // Å, the first line's
    // Bragg's law, λ = 2d sin θ, where θ is half of 2θ; Q = 4π sin θ / λ is the same as 2π / d.
    // For λ = 1.54 Å and 2θ = 60°, sin θ is 0.5, d is 1.54 Å and Q about 4.08 Å⁻¹.
    double operator()(double twoTheta) const {
        const double sinTheta = std::sin(twoTheta / 2 * std::numbers::pi / 180);
        switch (axis) {
            case PowderAxis::TwoTheta: return twoTheta;
            // d grows without limit as 2θ nears 0; at 0 and below a large finite number takes its
            // place, which avoids a division by zero.
            case PowderAxis::Spacing: return sinTheta > 0 ? wavelength / (2 * sinTheta) : 1e9;
            case PowderAxis::Q: return 4 * std::numbers::pi * sinTheta / wavelength;
        }
        return twoTheta;
    }
    // The 2θ of a d (Å), none beyond 180°.
    std::optional<double> twoThetaOf(double d) const {
        const double sinTheta = wavelength / (2 * d);
        // Written as a negation so that a NaN ends here too. With λ = 12 Å, a d of 5 Å would need
        // sin θ = 1.2, which no angle has.
        if (!(sinTheta < 1)) return std::nullopt;
        return 2 * std::asin(sinTheta) * 180 / std::numbers::pi;
    }
    std::string words() const {
        switch (axis) {
            case PowderAxis::TwoTheta: return "2θ (°)";
            case PowderAxis::Spacing: return "d (Å)";
            case PowderAxis::Q: return "Q (Å⁻¹)";
        }
        return "";
    }
};

// A round step for about `count` ticks over `span`: 1, 2 or 5 times a power of ten.
double tickStep(double span, double count) {
    // A span of 50 for 12 ticks gives raw 4.17 and the step 5; a span of 87 gives raw 7.25, above
    // 5, and so the step 10. The span must be positive for the logarithm. The step is not smaller
    // than raw, so the ticks do not get denser than asked.
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0}) {
        if (m * power >= raw) return m * power;
    }
    return 10 * power;
}

// The decimals a tick label needs: 0 for a step of 5, 1 for 0.5, 2 for 0.01. The 1e-9 stops a
// logarithm that rounding leaves just above a whole number from adding a decimal.
int decimalsOf(double step) { return step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9)); }

// The colours of the chains of a mixture, and of the curves.
constexpr std::array<std::string_view, 6> componentColours = {"#2471a3", "#d68910", "#7d3c98",
                                                              "#17a589", "#a04000", "#5d6d7e"};
constexpr std::string_view observedColour = "#222", calculatedColour = "#c0392b", differenceColour = "#1e8449";

// The diagnostic region of the polytypes of micas: d from 5.54 to 2.49 Å,
// 16–36° 2θ of Cu Kα1.
constexpr double diagnosticLargestD = 5.535, diagnosticSmallestD = 2.4927;

}  // namespace

// Needs the angles in ascending order, with the first and last at different places on the axis:
// both ends are read directly, x divides by their distance, and the inset finds its points by
// binary search. The parts go down the page as title, frame with curves, stick marks, differences
// and axis.
std::string powderPicture(const PowderResult& result, const PowderDescription& description, PowderAxis axis) {
    constexpr int width = 1000;
    // In pixels. tickRoom is the strip under the frame that holds the stick marks and their hkl.
    constexpr double left = 80, right = 20, top = 50, tickRoom = 90;
    const bool observed = !result.observed.empty();
    // With a single component no separate chain curve is drawn, and the key says "calculated"
    // instead of "sum".
    const bool mixture = result.components.size() > 1;
    // Without a positive wavelength in the description 1.540562 Å is used, as d, Q and the limits
    // of the inset all need one.
    const AxisScale scale{axis, description.wavelength > 0 ? description.wavelength : 1.540562};
    const std::vector<double>& angles = result.twoTheta;
    // The inset: the diagnostic region, where the pattern covers it, in the
    // upper right of a frame made taller for it, the curves below it.
    const std::optional<double> insetFrom = scale.twoThetaOf(diagnosticLargestD);
    // The smaller d lies at the larger angle, so insetFrom is below insetTo in 2θ whichever axis
    // is drawn.
    const std::optional<double> insetTo = scale.twoThetaOf(diagnosticSmallestD);
    const bool inset = insetFrom && insetTo && angles.front() <= *insetFrom && angles.back() >= *insetTo;
    constexpr double insetTop = 30, insetHeight = 130, insetRoom = 160;
    const double plotHeight = inset ? 420 : 330;
    const double curveHeight = inset ? plotHeight - insetRoom : plotHeight;
    const double differenceHeight = observed ? 90 : 0;
    const double plotWidth = width - left - right;
    // With an observed pattern and the inset this is 50 + 420 + 90 + 90 + 45 = 695; with neither,
    // 50 + 330 + 90 + 0 + 45 = 515. The last 45 px hold the axis's numbers and words.
    const int height = static_cast<int>(top + plotHeight + tickRoom + differenceHeight + 45);
    const double from = scale(angles.front()), to = scale(angles.back());
    // Both start at 0, and only a negative observed count lowers `low`, so zero stays within the
    // range drawn.
    double high = 0, low = 0;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        high = std::max(high, result.calculated[i]);
        if (observed) {
            high = std::max(high, result.observed[i]);
            low = std::min(low, result.observed[i]);
        }
    }
    // A pattern of nothing but zeros would make y divide by zero; with a range of 1 it runs along
    // the bottom of the frame.
    if (!(high > low)) high = low + 1;
    // d falls as 2θ rises: its axis runs from the largest d on the left.
    const auto x = [&](double twoTheta) { return left + (scale(twoTheta) - from) / (to - from) * plotWidth; };
    // SVG counts y downwards, so the height is taken off the frame's bottom. With the inset the
    // highest count stands at 50 + 420 − 260 = 210, just where the inset's box ends (50 + 30 +
    // 130).
    const auto y = [&](double counts) { return top + plotHeight - (counts - low) / (high - low) * curveHeight; };
    // Draws the points from first up to, but without, last. The two mappings are passed in, so the
    // frame, the inset and the difference panel can share it.
    const auto curve = [&](const std::vector<double>& values, std::size_t first, std::size_t last, const auto& px,
                           const auto& py) {
        std::string points;
        for (std::size_t i = first; i < last; ++i) {
            if (i > first) points += ' ';
            points += number(px(angles[i]), 2) + ',' + number(py(values[i]), 2);
        }
        return points;
    };

    XmlWriter out;
    out.openSvg(width, height);
    out.leaf("rect", {{"width", width}, {"height", height}, {"fill", "#fff"}});
    std::string title = description.polytype + " of the " + description.layer + " layer, " + description.radiation;
    if (!description.components.empty()) title += ", thickness " + description.thickness;
    out.text("text", {{"x", left}, {"y", 22.0}, {"font-size", 16}, {"font-weight", "bold"}}, title);
    if (observed) {
        out.text("text", {{"x", left}, {"y", 40.0}, {"fill", "#555"}},
                 fmt::format("against {}: scale {:.4g}, background {:.4g}, Rp {:.4f}", description.observed,
                             result.scale, result.background, result.rp));
    }
    // The frame and the axis, about ten round ticks.
    out.leaf("rect", {{"x", left}, {"y", top}, {"width", plotWidth}, {"height", plotHeight}, {"fill", "none"},
                      {"stroke", "#999"}});
    const double axisY = top + plotHeight + tickRoom + differenceHeight;
    const double lowest = std::min(from, to), highest = std::max(from, to);
    // A pattern that starts at small angles reaches very large d, and a step from the whole span
    // would leave the crowded small d without ticks. With the span held to 12 Å the step is at
    // most 1 Å.
    const double step = tickStep(axis == PowderAxis::Spacing ? std::min(highest - lowest, 12.0) : highest - lowest, 12);
    // Takes a value already in the axis's units, as the ticks are, whereas x takes a 2θ.
    const auto at = [&](double value) { return left + (value - from) / (to - from) * plotWidth; };
    double lastTick = -1e9;
    // Starts at the first multiple of the step inside the range: from 5 with a step of 10 it is
    // 10. The small allowances keep a tick at either end that rounding would put just outside.
    for (double t = std::ceil(lowest / step - 1e-9) * step; t <= highest + 1e-9; t += step) {
        const double px = at(t);
        out.leaf("line", {{"x1", px}, {"y1", axisY}, {"x2", px}, {"y2", axisY + 5}, {"stroke", "#999"}});
        // On d's axis the ticks crowd at small d: a label at least 30 px from the last.
        if (std::abs(px - lastTick) < 30) continue;
        out.text("text", {{"x", px}, {"y", axisY + 19}, {"text-anchor", "middle"}}, number(t, decimalsOf(step)));
        // Set only for a tick that got its label, so the distance above is measured between labels
        // and not between marks.
        lastTick = px;
    }
    out.leaf("line", {{"x1", left}, {"y1", axisY}, {"x2", left + plotWidth}, {"y2", axisY}, {"stroke", "#999"}});
    out.text("text", {{"x", left + plotWidth / 2}, {"y", axisY + 38}, {"text-anchor", "middle"}}, scale.words());
    out.text("text", {{"x", 18.0}, {"y", top + plotHeight / 2}, {"text-anchor", "middle"},
                      {"transform", "rotate(-90 18 " + number(top + plotHeight / 2, 1) + ")"}},
             "counts");
    // Placed through y, so with the inset the upper number stands at the height of the highest
    // count, below the frame's top edge.
    for (const double value : {low, high}) {
        out.text("text", {{"x", left - 6}, {"y", y(value) + 4}, {"text-anchor", "end"}, {"fill", "#555"}},
                 fmt::format("{:.4g}", value));
    }

    const std::size_t n = angles.size();
    // The order is that of drawing: the observed curve lies lowest, the chains over it, the
    // calculated one on top. The inset calls this again with its own range and mappings.
    const auto curves = [&](std::size_t first, std::size_t last, const auto& px, const auto& py) {
        if (observed) {
            out.leaf("polyline", {{"points", curve(result.observed, first, last, px, py)}, {"fill", "none"},
                                  {"stroke", observedColour}, {"stroke-width", 1.2}});
        }
        if (mixture) {
            for (std::size_t c = 0; c < result.components.size(); ++c) {
                // From the seventh chain on the colours repeat. The key picks them by the same
                // expression, which keeps its lines matched to the curves.
                out.leaf("polyline", {{"points", curve(result.components[c], first, last, px, py)}, {"fill", "none"},
                                      {"stroke", componentColours[c % componentColours.size()]}, {"stroke-width", 1}});
            }
        }
        out.leaf("polyline", {{"points", curve(result.calculated, first, last, px, py)}, {"fill", "none"},
                              {"stroke", calculatedColour}, {"stroke-width", 1}});
    };
    curves(0, n, x, y);

    // The stick marks below the frame, the hkl of the stronger lines.
    const double tickTop = top + plotHeight + 6;
    double strongestLine = 0;
    for (const PowderLine& line : result.lines) strongestLine = std::max(strongestLine, line.intensity);
    double lastLabel = -1e9;
    for (const PowderLine& line : result.lines) {
        const double px = x(line.twoTheta);
        out.titled("line", {{"x1", px}, {"y1", tickTop}, {"x2", px}, {"y2", tickTop + 12}, {"stroke", "#2471a3"}},
                   hklText(line.reflection) + ", d " + fmt::format("{:.4f}", line.reflection.d) + " Å");
        // Every line gets its mark, but an hkl only from 3% of the strongest on, 150 beside 5000,
        // and more than 14 px from the last label. Of two strong lines close together, the one
        // that comes first in result.lines is labelled.
        if (strongestLine > 0 && line.intensity >= 0.03 * strongestLine && std::abs(px - lastLabel) > 14) {
            // The turn is about the text's own anchor, so the same px + 4 and tickTop + 16 must
            // stand in the position and in the transform.
            out.text("text", {{"x", px + 4}, {"y", tickTop + 16}, {"font-size", 10}, {"fill", "#2471a3"},
                              {"transform", "rotate(90 " + number(px + 4, 2) + " " + number(tickTop + 16, 2) + ")"}},
                     barredHkl(line.reflection));
            lastLabel = px;
        }
    }

    if (observed) {
        // The panel has a scale of its own, set by the largest difference of either sign, so its
        // heights do not compare with the curves above. That largest difference reaches 45 − 4 =
        // 41 px from the middle line.
        double spread = 0;
        for (const double d : result.difference) spread = std::max(spread, std::abs(d));
        // Differences that are all zero then give a flat line instead of a division by zero.
        if (!(spread > 0)) spread = 1;
        const double middle = top + plotHeight + tickRoom + differenceHeight / 2;
        const auto dy = [&](double value) { return middle - value / spread * (differenceHeight / 2 - 4); };
        out.leaf("line", {{"x1", left}, {"y1", middle}, {"x2", left + plotWidth}, {"y2", middle}, {"stroke", "#ccc"}});
        out.leaf("polyline", {{"points", curve(result.difference, 0, n, x, dy)}, {"fill", "none"},
                              {"stroke", differenceColour}, {"stroke-width", 1}});
        out.text("text", {{"x", left - 6}, {"y", middle + 4}, {"text-anchor", "end"}, {"fill", "#1e8449"}}, "diff.");
    }

    // The inset, on a scale of its own.
    if (inset) {
        // lower_bound keeps a point exactly at the first limit and upper_bound one exactly at the
        // second, so the range from first up to, but without, last holds both ends.
        const auto first = static_cast<std::size_t>(std::lower_bound(angles.begin(), angles.end(), *insetFrom) - angles.begin());
        const auto last = static_cast<std::size_t>(std::upper_bound(angles.begin(), angles.end(), *insetTo) - angles.begin());
        // The plot is 900 px wide, so the box runs from 485 to 962 and ends 18 px inside the
        // frame's right edge.
        const double boxLeft = left + plotWidth * 0.45, boxTop = top + insetTop, boxWidth = plotWidth * 0.53,
                     boxHeight = insetHeight;
        double insetHigh = 0, insetLow = 0;
        for (std::size_t i = first; i < last; ++i) {
            insetHigh = std::max(insetHigh, result.calculated[i]);
            if (observed) {
                insetHigh = std::max(insetHigh, result.observed[i]);
                insetLow = std::min(insetLow, result.observed[i]);
            }
        }
        if (!(insetHigh > insetLow)) insetHigh = insetLow + 1;
        const double insetStart = scale(*insetFrom), insetEnd = scale(*insetTo);
        const auto ix = [&](double twoTheta) {
            return boxLeft + (scale(twoTheta) - insetStart) / (insetEnd - insetStart) * boxWidth;
        };
        // The 4 px at top and bottom keep the highest and lowest points off the box's border.
        const auto iy = [&](double counts) {
            return boxTop + boxHeight - 4 - (counts - insetLow) / (insetHigh - insetLow) * (boxHeight - 8);
        };
        // Filled white and drawn after the main curves, it covers what lies behind it; the inset's
        // own curves therefore have to follow.
        out.leaf("rect", {{"x", boxLeft}, {"y", boxTop}, {"width", boxWidth}, {"height", boxHeight}, {"fill", "#fff"},
                          {"stroke", "#999"}});
        // A line needs at least two points.
        if (last > first + 1) curves(first, last, ix, iy);
        const double insetStep = tickStep(std::abs(insetEnd - insetStart), 5);
        // Sorted only for the loop, which counts upwards. The positions still use insetStart and
        // insetEnd, which run downwards on d's axis.
        const double insetLowest = std::min(insetStart, insetEnd), insetHighest = std::max(insetStart, insetEnd);
        for (double t = std::ceil(insetLowest / insetStep - 1e-9) * insetStep; t <= insetHighest + 1e-9; t += insetStep) {
            const double px = boxLeft + (t - insetStart) / (insetEnd - insetStart) * boxWidth;
            out.leaf("line", {{"x1", px}, {"y1", boxTop + boxHeight}, {"x2", px}, {"y2", boxTop + boxHeight + 4},
                              {"stroke", "#999"}});
            out.text("text", {{"x", px}, {"y", boxTop + boxHeight + 15}, {"text-anchor", "middle"}, {"font-size", 10}},
                     number(t, decimalsOf(insetStep)));
        }
        out.text("text", {{"x", boxLeft + 6}, {"y", boxTop + 14}, {"font-size", 11}, {"fill", "#555"}},
                 "d 5.54–2.49 Å (16–36° 2θ Cu Kα), scaled");
    }

    // The key, above the frame.
    double keyX = left + plotWidth - 6;
    // A key's line and its word, the word's letters some 7.5 px wide (UTF-8's
    // continuation bytes apart).
    const auto keyWidth = [](const std::string& word) {
        // In UTF-8 a byte of the form 10xxxxxx continues a character, and the mask 0xC0 picks out
        // those two top bits. "Kα" has three bytes but counts as two letters, so its width is 44 +
        // 15 = 59.
        const auto letters = std::count_if(word.begin(), word.end(), [](char c) { return (c & 0xC0) != 0x80; });
        return 44 + 7.5 * static_cast<double>(letters);
    };
    std::vector<std::pair<std::string_view, std::string>> keys;
    if (observed) keys.emplace_back(observedColour, "observed");
    keys.emplace_back(calculatedColour, mixture ? "sum" : "calculated");
    if (mixture) {
        for (std::size_t c = 0; c < result.components.size(); ++c) {
            // Names go to curves by position; a component beyond the description's list is called
            // by its number, counted from 1.
            const PowderDescription::Component* named =
                c < description.components.size() ? &description.components[c] : nullptr;
            keys.emplace_back(componentColours[c % componentColours.size()],
                              named ? fmt::format("{} ({:.3g})", named->chain, named->fraction)
                                    : fmt::format("chain {}", c + 1));
        }
    }
    if (observed) keys.emplace_back(differenceColour, "difference");
    // All widths are taken off the right end first, so the row of keys finishes there:
    // "calculated" alone is 44 + 75 = 119 wide and starts at 974 − 119 = 855.
    for (const auto& [colour, word] : keys) keyX -= keyWidth(word);
    // A row too long for the frame starts at its left edge and runs on to the right.
    keyX = std::max(keyX, left);
    for (const auto& [colour, word] : keys) {
        out.leaf("line", {{"x1", keyX}, {"y1", top + 14}, {"x2", keyX + 20}, {"y2", top + 14}, {"stroke", colour},
                          {"stroke-width", 2}});
        out.text("text", {{"x", keyX + 25}, {"y", top + 18}}, word);
        // Has to advance by the same keyWidth that was subtracted above, or the row would not end
        // where it was measured to.
        keyX += keyWidth(word);
    }
    out.close();
    return out.take();
}

}  // namespace kerv
