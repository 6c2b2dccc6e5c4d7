// One ranking of measured intensities, set up in one place for every
// caller: `kerv match`, the Python module's match(), and the powder
// ranking. A MatchPlan holds the observations as read, the model (point
// layers, or one or more real layers with the scoring's options) and the
// candidates (every polytype of N layers, those given, a part of them or
// the parts put together); runMatch ranks them and returns a MatchResult:
// the summary, the groups, the twins, intergrowths and disorder, the fits
// of the best groups and the warnings, ready for the views (ranking_report.h,
// fit_picture.h).
//
//     kerv::MatchPlan plan;
//     plan.observed = kerv::readObservations(asked, in, head, "data.hkl");
//     plan.observedName = "data.hkl";
//     plan.models = kerv::layerModelsNamed("auto").models;
//     const kerv::MatchResult result = kerv::runMatch(plan);
//     std::cout << kerv::rankingText(result.summary, result.ranking, result.compositesOrNull());
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/shard_file.h"
#include "kerv/composite_fits.h"
#include "kerv/enumeration.h"
#include "kerv/layer.h"
#include "kerv/layer_matching.h"
#include "kerv/matching.h"
#include "report/observation_fit.h"
#include "report/ranking_report.h"
#include "run/observations.h"

namespace kerv {

// Told how far a ranking has got.
class MatchProgress {
public:
    virtual ~MatchProgress() = default;
    // `ranked` of `total` candidates scored; `total` is 0 when not known
    // (candidates given). Called now and then, on the calling thread.
    virtual void update(std::uint64_t ranked, std::uint64_t total) = 0;
    // With more than one kind of layer (--layer auto), each is ranked in
    // turn: `name`, number `index` from 0 of `kinds`, is begun; update()
    // then counts its candidates from 0.
    virtual void beginLayer(const std::string& name, std::size_t index, std::size_t kinds) {
        (void)name, (void)index, (void)kinds;
    }
    // The ranking has ended; the fits and the results come next.
    virtual void finish() = 0;
};

// The candidates' records that are not ranked: of another N, or whose
// symbols do not close.
struct SkippedCandidates {
    std::uint64_t otherLayers = 0;
    std::uint64_t notClosing = 0;
};

// The candidates given instead of every polytype of N layers.
struct GivenCandidates {
    using Visit = std::function<bool(std::span<const int>)>;
    std::string name;  // as the summary names them: the file, or "<candidates>"
    // Hands `visit` every candidate of `layers` RTW symbols that closes, in
    // order, until `visit` returns false, and counts the others in
    // `skipped`. May throw InputError or InputReadError (a file's records).
    std::function<void(int layers, SkippedCandidates& skipped, const Visit& visit)> read;
};

struct MatchPlan {
    // The observations as read, with their period (l = ζ N) and how a
    // reflection file was read; named `observedName` in messages.
    ObservedData observed;
    std::string observedName;

    // The model: the real layers ranked with in turn, the one whose best
    // group fits best reported; none for the stacking factor of point
    // layers. `layerWord` is the layer as asked ("auto", "points", a CIF),
    // which names a shard's run.
    std::vector<LayerModel> models;
    std::string layerWord = "auto";
    LayerScoringOptions scoring;
    bool envelope = false;  // an envelope per row for the best groups

    // Twins and intergrowths fitted to the best groups (real layers only).
    bool twins = false;
    int mixtures = 0;  // K; 0 for none
    // The fault probability fitted to each of the best groups kept (real
    // layers only): the faults, and the crystals' thickness as given (M
    // layers, "inf" or "lognormal:MEAN:SIGMA"). By default a few dozen
    // layers, so that one orientation keeps most of them while faults are
    // few, as in a crystal the ranking places.
    bool disorder = false;
    FaultKinds faults = FaultKinds::Thirds;
    std::string thickness = "40";
    int top = 10;  // the groups kept

    // (The powder ranking, the third user of this run, adds its measured
    // pattern here beside `observed`.)

    // The candidates: every polytype of N layers unless given; or part
    // `shard` of them, ranked as it is for a shard file; or the parts of
    // every polytype ranked before (`merged`, in the order of their parts,
    // as readShardSet returns them), fitted here.
    std::optional<GivenCandidates> candidates;
    struct Part {
        EnumerationPart part;
        bool exactGroups = false;  // keep every group's fingerprint
    };
    std::optional<Part> shard;
    std::vector<ShardFile> merged;

    // The scoring threads, and who is told when fewer could be started.
    int threads = 1;
    std::function<void(int started, int wanted)> fewerThreads;

    // How many of the best groups are fitted observation by observation
    // for the views (the picture, the JSON Lines); 0 for none.
    std::size_t groupsFitted = 0;

    bool pointLayers() const { return models.empty(); }
};

struct MatchResult {
    MatchSummary summary;
    Ranking ranking;  // the best `top` groups
    // With real layers: the leading layer's observations made ready.
    std::shared_ptr<const LayerPattern> pattern;
    // With twins, mixtures or the disorder fitted.
    std::optional<CompositeResults> composites;

    // The fits of the best plan.groupsFitted groups (none when nothing was
    // placed).
    BestFits fits;
    // What the user should know, one sentence each without "warning: ".
    std::vector<std::string> warnings;
    // With a shard part: the part's ranking, to be written as it is.
    std::optional<ShardFile> shard;

    const CompositeResults* compositesOrNull() const { return composites ? &*composites : nullptr; }
    // No single candidate places every observation, but an intergrowth
    // explains them.
    bool onlyIntergrowths() const {
        return ranking.placingEvery == 0 && composites && !composites->mixtures.empty();
    }
    // Nothing placed, and no intergrowth that explains the observations.
    bool nothingToShow() const { return ranking.placed == 0 && !(composites && !composites->mixtures.empty()); }
};

// What the shards of the plan's run share: N, the layer, the options that
// decide the ranking and the observations' digest.
ShardRun shardRunOf(const MatchPlan& plan);

// Ranks the plan. Throws CommandError: status 1 for observations that
// cannot rank anything, candidates' records that are malformed, shards
// that cannot be merged; status 2 for candidates that cannot be read.
// Passes on what the progress and the candidates' reading throw otherwise.
MatchResult runMatch(const MatchPlan& plan, MatchProgress* progress = nullptr);

// A ranking with real layers: that of the layer whose best group fits best,
// with its observations made ready and the summary of them and of the model.
struct LayerRanking {
    MatchSummary summary;
    Ranking ranking;
    std::shared_ptr<const LayerPattern> pattern;
};

// The ranking of the candidates with each layer of `models` in turn: how
// runMatch ranks with real layers, each layer's ranking made by `rank` (its
// index in `models`). Throws std::invalid_argument, its message about
// `observedName`, when a layer's observations cannot rank anything
// (unusableObservations).
using LayerRanker = std::function<Ranking(const LayerPattern& pattern, std::size_t model)>;
LayerRanking rankWithLayers(int layers, std::span<const Observation> observations,
                            std::span<const LayerModel> models, const LayerScoringOptions& scoring, bool envelope,
                            const std::string& observedName, const LayerRanker& rank);

}  // namespace kerv
