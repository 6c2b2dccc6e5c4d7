#include "report/powder_views.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "report/xml_writer.h"

namespace kerv {

using svg::XmlWriter;
using svg::number;

namespace {

using json = nlohmann::ordered_json;

std::string header(const PowderResult& result, const PowderDescription& d) {
    std::string text = fmt::format("# kerv {} powder: {} of the {} layer, {}\n", d.version, d.polytype, d.layer, d.radiation);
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
            if (index < 0) text += "\u0305";
        }
    }
    return text;
}

double strongest(const PowderResult& result) {
    double top = 0;
    for (const PowderLine& line : result.lines) top = std::max(top, line.intensity);
    return top;
}

}  // namespace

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

std::string powderPatternText(const PowderResult& result, const PowderDescription& description) {
    std::string text = header(result, description);
    const bool observed = !result.observed.empty();
    text += observed ? "# 2theta calculated observed difference\n" : "# 2theta counts\n";
    for (std::size_t i = 0; i < result.twoTheta.size(); ++i) {
        text += fmt::format("{:.4f} {:.6g}", result.twoTheta[i], result.calculated[i]);
        if (observed) text += fmt::format(" {:.6g} {:.6g}", result.observed[i], result.difference[i]);
        text += '\n';
    }
    return text;
}

std::string powderSticksText(const PowderResult& result, const PowderDescription& description) {
    std::string text = header(result, description);
    const CellVectors& cell = result.reflections.cell;
    const auto length = [](const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
    const auto angle = [&](const std::array<double, 3>& u, const std::array<double, 3>& v) {
        return std::acos((u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (length(u) * length(v))) * 180 / std::numbers::pi;
    };
    text += fmt::format("# hkl on {}: a {:.4f} b {:.4f} c {:.4f} Å, alpha {:.3f} beta {:.3f} gamma {:.3f}\n",
                        result.spaceGroup.empty() ? std::string("the stacked cell (kerv structure --p1)")
                                                  : "the standard cell of " + result.spaceGroup + " (kerv structure)",
                        length(cell[0]), length(cell[1]), length(cell[2]), angle(cell[1], cell[2]),
                        angle(cell[0], cell[2]), angle(cell[0], cell[1]));
    text += "#   h   k   l        d    2theta  mult        |F|^2            I      I%\n";
    const double top = strongest(result);
    for (const PowderLine& line : result.lines) {
        const PolytypeReflection& r = line.reflection;
        text += fmt::format("{:5d}{:4d}{:4d}{:9.4f}{:10.3f}{:6d}{:13.5g}{:13.5g}{:8.2f}\n", r.hkl[0], r.hkl[1], r.hkl[2],
                            r.d, line.twoTheta, r.multiplicity, r.intensity, line.intensity,
                            top > 0 ? 100 * line.intensity / top : 0.0);
    }
    return text;
}

std::string powderJson(const PowderResult& result, const PowderDescription& description, bool sticks, bool pattern) {
    json doc;
    doc["kerv"] = description.version;
    doc["polytype"] = description.polytype;
    doc["layer"] = description.layer;
    doc["radiation"] = description.radiation;
    doc["layers"] = result.reflections.layers;
    doc["space_group"] = result.spaceGroup;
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
    if (pattern) {
        doc["two_theta"] = result.twoTheta;
        doc["calculated"] = result.calculated;
        if (!result.observed.empty()) {
            doc["observed"] = result.observed;
            doc["difference"] = result.difference;
        }
    }
    return doc.dump() + "\n";
}

std::string powderPicture(const PowderResult& result, const PowderDescription& description) {
    constexpr int width = 1000;
    constexpr double left = 80, right = 20, top = 50, plotHeight = 330, tickRoom = 90;
    const bool observed = !result.observed.empty();
    const double differenceHeight = observed ? 90 : 0;
    const double plotWidth = width - left - right;
    const int height = static_cast<int>(top + plotHeight + tickRoom + differenceHeight + 45);
    const double from = result.twoTheta.front(), to = result.twoTheta.back();
    double high = 0, low = 0;
    for (std::size_t i = 0; i < result.twoTheta.size(); ++i) {
        high = std::max(high, result.calculated[i]);
        if (observed) {
            high = std::max(high, result.observed[i]);
            low = std::min(low, result.observed[i]);
        }
    }
    if (!(high > low)) high = low + 1;
    const auto x = [&](double angle) { return left + (angle - from) / (to - from) * plotWidth; };
    const auto y = [&](double counts) { return top + plotHeight - (counts - low) / (high - low) * plotHeight; };
    const auto curve = [&](const std::vector<double>& values, const auto& place) {
        std::string points;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) points += ' ';
            points += number(x(result.twoTheta[i]), 2) + ',' + number(place(values[i]), 2);
        }
        return points;
    };

    XmlWriter out;
    out.openSvg(width, height);
    out.leaf("rect", {{"width", width}, {"height", height}, {"fill", "#fff"}});
    std::string title = description.polytype + " of the " + description.layer + " layer, " + description.radiation;
    out.text("text", {{"x", left}, {"y", 22.0}, {"font-size", 16}, {"font-weight", "bold"}}, title);
    if (observed) {
        out.text("text", {{"x", left}, {"y", 40.0}, {"fill", "#555"}},
                 fmt::format("against {}: scale {:.4g}, background {:.4g}, Rp {:.4f}", description.observed,
                             result.scale, result.background, result.rp));
    }
    // The frame and the axis of 2θ, a tick every 5° (every 1° on short ranges).
    out.leaf("rect", {{"x", left}, {"y", top}, {"width", plotWidth}, {"height", plotHeight}, {"fill", "none"},
                      {"stroke", "#999"}});
    const double tick = to - from > 20 ? 5 : (to - from > 4 ? 1 : 0.2);
    const double axisY = top + plotHeight + tickRoom + differenceHeight;
    for (double t = std::ceil(from / tick) * tick; t <= to + 1e-9; t += tick) {
        out.leaf("line", {{"x1", x(t)}, {"y1", axisY}, {"x2", x(t)}, {"y2", axisY + 5}, {"stroke", "#999"}});
        out.text("text", {{"x", x(t)}, {"y", axisY + 19}, {"text-anchor", "middle"}}, number(t, 1));
    }
    out.leaf("line", {{"x1", left}, {"y1", axisY}, {"x2", left + plotWidth}, {"y2", axisY}, {"stroke", "#999"}});
    out.text("text", {{"x", left + plotWidth / 2}, {"y", axisY + 38}, {"text-anchor", "middle"}}, "2θ (°)");
    out.text("text", {{"x", 18.0}, {"y", top + plotHeight / 2}, {"text-anchor", "middle"},
                      {"transform", "rotate(-90 18 " + number(top + plotHeight / 2, 1) + ")"}},
             "counts");
    for (const double value : {low, high}) {
        out.text("text", {{"x", left - 6}, {"y", y(value) + 4}, {"text-anchor", "end"}, {"fill", "#555"}},
                 fmt::format("{:.4g}", value));
    }

    if (observed) {
        out.leaf("polyline", {{"points", curve(result.observed, y)}, {"fill", "none"}, {"stroke", "#222"},
                              {"stroke-width", 1.2}});
    }
    out.leaf("polyline", {{"points", curve(result.calculated, y)}, {"fill", "none"}, {"stroke", "#c0392b"},
                          {"stroke-width", 1}});

    // The stick marks below the frame, the hkl of the stronger lines.
    const double tickTop = top + plotHeight + 6;
    double strongestLine = 0;
    for (const PowderLine& line : result.lines) strongestLine = std::max(strongestLine, line.intensity);
    double lastLabel = -1e9;
    for (const PowderLine& line : result.lines) {
        const double at = x(line.twoTheta);
        out.titled("line", {{"x1", at}, {"y1", tickTop}, {"x2", at}, {"y2", tickTop + 12}, {"stroke", "#2471a3"}},
                   hklText(line.reflection) + ", d " + fmt::format("{:.4f}", line.reflection.d) + " Å");
        if (strongestLine > 0 && line.intensity >= 0.03 * strongestLine && at - lastLabel > 14) {
            out.text("text", {{"x", at + 4}, {"y", tickTop + 16}, {"font-size", 10}, {"fill", "#2471a3"},
                              {"transform", "rotate(90 " + number(at + 4, 2) + " " + number(tickTop + 16, 2) + ")"}},
                     barredHkl(line.reflection));
            lastLabel = at;
        }
    }

    if (observed) {
        double spread = 0;
        for (const double d : result.difference) spread = std::max(spread, std::abs(d));
        if (!(spread > 0)) spread = 1;
        const double middle = top + plotHeight + tickRoom + differenceHeight / 2;
        const auto dy = [&](double value) { return middle - value / spread * (differenceHeight / 2 - 4); };
        out.leaf("line", {{"x1", left}, {"y1", middle}, {"x2", left + plotWidth}, {"y2", middle}, {"stroke", "#ccc"}});
        out.leaf("polyline", {{"points", curve(result.difference, dy)}, {"fill", "none"}, {"stroke", "#1e8449"},
                              {"stroke-width", 1}});
        out.text("text", {{"x", left - 6}, {"y", middle + 4}, {"text-anchor", "end"}, {"fill", "#1e8449"}}, "diff.");
    }
    // The key.
    double keyX = left + plotWidth - 300;
    const auto key = [&](std::string_view colour, std::string_view word) {
        out.leaf("line", {{"x1", keyX}, {"y1", top + 14}, {"x2", keyX + 20}, {"y2", top + 14}, {"stroke", colour},
                          {"stroke-width", 2}});
        out.text("text", {{"x", keyX + 25}, {"y", top + 18}}, word);
        keyX += 100;
    };
    if (observed) key("#222", "observed");
    key("#c0392b", "calculated");
    if (observed) key("#1e8449", "difference");
    out.close();
    return out.take();
}

}  // namespace kerv
