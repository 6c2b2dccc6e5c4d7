// The vectorised loops of the ranking with a real layer give the bits of
// their scalar references, on every SIMD target this machine runs.
#include "engine/layer_row_kernel.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/simd_targets.h"
#include "hwy/targets.h"

namespace kerv::layer_kernel {
namespace {

// Runs a check once per target (the dispatch pinned to it).
template <class Check>
void onEveryTarget(Check check) {
    // The pin is global to the dispatch, so the reset after the loop matters to whichever test
    // runs next. It is reached even when a check fails, because a gtest ASSERT only returns from
    // the function it stands in, not from this one.
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        simd::forceTarget(target);
        // Names the target in any failure below, since the same check runs once for each.
        SCOPED_TRACE(hwy::TargetName(target));
        check();
    }
    simd::forceTarget(0);
}

// Comparing as integers is stricter than == on doubles: 0.0 and -0.0 differ, and a NaN equals only
// a NaN of the same bits. Both vectors must hold at least `count` values, as their sizes are not
// checked. The first difference ends the comparison.
void expectSameBits(const std::vector<double>& expected, const std::vector<double>& actual, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(expected[i]), std::bit_cast<std::uint64_t>(actual[i]))
            << "at " << i << ": " << expected[i] << " against " << actual[i];
    }
}

// The seed is fixed, so each new Data starts the same sequence again, while successive calls on
// one Data carry it on. Adding or moving a draw therefore changes all the numbers drawn after it.
struct Data {
    std::mt19937_64 random{12345};
    // Gives `count` random values followed by `overhang` zeros, room for a vector loop that reads
    // whole vectors beyond the last value.
    std::vector<double> numbers(std::size_t count, double low = -3, double high = 3) {
        std::uniform_real_distribution<double> uniform(low, high);
        std::vector<double> v(count + overhang, 0.0);
        for (std::size_t i = 0; i < count; ++i) v[i] = uniform(random);
        return v;
    }
};

TEST(LayerRowKernel, StructureFactorsOfRunsOfEveryLength) {
    Data data;
    // Runs of 1 to 19 observations (shorter and longer than any vector),
    // residues out of order, and 1 to 13 terms.
    std::vector<layer_kernel::Run> runs;
    std::uint32_t at = 0;
    // The runs follow one another without a gap: {0, 1, 7}, {1, 3, 3}, {3, 6, 10} and so on, up to
    // a total of 190 observations. As 7 and 11 share no factor, the first eleven lengths meet each
    // residue from 0 to 10 once.
    for (std::uint32_t length = 1; length < 20; ++length) {
        runs.push_back({at, at + length, (length * 7) % 11});
        at += length;
    }
    const std::size_t count = at;
    // Some values fall below their zero, most do not.
    std::vector<double> zeroBelow = Data{}.numbers(count, 0, 2);
    std::vector<std::vector<double>> arrays;
    // Four arrays per term: the first two have a value for each observation, the last two one for
    // each of the 11 residues that a run can name.
    for (int t = 0; t < 4 * 13; ++t) arrays.push_back(data.numbers(t % 4 < 2 ? count : 11));
    for (const std::size_t termCount : {1u, 4u, 13u}) {
        // The terms only point into `arrays`, which must not grow from here on. A smaller term
        // count uses the leading arrays of the larger ones.
        std::vector<Term> terms;
        for (std::size_t t = 0; t < termCount; ++t) {
            terms.push_back({arrays[4 * t].data(), arrays[4 * t + 1].data(), arrays[4 * t + 2].data(),
                             arrays[4 * t + 3].data()});
        }
        // The -1 marks the places not written, and the comparison includes the overhang, so a
        // store there shows up.
        std::vector<double> expected(count + overhang, -1.0);
        rowIntensitiesScalar(terms, runs, zeroBelow.data(), expected.data());
        onEveryTarget([&] {
            std::vector<double> values(count + overhang, -1.0);
            rowIntensities(terms, runs, zeroBelow.data(), values.data());
            expectSameBits(expected, values, count + overhang);  // nothing written past the runs
        });
    }
}

TEST(LayerRowKernel, StackingSumsTurnedTotalledAndKeptForEveryPeriod) {
    Data data;
    for (const std::size_t n : {1u, 3u, 8u, 10u, 12u, 14u, 17u, 99u}) {
        SCOPED_TRACE("N " + std::to_string(n));
        const std::vector<double> phaseRe = data.numbers(n, -1, 1), phaseIm = data.numbers(n, -1, 1);
        const std::vector<double> powerRe = data.numbers(n * n, -1, 1), powerIm = data.numbers(n * n, -1, 1);
        const std::vector<double> halfRe = data.numbers(6, -1, 1), halfIm = data.numbers(6, -1, 1);
        // Layer j in slot j mod 3 (fewer slots when N is small).
        const std::size_t slots = std::min<std::size_t>(n, 3);
        std::vector<std::uint8_t> layers, first{0};
        // Lists the layers slot by slot, with `first` marking where each slot begins and, at its
        // end, the total. For N = 8 the layers are 0 3 6, 1 4 7, 2 5 and `first` is 0 3 6 8.
        for (std::size_t k = 0; k < slots; ++k) {
            for (std::size_t j = k; j < n; j += slots) layers.push_back(static_cast<std::uint8_t>(j));
            first.push_back(static_cast<std::uint8_t>(layers.size()));
        }
        // One stride for all periods, wide enough for the longest, 99, and its overhang. Slot k's
        // residues start at k * stride.
        const std::size_t stride = 99 + overhang;
        for (const bool turned : {false, true}) {
            // Calls either version on the same inputs with fresh outputs. Without the turn, the
            // half-turn factors and outputs 2 and 3 are passed as null.
            const auto run = [&](void (*sums)(const StackingSums&, std::size_t)) {
                std::vector<std::vector<double>> out(6, std::vector<double>(6 * stride + overhang, -1.0));
                sums({phaseRe.data(), phaseIm.data(), layers.data(), first.data(), slots, powerRe.data(),
                      powerIm.data(), turned ? halfRe.data() : nullptr, turned ? halfIm.data() : nullptr, out[0].data(),
                      out[1].data(), turned ? out[2].data() : nullptr, turned ? out[3].data() : nullptr,
                      out[4].data(), out[5].data(), stride},
                     n);
                return out;
            };
            const auto expected = run(stackingSumsScalar);
            // The residues of every slot; what lies past them is room.
            const auto residues = [&](const std::vector<double>& out, std::size_t slotsThere) {
                // Takes the n residues from the start of each slot's row and drops the rest of the
                // stride, where the two versions may differ.
                std::vector<double> kept;
                for (std::size_t k = 0; k < slotsThere; ++k) kept.insert(kept.end(), out.begin() + k * stride, out.begin() + k * stride + n);
                return kept;
            };
            onEveryTarget([&] {
                const auto actual = run(stackingSums);
                for (std::size_t a = 0; a < 6; ++a) {
                    const std::size_t slotsThere = a < 4 ? slots : 1;  // the totals are one row of residues
                    if (!turned && (a == 2 || a == 3)) continue;     // not asked for
                    const auto e = residues(expected[a], slotsThere), got = residues(actual[a], slotsThere);
                    expectSameBits(e, got, e.size());
                }
            });
        }
    }
}

TEST(LayerRowKernel, ScaleSumsAndMisfitInTheSameOrderEverywhere) {
    Data data;
    // The counts include an empty row, both sides of a multiple of 8, and longer rows with a
    // remainder (61 = 7 * 8 + 5) and without one (200).
    for (const std::size_t count : {0u, 1u, 7u, 8u, 9u, 61u, 200u}) {
        SCOPED_TRACE("count " + std::to_string(count));
        const std::vector<double> weighted = data.numbers(count, -1e3, 1e3), weight = data.numbers(count, 0, 2);
        const std::vector<double> values = data.numbers(count, 0, 1e4), observed = data.numbers(count, -10, 1e3);
        const RowSums expected = rowSumsScalar(weighted.data(), weight.data(), values.data(), count);
        const double expectedMisfit = misfitScalar(observed.data(), 0.37, values.data(), count);
        onEveryTarget([&] {
            const RowSums sums = rowSums(weighted.data(), weight.data(), values.data(), count);
            // Floating-point addition depends on its order, so equal bits require the vector loop
            // to add in the same order as the scalar one.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(sums.cross), std::bit_cast<std::uint64_t>(expected.cross));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(sums.square), std::bit_cast<std::uint64_t>(expected.square));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(misfit(observed.data(), 0.37, values.data(), count)),
                      std::bit_cast<std::uint64_t>(expectedMisfit));
        });
    }
}

TEST(LayerRowKernel, RowFitAndItsGridSumInTheSameBitsEverywhere) {
    Data data;
    // Rows of 1 to 3 runs, shorter and longer than any vector; values on a
    // grid far enough apart that most round to whole numbers near a half.
    for (const std::vector<std::uint32_t>& lengths : {std::vector<std::uint32_t>{1}, {5, 9}, {7, 6, 61}}) {
        std::vector<layer_kernel::Run> runs;
        std::uint32_t at = 0;
        for (const std::uint32_t length : lengths) {
            // For lengths 7, 6 and 61 the runs start at 0, 7 and 13, with residues 0, 2 and 10,
            // and the row holds 74 observations.
            runs.push_back({at, at + length, (at * 5) % 11});
            at += length;
        }
        const std::size_t count = at;
        SCOPED_TRACE("count " + std::to_string(count));
        std::vector<std::vector<double>> arrays;
        for (int t = 0; t < 4 * 7; ++t) arrays.push_back(data.numbers(t % 4 < 2 ? count : 11));
        std::vector<Term> terms;
        for (std::size_t t = 0; t < 7; ++t) {
            terms.push_back({arrays[4 * t].data(), arrays[4 * t + 1].data(), arrays[4 * t + 2].data(),
                             arrays[4 * t + 3].data()});
        }
        // `grid` is drawn `overhang` values longer than the row, so what follows the row is not
        // zero, and a loop that summed those lanes too would give another grid sum.
        const std::vector<double> zeroBelow = data.numbers(count, 0, 1), weighted = data.numbers(count, 0, 1e3),
                                  weight = data.numbers(count, 0, 2), observed = data.numbers(count, 0, 1e3),
                                  grid = data.numbers(count + overhang, 1e4, 1e5);  // the next row's past it
        std::vector<std::uint64_t> placeWeights(count + overhang, 0);  // those of longer rows past it
        // Setting the lowest bit keeps each weight odd, hence never zero, including those past the
        // row.
        for (std::uint64_t& w : placeWeights) w = data.random() | 1;
        for (const bool gridded : {false, true}) {
            // The inputs are shared by both versions; only `values` and the returned result can
            // differ. A null grid asks for the fit without the grid sum.
            const auto fit = [&](RowFitResult (*f)(const RowFit&), std::vector<double>& values) {
                return f({terms, runs, zeroBelow.data(), weighted.data(), weight.data(), observed.data(), count,
                          gridded ? grid.data() : nullptr, placeWeights.data(), values.data()});
            };
            std::vector<double> expectedValues(count + overhang, -1.0);
            const RowFitResult expected = fit(rowFitScalar, expectedValues);
            // Checks the reference itself: zero without a grid, and not zero with one, so that the
            // comparison of grid sums below cannot pass on two zeros.
            EXPECT_EQ(expected.gridSum == 0, !gridded);
            onEveryTarget([&] {
                std::vector<double> values(count + overhang, -1.0);
                const RowFitResult actual = fit(rowFit, values);
                expectSameBits(expectedValues, values, count + overhang);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(actual.misfit), std::bit_cast<std::uint64_t>(expected.misfit));
                EXPECT_EQ(actual.gridSum, expected.gridSum);
            });
        }
    }
}

}  // namespace
}  // namespace kerv::layer_kernel
