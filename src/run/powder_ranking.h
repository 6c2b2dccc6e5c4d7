// The ranking of polytypes by a powder pattern (kerv match --powder): every
// polytype of 1 to N layers, of one layer or of both (auto), each fitted to
// the measured pattern with the same instrument and background parameters;
// with mixtures, the pairs of the best.
//
// The instrument (zero shift, profile, March–Dollase) is fitted once, on the
// few polytypes that fit best with the instrument's start, and the one of
// the best of those is then held for every candidate, whose scale and
// background alone are fitted: each is judged on the same instrument, so
// that a candidate does not win by a profile of its own. Beside the ordered
// polytypes stand the rotationally disordered 1Md and 1Md60; and the
// crystals' mean thickness is fitted once with the instrument and held for
// all, where it fits clearly better than crystals without end.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kerv/powder_fit.h"
#include "kerv/powder_pattern.h"
#include "report/powder_ranking_views.h"

namespace kerv {

struct PowderRankingRequest {
    std::string observed;
    int layers = 4;                      // N: every polytype of 1 to N layers
    std::string layer = "auto";          // auto, dioctahedral, trioctahedral or FILE.cif[:i]
    bool disordered = true;              // and the rotationally disordered 1Md, 1Md60
    // Whether the crystals are lognormal (the default σ), their mean
    // thickness fitted with the instrument and then held for all; or
    // crystals without end.
    bool thickness = true;
    int mixtures = 1;                    // 1: polytypes alone; 2: and pairs of the best
    int chebyshevTerms = 12;
    std::optional<std::pair<double, double>> range;
    std::vector<std::pair<double, double>> excluded;
    std::optional<PowderWeighting> weighting;
    PowderRadiation radiation = *tubeRadiation("Cu");
    bool radiationGiven = false;
};

// The name of a polytype as mineralogists give it ("2M1"), or "RTW 0 0 2 4"
// for one without a name; enantiomorphs alike (a powder cannot tell them
// apart).
std::string polytypeNameOf(const std::vector<int>& rtw);

// Ranks the request; messages go to `err`. Returns the exit status as
// runQuantify does.
int runPowderRanking(const PowderRankingRequest& request, PowderRanking& ranking, std::ostream& err);

}  // namespace kerv
