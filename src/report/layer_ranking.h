// The ranking of measured intensities with the structure factor of real
// layers, as `kerv match` makes it: the candidates ranked with each layer in
// turn (both kinds for --layer auto), the layer whose best group fits best
// reported, and the summary of what went in, ready for rankingJsonLines or
// rankingText.
//
//     const kerv::LayerRanking ranked = kerv::rankWithLayers(
//         4, observations, kerv::layerModelsNamed("auto"), {}, {.top = 10}, false, "data.txt");
//     kerv::rankingJsonLines(ranked.summary, ranked.ranking)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kerv/layer_matching.h"
#include "report/observation_fit.h"
#include "report/ranking_report.h"

namespace kerv {

struct LayerRanking {
    MatchSummary summary;  // the layers, the observations used and the model
    Ranking ranking;       // with the layer that fits best
    // That layer's observations made ready, for the warnings.
    std::shared_ptr<const LayerPattern> pattern;
};

// Told now and then, on the calling thread, how many candidates have been
// ranked with the layer at hand, `model` (its index in the models), of
// `total` (0 when the candidates are given).
using LayerRankingProgress = std::function<void(std::size_t model, std::uint64_t ranked, std::uint64_t total)>;

// Ranks the candidates (every polytype of N layers, or N symbols each one
// after another) with each layer of `models` in turn, as options say (its
// progress aside: `progress` is told instead); with `envelope` the best
// groups are fitted with an envelope per row.
//
// Throws std::invalid_argument, its message about `observedName` as the
// command words it, when a layer cannot score (LayerPattern) or the
// observations cannot rank anything (unusableObservations), and passes on
// what the progress throws. A ranking that placed no candidate is returned
// as it is.
LayerRanking rankWithLayers(int layers, std::span<const Observation> observations,
                            std::span<const LayerModel> models, const LayerScoringOptions& scoring,
                            const RankingOptions& options, bool envelope, const std::string& observedName,
                            std::optional<std::span<const int>> candidates = std::nullopt,
                            const LayerRankingProgress& progress = {});

// The ranking with one layer, its index in `models`: how rankWithLayers
// ranks (rankWithLayer), or rankings made elsewhere put together.
using LayerRanker = std::function<Ranking(const LayerPattern& pattern, std::size_t model)>;

// As above, each layer's ranking made by `rank`.
LayerRanking rankWithLayers(int layers, std::span<const Observation> observations,
                            std::span<const LayerModel> models, const LayerScoringOptions& scoring, bool envelope,
                            const std::string& observedName, const LayerRanker& rank);

// Twins and intergrowths of the best groups of a ranking made with
// rankWithLayers from `observations`, with the layer that leads. With
// `twins` every group kept is fitted with twins and the groups ranked anew
// by that R1 (with twins where they explain more than the noise); with
// `mixtures` K > 1 every pair of the best K groups is fitted as an
// intergrowth. The groups are then cut to `top`.
CompositeResults fitComposites(LayerRanking& ranked, std::span<const Observation> observations,
                               const LayerScoringOptions& scoring, bool twins, int mixtures, int top);

// The fits of the best `groups` groups of a ranking made with
// rankWithLayers (fewer when it has fewer), with `composites` when twins
// or intergrowths were fitted: with twins, on every observation off the
// family rows, the turned domains' shares included where they explain more
// than the noise; otherwise on the observations ranked, with an envelope
// per row when `envelope`. `cell` is the cell that placed the observations
// in the standard frame, if any.
BestFits fitsOfBest(const LayerRanking& ranked, const CompositeResults* composites, std::size_t groups,
                    bool envelope, const std::optional<CrystalCell>& cell = std::nullopt);

// How many groups to rank for fitComposites and for the fits after the
// ranking (`refitted`: another relation or a stagger fitted to the
// intensities may lift a group from below the best ones).
int groupsToRankFor(bool twins, int mixtures, int top, bool refitted = false);

// Whether the best groups are fitted beyond the ranking's scoring with
// these options: with the reflection, or with the stagger fitted.
bool refitsBestGroups(const LayerScoringOptions& scoring);

// Keeps the best `top` groups of a ranking.
void keepBestGroups(Ranking& ranking, int top);

// The relation of layers that a word names ("rotation", "reflection",
// "fit"); nothing for any other word. And back.
std::optional<RelationChoice> relationNamed(const std::string& word);
std::string relationWord(RelationChoice relation);
std::string relationWord(LayerRelation relation);

// Why observations made ready with a real layer cannot rank anything, in
// the words of a message about `name`: none, none used, or the intensities
// used add up to no positive sum. Nothing when they can.
std::optional<std::string> unusableObservations(const LayerPattern& pattern, const std::string& name);

// What the user should know before trusting a ranking with this pattern: no
// row that can decide, many reflections off the lattice, a shorter period
// that fits as well. One sentence each, without "warning: ".
std::vector<std::string> layerRankingWarnings(const LayerPattern& pattern, const MatchSummary& summary);

// What each group of `ranking` leaves unexplained (MatchSummary::Unexplained):
// the observations off the pattern's lattice, or with twins that explain
// more than the noise, those at which no domain has a reflection.
std::vector<MatchSummary::Unexplained> unexplainedByGroups(const LayerPattern& pattern, const Ranking& ranking,
                                                           const CompositeResults* composites);

}  // namespace kerv
