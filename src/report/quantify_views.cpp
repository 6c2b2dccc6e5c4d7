/*
 * Turns a finished whole-pattern fit into three strings: a table with fixed columns, JSON Lines
 * and an SVG picture. The three public functions do not call each other; they take the same fit
 * and description and share the small helpers above them. Each builds its output by appending, so
 * the order of the statements is the order of the output. The vectors of the fit are read side by
 * side by index: the curves along the angles, the component curves with their names, the rows of
 * the correlation matrix with the parameter names. Their lengths are not compared here, so the
 * caller must hand over a fit in which they agree.
 */
#include "report/quantify_views.h"

#include <algorithm>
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

// Ranges of 20 to 21.5 and 30 to 31 give "20.000-21.500, 30.000-31.000"; the still empty text
// marks the first range, which gets no comma.
std::string excludedText(const QuantifyDescription& d) {
    std::string text;
    for (const auto& [from, to] : d.excluded) text += fmt::format("{}{:.3f}-{:.3f}", text.empty() ? "" : ", ", from, to);
    return text;
}

// A name cut or padded to the width of its column.
std::string cell(const std::string& name, std::size_t width) {
    // The width counts bytes, so the columns line up for names in ASCII.
    return name.size() > width ? name.substr(0, width) : name + std::string(width - name.size(), ' ');
}

// The colours of the components, in turn.
constexpr std::string_view colours[] = {"#2471a3", "#d68910", "#7d3c98", "#17a589", "#a93226", "#5d6d7e"};

}  // namespace

// The excluded ranges, the correlation matrix and the moved assumptions are left out when they are
// empty, but the headings of the fractions and of the parameters are written even with no rows
// below them.
std::string quantifyTable(const PowderFit& fit, const QuantifyDescription& d) {
    std::string text = fmt::format("# kerv {} quantify: {}, the {} layer, {}\n", d.version, d.observed, d.layer, d.radiation);
    text += fmt::format("# weights: {}\n", d.weighting);
    if (!d.excluded.empty()) text += fmt::format("# excluded 2theta: {}\n", excludedText(d));
    // The figures of a fit that did not converge are printed like the others, with a note at the
    // end of the line.
    text += fmt::format("# points {}, free parameters {}, R_wp {:.4f}, R_exp {:.4f}, chi^2 {:.4g}{}\n", fit.points,
                        fit.freeParameters, fit.rwp, fit.rexp, fit.chiSquared, fit.converged ? "" : " (not converged)");
    // The spaces of both headings follow the rows: 20 for the name, a space and 10 end the value
    // at column 31, two spaces and 10 more end the uncertainty at column 43. Change a width in a
    // row and the heading must change with it.
    text += "component              fraction        s.u.\n";
    for (const FitValue& f : fit.fractions) text += fmt::format("{} {:10.4f}  {:10.4f}\n", cell(f.name, 20), f.value, f.uncertainty);
    text += "parameter                 value        s.u.\n";
    for (const FitValue& p : fit.parameters) {
        // The uncertainty becomes text first, so that a number and the word "fixed" fill the same
        // ten columns.
        text += fmt::format("{} {:10.6g}  {:>10}\n", cell(p.name, 20), p.value,
                            p.fitted ? fmt::format("{:.2g}", p.uncertainty) : std::string("fixed"));
    }
    // The columns carry numbers, since names would be too wide; the same number stands before the
    // name of each row. Two digits, a space and 17 for the name make the 20 characters of the
    // heading's first cell.
    if (!fit.names.empty()) {
        text += "correlation         ";
        for (std::size_t j = 0; j < fit.names.size(); ++j) text += fmt::format(" {:>6}", j + 1);
        text += '\n';
        for (std::size_t i = 0; i < fit.names.size(); ++i) {
            text += fmt::format("{:>2} {}", i + 1, cell(fit.names[i], 17));
            for (const double r : fit.correlation[i]) text += fmt::format(" {:6.3f}", r);
            text += '\n';
        }
    }
    for (const Correlated& c : fit.correlated) {
        text += fmt::format("cannot be told apart: {} and {}, correlation {:.3f}\n", c.first, c.second, c.correlation);
    }
    if (!fit.shifts.empty()) {
        text += "assumption held at          from";
        // The name is cut to 9 and its padding taken off again, so that the format can set it
        // flush right over its numbers: "2M1" is padded to nine characters, cut back to three,
        // then moved to the right edge.
        for (const FitValue& f : fit.fractions) text += fmt::format(" {:>9}", cell(f.name, 9).substr(0, std::min<std::size_t>(9, f.name.size())));
        text += "     R_wp\n";
        for (const FractionShift& s : fit.shifts) {
            text += fmt::format("{} {:8.4g} {:8.4g}", cell(s.parameter, 16), s.held, s.from);
            // These fractions meet the names in the heading by position, so they must come in the
            // order of fit.fractions.
            for (const double f : s.fractions) text += fmt::format(" {:9.4f}", f);
            text += fmt::format(" {:8.4f}\n", s.rwp);
        }
    }
    return text;
}

// Every object carries "record" as its first key, by which a reader tells the kinds of line apart.
std::string quantifyJsonLines(const PowderFit& fit, const QuantifyDescription& d) {
    std::string text;
    // Without an indent dump() writes no line breaks and escapes those inside strings, so a
    // newline always ends a record.
    const auto line = [&](json object) { text += object.dump() + "\n"; };
    json head = {{"record", "fit"},
                 {"kerv", d.version},
                 {"observed_file", d.observed},
                 {"layer", d.layer},
                 {"radiation", d.radiation},
                 {"weighting", d.weighting},
                 {"points", fit.points},
                 {"free_parameters", fit.freeParameters},
                 {"r_wp", fit.rwp},
                 {"r_exp", fit.rexp},
                 {"chi_squared", fit.chiSquared},
                 {"converged", fit.converged}};
    json excluded = json::array();
    // Two numbers in braces become an array, [20.0,21.5]; with no ranges the key stays, as an
    // empty array.
    for (const auto& [from, to] : d.excluded) excluded.push_back({from, to});
    head["excluded"] = std::move(excluded);
    line(std::move(head));
    for (const FitValue& f : fit.fractions) {
        line({{"record", "fraction"}, {"component", f.name}, {"value", f.value}, {"uncertainty", f.uncertainty}});
    }
    for (const FitValue& p : fit.parameters) {
        // The uncertainty is written for a held parameter too, where the table says "fixed"; a
        // reader must look at "fitted" before using it.
        line({{"record", "parameter"}, {"name", p.name}, {"value", p.value}, {"uncertainty", p.uncertainty},
              {"fitted", p.fitted}});
    }
    // Unlike the table's matrix, this record is written even when there are no names.
    line({{"record", "correlation"}, {"names", fit.names}, {"matrix", fit.correlation}});
    for (const Correlated& c : fit.correlated) {
        line({{"record", "indistinct"}, {"first", c.first}, {"second", c.second}, {"correlation", c.correlation}});
    }
    for (const FractionShift& s : fit.shifts) {
        line({{"record", "assumption"}, {"parameter", s.parameter}, {"held", s.held}, {"from", s.from},
              {"fractions", s.fractions}, {"r_wp", s.rwp}});
    }
    json components = json::array();
    for (std::size_t c = 0; c < fit.componentCurves.size(); ++c) {
        components.push_back({{"component", fit.componentNames[c]}, {"counts", fit.componentCurves[c]}});
    }
    line({{"record", "curves"},
          {"two_theta", fit.twoTheta},
          {"observed", fit.observed},
          {"calculated", fit.calculated},
          {"background", fit.backgroundCurve},
          {"difference", fit.difference},
          {"components", std::move(components)}});
    return text;
}

// Draws from top to bottom the title, the whole range, the difference and the enlarged region; the
// two panels with counts come from one lambda. The angles must rise and hold at least two
// different values, since the x scale divides by the last less the first.
std::string quantifyPicture(const PowderFit& fit, const QuantifyDescription& d) {
    constexpr int width = 1000;
    constexpr double left = 80, right = 20, top = 60, plotHeight = 330, differenceHeight = 90, gap = 30,
                     insetHeight = 260;
    const double plotWidth = width - left - right;
    // 60 + 330 + 30 + 90 + 50 + 260 + 60 = 880. The room for the enlarged region is kept even when
    // it is not drawn.
    const int height = static_cast<int>(top + plotHeight + gap + differenceHeight + 50 + insetHeight + 60);
    const std::vector<double>& angles = fit.twoTheta;
    XmlWriter out;
    out.openSvg(width, height);
    out.leaf("rect", {{"width", width}, {"height", height}, {"fill", "#fff"}});
    out.text("text", {{"x", left}, {"y", 22.0}, {"font-size", 16}, {"font-weight", "bold"}},
             d.observed + ", the " + d.layer + " layer, " + d.radiation);
    std::string shares;
    for (const FitValue& f : fit.fractions) {
        shares += fmt::format("{}{} {:.3f} ± {:.3f}", shares.empty() ? "" : ", ", f.name, f.value, f.uncertainty);
    }
    out.text("text", {{"x", left}, {"y", 42.0}, {"fill", "#555"}},
             fmt::format("{}; R_wp {:.4f}, R_exp {:.4f}, χ² {:.3g}", shares, fit.rwp, fit.rexp, fit.chiSquared));

    // One panel: the curves over [from, to] in a frame at (x0, y0).
    const auto panel = [&](double from, double to, double y0, double h, bool withKey) {
        // Only points within the range count, so the enlarged region gets a scale of its own.
        // Starting both at 0 keeps zero counts inside the frame; observed counts below zero move
        // the lower edge down.
        double high = 0, low = 0;
        for (std::size_t i = 0; i < angles.size(); ++i) {
            if (angles[i] < from || angles[i] > to) continue;
            high = std::max({high, fit.observed[i], fit.calculated[i]});
            low = std::min(low, fit.observed[i]);
        }
        // With nothing but zeros, or no point in the range, the scale would divide by zero.
        if (!(high > low)) high = low + 1;
        const auto x = [&](double angle) { return left + (angle - from) / (to - from) * plotWidth; };
        // SVG's y grows downwards, so the lowest count lies at y0 + h. In the frame from 60 to 390
        // with counts from 0 to 1000, 250 counts lie at 390 - 0.25 * 330 = 307.5.
        const auto y = [&](double counts) { return y0 + h - (counts - low) / (high - low) * h; };
        const auto curve = [&](const std::vector<double>& values, double offset) {
            std::string points;
            for (std::size_t i = 0; i < values.size(); ++i) {
                // Points outside are dropped rather than cut at the frame, so a curve starts at
                // the first angle inside it.
                if (angles[i] < from || angles[i] > to) continue;
                if (!points.empty()) points += ' ';
                points += number(x(angles[i]), 2) + ',' + number(y(values[i] + offset), 2);
            }
            return points;
        };
        out.leaf("rect", {{"x", left}, {"y", y0}, {"width", plotWidth}, {"height", h}, {"fill", "none"}, {"stroke", "#999"}});
        const double tick = to - from > 20 ? 5 : (to - from > 4 ? 1 : 0.2);
        // The first tick is the first multiple of the step within the range: 10 for a range from
        // 7.3 to 60 with a step of 5. The small excess keeps the last tick when the sum of the
        // steps lands just above the end.
        for (double t = std::ceil(from / tick) * tick; t <= to + 1e-9; t += tick) {
            out.leaf("line", {{"x1", x(t)}, {"y1", y0 + h}, {"x2", x(t)}, {"y2", y0 + h + 5}, {"stroke", "#999"}});
            out.text("text", {{"x", x(t)}, {"y", y0 + h + 19}, {"text-anchor", "middle"}}, number(t, 1));
        }
        for (const double value : {low, high}) {
            out.text("text", {{"x", left - 6}, {"y", y(value) + 4}, {"text-anchor", "end"}, {"fill", "#555"}},
                     fmt::format("{:.4g}", value));
        }
        out.leaf("polyline", {{"points", curve(fit.observed, 0)}, {"fill", "none"}, {"stroke", "#222"}, {"stroke-width", 1.2}});
        out.leaf("polyline", {{"points", curve(fit.calculated, 0)}, {"fill", "none"}, {"stroke", "#c0392b"}, {"stroke-width", 1}});
        // Each component on the background, so that it lies where it adds.
        for (std::size_t c = 0; c < fit.componentCurves.size(); ++c) {
            // A copy is raised, as the fit holds each component without the background and is not
            // to be changed.
            std::vector<double> onBackground = fit.componentCurves[c];
            for (std::size_t i = 0; i < onBackground.size(); ++i) onBackground[i] += fit.backgroundCurve[i];
            // The seventh component takes the first colour again, here and in the key.
            out.leaf("polyline", {{"points", curve(onBackground, 0)}, {"fill", "none"},
                                  {"stroke", colours[c % std::size(colours)]}, {"stroke-width", 0.8}});
        }
        if (!withKey) return;
        double keyX = left + 10;
        const auto key = [&](std::string_view colour, const std::string& word) {
            out.leaf("line", {{"x1", keyX}, {"y1", y0 + 14}, {"x2", keyX + 20}, {"y2", y0 + 14}, {"stroke", colour}, {"stroke-width", 2}});
            out.text("text", {{"x", keyX + 25}, {"y", y0 + 18}}, word);
            // Moves on by the length of the word, so the order of the calls is the order from left
            // to right: "observed" takes 40 + 8 * 8 = 104, and the next entry starts at 194.
            keyX += 40 + 8 * static_cast<double>(word.size());
        };
        key("#222", "observed");
        key("#c0392b", "calculated");
        key("#1e8449", "difference");
        for (std::size_t c = 0; c < fit.componentNames.size(); ++c) key(colours[c % std::size(colours)], fit.componentNames[c]);
    };
    const double from = angles.front(), to = angles.back();
    panel(from, to, top, plotHeight, true);

    // The difference, below the whole range.
    {
        const double y0 = top + plotHeight + gap;
        // The difference has a scale of its own, the same up and down, so that zero lies on the
        // middle line. The largest deviation reaches 45 - 4 = 41 from it.
        double spread = 0;
        for (const double v : fit.difference) spread = std::max(spread, std::abs(v));
        // A difference of zero everywhere is drawn as a straight line instead of dividing by zero.
        if (!(spread > 0)) spread = 1;
        const double middle = y0 + differenceHeight / 2;
        std::string points;
        for (std::size_t i = 0; i < angles.size(); ++i) {
            if (!points.empty()) points += ' ';
            points += number(left + (angles[i] - from) / (to - from) * plotWidth, 2) + ',' +
                      number(middle - fit.difference[i] / spread * (differenceHeight / 2 - 4), 2);
        }
        out.leaf("line", {{"x1", left}, {"y1", middle}, {"x2", left + plotWidth}, {"y2", middle}, {"stroke", "#ccc"}});
        out.leaf("polyline", {{"points", points}, {"fill", "none"}, {"stroke", "#1e8449"}, {"stroke-width", 1}});
        out.text("text", {{"x", left - 6}, {"y", middle + 4}, {"text-anchor", "end"}, {"fill", "#1e8449"}}, "diff.");
    }

    // The diagnostic region enlarged: 16–36° of Cu Kα at the same d for the
    // wavelength used (its first line).
    const double y0 = top + plotHeight + gap + differenceHeight + 50;
    const auto sameD = [&](double cuAngle) {
        // Bragg's law: s is 1/d for the angle with Cu, and the same s gives the angle for the
        // other wavelength. For 1.78897 Å, 16° becomes about 18.6° and 36° about 42.1°.
        const double s = 2 * std::sin(cuAngle / 2 * std::numbers::pi / 180) / 1.540562;
        // A wavelength of 0, the default, leaves the angles as they are for Cu.
        const double lambda = d.radiationWavelength > 0 ? d.radiationWavelength : 1.540562;
        // A long wavelength may not reach this d at all; the limit keeps asin within its domain
        // and gives 180°.
        const double sine = std::min(1.0, s * lambda / 2);
        return 2 * std::asin(sine) * 180 / std::numbers::pi;
    };
    const double insetFrom = std::max(from, sameD(16)), insetTo = std::min(to, sameD(36));
    // A pattern from 40° to 80° with Cu gives 36 - 40 = -4, so no region is drawn; an overlap of a
    // degree or less is left out too.
    if (insetTo - insetFrom > 1) {
        out.text("text", {{"x", left}, {"y", y0 - 8}, {"fill", "#555"}},
                 fmt::format("the region that tells the polytypes apart, {:.1f}–{:.1f}° enlarged", insetFrom, insetTo));
        panel(insetFrom, insetTo, y0, insetHeight, false);
    }
    out.text("text", {{"x", left + plotWidth / 2}, {"y", static_cast<double>(height) - 12}, {"text-anchor", "middle"}}, "2θ (°)");
    out.close();
    return out.take();
}

}  // namespace kerv
