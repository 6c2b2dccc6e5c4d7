// The structure factors of a row's observations, vectorised across the
// observations of a run with Highway: each lane is one observation and sees
// the same operations, in the same order, as the scalar loop.
#include "engine/layer_row_kernel.h"

// The kernels of one target, and the table of every target compiled (once,
// before the file is compiled again for each target).
#ifndef KERV_LAYER_ROW_KERNEL_TABLE
#define KERV_LAYER_ROW_KERNEL_TABLE
#include "engine/simd_targets.h"
namespace kerv::layer_kernel {
namespace {
// The entry points of one target. rowSums and misfit return false when the target's vectors cannot
// hold the eight parts evenly, and the caller then takes the scalar loop.
struct Kernels {
    void (*rowIntensities)(const Term*, std::size_t, const Run*, std::size_t, const double*, double*);
    void (*stackingSums)(const StackingSums&, std::size_t);
    bool (*rowSums)(const double*, const double*, const double*, std::size_t, RowSums*);
    bool (*misfit)(const double*, double, const double*, std::size_t, double*);
    RowFitResult (*rowFit)(const RowFit&);
};
// A static inside a function is built at its first use, so the table exists before the first
// target enrols, although enrolling happens during static initialisation.
simd::TargetTable<Kernels>& kernelTable() {
    static simd::TargetTable<Kernels> table;
    return table;
}
}  // namespace
}  // namespace kerv::layer_kernel
#endif

// Every target the compiler can build, so that the tests can hold each to
// the scalar loops on this machine.
#ifndef HWY_COMPILE_ALL_ATTAINABLE
#define HWY_COMPILE_ALL_ATTAINABLE
#endif
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each target, so it has to change with the file's
// name or place.
#define HWY_TARGET_INCLUDE "engine/layer_row_kernel.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

// From here to HWY_AFTER_NAMESPACE the code is compiled for the target's own instructions, which
// another CPU may lack; callers outside reach it through the table.
HWY_BEFORE_NAMESPACE();
namespace kerv::layer_kernel::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The lanes of `mask` from p, zero in the others; reads a whole vector.
template <class D, class M>
HWY_INLINE hn::Vec<D> LoadPart(D d, M mask, const double* p) {
    // What lies past the end may be anything, even NaN, so it is cleared before any arithmetic and
    // adds 0 to a sum.
    return hn::IfThenElseZero(mask, hn::LoadU(d, p));
}

// Works out the observations from i on, one per lane, adding the terms in the order given. `full`
// may be true only when the mask covers every lane, since the mask is then ignored.
template <class D, class M>
HWY_INLINE void RunVector(D d, M mask, bool full, const Term* terms, std::size_t termCount, std::size_t residue,
                          std::size_t i, const double* zeroBelow, double* values) {
    auto fRe = hn::Zero(d);
    auto fIm = hn::Zero(d);
    for (std::size_t t = 0; t < termCount; ++t) {
        const Term& term = terms[t];
        // All lanes belong to one run and so to one residue: the stacking sum is a single number,
        // broadcast.
        const auto a = hn::Set(d, term.sumRe[residue]);
        const auto b = hn::Set(d, term.sumIm[residue]);
        // Past the run, lanes read what follows (never stored).
        const auto tRe = hn::LoadU(d, term.transformRe + i);
        const auto tIm = hn::LoadU(d, term.transformIm + i);
        // Products and sums stay separate operations: a fused multiply-add would round once
        // instead of twice and part from the scalar loop in the last bits. With a transform of 1 +
        // 2i and a sum of 3 + 4i, the term is −5 + 10i and, if alone, gives the value 125.
        fRe = hn::Add(fRe, hn::Sub(hn::Mul(tRe, a), hn::Mul(tIm, b)));
        fIm = hn::Add(fIm, hn::Add(hn::Mul(tRe, b), hn::Mul(tIm, a)));
    }
    auto value = hn::Add(hn::Mul(fRe, fRe), hn::Mul(fIm, fIm));
    // The comparison is strict, so a value equal to its threshold is kept, and so is NaN, as in
    // the scalar loop.
    value = hn::IfThenZeroElse(hn::Lt(value, hn::LoadU(d, zeroBelow + i)), value);
    if (full) {
        hn::StoreU(value, d, values + i);
    } else {
        // The places past the run can belong to another run, so they must keep what they hold.
        hn::BlendedStore(value, mask, d, values + i);
    }
}

// Vectors start afresh at each run's begin, so none spans two residues. A run [0, 11) in four
// lanes takes whole vectors at 0 and 4, then three lanes from 8; an empty run writes nothing.
void RowIntensitiesKernel(const Term* terms, std::size_t termCount, const Run* runs, std::size_t runCount,
                          const double* zeroBelow, double* values) {
    const hn::ScalableTag<double> d;
    const std::size_t lanes = hn::Lanes(d);
    for (std::size_t r = 0; r < runCount; ++r) {
        const Run& run = runs[r];
        std::size_t i = run.begin;
        for (; i + lanes <= run.end; i += lanes) {
            RunVector(d, hn::FirstN(d, lanes), true, terms, termCount, run.residue, i, zeroBelow, values);
        }
        if (i < run.end) {
            RunVector(d, hn::FirstN(d, run.end - i), false, terms, termCount, run.residue, i, zeroBelow, values);
        }
    }
}

// The sums of `chunks` vectors of residues from l on, and with `tail` of a
// vector of half as many lanes after them, each slot's held in registers
// while its layers are added: one broadcast of each layer's phase serves
// every vector. Writes whole vectors: past N lies room no one reads. Each
// lane does what the scalar loop does, whatever the width of its vector.
template <std::size_t chunks, bool tail, class D>
HWY_INLINE void StackingSumsFrom(D d, const StackingSums& sums, std::size_t n, std::size_t l) {
    const std::size_t lanes = hn::Lanes(d);
    using V = hn::Vec<D>;
    const hn::Half<D> dh;
    using H = hn::Vec<decltype(dh)>;
    constexpr std::size_t full = chunks == 0 ? 1 : chunks;  // no array of none
    // With no chunks the one element is never set and never read, as every loop over c is then
    // empty.
    V totalRe[full], totalIm[full];
    H tailTotalRe = hn::Zero(dh), tailTotalIm = hn::Zero(dh);
    for (std::size_t c = 0; c < chunks; ++c) totalRe[c] = totalIm[c] = hn::Zero(d);
    // The first residue of the half vector, right after the whole ones: with l = 0, one chunk and
    // eight lanes it is 8.
    const std::size_t tailAt = l + chunks * lanes;
    for (std::size_t k = 0; k < sums.slots; ++k) {
        V sRe[full], sIm[full];
        for (std::size_t c = 0; c < chunks; ++c) sRe[c] = sIm[c] = hn::Zero(d);
        H tRe = hn::Zero(dh), tIm = hn::Zero(dh);
        // A slot without layers skips this loop, and its zeros are still stored below.
        for (std::size_t at = sums.first[k]; at < sums.first[k + 1]; ++at) {
            const std::size_t j = sums.layers[at];
            const auto pRe = hn::Set(d, sums.phaseRe[j]);
            const auto pIm = hn::Set(d, sums.phaseIm[j]);
            for (std::size_t c = 0; c < chunks; ++c) {
                // The powers are packed at n per layer, not at the stride, so lanes past N − 1
                // read the start of the next layer's powers. Those lanes end up only in the
                // padding of the results.
                const auto w = hn::LoadU(d, sums.powerRe + j * n + l + c * lanes);
                const auto v = hn::LoadU(d, sums.powerIm + j * n + l + c * lanes);
                sRe[c] = hn::Add(sRe[c], hn::Sub(hn::Mul(pRe, w), hn::Mul(pIm, v)));
                sIm[c] = hn::Add(sIm[c], hn::Add(hn::Mul(pRe, v), hn::Mul(pIm, w)));
            }
            if (tail) {
                // Every lane of the broadcast holds the same phase, so its lower half serves the
                // narrower vector as it is.
                const auto qRe = hn::LowerHalf(dh, pRe);
                const auto qIm = hn::LowerHalf(dh, pIm);
                const auto w = hn::LoadU(dh, sums.powerRe + j * n + tailAt);
                const auto v = hn::LoadU(dh, sums.powerIm + j * n + tailAt);
                tRe = hn::Add(tRe, hn::Sub(hn::Mul(qRe, w), hn::Mul(qIm, v)));
                tIm = hn::Add(tIm, hn::Add(hn::Mul(qRe, v), hn::Mul(qIm, w)));
            }
        }
        const std::size_t at = k * sums.stride + l;
        const std::size_t tailStore = k * sums.stride + tailAt;
        for (std::size_t c = 0; c < chunks; ++c) {
            // Totals and unturned sums are taken before the turn below, which overwrites sRe and
            // sIm.
            totalRe[c] = hn::Add(totalRe[c], sRe[c]);
            totalIm[c] = hn::Add(totalIm[c], sIm[c]);
            if (sums.unturnedRe) {
                hn::StoreU(sRe[c], d, sums.unturnedRe + at + c * lanes);
                hn::StoreU(sIm[c], d, sums.unturnedIm + at + c * lanes);
            }
        }
        if (tail) {
            tailTotalRe = hn::Add(tailTotalRe, tRe);
            tailTotalIm = hn::Add(tailTotalIm, tIm);
            if (sums.unturnedRe) {
                hn::StoreU(tRe, dh, sums.unturnedRe + tailStore);
                hn::StoreU(tIm, dh, sums.unturnedIm + tailStore);
            }
        }
        if (sums.halfRe) {
            const auto hRe = hn::Set(d, sums.halfRe[k]);
            const auto hIm = hn::Set(d, sums.halfIm[k]);
            for (std::size_t c = 0; c < chunks; ++c) {
                // The new real part waits in `re` because the next line still needs the old one: 1
                // + 2i turned by i is −2 + i, while an overwritten real part would give an
                // imaginary part of −2.
                const auto re = hn::Sub(hn::Mul(sRe[c], hRe), hn::Mul(sIm[c], hIm));
                sIm[c] = hn::Add(hn::Mul(sRe[c], hIm), hn::Mul(sIm[c], hRe));
                sRe[c] = re;
            }
            if (tail) {
                const auto gRe = hn::LowerHalf(dh, hRe);
                const auto gIm = hn::LowerHalf(dh, hIm);
                const auto re = hn::Sub(hn::Mul(tRe, gRe), hn::Mul(tIm, gIm));
                tIm = hn::Add(hn::Mul(tRe, gIm), hn::Mul(tIm, gRe));
                tRe = re;
            }
        }
        for (std::size_t c = 0; c < chunks; ++c) {
            hn::StoreU(sRe[c], d, sums.sumRe + at + c * lanes);
            hn::StoreU(sIm[c], d, sums.sumIm + at + c * lanes);
        }
        if (tail) {
            hn::StoreU(tRe, dh, sums.sumRe + tailStore);
            hn::StoreU(tIm, dh, sums.sumIm + tailStore);
        }
    }
    if (sums.totalRe) {
        for (std::size_t c = 0; c < chunks; ++c) {
            hn::StoreU(totalRe[c], d, sums.totalRe + l + c * lanes);
            hn::StoreU(totalIm[c], d, sums.totalIm + l + c * lanes);
        }
        if (tail) {
            hn::StoreU(tailTotalRe, dh, sums.totalRe + tailAt);
            hn::StoreU(tailTotalIm, dh, sums.totalIm + tailAt);
        }
    }
}

// Whole vectors two at a time, then the residues left in as few lanes as
// will hold them: on targets of four lanes or more, a vector of half the
// width takes what is left past a whole one (12 residues in 8 + 4 lanes,
// not 16).
void StackingSumsKernel(const StackingSums& sums, std::size_t n) {
    // Any width gives the same bits, because a lane's additions do not depend on its neighbours;
    // the choice below only saves work.
    const hn::ScalableTag<double> d;
    const std::size_t lanes = hn::Lanes(d);
    std::size_t l = 0;
    // The strict comparison leaves between 1 and 2 × lanes residues for the branches below, never
    // none unless n is 0: with eight lanes, n = 16 skips the loop and n = 20 leaves 4.
    for (; l + 2 * lanes < n; l += 2 * lanes) StackingSumsFrom<2, false>(d, sums, n, l);
    const std::size_t left = n - l;
    // One or two lanes gain nothing from a half vector, and what is left fits one or two whole
    // ones.
    if (lanes < 4) {
        if (left > lanes) {
            StackingSumsFrom<2, false>(d, sums, n, l);
        } else {
            StackingSumsFrom<1, false>(d, sums, n, l);
        }
        return;
    }
    const std::size_t half = lanes / 2;
    // With eight lanes, 13 to 16 residues take two vectors, 9 to 12 a whole and a half, 5 to 8
    // one, and up to 4 a half.
    if (left > lanes + half) {
        StackingSumsFrom<2, false>(d, sums, n, l);
    } else if (left > lanes) {
        StackingSumsFrom<1, true>(d, sums, n, l);
    } else if (left > half) {
        StackingSumsFrom<1, false>(d, sums, n, l);
    } else {
        StackingSumsFrom<0, true>(d, sums, n, l);
    }
}

// Eight parts in vectors of up to eight lanes; none on wider ones.
constexpr std::size_t parts = 8;

// Laid end to end, the accumulators give part m at place m, which holds only if count × lanes is
// 8: with four lanes the first has parts 0 to 3 and the second 4 to 7. The brackets must match
// those of combined(). The array is aligned because Store, unlike StoreU, demands it.
template <class D>
HWY_INLINE double Combined(D d, const hn::Vec<D>* accumulators, std::size_t count) {
    HWY_ALIGN double part[parts];
    const std::size_t lanes = hn::Lanes(d);
    for (std::size_t a = 0; a < count; ++a) hn::Store(accumulators[a], d, part + a * lanes);
    return ((part[0] + part[4]) + (part[1] + part[5])) + ((part[2] + part[6]) + (part[3] + part[7]));
}

// Reproduces the eight parts of rowSumsScalar by filling the accumulators in turn. When it returns
// false, nothing has been written to *sums.
bool RowSumsKernel(const double* weightedIntensity, const double* weight, const double* values, std::size_t count,
                   RowSums* sums) {
    const hn::ScalableTag<double> d;
    const std::size_t lanes = hn::Lanes(d);
    // Widths of 1, 2, 4 and 8 lanes pass; 16 lanes, or 6, would spread observations over parts
    // differently from the scalar loop.
    if (lanes > parts || parts % lanes != 0) return false;
    const std::size_t vectors = parts / lanes;
    hn::Vec<decltype(d)> cross[parts], square[parts];
    for (std::size_t a = 0; a < vectors; ++a) cross[a] = square[a] = hn::Zero(d);
    std::size_t a = 0;
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const auto v = hn::LoadU(d, values + i);
        cross[a] = hn::Add(cross[a], hn::Mul(hn::LoadU(d, weightedIntensity + i), v));
        // Weight times value comes first, then value again, as in the scalar loop; squaring the
        // value first could round differently.
        square[a] = hn::Add(square[a], hn::Mul(hn::Mul(hn::LoadU(d, weight + i), v), v));
        // Going round the accumulators puts observation i in part i mod 8. With four lanes,
        // observation 13 is lane 1 of the fourth vector, which goes to accumulator 1, so to part 4
        // + 1 = 5.
        a = a + 1 == vectors ? 0 : a + 1;
    }
    // `a` already points at the accumulator whose turn it is, so the last few observations land in
    // their proper parts and the cleared lanes add 0.
    if (i < count) {
        const auto mask = hn::FirstN(d, count - i);
        const auto v = LoadPart(d, mask, values + i);
        cross[a] = hn::Add(cross[a], hn::Mul(LoadPart(d, mask, weightedIntensity + i), v));
        square[a] = hn::Add(square[a], hn::Mul(hn::Mul(LoadPart(d, mask, weight + i), v), v));
    }
    sums->cross = Combined(d, cross, vectors);
    sums->square = Combined(d, square, vectors);
    return true;
}

// The same eight parts and the same refusal as RowSumsKernel, with *misfit untouched on false.
bool MisfitKernel(const double* intensity, double scale, const double* values, std::size_t count, double* misfit) {
    const hn::ScalableTag<double> d;
    const std::size_t lanes = hn::Lanes(d);
    if (lanes > parts || parts % lanes != 0) return false;
    const std::size_t vectors = parts / lanes;
    hn::Vec<decltype(d)> sum[parts];
    for (std::size_t a = 0; a < vectors; ++a) sum[a] = hn::Zero(d);
    const auto s = hn::Set(d, scale);
    std::size_t a = 0;
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const auto v = hn::LoadU(d, values + i);
        sum[a] = hn::Add(sum[a], hn::Abs(hn::Sub(hn::LoadU(d, intensity + i), hn::Mul(s, v))));
        a = a + 1 == vectors ? 0 : a + 1;
    }
    if (i < count) {
        const auto mask = hn::FirstN(d, count - i);
        const auto v = LoadPart(d, mask, values + i);
        const auto observed = LoadPart(d, mask, intensity + i);
        // Cleared lanes give |0 − s × 0| = 0 as long as the scale is finite.
        sum[a] = hn::Add(sum[a], hn::Abs(hn::Sub(observed, hn::Mul(s, v))));
    }
    *misfit = Combined(d, sum, vectors);
    return true;
}

// The sum of the values on their grid times the weights of their places:
// the rounding to whole numbers side by side, the products modulo 2^64 too
// where the target multiplies 64-bit lanes.
std::uint64_t GridSumKernel(const double* values, const double* grid, const std::uint64_t* placeWeights,
                            std::size_t count) {
    const hn::ScalableTag<double> d;
    const hn::RebindToSigned<decltype(d)> di;
    const std::size_t lanes = hn::Lanes(d);
    // Doubles of this size lie exactly 1 apart, so adding it rounds to a whole number and
    // subtracting it again is exact: 2.5 gives 2 and 3.5 gives 4. Compiler options that let sums
    // be regrouped would cancel the pair and lose the rounding.
    const auto shifter = hn::Set(d, 6755399441055744.0);  // 1.5 × 2^52
    std::uint64_t sum = 0;
#if HWY_TARGET <= HWY_AVX3
    // Highway gives better targets lower numbers, so this branch is for AVX3 and those above it.
    const hn::RebindToUnsigned<decltype(d)> du;
    auto total = hn::Zero(du);
    for (std::size_t i = 0; i < count; i += lanes) {
        // FirstN sets every lane when count − i exceeds the width, so one loop serves whole and
        // partial vectors. The grid is loaded unmasked, so past the row it must hold finite
        // numbers for the product with 0 to be 0.
        const auto mask = hn::FirstN(d, count - i);
        const auto x = hn::Mul(LoadPart(d, mask, values + i), hn::LoadU(d, grid + i));
        const auto whole = hn::BitCast(du, hn::ConvertTo(di, hn::Sub(hn::Add(x, shifter), shifter)));
        // The lane product keeps its low 64 bits, which is the arithmetic modulo 2^64 the sum
        // needs.
        total = hn::Add(total, hn::Mul(whole, hn::LoadU(du, placeWeights + i)));
    }
    // The lanes added as unsigned numbers, modulo 2^64 (the target's own
    // sum of lanes adds them as signed ones, whose overflow is undefined).
    HWY_ALIGN std::uint64_t parts[16];
    hn::Store(total, du, parts);
    for (std::size_t k = 0; k < lanes; ++k) sum += parts[k];
#else
    HWY_ALIGN std::int64_t whole[16];
    for (std::size_t i = 0; i < count; i += lanes) {
        const auto x = hn::Mul(LoadPart(d, hn::FirstN(d, count - i), values + i), hn::LoadU(d, grid + i));
        hn::Store(hn::ConvertTo(di, hn::Sub(hn::Add(x, shifter), shifter)), di, whole);
        // Counts only the lanes within the row: with 10 values and four lanes, the vector at 8
        // gives 2.
        const std::size_t here = count - i < lanes ? count - i : lanes;
        // Made unsigned before the product, since unsigned numbers wrap where signed overflow is
        // undefined.
        for (std::size_t k = 0; k < here; ++k) sum += static_cast<std::uint64_t>(whole[k]) * placeWeights[i + k];
    }
#endif
    return sum;
}

// Calls its own target's kernels directly, so a row costs one look in the table. The intensities
// must come first: all later steps read row.values, and in whole vectors, so that array needs its
// overhang too.
RowFitResult RowFitKernel(const RowFit& row) {
    RowIntensitiesKernel(row.terms.data(), row.terms.size(), row.runs.data(), row.runs.size(), row.zeroBelow,
                         row.values);
    RowSums sums;
    if (!RowSumsKernel(row.weightedIntensity, row.weight, row.values, row.count, &sums)) {
        // Taken on vectors too wide for eight parts; the scalar loop adds the same parts, so the
        // result does not depend on the path.
        sums = rowSumsScalar(row.weightedIntensity, row.weight, row.values, row.count);
    }
    // The scale that makes Σ w (I − s v)² least: cross 6 and square 3 give 2. When every value was
    // cut to 0 the square is 0, the scale becomes 0 and the misfit is Σ |I|.
    const double scale = sums.square > 0 ? sums.cross / sums.square : 0;
    RowFitResult result;
    if (!MisfitKernel(row.intensity, scale, row.values, row.count, &result.misfit)) {
        result.misfit = misfitScalar(row.intensity, scale, row.values, row.count);
    }
    if (row.grid) result.gridSum = GridSumKernel(row.values, row.grid, row.placeWeights, row.count);
    return result;
}

}  // namespace kerv::layer_kernel::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

// Each target's kernels in the table of targets, outside the target's
// instruction set, so that enrolling runs on any CPU.
namespace kerv::layer_kernel::HWY_NAMESPACE {
// The constant exists for its initialiser, which enrols the target at start-up. The pointers must
// stand in the order of the members of Kernels.
[[maybe_unused]] const bool kernelsEnrolled = kernelTable().enrol(
    HWY_TARGET, {&RowIntensitiesKernel, &StackingSumsKernel, &RowSumsKernel, &MisfitKernel, &RowFitKernel});
}  // namespace kerv::layer_kernel::HWY_NAMESPACE

#if HWY_ONCE
#include <cmath>

namespace kerv::layer_kernel {

// The arrays must reach `overhang` past the row here, whereas the scalar loop touches only the
// observations of the runs.
void rowIntensities(std::span<const Term> terms, std::span<const Run> runs, const double* zeroBelow, double* values) {
    kernelTable().best().rowIntensities(terms.data(), terms.size(), runs.data(), runs.size(), zeroBelow, values);
}

void rowIntensitiesScalar(std::span<const Term> terms, std::span<const Run> runs, const double* zeroBelow,
                          double* values) {
    for (const Run& run : runs) {
        for (std::size_t i = run.begin; i < run.end; ++i) {
            double fRe = 0, fIm = 0;
            for (const Term& term : terms) {
                const double a = term.sumRe[run.residue], b = term.sumIm[run.residue];
                const double tRe = term.transformRe[i], tIm = term.transformIm[i];
                // The brackets fix the order of rounding; any change here has to be made in
                // RunVector as well.
                fRe = fRe + (tRe * a - tIm * b);
                fIm = fIm + (tRe * b + tIm * a);
            }
            const double value = fRe * fRe + fIm * fIm;
            values[i] = value < zeroBelow[i] ? 0.0 : value;
        }
    }
}

void stackingSums(const StackingSums& sums, std::size_t n) { kernelTable().best().stackingSums(sums, n); }

// Residues are the outer loop here and the inner one in the kernel, yet each residue sees its
// layers and slots added in the same order, so the bits agree. Nothing past residue n − 1 is
// written.
void stackingSumsScalar(const StackingSums& sums, std::size_t n) {
    for (std::size_t l = 0; l < n; ++l) {
        double totalRe = 0, totalIm = 0;
        for (std::size_t k = 0; k < sums.slots; ++k) {
            double re = 0, im = 0;
            for (std::size_t at = sums.first[k]; at < sums.first[k + 1]; ++at) {
                const std::size_t j = sums.layers[at];
                const double pRe = sums.phaseRe[j], pIm = sums.phaseIm[j];
                const double w = sums.powerRe[j * n + l], v = sums.powerIm[j * n + l];
                re = re + (pRe * w - pIm * v);
                im = im + (pRe * v + pIm * w);
            }
            totalRe = totalRe + re;
            totalIm = totalIm + im;
            if (sums.unturnedRe) {
                sums.unturnedRe[k * sums.stride + l] = re;
                sums.unturnedIm[k * sums.stride + l] = im;
            }
            if (sums.halfRe) {
                // Kept apart until the imaginary part, which needs the old `re`, is done.
                const double turnedRe = re * sums.halfRe[k] - im * sums.halfIm[k];
                im = re * sums.halfIm[k] + im * sums.halfRe[k];
                re = turnedRe;
            }
            sums.sumRe[k * sums.stride + l] = re;
            sums.sumIm[k * sums.stride + l] = im;
        }
        if (sums.totalRe) {
            sums.totalRe[l] = totalRe;
            sums.totalIm[l] = totalIm;
        }
    }
}

namespace {
// Folds eight parts to four, then two, then one, as a register of eight lanes does by halves;
// Combined must do likewise.
double combined(const double (&part)[8]) {
    return ((part[0] + part[4]) + (part[1] + part[5])) + ((part[2] + part[6]) + (part[3] + part[7]));
}
}  // namespace

// Observation 13 goes to part 5, the place it has in the kernel at any width that divides eight.
RowSums rowSumsScalar(const double* weightedIntensity, const double* weight, const double* values, std::size_t count) {
    double cross[8] = {}, square[8] = {};
    for (std::size_t i = 0; i < count; ++i) {
        cross[i % 8] = cross[i % 8] + weightedIntensity[i] * values[i];
        square[i % 8] = square[i % 8] + (weight[i] * values[i]) * values[i];
    }
    return {combined(cross), combined(square)};
}

// Falls back to the scalar loop when the kernel declines, and callers see no difference in the
// result.
RowSums rowSums(const double* weightedIntensity, const double* weight, const double* values, std::size_t count) {
    RowSums sums;
    if (kernelTable().best().rowSums(weightedIntensity, weight, values, count, &sums)) return sums;
    return rowSumsScalar(weightedIntensity, weight, values, count);
}

double misfitScalar(const double* intensity, double scale, const double* values, std::size_t count) {
    double sum[8] = {};
    for (std::size_t i = 0; i < count; ++i) sum[i % 8] = sum[i % 8] + std::abs(intensity[i] - scale * values[i]);
    return combined(sum);
}

double misfit(const double* intensity, double scale, const double* values, std::size_t count) {
    double sum = 0;
    if (kernelTable().best().misfit(intensity, scale, values, count, &sum)) return sum;
    return misfitScalar(intensity, scale, values, count);
}

// No fallback is needed here, as RowFitKernel chooses the scalar loops by itself.
RowFitResult rowFit(const RowFit& row) { return kernelTable().best().rowFit(row); }

// Follows the steps of RowFitKernel in the same order, filling row.values before anything reads
// them.
RowFitResult rowFitScalar(const RowFit& row) {
    rowIntensitiesScalar(row.terms, row.runs, row.zeroBelow, row.values);
    const RowSums sums = rowSumsScalar(row.weightedIntensity, row.weight, row.values, row.count);
    const double scale = sums.square > 0 ? sums.cross / sums.square : 0;
    RowFitResult result;
    result.misfit = misfitScalar(row.intensity, scale, row.values, row.count);
    if (row.grid) {
        constexpr double shifter = 6755399441055744.0;  // 1.5 × 2^52: rounds to whole numbers
        for (std::size_t k = 0; k < row.count; ++k) {
            const double whole = (row.values[k] * row.grid[k] + shifter) - shifter;
            // Goes through a signed integer, as the kernel does, and only then wraps modulo 2^64.
            result.gridSum += static_cast<std::uint64_t>(static_cast<std::int64_t>(whole)) * row.placeWeights[k];
        }
    }
    return result;
}

}  // namespace kerv::layer_kernel
#endif
