// Symmetry elements of orientation sequences, the turn each needs, and the
// space-group symbols they give.
#include "engine/symmetry.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/orientation.h"

namespace kerv {
namespace {

// Checks which symmetry planes are found in an orientation sequence, how far it must be turned to
// bring them into the standard position, and which space-group symbol follows. The plane finders
// return that turn in steps of 60 degrees, or nothing if there is no such plane.
// orthogonalSymmetry gives a symbol with its turn, and turned applies the turn to the sequence.
TEST(PlaneTests, FindTheTurnIntoTheStandardPosition) {
    using Test = std::optional<int> (*)(std::span<const int>);
    struct Case {
        const char* name;
        Test test;
        std::vector<int> orientations;
        std::optional<int> turn;
    };
    // A mirror needs twice each orientation to agree modulo 6: {1, 4, 4, 1} gives 2 and 8, both 2,
    // and a turn of -1 brings them to 0. A glide pairs layers half a period apart: {3, 4} sums to
    // 7, and a turn of -2 makes it 3, as in {1, 2}.
    const std::vector<Case> cases = {
        {"glide b, third constant", findGlideB, {1, 2}, 0},
        {"glide b, second constant", findGlideB, {3, 4}, -2},
        {"mirror, first constant", findMirror, {1, 4, 4, 1}, -1},
        {"mirror, second constant", findMirror, {2, 5, 2}, -2},
        {"mirror, third constant", findMirror, {3, 6, 6}, 0},
        {"no mirror", findMirror, {3, 4}, std::nullopt},
        {"glide a, third constant", findGlideA, {2, 4}, 0},
        {"no glide a", findGlideA, {3, 4, 6, 1}, std::nullopt},
        {"glide on one layer", findGlideB, {5}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.test(c.orientations), c.turn) << c.name;
}

TEST(SpaceGroup, MonoclinicAndTriclinicSymbols) {
    struct Case {
        std::vector<int> orientations;
        bool twoFold, glide, mirror;
        const char* symbol;
    };
    // A glide takes precedence over a mirror in the symbol. With no flag set the sequence itself
    // decides: {1, 2, 1} reads the same backwards and gives C-1, {1, 2, 3} does not.
    const std::vector<Case> cases = {
        {{1, 2, 3}, true, true, true, "C2/c"},   {{1, 2, 3}, true, false, true, "C2/m"},
        {{1, 2, 3}, true, false, false, "C2"},   {{1, 2, 3}, false, true, true, "Cc"},
        {{1, 2, 3}, false, false, true, "Cm"},   {{1, 2, 3}, false, false, false, "C1"},
        {{1, 2, 1}, false, false, false, "C-1"}, {{4}, false, false, false, "C-1"},
    };
    for (const Case& c : cases) EXPECT_EQ(monoclinicSymbol(c.orientations, c.twoFold, c.glide, c.mirror), c.symbol);
}

TEST(SpaceGroup, OrthogonalPolytypesWithTheirTurn) {
    struct Case {
        std::vector<int> orientations;  // as the setting search leaves them
        const char* symbol;
        int turn;
        std::vector<int> turnedOrientations;  // empty: not checked
    };
    // In {3, 4, 6, 2, 1, 5} layers three apart sum to 5, 5 and 11, all 5 modulo 6; the turn of -1
    // takes 2 off each sum and leaves 3.
    const std::vector<Case> cases = {
        {{3, 6}, "Ccmm", 0, {3, 6}},
        {{3, 5, 1}, "P3(1)12", 0, {3, 5, 1}},
        {{3, 1, 5}, "P3(2)12", 0, {}},
        {{3, 3, 3}, "C2/m", 0, {3, 3, 3}},
        {{3, 4, 6, 1}, "C222(1)", -2, {1, 2, 4, 5}},
        {{3, 4, 1, 6}, "C2cm", -2, {1, 2, 5, 4}},
        {{3, 5, 2, 6}, "Cc2m", -1, {}},
        {{3, 4, 5, 6, 1, 2}, "P6(1)22", 0, {}},
        {{3, 2, 1, 6, 5, 4}, "P6(5)22", 0, {}},
        {{3, 3, 3, 4, 1}, "C1", 0, {}},
        {{3, 3, 5, 4, 5}, "C-1", 0, {}},
        {{3, 4, 6, 2, 1, 5}, "Cc", -1, {}},
    };
    for (const Case& c : cases) {
        const SymmetryVerdict verdict = orthogonalSymmetry(c.orientations);
        EXPECT_EQ(verdict.spaceGroup, c.symbol);
        EXPECT_EQ(verdict.turn, c.turn) << c.symbol;
        if (!c.turnedOrientations.empty()) {
            EXPECT_EQ(turned(c.orientations, verdict.turn), c.turnedOrientations) << c.symbol;
        }
    }
}

}  // namespace
}  // namespace kerv
