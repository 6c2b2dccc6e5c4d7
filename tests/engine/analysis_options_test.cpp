// The analysis without its PID, as listings use it, and the space-group
// symbols it can give.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kerv/analysis.h"
#include "kerv/enumeration.h"

namespace kerv {
namespace {

TEST(AnalysisOptions, WithoutPidEverythingElseIsTheSame) {
    // Every polytype of up to 6 layers: each class and subfamily, the
    // polytypes reported in three passes, every kind of turn into the setting.
    int compared = 0;
    int threePass = 0;
    for (int layers = 1; layers <= 6; ++layers) {
        forEachPolytype(layers, {}, [&](std::span<const int> rtw) {
            const Analysis full = analyse(rtw);
            const Analysis bare = analyse(rtw, {.pid = false});
            const std::string where = ::testing::PrintToString(std::vector(rtw.begin(), rtw.end()));
            EXPECT_EQ(bare.spaceGroup, full.spaceGroup) << where;
            EXPECT_EQ(bare.setting.text, full.setting.text) << where;
            EXPECT_EQ(bare.subfamily, full.subfamily) << where;
            EXPECT_EQ(bare.period, full.period) << where;
            EXPECT_EQ(bare.passes.size(), full.passes.size()) << where;
            for (std::size_t p = 0; p < std::min(bare.passes.size(), full.passes.size()); ++p) {
                EXPECT_EQ(bare.passes[p].orientations, full.passes[p].orientations) << where;
                EXPECT_EQ(bare.passes[p].odValues, full.passes[p].odValues) << where;
                EXPECT_EQ(bare.passes[p].tsSymbols, full.passes[p].tsSymbols) << where;
                EXPECT_EQ(bare.passes[p].pid.layers(), 0) << where;
                EXPECT_TRUE(bare.passes[p].pid.row(0).empty()) << where;  // as the JSON Lines read it
                EXPECT_EQ(full.passes[p].pid.layers(), layers) << where;
            }
            ++compared;
            threePass += full.passes.size() == 3 ? 1 : 0;
            return true;
        });
    }
    EXPECT_EQ(compared, 914);
    EXPECT_GT(threePass, 0);
}

TEST(AnalysisOptions, SpaceGroupSymbolsAreThoseTheAnalysisGives) {
    // Up to 7 layers every symbol occurs (Cm first at 7).
    std::set<std::string> given;
    for (int layers = 1; layers <= 7; ++layers) {
        forEachPolytype(layers, {}, [&](std::span<const int> rtw) {
            given.insert(analyse(rtw, {.pid = false}).spaceGroup);
            return true;
        });
    }
    std::set<std::string> listed;
    for (const std::string_view symbol : spaceGroupSymbols()) listed.emplace(symbol);
    EXPECT_EQ(given, listed);
    EXPECT_EQ(spaceGroupSymbols().size(), listed.size()) << "a symbol listed twice";
}

}  // namespace
}  // namespace kerv
