#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state_fixture.h"
#include "engine/plane_tests.h"
#include "engine/space_group.h"
#include "engine/symdet.h"

namespace kerv {
namespace {

using testing::layers;
using testing::withOrientations;

std::string symbol(const RecordState& s) {
    std::string text(s.SGSYM.view());
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(PlaneTests, TurnThePolytypeIntoTheStandardPosition) {
    using Test = void (*)(RecordState&, bool&);
    struct Case {
        const char* name;
        Test test;
        std::vector<int> IORI;
        bool result;
        int turn;                   // decrease of IORI0
        std::vector<int> IORIafter;
    };
    const std::vector<Case> cases = {
        {"GLIDB stage 3", GLIDB, {1, 2}, true, 0, {1, 2}},
        {"GLIDB stage 2", GLIDB, {3, 4}, true, 2, {1, 2}},
        {"MIRRA stage 1", MIRRA, {1, 4, 4, 1}, true, 1, {6, 3, 3, 6}},
        {"MIRRA stage 2", MIRRA, {2, 5, 2}, true, 2, {6, 3, 6}},
        {"MIRRA stage 3", MIRRA, {3, 6, 6}, true, 0, {3, 6, 6}},
        {"MIRRA fails", MIRRA, {3, 4}, false, 0, {3, 4}},
        {"GLIDA stage 3", GLIDA, {2, 4}, true, 0, {2, 4}},
        {"GLIDA fails", GLIDA, {3, 4, 6, 1}, false, 0, {3, 4, 6, 1}},
        {"glide on one layer", GLIDB, {5}, true, 1, {4}},
    };
    for (const auto& c : cases) {
        RecordState s = withOrientations(c.IORI);
        const int IORI0 = s.IORI0;
        bool result = !c.result;
        c.test(s, result);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(IORI0 - s.IORI0, c.turn) << c.name;
        EXPECT_EQ(layers(s.IORI, s.N), c.IORIafter) << c.name;
        for (int i = 1; i <= s.N; ++i) EXPECT_EQ(s.IOD[i], (6 - s.IORI[i]) % 6) << c.name;
    }
}

TEST(SpaceGroup, SymbolFromFlags) {
    struct Case {
        std::vector<int> IORI;
        bool L2AX, LGLIDE, LMIRR;
        const char* symbol;
    };
    const std::vector<Case> cases = {
        {{1, 2, 3}, true, true, true, "C2/c"},   {{1, 2, 3}, true, false, true, "C2/m"},
        {{1, 2, 3}, true, false, false, "C2"},   {{1, 2, 3}, false, true, true, "Cc"},
        {{1, 2, 3}, false, false, true, "Cm"},   {{1, 2, 3}, false, false, false, "C1"},
        {{1, 2, 1}, false, false, false, "C-1"}, {{4}, false, false, false, "C-1"},
    };
    for (const auto& c : cases) {
        RecordState s = withOrientations(c.IORI);
        SPGRP(s, c.L2AX, c.LGLIDE, c.LMIRR);
        EXPECT_EQ(symbol(s), c.symbol);
    }
}

TEST(SpaceGroup, LineCarriesTheWholeSymbolField) {
    RecordState s;
    s.SGSYM = "C-1";
    std::ostringstream out;
    Report report(out);
    writeSpaceGroup(s, report);
    EXPECT_EQ(out.str(), "  SPACE GROUP: C-1      \r\n");
}

TEST(Symdet, OrthogonalPolytypes) {
    struct Case {
        std::vector<int> IORI;  // as the setting search leaves it, IORI0 = 3
        const char* symbol;
        int IORI0after;
        std::vector<int> IORIafter;  // empty: not checked
    };
    const std::vector<Case> cases = {
        {{3, 6}, "Ccmm", 3, {3, 6}},
        {{3, 5, 1}, "P3(1)12", 3, {3, 5, 1}},
        {{3, 1, 5}, "P3(2)12", 3, {}},
        {{3, 3, 3}, "C2/m", 3, {3, 3, 3}},
        {{3, 4, 6, 1}, "C222(1)", 1, {1, 2, 4, 5}},
        {{3, 4, 1, 6}, "C2cm", 1, {1, 2, 5, 4}},
        {{3, 5, 2, 6}, "Cc2m", 2, {}},
        {{3, 4, 5, 6, 1, 2}, "P6(1)22", 3, {}},
        {{3, 2, 1, 6, 5, 4}, "P6(5)22", 3, {}},
        {{3, 3, 3, 4, 1}, "C1", 3, {}},
        {{3, 3, 5, 4, 5}, "C-1", 3, {}},
        {{3, 4, 6, 2, 1, 5}, "Cc", 2, {}},
    };
    for (const auto& c : cases) {
        RecordState s = withOrientations(c.IORI);
        SYMDET(s);
        EXPECT_EQ(symbol(s), c.symbol);
        EXPECT_EQ(s.IORI0, c.IORI0after) << c.symbol;
        if (!c.IORIafter.empty()) {
            EXPECT_EQ(layers(s.IORI, s.N), c.IORIafter) << c.symbol;
        }
    }
}

}  // namespace
}  // namespace kerv
