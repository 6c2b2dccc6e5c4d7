#include "kerv/composite_fits.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "kerv/enumeration.h"

namespace kerv {

CompositeResults fitComposites(const LayerPattern& pattern, std::vector<RankedGroup>& groups,
                               std::span<const Observation> observations, const LayerScoringOptions& scoring,
                               bool twins, int mixtures, int top) {
    CompositeResults results;
    LayerScoringOptions everyOption = scoring;
    everyOption.keepOffLattice = true;
    results.every = std::make_shared<const LayerPattern>(pattern.layers(), observations, pattern.layer(), everyOption);
    const LayerPattern& every = *results.every;
    if (twins) {
        std::vector<std::pair<std::vector<int>, TwinFit>> fits;
        for (RankedGroup& group : groups) {
            const TwinFit fit = fitTwins(pattern, every, group.members.front());
            if (fit.placed) group.r1 = fit.significant ? fit.r1 : fit.untwinnedR1;
            fits.emplace_back(group.members.front(), fit);
        }
        assignRanks(groups);
        results.twinGroups = groups.size();
        for (const RankedGroup& group : groups) {
            const auto found = std::find_if(fits.begin(), fits.end(),
                                            [&](const auto& f) { return f.first == group.members.front(); });
            results.twins.push_back(found->second);
        }
    }
    if (mixtures > 1) {
        results.mixturesOf = mixtures;
        const std::size_t k = std::min(groups.size(), static_cast<std::size_t>(mixtures));
        MixtureFitter fitter(pattern, every);
        // The best K groups, and the polytypes of shorter periods (a divisor
        // of N up to 6 layers, repeated to N: 1M beside 2M1) that fit best
        // alone, at most 5 of them.
        std::vector<std::vector<int>> pool;
        for (std::size_t g = 0; g < k; ++g) pool.push_back(groups[g].members.front());
        std::vector<std::pair<double, std::vector<int>>> shorter;
        const int n = pattern.layers();
        for (int d = 1; d < n && d <= 6; ++d) {
            if (n % d != 0) continue;
            forEachPolytype(d, {}, [&](std::span<const int> rtw) {
                std::vector<int> repeated;
                for (int copy = 0; copy < n / d; ++copy) repeated.insert(repeated.end(), rtw.begin(), rtw.end());
                const double r1 = fitter.singleR1(repeated);
                if (std::isfinite(r1)) shorter.emplace_back(r1, std::move(repeated));
                return true;
            });
        }
        std::stable_sort(shorter.begin(), shorter.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        for (std::size_t s = 0; s < std::min<std::size_t>(shorter.size(), 5); ++s) pool.push_back(shorter[s].second);
        // Where there are few polytypes of N layers (N up to 3), every one
        // of them too: a minor part lies off the lattice the positions were
        // fitted to, and so in no group.
        if (count(n).nonCongruent <= 10) {
            forEachPolytype(n, {}, [&](std::span<const int> rtw) {
                const std::vector<int> candidate(rtw.begin(), rtw.end());
                if (std::find(pool.begin(), pool.end(), candidate) == pool.end()) pool.push_back(candidate);
                return true;
            });
        }
        // A pair must fit better than the best single candidate, by more
        // than the noise explains.
        double bestSingle = std::numeric_limits<double>::infinity();
        std::vector<CompositeResults::Mixture> pairs;
        for (std::size_t a = 0; a < pool.size(); ++a) {
            for (std::size_t b = a + 1; b < pool.size(); ++b) {
                const MixtureFit fit = fitter.fit(pool[a], pool[b]);
                if (!fit.placed) continue;
                bestSingle = std::min(bestSingle, fit.singleR1);
                pairs.push_back({pool[a], pool[b], fit});
            }
        }
        for (CompositeResults::Mixture& pair : pairs) {
            pair.fit.singleR1 = bestSingle;
            pair.fit.significant = explainsMoreThanNoise(bestSingle, pair.fit.r1);
            if (pair.fit.significant) results.mixtures.push_back(pair);
        }
        std::stable_sort(results.mixtures.begin(), results.mixtures.end(),
                         [](const auto& x, const auto& y) { return x.fit.r1 < y.fit.r1; });
        if (!results.mixtures.empty()) {
            const CompositeResults::Mixture& best = results.mixtures.front();
            results.bestMixture = fitter.shares(best.first, best.second);
        }
    }
    if (groups.size() > static_cast<std::size_t>(top)) groups.resize(static_cast<std::size_t>(top));
    if (results.twins.size() > groups.size()) results.twins.resize(groups.size());
    return results;
}

void fitDisorderOfBest(CompositeResults& results, const LayerPattern& pattern, std::span<const RankedGroup> best,
                       std::span<const Observation> observations, const LayerScoringOptions& scoring, FaultKinds kinds,
                       const CrystalThickness& thickness, std::size_t groups, int threads) {
    if (!results.every) {
        LayerScoringOptions every = scoring;
        every.keepOffLattice = true;
        results.every = std::make_shared<const LayerPattern>(pattern.layers(), observations, pattern.layer(), every);
    }
    const std::size_t count = std::min(groups, best.size());
    results.disorder.assign(count, {});
    // Each group on its own: the groups shared out among the threads, the
    // same fits whatever their number.
    std::atomic<std::size_t> next = 0;
    const auto work = [&] {
        for (std::size_t g = next++; g < count; g = next++) {
            const std::vector<int>& rtw = best[g].members.front();
            results.disorder[g] = fitDisorder(*results.every, pattern.fit(rtw), rtw, kinds, thickness);
        }
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < std::min<int>(threads, static_cast<int>(count)); ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers: the calling thread does the rest
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
}

int groupsToRankFor(bool twins, int mixtures, int top, bool refitted) {
    // Twins, the reflection and a stagger fitted to the intensities may
    // lift a group from below the best ones: some more are fitted. Each
    // group kept loosens the bound that cuts a candidate short, so the
    // fits after the ranking keep fewer than twins (30 cost 3 % at 10
    // layers, 50 cost 7 %).
    return std::max({top, twins ? std::max(top, 50) : 0, refitted ? std::max(top, 30) : 0, mixtures});
}

bool refitsBestGroups(const LayerScoringOptions& scoring) {
    return scoring.relation != RelationChoice::Rotation || scoring.fitStagger;
}

void keepBestGroups(Ranking& ranking, int top) {
    if (top >= 0 && ranking.best.size() > static_cast<std::size_t>(top)) ranking.best.resize(static_cast<std::size_t>(top));
}

}  // namespace kerv
