/*
 * Turns a finished ranking into what the views show: a fit for each of the best groups, what each
 * group leaves unexplained, and the warnings. Fits and unexplained shares both take one of two
 * paths per group, the twin results in `composites` or a plain fit by the pattern of the group's
 * first member. Group g of `ranking.best` and entry g of `composites->twins` describe the same
 * candidate, so the two lists must keep the same order. Nothing here changes the ranking or keeps
 * state between calls.
 */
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

BestFits fitsOfBest(const std::shared_ptr<const LayerPattern>& pattern, const Ranking& ranking,
                    const CompositeResults* composites, std::size_t groups, bool envelope,
                    const std::optional<CrystalCell>& cell) {
    const std::vector<RankedGroup>& best = ranking.best;
    groups = std::min(groups, best.size());
    BestFits result;
    if (cell) result.cell.emplace(*cell);
    // Null `composites`, or one without twins (intergrowths alone, say), falls through to the
    // plain fits below.
    if (composites && !composites->twins.empty()) {
        // Every observation, the turned domains' reflections among them.
        result.pattern = composites->every;
        // There may be fewer twin fits than ranked groups, and the loop indexes both lists with g.
        groups = std::min(groups, composites->twins.size());
        const std::size_t count = result.pattern->usedObservations().size();
        for (std::size_t g = 0; g < groups; ++g) {
            const TwinFit& twins = composites->twins[g];
            LayerFit fit;
            fit.placed = twins.placed;
            fit.stagger = best[g].stagger.value_or(InPlane{});
            fit.calculated = twins.untwinnedCalculated;
            fit.rows = twins.untwinnedRows;
            // Significant twins replace the untwinned values by the sum over the domains: with
            // domains giving 30 and 12 at observation i, `calculated[i]` is 42. Each domain's
            // `calculated` must therefore run over the same `count` observations. The rows change
            // along with it, so that both come from the same fit.
            if (twins.significant) {
                fit.calculated.assign(count, 0.0);
                for (const TwinDomain& domain : twins.domains) {
                    for (std::size_t i = 0; i < count; ++i) fit.calculated[i] += domain.calculated[i];
                }
                fit.rows = twins.rows;
            }
            // Without calculated values the fit still needs one entry per observation; NaN keeps
            // these apart from a true calculated zero.
            if (fit.calculated.empty()) fit.calculated.assign(count, NAN);
            result.fits.push_back(std::move(fit));
            result.twins.push_back(twins);
        }
        return result;
    }
    result.pattern = pattern;
    result.envelope = envelope;
    // The first member stands for its whole group, so a group must not be empty.
    for (std::size_t g = 0; g < groups; ++g) result.fits.push_back(pattern->fit(best[g].members.front(), envelope));
    return result;
}

std::optional<std::string> unusableObservations(const LayerPattern& pattern, const std::string& name) {
    if (pattern.used() == 0 && pattern.onFamilyRows() + pattern.offEveryLattice() == 0) return name + " has no reflections";
    if (pattern.used() == 0) {
        return name + ": no usable observation: " + std::to_string(pattern.onFamilyRows()) +
               " on family rows (h and k both divisible by 3), " + std::to_string(pattern.offEveryLattice()) +
               " off the lattice of any net displacement";
    }
    // Some observations are usable here, so only their intensities can still rule out a ranking.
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
        // The share is a fraction: 0.153 is written "15.3%". `used()` leaves out the observations
        // off the lattice, hence the sum in the message's total.
        char share[32];
        std::snprintf(share, sizeof share, "%.1f%%", 100 * pattern.unexplainedShare());
        warnings.push_back(std::to_string(pattern.offEveryLattice()) + " of " +
                           std::to_string(pattern.used() + pattern.offEveryLattice()) + " observations, " + share +
                           " of the observed intensity, lie off the lattice of the fitted net displacement and are "
                           "unexplained by any candidate; are N and the cell right, or is the crystal twinned or "
                           "intergrown (--twins, --mixtures)?");
    }
    return warnings;
}

std::vector<MatchSummary::Unexplained> unexplainedByGroups(const LayerPattern& pattern, const Ranking& ranking,
                                                           const CompositeResults* composites) {
    const MatchSummary::Unexplained offLattice{pattern.offEveryLattice(), pattern.used() + pattern.offEveryLattice(),
                                               pattern.unexplainedShare()};
    std::vector<MatchSummary::Unexplained> all;
    for (std::size_t g = 0; g < ranking.best.size(); ++g) {
        // The size is tested before indexing, as groups past the last twin fit take the plain
        // path.
        const bool twinned = composites && g < composites->twins.size() && composites->twins[g].placed &&
                             composites->twins[g].significant;
        if (!twinned) {
            // Off the lattice, and what the group's best fit puts on none
            // of its reflections.
            const LayerFit fit = pattern.fit(ranking.best[g].members.front());
            // With 40 used, 3 off the lattice and 2 unplaced by this fit, the entry reads 5 of 43.
            // Adding the shares relies on both being fractions of the same total intensity.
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
            // Exactly zero means that no domain contributes; a weak but nonzero sum counts as
            // explained.
            if (calculated == 0) {
                ++u.observations;
                missed += std::abs(observed[i].intensity);
            }
        }
        // A total that is not positive gives no meaningful fraction, so the share is 0 while the
        // count stands.
        u.share = total > 0 ? missed / total : 0;
        all.push_back(u);
    }
    return all;
}

// The match is exact, so "Rotation" or an empty word gives nothing.
std::optional<RelationChoice> relationNamed(const std::string& word) {
    if (word == "rotation") return RelationChoice::Rotation;
    if (word == "reflection") return RelationChoice::Reflection;
    if (word == "fit") return RelationChoice::Fit;
    return std::nullopt;
}

// `Fit` leaves the switch for the final return, which also gives a value outside the enumerators a
// word.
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

}  // namespace kerv
