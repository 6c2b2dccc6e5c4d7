// The ranking of candidate polytypes against measured intensities, as a
// table or as JSON Lines: a summary of what was used, then the best groups,
// each with its rank, R1 and members (RTW symbols, classic space group,
// class).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

    // How the crystal was modelled, when by a real layer's structure factor;
    // nothing for the stacking factor of point layers.
    struct LayerModelUsed {
        std::string layer;   // its name: "dioctahedral", "m.cif:1", ...
        std::string source;
        std::string radiation;  // "X-ray" or "electron"
        bool staggerFitted = true;
        InPlane ownStagger;
        bool envelope = false;
        double tolerance = 0.1;
        // With --layer auto: every kind tried and its best R1 (nothing when
        // no candidate was placed), the one reported first.
        std::vector<std::pair<std::string, std::optional<double>>> kinds;
    };
    std::optional<LayerModelUsed> model;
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
