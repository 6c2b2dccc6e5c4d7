// The PID computation on given stacking offsets.
#include "engine/pid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/sincos.h"
#include "kerv/analysis.h"

namespace kerv {
namespace {

// Builds symbols that differ only in their offset; the other two fields are the same fixed filler
// for each one.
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
        // At l = 1 the second layer gains half a turn. Rows with h = 0 then cancel to 0, while the
        // others, already a third of a turn apart, give |1 - e^(2πi/3)| = √3; at l = 0 the same
        // third of a turn gives a modulus of 1.
        EXPECT_NEAR(pid.at(r, 1), hZero ? 0.0f : 1.7320508f, 1e-5f) << r;
    }
}

TEST(Pid, OppositeRowsAreConjugateAndValuesBounded) {
    // A class-a polytype of 7 layers; row r and its opposite r' satisfy
    // PID(r', N - L) = PID(r, L).
    const Analysis a = analyse(std::vector{1, 2, 0, 5, 3, 1, 0}, {.pidRows = PidRows::All});
    ASSERT_EQ(a.polytypeClass(), PolytypeClass::A);
    const PidTable& pid = a.passes[0].pid;
    const int opposite[][2] = {{0, 3}, {1, 5}, {2, 4}, {6, 9}, {7, 11}, {8, 10}};
    for (const auto& pair : opposite) {
        EXPECT_NEAR(pid.at(pair[0], 0), pid.at(pair[1], 0), 1e-4f);
        // Starts at 1 because l = 0 pairs with itself: 7 - 0 would lie one past the last column.
        for (int l = 1; l < 7; ++l) EXPECT_NEAR(pid.at(pair[1], 7 - l), pid.at(pair[0], l), 1e-4f) << l;
    }
    for (int r = 0; r < pidRowCount; ++r) {
        for (const float value : pid.row(r)) {
            EXPECT_GE(value, 0.0f);
            // Each value is the modulus of a sum of seven unit vectors, so 7 is the ceiling, plus
            // a little for float rounding.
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
    // Offsets count thirds, so 2 and -4 become 2/3 and -4/3. With N = 6, class A divides x by
    // three again, to 2/9, and class B does so with y, to -4/9. The comparison is exact, so the
    // literals are written to full float precision.
    const std::vector<Case> cases = {
        {PolytypeClass::Orthogonal, 2.0f / 3.0f, -4.0f / 3.0f},
        {PolytypeClass::A, 0.222222239f, -4.0f / 3.0f},
        {PolytypeClass::B, 2.0f / 3.0f, -0.444444478f},
    };
    for (const Case& c : cases) {
        const LayerPositions six = layerPositions(symbols, c.polytypeClass, periodFactors(6));
        EXPECT_EQ(six.x[0], c.x);
        EXPECT_EQ(six.y[0], c.y);
        // Three does not divide 4, so the class must make no difference and both coordinates stay
        // plain thirds.
        const LayerPositions four = layerPositions(symbols, c.polytypeClass, periodFactors(4));
        EXPECT_EQ(four.x[0], 2.0f / 3.0f);
        EXPECT_EQ(four.y[0], -4.0f / 3.0f);
    }
}

// The PID as it was first written: for each l, each row summed over its
// layers one sine-cosine pair at a time. The batched, vectorised computation
// must give the same bits.
PidTable pidOneAtATime(std::span<const TsSymbol> ts, PolytypeClass polytypeClass, const PeriodFactors& period) {
    const int n = static_cast<int>(ts.size());
    const LayerPositions positions = layerPositions(ts, polytypeClass, period);
    PidTable table(n);
    // Multiplying by a rounded reciprocal can differ in the last bit from dividing by n, so q has
    // to be formed this way to be comparable bit for bit.
    const float reciprocal = 1.0f / static_cast<float>(n);
    for (int r = 0; r < pidRowCount; ++r) {
        const auto h = static_cast<float>(pidPhaseIndices[static_cast<std::size_t>(r)][0]);
        const auto k = static_cast<float>(pidPhaseIndices[static_cast<std::size_t>(r)][1]);
        for (int l = 0; l < n; ++l) {
            const float q = static_cast<float>(l) * reciprocal;
            float re = 0.0f;
            float im = 0.0f;
            for (std::size_t j = 0; j < ts.size(); ++j) {
                const float height = static_cast<float>(j + 1) * q;
                // Float addition is not associative: the grouping, height plus the h term and then
                // the k term, is part of the expected result. Layers count from 1 in the height,
                // hence j + 1 above.
                const SinCos sc = sinCos(6.2831855f * ((height + h * positions.x[j]) + k * positions.y[j]));
                re += sc.cosine;
                im += sc.sine;
            }
            // The squares are formed in double, where the product of two floats is exact, and the
            // result is rounded to float only after the root.
            table.row(r)[static_cast<std::size_t>(l)] =
                static_cast<float>(std::sqrt(static_cast<double>(re) * re + static_cast<double>(im) * im));
        }
    }
    return table;
}

TEST(Pid, SameBitsAsOnePairAtATime) {
    // Random closing sequences of every length class: N = 1, 2, 3, prime,
    // powers of 3 (twelve rows shown), and the longest.
    std::mt19937 random(22);
    int compared = 0;
    for (const int n : {1, 2, 3, 7, 9, 16, 27, 53, 81, 97, 98, 99}) {
        for (int i = 0; i < 4; ++i) {
            std::vector<int> rtw(static_cast<std::size_t>(n));
            int sum = 0;
            for (int j = 0; j + 1 < n; ++j) sum += rtw[static_cast<std::size_t>(j)] = static_cast<int>(random() % 6);
            // Closes the sequence to a multiple of 6: a sum of 8 needs 4, and a sum of 12 needs 0,
            // which the outer remainder yields instead of 6. For n = 1 the loop above does nothing
            // and the only symbol is 0.
            rtw.back() = (6 - sum % 6) % 6;
            const Analysis a = analyse(rtw, {.pidRows = PidRows::All});
            for (const Pass& pass : a.passes) {
                // The reference is computed from the pass's own symbols, with the class and period
                // shared by the whole analysis.
                const PidTable expected = pidOneAtATime(pass.tsSymbols, a.polytypeClass(), a.period);
                for (int r = 0; r < pidRowCount; ++r) {
                    for (int l = 0; l < n; ++l) {
                        // Comparing bit patterns is stricter than comparing floats, since 0.0f and
                        // -0.0f are equal as floats but differ here.
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(pass.pid.at(r, l)),
                                  std::bit_cast<std::uint32_t>(expected.at(r, l)))
                            << "row " << r << " l " << l << " of " << testing::PrintToString(rtw);
                        ++compared;
                    }
                }
            }
        }
    }
    // Guards against loops that pass by comparing nothing. The lengths add up to 493, so four
    // sequences each over 12 rows give 23664 comparisons even with a single pass per analysis.
    EXPECT_GT(compared, 20000);
}

TEST(Pid, ShownRowsAreTheFirstRowsOfAll) {
    struct Case {
        std::vector<int> rtw;
        PolytypeClass polytypeClass;
        int shown;
    };
    const std::vector<Case> cases = {
        {{2, 4}, PolytypeClass::A, 3},                             // 2M1: N not divisible by 3
        {{1, 1, 1, 1, 1, 1}, PolytypeClass::Orthogonal, 3},        // orthogonal, N = 6
        {{1, 1, 1, 1, 1, 1, 1, 1, 4}, PolytypeClass::A, 12},       // class a, N = 9
        {{0, 0, 0, 0, 0, 0, 0, 2, 4}, PolytypeClass::B, 12},       // class b, N = 9, three passes
    };
    // Each sequence is analysed twice, with the default rows and with all of them; asking for more
    // rows must change neither the number of passes nor the values in the rows both tables hold.
    for (const Case& c : cases) {
        const Analysis shown = analyse(c.rtw);
        const Analysis all = analyse(c.rtw, {.pidRows = PidRows::All});
        const std::string where = testing::PrintToString(c.rtw);
        ASSERT_EQ(shown.polytypeClass(), c.polytypeClass) << where;
        ASSERT_EQ(shown.shownRows(), c.shown) << where;
        ASSERT_EQ(shown.passes.size(), all.passes.size()) << where;
        for (std::size_t p = 0; p < shown.passes.size(); ++p) {
            const PidTable& s = shown.passes[p].pid;
            const PidTable& a = all.passes[p].pid;
            EXPECT_EQ(s.rows(), c.shown) << where;
            EXPECT_EQ(a.rows(), pidRowCount) << where;
            for (int r = 0; r < c.shown; ++r) {
                EXPECT_TRUE(std::ranges::equal(s.row(r), a.row(r))) << where << " row " << r;
            }
            // A shortened table must refuse the first row it does not hold. With 12 shown rows
            // nothing was left out, so this check is skipped.
            if (c.shown < pidRowCount) {
                EXPECT_THROW((void)s.row(c.shown), std::out_of_range) << where;
            }
            EXPECT_THROW((void)s.row(-1), std::out_of_range) << where;
        }
    }
}

}  // namespace
}  // namespace kerv
