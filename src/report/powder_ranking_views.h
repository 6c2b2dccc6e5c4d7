// The views of a ranking of polytypes by a powder pattern (kerv match
// --powder): a table of fixed columns, as kerv match gives for single
// crystals, and JSON Lines. The same bytes for the same ranking; nothing is
// read or written here.
#pragma once

#include <string>
#include <vector>

#include "kerv/powder_fit.h"

namespace kerv {

// One candidate: a polytype, or a pair with its fractions.
struct PowderCandidate {
    std::string layer;                     // the layer's name
    std::vector<std::string> names;        // "2M1", or "RTW 0 0 2 4"
    std::vector<std::vector<int>> rtw;     // their symbols
    std::vector<double> fractions;         // one per member (1 alone)
    double rwp = 0, chiSquared = 0;
};

struct PowderRanking {
    std::vector<PowderCandidate> candidates;  // best (lowest R_wp) first
    FitState instrument;                      // the one they share
    std::string instrumentFrom;               // the candidate it was fitted on
    double thickness = 0;                     // the crystals' mean thickness shared, layers; 0 without end
    PowderWeighting weighting = PowderWeighting::Uniform;
    int points = 0;
    std::string radiation;                    // in words
};

// What the views say of the run beside its numbers.
struct PowderRankingDescription {
    std::string observed;
    int layers = 0;
    std::string layer;  // as asked: "auto", "dioctahedral", ...
    std::string version;
};

// "# " lines (the file, the layers, the instrument shared), then a line per
// candidate: rank, layer, polytype (a pair as "2M1 + 1M"), the RTW symbols,
// R_wp, χ² and the fractions of a pair; `top` lines at most (0: all).
std::string powderRankingTable(const PowderRanking& ranking, const PowderRankingDescription& description, int top);

// One JSON object a line: "ranking" (what it is and the instrument), then
// a "candidate" for each.
std::string powderRankingJsonLines(const PowderRanking& ranking, const PowderRankingDescription& description, int top);

}  // namespace kerv
