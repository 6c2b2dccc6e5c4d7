// The views' part of a ranking with the structure factor of real layers:
// the fits of the best groups observation by observation, what each group
// leaves unexplained, the warnings and the words for the relation of the
// layers. The ranking itself is set up in run/match_run.h; the twins and
// intergrowths are fitted in kerv/composite_fits.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kerv/composite_fits.h"
#include "kerv/layer_matching.h"
#include "report/observation_fit.h"
#include "report/ranking_report.h"

namespace kerv {

// The fits of the best `groups` groups of `ranking`, made with `pattern`
// (fewer when it has fewer), with `composites` when twins
// or intergrowths were fitted: with twins, on every observation off the
// family rows, the turned domains' shares included where they explain more
// than the noise; otherwise on the observations ranked, with an envelope
// per row when `envelope`. `cell` is the cell that placed the observations
// in the standard frame, if any.
BestFits fitsOfBest(const std::shared_ptr<const LayerPattern>& pattern, const Ranking& ranking,
                    const CompositeResults* composites, std::size_t groups, bool envelope,
                    const std::optional<CrystalCell>& cell = std::nullopt);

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
