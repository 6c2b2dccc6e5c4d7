/*
 * Checks comparisons of layer orientation sequences on small hand-made states, one table serving
 * the reversal and cyclic tests and a separate array the pointwise match. REVTEST answers through
 * its argument: p becomes 0 on a match and otherwise keeps its value.
 */
#include "engine/sequence_tests.h"

#include <gtest/gtest.h>

#include <vector>

#include "state_fixture.h"

namespace kerv {
namespace {

std::int32_t revtest(const RecordState& s, std::int32_t p) {
    REVTEST(s, p);
    return p;
}

TEST(SequenceTests, ReversalAndCyclicComparisons) {
    struct Case {
        std::vector<int> IORI;
        // {3, 5, 1} with p = 6: 6 - IORI gives 3, 1, 5, read backwards 5, 1, 3, a rotation of the
        // sequence, so p becomes 0.
        std::int32_t rev3, rev5, rev6;  // p after REVTEST(3), (5), (6)
        bool revcyc, halfcyc;
    };
    const std::vector<Case> cases = {
        {{3, 6}, 0, 5, 0, true, true},
        {{3, 4, 5, 6, 1, 2}, 0, 0, 0, false, false},
        {{3, 5, 1}, 3, 5, 0, false, false},
        {{1, 4, 1, 4}, 3, 0, 6, true, true},
        {{2, 3, 2, 1}, 3, 5, 6, true, false},
        {{2}, 3, 5, 6, true, false},  // one layer: p must be congruent to 2 x IORI(1)
        {{3}, 3, 5, 0, true, false},
    };
    for (const auto& c : cases) {
        const RecordState s = testing::withOrientations(c.IORI);
        EXPECT_EQ(revtest(s, 3), c.rev3);
        EXPECT_EQ(revtest(s, 5), c.rev5);
        EXPECT_EQ(revtest(s, 6), c.rev6);
        EXPECT_EQ(revtest(s, 12), c.rev6 == 0 ? 0 : 12) << "p and p + 6 agree";
        // Start from the opposite answer, so that a call that never writes f fails.
        bool f = !c.revcyc;
        REVCYC(s, f);
        EXPECT_EQ(f, c.revcyc);
        f = !c.halfcyc;
        HALFCYC(s, f);
        EXPECT_EQ(f, c.halfcyc);
    }
}

TEST(SequenceTests, PointwiseMatchWithOffset) {
    const RecordState s = testing::withOrientations({1, 2, 1, 2});
    Sequence A{};
    const int values[] = {0, 9, 9, 1, 2, 1, 2};
    for (int i = 0; i < 7; ++i) A[i] = values[i];
    // Offset 2 lines up IORI(1..4) with A[3..6]; a length of 0 matches trivially.
    EXPECT_TRUE(PTMATCH(s, A, 2, 4));
    EXPECT_FALSE(PTMATCH(s, A, 0, 4));
    EXPECT_TRUE(PTMATCH(s, A, 0, 0));
}

}  // namespace
}  // namespace kerv
