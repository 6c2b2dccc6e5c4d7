// The inner loop of the ranking with a real layer: the structure factor of
// every observation of one reflection row, as a sum of products of the
// layer's transform in each orientation and the stacking sum of the layers
// in that orientation, and its square modulus.
//
// The observations of a row come in runs that share the residue of their
// reflection modulo N, so that each stacking sum is one number per run.
// Every target (SIMD or not) adds the terms of one observation in the order
// given and rounds every product and sum on its own, so that the values are
// the same bits on every machine, with or without SIMD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kerv::layer_kernel {

// One term: a transform per observation times a stacking sum per residue.
struct Term {
    const double* transformRe;  // by observation of the row
    const double* transformIm;
    const double* sumRe;  // by residue
    const double* sumIm;
};

// Observations [begin, end) of the row, all at one residue.
struct Run {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t residue = 0;
};

// The most doubles a vector holds on any target: arrays read by the kernel
// reach up to this many past the last observation (never used), and so do
// the values written.
inline constexpr std::size_t overhang = 16;

// values[i] = |Σ_t transform_t[i] · sum_t[residue]|² for every observation i
// of every run, or 0 where that is below zeroBelow[i]. Terms are added from
// the first: F = 0, then F + (tRe a − tIm b) and F + (tRe b + tIm a), a + ib
// the sum.
void rowIntensities(std::span<const Term> terms, std::span<const Run> runs, const double* zeroBelow, double* values);

// The same, one observation at a time: the reference the SIMD targets must
// equal bit for bit.
void rowIntensitiesScalar(std::span<const Term> terms, std::span<const Run> runs, const double* zeroBelow,
                          double* values);

// The stacking sums of the layers of each orientation at every residue l <
// N: for each slot k, s[k][l] = 0 + Σ_j phase_j · power[j][l] over the
// layers j of the slot in the order listed (layers[first[k] .. first[k+1])),
// the sums of slot k starting at k × stride and the powers of layer j at
// j × N. Written: s[k][l] to `unturned` when given; the total over the
// slots (0 + s[0][l] + s[1][l] + …) to `total` when given; s[k][l] turned by
// half[k] (s × h, when given, else s) to `sum`. The arrays reach `overhang`
// past their last element, and what lies past residue N − 1 of a slot (up to
// `overhang` on) may be written too: the stride is at least N + overhang.
struct StackingSums {
    const double* phaseRe;
    const double* phaseIm;
    const std::uint8_t* layers;  // by slot
    const std::uint8_t* first;   // slots + 1 entries
    std::size_t slots;
    const double* powerRe;
    const double* powerIm;
    const double* halfRe;  // by slot; none when the sums are not turned
    const double* halfIm;
    double* sumRe;
    double* sumIm;
    double* unturnedRe;  // or none
    double* unturnedIm;
    double* totalRe;  // by residue, or none
    double* totalIm;
    std::size_t stride;
};
void stackingSums(const StackingSums& sums, std::size_t n);
void stackingSumsScalar(const StackingSums& sums, std::size_t n);

// What the least-squares scale of a row needs, and its misfit. Every sum
// is taken in eight parts, part m adding the observations i ≡ m (mod 8) in
// turn, and the parts are added as ((0 + 4) + (1 + 5)) + ((2 + 6) + (3 + 7)):
// the same bits on every target.
struct RowSums {
    double cross = 0;   // Σ w I v
    double square = 0;  // Σ w v²
};
RowSums rowSums(const double* weightedIntensity, const double* weight, const double* values, std::size_t count);
RowSums rowSumsScalar(const double* weightedIntensity, const double* weight, const double* values, std::size_t count);
// Σ |I − scale v|.
double misfit(const double* intensity, double scale, const double* values, std::size_t count);
double misfitScalar(const double* intensity, double scale, const double* values, std::size_t count);

// One row from its terms to its misfit, in one call: the values
// (rowIntensities), the sums of its scale (rowSums), the scale cross /
// square (0 when square is not positive) and the misfit at that scale; with
// `grid`, also the sum of the values on their grid, each times the weight of
// its place: Σ round(v × grid) × placeWeight, rounded to the nearest whole
// number (ties to even) and added modulo 2^64 (v × grid must lie in 0 ..
// 2^32). `grid` and `placeWeights` reach `overhang` past the row.
struct RowFit {
    std::span<const Term> terms;
    std::span<const Run> runs;
    const double* zeroBelow;
    const double* weightedIntensity;
    const double* weight;
    const double* intensity;
    std::size_t count;
    const double* grid;  // or none
    const std::uint64_t* placeWeights;
    double* values;
};
struct RowFitResult {
    double misfit = 0;
    std::uint64_t gridSum = 0;  // 0 without a grid
};
RowFitResult rowFit(const RowFit& row);
RowFitResult rowFitScalar(const RowFit& row);

}  // namespace kerv::layer_kernel
