#include "report/layer_ranking.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "kerv/enumeration.h"

namespace kerv {

namespace {

std::string radiationWord(Radiation radiation) { return radiation == Radiation::XRay ? "X-ray" : "electron"; }

// How many candidates a ranking of every polytype of N layers scores: one of
// each mirror-image pair when the pattern cannot tell them apart.
std::uint64_t candidatesToRank(const LayerPattern& pattern) {
    const Counts counts = count(pattern.layers());
    return pattern.mirrorImagesAlike() ? counts.nonEquivalent.get_ui() : counts.nonCongruent.get_ui();
}

}  // namespace

BestFits fitsOfBest(const LayerRanking& ranked, const CompositeResults* composites, std::size_t groups,
                    bool envelope, const std::optional<CrystalCell>& cell) {
    const std::vector<RankedGroup>& best = ranked.ranking.best;
    groups = std::min(groups, best.size());
    BestFits result;
    if (cell) result.cell.emplace(*cell);
    if (composites && !composites->twins.empty()) {
        // Every observation, the turned domains' reflections among them.
        result.pattern = composites->every;
        groups = std::min(groups, composites->twins.size());
        const std::size_t count = result.pattern->usedObservations().size();
        for (std::size_t g = 0; g < groups; ++g) {
            const TwinFit& twins = composites->twins[g];
            LayerFit fit;
            fit.placed = twins.placed;
            fit.stagger = best[g].stagger.value_or(InPlane{});
            fit.calculated = twins.untwinnedCalculated;
            fit.rows = twins.untwinnedRows;
            if (twins.significant) {
                fit.calculated.assign(count, 0.0);
                for (const TwinDomain& domain : twins.domains) {
                    for (std::size_t i = 0; i < count; ++i) fit.calculated[i] += domain.calculated[i];
                }
                fit.rows = twins.rows;
            }
            if (fit.calculated.empty()) fit.calculated.assign(count, NAN);
            result.fits.push_back(std::move(fit));
            result.twins.push_back(twins);
        }
        return result;
    }
    result.pattern = ranked.pattern;
    result.envelope = envelope;
    for (std::size_t g = 0; g < groups; ++g) result.fits.push_back(ranked.pattern->fit(best[g].members.front(), envelope));
    return result;
}

std::optional<std::string> unusableObservations(const LayerPattern& pattern, const std::string& name) {
    if (pattern.used() == 0 && pattern.onFamilyRows() + pattern.offLattice() == 0) return name + " has no reflections";
    if (pattern.used() == 0) {
        return name + ": no usable observation: " + std::to_string(pattern.onFamilyRows()) +
               " on family rows (h and k both divisible by 3), " + std::to_string(pattern.offLattice()) +
               " off the lattice of any net displacement";
    }
    return intensitiesThatCannotNormaliseR1(pattern, name);
}

std::vector<std::string> layerRankingWarnings(const LayerPattern& pattern, const MatchSummary& summary) {
    std::vector<std::string> warnings;
    if (pattern.intensitiesCannotDecide()) {
        warnings.push_back("no observed row holds more than one reflection, so that its scale fits any candidate; "
                           "the intensities cannot decide");
    }
    for (std::string& warning : summaryWarnings(summary, pattern.shorterPeriod())) warnings.push_back(std::move(warning));
    // No group to speak of: what lies off the lattice leaves every
    // candidate as much unexplained.
    if (summary.unexplained.empty() && pattern.unexplainedShare() > 0.1) {
        char share[32];
        std::snprintf(share, sizeof share, "%.1f%%", 100 * pattern.unexplainedShare());
        warnings.push_back(std::to_string(pattern.offLattice()) + " of " +
                           std::to_string(pattern.used() + pattern.offLattice()) + " observations, " + share +
                           " of the observed intensity, lie off the lattice of the fitted net displacement and are "
                           "unexplained by any candidate; are N and the cell right, or is the crystal twinned or "
                           "intergrown (--twins, --mixtures)?");
    }
    return warnings;
}

std::vector<MatchSummary::Unexplained> unexplainedByGroups(const LayerPattern& pattern, const Ranking& ranking,
                                                           const CompositeResults* composites) {
    const MatchSummary::Unexplained offLattice{pattern.offLattice(), pattern.used() + pattern.offLattice(),
                                               pattern.unexplainedShare()};
    std::vector<MatchSummary::Unexplained> all;
    for (std::size_t g = 0; g < ranking.best.size(); ++g) {
        const bool twinned = composites && g < composites->twins.size() && composites->twins[g].placed &&
                             composites->twins[g].significant;
        if (!twinned) {
            // Off the lattice, and what the group's best fit puts on none
            // of its reflections.
            const LayerFit fit = pattern.fit(ranking.best[g].members.front());
            all.push_back({offLattice.observations + fit.unplaced, offLattice.of, offLattice.share + fit.unplacedShare});
            continue;
        }
        // Every observation was fitted with the domains: those that no
        // domain puts a reflection on are the ones left.
        const std::vector<Observation>& observed = composites->every->usedObservations();
        MatchSummary::Unexplained u{0, observed.size(), 0};
        double missed = 0;
        double total = 0;
        for (std::size_t i = 0; i < observed.size(); ++i) {
            double calculated = 0;
            for (const TwinDomain& domain : composites->twins[g].domains) calculated += domain.calculated[i];
            total += observed[i].intensity;
            if (calculated == 0) {
                ++u.observations;
                missed += std::abs(observed[i].intensity);
            }
        }
        u.share = total > 0 ? missed / total : 0;
        all.push_back(u);
    }
    return all;
}

LayerRanking rankWithLayers(int layers, std::span<const Observation> observations,
                            std::span<const LayerModel> models, const LayerScoringOptions& scoring,
                            const RankingOptions& options, bool envelope, const std::string& observedName,
                            std::optional<std::span<const int>> candidates, const LayerRankingProgress& progress) {
    return rankWithLayers(layers, observations, models, scoring, envelope, observedName,
                          [&](const LayerPattern& pattern, std::size_t model) {
                              RankingOptions told = options;
                              told.progress = {};
                              if (progress) {
                                  const std::uint64_t total = candidates ? 0 : candidatesToRank(pattern);
                                  told.progress = [&progress, model, total](std::uint64_t ranked) {
                                      progress(model, ranked, total);
                                  };
                              }
                              return rankWithLayer(pattern, told, envelope, candidates);
                          });
}

LayerRanking rankWithLayers(int layers, std::span<const Observation> observations,
                            std::span<const LayerModel> models, const LayerScoringOptions& scoring, bool envelope,
                            const std::string& observedName, const LayerRanker& rank) {
    std::vector<std::shared_ptr<const LayerPattern>> patterns;
    std::vector<Ranking> rankings;
    for (std::size_t m = 0; m < models.size(); ++m) {
        auto pattern = std::make_shared<const LayerPattern>(layers, observations, models[m], scoring);
        if (const auto problem = unusableObservations(*pattern, observedName)) throw std::invalid_argument(*problem);
        rankings.push_back(rank(*pattern, m));
        patterns.push_back(std::move(pattern));
    }
    if (patterns.empty()) throw std::invalid_argument("no layer to rank with");

    // The kind that fits best leads.
    const std::size_t lead = bestFittingLayer(rankings);
    LayerRanking ranked;
    ranked.pattern = patterns[lead];
    const LayerPattern& pattern = *ranked.pattern;
    MatchSummary& summary = ranked.summary;
    summary.layers = layers;
    summary.used = pattern.used();
    summary.onFamilyRows = pattern.onFamilyRows();
    summary.offEveryLattice = pattern.offLattice();
    MatchSummary::LayerModelUsed used;
    used.layer = pattern.layer().name;
    used.source = pattern.layer().source;
    used.radiation = radiationWord(scoring.radiation);
    used.staggerFitted = scoring.fitStagger;
    used.relation = relationWord(scoring.relation);
    used.ownStagger = pattern.layer().stagger;
    used.envelope = envelope;
    used.tolerance = scoring.tolerance;
    for (std::size_t m = 0; m < patterns.size(); ++m) {
        used.kinds.emplace_back(patterns[m]->layer().name, rankings[m].best.empty()
                                                               ? std::nullopt
                                                               : std::optional(rankings[m].best.front().r1));
    }
    summary.model = std::move(used);
    ranked.ranking = std::move(rankings[lead]);
    return ranked;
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

std::optional<RelationChoice> relationNamed(const std::string& word) {
    if (word == "rotation") return RelationChoice::Rotation;
    if (word == "reflection") return RelationChoice::Reflection;
    if (word == "fit") return RelationChoice::Fit;
    return std::nullopt;
}

std::string relationWord(RelationChoice relation) {
    switch (relation) {
        case RelationChoice::Rotation: return "rotation";
        case RelationChoice::Reflection: return "reflection";
        case RelationChoice::Fit: break;
    }
    return "fit";
}

std::string relationWord(LayerRelation relation) {
    return relation == LayerRelation::Reflection ? "reflection" : "rotation";
}

CompositeResults fitComposites(LayerRanking& ranked, std::span<const Observation> observations,
                               const LayerScoringOptions& scoring, bool twins, int mixtures, int top) {
    CompositeResults results;
    const LayerPattern& pattern = *ranked.pattern;
    LayerScoringOptions everyOption = scoring;
    everyOption.keepOffLattice = true;
    results.every = std::make_shared<const LayerPattern>(pattern.layers(), observations, pattern.layer(), everyOption);
    const LayerPattern& every = *results.every;
    std::vector<RankedGroup>& groups = ranked.ranking.best;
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

}  // namespace kerv
