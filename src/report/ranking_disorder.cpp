/*
 * Fits stacking faults to the leading groups of a ranking: once results.every and a slot for each
 * group are in place, the calling thread and its helpers draw group numbers from one atomic
 * counter and each write a different slot, so no lock is needed.
 */
#include "report/ranking_disorder.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

namespace kerv {

void fitDisorderOfBest(CompositeResults& results, const LayerRanking& ranked, std::span<const Observation> observations,
                       const LayerScoringOptions& scoring, FaultKinds kinds, const CrystalThickness& thickness,
                       std::size_t groups, int threads) {
    const LayerPattern& pattern = *ranked.pattern;
    if (!results.every) {
        LayerScoringOptions every = scoring;
        every.keepOffLattice = true;
        results.every = std::make_shared<const LayerPattern>(pattern.layers(), observations, pattern.layer(), every);
    }
    const std::vector<RankedGroup>& best = ranked.ranking.best;
    const std::size_t count = std::min(groups, best.size());
    results.disorder.assign(count, {});
    // Each group on its own: the groups shared out among the threads, the
    // same fits whatever their number.
    std::atomic<std::size_t> next = 0;
    const auto work = [&] {
        for (std::size_t g = next++; g < count; g = next++) {
            // The first member stands for its group, so no group may be empty.
            const std::vector<int>& rtw = best[g].members.front();
            results.disorder[g] = fitDisorder(*results.every, pattern.fit(rtw), rtw, kinds, thickness);
        }
    };
    std::vector<std::thread> helpers;
    // The calling thread counts as one: 4 threads and 2 groups start one helper, and a number of
    // threads below 2 starts none.
    for (int t = 1; t < std::min<int>(threads, static_cast<int>(count)); ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers: the calling thread does the rest
        }
    }
    work();
    // The helpers use this function's locals by reference, so they must end before it returns.
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace kerv
