// The space group of the ideal structure, against the classic symbol.
#include "kerv/ideal_structure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <random>
#include <set>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "kerv/analysis.h"
#include "kerv/enumeration.h"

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

TEST(IdealStructure, SpaceGroupsByNumberAndByAnySpellingOfTheirSymbol) {
    const std::vector<std::pair<const char*, int>> named = {
        {"151", 151},       {"6", 6},           {"230", 230},        {"P3_112", 151},    {"P 3_1 1 2", 151},
        {"P3(1)12", 151},   {"P3₁12", 151},     {"Pm", 6},           {"P 1 m 1", 6},     {"C2cm", 40},
        {"Ama2", 40},       {"P 1 2_1/a 1", 14},     {"P-3m1", 164},      {"P3̄m1", 164},      {"P3\u0305m1", 164},
        {"0", 0},           {"231", 0},         {"1000", 0},         {"", 0},            {"P7", 0},
        {"P 31 1 2", 151},  {"P3112", 151},     {"C 1 2/c 1", 15},   {"Ccmm", 63},
        {"P3(1", 0},        {"p3_112", 0},      {"-1", 0},           {"P 31 1 9", 0},
    };
    for (const auto& [text, number] : named) EXPECT_EQ(spaceGroupNumberNamed(text), number) << text;
    EXPECT_EQ(standardSpaceGroupSymbol(151), "P3_112");
    EXPECT_EQ(standardSpaceGroupSymbol(40), "Ama2");
    EXPECT_EQ(standardSpaceGroupSymbol(14), "P2_1/c");
    EXPECT_EQ(standardSpaceGroupSymbol(0), "");
    for (int number = 1; number <= 230; ++number) {
        EXPECT_EQ(spaceGroupNumberNamed(standardSpaceGroupSymbol(number)), number);
    }

    // The analysis's: the classic symbol beside the standard one.
    const auto ideal = idealSpaceGroupOf(analyse(std::vector<int>{0, 2, 0, 2, 0, 2}, {.pid = false}));
    ASSERT_TRUE(ideal.has_value());
    EXPECT_EQ(ideal->group, (SpaceGroup{151, "P3_112"}));
    EXPECT_FALSE(ideal->agrees);
    EXPECT_FALSE(idealSpaceGroupOf(analyse(std::vector<int>{1, 2})).has_value());  // does not close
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

TEST(IdealStructure, OperationsFoundOnTheNetGiveSpglibsOwnSpaceGroup) {
    // Every orientation sequence of up to three layers, and long ones of
    // several kinds, written from any layer and in any turn.
    std::vector<std::vector<int>> sequences;
    for (int N = 1; N <= 3; ++N) {
        int count = 1;
        for (int i = 0; i < N; ++i) count *= 6;
        for (int c = 0; c < count; ++c) {
            std::vector<int> o;
            for (int i = 0, rest = c; i < N; ++i, rest /= 6) o.push_back(rest % 6);
            sequences.push_back(o);
        }
    }
    // The shortest sequences found for the other space groups of the model,
    // and each reversed (the enantiomorph of a chiral one).
    for (std::vector<int> o : std::vector<std::vector<int>>{
             {4, 3, 3, 1, 0, 0}, {3, 3, 4, 1, 0, 0}, {3, 3, 0, 3, 0, 0, 0}, {2, 3, 1, 0}, {3, 4, 3, 0, 1, 0},
             {4, 3, 1, 0}, {3, 3, 0, 3, 0, 0}, {3, 4, 1, 0}, {1, 1, 4, 3, 3, 0, 5, 5, 2}, {3, 2, 5, 4, 1, 0},
             {1, 4, 5, 2, 3, 0}, {5, 2, 4, 4, 1, 3, 3, 0, 2, 2, 5, 1, 1, 4, 0, 0, 3, 5}, {1, 2, 3, 4, 5, 0}}) {
        sequences.push_back(o);
        std::reverse(o.begin(), o.end());
        sequences.push_back(o);
    }
    std::mt19937 random(1998);
    for (int k = 0; k < 24; ++k) {
        const int N = 40 + static_cast<int>(random() % 60);
        std::vector<int> o(static_cast<std::size_t>(N));
        for (int& x : o) x = static_cast<int>(random() % 6);
        const int period = 1 + k % 7;
        for (int i = 0; i < N; ++i) {
            const auto at = static_cast<std::size_t>(i);
            switch (k % 4) {
            case 1: o[at] = o[static_cast<std::size_t>(N - 1 - i)]; break;                      // palindrome
            case 2: if (i >= period) o[at] = (o[at - static_cast<std::size_t>(period)] + k) % 6; break;  // screw
            case 3: o[at] = o[at % static_cast<std::size_t>(period)] + 6 * k; break;             // periodic
            default: break;                                                                  // no order
            }
        }
        sequences.push_back(o);
    }
    std::set<int> groups;
    std::vector<std::optional<SpaceGroup>> references;
    for (const auto& o : sequences) {
        forgetSpaceGroups();
        const IdealStructure structure = idealStructure(o);
        const auto found = spaceGroupOf(structure);
        const auto reference = spaceGroupBySpglibSearch(structure);
        ASSERT_TRUE(found.has_value() && reference.has_value()) << o.size();
        EXPECT_EQ(found->number, reference->number) << testing::PrintToString(o);
        EXPECT_EQ(found->symbol, reference->symbol) << testing::PrintToString(o);
        groups.insert(found->number);
        references.push_back(reference);
    }
    // From the stacking alone, with what it remembers shared by them all.
    forgetSpaceGroups();
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        EXPECT_EQ(stackingSpaceGroup(sequences[i]), references[i]) << testing::PrintToString(sequences[i]);
    }
    EXPECT_EQ(groups, (std::set<int>{1, 2, 4, 5, 6, 8, 9, 11, 12, 15, 20, 38, 40, 63, 144, 145, 151, 152, 153, 154,
                                      169, 170, 178, 179}))
        << "the space groups the sample reaches";
}

TEST(IdealStructure, SpaceGroupFromTheStackingIsSpglibsForEveryPolytype) {
    // Every polytype of up to 6 layers (KERV_IDEAL_SWEEP_LAYERS=9 for more:
    // spglib's search takes about a millisecond per polytype),
    // one after another as a listing meets them, so that each is named
    // through what the polytypes before it left remembered; and each also
    // written from another layer and turned, which must give the same key
    // or the same answer. spglib's own search of the atoms is the reference.
    int last = 6;
    if (const char* layers = std::getenv("KERV_IDEAL_SWEEP_LAYERS")) last = std::atoi(layers);
    forgetSpaceGroups();
    std::set<int> groups;
    for (int N = 1; N <= last; ++N) {
        forEachPolytype(N, {}, [&](std::span<const int> rtw) {
            const Analysis a = analyse(rtw, {.pid = false});
            const std::vector<int>& o = a.passes.front().orientations;
            const auto reference = spaceGroupBySpglibSearch(idealStructure(o));
            EXPECT_EQ(stackingSpaceGroup(o), reference) << testing::PrintToString(rtw);
            std::vector<int> shifted(o.size());  // from layer 2, turned by 120°
            for (std::size_t i = 0; i < o.size(); ++i) shifted[i] = o[(i + 1) % o.size()] + 2;
            EXPECT_EQ(stackingSpaceGroup(shifted), reference) << testing::PrintToString(rtw) << " from layer 2";
            if (reference) groups.insert(reference->number);
            return !testing::Test::HasFailure();
        });
    }
    EXPECT_GE(groups.size(), last >= 6 ? 19u : 1u) << "the space groups the sweep reaches";
}

}  // namespace
}  // namespace kerv
