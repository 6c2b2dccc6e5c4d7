// Twins and intergrowths fitted to the best groups of a ranking with a real
// layer (kerv match --twins, --mixtures K), beside the disorder fitted to
// them (disorder_fit.h, --disorder), and how many groups a ranking
// keeps for them and for the fits after it. The rules that choose what is
// fitted live here; the fits themselves in twinning.h.
//
//     kerv::CompositeResults composites = kerv::fitComposites(pattern, ranking.best, observations, scoring,
//                                                             true, 0, 10);
//
// Nothing here reads or writes anything.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kerv/disorder_fit.h"
#include "kerv/layer_matching.h"
#include "kerv/matching.h"
#include "kerv/twinning.h"

namespace kerv {

// Twins and intergrowths fitted to the best groups.
struct CompositeResults {
    // With twins: the twin fit of each group's first member, in the order
    // of the ranking's groups (whose R1 is then the fit's: with the twins
    // where they explain more than the noise, else without).
    std::vector<TwinFit> twins;
    std::size_t twinGroups = 0;  // groups fitted with twins
    // The observations they were fitted to: every one off the family rows
    // (LayerScoringOptions::keepOffLattice).
    std::shared_ptr<const LayerPattern> every;
    struct Mixture {
        std::vector<int> first, second;
        MixtureFit fit;
    };
    int mixturesOf = 0;  // K of --mixtures K; 0 without
    // The pairs come from the best K groups, from at most 5 polytypes of
    // shorter periods (divisors of N up to 6, repeated to N layers) that fit
    // best alone, and for N up to 3 from every polytype of N layers.
    // The pairs that explain more than the noise, best first; their
    // singleR1 is the best single candidate's among the K.
    std::vector<Mixture> mixtures;
    // The shares of the best of them, for the picture.
    MixtureShares bestMixture;
    // With --disorder: the fault probability fitted to each of the best
    // groups, in the order of the ranking's groups, on the observations of
    // `every`; the ranking's order is kept.
    std::vector<DisorderFit> disorder;
    std::string crystals;  // the thickness they were fitted with, as given: "40", "inf", "lognormal:40:0.5"
};

// Twins and intergrowths of the best `groups` of a ranking made with
// `pattern` from `observations`. With `twins` every group kept is fitted
// with twins and the groups ranked anew by that R1 (with twins where they
// explain more than the noise); with `mixtures` K > 1 every pair of the
// best K groups is fitted as an intergrowth. The groups are then cut to
// `top`.
CompositeResults fitComposites(const LayerPattern& pattern, std::vector<RankedGroup>& groups,
                               std::span<const Observation> observations, const LayerScoringOptions& scoring,
                               bool twins, int mixtures, int top);

// The fault probability of the first member of each of the best `groups`
// of `best` (fewer when there are fewer), ranked with `pattern` from
// `observations` and placed as the ranking placed it, into
// results.disorder, on every observation off the family rows: those of
// results.every, made here when no twins or intergrowths made them. The
// ranking's order is kept. The groups are fitted on up to `threads`
// threads, with the same results whatever their number.
void fitDisorderOfBest(CompositeResults& results, const LayerPattern& pattern, std::span<const RankedGroup> best,
                       std::span<const Observation> observations, const LayerScoringOptions& scoring, FaultKinds kinds,
                       const CrystalThickness& thickness, std::size_t groups, int threads = 1);

// How many groups to rank for fitComposites and for the fits after the
// ranking (`refitted`: another relation or a stagger fitted to the
// intensities may lift a group from below the best ones).
int groupsToRankFor(bool twins, int mixtures, int top, bool refitted = false);

// Whether the best groups are fitted beyond the ranking's scoring with
// these options: with the reflection, or with the stagger fitted.
bool refitsBestGroups(const LayerScoringOptions& scoring);

// Keeps the best `top` groups of a ranking.
void keepBestGroups(Ranking& ranking, int top);

}  // namespace kerv
