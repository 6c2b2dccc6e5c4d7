/*
 * Writes a ranking of candidate polytypes as a text report and as JSON Lines, and puts warnings
 * and problems with the intensities into words. rankingText and rankingJsonLines go the same way:
 * first what is known of the whole run, then the groups of ranking.best in order, then the
 * intergrowths. Optional parts are tested before use and left out when they are absent. The
 * results for twins, faults, unexplained observations and fits belong to a group by its position
 * in ranking.best, so they must keep that order but may stop earlier. Most of the helpers make one
 * line or one JSON value from one part of the results, and the text and the JSON round separately.
 */
#include "report/ranking_report.h"

#include <cmath>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <vector>

#include "kerv/analysis.h"
#include "kerv/ideal_structure.h"
#include "report/json_lines.h"
#include "report/text.h"
#include "report/words.h"

namespace kerv {

namespace {

// Keys keep the order in which they are set.
using json = nlohmann::ordered_json;

// "1 observation", "2 observations".
std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// {0, 2, 4} gives "0 2 4", and no symbols give an empty text.
std::string symbolsText(const std::vector<int>& rtw) {
    std::string text;
    for (const int symbol : rtw) {
        if (!text.empty()) text += ' ';
        text += std::to_string(symbol);
    }
    return text;
}

// The observations off every candidate's lattice are not skipped: they
// count in every R1 as unexplained.
std::string observationsLine(const MatchSummary& s) {
    // With 120 used, 3 off and 10 skipped and no model: "observations: 120 used, 3 on no
    // polytype's lattice, 10 skipped (10 on family rows)".
    std::string line = "observations: " + std::to_string(s.used) + " used";
    if (s.offEveryLattice != 0) {
        line += ", " + std::to_string(s.offEveryLattice) +
                (s.model ? " off the lattice of the fitted net displacement" : " on no polytype's lattice");
    }
    // Family rows are the one reason for skipping counted here, so the same number stands as the
    // total and as its cause.
    if (s.onFamilyRows == 0) return line + ", none skipped\n";
    return line + ", " + std::to_string(s.onFamilyRows) + " skipped (" + std::to_string(s.onFamilyRows) +
           " on family rows)\n";
}

// Takes a share of one: 0.463 gives "46.3%".
std::string percent(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", 100 * share);
    return text;
}

// "85 of 183 observations, 46.3% of the observed intensity"
std::string unexplainedWords(const MatchSummary::Unexplained& u) {
    return std::to_string(u.observations) + " of " + std::to_string(u.of) +
           (u.of == 1 ? " observation, " : " observations, ") + percent(u.share) + " of the observed intensity";
}

std::string candidatesLine(const MatchSummary& s, const Ranking& r) {
    std::string line = "candidates: ";
    // Candidates from a file are called records, and those passed over are told with their reason:
    // "120 records of list.txt (5 more skipped: 3 not of 4 layers, 2 not closing)". Without a file
    // the number of layers alone describes them.
    if (s.candidateFile) {
        line += counted(r.candidates, "record", "records") + " of " + *s.candidateFile;
        const std::uint64_t skipped = s.otherLayers + s.notClosing;
        if (skipped != 0) {
            line += " (" + std::to_string(skipped) + " more skipped: ";
            if (s.otherLayers != 0) line += std::to_string(s.otherLayers) + " not of " + std::to_string(s.layers) + " layers";
            if (s.otherLayers != 0 && s.notClosing != 0) line += ", ";
            if (s.notClosing != 0) line += std::to_string(s.notClosing) + " not closing";
            line += ")";
        }
    } else {
        line += counted(r.candidates, "polytype", "polytypes") + " of " + counted(s.layers, "layer", "layers");
    }
    // The number of groups may be an upper bound, and then it must not read as an exact count.
    line += ", " + std::to_string(r.placingEvery) + " with every observation on their lattice, " +
            (r.groupsAtMost ? "at most " : "") + counted(r.groups, "group", "groups");
    return line + "\n";
}

// "  (ideal structure Pm, No. 6)" after a member whose classic symbol the
// ideal structure contradicts; nothing when they agree.
std::string idealNote(const Analysis& a) {
    // No ideal structure to compare with is treated like agreement: the member gets no note.
    const auto ideal = idealSpaceGroupOf(a);
    if (!ideal || ideal->agrees) return {};
    return "  (ideal structure " + ideal->group.symbol + ", No. " + std::to_string(ideal->group.number) + ")";
}

// R1 in six columns: 0.0412, or whole for a value of 10 and more (a fit so
// poor, or data so extreme), so that the table keeps its columns.
std::string r1Field(double r1) {
    char text[32];
    // From 9.99995 on, four decimals would round to 10.0000, which is seven characters wide. So
    // 0.0412 stays "0.0412", 12.3 becomes "    12" and 300000 becomes " 3e+05".
    if (r1 < 9.99995) {
        std::snprintf(text, sizeof text, "%6.4f", r1);
    } else if (r1 < 99999.5) {
        std::snprintf(text, sizeof text, "%6.0f", r1);
    } else {
        std::snprintf(text, sizeof text, "%6.0e", r1);
    }
    return text;
}

std::string fixed4(double value) {
    char text[32];
    // For -0.00003, round(-0.3) gives a negative zero, and adding 0.0 makes it a positive one; the
    // addition changes no other value and must stay.
    std::snprintf(text, sizeof text, "%.4f", std::round(value * 1e4) / 1e4 + 0.0);  // never −0.0000
    return text;
}

// The model lines of a real layer: the layer, how it scatters and stacks,
// and with several kinds tried, each kind's best R1.
std::string modelLines(const MatchSummary::LayerModelUsed& m) {
    std::string text = "layer: " + m.layer + " (" + m.source + ")\n";
    // Both wordings of the stagger leave a bracket open, which the layer's own stagger then fills
    // and closes, so that the layer's own value is shown whether or not another one was fitted.
    text += "model: " + m.radiation + " scattering factors, stagger " +
            (m.staggerFitted ? "fitted to the positions (the layer's own " : "the layer's own (") +
            fixed4(m.ownStagger.x) + " " + fixed4(m.ownStagger.y) + "), " +
            (m.envelope ? "a scale and an envelope exp(-B zeta^2) per row" : "one scale per row") +
            ", positions within " + fixed4(m.tolerance) + " of a reflection" +
            (m.relation == "fit" ? std::string() : ", layers related by " + m.relation) + "\n";
    // A single kind would only repeat the layer line. With several, a kind without an R1 placed
    // nothing and says so, and the end of the line names the kind to which the report belongs.
    if (m.kinds.size() > 1) {
        text += "layer kinds:";
        for (std::size_t k = 0; k < m.kinds.size(); ++k) {
            text += (k == 0 ? " " : ", ") + m.kinds[k].first + " " +
                    (m.kinds[k].second ? "R1 " + fixed4(*m.kinds[k].second) : std::string("nothing placed"));
        }
        text += "; shown: " + m.layer + "\n";
    }
    return text;
}

// "5.300 9.180 20.000 90.00 95.07 90.00": edges to 0.001 Å, angles to 0.01°.
std::string cellText(const CrystalCell& c) {
    char text[160];
    std::snprintf(text, sizeof text, "%.3f %.3f %.3f %.2f %.2f %.2f", c.a, c.b, c.c, c.alpha, c.beta, c.gamma);
    return text;
}

std::string reflectionsLine(const MatchSummary::ReflectionsRead& r) {
    std::string line = "reflections: " + r.formatWords;
    // The rejected ones are given out of all that were read; with none rejected neither number is
    // shown.
    if (r.rejected != 0) line += ", " + std::to_string(r.rejected) + " of " + std::to_string(r.read) + " rejected";
    if (r.cell) {
        line += ", cell " + cellText(*r.cell);
        // The source is compared as text, so these words must match those set where the cell is
        // read. A cell from "--cell" gets no note, and any other source is named as it stands.
        if (r.cellSource == "the file") {
            line += " (the file's)";
        } else if (r.cellSource != "--cell") {
            line += " (from " + r.cellSource + ")";
        }
    } else {
        line += ", in the standard frame";
    }
    return line + "\n";
}

// "0° 70%, 120° and 240° 30%": each domain's turns and share.
std::string domainsText(const TwinFit& fit) {
    std::string text;
    for (const TwinDomain& domain : fit.domains) {
        // The other shares are not scaled up for a domain left out, so those shown may add up to a
        // little less than 100%.
        if (domain.fraction < 0.005) continue;  // shown as 0%: nothing to see
        if (!text.empty()) text += ", ";
        for (std::size_t t = 0; t < domain.turns.size(); ++t) {
            // Turns count sixths of a circle: {0, 2, 4} gives "0°, 120° and 240°", with nothing
            // before the first and "and" before the last.
            text += (t == 0 ? "" : t + 1 == domain.turns.size() ? " and " : ", ") + std::to_string(60 * domain.turns[t]) +
                    "\u00b0";
        }
        char share[16];
        std::snprintf(share, sizeof share, " %.0f%%", 100 * domain.fraction);
        text += share;
    }
    return text;
}

// Three outcomes, tested in this order: not placed, where no R1 is shown; no gain beyond the
// noise; and twins that count. Both later ones show R1 with and without twins, so that a reader
// can judge the gain.
std::string twinLine(const TwinFit& fit) {
    if (!fit.placed) return "twins: not placed\n";
    if (!fit.significant) {
        return "twins: none beyond the noise (R1 " + fixed4(fit.r1) + " with twins, " + fixed4(fit.untwinnedR1) +
               " without)\n";
    }
    return "twins: " + domainsText(fit) + ", R1 " + fixed4(fit.r1) + " against " + fixed4(fit.untwinnedR1) +
           " untwinned\n";
}

// Every kind other than Sixths is counted in thirds of a circle.
int faultDegrees(FaultKinds kinds) { return kinds == FaultKinds::Sixths ? 60 : 120; }

// "p = 0.0500 ± 0.0031"
std::string probabilityText(const DisorderFit& fit) {
    char text[64];
    // Infinity and NaN must be caught first: both would fail the next comparison and reach the
    // last branch as if they were numbers.
    if (!std::isfinite(fit.uncertainty)) {
        std::snprintf(text, sizeof text, "p = %.4f, its uncertainty unknown", fit.probability);
    } else if (fit.uncertainty < 0.00005) {
        std::snprintf(text, sizeof text, "p = %.4f \u00b1 less than 0.0001", fit.probability);
    } else {
        std::snprintf(text, sizeof text, "p = %.4f \u00b1 %.4f", fit.probability, fit.uncertainty);
    }
    return text;
}

// "crystals of 40 layers", "a crystal without end", "crystals of lognormal:40:0.5 layers".
std::string crystalsWords(const std::string& thickness) {
    // The thickness is compared and repeated as the text it was given in: "inf" has words of its
    // own and "1" takes the singular.
    if (thickness == "inf") return "a crystal without end";
    return "crystals of " + thickness + (thickness == "1" ? " layer" : " layers");
}

// The outcomes follow twinLine, but p is shown even when the faults are not significant.
std::string disorderLine(const DisorderFit& fit) {
    if (!fit.placed) return "faults: not placed\n";
    if (!fit.significant) {
        return "faults: none beyond the noise (" + probabilityText(fit) + ", R1 " + fixed4(fit.r1) + " with faults, " +
               fixed4(fit.orderedR1) + " without)\n";
    }
    return "faults: " + probabilityText(fit) + ", R1 " + fixed4(fit.r1) + " against " + fixed4(fit.orderedR1) +
           " ordered\n";
}

json disorderJson(const DisorderFit& fit) {
    const auto rounded = [&](double value, double scale) {
        // JSON has no infinity, so an uncertainty without a finite value becomes null, and so do
        // all four numbers of a fit that was not placed. The scale 1e6 keeps six decimals.
        return fit.placed && std::isfinite(value) ? json(std::round(value * scale) / scale) : json(nullptr);
    };
    return {{"faults", faultDegrees(fit.kinds)},
            {"p", rounded(fit.probability, 1e6)},
            {"p_sigma", rounded(fit.uncertainty, 1e6)},
            {"r1", rounded(fit.r1, 1e6)},
            {"ordered_r1", rounded(fit.orderedR1, 1e6)},
            {"significant", fit.significant}};
}

std::string mixturesText(const CompositeResults& c) {
    std::string text = "\nintergrowths (of the best " + std::to_string(c.mixturesOf) +
                       " groups and of polytypes of shorter periods) that fit better than the best single candidate"
                       " by more than the noise:";
    // That no intergrowth fitted better is a result too and is said; the callers leave the whole
    // part out when none were tried.
    if (c.mixtures.empty()) return text + " none\n";
    text += "\n";
    for (const CompositeResults::Mixture& m : c.mixtures) {
        // The buffer holds just the numbers, whose length is bounded; the symbols, as many as
        // there are layers, are appended as strings.
        char line[96];
        std::snprintf(line, sizeof line, "  R1 %s (best single %s)  %.0f%% ", fixed4(m.fit.r1).c_str(),
                      fixed4(m.fit.singleR1).c_str(), 100 * m.fit.fraction);
        text += line + symbolsText(m.first);
        // The fraction belongs to the first polytype and the rest to the second: 0.7 gives "70%"
        // and "30%". The buffer can be used again because its first text has already been
        // appended.
        std::snprintf(line, sizeof line, " + %.0f%% ", 100 * (1 - m.fit.fraction));
        text += line + symbolsText(m.second) + "\n";
    }
    return text;
}

json twinJson(const TwinFit& fit) {
    json domains = json::array();
    // Every domain is listed, also those too small for the text's domainsText, so the fractions
    // here account for the whole fit.
    for (const TwinDomain& domain : fit.domains) {
        json degrees = json::array();
        for (const int t : domain.turns) degrees.push_back(60 * t);
        domains.push_back({{"turns", domain.turns},
                           {"degrees", std::move(degrees)},
                           {"fraction", std::round(domain.fraction * 1e4) / 1e4}});
    }
    // R1 is null when the twins were not placed, while the domains are written as the fit holds
    // them.
    return {{"r1", fit.placed ? json(std::round(fit.r1 * 1e6) / 1e6) : json(nullptr)},
            {"untwinned_r1", fit.placed ? json(std::round(fit.untwinnedR1 * 1e6) / 1e6) : json(nullptr)},
            {"significant", fit.significant},
            {"domains", std::move(domains)}};
}

// Six significant digits, the double nearest them (written back as those
// digits): the calculated values carry no more.
double significant6(double value) {
    // Zero, infinity and NaN have no digits to round and go back unchanged.
    if (value == 0 || !std::isfinite(value)) return value;
    char text[32];
    // 1234.5678 is written as "1234.57" and read back as 1234.57. Six digits need at most 13
    // characters, as in -1.23457e-308, so the buffer always suffices; neither call depends on the
    // locale.
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    double nearest = value;
    std::from_chars(text, written.ptr, nearest);
    return nearest;
}

// The fit of a group, row by row and observation by observation.
json fitJson(const GroupFitDetail& detail, bool envelope) {
    // Keys are set one after another because ordered_json writes them in that order; an optional
    // key thus lands in its place and not at the end.
    json rows = json::array();
    for (const RowFit& r : detail.rows) {
        json row = {{"h", r.row.h},
                    {"k", r.row.k},
                    {"observations", r.observations},
                    {"r1", r.r1 ? json(std::round(*r.r1 * 1e6) / 1e6) : json(nullptr)},
                    {"scale", significant6(r.scale)}};
        // "b" belongs to the envelope, so rows and observations carry it together or not at all.
        if (envelope) row["b"] = significant6(r.b);
        rows.push_back(std::move(row));
    }
    json observations = json::array();
    for (const ObservationFit& o : detail.observations) {
        json entry = {{"h", o.row.h}, {"k", o.row.k}, {"zeta", std::round(o.zeta * 1e6) / 1e6}};
        if (o.cellIndex) entry["cell_index"] = {o.cellIndex->h, o.cellIndex->k, o.cellIndex->l};
        entry["i_obs"] = o.observed;
        // A sigma of zero or less is written as null, so that it is not taken for a measured
        // uncertainty.
        entry["sigma"] = o.sigma > 0 ? json(o.sigma) : json(nullptr);
        // An observation without a calculated intensity stays in the list with null, so that
        // observed and calculated values can still be matched.
        entry["i_calc"] = o.calculated ? json(significant6(*o.calculated)) : json(nullptr);
        if (!o.domains.empty()) {
            json shares = json::array();
            for (const double share : o.domains) shares.push_back(significant6(share));
            entry["domains"] = std::move(shares);
        }
        entry["scale"] = significant6(o.scale);
        if (envelope) entry["b"] = significant6(o.b);
        observations.push_back(std::move(entry));
    }
    return {{"rows", std::move(rows)}, {"observations", std::move(observations)}};
}

}  // namespace

// The height of the cell over the plane of a and b: with alpha and beta at 90 the c edge stands
// upright and is the height itself, with only beta oblique it is c sin β, and otherwise c is
// projected on c*. The angles are compared exactly, so 90.01 counts as oblique.
std::string heightWordsOf(const CrystalCell& cell) {
    if (cell.alpha == 90 && cell.beta == 90) return "c";
    if (cell.alpha == 90 && cell.gamma == 90) return "c sin \u03b2";
    return "c along c*";
}

// Returns the reason in words, or nothing when R1 can be formed. The test itself belongs to the
// pattern; here it is only worked out which of two cases applies.
std::optional<std::string> intensitiesThatCannotNormaliseR1(const CandidateScorer& pattern, const std::string& name) {
    if (pattern.intensitiesNormaliseR1()) return std::nullopt;
    // Written as a negation so that a sum that is NaN is caught here as well.
    if (!(pattern.totalIntensity() > 0)) {
        // A stream writes six significant digits, so a tiny sum shows as 1e-09 where
        // std::to_string would show 0.000000.
        std::ostringstream sum;
        sum << pattern.totalIntensity();
        return name + ": the intensities used add up to " + sum.str() + "; R1 needs a positive sum";
    }
    // As a share of the magnitudes: the same whatever scale the intensities are kept in.
    std::ostringstream share;
    // Intensities of 100 and -99.99995 add up to 0.00005, about 2.5e-07 of their magnitudes:
    // positive, yet below the millionth that the message names.
    share << pattern.totalIntensity() / pattern.intensityMagnitude();
    return name + ": the intensities used add up to " + share.str() +
           " of the sum of their magnitudes (positive and negative ones cancel); R1 needs a sum of at least a "
           "millionth of it";
}

std::vector<std::string> summaryWarnings(const MatchSummary& summary, int shorterPeriod) {
    std::vector<std::string> warnings;
    // The first entry belongs to the best group. A share of exactly a tenth gives no warning yet,
    // and the options are named only with a layer model.
    if (!summary.unexplained.empty() && summary.unexplained.front().share > 0.1) {
        warnings.push_back("the best group leaves " + unexplainedWords(summary.unexplained.front()) +
                           ", unexplained: they lie on none of its reflections; are N and the cell right, or is the "
                           "crystal twinned or intergrown" +
                           std::string(summary.model ? " (--twins, --mixtures)?" : "?"));
    }
    // 0 stands for no better period.
    if (shorterPeriod != 0) {
        warnings.push_back("the positions fit a period of " + std::to_string(shorterPeriod) +
                           (shorterPeriod == 1 ? " layer" : " layers") + " better than " +
                           std::to_string(summary.layers) + "; try --layers " + std::to_string(shorterPeriod));
    }
    return warnings;
}

// Gives for example "c sin β = 20.05 Å, 2.01 layers of 9.98 Å". The words in front are joined
// outside the buffer, so their length does not matter to it.
std::string periodWords(const MatchSummary::PeriodFromCell& p) {
    char text[128];
    std::snprintf(text, sizeof text, " = %.2f \u00c5, %.2f layers of %.2f \u00c5", p.period.height, p.period.ratio,
                  p.period.spacing);
    return p.heightWords + text;
}

// Builds the report from the head lines, the table of groups and the intergrowths. composites may
// be null: the flags for twins and faults test it once, and the code below uses it only under
// those flags or after a test of its own.
std::string rankingText(const MatchSummary& summary, const Ranking& ranking, const CompositeResults* composites) {
    std::string text = "layers: " + std::to_string(summary.layers);
    if (summary.periodFromCell) text += " (from the cell: " + periodWords(*summary.periodFromCell) + ")";
    text += "\n";
    if (summary.model) text += modelLines(*summary.model);
    if (summary.reflections) text += reflectionsLine(*summary.reflections);
    text += observationsLine(summary);
    if (!summary.unexplained.empty() && summary.unexplained.front().observations != 0) {
        text += "unexplained by the best group: " + unexplainedWords(summary.unexplained.front()) +
                ", on none of its reflections\n";
    }
    text += candidatesLine(summary, ranking);
    const bool twins = composites && !composites->twins.empty();
    if (twins) {
        text += "twins: fitted to " +
                (composites->twinGroups == 1 ? std::string("the best group")
                                             : "the best " + std::to_string(composites->twinGroups) + " groups") +
                ", turned about c* by multiples of 60 degrees; R1 over every observation off the family rows\n";
    }
    const bool faults = composites && !composites->disorder.empty();
    if (faults) {
        // The number of groups is the length of the list, and the degrees come from its first fit,
        // so all fits in the list must be of the same kind.
        const std::size_t n = composites->disorder.size();
        text += "faults: fitted to " + (n == 1 ? std::string("the best group") : "the best " + std::to_string(n) + " groups") +
                ", each interlayer turned by a multiple of " + std::to_string(faultDegrees(composites->disorder.front().kinds)) +
                " degrees with probability p, in " + crystalsWords(composites->crystals) +
                "; R1 over every observation off the family rows\n";
    }
    // Without groups there is no table, not even its heading, but the intergrowths are still told.
    if (ranking.best.empty()) {
        if (composites && composites->mixturesOf > 0) text += mixturesText(*composites);
        return text;
    }
    // The layout depends on the model alone, not on the single group, so that all rows share one
    // heading.
    const bool staggers = summary.model.has_value();
    text += staggers ? "\nrank      R1  stagger          space group  class       RTW\n"
                     : "\nrank      R1  space group  class       RTW\n";
    // As wide as a row's head: 4 for the rank, 2, 6 for R1 and 2 make 14; with a stagger 15 more,
    // two numbers of 7 and a space, and 2 make 31. The formats below must keep these widths.
    const std::string indent(staggers ? 31 : 14, ' ');
    for (const RankedGroup& group : ranking.best) {
        char head[64];
        if (staggers && group.stagger) {
            // Rounded first, so that no −0.0000 is shown.
            std::snprintf(head, sizeof head, "%4d  %s  %7.4f %7.4f  ", group.rank, r1Field(group.r1).c_str(),
                          std::round(group.stagger->x * 1e4) / 1e4 + 0.0, std::round(group.stagger->y * 1e4) / 1e4 + 0.0);
        } else if (staggers) {
            // A group without a stagger gets 15 blanks in its place, so that the later columns do
            // not move.
            std::snprintf(head, sizeof head, "%4d  %s  %15s  ", group.rank, r1Field(group.r1).c_str(), "");
        } else {
            std::snprintf(head, sizeof head, "%4d  %s  ", group.rank, r1Field(group.r1).c_str());
        }
        for (std::size_t m = 0; m < group.members.size(); ++m) {
            // The pid is not asked for, as no column shows it.
            const Analysis a = analyse(group.members[m], {.pid = false});
            // Rank and R1 stand before the first member; the others are indented to line up below
            // it.
            text += m == 0 ? std::string(head) : indent;
            text += padded(a.spaceGroup, 11) + "  " + padded(wordOf(a.polytypeClass()), 10) + "  " +
                    symbolsText(group.members[m]) + idealNote(a) + "\n";
        }
        if (group.moreMembers != 0) text += indent + "... and " + std::to_string(group.moreMembers) + " more\n";
        if (group.relation == LayerRelation::Reflection) {
            text += indent + "layers related by reflection (the crystal's 2-fold axis or glide plane)\n";
        }
        // The position comes from the address, which works because the loop takes each group by
        // reference; with a copy the difference would be meaningless.
        const std::size_t at = static_cast<std::size_t>(&group - ranking.best.data());
        // Twins and faults may have been fitted to fewer groups than are shown; the later groups
        // then get no line.
        if (twins && at < composites->twins.size()) text += indent + twinLine(composites->twins[at]);
        if (faults && at < composites->disorder.size()) text += indent + disorderLine(composites->disorder[at]);
    }
    if (composites && composites->mixturesOf > 0) text += mixturesText(*composites);
    return text;
}

// The first line describes the run, then comes a line for each group, which begins with "rank",
// and last a line for each intergrowth under "mixture". Keys of parts that were not run are
// absent, and null stands for a value that could not be had.
std::string rankingJsonLines(const MatchSummary& summary, const Ranking& ranking, const CompositeResults* composites,
                             const BestFits* fits) {
    json head = {{"layers", summary.layers},
                 {"observations",
                  {{"used", summary.used},
                   {"on_family_rows", summary.onFamilyRows},
                   {"on_no_lattice", summary.offEveryLattice}}},
                 {"candidates", ranking.candidates},
                 {"placed", ranking.placingEvery},
                 {"groups", ranking.groups}};
    // Rankings of parts merged without their fingerprints: the sum of their counts.
    if (ranking.groupsAtMost) head["groups_at_most"] = true;
    if (composites && !composites->twins.empty()) head["twins"] = {{"groups_fitted", composites->twinGroups}};
    if (composites && composites->mixturesOf > 0) head["mixtures"] = {{"of_best", composites->mixturesOf}};
    // The thickness is kept as the text it was given in, since it may be "inf" or a distribution
    // and not a number.
    if (composites && !composites->disorder.empty()) head["disorder"] = {{"groups_fitted", composites->disorder.size()}, {"thickness", composites->crystals}};
    if (summary.model) {
        const MatchSummary::LayerModelUsed& m = *summary.model;
        json kinds = json::array();
        for (const auto& [kind, r1] : m.kinds) {
            // A kind that placed nothing keeps its entry, with null for its R1.
            kinds.push_back({{"layer", kind}, {"best_r1", r1 ? json(std::round(*r1 * 1e6) / 1e6) : json(nullptr)}});
        }
        head["model"] = {{"layer", m.layer},
                         {"source", m.source},
                         {"radiation", m.radiation},
                         {"stagger", m.staggerFitted ? "fitted" : "own"},
                         {"relation", m.relation},
                         {"own_stagger", {m.ownStagger.x, m.ownStagger.y}},
                         {"envelope", m.envelope},
                         {"tolerance", m.tolerance},
                         {"kinds", std::move(kinds)}};
    }
    if (summary.reflections) {
        const MatchSummary::ReflectionsRead& r = *summary.reflections;
        // The six numbers come as edges, then angles. Without a cell both this and its source are
        // null, while the key stays.
        const json cell = r.cell ? json::array({r.cell->a, r.cell->b, r.cell->c, r.cell->alpha, r.cell->beta,
                                                 r.cell->gamma})
                                 : json(nullptr);
        head["reflections"] = {{"format", r.format},
                               {"format_name", r.formatWords},
                               {"cell", cell},
                               {"cell_source", r.cell ? json(r.cellSource) : json(nullptr)},
                               {"read", r.read},
                               {"rejected", r.rejected}};
    }
    // An entry that counts no observations is left out, like in the text, so that the key's
    // presence means something is unexplained.
    if (!summary.unexplained.empty() && summary.unexplained.front().observations != 0) {
        const MatchSummary::Unexplained& u = summary.unexplained.front();
        head["unexplained"] = {{"observations", u.observations}, {"of", u.of},
                               {"intensity_share", std::round(u.share * 1e6) / 1e6}};
    }
    if (summary.periodFromCell) {
        const CellPeriod& p = summary.periodFromCell->period;
        head["layers_from_cell"] = {{"height", std::round(p.height * 1e4) / 1e4},
                                    {"spacing", std::round(p.spacing * 1e4) / 1e4},
                                    {"ratio", std::round(p.ratio * 1e4) / 1e4}};
    }
    if (summary.candidateFile) {
        head["candidate_file"] = {{"name", *summary.candidateFile},
                                  {"not_of_these_layers", summary.otherLayers},
                                  {"not_closing", summary.notClosing}};
    }
    // A file name need not be UTF-8: bytes that are not are shown as U+FFFD,
    // so that the line stays valid JSON.
    std::string text = head.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    for (const RankedGroup& group : ranking.best) {
        json members = json::array();
        for (const std::vector<int>& rtw : group.members) {
            const Analysis a = analyse(rtw, {.pid = false});
            json member = {{"rtw", rtw}, {"space_group", a.spaceGroup}};
            // Called between the other keys so that what it adds comes before "class".
            addIdealSpaceGroup(member, a);
            member["class"] = wordOf(a.polytypeClass());
            members.push_back(std::move(member));
        }
        // R1 to six decimals: the digits beyond tell nothing.
        json line = {{"rank", group.rank}, {"r1", std::round(group.r1 * 1e6) / 1e6}, {"members", std::move(members)}};
        if (group.stagger) {
            // + 0.0: a component rounded to nothing is 0, not -0.
            line["stagger"] = {std::round(group.stagger->x * 1e6) / 1e6 + 0.0,
                               std::round(group.stagger->y * 1e6) / 1e6 + 0.0};
        }
        // Both relations are named here, where the text mentions only the reflection; without the
        // key the group has none recorded.
        if (group.relation) line["relation"] = *group.relation == LayerRelation::Reflection ? "reflection" : "rotation";
        if (group.moreMembers != 0) line["more_members"] = group.moreMembers;
        const std::size_t at = static_cast<std::size_t>(&group - ranking.best.data());
        if (composites && at < composites->twins.size()) line["twins"] = twinJson(composites->twins[at]);
        if (composites && at < composites->disorder.size()) line["disorder"] = disorderJson(composites->disorder[at]);
        // Here every group can carry its own unexplained observations, while the text tells those
        // of the best group.
        if (at < summary.unexplained.size() && summary.unexplained[at].observations != 0) {
            const MatchSummary::Unexplained& u = summary.unexplained[at];
            line["unexplained"] = {{"observations", u.observations}, {"of", u.of},
                                   {"intensity_share", std::round(u.share * 1e6) / 1e6}};
        }
        if (fits && at < fits->fits.size()) {
            // The detail is worked out for one group at a time and goes straight into its line;
            // the index must mean the same group in fits as in ranking.best.
            line["fit"] = fitJson(fitDetail(*fits, at), fits->envelope);
        }
        text += line.dump() + "\n";
    }
    if (composites && composites->mixturesOf > 0) {
        for (const CompositeResults::Mixture& m : composites->mixtures) {
            // The fractions follow the order of "first" and "second": 0.7 gives [0.7,0.3].
            const json mixture = {{"first", m.first},
                                  {"second", m.second},
                                  {"fractions", {std::round(m.fit.fraction * 1e4) / 1e4,
                                                 std::round((1 - m.fit.fraction) * 1e4) / 1e4}},
                                  {"r1", std::round(m.fit.r1 * 1e6) / 1e6},
                                  {"single_r1", std::round(m.fit.singleR1 * 1e6) / 1e6}};
            text += json{{"mixture", mixture}}.dump() + "\n";
        }
    }
    return text;
}

}  // namespace kerv
