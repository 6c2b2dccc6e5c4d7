// The space group of the ideal structure, against the classic symbol.
#include "kerv/ideal_structure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "kerv/analysis.h"

namespace kerv {
namespace {

struct Polytype {
    std::string symbol;
    std::vector<int> orientations;
};

// The classic symbol and the reported orientation sequence (pass 1) of the
// polytype of the RTW symbols `rtw`.
Polytype reported(const std::string& rtw) {
    std::istringstream in(rtw);
    const std::vector<int> symbols{std::istream_iterator<int>(in), std::istream_iterator<int>()};
    const Analysis a = analyse(symbols);
    EXPECT_TRUE(a.closes) << rtw;
    if (!a.closes) return {};
    return {a.spaceGroup, a.passes.front().orientations};
}

TEST(IdealStructure, SpaceGroupBesideTheClassicSymbol) {
    struct Case {
        const char* rtw;
        const char* classic;
        int number;
        bool agrees;
    };
    const std::vector<Case> cases = {
        {"0", "C2/m", 12, true},                          // 1M
        {"2 4", "C2/c", 15, true},                        // 2M1
        {"1 5", "C2/c", 15, true},                        // 2M2
        {"3 3", "Ccmm", 63, true},                        // 2Or
        {"2 2 2", "P3(1)12", 151, true},                  // 3T
        {"1 1 1 1 1 1", "P6(1)22", 178, true},            // 6H
        {"-2 -2 -2", "P3(2)12", 153, true},               // enantiomorph of 3T
        {"-1 -1 -1 -1 -1 -1", "P6(5)22", 179, true},      // enantiomorph of 6H
        {"0 2 0 2 0 2", "C2", 151, false},                // three-fold screw axis through two layers
        {"0 1 3 -1 0 3", "C2cm", 6, false},               // only the mirror parallel to the layers
        {"0 1 2 0 1 2", "C1", 4, false},                  // two-fold screw axis along c
    };
    for (const Case& c : cases) {
        const auto polytype = reported(c.rtw);
        EXPECT_EQ(polytype.symbol, c.classic) << c.rtw;
        const auto group = spaceGroupOf(idealStructure(polytype.orientations));
        ASSERT_TRUE(group.has_value()) << c.rtw;
        EXPECT_EQ(group->number, c.number) << c.rtw;
        EXPECT_EQ(group->number == classicSpaceGroupNumber(polytype.symbol), c.agrees) << c.rtw;

        // Turning every layer alike turns the whole crystal: same space group.
        for (int turn = 1; turn < 6; ++turn) {
            std::vector<int> turned = polytype.orientations;
            for (int& o : turned) o += turn;
            const auto same = spaceGroupOf(idealStructure(turned));
            ASSERT_TRUE(same.has_value()) << c.rtw;
            EXPECT_EQ(same->number, c.number) << c.rtw << " turned by " << turn;
        }
    }
}

TEST(IdealStructure, LongRunsOfLikeLayersAreFound) {
    // 99 layers of one orientation are 1M, and a few turned layers before 89
    // like ones leave no symmetry; both cells would be very oblique if the
    // staggers were not reduced by whole net vectors.
    const std::vector<int> oneOrientation(99, 4);
    std::vector<int> fault = {4, 5, 6, 1, 1, 1, 1};
    fault.resize(93, 4);
    for (const auto& [orientations, number] : {std::pair{oneOrientation, 12}, std::pair{fault, 1}}) {
        const auto group = spaceGroupOf(idealStructure(orientations));
        ASSERT_TRUE(group.has_value()) << orientations.size();
        EXPECT_EQ(group->number, number) << orientations.size();
    }
}

}  // namespace
}  // namespace kerv
