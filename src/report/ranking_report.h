// The ranking of candidate polytypes against measured intensities, as a
// table or as JSON Lines: a summary of what was used, then the best groups,
// each with its rank, R1 and members (RTW symbols, classic space group,
// class).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kerv/matching.h"

namespace kerv {

// What went into a ranking besides its groups.
struct MatchSummary {
    int layers = 0;
    std::size_t used = 0;             // observations used
    std::size_t onFamilyRows = 0;     // observations left out
    std::size_t offEveryLattice = 0;
    // The file the candidates were read from; nothing for every polytype of
    // N layers.
    std::optional<std::string> candidateFile;
    std::uint64_t otherLayers = 0;  // records of the file left out: another N,
    std::uint64_t notClosing = 0;   // or symbols that do not close
};

// The summary lines, a blank line and the table of the groups (none when no
// candidate was placed):
//
//     rank      R1  space group  class       RTW
//        1  0.0412  C2/c         a           0 0 2 4
//                   C2/c         a           0 0 4 2
std::string rankingText(const MatchSummary& summary, const Ranking& ranking);

// One JSON object for the summary, then one per group:
//   {"rank": 1, "r1": 0.0412, "members": [{"rtw": [0, 0, 2, 4], "space_group": "C2/c", "class": "a"}, ...]}
// with "more_members" when the list of members is cut.
std::string rankingJsonLines(const MatchSummary& summary, const Ranking& ranking);

}  // namespace kerv
