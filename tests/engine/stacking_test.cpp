// Orientations, stacking vectors and the comparisons of a sequence with its
// transformed copies.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "engine/orientation.h"
#include "engine/sequence_tests.h"

namespace kerv {
namespace {

// Builds orientation sequences from layer rotations and compares sequences with turned, reversed
// and shifted copies, against tables of expected values. An orientation is a number from 1 to 6
// counted modulo 6, with 6 in place of a remainder of 0. orientationsFrom adds the rotations one
// by one to a start, and its result feeds odValues and stackingVectors. The symmetry comparisons
// take a sequence as a closed ring, so the layer it begins with does not matter.
TEST(Orientations, FromRtwSymbolsWithODValuesAndStackingVectors) {
    struct Case {
        std::vector<int> rtw;
        std::vector<int> orientations, odValues;
        std::vector<StackingOffset> offsets;
    };
    // The last rotation only closes the ring: {2, 2, 2} from 3 gives 3, 5 and 7, which is 1. An OD
    // value is 6 minus the orientation. The offsets are running sums folded into -1 to 1 modulo 3.
    const std::vector<Case> cases = {
        {{2, 2, 2}, {3, 5, 1}, {3, 1, 5}, {{-1, 0}, {1, 1}, {0, 0}}},
        {{1, 1, 1, 1, 1, 1},
         {3, 4, 5, 6, 1, 2},
         {3, 2, 1, 0, 5, 4},
         {{-1, 0}, {0, 1}, {-1, -1}, {0, -1}, {-1, 1}, {0, 0}}},
        // a symbol of 7 acts like 1, -1 like 5
        {{7, -1, 0}, {3, 4, 3}, {3, 2, 3}, {{-1, 0}, {0, 1}, {-1, 1}}},
        // 32-bit extremes do not overflow: INT_MAX ≡ 1, INT_MIN ≡ -2 (mod 6)
        {{INT_MAX, INT_MAX, INT_MIN, INT_MIN, 0}, {3, 4, 5, 3, 1}, {3, 2, 1, 3, 5}, {}},
    };
    for (const Case& c : cases) {
        const Orientations o = orientationsFrom(c.rtw, 3);
        EXPECT_EQ(o, c.orientations);
        EXPECT_EQ(odValues(o), c.odValues);
        // An empty list means the stacking vectors are not compared.
        if (!c.offsets.empty()) {
            EXPECT_EQ(stackingVectors(o), c.offsets);
        }
    }
}

// -7 goes up by 12 to 5, and 6 turned by 13 is 19, which is 1.
TEST(Orientations, AnyStartAndAnyTurnAreReducedToOneToSix) {
    const std::vector<std::pair<int, int>> starts = {{6, 6}, {0, 6}, {-6, 6}, {7, 1}, {8, 2}, {-1, 5}, {-7, 5}};
    for (const auto& [start, first] : starts) EXPECT_EQ(orientationsFrom(std::vector{0}, start)[0], first) << start;
    EXPECT_EQ(turned(std::vector{1, 4, 6}, -2), (Orientations{5, 2, 4}));
    EXPECT_EQ(turned(std::vector{1, 4, 6}, 3), (Orientations{4, 1, 3}));
    EXPECT_EQ(turned(std::vector{1, 4, 6}, 13), (Orientations{2, 5, 1}));
}

TEST(SequenceTests, ReversalAndCyclicComparisons) {
    struct Case {
        std::vector<int> orientations;
        bool reversible3, reversible5, reversible6;
        bool inversionCentre, mirrorParallelToLayers;
    };
    // Reversible means that each layer and its partner in the reversed ring add up to the constant
    // modulo 6: in {3, 6}, 3 + 6 = 9 fits 3 and 3 + 3 = 6 fits 6, but nothing fits 5.
    const std::vector<Case> cases = {
        {{3, 6}, true, false, true, true, true},
        {{3, 4, 5, 6, 1, 2}, true, true, true, false, false},
        {{3, 5, 1}, false, false, true, false, false},
        {{1, 4, 1, 4}, false, true, false, true, true},
        {{2, 3, 2, 1}, false, false, false, true, false},
        {{2}, false, false, false, true, false},  // one layer: the constant must be congruent to twice its orientation
        {{3}, false, false, true, true, false},
    };
    for (const Case& c : cases) {
        const auto& o = c.orientations;
        EXPECT_EQ(isReversible(o, 3), c.reversible3);
        EXPECT_EQ(isReversible(o, 5), c.reversible5);
        EXPECT_EQ(isReversible(o, 6), c.reversible6);
        EXPECT_EQ(isReversible(o, 12), c.reversible6) << "constants 6 apart agree";
        EXPECT_EQ(hasInversionCentre(o), c.inversionCentre);
        // The mirror needs the reversed order as well as a half turn: {3, 4, 5, 6, 1, 2} plus 3 is
        // a shift of itself, yet has no mirror.
        EXPECT_EQ(hasMirrorParallelToLayers(o), c.mirrorParallelToLayers);
    }
}

TEST(SequenceTests, CyclicShiftAndMatchFromAnOffset) {
    EXPECT_TRUE(equalsCyclicShift(std::vector{1, 2, 3}, std::vector{3, 1, 2}));
    EXPECT_FALSE(equalsCyclicShift(std::vector{1, 2, 3}, std::vector{3, 2, 1}));
    const std::vector<int> sequence = {1, 2, 1, 2};
    const std::vector<int> other = {9, 9, 1, 2, 1, 2};
    EXPECT_TRUE(matchesFrom(sequence, other, 2, 4));
    EXPECT_FALSE(matchesFrom(sequence, other, 0, 4));
    // A count of 0 compares nothing and so matches.
    EXPECT_TRUE(matchesFrom(sequence, other, 0, 0));
}

}  // namespace
}  // namespace kerv
