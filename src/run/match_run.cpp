/*
 * Ranks the polytypes of N layers against an observed pattern and gathers the ranking, its
 * summary, warnings and fits into one result. runMatch picks one of two paths, point layers or
 * real layer models, and turns input faults into CommandError. On either path the ranking comes
 * from one part of the enumeration (a shard, returned early without fits or warnings), from merged
 * shards, from given candidates or from the full enumeration. The layer path goes through
 * rankWithLayers, which builds a pattern for each model, has a callback rank it and keeps the best
 * model. shardRunOf supplies the limits that merging uses.
 */
#include "run/match_run.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "files/input_reader.h"
#include "kerv/ranking_merge.h"
#include "report/layer_ranking.h"
#include "run/command_error.h"
#include "run/ranking_limits.h"
#include "run/rows.h"
#include "run/run.h"

namespace kerv {

namespace {

std::string radiationWord(Radiation radiation) { return radiation == Radiation::XRay ? "X-ray" : "electron"; }

// How many candidates a ranking of every polytype of N layers scores: one of
// each mirror-image pair when the pattern cannot tell them apart.
std::uint64_t candidatesToRank(const LayerPattern& pattern) {
    // Counts are GMP integers; this narrows the one wanted to a machine integer, which
    // rankedByLayer uses only as the total shown with the progress.
    const Counts counts = count(pattern.layers());
    return pattern.mirrorImagesAlike() ? counts.nonEquivalent.get_ui() : counts.nonCongruent.get_ui();
}

// Erases the progress when the ranking ends, also by a fault.
class ProgressEnd {
public:
    explicit ProgressEnd(MatchProgress* progress) : progress_(progress) {}
    ~ProgressEnd() { now(); }
    ProgressEnd(const ProgressEnd&) = delete;
    ProgressEnd& operator=(const ProgressEnd&) = delete;
    // May be called early and again by the destructor: the pointer is cleared after the first
    // call, so finish() is told once. A null progress is left alone.
    void now() {
        if (progress_) progress_->finish();
        progress_ = nullptr;
    }

private:
    MatchProgress* progress_;
};

// What went in, before the ranking adds to it.
MatchSummary summaryOf(const MatchPlan& plan) {
    // Only what the plan already knows is filled in. The counts of skipped candidates, the
    // observations used and the unexplained ones are added later by the two ranking paths.
    MatchSummary summary;
    summary.layers = plan.observed.layers;
    summary.reflections = plan.observed.reflections;
    summary.periodFromCell = plan.observed.periodFromCell;
    if (plan.candidates) summary.candidateFile = plan.candidates->name;
    return summary;
}

RankingOptions rankingOptionsOf(const MatchPlan& plan, int top) {
    // The part, the fingerprints and the progress stay at their defaults for the caller to set.
    // The member limit stays at its default too, which is the value shardRunOf records.
    RankingOptions options;
    options.threads = plan.threads;
    options.fewerThreads = plan.fewerThreads;
    options.top = top;
    return options;
}

// Reads the candidates given, counting those skipped into the summary.
void readCandidates(const MatchPlan& plan, MatchSummary& summary, const GivenCandidates::Visit& visit) {
    // The counts are set, not added to, so a second read into the same summary would replace those
    // of the first. They are in the summary only once read() has returned.
    SkippedCandidates skipped;
    plan.candidates->read(plan.observed.layers, skipped, visit);
    summary.otherLayers = skipped.otherLayers;
    summary.notClosing = skipped.notClosing;
}

// The rankings of the shards put together, one for each layer ranked with
// (`names`).
std::vector<Ranking> mergedRankings(const MatchPlan& plan, const std::vector<std::string>& names) {
    // The limits for the merge come from the same function that describes a shard when it is
    // written, so both follow one rule.
    const ShardRun run = shardRunOf(plan);
    std::vector<Ranking> merged;
    for (std::size_t m = 0; m < names.size(); ++m) {
        std::vector<Ranking> parts;
        for (std::size_t k = 0; k < plan.merged.size(); ++k) {
            const ShardFile& file = plan.merged[k];
            // Rankings are matched by position and then by name: the m-th of each file must be the
            // m-th layer of this run. The size is compared first, which keeps the index m in
            // range. The message counts parts from 1, so the file at k = 0 is "part 1".
            if (file.rankings.size() != names.size() || file.rankings[m].first != names[m]) {
                throw CommandError(EXIT_INPUT_FAULT, "part " + std::to_string(k + 1) +
                                                         " of the shards was ranked with other layers than " +
                                                         quoted(plan.layerWord) + " gives now");
            }
            parts.push_back(file.rankings[m].second);
        }
        try {
            // The merged ranking keeps run.ranked groups, which may be more than plan.top;
            // rankedWithLayers cuts it down after its further fits.
            merged.push_back(mergeRankings(parts, {.top = run.ranked, .memberLimit = run.memberLimit}));
        } catch (const std::invalid_argument& e) {
            throw CommandError(EXIT_INPUT_FAULT, std::string("the shards cannot be merged: ") + e.what());
        }
        // The parts list every polytype once, a mirror-image pair scored
        // together counted twice: all of them make the non-congruent count.
        const mpz_class polytypes = count(run.layers).nonCongruent;
        // The size is tested before the value because get_ui gives only the low bits of a number
        // too large for it, which could equal the candidates by chance. A count that does not fit
        // is therefore refused as a mismatch.
        if (!polytypes.fits_ulong_p() || polytypes.get_ui() != merged.back().candidates) {
            throw CommandError(EXIT_INPUT_FAULT, "the shards rank " + std::to_string(merged.back().candidates) +
                                                     " candidates in all, but the polytypes of " +
                                                     std::to_string(run.layers) + " layers are " +
                                                     polytypes.get_str() + "; were the counts of a shard changed?");
        }
    }
    return merged;
}

// Every group leaves the observations on no polytype's lattice
// unexplained, and those its best relabeling puts on none of its
// reflections; the warnings once the ranking is made.
void describeWithPoints(const MatchPlan& plan, const ObservedPattern& pattern, MatchResult& result) {
    MatchSummary& summary = result.summary;
    // The list is rebuilt in the order of result.ranking.best, so entry i belongs to group i.
    summary.unexplained.clear();
    for (const RankedGroup& group : result.ranking.best) {
        // The first member stands for its whole group, so a ranked group must have at least one
        // member.
        const ObservedPattern::Unexplained u = pattern.unexplainedBy(group.members.front());
        summary.unexplained.push_back({u.observations, u.of, u.share});
    }
    std::vector<Observation> offFamilyRows;
    for (const Observation& o : plan.observed.observations) {
        if (!isFamilyRow(o.row)) offFamilyRows.push_back(o);
    }
    // Comes last because the warnings are drawn from the summary, whose unexplained list has only
    // now been filled.
    result.warnings = summaryWarnings(summary, shorterPeriodOf(offFamilyRows, plan.observed.layers, 0.15));
}

// The ranking with the stacking factor of point layers.
MatchResult rankedWithPoints(const MatchPlan& plan, MatchProgress* progress) {
    const int layers = plan.observed.layers;
    const ObservedPattern pattern(layers, plan.observed.observations);
    // Checked before anything is ranked or any progress begun, so unusable observations end the
    // command at once.
    if (const std::optional<std::string> problem = unusableObservations(pattern, plan.observedName)) {
        throw CommandError(EXIT_INPUT_FAULT, *problem);
    }
    MatchResult result;
    // A reference into the result: what is written to the summary below, also from within the
    // candidate reader, is already in what is returned.
    MatchSummary& summary = result.summary;
    summary = summaryOf(plan);
    summary.used = pattern.used();
    summary.onFamilyRows = pattern.onFamilyRows();
    summary.offEveryLattice = pattern.offEveryLattice();
    RankingOptions options = rankingOptionsOf(plan, plan.top);
    // Made before the ranking starts, so the progress is finished on the early return for a shard
    // and when the ranking throws.
    ProgressEnd end(progress);
    if (plan.shard) {
        options.part = plan.shard->part;
        options.keepFingerprints = plan.shard->exactGroups;
        // The total is told as 0 because the number of candidates in this part is not worked out
        // here.
        if (progress) options.progress = [progress](std::uint64_t ranked) { progress->update(ranked, 0); };
        std::vector<std::pair<std::string, Ranking>> parts;
        // The name must stay the same as the one given to mergedRankings below, which refuses a
        // shard whose ranking has another name.
        parts.emplace_back("points", rankPolytypes(pattern, options));
        result.shard = ShardFile{shardRunOf(plan), plan.shard->part, std::move(parts)};
        return result;
    }
    if (!plan.merged.empty()) {
        result.ranking = mergedRankings(plan, {"points"}).front();
    } else if (plan.candidates) {
        if (progress) options.progress = [progress](std::uint64_t ranked) { progress->update(ranked, 0); };
        // The candidates are read while they are ranked, not beforehand, so the skipped counts
        // reach the summary during this call, in time for describeWithPoints.
        result.ranking = rankCandidates(
            pattern, [&](const GivenCandidates::Visit& visit) { readCandidates(plan, summary, visit); }, options);
    } else {
        // The enumeration scores one of each mirror-image pair.
        const std::uint64_t total = count(layers).nonEquivalent.get_ui();
        if (progress) options.progress = [progress, total](std::uint64_t ranked) { progress->update(ranked, total); };
        result.ranking = rankPolytypes(pattern, options);
    }
    end.now();
    describeWithPoints(plan, pattern, result);
    return result;
}

// Each layer's ranking of a part, as it is (no fits), for a shard file.
MatchResult shardWithLayers(const MatchPlan& plan, RankingOptions options, MatchProgress* progress) {
    options.part = plan.shard->part;
    options.keepFingerprints = plan.shard->exactGroups;
    std::vector<std::pair<std::string, Ranking>> parts;
    // Called for its patterns and its checks: the rankings are collected in `parts` by the
    // callback, in the order of the models, and the leading layer it returns is not used. The
    // order matters because mergedRankings looks a layer up by its position.
    rankWithLayers(plan.observed.layers, plan.observed.observations, plan.models, plan.scoring, false,
                   plan.observedName, [&](const LayerPattern& pattern, std::size_t m) {
                       RankingOptions told = options;
                       if (progress) {
                           progress->beginLayer(plan.models[m].name, m, plan.models.size());
                           told.progress = [progress](std::uint64_t r) { progress->update(r, 0); };
                       }
                       parts.emplace_back(shardLayerName(plan.models[m]), rankPolytypes(pattern, told));
                       // Returns a copy, as rankWithLayers needs a ranking to compare while the
                       // shard keeps its own.
                       return parts.back().second;
                   });
    MatchResult result;
    result.summary = summaryOf(plan);
    result.shard = ShardFile{shardRunOf(plan), plan.shard->part, std::move(parts)};
    return result;
}

// Each layer's ranking of the candidates given or of every polytype, with
// the progress of each in turn.
LayerRanking rankedByLayer(const MatchPlan& plan, const RankingOptions& options,
                           std::optional<std::span<const int>> given, MatchProgress* progress) {
    // Starts as an index no model has, so the first report announces its layer. With 3 models it
    // is 3; the first report of model 0 finds 0 != 3, announces layer 0 and sets it to 0, and
    // later reports of that model only update the count.
    std::size_t begun = plan.models.size();
    return rankWithLayers(plan.observed.layers, plan.observed.observations, plan.models, plan.scoring, plan.envelope,
                          plan.observedName, [&](const LayerPattern& pattern, std::size_t model) {
                              RankingOptions told = options;
                              // Cleared so that without a progress to tell, no callback is passed
                              // on.
                              told.progress = {};
                              if (progress) {
                                  const std::uint64_t total = given ? 0 : candidatesToRank(pattern);
                                  // The model and total are captured by value, being locals of one
                                  // call of the ranker, while `begun` is shared by reference
                                  // across all the models.
                                  told.progress = [&, model, total](std::uint64_t ranked) {
                                      if (model != begun) {
                                          begun = model;
                                          progress->beginLayer(plan.models[model].name, model, plan.models.size());
                                      }
                                      progress->update(ranked, total);
                                  };
                              }
                              return rankWithLayer(pattern, told, plan.envelope, given);
                          });
}

// The ranking with the structure factor of real layers: each layer model in
// turn, the one whose best group fits best shown.
MatchResult rankedWithLayers(const MatchPlan& plan, MatchProgress* progress) {
    // Filled here from the plan and the candidate reader; the fields that depend on the leading
    // layer are copied in from rankWithLayers further down.
    MatchSummary summary = summaryOf(plan);
    // The candidates given are read once, for every layer model.
    std::vector<int> given;
    if (plan.candidates) {
        readCandidates(plan, summary, [&](std::span<const int> rtw) {
            // The symbols of all candidates lie end to end with no marks between them, so each
            // must have exactly N. With N = 3, two candidates make 6 numbers and the second starts
            // at index 3.
            given.insert(given.end(), rtw.begin(), rtw.end());
            return true;
        });
    }
    // Twins, mixtures and refitting can call for more groups than are shown, so this may rank more
    // than plan.top; keepBestGroups cuts the surplus once those fits are made.
    RankingOptions options =
        rankingOptionsOf(plan, groupsToRankFor(plan.twins, plan.mixtures, plan.top, refitsBestGroups(plan.scoring)));
    std::vector<Ranking> merged;
    if (!plan.merged.empty()) {
        std::vector<std::string> names;
        for (const LayerModel& model : plan.models) names.push_back(shardLayerName(model));
        // Done before the try block and before the progress is watched: a fault here is already a
        // CommandError with its own message.
        merged = mergedRankings(plan, names);
    }
    ProgressEnd end(progress);
    LayerRanking ranked;
    // rankWithLayers reports unusable observations as std::invalid_argument, which becomes an
    // input fault here, for a shard as well. A CommandError passes through, being a runtime_error.
    try {
        if (plan.shard) return shardWithLayers(plan, options, progress);
        if (!plan.merged.empty()) {
            ranked = rankWithLayers(plan.observed.layers, plan.observed.observations, plan.models, plan.scoring,
                                    plan.envelope, plan.observedName, [&](const LayerPattern& pattern, std::size_t m) {
                                        // The merged rankings are in the order of plan.models, and
                                        // m counts those same models, so each pattern meets its
                                        // own ranking.
                                        return withLayerFits(pattern, merged[m], plan.envelope);
                                    });
        } else {
            // An empty optional means that every polytype is ranked, while an empty span means
            // that a file was given but held no candidate to rank. The two must not be confused.
            ranked = rankedByLayer(plan, options, plan.candidates ? std::optional<std::span<const int>>(given)
                                                                  : std::nullopt, progress);
        }
    } catch (const std::invalid_argument& e) {
        throw CommandError(EXIT_INPUT_FAULT, e.what());
    }
    // Ended here rather than at the return, so the progress is finished before the fits below
    // begin.
    end.now();

    MatchResult result;
    if (plan.twins || plan.mixtures) {
        // Works on all the groups ranked, so it must come before keepBestGroups drops those beyond
        // plan.top.
        result.composites = fitComposites(*ranked.pattern, ranked.ranking.best, plan.observed.observations,
                                          plan.scoring, plan.twins, plan.mixtures, plan.top);
    }
    // Skipped when nothing was placed, as there is then no best group to start from. The
    // composites are made here if neither twins nor mixtures were asked for, to have somewhere to
    // put the disorder.
    if (plan.disorder && ranked.ranking.placed != 0) {
        if (!result.composites) result.composites.emplace();
        result.composites->crystals = plan.thickness;
        fitDisorderOfBest(*result.composites, *ranked.pattern, ranked.ranking.best, plan.observed.observations,
                          plan.scoring, plan.faults, thicknessNamed(plan.thickness), static_cast<std::size_t>(plan.top),
                          plan.threads);
    }
    keepBestGroups(ranked.ranking, plan.top);
    result.pattern = ranked.pattern;
    result.ranking = std::move(ranked.ranking);
    // Copied field by field, since replacing the whole summary would lose the reflections, the
    // candidate file and the skipped counts gathered above.
    summary.used = ranked.summary.used;
    summary.onFamilyRows = ranked.summary.onFamilyRows;
    summary.offEveryLattice = ranked.summary.offEveryLattice;
    summary.model = std::move(ranked.summary.model);
    // Needs the final pattern, the trimmed ranking and the composites, so all three are put into
    // the result first.
    summary.unexplained = unexplainedByGroups(*result.pattern, result.ranking, result.compositesOrNull());
    result.summary = std::move(summary);
    result.warnings = layerRankingWarnings(*result.pattern, result.summary);
    if (result.ranking.placed != 0 && plan.groupsFitted != 0) {
        // Points into result.summary, which must not be replaced before the fits are made. Without
        // reflections it is null and the fits are given no cell.
        const MatchSummary::ReflectionsRead* read = result.summary.reflections ? &*result.summary.reflections : nullptr;
        result.fits = fitsOfBest(result.pattern, result.ranking, result.compositesOrNull(), plan.groupsFitted,
                                 plan.envelope, read ? read->cell : std::nullopt);
    }
    return result;
}

}  // namespace

ShardRun shardRunOf(const MatchPlan& plan) {
    ShardRun run;
    run.layers = plan.observed.layers;
    // A layer of its own by what it holds; both kinds (auto) and the point
    // layers by their word.
    run.layer = plan.models.size() == 1 ? shardLayerName(plan.models.front()) : plan.layerWord;
    run.radiation = plan.scoring.radiation == Radiation::XRay ? "xray" : "electron";
    run.stagger = plan.scoring.fitStagger ? "fit" : "own";
    run.tolerance = plan.scoring.tolerance;
    // The point layers never ask for refitting: the test of pointLayers() comes first, so the
    // scoring is not consulted for them.
    run.ranked = groupsToRankFor(plan.twins, plan.mixtures, plan.top,
                                 !plan.pointLayers() && refitsBestGroups(plan.scoring));
    run.memberLimit = RankingOptions{}.memberLimit;
    run.observations = observationsDigest(plan.observed.layers, plan.observed.observations);
    return run;
}

MatchResult runMatch(const MatchPlan& plan, MatchProgress* progress) {
    // A fault in what the input says and a failure to read it end the command with different exit
    // statuses; the message is kept in both cases.
    try {
        return plan.pointLayers() ? rankedWithPoints(plan, progress) : rankedWithLayers(plan, progress);
    } catch (const InputError& e) {
        throw CommandError(EXIT_INPUT_FAULT, e.what());
    } catch (const InputReadError& e) {
        throw CommandError(EXIT_FILE_FAULT, e.what());
    }
}

LayerRanking rankWithLayers(int layers, std::span<const Observation> observations,
                            std::span<const LayerModel> models, const LayerScoringOptions& scoring, bool envelope,
                            const std::string& observedName, const LayerRanker& rank) {
    // Patterns and rankings grow together, one of each per model, so one index serves both and the
    // models. The patterns are shared pointers so that the leading one can outlive this call in
    // the result.
    std::vector<std::shared_ptr<const LayerPattern>> patterns;
    std::vector<Ranking> rankings;
    for (std::size_t m = 0; m < models.size(); ++m) {
        auto pattern = std::make_shared<const LayerPattern>(layers, observations, models[m], scoring);
        // Thrown before the model is ranked. Rankings already made for earlier models are then
        // lost, as the exception leaves the whole function.
        if (const auto problem = unusableObservations(*pattern, observedName)) throw std::invalid_argument(*problem);
        rankings.push_back(rank(*pattern, m));
        patterns.push_back(std::move(pattern));
    }
    // Reached with no patterns only when `models` is empty; without this there would be no leading
    // layer to index below.
    if (patterns.empty()) throw std::invalid_argument("no layer to rank with");

    // The kind that fits best leads.
    const std::size_t lead = bestFittingLayer(rankings);
    LayerRanking ranked;
    ranked.pattern = patterns[lead];
    const LayerPattern& pattern = *ranked.pattern;
    MatchSummary& summary = ranked.summary;
    // Only what the pattern and the scoring tell is filled in; the caller adds what it knows of
    // the input.
    summary.layers = layers;
    summary.used = pattern.used();
    summary.onFamilyRows = pattern.onFamilyRows();
    summary.offEveryLattice = pattern.offEveryLattice();
    MatchSummary::LayerModelUsed used;
    used.layer = pattern.layer().name;
    used.source = pattern.layer().source;
    used.radiation = radiationWord(scoring.radiation);
    used.staggerFitted = scoring.fitStagger;
    used.relation = relationWord(scoring.relation);
    used.ownStagger = pattern.layer().stagger;
    used.envelope = envelope;
    used.tolerance = scoring.tolerance;
    // Lists every model tried, not just the leading one, with the r1 of its best group, or nothing
    // where its ranking is empty. This must come before the leading ranking is moved out below, or
    // that layer could be listed without its value.
    for (std::size_t m = 0; m < patterns.size(); ++m) {
        used.kinds.emplace_back(patterns[m]->layer().name, rankings[m].best.empty()
                                                               ? std::nullopt
                                                               : std::optional(rankings[m].best.front().r1));
    }
    summary.model = std::move(used);
    ranked.ranking = std::move(rankings[lead]);
    return ranked;
}

}  // namespace kerv
