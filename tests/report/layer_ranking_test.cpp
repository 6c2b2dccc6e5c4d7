// The ranking with real layers as one call gives what `kerv match` writes.
#include "report/layer_ranking.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/match.h"
#include "files/layer_cif.h"

namespace kerv {
namespace {

const std::filesystem::path muscovite =
    std::filesystem::path(KERV_SOURCE_DIR) / "examples" / "observed-muscovite-4layer.txt";

// A null candidates gives match no candidate stream. The exit status is checked without stopping,
// so after a failure the caller still compares whatever was written.
std::string command(const MatchRequest& request, const std::string* candidates) {
    std::ifstream observed(muscovite);
    std::istringstream records(candidates ? *candidates : "");
    std::ostringstream out, err;
    EXPECT_EQ(match(request, observed, "obs.txt", candidates ? &records : nullptr, "cands.in", out, err), 0)
        << err.str();
    return out.str();
}

TEST(LayerRanking, GivesTheLinesOfTheCommand) {
    std::ifstream file(muscovite);
    std::vector<Observation> observations = readObserved(file, "obs.txt", false).observations;
    // The l read from the file is multiplied by the layer count passed to rankWithLayers below, so
    // 0.25 becomes 1.
    for (Observation& o : observations) o.l *= 4;
    const std::string records = "a\n4\n0 0 2 4\nb\n4\n0 0 1 5\nc\n4\n0 2 0 4\nd\n4\n3 3 3 3\n";
    // The same four candidates as in records, without titles and counts: every four numbers are
    // one polytype, so the two must be changed together.
    const std::vector<int> symbols = {0, 0, 2, 4, 0, 0, 1, 5, 0, 2, 0, 4, 3, 3, 3, 3};
    struct Case {
        const char* name;
        MatchRequest request;
        bool withCandidates;
    };
    // Every request sets json, because the output is compared with rankingJsonLines.
    const std::vector<Case> cases = {
        {"auto", {.top = 4, .json = true}, false},
        {"own stagger, envelope, electrons",
         {.top = 3, .json = true, .layer = "dioctahedral", .radiation = Radiation::Electron, .fitStagger = false,
          .tolerance = 0.2, .envelope = true},
         false},
        {"candidates", {.top = 10, .json = true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MatchRequest& r = c.request;
        std::vector<std::uint64_t> totals;
        // As the command: more groups ranked than shown where their fits
        // may change their R1, then the best kept.
        const LayerScoringOptions scoring{.radiation = r.radiation, .fitStagger = r.fitStagger, .tolerance = r.tolerance};
        LayerRanking ranked = rankWithLayers(
            4, observations, layerModelsNamed(r.layer).models, scoring,
            {.top = groupsToRankFor(false, 0, r.top, refitsBestGroups(scoring))}, r.envelope, "obs.txt",
            c.withCandidates ? std::optional<std::span<const int>>(symbols) : std::nullopt,
            [&](std::size_t, std::uint64_t, std::uint64_t total) { totals.push_back(total); });
        // The cut comes first because the unexplained observations and the fits are both worked
        // out from the ranking as it then stands.
        keepBestGroups(ranked.ranking, r.top);
        ranked.summary.unexplained = unexplainedByGroups(*ranked.pattern, ranked.ranking, nullptr);
        // The ranking call received only the symbols, so the name that command() hands to match is
        // filled in here.
        if (c.withCandidates) ranked.summary.candidateFile = "cands.in";
        // At most the first three groups get a fit, even where top is 4 or 10.
        const BestFits fits = fitsOfBest(ranked, nullptr, 3, r.envelope);
        EXPECT_EQ(rankingJsonLines(ranked.summary, ranked.ranking, nullptr, &fits),
                  command(r, c.withCandidates ? &records : nullptr));
        // back() needs at least one progress call. The 26 below is 11 mirror-image pairs counted
        // once plus 15 polytypes that are their own image: 2 * 11 + 15 = 37.
        ASSERT_FALSE(totals.empty());
        // Both layers are centrosymmetric: one of each mirror-image pair of the
        // 37 polytypes of 4 layers is scored. Unknown for candidates.
        EXPECT_EQ(totals.back(), c.withCandidates ? 0u : 26u);
    }
}

TEST(LayerRanking, UnusableObservationsInTheCommandsWords) {
    // The only observation lies on row (3, 3), which the message counts as 1 on family rows and 0
    // off the lattice.
    const std::vector<Observation> familyRow = {{.row = {3, 3}, .l = 0, .intensity = 1}};
    try {
        rankWithLayers(2, familyRow, layerModelsNamed("auto").models, {}, {}, false, "obs.txt");
        // Reached only if nothing was thrown; an exception of another type passes the handler and
        // fails the test too.
        FAIL() << "ranked";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "obs.txt: no usable observation: 1 on family rows (h and k both divisible by 3), 0 off the "
                     "lattice of any net displacement");
    }
}

}  // namespace
}  // namespace kerv
