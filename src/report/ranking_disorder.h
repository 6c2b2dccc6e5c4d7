// Stacking faults of the best groups of a ranking with a real layer, as
// `kerv match --disorder` fits them.
#pragma once

#include <cstddef>
#include <span>

#include "kerv/disorder_fit.h"
#include "report/layer_ranking.h"

namespace kerv {

// The fault probability of the first member of each of the best `groups`
// groups of a ranking made with rankWithLayers from `observations` (fewer
// when it has fewer), placed as the ranking placed it, into
// results.disorder, on every observation off the family rows: those of
// results.every, made here when no twins or intergrowths made them. The
// ranking's order is kept. The groups are fitted on up to `threads`
// threads, with the same results whatever their number.
void fitDisorderOfBest(CompositeResults& results, const LayerRanking& ranked, std::span<const Observation> observations,
                       const LayerScoringOptions& scoring, FaultKinds kinds, const CrystalThickness& thickness,
                       std::size_t groups, int threads = 1);

}  // namespace kerv
