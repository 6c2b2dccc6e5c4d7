/*
 * Renders computed intensity profiles along reciprocal rows in three forms: a plain text table,
 * JSON Lines and an SVG picture. The three functions are independent and only read the same
 * RowProfiles, in which rows[r] goes with intensities[r], and intensity[p] is the value at
 * grid.at(p). For a crystal without end, the table and the JSON list the sharp reflections apart
 * from the diffuse streak, because their weights are integrated over zeta and are not point
 * values. The picture puts both on one logarithmic scale by dividing each weight by the grid step.
 */
#include "report/row_profiles.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "report/xml_writer.h"

namespace kerv {

namespace {

std::string averagingWords(Averaging averaging) {
    return averaging == Averaging::Powder ? "powder (the six turns of each row)" : "single crystal";
}

std::string thicknessWords(const RowProfiles& result) {
    return result.infinite ? "without end (sharp reflections apart)" : result.thickness + " layers";
}

}  // namespace

std::string rowsTable(const RowProfiles& result) {
    std::string out;
    out += fmt::format("# kerv rows: chain {} ({} states, Reichweite {}), layer {}\n", result.chain, result.states,
                       result.reichweite, result.layerName);
    out += fmt::format("# crystals {}, {}; intensity per layer\n", thicknessWords(result), averagingWords(result.averaging));
    out += result.infinite ? "#   h    k        zeta         diffuse\n" : "#   h    k        zeta       intensity\n";
    for (std::size_t r = 0; r < result.rows.size(); ++r) {
        const ReciprocalRow row = result.rows[r];
        const RowIntensity& i = result.intensities[r];
        for (std::size_t p = 0; p < i.intensity.size(); ++p) {
            // Adding 0.0 turns a negative zero into a plain one, so that no "-0.00000000e+00" gets
            // into the table.
            out += fmt::format("{:5d}{:5d}{:12.6f}{:16.8e}\n", row.h, row.k, result.grid.at(p), i.intensity[p] + 0.0);
        }
    }
    if (result.infinite) {
        out += "# sharp reflections: their weight is the intensity per layer integrated over zeta\n";
        out += "#   h    k        zeta          weight\n";
        for (std::size_t r = 0; r < result.rows.size(); ++r) {
            for (const SharpReflection& s : result.intensities[r].sharp) {
                out += fmt::format("{:5d}{:5d}{:12.6f}{:16.8e}\n", result.rows[r].h, result.rows[r].k, s.zeta, s.weight + 0.0);
            }
        }
    }
    return out;
}

// Each row becomes an object that repeats the chain, layer and grid, so a line can be read without
// the others. The ordered JSON type keeps the keys in the order they are set here.
std::string rowsJsonLines(const RowProfiles& result) {
    std::string out;
    for (std::size_t r = 0; r < result.rows.size(); ++r) {
        nlohmann::ordered_json line;
        line["h"] = result.rows[r].h;
        line["k"] = result.rows[r].k;
        line["chain"] = result.chain;
        line["layer"] = result.layerName;
        line["thickness"] = result.thickness;
        line["averaging"] = result.averaging == Averaging::Powder ? "powder" : "single crystal";
        line["zeta"] = {{"first", result.grid.first}, {"step", result.grid.step}, {"points", result.grid.points}};
        line["intensity"] = result.intensities[r].intensity;
        // The key is there for every crystal without end, as an empty array when a row has no
        // sharp reflections, and is absent for a finite thickness.
        if (result.infinite) {
            nlohmann::ordered_json sharp = nlohmann::ordered_json::array();
            for (const SharpReflection& s : result.intensities[r].sharp) {
                sharp.push_back({{"zeta", s.zeta}, {"weight", s.weight}});
            }
            line["sharp"] = std::move(sharp);
        }
        // An indent of -1 keeps the object on one line, as JSON Lines needs. With the replace
        // handler, invalid UTF-8 in a name becomes the replacement character; the default handler
        // would throw.
        out += line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        out += '\n';
    }
    return out;
}

std::string rowsPicture(const RowProfiles& result) {
    constexpr int width = 760, left = 70, right = 20, panel = 170, top = 40, gap = 30;
    // One panel and gap per row: three rows give 40 + 3 * 200 + 20 = 660.
    const int height = top + static_cast<int>(result.rows.size()) * (panel + gap) + 20;
    const double plotWidth = width - left - right;
    const ZetaGrid& grid = result.grid;
    // The lower bound keeps x() from dividing by zero when the grid has a single point.
    const double span = std::max(grid.last() - grid.first, 1e-9);
    const auto x = [&](double zeta) { return left + (zeta - grid.first) / span * plotWidth; };

    svg::XmlWriter picture;
    picture.openSvg(width, height);
    picture.text("text", {{"x", left}, {"y", 22}, {"font-size", 15}},
             "chain " + result.chain + ", layer " + result.layerName + ", crystals " + thicknessWords(result));
    for (std::size_t r = 0; r < result.rows.size(); ++r) {
        const RowIntensity& i = result.intensities[r];
        // The logarithmic scale: from the largest value (a sharp reflection
        // spread over one step, or the streak) down six decades.
        double largest = 0;
        for (const double v : i.intensity) largest = std::max(largest, v);
        for (const SharpReflection& s : i.sharp) largest = std::max(largest, s.weight / grid.step);
        // A largest value of 50 has log10 1.7, so the scale runs from 1e2 down to 1e-4. With
        // nothing positive it runs from 1e0 to 1e-6.
        const double topDecade = largest > 0 ? std::ceil(std::log10(largest)) : 0;
        const double bottomDecade = topDecade - 6;
        const double y0 = top + static_cast<double>(r) * (panel + gap);
        // SVG's y grows downwards, so the top decade lies at y0. On a scale from 1e2 to 1e-4, a
        // value of 1 lies 2/6 of the panel below it. Zero and negative values, which have no
        // logarithm, go to the bottom edge.
        const auto y = [&](double v) {
            const double d = v > 0 ? std::clamp(std::log10(v), bottomDecade, topDecade) : bottomDecade;
            return y0 + (topDecade - d) / (topDecade - bottomDecade) * panel;
        };
        picture.leaf("rect", {{"x", left}, {"y", y0}, {"width", plotWidth}, {"height", panel}, {"fill", "none"},
                          {"stroke", "#999"}});
        picture.text("text", {{"x", left + 6}, {"y", y0 + 16}},
                 fmt::format("{} {} ζ", result.rows[r].h, result.rows[r].k));
        for (double d = bottomDecade; d <= topDecade; d += 2) {
            picture.text("text", {{"x", left - 6}, {"y", y(std::pow(10.0, d)) + 4}, {"text-anchor", "end"}, {"font-size", 11}},
                     fmt::format("1e{}", static_cast<int>(d)));
        }
        for (double z = std::ceil(grid.first); z <= grid.last(); z += 1) {
            picture.text("text", {{"x", x(z)}, {"y", y0 + panel + 14}, {"text-anchor", "middle"}, {"font-size", 11}},
                     fmt::format("{}", static_cast<int>(z)));
        }
        std::string points;
        for (std::size_t p = 0; p < i.intensity.size(); ++p) {
            points += svg::number(x(grid.at(p)), 2);
            points += ',';
            points += svg::number(y(i.intensity[p]), 2);
            points += ' ';
        }
        if (!points.empty()) points.pop_back();
        picture.leaf("polyline", {{"points", points}, {"fill", "none"}, {"stroke", "#1f5fa8"}, {"stroke-width", 1.2}});
        for (const SharpReflection& s : i.sharp) {
            // Without a positive weight the line would have no length, as y() puts it on the
            // bottom edge.
            if (s.weight <= 0) continue;
            picture.leaf("line", {{"x1", x(s.zeta)}, {"x2", x(s.zeta)}, {"y1", y0 + panel}, {"y2", y(s.weight / grid.step)},
                              {"stroke", "#b22"}, {"stroke-width", 1.5}});
        }
    }
    picture.close();
    return picture.take();
}

}  // namespace kerv
