/*
 * Runs the setting search on rotation sequences and compares the class, labels, orientations and
 * displacements it leaves in the state with known answers. Each test passes its rotations to
 * searched, which builds a fresh state, and then only reads the result. The one- and two-layer
 * tests pin down results in detail, while the table and the 81-layer case also check the net
 * displacement at layer N.
 */
#include "engine/setting_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state_fixture.h"

namespace kerv {
namespace {

using testing::layers;

// The state's arrays count from 1, hence rtw[i - 1]. N and RTW are filled first, then analyseN
// runs ahead of settingSearch.
RecordState searched(const std::vector<std::int32_t>& rtw) {
    RecordState s;
    s.N = static_cast<int>(rtw.size());
    for (int i = 1; i <= s.N; ++i) s.RTW[i] = rtw[static_cast<std::size_t>(i - 1)];
    analyseN(s);
    settingSearch(s);
    return s;
}

// For all-blank text find_last_not_of returns npos, and npos + 1 wraps to 0, giving an empty
// string.
std::string trimmed(std::string_view text) {
    return std::string(text.substr(0, text.find_last_not_of(' ') + 1));
}

TEST(SettingSearch, ClassAOneLayer) {
    const RecordState s = searched({0});
    EXPECT_EQ(s.ICLASS, 1);
    EXPECT_EQ(trimmed(s.SETTXT.view()), "aF SETTING [4]");
    EXPECT_EQ(trimmed(s.SGSYM.view()), "C2/m");
    EXPECT_EQ(s.ROWLAB[1].view(), " 0 2 L");
    EXPECT_EQ(layers(s.IORS, 1), std::vector<int>{3});
    EXPECT_EQ(layers(s.IORI, 1), std::vector<int>{3});
    EXPECT_EQ(s.IX[1], 0);
    EXPECT_EQ(s.IY[1], 0);
    EXPECT_FALSE(s.LPASS);
}

TEST(SettingSearch, ClassBTwoLayers) {
    const RecordState s = searched({1, 5});
    EXPECT_EQ(s.ICLASS, 2);
    EXPECT_EQ(trimmed(s.SETTXT.view()), "bF SETTING; a*<b*) [4]");
    EXPECT_EQ(trimmed(s.SGSYM.view()), "C2/c");
    EXPECT_EQ(s.IORI0, 1);
    // Each rotation, added modulo 6, leads to the next orientation: 1 + 1 = 2, then 2 + 5 = 7,
    // back to 1. IORI follows the same steps, three units further on.
    EXPECT_EQ(layers(s.IORS, 2), (std::vector<int>{1, 2}));
    EXPECT_EQ(layers(s.IORI, 2), (std::vector<int>{4, 5}));
    EXPECT_EQ(layers(s.IOD, 2), (std::vector<int>{2, 1}));
    EXPECT_EQ(layers(s.IX, 2), (std::vector<int>{-1, 0}));
    EXPECT_EQ(layers(s.IY, 2), (std::vector<int>{0, 0}));
    EXPECT_EQ(s.ROWLAB[11].view(), "-2 2 L");  // set B2
    EXPECT_FALSE(s.LPASS);
}

TEST(SettingSearch, SettlesEveryPolytypeWithZeroNetDisplacement) {
    // Class a needs up to two turns; every class ends with IX(N) = IY(N) = 0.
    struct Case {
        std::vector<std::int32_t> rtw;
        int ICLASS;
        int IORI0;
        const char* row11;
        bool LPASS;
    };
    const std::vector<Case> cases = {
        {{2, 4}, 1, 5, " 2-2 L", false},          // 2M1, two turns
        {{3, 3}, 0, 3, " 2-2 L", false},          // 2Or
        {{0, 1, 2, 3}, 2, 3, " 2-2 L", false},    // class b C1, N not divisible by 3: set B1
        {{0, 2, 4}, 2, 3, " 2-2 L", true},        // class b C-1, N = 3: three passes
    };
    for (const auto& c : cases) {
        const RecordState s = searched(c.rtw);
        EXPECT_EQ(s.ICLASS, c.ICLASS);
        EXPECT_EQ(s.IORI0, c.IORI0);
        EXPECT_EQ(s.ROWLAB[11].view(), c.row11);
        EXPECT_EQ(s.LPASS, c.LPASS);
        EXPECT_EQ(s.IX[s.N], 0);
        EXPECT_EQ(s.IY[s.N], 0);
    }
}

TEST(SettingSearch, ScaledComponentsOfALongPolytype) {
    // 81 layers: components in units of 1/243; one can fall below -99.
    std::vector<std::int32_t> rtw(81, 0);
    rtw[0] = 1;
    rtw[1] = 2;
    rtw[2] = 3;
    const RecordState s = searched(rtw);
    ASSERT_EQ(s.ICLASS, 1);
    const auto& Q = s.ICLASS == 1 ? s.IX : s.IY;
    int lowest = 0;
    for (int i = 1; i <= s.N; ++i) {
        EXPECT_LE(Q[i], s.MH3);
        // With the bound above this leaves M3 consecutive integers ending at MH3, so each residue
        // modulo M3 has exactly one permitted value.
        EXPECT_GE(Q[i], s.MH3 + 1 - s.M3);
        lowest = std::min(lowest, Q[i]);
    }
    EXPECT_EQ(Q[s.N], 0);
    EXPECT_LT(lowest, -99);  // too wide for the TS field: printed as asterisks
}

}  // namespace
}  // namespace kerv
