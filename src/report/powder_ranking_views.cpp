/*
 * Writes a ranking in two forms, a table of padded columns and JSON Lines, both built up in memory
 * and returned. Each gives the instrument once, ahead of the candidates that share it, and each
 * cuts the list through the same helper, so the same `top` shows the same candidates in both. The
 * candidates are taken in the order they come: the rank is the position plus one, and nothing is
 * sorted here.
 */
#include "report/powder_ranking_views.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kerv {

namespace {

using json = nlohmann::ordered_json;

// The separator goes in only once there is text: "2M1" and "1M" with " + " between give "2M1 +
// 1M".
std::string joined(const std::vector<std::string>& names, const std::string& between) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += between;
        text += name;
    }
    return text;
}

// A member with the symbols 0 0 2 4 beside one without any gives "0 0 2 4 + disordered".
std::string symbolsText(const PowderCandidate& c) {
    std::vector<std::string> parts;
    for (const std::vector<int>& rtw : c.rtw) {
        // A disordered stacking has no period, hence no symbols.
        std::string text = rtw.empty() ? "disordered" : "";
        for (const int r : rtw) text += fmt::format("{}{}", text.empty() ? "" : " ", r);
        parts.push_back(text);
    }
    return joined(parts, " + ");
}

// A `top` of 0 or less means all. A `top` of 10 over 4 candidates gives 4, so the loops can index
// the candidates without a further check.
std::size_t shown(const PowderRanking& ranking, int top) {
    return top > 0 ? std::min(ranking.candidates.size(), static_cast<std::size_t>(top)) : ranking.candidates.size();
}

std::string instrumentText(const FitState& s) {
    const PowderProfile& p = s.conditions.profile;
    return fmt::format("zero {:.4f}, Caglioti U {:.4g} V {:.4g} W {:.4g}, eta {:.3f}, March-Dollase {:.4f}",
                       s.conditions.zeroShift, p.u, p.v, p.w, p.eta, s.conditions.marchDollase);
}

// One flag a member: whether it is a disordered stacking (no symbols).
std::vector<bool> disorderedOf(const PowderCandidate& c) {
    std::vector<bool> flags;
    for (const std::vector<int>& rtw : c.rtw) flags.push_back(rtw.empty());
    return flags;
}

}  // namespace

std::string powderRankingTable(const PowderRanking& ranking, const PowderRankingDescription& d, int top) {
    std::string text = fmt::format("# kerv {} match --powder: {}, polytypes of 1 to {} layers, layer {}, {}\n", d.version,
                                   d.observed, d.layers, d.layer, ranking.radiation);
    text += fmt::format("# every candidate on one instrument, fitted on {}: {}\n", ranking.instrumentFrom,
                        instrumentText(ranking.instrument));
    // The table puts a thickness of 0 into words; the JSON record below gives the number itself, 0
    // included.
    if (ranking.thickness > 0) {
        text += fmt::format("# crystals lognormal, mean thickness {:.1f} layers (fitted with the instrument)\n",
                            ranking.thickness);
    } else {
        text += "# crystals without end\n";
    }
    text += fmt::format("# {} points\n", ranking.points);
    text += "rank  layer           polytype                    RTW                      R_wp      chi^2  fractions\n";
    for (std::size_t i = 0; i < shown(ranking, top); ++i) {
        const PowderCandidate& c = ranking.candidates[i];
        std::string fractions;
        // Only a mixture shows its fractions, as in "0.700 0.300"; for a single polytype the
        // column stays empty.
        if (c.fractions.size() > 1) {
            for (const double f : c.fractions) fractions += fmt::format("{}{:.3f}", fractions.empty() ? "" : " ", f);
        }
        // The widths here and the spacing of the heading line above are set by hand, so a change
        // to a column has to be made in both. They are least widths: a longer name is not cut but
        // pushes the rest of its line to the right.
        text += fmt::format("{:4d}  {:<15} {:<27} {:<22} {:8.4f} {:10.4g}  {}\n", i + 1, c.layer, joined(c.names, " + "),
                            symbolsText(c), c.rwp, c.chiSquared, fractions);
    }
    return text;
}

std::string powderRankingJsonLines(const PowderRanking& ranking, const PowderRankingDescription& d, int top) {
    const PowderProfile& p = ranking.instrument.conditions.profile;
    // The ordered json keeps the keys in the order written here, and dump() without an indent puts
    // the object on one line, as JSON Lines needs. A line break inside a string is escaped and
    // cannot split the record.
    std::string text = json{{"record", "ranking"},
                            {"kerv", d.version},
                            {"observed_file", d.observed},
                            {"layers", d.layers},
                            {"layer", d.layer},
                            {"radiation", ranking.radiation},
                            {"points", ranking.points},
                            {"instrument_from", ranking.instrumentFrom},
                            {"zero", ranking.instrument.conditions.zeroShift},
                            {"caglioti", {p.u, p.v, p.w}},
                            {"eta", p.eta},
                            {"march_dollase", ranking.instrument.conditions.marchDollase},
                            {"thickness", ranking.thickness}}
                           .dump() +
                       "\n";
    for (std::size_t i = 0; i < shown(ranking, top); ++i) {
        const PowderCandidate& c = ranking.candidates[i];
        // A disordered member has an empty list under "rtw"; the flag at the same position under
        // "disordered" says so outright.
        text += json{{"record", "candidate"}, {"rank", i + 1},           {"layer", c.layer},
                     {"polytypes", c.names},  {"rtw", c.rtw}, {"disordered", disorderedOf(c)},            {"fractions", c.fractions},
                     {"r_wp", c.rwp},         {"chi_squared", c.chiSquared}}
                    .dump() +
                "\n";
    }
    return text;
}

}  // namespace kerv
