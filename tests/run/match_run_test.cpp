// One ranking run for every caller: the progress of each kind of layer in
// turn, the candidates given with those left out counted, the twins cut to
// the groups kept, and the faults as the one error type with their status.
#include "run/match_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "files/input_reader.h"
#include "files/observed_file.h"
#include "run/command_error.h"
#include "files/layer_cif.h"

namespace kerv {
namespace {

// The worked example of a real layer: muscovite stacked as 0 0 2 4.
MatchPlan muscovitePlan(const std::string& layer) {
    std::ifstream file(std::filesystem::path(KERV_SOURCE_DIR) / "examples" / "observed-muscovite-4layer.txt");
    MatchPlan plan;
    plan.observed.layers = 4;
    plan.observed.observations = readObserved(file, "obs.txt", false).observations;
    // The factor is the layer count set above: an l of 0.25 in the file becomes 1 for the stack of
    // 4.
    for (Observation& o : plan.observed.observations) o.l *= 4;
    plan.observedName = "obs.txt";
    plan.layerWord = layer;
    // "points" names no layer model, so plan.models stays as MatchPlan makes it. Other words are
    // looked up, and "auto" gives two models, as the first test below shows.
    if (layer != "points") plan.models = layerModelsNamed(layer).models;
    return plan;
}

// Keeps what runMatch reports, to be read once the run has returned. It takes no lock, so it
// counts on the calls not overlapping.
struct Recorder : MatchProgress {
    std::vector<std::string> layers;  // as begun
    // One entry for each update, with the layers' totals one after another; the count of
    // candidates done is dropped.
    std::vector<std::uint64_t> totals;
    int finished = 0;
    void update(std::uint64_t, std::uint64_t total) override { totals.push_back(total); }
    void beginLayer(const std::string& name, std::size_t, std::size_t) override { layers.push_back(name); }
    void finish() override { ++finished; }
};

// A source of candidates held in memory. It visits those with as many numbers as the run has
// layers and counts the others as skipped. A visit that returns false ends the walk, so what
// follows is neither visited nor counted.
GivenCandidates listed(std::vector<std::vector<int>> candidates) {
    // The list is moved into the closure, which then owns it, so the source can outlive this call.
    return {"<given>", [candidates = std::move(candidates)](int layers, SkippedCandidates& skipped,
                                                            const GivenCandidates::Visit& visit) {
                for (const std::vector<int>& rtw : candidates) {
                    if (static_cast<int>(rtw.size()) != layers) {
                        ++skipped.otherLayers;
                    } else if (!visit(rtw)) {
                        return;
                    }
                }
            }};
}

TEST(MatchRun, EachKindOfLayerIsRankedInTurnWithItsProgress) {
    Recorder progress;
    const MatchResult result = runMatch(muscovitePlan("auto"), &progress);
    EXPECT_EQ(progress.layers, (std::vector<std::string>{"dioctahedral", "trioctahedral"}));
    // Both layers are centrosymmetric: one of each mirror-image pair of the
    // 37 polytypes of 4 layers is scored.
    ASSERT_FALSE(progress.totals.empty());
    // The last total belongs to the second layer. Of the 37 polytypes, 11 mirror-image pairs give
    // one each and 15 are their own mirror image: 11 + 15 = 26.
    EXPECT_EQ(progress.totals.back(), 26u);
    EXPECT_GE(progress.finished, 1);
    // An assertion that stops the test, since the next line dereferences the model.
    ASSERT_TRUE(result.summary.model);
    EXPECT_EQ(result.summary.model->layer, "dioctahedral");
    ASSERT_FALSE(result.ranking.best.empty());
    EXPECT_EQ(result.ranking.best.front().members.front(), (std::vector<int>{0, 0, 2, 4}));
    EXPECT_TRUE(result.fits.fits.empty());  // none asked for
}

TEST(MatchRun, CandidatesGivenAreRankedAndThoseLeftOutCounted) {
    for (const char* layer : {"points", "dioctahedral"}) {
        SCOPED_TRACE(layer);
        MatchPlan plan = muscovitePlan(layer);
        // For a run of 4 layers, {0, 2} and {1, 1, 1, 1, 1} have the wrong length and make the 2
        // left out; the other two are ranked.
        plan.candidates = listed({{0, 0, 2, 4}, {0, 2}, {0, 0, 1, 5}, {1, 1, 1, 1, 1}});
        // More than the two candidates ranked, so no group goes without its fit and the two sizes
        // compared below must agree.
        plan.groupsFitted = 3;
        Recorder progress;
        const MatchResult result = runMatch(plan, &progress);
        EXPECT_EQ(result.summary.candidateFile, "<given>");
        EXPECT_EQ(result.summary.otherLayers, 2u);
        EXPECT_EQ(result.ranking.candidates, 2u);
        // The source only shows its candidates by walking through them, so a total of 0 stands for
        // an unknown one.
        for (const std::uint64_t total : progress.totals) EXPECT_EQ(total, 0u);  // not known
        // The fits for the views, with a real layer only (whose lattice
        // holds these observations).
        if (plan.pointLayers()) {
            EXPECT_TRUE(result.fits.fits.empty());
        } else {
            ASSERT_FALSE(result.ranking.best.empty());
            EXPECT_EQ(result.ranking.best.front().members.front(), (std::vector<int>{0, 0, 2, 4}));
            EXPECT_EQ(result.fits.fits.size(), result.ranking.best.size());
        }
    }
}

TEST(MatchRun, TwinsAreFittedToMoreGroupsThanAreKept) {
    MatchPlan plan = muscovitePlan("dioctahedral");
    plan.twins = true;
    plan.top = 2;
    const MatchResult result = runMatch(plan);
    ASSERT_TRUE(result.composites);
    // With top at 2, more than 2 groups must have been fitted with twins, while the ranking and
    // the twins beside it are both cut to 2.
    EXPECT_GT(result.composites->twinGroups, 2u);
    EXPECT_EQ(result.ranking.best.size(), 2u);
    EXPECT_EQ(result.composites->twins.size(), 2u);
}

TEST(MatchRun, FaultsEndTheRunWithTheirStatus) {
    struct Case {
        const char* name;
        std::string layer;
        std::vector<Observation> observations;
        // Empty where the run is to make the polytypes itself.
        std::optional<GivenCandidates> candidates;
        int status;
        std::string message;
    };
    // Both 3 and 3 divide by 3, so this is a family row, which a real layer cannot use; it gives
    // the 1 in the message expected below.
    const std::vector<Observation> familyRow = {{.row = {3, 3}, .l = 0, .intensity = 1}};
    // 2 does not divide by 3, so the observation is usable and the run gets as far as its
    // candidates, where the next two sources throw.
    const std::vector<Observation> oneObservation = {{.row = {0, 2}, .l = 1, .intensity = 1}};
    // Thrown from inside the walk, this must come out of runMatch as a CommandError with the same
    // text and status 1; the read error below differs in its status, 2.
    const GivenCandidates malformed{"cands.in", [](int, SkippedCandidates&, const GivenCandidates::Visit&) {
                                        throw InputError("cands.in:2: malformed integer \"x\"");
                                    }};
    const GivenCandidates unreadable{"cands.in", [](int, SkippedCandidates&, const GivenCandidates::Visit&) {
                                         throw InputReadError("cannot read cands.in");
                                     }};
    const std::vector<Case> cases = {
        {"a real layer, only a family row", "auto", familyRow, std::nullopt, 1,
         "obs.txt: no usable observation: 1 on family rows (h and k both divisible by 3), 0 off the lattice of any "
         "net displacement"},
        {"candidates malformed", "points", oneObservation, malformed, 1, "cands.in:2: malformed integer \"x\""},
        {"candidates unreadable", "dioctahedral", oneObservation, unreadable, 2, "cannot read cands.in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MatchPlan plan = muscovitePlan(c.layer);
        // Replaces the 4 layers and the scaled observations of the worked example; the l of a case
        // is used as written.
        plan.observed.layers = 2;
        plan.observed.observations = c.observations;
        plan.candidates = c.candidates;
        // Caught by hand, because the status and the text are checked as well as the type. An
        // exception of another type leaves the loop and fails the test.
        try {
            runMatch(plan);
            ADD_FAILURE() << "ranked";
        } catch (const CommandError& e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace kerv
