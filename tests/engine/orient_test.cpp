/*
 * Checks ORIENT on a RecordState filled by hand: N, the RTW symbols and the start orientation
 * IORI0 go in, and the per-layer results are read back. The state's arrays are used from index 1,
 * while the test tables start at 0, hence the i - 1 shifts. Expected values come from fixed tables
 * or from a running sum reduced to 1..6.
 */
#include "engine/orient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "state_fixture.h"

namespace kerv {
namespace {

using testing::layers;

TEST(Orient, DerivesOrientationsODValuesAndStackingComponents) {
    struct Case {
        std::vector<std::int32_t> rtw;
        std::vector<int> IORI, IOD, IX, IY;
    };
    const std::vector<Case> cases = {
        {{2, 2, 2}, {3, 5, 1}, {3, 1, 5}, {-1, 1, 0}, {0, 1, 0}},
        {{1, 1, 1, 1, 1, 1}, {3, 4, 5, 6, 1, 2}, {3, 2, 1, 0, 5, 4}, {-1, 0, -1, 0, -1, 0}, {0, 1, -1, -1, 1, 0}},
        // a symbol of 7 acts like 1, -1 like 5
        {{7, -1, 0}, {3, 4, 3}, {3, 2, 3}, {-1, 0, -1}, {0, 1, 1}},
    };
    for (const auto& c : cases) {
        RecordState s;
        s.N = static_cast<int>(c.rtw.size());
        for (int i = 1; i <= s.N; ++i) s.RTW[i] = c.rtw[static_cast<std::size_t>(i - 1)];
        s.IORI0 = 3;
        ORIENT(s);
        // From start 3, symbols 2 and 2 give 3, 5 and 7, which reduces to 1; the last symbol
        // affects no IORI value.
        EXPECT_EQ(layers(s.IORI, s.N), c.IORI);
        EXPECT_EQ(layers(s.IOD, s.N), c.IOD);
        EXPECT_EQ(layers(s.IX, s.N), c.IX);
        EXPECT_EQ(layers(s.IY, s.N), c.IY);
    }
}

TEST(Orient, ReducesAnyStartOrientation) {
    const std::vector<std::pair<int, int>> cases = {{6, 6}, {0, 6}, {-6, 6}, {7, 1}, {8, 2}, {-1, 5}, {-7, 5}};
    for (const auto& [IORI0, IORI1] : cases) {
        RecordState s;
        s.N = 1;
        s.IORI0 = IORI0;
        ORIENT(s);
        EXPECT_EQ(s.IORI[1], IORI1) << IORI0;
        EXPECT_EQ(s.IOD[1], (6 - IORI1) % 6) << IORI0;
    }
}

TEST(Orient, ExtremeSymbolsDoNotOverflow) {
    constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t highest = std::numeric_limits<std::int32_t>::max();
    RecordState s;
    s.N = 5;
    const std::int32_t rtw[] = {highest, highest, lowest, lowest, 0};
    for (int i = 1; i <= s.N; ++i) s.RTW[i] = rtw[i - 1];
    s.IORI0 = 3;
    ORIENT(s);
    std::int64_t orientation = 3;
    for (int i = 2; i <= s.N; ++i) {
        orientation += rtw[i - 2];
        // The 64-bit sum cannot wrap: 3 + 2147483647 = 2147483650 leaves remainder 4. Remainder 0
        // stands for orientation 6.
        const auto expected = static_cast<std::int32_t>(((orientation % 6) + 6) % 6);
        EXPECT_EQ(s.IORI[i], expected == 0 ? 6 : expected) << i;
    }
}

}  // namespace
}  // namespace kerv
