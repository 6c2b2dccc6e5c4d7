/*
 * Runs computePID on small states and compares PIDTAB, XS and YS with closed-form values or
 * symmetry relations. N is set first, then analyseN runs, and computePID comes last; settingSearch
 * goes between them when the input is RTW symbols, while the other tests write IX, IY and ICLASS
 * directly. Index L of a row is stored in column L + 1.
 */
#include "engine/pid_compute.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "state_fixture.h"
#include "engine/setting_search.h"

namespace kerv {
namespace {

TEST(PIDCompute, TwoLayersWithOneStaggeredLayer) {
    RecordState s;
    s.N = 2;
    analyseN(s);
    s.ICLASS = 0;
    s.IX[1] = -1;  // XS = (-1/3, 0), YS = (0, 0)
    computePID(s);
    for (int r = 1; r <= NROWS; ++r) {
        const bool hZero = PIDROWS[r].h == 0;
        EXPECT_NEAR(s.PIDTAB[r][1], hZero ? 2.0f : 1.0f, 1e-6f) << r;
        EXPECT_NEAR(s.PIDTAB[r][2], hZero ? 0.0f : std::sqrt(3.0f), 1e-5f) << r;
    }
    EXPECT_FLOAT_EQ(s.XS[1], -1.0f / 3.0f);
}

TEST(PIDCompute, OppositeRowsAreConjugateAndValuesBounded) {
    // A class-a polytype of 7 layers; rows r and its opposite r' satisfy
    // PID(r', N - L) = PID(r, L).
    RecordState s;
    s.N = 7;
    const std::int32_t rtw[] = {1, 2, 0, 5, 3, 1, 0};
    for (int i = 1; i <= 7; ++i) s.RTW[i] = rtw[i - 1];
    analyseN(s);
    settingSearch(s);
    computePID(s);
    const int opposite[][2] = {{1, 4}, {2, 6}, {3, 5}, {7, 10}, {8, 12}, {9, 11}};
    for (const auto& pair : opposite) {
        // L = 0 is its own partner, as N is 0 modulo N, so it is compared outside the loop;
        // inside, it would reach column N + 1.
        EXPECT_NEAR(s.PIDTAB[pair[0]][1], s.PIDTAB[pair[1]][1], 1e-4f);
        for (int L = 1; L < s.N; ++L) {
            EXPECT_NEAR(s.PIDTAB[pair[1]][s.N - L + 1], s.PIDTAB[pair[0]][L + 1], 1e-4f) << L;
        }
    }
    for (int r = 1; r <= NROWS; ++r) {
        for (int L = 0; L < s.N; ++L) {
            EXPECT_GE(s.PIDTAB[r][L + 1], 0.0f);
            EXPECT_LE(s.PIDTAB[r][L + 1], 7.0f + 1e-5f);
        }
    }
}

TEST(PIDCompute, ClassScalingOnlyWhenThreeDividesN) {
    RecordState s;
    s.N = 6;
    analyseN(s);  // NP3 = 3
    s.IX[1] = 2;
    s.IY[1] = -4;
    const std::vector<std::pair<int, std::pair<float, float>>> cases = {
        {0, {2.0f / 3.0f, -4.0f / 3.0f}},
        {1, {(2.0f * (1.0f / 3.0f)) * (1.0f / 3.0f), -4.0f / 3.0f}},
        {2, {2.0f / 3.0f, (-4.0f * (1.0f / 3.0f)) * (1.0f / 3.0f)}},
    };
    for (const auto& [ICLASS, expected] : cases) {
        // Only ICLASS changes between calls, so XS and YS must be derived afresh from IX and IY
        // each time: x goes from 2/3 to 2/9 for class 1, then back to 2/3 for class 2.
        s.ICLASS = ICLASS;
        computePID(s);
        EXPECT_EQ(s.XS[1], expected.first) << ICLASS;
        EXPECT_EQ(s.YS[1], expected.second) << ICLASS;
    }
}

}  // namespace
}  // namespace kerv
