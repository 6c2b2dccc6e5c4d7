#include "report/ranking_report.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "kerv/analysis.h"
#include "report/words.h"

namespace kerv {

namespace {

// Keys keep the order in which they are set.
using json = nlohmann::ordered_json;

// "1 observation", "2 observations".
std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string symbolsText(const std::vector<int>& rtw) {
    std::string text;
    for (const int symbol : rtw) {
        if (!text.empty()) text += ' ';
        text += std::to_string(symbol);
    }
    return text;
}

std::string padded(std::string_view text, std::size_t width) {
    std::string out(text);
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

std::string observationsLine(const MatchSummary& s) {
    std::string line = "observations: " + std::to_string(s.used) + " used";
    const std::size_t skipped = s.onFamilyRows + s.offEveryLattice;
    if (skipped == 0) return line + ", none skipped\n";
    line += ", " + std::to_string(skipped) + " skipped (";
    if (s.onFamilyRows != 0) line += std::to_string(s.onFamilyRows) + " on family rows";
    if (s.onFamilyRows != 0 && s.offEveryLattice != 0) line += ", ";
    if (s.offEveryLattice != 0) line += std::to_string(s.offEveryLattice) + " on no polytype's lattice";
    return line + ")\n";
}

std::string candidatesLine(const MatchSummary& s, const Ranking& r) {
    std::string line = "candidates: ";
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
    line += ", " + std::to_string(r.placed) + " with every observation on their lattice, " +
            counted(r.groups, "group", "groups");
    return line + "\n";
}

}  // namespace

std::string rankingText(const MatchSummary& summary, const Ranking& ranking) {
    std::string text = "layers: " + std::to_string(summary.layers) + "\n";
    text += observationsLine(summary);
    text += candidatesLine(summary, ranking);
    if (ranking.best.empty()) return text;
    text += "\nrank      R1  space group  class       RTW\n";
    const std::string indent(14, ' ');
    for (const RankedGroup& group : ranking.best) {
        char head[32];
        std::snprintf(head, sizeof head, "%4d  %6.4f  ", group.rank, group.r1);
        for (std::size_t m = 0; m < group.members.size(); ++m) {
            const Analysis a = analyse(group.members[m], {.pid = false});
            text += m == 0 ? std::string(head) : indent;
            text += padded(a.spaceGroup, 11) + "  " + padded(wordOf(a.polytypeClass()), 10) + "  " +
                    symbolsText(group.members[m]) + "\n";
        }
        if (group.moreMembers != 0) text += indent + "... and " + std::to_string(group.moreMembers) + " more\n";
    }
    return text;
}

std::string rankingJsonLines(const MatchSummary& summary, const Ranking& ranking) {
    json head = {{"layers", summary.layers},
                 {"observations",
                  {{"used", summary.used},
                   {"on_family_rows", summary.onFamilyRows},
                   {"on_no_lattice", summary.offEveryLattice}}},
                 {"candidates", ranking.candidates},
                 {"placed", ranking.placed},
                 {"groups", ranking.groups}};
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
            members.push_back({{"rtw", rtw}, {"space_group", a.spaceGroup}, {"class", wordOf(a.polytypeClass())}});
        }
        // R1 to six decimals: the digits beyond tell nothing.
        json line = {{"rank", group.rank}, {"r1", std::round(group.r1 * 1e6) / 1e6}, {"members", std::move(members)}};
        if (group.moreMembers != 0) line["more_members"] = group.moreMembers;
        text += line.dump() + "\n";
    }
    return text;
}

}  // namespace kerv
