// The PID computation on given stacking offsets.
#include "engine/pid.h"

#include <gtest/gtest.h>

#include <vector>

#include "kerv/analysis.h"

namespace kerv {
namespace {

std::vector<TsSymbol> offsets(const std::vector<StackingOffset>& values) {
    std::vector<TsSymbol> symbols;
    for (const StackingOffset& offset : values) symbols.push_back({'D', false, offset});
    return symbols;
}

TEST(Pid, TwoLayersWithOneStaggeredLayer) {
    // x = (-1/3, 0), y = (0, 0): rows with h = 0 see no stagger
    const PidTable pid = computePid(offsets({{-1, 0}, {0, 0}}), PolytypeClass::Orthogonal, periodFactors(2));
    for (int r = 0; r < pidRowCount; ++r) {
        const bool hZero = pidPhaseIndices[static_cast<std::size_t>(r)][0] == 0;
        EXPECT_NEAR(pid.at(r, 0), hZero ? 2.0f : 1.0f, 1e-6f) << r;
        EXPECT_NEAR(pid.at(r, 1), hZero ? 0.0f : 1.7320508f, 1e-5f) << r;
    }
}

TEST(Pid, OppositeRowsAreConjugateAndValuesBounded) {
    // A class-a polytype of 7 layers; row r and its opposite r' satisfy
    // PID(r', N - L) = PID(r, L).
    const Analysis a = analyse(std::vector{1, 2, 0, 5, 3, 1, 0});
    ASSERT_EQ(a.polytypeClass(), PolytypeClass::A);
    const PidTable& pid = a.passes[0].pid;
    const int opposite[][2] = {{0, 3}, {1, 5}, {2, 4}, {6, 9}, {7, 11}, {8, 10}};
    for (const auto& pair : opposite) {
        EXPECT_NEAR(pid.at(pair[0], 0), pid.at(pair[1], 0), 1e-4f);
        for (int l = 1; l < 7; ++l) EXPECT_NEAR(pid.at(pair[1], 7 - l), pid.at(pair[0], l), 1e-4f) << l;
    }
    for (int r = 0; r < pidRowCount; ++r) {
        for (const float value : pid.row(r)) {
            EXPECT_GE(value, 0.0f);
            EXPECT_LE(value, 7.0f + 1e-5f);
        }
    }
}

TEST(Pid, PositionsScaledAlongTheClassDirectionOnlyWhenThreeDividesN) {
    const std::vector<TsSymbol> symbols = offsets({{2, -4}});
    struct Case {
        PolytypeClass polytypeClass;
        float x, y;
    };
    const std::vector<Case> cases = {
        {PolytypeClass::Orthogonal, 2.0f / 3.0f, -4.0f / 3.0f},
        {PolytypeClass::A, 0.222222239f, -4.0f / 3.0f},
        {PolytypeClass::B, 2.0f / 3.0f, -0.444444478f},
    };
    for (const Case& c : cases) {
        const LayerPositions six = layerPositions(symbols, c.polytypeClass, periodFactors(6));
        EXPECT_EQ(six.x[0], c.x);
        EXPECT_EQ(six.y[0], c.y);
        const LayerPositions four = layerPositions(symbols, c.polytypeClass, periodFactors(4));
        EXPECT_EQ(four.x[0], 2.0f / 3.0f);
        EXPECT_EQ(four.y[0], -4.0f / 3.0f);
    }
}

}  // namespace
}  // namespace kerv
