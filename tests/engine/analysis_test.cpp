// The engine through its public entry point: RTW symbols in, the analysis
// of the polytype out.
#include "kerv/analysis.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kerv {
namespace {

// Writes the symbols as one line so that a whole list can be compared at once. Each ends in a
// blank, the last one included, and an unstarred symbol keeps a blank where the star would be, so
// expected strings need both, as in "T (-1,0) T*(0,0) ".
std::string tsText(const std::vector<TsSymbol>& symbols) {
    std::string text;
    for (const TsSymbol& ts : symbols) {
        // Braces make a string of two characters, the kind and its mark; parentheses would take
        // the kind as a repeat count.
        text += std::string{ts.kind, ts.starred ? '*' : ' '} + "(" + std::to_string(ts.offset.x) + "," +
                std::to_string(ts.offset.y) + ") ";
    }
    return text;
}

TEST(Analyse, StandardPolytypesAndSettingsOfEachClass) {
    struct Case {
        // Each row sums to a multiple of 6, or the analysis would give no passes. Symbols count
        // modulo 6, so the -1 in the last row acts as 5 and takes orientation 1 to 6.
        std::vector<int> rtw;
        const char* spaceGroup;
        PolytypeClass polytypeClass;
        // In these rows A goes with even symbols alone, B with odd ones alone, and Mixed with
        // both.
        Subfamily subfamily;
        const char* setting;
        const char* firstRow;  // label of the first PID row
        // Values 1 to 6, one per layer. Each symbol is the step to the next orientation modulo 6,
        // and the last leads back to the first: 0 1 2 3 gives 6, 6, 1, 3, and 3 + 3 is 6 again.
        std::vector<int> orientations;
        // Each value is 6 minus the orientation, modulo 6: orientations 6, 6, 1, 3 give 0, 0, 5,
        // 3.
        std::vector<int> odValues;
        // The letter follows the RTW symbol, D for even and T for odd. Each list ends at (0,0).
        const char* ts;
        std::vector<float> firstPid;  // the first row, l = 0..N-1
    };
    const std::vector<Case> cases = {
        {{0}, "C2/m", PolytypeClass::A, Subfamily::A, "aF SETTING [4]", " 0 2 L", {3}, {3}, "D (0,0) ", {1.0f}},
        {{2, 4}, "C2/c", PolytypeClass::A, Subfamily::A, "aF SETTING [4]", " 0 2 L", {2, 4}, {4, 2},
         "D (0,1) D (0,0) ", {1.0f, 1.7320504f}},
        {{1, 5}, "C2/c", PolytypeClass::B, Subfamily::B, "bF SETTING; a*<b*) [4]", " 2 0 L", {4, 5}, {2, 1},
         "T (-1,0) T*(0,0) ", {2.0f, 8.74227766e-08f}},
        {{3, 3}, "Ccmm", PolytypeClass::Orthogonal, Subfamily::B, "C1 SETTING [6]", " 0 2 L", {3, 6}, {3, 0},
         "T (-1,0) T*(0,0) ", {2.0f, 0.0f}},
        {{2, 2, 2}, "P3(1)12", PolytypeClass::Orthogonal, Subfamily::A, "C1 SETTING [6]", " 0 2 L", {3, 5, 1},
         {3, 1, 5}, "D (-1,0) D (1,1) D (0,0) ", {1.7320508f, 1.7320508f, 1.7320508f}},
        {{1, 1, 1, 1, 1, 1}, "P6(1)22", PolytypeClass::Orthogonal, Subfamily::B, "C1 SETTING [6]", " 0 2 L",
         {3, 4, 5, 6, 1, 2}, {3, 2, 1, 0, 5, 4}, "T (-1,0) T*(0,1) T (-1,-1) T*(0,-1) T (-1,1) T*(0,0) ",
         {0.0f, 3.0f, 3.0f, 0.0f, 3.0f, 3.0f}},
        // class b with N = 4 not divisible by 3, subclass 1: rows exchanged and negated
        {{0, 1, 2, 3}, "C1", PolytypeClass::B, Subfamily::Mixed, "bF SETTING; a*<b*) [4]", "-2 0 L", {6, 6, 1, 3},
         {0, 0, 5, 3}, "D*(1,1) T*(-1,-1) D (1,-1) T (0,0) ", {0.99999994f, 3.34606528f, 1.73205066f, 0.896576524f}},
        // orthogonal, turned by two steps into the position of its glide plane
        {{0, 1, 3, -1, 0, 3}, "C2cm", PolytypeClass::Orthogonal, Subfamily::Mixed, "C1 SETTING [6]", " 0 2 L",
         {3, 3, 4, 1, 6, 6}, {3, 3, 2, 5, 0, 0}, "D (-1,0) T (1,0) T*(-1,1) T (1,0) D*(-1,0) T*(0,0) ",
         {4.5825758f, 1.7320509f, 1.73205006f, 1.73205018f, 1.73205149f, 1.73204863f}},
    };
    for (const Case& c : cases) {
        const Analysis a = analyse(c.rtw);
        SCOPED_TRACE(c.spaceGroup);
        // Fatal, because a polytype that does not close has no pass for the checks below to index.
        ASSERT_TRUE(a.closes);
        EXPECT_EQ(a.spaceGroup, c.spaceGroup);
        EXPECT_EQ(a.polytypeClass(), c.polytypeClass);
        EXPECT_EQ(a.subfamily, c.subfamily);
        EXPECT_EQ(a.setting.text, c.setting);
        EXPECT_EQ(a.setting.rows[0].label, c.firstRow);
        ASSERT_EQ(a.passes.size(), 1u);
        const Pass& pass = a.passes[0];
        EXPECT_EQ(pass.orientations, c.orientations);
        EXPECT_EQ(pass.odValues, c.odValues);
        EXPECT_EQ(tsText(pass.tsSymbols), c.ts);
        // Must hold before the loop, which uses the layer count to index both the PID and the
        // expected row.
        ASSERT_EQ(pass.pid.layers(), a.layers());
        for (int l = 0; l < a.layers(); ++l) {
            // The tolerance is absolute because some expected values are zero or a rounding
            // residue such as 8.7e-08, where a relative one would fail on noise.
            EXPECT_NEAR(pass.pid.at(0, l), c.firstPid[static_cast<std::size_t>(l)], 1e-5f);
        }
    }
}

TEST(Analyse, ClassBWithNDivisibleByThreeIsReportedInThreeTurnedPasses) {
    const Analysis a = analyse(std::vector{0, 2, 4});
    EXPECT_EQ(a.spaceGroup, "C-1");
    EXPECT_EQ(a.shownRows(), 12);
    EXPECT_EQ(a.period, (PeriodFactors{3, 1, 3, 1, 0}));
    ASSERT_EQ(a.passes.size(), 3u);
    // Each pass turns the one before by two steps modulo 6: 6, 6, 2 becomes 2, 2, 4 and then 4, 4,
    // 6. The differences between layers, and so the RTW symbols, stay the same.
    const std::vector<std::vector<int>> orientations = {{6, 6, 2}, {2, 2, 4}, {4, 4, 6}};
    const std::vector<std::string> ts = {"D*(1,1) D*(-1,2) D*(0,0) ", "D*(1,-2) D*(-1,-4) D*(0,0) ",
                                         "D*(1,4) D*(-1,-1) D*(0,0) "};
    // Turning moves the row by one place in l: the second pass has at l = 0 what the first has at
    // l = 1, up to rounding.
    const std::vector<float> firstPid[] = {{1.34729588f, 0.879385114f, 2.53208971f},
                                           {0.879385531f, 2.53208876f, 1.34729683f},
                                           {2.53208876f, 1.34729636f, 0.879385233f}};
    for (std::size_t p = 0; p < 3; ++p) {
        EXPECT_EQ(a.passes[p].number, static_cast<int>(p + 1));
        EXPECT_EQ(a.passes[p].orientations, orientations[p]);
        EXPECT_EQ(tsText(a.passes[p].tsSymbols), ts[p]);
        for (int l = 0; l < 3; ++l) {
            EXPECT_NEAR(a.passes[p].pid.at(0, l), firstPid[p][static_cast<std::size_t>(l)], 1e-5f);
        }
    }
}

TEST(Analyse, ComponentsOfALongClassAPolytypeAreCountedInUnitsOfTheSeries) {
    // 81 layers: the X components in units of 1/243 of the edge, in -121..121,
    // the net displacement 0; some too wide for the report's TS field.
    std::vector<int> rtw(81, 0);
    // The three symbols sum to 6, so the sequence closes, and the 78 zeros after them leave the
    // orientation unchanged.
    rtw[0] = 1;
    rtw[1] = 2;
    rtw[2] = 3;
    const Analysis a = analyse(rtw);
    ASSERT_EQ(a.polytypeClass(), PolytypeClass::A);
    EXPECT_EQ(a.period, (PeriodFactors{81, 4, 81, 1, 0}));
    EXPECT_EQ(a.period.offsetDenominator(), 243);
    // Starting both at 0 adds no false extreme, since the last offset is checked to be (0,0).
    int lowest = 0;
    int highest = 0;
    for (const TsSymbol& ts : a.passes[0].tsSymbols) {
        lowest = std::min(lowest, ts.offset.x);
        highest = std::max(highest, ts.offset.x);
    }
    EXPECT_EQ(a.passes[0].tsSymbols.back().offset, (StackingOffset{0, 0}));
    // The range -121 to 121 holds exactly 243 values, one for each residue of the denominator.
    EXPECT_GE(lowest, -121);
    EXPECT_LE(highest, 121);
    // Shows that the input really reaches components of four characters, sign included; the two
    // bounds above would also pass with small offsets.
    EXPECT_LT(lowest, -99);
}

TEST(Analyse, SymbolsThatDoNotCloseGiveOnlyTheVerdict) {
    // The sum is 7, one more than a closing sequence of six ones.
    const Analysis a = analyse(std::vector{1, 1, 1, 1, 1, 2});
    EXPECT_FALSE(a.closes);
    EXPECT_EQ(a.rtw, (std::vector{1, 1, 1, 1, 1, 2}));
    EXPECT_TRUE(a.passes.empty());
    EXPECT_TRUE(a.spaceGroup.empty());
    // 2^32 + 2 closes; summed in 32 bits it would wrap to 2
    EXPECT_TRUE(closes(std::vector<int>{2147483647, 2147483647, 4}));
}

TEST(Analyse, RefusesLayerCountsOutsideOneTo99) {
    EXPECT_THROW(analyse(std::vector<int>{}), std::invalid_argument);
    // A hundred zeros sum to 0 and would close, so it is the count alone that is refused.
    EXPECT_THROW(analyse(std::vector<int>(100, 0)), std::invalid_argument);
    EXPECT_NO_THROW(analyse(std::vector<int>(99, 0)));
}

TEST(PeriodFactors, PowerOfThreeSubclassAndK) {
    struct Case {
        int layers;
        PeriodFactors expected;
    };
    // The fields are N, n, 3^n, the subclass r and K, with N = 3^n (3K + r) and r either 1 or 2.
    // For example 45 = 9 * 5 and 5 = 3 * 1 + 2, which gives {45, 2, 9, 2, 1}; 7 has no factor 3,
    // so n is 0 and 7 = 3 * 2 + 1.
    const std::vector<Case> cases = {
        {1, {1, 0, 1, 1, 0}},  {2, {2, 0, 1, 2, 0}},    {3, {3, 1, 3, 1, 0}},    {6, {6, 1, 3, 2, 0}},
        {7, {7, 0, 1, 1, 2}},  {18, {18, 2, 9, 2, 0}},  {45, {45, 2, 9, 2, 1}},  {81, {81, 4, 81, 1, 0}},
        {99, {99, 2, 9, 2, 3}},
    };
    for (const Case& c : cases) EXPECT_EQ(periodFactors(c.layers), c.expected) << c.layers;
}

}  // namespace
}  // namespace kerv
