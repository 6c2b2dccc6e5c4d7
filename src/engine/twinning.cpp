/*
 * Fits observed intensities by a weighted sum of calculated patterns, with fractions that add up
 * to 1 and a separate scale for each row. fitTwins takes the patterns from the six 60° turns of
 * one polytype, while MixtureFitter pairs two polytypes and remembers the placement of each one it
 * has met. Both place a polytype with the ranked pattern, calculate intensities at the
 * observations of the other pattern, and hand them to fitPrepared. The R1 of the sum is then
 * weighed against that of a single component by explainsMoreThanNoise.
 */
#include "kerv/twinning.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <numeric>

#include "engine/weighed_observations.h"

namespace kerv {

namespace {

// The relabeling that reads the rows of a domain turned by `turns` × 60°
// about c* as `relabeling` reads those of the untwinned crystal: g ∘ R⁻¹.
int turnedRelabeling(int relabeling, int turns) {
    const Relabeling& g = relabelings[static_cast<std::size_t>(relabeling)];
    // The outer remainder keeps no turn at 0 instead of 6; two turns are undone by four.
    const Relabeling back{(6 - turns % 6) % 6, false};
    for (std::size_t candidate = 0; candidate < relabelings.size(); ++candidate) {
        bool same = true;
        // Two rows are enough to identify the relabeling, because a turn or reflection is linear
        // and these rows are not multiples of one another.
        for (const ReciprocalRow row : {ReciprocalRow{0, 2}, ReciprocalRow{1, 1}}) {
            same = same && relabelings[candidate](row) == g(back(row));
        }
        if (same) return static_cast<int>(candidate);
    }
    return relabeling;  // not reached: the relabelings form a group
}

// Whether two domains give the same intensities at every observation.
bool alike(const std::vector<double>& a, const std::vector<double>& b) {
    // The tolerance is relative to the largest value of either list, so the result does not depend
    // on the intensity scale. Two lists of zeros count as alike. Both lists must have the same
    // length.
    double largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i) largest = std::max({largest, std::abs(a[i]), std::abs(b[i])});
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::abs(a[i] - b[i]) > 1e-9 * largest) return false;
    }
    return true;
}

using Matrix = std::vector<std::vector<double>>;

// x with G_PP x_P = h_P on the passive set P (Gaussian elimination with
// partial pivoting, a trace's 10^-12 added to the diagonal against
// near-alike components), 0 elsewhere.
std::vector<double> solvedOn(const Matrix& g, const std::vector<double>& h, const std::vector<bool>& passive) {
    std::vector<std::size_t> index;
    for (std::size_t j = 0; j < h.size(); ++j) {
        if (passive[j]) index.push_back(j);
    }
    const std::size_t m = index.size();
    double trace = 0;
    for (const std::size_t j : index) trace += g[j][j];
    Matrix a(m, std::vector<double>(m + 1, 0.0));
    for (std::size_t r = 0; r < m; ++r) {
        for (std::size_t c = 0; c < m; ++c) a[r][c] = g[index[r]][index[c]];
        // Two nearly equal components make the matrix almost singular; this small addition keeps
        // the pivots away from zero while hardly moving the solution.
        a[r][r] += 1e-12 * trace;
        a[r][m] = h[index[r]];
    }
    for (std::size_t c = 0; c < m; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < m; ++r) {
            if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
        }
        std::swap(a[c], a[pivot]);
        // A column without a usable pivot is skipped, and its unknown becomes 0 when x is filled.
        if (a[c][c] == 0) continue;
        // Rows above the pivot are cleared as well as those below, so no back substitution is
        // needed and each unknown is one division.
        for (std::size_t r = 0; r < m; ++r) {
            if (r == c) continue;
            const double factor = a[r][c] / a[c][c];
            for (std::size_t k = c; k <= m; ++k) a[r][k] -= factor * a[c][k];
        }
    }
    std::vector<double> x(h.size(), 0.0);
    for (std::size_t r = 0; r < m; ++r) x[index[r]] = a[r][r] != 0 ? a[r][m] / a[r][r] : 0;
    return x;
}

// The w ≥ 0 that minimises ½ wᵀ G w − hᵀ w (Lawson and Hanson's active
// set, on the normal equations of a few components).
std::vector<double> nonNegative(const Matrix& g, const std::vector<double>& h) {
    const std::size_t n = h.size();
    std::vector<double> x(n, 0.0);
    std::vector<bool> passive(n, false);
    double scale = 0;
    for (std::size_t j = 0; j < n; ++j) scale = std::max(scale, std::abs(h[j]));
    // The floor keeps the tolerance above 0 when h is all zero; no component then enters and x
    // stays 0.
    const double tolerance = 1e-13 * std::max(scale, 1e-300);
    // The bounds on both loops stop a component from entering and leaving forever through
    // rounding.
    for (std::size_t outer = 0; outer < 3 * n + 3; ++outer) {
        std::size_t best = n;
        double steepest = tolerance;
        for (std::size_t j = 0; j < n; ++j) {
            if (passive[j]) continue;
            // This is h - G x, the rate at which the misfit falls as component j grows. The
            // component with the steepest fall enters the passive set, and when none exceeds the
            // tolerance x is the minimum.
            double gradient = h[j];
            for (std::size_t k = 0; k < n; ++k) gradient -= g[j][k] * x[k];
            if (gradient > steepest) {
                steepest = gradient;
                best = j;
            }
        }
        if (best == n) break;
        passive[best] = true;
        for (std::size_t inner = 0; inner < 3 * n + 3; ++inner) {
            const std::vector<double> z = solvedOn(g, h, passive);
            bool positive = true;
            for (std::size_t j = 0; j < n; ++j) positive = positive && (!passive[j] || z[j] > 0);
            if (positive) {
                x = z;
                break;
            }
            // When the solution z has a component at or below 0, x moves towards z only until the
            // first one reaches 0. From 0.4 towards -0.1, alpha is 0.4 / 0.5 = 0.8.
            double alpha = 1;
            for (std::size_t j = 0; j < n; ++j) {
                if (passive[j] && z[j] <= 0 && x[j] - z[j] > 0) alpha = std::min(alpha, x[j] / (x[j] - z[j]));
            }
            for (std::size_t j = 0; j < n; ++j) {
                x[j] += alpha * (z[j] - x[j]);
                // Rounding can leave the blocking component just above 0, so a tiny threshold
                // takes it out. The remaining set is then solved again.
                if (passive[j] && x[j] <= 1e-15) {
                    passive[j] = false;
                    x[j] = 0;
                }
            }
        }
    }
    return x;
}

}  // namespace

// The drop must pass both an absolute and a relative limit. From 0.20 to 0.17 passes (0.03 against
// 0.01 and 0.02), from 0.40 to 0.37 fails the relative limit of 0.04, and from 0.05 to 0.043 fails
// the absolute one. An infinite single R1 gives false.
bool explainsMoreThanNoise(double singleR1, double compositeR1) {
    const double drop = singleR1 - compositeR1;
    return drop > 0.01 && drop > 0.1 * singleR1;
}

namespace {

// The observations as the fits take them: intensities on a power-of-two
// scale, weights relative to the smallest sigma (nothing overflows), and
// where each row starts.
struct Prepared : WeighedObservations {
    explicit Prepared(const LayerPattern& every) : WeighedObservations(every.usedObservations()) {}
};

// Alternates between the row scales for fixed fractions and the fractions for fixed row scales,
// each a linear least-squares problem. Each component must hold one value per used observation, in
// the order of data.intensity.
CompositeFit fitPrepared(const Prepared& data, std::span<const std::vector<double>> components) {
    const std::size_t count = data.intensity.size();
    const std::size_t parts = components.size();
    CompositeFit result;
    // Equal fractions are the starting point of the iteration and also what is returned when there
    // is nothing to fit.
    result.fractions.assign(parts, parts > 0 ? 1.0 / static_cast<double>(parts) : 0.0);
    result.r1 = std::numeric_limits<double>::infinity();
    if (count == 0 || parts == 0) return result;
    // The components on a common power-of-two scale.
    double largestValue = 0;
    for (const std::vector<double>& c : components) {
        for (const double v : c) largestValue = std::max(largestValue, v);
    }
    // Dividing by a power of two changes only the exponent, so it adds no rounding in the normal
    // range. A largest value of 700 has exponent 9 and becomes about 1.37.
    const int valueExponent = largestValue > 0 ? std::ilogb(largestValue) : 0;
    Matrix value(parts, std::vector<double>(count));
    for (std::size_t c = 0; c < parts; ++c) {
        for (std::size_t i = 0; i < count; ++i) value[c][i] = std::ldexp(components[c][i], -valueExponent);
    }
    const std::vector<double>& intensity = data.intensity;
    const std::vector<double>& weight = data.weight;
    const std::vector<std::size_t>& rowStarts = data.rowStarts;
    const double total = data.total;

    std::vector<double> w = result.fractions;
    std::vector<double> scale(count, 0.0);  // of each observation's row
    // Each row's weighted products of the components and with the
    // intensities, made once: every step of the fit works on these alone.
    const std::size_t rows = rowStarts.size() - 1;
    std::vector<Matrix> rowGram(rows, Matrix(parts, std::vector<double>(parts, 0.0)));
    std::vector<std::vector<double>> rowCross(rows, std::vector<double>(parts, 0.0));
    for (std::size_t r = 0; r < rows; ++r) {
        // rowStarts has one entry more than there are rows, so rowStarts[r + 1] also closes the
        // last row.
        for (std::size_t i = rowStarts[r]; i < rowStarts[r + 1]; ++i) {
            for (std::size_t c = 0; c < parts; ++c) {
                rowCross[r][c] += weight[i] * intensity[i] * value[c][i];
                // Only the upper triangle is summed here, as the matrix is symmetric; the loop
                // below copies it to the lower one.
                for (std::size_t d = c; d < parts; ++d) rowGram[r][c][d] += weight[i] * value[c][i] * value[d][i];
            }
        }
        for (std::size_t c = 0; c < parts; ++c) {
            for (std::size_t d = 0; d < c; ++d) rowGram[r][c][d] = rowGram[r][d][c];
        }
    }
    // The scale of a row for fractions w: (h·w) / (wᵀ G w).
    std::vector<double> rowScale(rows, 0.0);
    // Reads w by reference and so uses the fractions of the moment. A row in which the weighted
    // components vanish gets scale 0 instead of a division by zero. One component of value 2
    // against an intensity of 6 gives 12 / 4 = 3.
    const auto fitRowScales = [&] {
        for (std::size_t r = 0; r < rows; ++r) {
            double cross = 0, square = 0;
            for (std::size_t c = 0; c < parts; ++c) {
                cross += rowCross[r][c] * w[c];
                for (std::size_t d = 0; d < parts; ++d) square += w[c] * rowGram[r][c][d] * w[d];
            }
            rowScale[r] = square > 0 ? cross / square : 0;
        }
    };
    const auto fitScales = [&] {
        fitRowScales();
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t i = rowStarts[r]; i < rowStarts[r + 1]; ++i) scale[i] = rowScale[r];
        }
    };
    // A single component keeps its fraction of 1, so only its row scales are fitted, after the
    // loop.
    for (int iteration = 0; iteration < 1000 && parts > 1; ++iteration) {
        fitRowScales();
        Matrix g(parts, std::vector<double>(parts, 0.0));
        std::vector<double> h(parts, 0.0);
        for (std::size_t r = 0; r < rows; ++r) {
            const double s = rowScale[r];
            for (std::size_t c = 0; c < parts; ++c) {
                // The model of a row is s times the weighted components, so s enters the right
                // side once and the matrix twice.
                h[c] += s * rowCross[r][c];
                for (std::size_t d = 0; d < parts; ++d) g[c][d] += s * s * rowGram[r][c][d];
            }
        }
        std::vector<double> next = nonNegative(g, h);
        const double sum = std::accumulate(next.begin(), next.end(), 0.0);
        // If all fractions come out 0, or the sum is NaN, the last usable fractions are kept.
        if (!(sum > 0)) break;
        double change = 0;
        for (std::size_t c = 0; c < parts; ++c) {
            // Fractions and row scales are fixed only as a product. Setting the sum to 1 removes
            // that freedom, and the next fit of the scales takes up the common factor.
            next[c] /= sum;
            change = std::max(change, std::abs(next[c] - w[c]));
        }
        w = next;
        if (change < 1e-10) break;
    }
    // The scales still belong to the fractions before the last update, so they are fitted once
    // more before the misfit is taken.
    fitScales();
    // R1 sums plain absolute differences, whereas the fit above minimises weighted squares.
    double misfit = 0;
    for (std::size_t i = 0; i < count; ++i) {
        double m = 0;
        for (std::size_t c = 0; c < parts; ++c) m += w[c] * value[c][i];
        misfit += std::abs(intensity[i] - scale[i] * m);
    }
    result.fractions = w;
    result.r1 = total > 0 ? misfit / total : std::numeric_limits<double>::infinity();
    // The scales as they multiply the components given.
    for (std::size_t r = 0; r < rows; ++r) {
        result.rows.push_back({data.rows[r], std::ldexp(rowScale[r], data.exponent - valueExponent), 0});
    }
    result.calculated.assign(parts, std::vector<double>(count, 0.0));
    for (std::size_t c = 0; c < parts; ++c) {
        for (std::size_t i = 0; i < count; ++i) {
            // Here only the exponent of the intensities is undone, because scale and value are
            // both on the reduced scale. The fraction is included, so the components add up to the
            // whole calculated pattern.
            result.calculated[c][i] = std::ldexp(scale[i] * w[c] * value[c][i], data.exponent);
        }
    }
    return result;
}

}  // namespace

CompositeFit fitComposite(const LayerPattern& every, std::span<const std::vector<double>> components) {
    return fitPrepared(Prepared(every), components);
}

TwinFit fitTwins(const LayerPattern& ranked, const LayerPattern& every, std::span<const int> rtw) {
    TwinFit result;
    // The placement is found once for the unturned polytype; each turn then changes only the
    // relabeling.
    const LayerFit best = ranked.fit(rtw);
    if (!best.placed || every.usedObservations().empty()) return result;
    std::array<std::vector<double>, 6> values;
    for (int turns = 0; turns < 6; ++turns) {
        values[static_cast<std::size_t>(turns)] =
            every.intensitiesAt(rtw, best.reversed, turnedRelabeling(best.relabeling, turns), best.stagger,
                                best.relation);
    }
    // Turns alike for the polytype: one domain.
    std::vector<std::vector<double>> components;
    for (int turns = 0; turns < 6; ++turns) {
        bool found = false;
        // Each turn is compared with the first pattern of every domain found so far. A polytype
        // whose pattern repeats after 180° gives the domains {0, 3}, {1, 4} and {2, 5}.
        for (std::size_t d = 0; d < result.domains.size() && !found; ++d) {
            if (alike(components[d], values[static_cast<std::size_t>(turns)])) {
                result.domains[d].turns.push_back(turns);
                found = true;
            }
        }
        if (!found) {
            result.domains.push_back({{turns}, 0, {}});
            components.push_back(values[static_cast<std::size_t>(turns)]);
        }
    }
    const Prepared data(every);
    const CompositeFit twinned = fitPrepared(data, components);
    // Turn 0 is tried first and opens the first domain, so components[0] is the untwinned crystal.
    const CompositeFit single = fitPrepared(data, std::span(components.data(), 1));
    // Fractions and patterns are matched to the domains by index, so this must come before the
    // domains are sorted.
    for (std::size_t d = 0; d < result.domains.size(); ++d) {
        result.domains[d].fraction = twinned.fractions[d];
        result.domains[d].calculated = twinned.calculated[d];
    }
    result.untwinnedCalculated = single.calculated.front();
    result.rows = twinned.rows;
    result.untwinnedRows = single.rows;
    // Turns counted from the largest domain (the data fix only how the
    // domains lie to one another).
    std::size_t largest = 0;
    for (std::size_t d = 1; d < result.domains.size(); ++d) {
        if (result.domains[d].fraction > result.domains[largest].fraction) largest = d;
    }
    const int from = result.domains[largest].turns.front();
    for (TwinDomain& domain : result.domains) {
        // The 6 keeps the remainder from going negative: counted from turn 2, turn 0 becomes 4.
        for (int& turns : domain.turns) turns = (turns - from + 6) % 6;
        // Wrapping can upset the order, as {0, 3} counted from 1 becomes {5, 2}. The sort of the
        // domains compares first turns, so each list is put in order first; the largest domain
        // then leads with turn 0.
        std::sort(domain.turns.begin(), domain.turns.end());
    }
    std::sort(result.domains.begin(), result.domains.end(),
              [](const TwinDomain& a, const TwinDomain& b) { return a.turns.front() < b.turns.front(); });
    result.placed = true;
    result.r1 = twinned.r1;
    result.untwinnedR1 = single.r1;
    result.significant = explainsMoreThanNoise(single.r1, twinned.r1);
    return result;
}

// What is remembered of one polytype. The R1 of one that could not be placed stays infinite, so it
// loses any comparison with a finite R1.
struct MixtureFitter::Placed {
    bool placed = false;
    LayerFit best;
    std::vector<double> values;  // at the observations of `every`
    double singleR1 = std::numeric_limits<double>::infinity();
};

struct MixtureFitter::Data : Prepared {
    using Prepared::Prepared;
};

// The observations are prepared once here and shared by all fits of this object.
MixtureFitter::MixtureFitter(const LayerPattern& ranked, const LayerPattern& every)
    : ranked_(ranked), every_(every), data_(std::make_unique<Data>(every)) {}

// Defined below Placed and Data, so that both are complete types where the members holding them
// are destroyed.
MixtureFitter::~MixtureFitter() = default;

// Failed placements are stored too, so they are not tried again. pairFit keeps the returned
// reference across a second call, so placed_ must be a container whose references survive
// insertion, as those of std::map do.
const MixtureFitter::Placed& MixtureFitter::placedOf(std::span<const int> rtw) {
    const std::vector<int> key(rtw.begin(), rtw.end());
    auto found = placed_.find(key);
    if (found != placed_.end()) return found->second;
    Placed placed;
    placed.best = ranked_.fit(rtw);
    placed.placed = placed.best.placed;
    if (placed.placed) {
        placed.values = every_.intensitiesAt(rtw, placed.best.reversed, placed.best.relabeling, placed.best.stagger,
                                             placed.best.relation);
        placed.singleR1 = fitPrepared(*data_, std::span(&placed.values, 1)).r1;
    }
    return placed_.emplace(key, std::move(placed)).first->second;
}

// The pair with `anchor` in its best placement and `other` in whichever
// relabeling and reading fit best with the anchor's stagger and relation:
// R1, the anchor's fraction, and the better R1 of the two alone.
MixtureFitter::PairFit MixtureFitter::pairFit(std::span<const int> anchor, std::span<const int> other) {
    PairFit result;
    const Placed& a = placedOf(anchor);
    if (!a.placed) return result;
    result.placed = true;
    // The other polytype need not have a placement of its own; its infinite R1 then leaves the
    // anchor's.
    result.singleR1 = std::min(a.singleR1, placedOf(other).singleR1);
    // Each reading direction is combined with each relabeling, and every combination costs a full
    // fit. On equal R1 the earlier one is kept.
    for (const bool backwards : {false, true}) {
        for (int g = 0; g < static_cast<int>(relabelings.size()); ++g) {
            const std::vector<double> b =
                every_.intensitiesAt(other, backwards, g, a.best.stagger, a.best.relation);
            const std::array<std::vector<double>, 2> both = {a.values, b};
            const CompositeFit pair = fitPrepared(*data_, both);
            if (pair.r1 < result.r1) {
                result.r1 = pair.r1;
                result.anchorFraction = pair.fractions[0];
                result.otherBackwards = backwards;
                result.otherRelabeling = g;
            }
        }
    }
    return result;
}

double MixtureFitter::singleR1(std::span<const int> rtw) { return placedOf(rtw).singleR1; }

MixtureFit MixtureFitter::fit(std::span<const int> first, std::span<const int> second) {
    MixtureFit result;
    if (every_.usedObservations().empty()) return result;
    // Either may lie on the lattice the positions were fitted to.
    const PairFit one = pairFit(first, second);
    const PairFit other = pairFit(second, first);
    // One placed polytype is enough, since it can serve as the anchor for the other.
    if (!one.placed && !other.placed) return result;
    result.placed = true;
    const bool firstAnchors = one.r1 <= other.r1;
    result.r1 = firstAnchors ? one.r1 : other.r1;
    // The fraction returned is that of `first`. If `second` is the anchor with 0.3, `first` has
    // 0.7.
    result.fraction = firstAnchors ? one.anchorFraction : 1 - other.anchorFraction;
    result.singleR1 = std::min(one.singleR1, other.singleR1);
    result.significant = explainsMoreThanNoise(result.singleR1, result.r1);
    return result;
}

MixtureShares MixtureFitter::shares(std::span<const int> first, std::span<const int> second) {
    MixtureShares result;
    if (every_.usedObservations().empty()) return result;
    const PairFit one = pairFit(first, second);
    const PairFit other = pairFit(second, first);
    // The anchor as fit() chooses it, the other as it fitted best beside it.
    const bool firstAnchors = one.r1 <= other.r1;
    const PairFit& best = firstAnchors ? one : other;
    if (!best.placed) return result;
    const Placed& anchor = placedOf(firstAnchors ? first : second);
    const std::array<std::vector<double>, 2> both = {
        anchor.values, every_.intensitiesAt(firstAnchors ? second : first, best.otherBackwards, best.otherRelabeling,
                                            anchor.best.stagger, anchor.best.relation)};
    // PairFit keeps only the settings of the best pair, not its patterns, so that pair is fitted
    // again here.
    CompositeFit pair = fitPrepared(*data_, both);
    result.placed = true;
    result.stagger = anchor.best.stagger;
    // The anchor is component 0 of the fit, whichever polytype it is; this puts the patterns back
    // in the caller's order.
    result.first = std::move(pair.calculated[firstAnchors ? 0 : 1]);
    result.second = std::move(pair.calculated[firstAnchors ? 1 : 0]);
    return result;
}

MixtureFit fitMixture(const LayerPattern& ranked, const LayerPattern& every, std::span<const int> first,
                      std::span<const int> second) {
    // This fitter and its stored placements last for one call; comparing many pairs is cheaper
    // with one MixtureFitter kept by the caller.
    MixtureFitter fitter(ranked, every);
    return fitter.fit(first, second);
}

}  // namespace kerv
