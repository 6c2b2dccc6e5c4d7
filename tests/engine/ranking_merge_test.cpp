// Rankings of parts of the polytypes, combined: the same as one ranking of
// them all, whatever the cut of groups and members, with mirror images
// scored together (point layers) or apart (a layer without a centre).
#include "kerv/ranking_merge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kerv/layer_matching.h"
#include "small_layer.h"

namespace kerv {
namespace {

// Exact intensities of one polytype over one period of three rows: many
// groups of several members, mirror images among them.
std::vector<Observation> exactPeriod(const std::vector<int>& rtw) {
    const StandardStacking s(rtw);
    std::vector<Observation> out;
    for (const ReciprocalRow row : {ReciprocalRow{0, 2}, {1, 1}, {-1, 1}}) {
        for (int l = 0; l < s.layers(); ++l) {
            out.push_back({row, l * 1.0, std::norm(s.stackingFactor(row, 3 * l)) + 0.25 * l, 0});
        }
    }
    return out;
}

void expectSameRanking(const Ranking& merged, const Ranking& whole) {
    EXPECT_EQ(merged.candidates, whole.candidates);
    EXPECT_EQ(merged.placed, whole.placed);
    ASSERT_EQ(merged.best.size(), whole.best.size());
    for (std::size_t g = 0; g < whole.best.size(); ++g) {
        SCOPED_TRACE("group " + std::to_string(g + 1));
        EXPECT_EQ(merged.best[g].r1, whole.best[g].r1);
        EXPECT_EQ(merged.best[g].rank, whole.best[g].rank);
        EXPECT_EQ(merged.best[g].members, whole.best[g].members);
        EXPECT_EQ(merged.best[g].moreMembers, whole.best[g].moreMembers);
        EXPECT_EQ(merged.best[g].candidates, whole.best[g].candidates);
    }
}

TEST(RankingMerge, PartsRankedApartMergeIntoTheRankingOfAll) {
    const ObservedPattern points(6, exactPeriod({0, 0, 2, 4, 4, 2}));
    const ObservedPattern nine(9, exactPeriod({0, 0, 2, 4, 0, 2, 4, 0, 0}));
    const LayerPattern layer(5, exactPeriod({0, 1, 2, 4, 5}), smallLayer({1.0 / 3, 0}), {});
    ASSERT_TRUE(points.mirrorImagesAlike());
    ASSERT_FALSE(layer.mirrorImagesAlike());
    struct Case {
        const CandidateScorer* pattern;
        int top;
        int memberLimit;
        std::uint32_t parts;
    };
    const Case cases[] = {
        {&points, 3, 1000, 4},   // whole groups
        {&points, 1, 2, 3},      // members cut, then mirror images added
        {&points, 5, 3, 1},      // one part
        {&points, 40, 1, 7},     // a cut among many groups of one member shown
        {&layer, 4, 2, 5},       // mirror images scored apart
        {&nine, 10, 1000, 3},    // thousands of groups a part: fingerprints in scratch files
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("top " + std::to_string(c.top) + ", members " + std::to_string(c.memberLimit) + ", parts " +
                     std::to_string(c.parts));
        const RankingOptions options{.top = c.top, .memberLimit = c.memberLimit, .threads = 2};
        const Ranking whole = rankPolytypes(*c.pattern, options);
        for (const bool keep : {false, true}) {
            std::vector<Ranking> parts;
            for (std::uint32_t k = 0; k < c.parts; ++k) {
                RankingOptions part = options;
                part.part = {k, c.parts};
                part.keepFingerprints = keep;
                part.groupMemory = 0;  // the least: the fingerprints of many groups go to scratch files
                parts.push_back(rankPolytypes(*c.pattern, part));
            }
            const Ranking merged = mergeRankings(parts, options);
            expectSameRanking(merged, whole);
            if (keep || c.parts == 1) {
                EXPECT_EQ(merged.groups, whole.groups);
                EXPECT_FALSE(merged.groupsAtMost);
            } else {
                EXPECT_GE(merged.groups, whole.groups);
                EXPECT_TRUE(merged.groupsAtMost);
            }
        }
    }
}

TEST(RankingMerge, RefusesPartsThatCannotBeOfOneListing) {
    EXPECT_THROW(mergeRankings({}, {}), std::invalid_argument);
    Ranking together, apart;
    together.mirrorImagesMerged = true;
    const std::vector<Ranking> mixed = {together, apart};
    EXPECT_THROW(mergeRankings(mixed, {}), std::invalid_argument);

    // Counts that would wrap past 2^64, and a polytype that two parts list.
    Ranking one;
    one.candidates = one.placed = one.groups = 1;
    RankedGroup group;
    group.r1 = 0.5;
    group.candidates = 1;
    group.scoredMembers = {{0, 1, 3, 2}};
    one.best = {group};
    Ranking half = one;
    half.candidates = half.placed = std::uint64_t{1} << 63;
    for (const auto& [parts, message] : std::vector<std::pair<std::vector<Ranking>, std::string>>{
             {{half, half}, "the parts' candidates add up to more than 2^64 - 1"},
             {{one, one}, "the polytype 0 1 3 2 is in two parts"}}) {
        try {
            mergeRankings(parts, {});
            ADD_FAILURE() << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

}  // namespace
}  // namespace kerv
