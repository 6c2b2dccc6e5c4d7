#include "kerv/layer_matching.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>
#include <tuple>

#include "engine/form_factor.h"
#include "engine/hash_mix.h"
#include "engine/layer_row_kernel.h"
#include "engine/layer_transform.h"
#include "kerv/twinning.h"

namespace kerv {

namespace {

using Complex = std::complex<double>;

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double twoPi = 2 * std::numbers::pi;
const double sqrt3 = std::sqrt(3.0);
const Complex omega(0.5, sqrt3 / 2);  // the turn by 60°

// ω^o for o = 0..5, exactly as far as doubles go: sums of them are the
// same whatever the order.
const std::array<Complex, 6>& powersOfOmega() {
    static const std::array<Complex, 6> powers = {Complex(1, 0),         Complex(0.5, sqrt3 / 2), Complex(-0.5, sqrt3 / 2),
                                                  Complex(-1, 0),        Complex(-0.5, -sqrt3 / 2), Complex(0.5, -sqrt3 / 2)};
    return powers;
}

// Residue modulo m in 0..m−1.
constexpr int modulo(long long value, int m) {
    const long long r = value % m;
    return static_cast<int>(r < 0 ? r + m : r);
}

// The nearest integer (ties to even) of a value below 2^51 in size, without
// a call into the library.
inline long long nearestInteger(double value) {
    constexpr double shifter = 6755399441055744.0;  // 1.5 × 2^52
    return static_cast<long long>((value + shifter) - shifter);
}

// The distance of a real number from the nearest integer, signed.
double offInteger(double value) { return value - std::nearbyint(value); }

// A row (h k) and an in-plane vector given in Cartesian units of a
// (x along a, y along b): the phase h x + k y / √3 in turns, the same as
// h X + k Y for the vector in fractions (X, Y) of a and b.
double phaseOf(ReciprocalRow row, Complex v) { return row.h * v.real() + row.k * v.imag() / sqrt3; }

// The Cartesian form (units of a) of an in-plane vector in fractions of a
// and b, and back.
Complex cartesian(InPlane v) { return {v.x, sqrt3 * v.y}; }
InPlane fractional(Complex v) { return {v.real(), v.imag() / sqrt3}; }

// v turned by the unit complex number `turn`, written out (no library call
// that handles infinities on the way).
Complex turnedBy(Complex v, Complex turn) {
    return {v.real() * turn.real() - v.imag() * turn.imag(), v.real() * turn.imag() + v.imag() * turn.real()};
}

// A relabeling acting on in-plane vectors (Cartesian): the same mirror and
// turns as on the rows, so that phases are kept: g(q)·g(v) = q·v.
Complex relabeled(const Relabeling& g, Complex v) {
    if (g.mirrored) v = {-v.real(), v.imag()};
    return turnedBy(v, powersOfOmega()[static_cast<std::size_t>(g.turns)]);
}
Complex unrelabeled(const Relabeling& g, Complex v) {
    v = turnedBy(v, std::conj(powersOfOmega()[static_cast<std::size_t>(g.turns)]));
    if (g.mirrored) v = {-v.real(), v.imag()};
    return v;
}

// The index into `relabelings` of the layer's own frame seen from a row
// relabeled by g, for a layer turned by o: turn^−o ∘ g.
int layerFrameOf(int relabeling, int orientation) {
    const Relabeling& g = relabelings[static_cast<std::size_t>(relabeling)];
    return (g.mirrored ? 6 : 0) + modulo(g.turns - orientation, 6);
}

// Values of |F|² are compared on a grid of 2^-24 of their largest possible
// value at the reflection; candidates that are alike differ by far less
// (rounding, about 1e-13 of it), so they fall into the same cell unless one
// lies within that rounding of a cell's edge. R1 is kept on a grid of 2^-32,
// for the same reason: alike candidates, whose fitted staggers differ by
// rounding, get the same R1 and so the same group.
constexpr double valueGrid = 16777216.0;
constexpr double r1Grid = 4294967296.0;
// |F|² below this fraction of its largest possible value is a zero of the
// model (an extinction), which rounding leaves at about 1e-30.
constexpr double zeroFraction = 1e-24;

// ---- The net displacement from the positions -----------------------------

// The observations whose positions fix the net displacement: all of them,
// but of a dense profile along a row (more than three points per
// reflection of the period, on average over the row's stretch) only its
// peaks, each the strongest point within half a reflection's spacing: its
// other points lie everywhere, alike for every net displacement.
std::vector<bool> placingPositions(std::span<const Observation> observations) {
    std::vector<bool> placing(observations.size(), true);
    std::map<std::pair<int, int>, std::vector<std::size_t>> byRow;
    for (std::size_t i = 0; i < observations.size(); ++i) {
        byRow[{observations[i].row.h, observations[i].row.k}].push_back(i);
    }
    for (auto& [row, members] : byRow) {
        std::stable_sort(members.begin(), members.end(),
                         [&](std::size_t a, std::size_t b) { return observations[a].l < observations[b].l; });
        const double span = observations[members.back()].l - observations[members.front()].l;
        if (!(static_cast<double>(members.size()) > 3 * (span + 1))) continue;
        for (std::size_t at = 0; at < members.size(); ++at) {
            const Observation& o = observations[members[at]];
            bool peak = o.intensity > 0;
            for (std::size_t b = at; peak && b-- > 0 && o.l - observations[members[b]].l < 0.5;) {
                peak = observations[members[b]].intensity < o.intensity;
            }
            for (std::size_t b = at + 1; peak && b < members.size() && observations[members[b]].l - o.l < 0.5; ++b) {
                peak = observations[members[b]].intensity <= o.intensity;
            }
            placing[members[at]] = peak;
        }
    }
    return placing;
}

struct PositionFit {
    InPlane displacement;       // fractions of a and b
    std::vector<bool> onLattice;
    std::size_t count = 0;      // of onLattice
};

// The net displacement D that puts most positions l (= ζ N) of the rows on
// reflections, l + (h k)·D an integer within `tolerance`: a search over a
// grid of D (each row's cost tabulated over its phase), then least squares
// on the positions within the tolerance.
PositionFit fitDisplacement(std::span<const ReciprocalRow> rows, std::span<const double> positions, double tolerance) {
    PositionFit best;
    const std::size_t count = rows.size();
    best.onLattice.assign(count, false);
    if (count == 0) return best;

    // The distinct rows, each with its cost as a function of its phase.
    constexpr int bins = 1024;
    std::vector<ReciprocalRow> distinct;
    std::vector<std::size_t> rowOf(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto at = std::find(distinct.begin(), distinct.end(), rows[i]);
        if (at == distinct.end()) at = distinct.insert(distinct.end(), rows[i]);
        rowOf[i] = static_cast<std::size_t>(at - distinct.begin());
    }
    const double cap = tolerance * tolerance;
    std::vector<double> cost(distinct.size() * bins, 0.0);
    for (std::size_t i = 0; i < count; ++i) {
        double* table = cost.data() + rowOf[i] * bins;
        for (int b = 0; b < bins; ++b) {
            const double off = offInteger(positions[i] + (b + 0.5) / bins);
            table[b] += std::min(off * off, cap);
        }
    }
    int largestIndex = 1;
    for (const ReciprocalRow& r : distinct) largestIndex = std::max({largestIndex, std::abs(r.h), std::abs(r.k)});
    const int steps = std::clamp(40 * largestIndex, 60, 480);
    double bestCost = infinity;
    double bestX = 0, bestY = 0;
    for (int ix = 0; ix < steps; ++ix) {
        for (int iy = 0; iy < steps; ++iy) {
            const double x = static_cast<double>(ix) / steps;
            const double y = static_cast<double>(iy) / steps;
            double sum = 0;
            for (std::size_t r = 0; r < distinct.size() && sum < bestCost; ++r) {
                const double phase = distinct[r].h * x + distinct[r].k * y;
                const double turn = phase - std::floor(phase);
                sum += cost[r * bins + std::min(bins - 1, static_cast<int>(turn * bins))];
            }
            if (sum < bestCost) {
                bestCost = sum;
                bestX = x;
                bestY = y;
            }
        }
    }

    // Least squares on the positions near a reflection, twice.
    double x = bestX, y = bestY;
    for (int round = 0; round < 3; ++round) {
        const double reach = round == 0 ? 2 * tolerance : tolerance;
        double axx = 0, axy = 0, ayy = 0, bx = 0, by = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const double off = offInteger(positions[i] + rows[i].h * x + rows[i].k * y);
            if (std::abs(off) > reach) continue;
            axx += double(rows[i].h) * rows[i].h;
            axy += double(rows[i].h) * rows[i].k;
            ayy += double(rows[i].k) * rows[i].k;
            bx -= rows[i].h * off;
            by -= rows[i].k * off;
        }
        const double det = axx * ayy - axy * axy;
        if (det > 1e-9 * (axx * ayy + 1)) {
            x += (ayy * bx - axy * by) / det;
            y += (axx * by - axy * bx) / det;
        } else if (axx + ayy > 0) {
            // Every row parallel to a primitive direction u, row i = m_i u:
            // only u·D is known; the least change along u.
            long long uh = 0, uk = 0;
            for (std::size_t i = 0; i < count && uh == 0 && uk == 0; ++i) {
                const long long g = std::gcd(std::abs(rows[i].h), std::abs(rows[i].k));
                if (g != 0) {
                    uh = rows[i].h / g;
                    uk = rows[i].k / g;
                }
            }
            const double u2 = double(uh * uh + uk * uk);
            double mm = 0, mb = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const double off = offInteger(positions[i] + rows[i].h * x + rows[i].k * y);
                if (std::abs(off) > reach) continue;
                const double m = (rows[i].h * uh + rows[i].k * uk) / u2;
                mm += m * m;
                mb -= m * off;
            }
            if (mm > 0) {
                x += mb / mm * uh / u2;
                y += mb / mm * uk / u2;
            }
        }
    }
    best.displacement = {x - std::floor(x), y - std::floor(y)};
    for (std::size_t i = 0; i < count; ++i) {
        const double off = offInteger(positions[i] + rows[i].h * best.displacement.x + rows[i].k * best.displacement.y);
        best.onLattice[i] = std::abs(off) <= tolerance;
        best.count += best.onLattice[i] ? 1 : 0;
    }
    return best;
}

// ---- The lattice of the observed rows --------------------------------------

long long gcdOf(long long a, long long b) { return std::gcd(a < 0 ? -a : a, b < 0 ? -b : b); }

// The Hermite normal form of the lattice the rows generate: (a b) and (0 c).
struct RowLattice {
    long long a = 0, b = 0, c = 0;

    void add(ReciprocalRow row) {
        long long h = row.h, k = row.k;
        if (h == 0) {
            c = gcdOf(c, k);
        } else if (a == 0) {
            a = h;
            b = k;
            if (a < 0) {
                a = -a;
                b = -b;
            }
        } else {
            // Extended Euclid on the first components.
            long long oldR = a, r = h, oldS = 1, s = 0, oldT = 0, t = 1;
            while (r != 0) {
                const long long q = oldR / r;
                std::tie(oldR, r) = std::make_tuple(r, oldR - q * r);
                std::tie(oldS, s) = std::make_tuple(s, oldS - q * s);
                std::tie(oldT, t) = std::make_tuple(t, oldT - q * t);
            }
            long long g = oldR, x = oldS, y = oldT;
            if (g < 0) {
                g = -g;
                x = -x;
                y = -y;
            }
            const long long rest = (a / g) * k - (h / g) * b;
            b = x * b + y * k;
            a = g;
            c = gcdOf(c, rest);
        }
        if (c != 0) b = ((b % c) + c) % c;
    }
};

// The nearest point to `target` of the lattice spanned by a reduced basis.
Complex nearestLatticePoint(Complex target, Complex e1, Complex e2) {
    // Coordinates of the target in the basis, then the nine points around.
    const double det = e1.real() * e2.imag() - e1.imag() * e2.real();
    const double u = (target.real() * e2.imag() - target.imag() * e2.real()) / det;
    const double v = (e1.real() * target.imag() - e1.imag() * target.real()) / det;
    const double u0 = std::nearbyint(u), v0 = std::nearbyint(v);
    Complex best = 0;
    double bestDistance = infinity;
    for (int du = -1; du <= 1; ++du) {
        for (int dv = -1; dv <= 1; ++dv) {
            const Complex point = (u0 + du) * e1 + (v0 + dv) * e2;
            const double dx = point.real() - target.real(), dy = point.imag() - target.imag();
            const double distance = dx * dx + dy * dy;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = point;
            }
        }
    }
    return best;
}

// Whether the layer has a centre of symmetry at (stagger / 2, 1/2): every
// atom has one of the same element and occupancy at the inverted place.
bool isCentrosymmetric(const LayerModel& layer) {
    const double closeEnough = 0.005;  // Å, about the precision of a refinement
    for (const LayerAtom& atom : layer.atoms) {
        if (atom.z < 0.01 || atom.z > 0.99) continue;  // the cation plane maps onto the next layer's
        const double x = layer.stagger.x - atom.x;
        const double y = layer.stagger.y - atom.y;
        const double z = 1 - atom.z;
        bool found = false;
        for (const LayerAtom& other : layer.atoms) {
            if (other.element != atom.element || std::abs(other.occupancy - atom.occupancy) > 1e-3) continue;
            for (const double cx : {0.0, 0.5}) {
                const double dx = offInteger(other.x - x - cx);
                const double dy = offInteger(other.y - y - cx);
                const double dz = (other.z - z) * layer.spacing;
                const double distance = std::hypot(dx * layer.a, dy * sqrt3 * layer.a, dz);
                if (distance <= closeEnough) found = true;
            }
            if (found) break;
        }
        if (!found) return false;
    }
    return true;
}

// Whether the layer is its own mirror image through the plane of a and c*
// (y → −y), its stagger in that plane.
bool hasMirrorThroughStagger(const LayerModel& layer) {
    const double closeEnough = 0.005;  // Å, about the precision of a refinement
    if (std::abs(layer.stagger.y) * sqrt3 * layer.a > closeEnough) return false;
    for (const LayerAtom& atom : layer.atoms) {
        bool found = false;
        for (const LayerAtom& other : layer.atoms) {
            if (other.element != atom.element || std::abs(other.occupancy - atom.occupancy) > 1e-3) continue;
            for (const double cx : {0.0, 0.5}) {
                const double dx = offInteger(other.x - atom.x - cx);
                const double dy = offInteger(other.y + atom.y - cx);
                const double dz = (other.z - atom.z) * layer.spacing;
                if (std::hypot(dx * layer.a, dy * sqrt3 * layer.a, dz) <= closeEnough) found = true;
            }
            if (found) break;
        }
        if (!found) return false;
    }
    return true;
}

// The orientations o_j of the layers (0-based, o_0 = 0) of a sequence read
// forwards or backwards.
std::array<std::uint8_t, maxLayers> orientationsOf(std::span<const int> rtw, bool backwards) {
    std::array<std::uint8_t, maxLayers> o{};
    const std::size_t n = rtw.size();
    int sum = 0;
    for (std::size_t j = 0; j < n; ++j) {
        o[j] = static_cast<std::uint8_t>(sum);
        sum = modulo(sum + rtw[backwards ? n - 1 - j : j], 6);
    }
    return o;
}

// Whether the sequence read backwards is a cyclic shift of it.
bool backwardsIsShift(std::span<const int> rtw) {
    const std::size_t n = rtw.size();
    for (std::size_t start = 0; start < n; ++start) {
        bool same = true;
        for (std::size_t k = 0; k < n && same; ++k) same = modulo(rtw[n - 1 - k], 6) == modulo(rtw[(start + k) % n], 6);
        if (same) return true;
    }
    return false;
}

}  // namespace

// ---- A period too long -------------------------------------------------------

int shorterPeriodOf(std::span<const Observation> observations, int layers, double tolerance) {
    // The observations that carry intensity: above 3 σ and above a hundredth
    // of the strongest, so that lattice points listed with nothing there
    // (or with noise) say nothing of the period.
    double largest = 0;
    double total = 0;
    for (const Observation& o : observations) {
        if (!std::isfinite(o.intensity) || !std::isfinite(o.l)) continue;
        largest = std::max(largest, o.intensity);
        total += std::abs(o.intensity);
    }
    if (!(largest > 0)) return 0;
    const auto strong = [&](const Observation& o) {
        return std::isfinite(o.l) && o.intensity > 3 * o.sigma && o.intensity > largest / 100;
    };
    // The shortest period N / m whose lattice, fitted to the strong
    // observations, leaves at most a fiftieth of the intensity off it.
    for (int period = 1; period < layers; ++period) {
        if (layers % period != 0) continue;
        const int m = layers / period;
        std::vector<ReciprocalRow> rows;
        std::vector<double> positions;
        for (const Observation& o : observations) {
            if (!strong(o)) continue;
            rows.push_back(o.row);
            positions.push_back(o.l / m);
        }
        if (rows.empty()) return 0;
        // The tolerance in ζ N, as at N.
        const PositionFit fit = fitDisplacement(rows, positions, tolerance / m);
        if (fit.count != rows.size()) continue;
        double off = 0;
        for (const Observation& o : observations) {
            if (!std::isfinite(o.intensity) || !std::isfinite(o.l)) continue;
            const double at = o.l / m + o.row.h * fit.displacement.x + o.row.k * fit.displacement.y;
            if (std::abs(offInteger(at)) > tolerance / m) off += std::abs(o.intensity);
        }
        if (off <= total / 50) return period;
    }
    return 0;
}

// ---- Preparing the observations -------------------------------------------

LayerPattern::LayerPattern(int layers, std::span<const Observation> observations, const LayerModel& layer,
                           const LayerScoringOptions& options)
    : layers_(layers), layer_(layer), options_(options) {
    checkLayerCount(layers);
    if (layer.atoms.empty()) throw std::invalid_argument("the layer " + layer.name + " has no atoms");
    if (!(layer.a > 0) || !(layer.spacing > 0)) {
        throw std::invalid_argument("the layer " + layer.name + " has no cell");
    }
    if (!(options.tolerance > 0 && options.tolerance < 0.5)) {
        throw std::invalid_argument("the tolerance of positions is between 0 and 0.5");
    }
    centrosymmetric_ = isCentrosymmetric(layer);
    // A centre of symmetry makes the sequence read backwards alike to the
    // mirror image (by inversion and Friedel's law), and a mirror through the
    // stagger makes the mirror image alike to a relabeling: then the
    // backwards reading adds nothing.
    backwardsAlike_ = centrosymmetric_ && hasMirrorThroughStagger(layer);
    const int n = layers;

    // The rows that tell polytypes apart.
    std::vector<Observation> candidates;
    std::vector<double> offIntensities;  // of the observations on no candidate's lattice
    for (const Observation& o : observations) {
        if (isRealLayerFamilyRow(o.row)) {
            ++onFamilyRows_;
        } else if (std::isfinite(o.l) && std::abs(o.l) < 1e6 * n) {
            candidates.push_back(o);
        } else {
            ++offLattice_;
            offIntensities.push_back(o.intensity);
        }
    }

    // The net displacement from the positions; observations off its lattice
    // are left out.
    std::vector<ReciprocalRow> rows;
    std::vector<double> positions;
    const std::vector<bool> placing = placingPositions(candidates);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!placing[i]) continue;
        rows.push_back(candidates[i].row);
        positions.push_back(candidates[i].l);
    }
    const PositionFit fit = fitDisplacement(rows, positions, options.tolerance);
    std::vector<bool> onLattice(candidates.size());
    for (std::size_t i = 0, j = 0; i < candidates.size(); ++i) {
        // The rest of a dense profile lies off the lattice: the streaks
        // between the reflections, which no candidate has.
        onLattice[i] = placing[i] && fit.onLattice[j++];
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (onLattice[i] || options.keepOffLattice) {
            usedObservations_.push_back(candidates[i]);
        } else {
            ++offLattice_;
            offIntensities.push_back(candidates[i].intensity);
        }
    }
    if (usedObservations_.empty()) return;
    netDisplacement_ = fit.displacement;
    displacement_ = cartesian(fit.displacement);
    // By row, and within a row by the residue modulo N of the reflection at
    // the fitted net displacement: every candidate that places the
    // observations shifts the residues of a row by one whole number, so that
    // the observations of a run of one residue stay together.
    const auto residueOf = [&](const Observation& o) {
        return modulo(nearestInteger(o.l + phaseOf(o.row, displacement_)), n);
    };
    std::stable_sort(usedObservations_.begin(), usedObservations_.end(), [&](const Observation& a, const Observation& b) {
        return std::make_tuple(a.row.h, a.row.k, residueOf(a)) < std::make_tuple(b.row.h, b.row.k, residueOf(b));
    });

    shorterPeriod_ = shorterPeriodOf(candidates, n, options.tolerance);

    // The lattice of displacements that the observed rows cannot tell apart.
    RowLattice lattice;
    for (const Observation& o : usedObservations_) lattice.add(o.row);
    if (lattice.a != 0 && lattice.c != 0) {
        dualRank_ = 2;
        // Dual basis in fractions of a and b: (1/a, 0) and (−b/(ac), 1/c).
        Complex e1 = cartesian({1.0 / double(lattice.a), 0});
        Complex e2 = cartesian({-double(lattice.b) / double(lattice.a * lattice.c), 1.0 / double(lattice.c)});
        // Lagrange–Gauss reduction.
        for (int guard = 0; guard < 100; ++guard) {
            if (std::norm(e1) > std::norm(e2)) std::swap(e1, e2);
            const double mu = std::nearbyint((e1.real() * e2.real() + e1.imag() * e2.imag()) / std::norm(e1));
            if (mu == 0) break;
            e2 -= mu * e1;
        }
        dual1_ = e1;
        dual2_ = e2;
    } else {
        dualRank_ = 1;
        const ReciprocalRow generator = lattice.a != 0 ? ReciprocalRow{int(lattice.a), int(lattice.b)}
                                                        : ReciprocalRow{0, int(lattice.c)};
        rowGenerator_ = {double(generator.h), generator.k / sqrt3};
    }
    zeroDisplacementPlaces_ = std::all_of(usedObservations_.begin(), usedObservations_.end(), [&](const Observation& o) {
        return std::abs(offInteger(o.l)) <= options.tolerance;
    });

    // Intensities scaled by a power of two (exactly), weights relative to the
    // smallest sigma: neither can overflow.
    double largest = 0;
    double smallestSigma = infinity;
    for (const Observation& o : usedObservations_) {
        largest = std::max(largest, std::abs(o.intensity));
        if (o.sigma > 0) smallestSigma = std::min(smallestSigma, o.sigma);
    }
    for (const double intensity : offIntensities) {
        if (std::isfinite(intensity)) largest = std::max(largest, std::abs(intensity));
    }
    const int exponent = largest > 0 ? std::ilogb(largest) : 0;
    // The observations on no candidate's lattice count for every candidate
    // with a calculated intensity of 0: the same misfit |I| for all, so that
    // every candidate, of any N, is scored on every observation.
    for (const double intensity : offIntensities) {
        if (!std::isfinite(intensity)) continue;
        const double scaled = std::ldexp(intensity, -exponent);
        unexplained_ += std::abs(scaled);
        totalIntensity_ += scaled;
        intensityMagnitude_ += std::abs(scaled);
    }

    // The transform of the layer at every relabeling of every observation.
    // The transform of the layer in each of the 12 frames of every used
    // observation, its lower cations apart: [12 i + g].
    std::vector<Complex> transforms, cationTransforms, reflectedTransforms, reflectedCations;
    const LayerTransform transform(layer, options.radiation);
    for (const Observation& o : usedObservations_) {
        Used u;
        u.row = o.row;
        u.l = o.l;
        u.zeta = o.l / n;
        u.intensity = std::ldexp(o.intensity, -exponent);
        u.weight = o.sigma > 0 ? (smallestSigma / o.sigma) * (smallestSigma / o.sigma) : 1;
        const double stol2 = transform.stol2(o.row, u.zeta);
        double largestU = 0;
        for (const Relabeling& g : relabelings) {
            const ReciprocalRow q = g(o.row);
            const auto [sum, cations] = transform(q, u.zeta, stol2);
            // Reflected through the plane of a and c* (its stagger is
            // reflected with it): the transform on the row (h −k).
            const auto [reflectedSum, reflectedCation] = transform(ReciprocalRow{q.h, -q.k}, u.zeta, stol2);
            transforms.push_back(sum);
            cationTransforms.push_back(cations);
            reflectedTransforms.push_back(reflectedSum);
            reflectedCations.push_back(reflectedCation);
            largestU = std::max(largestU, std::abs(cations) + std::abs(sum));
        }
        u.reference = (n * largestU) * (n * largestU);
        used_.push_back(u);
        totalIntensity_ += u.intensity;
        usedMagnitude_ += std::abs(u.intensity);
        intensityMagnitude_ += std::abs(u.intensity);
    }

    // The rows, strongest first: a poor candidate shows it soonest there;
    // each with its runs of one residue.
    for (std::size_t i = 0; i < used_.size(); ++i) {
        const auto residue = static_cast<std::uint32_t>(residueOf(usedObservations_[i]));
        if (i == 0 || used_[i].row != used_[i - 1].row) {
            rows_.push_back({i, i, used_[i].row, runs_.size(), runs_.size()});
        }
        Row& row = rows_.back();
        const auto at = static_cast<std::uint32_t>(i - row.begin);
        if (row.runEnd == row.runBegin || runs_.back().residue != residue) {
            runs_.push_back({at, at, residue});
            ++row.runEnd;
        }
        runs_.back().end = at + 1;
        row.end = i + 1;
    }
    const auto strength = [&](const Row& row) {
        double sum = 0;
        for (std::size_t i = row.begin; i < row.end; ++i) sum += used_[i].intensity;
        return sum;
    };
    std::stable_sort(rows_.begin(), rows_.end(), [&](const Row& a, const Row& b) { return strength(a) > strength(b); });
    exponent_ = exponent;

    // The relabeled net displacement, and the grid of fingerprints.
    for (std::size_t g = 0; g < relabelings.size(); ++g) {
        displacements_[g] = relabeled(relabelings[g], displacement_);
    }
    for (Used& u : used_) u.inverseReference = u.reference > 0 ? valueGrid / u.reference : 0;
    for (const Used& u : used_) {
        zeroBelow_.push_back(zeroFraction * u.reference);
        weights_.push_back(u.weight);
        intensities_.push_back(u.intensity);
        weightedIntensities_.push_back(u.weight * u.intensity);
        gridOf_.push_back(u.inverseReference);
    }
    // The weights of the fingerprint of a row: odd numbers, one per place.
    std::size_t longest = 0;
    for (const Row& row : rows_) longest = std::max(longest, row.end - row.begin);
    for (std::size_t k = 0; k < longest; ++k) placeWeights_.push_back(mixed(0, k) | 1);
    placeWeights_.resize(placeWeights_.size() + layer_kernel::overhang, 0);
    // Room for the kernels' last vectors.
    for (std::vector<double>* values : {&zeroBelow_, &weights_, &intensities_, &weightedIntensities_, &gridOf_}) {
        values->resize(values->size() + layer_kernel::overhang, 0.0);
    }

    // The transforms by relabeling of the layer's frame, then observation.
    const auto byFrame = [&](const std::vector<Complex>& values, std::vector<double>& re, std::vector<double>& im) {
        re.assign(12 * used_.size() + layer_kernel::overhang, 0.0);
        im.assign(12 * used_.size() + layer_kernel::overhang, 0.0);
        for (std::size_t i = 0; i < used_.size(); ++i) {
            for (std::size_t f = 0; f < 12; ++f) {
                re[f * used_.size() + i] = values[12 * i + f].real();
                im[f * used_.size() + i] = values[12 * i + f].imag();
            }
        }
    };
    byFrame(transforms, transformRe_, transformIm_);
    byFrame(cationTransforms, cationRe_, cationIm_);
    if (options.relation != RelationChoice::Rotation) {
        byFrame(reflectedTransforms, reflectedRe_, reflectedIm_);
        byFrame(reflectedCations, reflectedCationRe_, reflectedCationIm_);
    }
    // Cations only at the points of the C-lattice scatter alike whatever the
    // orientation of their layer.
    cationsOnLattice_ = std::all_of(layer.atoms.begin(), layer.atoms.end(), [](const LayerAtom& atom) {
        if (!onLowerCationPlane(atom)) return true;
        const double x = offInteger(2 * atom.x), y = offInteger(2 * atom.y), c = offInteger(atom.x - atom.y);
        return std::abs(x) < 1e-9 && std::abs(y) < 1e-9 && std::abs(c) < 1e-9;
    });
    // exp 2πi j l / N for layer j and residue l.
    powersRe_.resize(static_cast<std::size_t>(n * n) + layer_kernel::overhang);
    powersIm_.resize(static_cast<std::size_t>(n * n) + layer_kernel::overhang);
    for (int j = 0; j < n; ++j) {
        for (int l = 0; l < n; ++l) {
            const Complex w = std::polar(1.0, twoPi * ((j * l) % n) / n);
            powersRe_[static_cast<std::size_t>(j * n + l)] = w.real();
            powersIm_[static_cast<std::size_t>(j * n + l)] = w.imag();
        }
    }

    roots_.resize(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) roots_[static_cast<std::size_t>(k)] = std::polar(1.0, twoPi * k / n);

    // The phases of the layer's own stagger, along s0 and ω s0, on every
    // relabeled row.
    ownSteps_.resize(12 * rows_.size());
    for (std::size_t g = 0; g < relabelings.size(); ++g) {
        const Complex own = cartesian(layer_.stagger);
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            const ReciprocalRow q = relabelings[g](rows_[r].row);
            ownSteps_[g * rows_.size() + r] = {std::polar(1.0, twoPi * phaseOf(q, own)),
                                               std::polar(1.0, twoPi * phaseOf(q, turnedBy(own, omega)))};
        }
    }
    // The stagger of every sum of orientations N layers can have (a + b ω,
    // |a|, |b| ≤ N) under every relabeling, looked up while ranking; for
    // short periods only, where the table is small.
    if (n <= 24) {
        const auto side = static_cast<std::size_t>(2 * n + 1);
        staggers_.resize(side * side * relabelings.size());
        for (int a = -n; a <= n; ++a) {
            for (int b = -n; b <= n; ++b) {
                for (std::size_t g = 0; g < relabelings.size(); ++g) {
                    staggers_[(static_cast<std::size_t>(a + n) * side + static_cast<std::size_t>(b + n)) *
                                  relabelings.size() +
                              g] = staggerFor(complexOf({a, b}), static_cast<int>(g));
                }
            }
        }
        // Which observations each stagger that leaves some unplaced puts on
        // no reflection, as far as 32 MB go.
        const std::size_t block = used_.size() + rows_.size();
        const std::size_t unplacedRoom = (std::size_t(32) << 20) / sizeof(double);
        for (int a = -n; a <= n; ++a) {
            for (int b = -n; b <= n; ++b) {
                for (std::size_t g = 0; g < relabelings.size(); ++g) {
                    std::optional<StaggerChoice>& choice =
                        staggers_[(static_cast<std::size_t>(a + n) * side + static_cast<std::size_t>(b + n)) *
                                      relabelings.size() +
                                  g];
                    if (!choice || choice->placesEvery || unplaced_.size() + block > unplacedRoom) continue;
                    choice->unplacedAt = static_cast<std::int32_t>(unplaced_.size() / block);
                    const std::size_t at = unplaced_.size();
                    unplaced_.resize(at + block, 0.0);
                    const Complex net = turnedBy(choice->stagger, complexOf({a, b}));
                    for (std::size_t r = 0; r < rows_.size(); ++r) {
                        const Row& row = rows_[r];
                        const double netPhase = phaseOf(relabelings[g](row.row), net);
                        for (std::size_t i = row.begin; i < row.end; ++i) {
                            if (std::abs(offInteger(used_[i].l + netPhase)) <= options.tolerance) continue;
                            unplaced_[at + i] = 1;
                            unplaced_[at + used_.size() + r] += std::abs(used_[i].intensity);
                        }
                    }
                }
            }
        }
        // The phases of every row for each of them that places the
        // observations, as far as 32 MB go.
        const std::size_t room = (std::size_t(32) << 20) / sizeof(RowPhases);
        {
            rowPhasesAt_.assign(staggers_.size(), -1);
            for (int a = -n; a <= n; ++a) {
                for (int b = -n; b <= n; ++b) {
                    for (std::size_t g = 0; g < relabelings.size(); ++g) {
                        const std::size_t at =
                            (static_cast<std::size_t>(a + n) * side + static_cast<std::size_t>(b + n)) * relabelings.size() + g;
                        const std::optional<StaggerChoice>& choice = staggers_[at];
                        if (!choice || rowPhases_.size() + rows_.size() > room) continue;
                        rowPhasesAt_[at] = static_cast<std::int32_t>(rowPhases_.size());
                        for (std::size_t r = 0; r < rows_.size(); ++r) {
                            rowPhases_.push_back(rowPhasesOf(r, choice->stagger, {a, b}, static_cast<int>(g), choice->fitted));
                        }
                    }
                }
            }
        }
    }
}

bool LayerPattern::intensitiesCannotDecide() const {
    return std::all_of(rows_.begin(), rows_.end(), [](const Row& row) { return row.end - row.begin <= 1; });
}

// ---- The stagger of a candidate --------------------------------------------

void LayerPattern::checkRelation(LayerRelation relation) const {
    if (relation == LayerRelation::Reflection && options_.relation == RelationChoice::Rotation) {
        throw std::invalid_argument("the reflection of layers, with a pattern made for the rotation alone");
    }
}

void LayerPattern::checkLayers(std::span<const int> rtw) const {
    if (static_cast<int>(rtw.size()) != layers_) {
        throw std::invalid_argument("a candidate of " + std::to_string(rtw.size()) + " layers, not " +
                                    std::to_string(layers_));
    }
}

// The displacement alike for the observed rows (on the lattice dual to them)
// nearest `target`.
Complex LayerPattern::alikeDisplacementNearest(Complex target) const {
    if (dualRank_ == 2) return nearestLatticePoint(target, dual1_, dual2_);
    const double along = offInteger(rowGenerator_.real() * target.real() + rowGenerator_.imag() * target.imag());
    return target - along * rowGenerator_ / std::norm(rowGenerator_);
}


std::optional<LayerPattern::StaggerChoice> LayerPattern::staggerFor(Complex z, int relabeling) const {
    const Relabeling& g = relabelings[static_cast<std::size_t>(relabeling)];
    const Complex own = cartesian(layer_.stagger);
    const bool noDisplacement = std::norm(z) < 0.25;  // z is 0 or at least 1 in size
    // The own stagger, and the observations its net displacement (in the
    // data's frame) puts on none of the candidate's reflections.
    const auto ownStagger = [&] {
        StaggerChoice choice{own, false};
        const Complex d = noDisplacement ? Complex(0) : unrelabeled(g, turnedBy(own, z));
        for (const Used& u : used_) {
            if (std::abs(offInteger(u.l + phaseOf(u.row, d))) <= options_.tolerance) continue;
            choice.placesEvery = false;
            choice.unplacedMisfit += std::abs(u.intensity);
        }
        return choice;
    };
    if (!options_.fitStagger || noDisplacement) return ownStagger();
    // In the data's frame: the displacement of the own stagger, and the
    // nearest displacement that fits the positions.
    const Complex target = unrelabeled(g, turnedBy(own, z)) - displacement_;
    const Complex step = alikeDisplacementNearest(target);
    const Complex fitted = turnedBy(relabeled(g, displacement_ + step), std::conj(z)) / std::norm(z);
    if (std::norm(fitted - own) > options_.maxStaggerChange * options_.maxStaggerChange) return ownStagger();
    return StaggerChoice{fitted, true};
}

LayerPattern::ReflectedSum LayerPattern::reflectedSumOf(const Reading& reading) const {
    int atZero = 0;
    for (int j = 0; j < layers_; ++j) atZero += reading.orientations[static_cast<std::size_t>(j)] == 0 ? 1 : 0;
    return {static_cast<double>(atZero), complexOf(reading.z) - static_cast<double>(atZero)};
}

std::optional<Complex> LayerPattern::reflectedStaggerOf(const Reading& reading, int relabeling) const {
    const Relabeling& g = relabelings[static_cast<std::size_t>(relabeling)];
    const Complex own = cartesian(layer_.stagger);
    // D = z0 s + z1 s̄, a real-linear map of s, symmetric, with the
    // eigenvalues z0 ± |z1| along e^(iφ/2) and i e^(iφ/2) (φ the argument
    // of z1).
    const ReflectedSum sum = reflectedSumOf(reading);
    const double z0 = sum.atZero;
    const Complex z1 = sum.others;
    const auto displacementOf = [&](Complex v) { return sum.displacement(v); };
    Complex stagger = own;
    if (options_.fitStagger) {
        const Complex target = unrelabeled(g, displacementOf(own)) - displacement_;
        const Complex step = alikeDisplacementNearest(target);
        const Complex change = relabeled(g, displacement_ + step) - displacementOf(own);
        const Complex axis = std::abs(z1) > 1e-9 ? std::polar(1.0, std::arg(z1) / 2) : Complex(1);
        const Complex across = axis * Complex(0, 1);
        const double larger = z0 + std::abs(z1), smaller = z0 - std::abs(z1);
        // The least change of s that gives the change of D; a direction
        // that D does not depend on keeps the layer's own.
        Complex ds = (change.real() * axis.real() + change.imag() * axis.imag()) / larger * axis;
        if (std::abs(smaller) > 1e-9) ds += (change.real() * across.real() + change.imag() * across.imag()) / smaller * across;
        if (std::norm(ds) > options_.maxStaggerChange * options_.maxStaggerChange) return std::nullopt;
        stagger = own + ds;
    }
    // The positions must lie on the candidate's reflections.
    const Complex d = unrelabeled(g, displacementOf(stagger));
    for (const Used& u : used_) {
        if (std::abs(offInteger(u.l + phaseOf(u.row, d))) > options_.tolerance) return std::nullopt;
    }
    return stagger;
}

std::vector<LayerPattern::RowPhases> LayerPattern::reflectedRowPhasesOf(const Reading& reading, Complex stagger,
                                                                       int relabeling) const {
    const int n = layers_;
    const Complex halfChange = (stagger - cartesian(layer_.stagger)) / 2.0;
    const Complex net = reflectedSumOf(reading).displacement(stagger);
    // The stagger and half its change of a layer at orientation o.
    const auto ofOrientation = [](Complex v, std::size_t o) {
        return o == 0 ? v : turnedBy(std::conj(v), powersOfOmega()[o]);
    };
    std::vector<RowPhases> all(rows_.size());
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        const ReciprocalRow q = relabelings[static_cast<std::size_t>(relabeling)](rows_[r].row);
        RowPhases& phases = all[r];
        phases.netPhase = phaseOf(q, net);
        phases.rowShift = 0;
        const Complex shift = std::polar(1.0, -twoPi * phases.netPhase / n);
        for (std::size_t o = 0; o < 6; ++o) {
            const Complex step = turnedBy(std::polar(1.0, twoPi * phaseOf(q, ofOrientation(stagger, o))), shift);
            const Complex half = std::polar(1.0, twoPi * phaseOf(q, ofOrientation(halfChange, o)));
            phases.stepRe[o] = step.real();
            phases.stepIm[o] = step.imag();
            phases.halfRe[o] = half.real();
            phases.halfIm[o] = half.imag();
        }
    }
    return all;
}

std::vector<LayerPattern::RowPhases> LayerPattern::rowPhasesOfEveryRow(const Reading& reading, Complex stagger,
                                                                      int relabeling) const {
    std::vector<RowPhases> all(rows_.size());
    for (std::size_t r = 0; r < rows_.size(); ++r) all[r] = rowPhasesOf(r, stagger, reading.z, relabeling, false);
    return all;
}

std::optional<LayerPattern::FreeStagger> LayerPattern::staggerFromIntensities(const Reading& reading,
                                                                             int relabeling) const {
    // R1 as a function of the change δ of the stagger's length, along it.
    const Complex own = cartesian(layer_.stagger);
    if (std::abs(own) == 0) return std::nullopt;
    const Complex along = own / std::abs(own);
    const auto r1At = [&](double change) {
        const Complex stagger = own + change * along;
        const std::vector<RowPhases> phases = rowPhasesOfEveryRow(reading, stagger, relabeling);
        // The positions of orientations summing to zero do not move with
        // the stagger: those it leaves on no reflection stay there.
        return evaluate(reading, stagger, relabeling, false, infinity, nullptr, nullptr, static_cast<std::size_t>(-1),
                        LayerRelation::Rotation, phases.data(), zeroDisplacementPlaces_);
    };
    // R1 may have several minima over the reach (a row of high h turns its
    // phases by several tenths of a turn): a grid first, then golden
    // sections about the best point of it. R1 has kinks (absolute values),
    // so a search that needs no derivative.
    const double reach = options_.maxStaggerChange;
    constexpr int steps = 20;
    const double own1 = r1At(0);
    double bestChange = 0, bestR1 = own1;
    for (int k = -steps; k <= steps; ++k) {
        if (k == 0) continue;
        const double change = reach * k / steps;
        const double r1 = r1At(change);
        if (r1 < bestR1) {
            bestR1 = r1;
            bestChange = change;
        }
    }
    double lo = std::max(-reach, bestChange - reach / steps), hi = std::min(reach, bestChange + reach / steps);
    const double ratio = (std::sqrt(5.0) - 1) / 2;
    double m1 = hi - ratio * (hi - lo), m2 = lo + ratio * (hi - lo);
    double r1 = r1At(m1), r2 = r1At(m2);
    for (int k = 0; k < 40; ++k) {
        if (r1 < r2) {
            hi = m2;
            m2 = m1;
            r2 = r1;
            m1 = hi - ratio * (hi - lo);
            r1 = r1At(m1);
        } else {
            lo = m1;
            m1 = m2;
            r1 = r2;
            m2 = lo + ratio * (hi - lo);
            r2 = r1At(m2);
        }
    }
    const double middle = (lo + hi) / 2;
    const double r1Middle = r1At(middle);
    if (r1Middle < bestR1) {
        bestR1 = r1Middle;
        bestChange = middle;
    }
    // The layer's own unless the fit does better by more than rounding.
    if (!(bestR1 < own1 - 1e-12)) return std::nullopt;
    return FreeStagger{own + bestChange * along, bestR1};
}

Complex LayerPattern::complexOf(OrientationSum z) { return Complex(z.one, 0) + double(z.omega) * omega; }

LayerPattern::OrientationSum LayerPattern::orientationSumOf(std::span<const int> orientations) {
    // ω^o = a + b ω: (1, 0), (0, 1), (−1, 1), (−1, 0), (0, −1), (1, −1).
    static constexpr std::array<int, 6> alongOne = {1, 0, -1, -1, 0, 1};
    static constexpr std::array<int, 6> alongOmega = {0, 1, 1, 0, -1, -1};
    OrientationSum z;
    for (const int o : orientations) {
        z.one += alongOne[static_cast<std::size_t>(o)];
        z.omega += alongOmega[static_cast<std::size_t>(o)];
    }
    return z;
}

std::optional<LayerPattern::StaggerChoice> LayerPattern::staggerOf(OrientationSum z, int relabeling) const {
    if (!staggers_.empty()) {
        const auto side = static_cast<std::size_t>(2 * layers_ + 1);
        return staggers_[(static_cast<std::size_t>(z.one + layers_) * side + static_cast<std::size_t>(z.omega + layers_)) *
                             relabelings.size() +
                         static_cast<std::size_t>(relabeling)];
    }
    return staggerFor(complexOf(z), relabeling);
}

// ---- Scoring ---------------------------------------------------------------

// Room for one row's values and runs, kept by each thread from call to
// call, and the marks of the residues whose sums a row has made (a row's
// mark is never used again, so that nothing needs clearing).
struct Scratch {
    std::vector<double> values;
    // With a net displacement that leaves observations on no reflection:
    // a row's thresholds of zero, infinite there, and which those are.
    std::vector<double> zeroBelow;
    std::vector<double> unplaced;  // as LayerPattern::unplaced_ holds them, for one stagger
    std::array<layer_kernel::Run, maxLayers> runs;
    std::array<std::uint64_t, maxLayers> madeFor{};
    std::uint64_t rowMark = 0;
};

struct LayerPattern::Evaluation {
    std::vector<double> calculated;  // |F|² per used observation, in used_ order
    std::vector<std::uint8_t> unplaced;  // 1 for those on none of the candidate's reflections
};

LayerPattern::RowPhases LayerPattern::rowPhasesOf(std::size_t r, Complex stagger, OrientationSum z, int relabeling,
                                                  bool fitted) const {
    const int n = layers_;
    const ReciprocalRow q = relabelings[static_cast<std::size_t>(relabeling)](rows_[r].row);
    RowPhases phases;
    phases.netPhase = phaseOf(q, turnedBy(stagger, complexOf(z)));
    // With a fitted stagger, the reflections move by a whole number.
    phases.rowShift =
        fitted ? modulo(nearestInteger(phases.netPhase - phaseOf(q, displacements_[static_cast<std::size_t>(relabeling)])), n)
               : 0;
    // The steps along s and ω s are those of the own stagger s0 times the
    // phases of twice the half change h (s = s0 + 2 h), and the shift of the
    // reflections; ω² = ω − 1 and the rest follow.
    const OwnSteps& own = ownSteps_[static_cast<std::size_t>(relabeling) * rows_.size() + r];
    Complex along = own.along, turned = own.turned;
    const Complex halfChange = (stagger - cartesian(layer_.stagger)) / 2.0;
    std::array<Complex, 6> half;
    half.fill(1);
    if (halfChange != Complex(0)) {
        const Complex halfAlong = std::polar(1.0, twoPi * phaseOf(q, halfChange));
        const Complex halfTurned = std::polar(1.0, twoPi * phaseOf(q, turnedBy(halfChange, omega)));
        along = turnedBy(along, turnedBy(halfAlong, halfAlong));
        turned = turnedBy(turned, turnedBy(halfTurned, halfTurned));
        half = {halfAlong,
                halfTurned,
                turnedBy(halfTurned, std::conj(halfAlong)),
                std::conj(halfAlong),
                std::conj(halfTurned),
                turnedBy(halfAlong, std::conj(halfTurned))};
    }
    const Complex shift = phases.netPhase == 0 ? Complex(1) : std::polar(1.0, -twoPi * phases.netPhase / n);
    const std::array<Complex, 6> e = {turnedBy(along, shift),
                                      turnedBy(turned, shift),
                                      turnedBy(turnedBy(turned, std::conj(along)), shift),
                                      turnedBy(std::conj(along), shift),
                                      turnedBy(std::conj(turned), shift),
                                      turnedBy(turnedBy(along, std::conj(turned)), shift)};
    for (std::size_t o = 0; o < 6; ++o) {
        phases.stepRe[o] = e[o].real();
        phases.stepIm[o] = e[o].imag();
        phases.halfRe[o] = half[o].real();
        phases.halfIm[o] = half[o].imag();
    }
    return phases;
}

const LayerPattern::RowPhases* LayerPattern::cachedRowPhases(OrientationSum z, int relabeling) const {
    if (rowPhasesAt_.empty()) return nullptr;
    const auto side = static_cast<std::size_t>(2 * layers_ + 1);
    const std::int32_t at = rowPhasesAt_[(static_cast<std::size_t>(z.one + layers_) * side +
                                          static_cast<std::size_t>(z.omega + layers_)) *
                                             relabelings.size() +
                                         static_cast<std::size_t>(relabeling)];
    return at < 0 ? nullptr : rowPhases_.data() + at;
}

LayerPattern::Reading LayerPattern::readingOf(std::span<const int> rtw, bool backwards) const {
    const int n = layers_;
    Reading reading;
    int sum = 0;
    for (int j = 0; j < n; ++j) {
        reading.orientations[static_cast<std::size_t>(j)] = sum;
        sum = modulo(sum + rtw[static_cast<std::size_t>(backwards ? n - 1 - j : j)], 6);
    }
    reading.z = orientationSumOf(std::span<const int>(reading.orientations.data(), static_cast<std::size_t>(n)));
    // The orientations present, and per layer its place among them.
    std::array<int, 6> slotOf{-1, -1, -1, -1, -1, -1};
    for (int j = 0; j < n; ++j) {
        const int orientation = reading.orientations[static_cast<std::size_t>(j)];
        int& at = slotOf[static_cast<std::size_t>(orientation)];
        if (at < 0) {
            reading.present[static_cast<std::size_t>(reading.presentCount)] = orientation;
            at = reading.presentCount++;
        }
        reading.slot[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(at);
    }
    // The layers listed by slot, each slot's in order.
    std::array<std::uint8_t, 6> counts{};
    for (int j = 0; j < n; ++j) ++counts[reading.slot[static_cast<std::size_t>(j)]];
    for (int k = 0; k < reading.presentCount; ++k) {
        reading.slotStarts[static_cast<std::size_t>(k + 1)] = static_cast<std::uint8_t>(
            reading.slotStarts[static_cast<std::size_t>(k)] + counts[static_cast<std::size_t>(k)]);
    }
    std::array<std::uint8_t, 6> next{};
    for (int k = 0; k < reading.presentCount; ++k) {
        next[static_cast<std::size_t>(k)] = reading.slotStarts[static_cast<std::size_t>(k)];
    }
    for (int j = 0; j < n; ++j) {
        reading.layersBySlot[next[reading.slot[static_cast<std::size_t>(j)]]++] = static_cast<std::uint8_t>(j);
    }
    return reading;
}

namespace {

// The layers' phases on one row, or on two side by side (`second`): exp
// 2πi (q·P_j − j q·D / N), by steps from layer to layer; the two chains
// take the same steps, in the same order, as one alone.
template <class Phases>
void layerPhases(const int* orientations, int n, const Phases* first, const Phases* second,
                 std::array<std::array<double, maxLayers>, 2>& re, std::array<std::array<double, maxLayers>, 2>& im) {
    // One step of a chain: the phase times the step of orientation o.
    const auto step = [](double& r, double& i, const Phases& phases, std::size_t o) {
        const double next = r * phases.stepRe[o] - i * phases.stepIm[o];
        i = r * phases.stepIm[o] + i * phases.stepRe[o];
        r = next;
    };
    double re0 = 1, im0 = 0;
    if (second == nullptr) {
        for (int j = 0; j < n; ++j) {
            const auto at = static_cast<std::size_t>(j);
            re[0][at] = re0;
            im[0][at] = im0;
            step(re0, im0, *first, static_cast<std::size_t>(orientations[at]));
        }
        return;
    }
    double re1 = 1, im1 = 0;
    for (int j = 0; j < n; ++j) {
        const auto at = static_cast<std::size_t>(j);
        re[0][at] = re0;
        im[0][at] = im0;
        re[1][at] = re1;
        im[1][at] = im1;
        const auto o = static_cast<std::size_t>(orientations[at]);
        step(re0, im0, *first, o);
        step(re1, im1, *second, o);
    }
}

}  // namespace

double LayerPattern::evaluate(const Reading& reading, Complex stagger, int relabeling, bool fitted, double bound,
                              std::uint64_t* hash, Evaluation* details, std::size_t maxRows, LayerRelation relation,
                              const RowPhases* given, bool placesEvery, std::int32_t unplacedAt) const {
    const int n = layers_;
    const OrientationSum z = reading.z;
    const std::array<int, maxLayers>& orientations = reading.orientations;
    const int presentCount = reading.presentCount;
    const std::array<int, 6>& present = reading.present;
    const std::array<std::uint8_t, maxLayers>& slot = reading.slot;
    const std::array<std::uint8_t, maxLayers>& layersBySlot = reading.layersBySlot;
    const std::array<std::uint8_t, 7>& slotStarts = reading.slotStarts;
    const RowPhases* cached = given ? given : cachedRowPhases(z, relabeling);
    // The layer's transforms by orientation present: reflected, with the
    // reflection, for every orientation but the first layer's.
    const bool reflection = relation == LayerRelation::Reflection;
    std::array<const double*, 6> layerRe, layerIm, cationsRe, cationsIm;
    for (int k = 0; k < presentCount; ++k) {
        const bool reflected = reflection && present[static_cast<std::size_t>(k)] != 0;
        const auto at = static_cast<std::size_t>(k);
        layerRe[at] = (reflected ? reflectedRe_ : transformRe_).data();
        layerIm[at] = (reflected ? reflectedIm_ : transformIm_).data();
        cationsRe[at] = (reflected ? reflectedCationRe_ : cationRe_).data();
        cationsIm[at] = (reflected ? reflectedCationIm_ : cationIm_).data();
    }
    std::array<int, 6> frame;
    for (int o = 0; o < 6; ++o) frame[static_cast<std::size_t>(o)] = layerFrameOf(relabeling, o);

    const double limit = bound * totalIntensity_ * (1 + 1e-9);
    double residual = unexplained_;
    // Per row: the layers' phases (re, im), made for two rows at a time (a
    // candidate that is not cut after its first row seldom is before its
    // second), and the sums over the layers of each orientation at each
    // residue of the reflection modulo N, made when first needed.
    std::array<std::array<double, maxLayers>, 2> phasesRe, phasesIm;
    std::array<RowPhases, 2> computed;
    std::array<const RowPhases*, 2> pairPhases{};
    // [orientation present][residue]
    // (a slot's sums are `slotRoom` apart: the kernel may write past N)
    constexpr int slotRoom = maxLayers + static_cast<int>(layer_kernel::overhang);
    std::array<double, 6 * slotRoom + layer_kernel::overhang> sumRe, sumIm;
    std::array<double, 6 * slotRoom + layer_kernel::overhang> cationSumRe, cationSumIm;  // the same, not turned
    std::array<double, maxLayers + layer_kernel::overhang> totalRe, totalIm;  // over the orientations, per residue
    // Half the change of stagger, by which the layer between its cations
    // moves, and per orientation present its phase on the row.
    const bool moved = stagger != cartesian(layer_.stagger);
    std::array<double, 6> halfRe{}, halfIm{};
    thread_local Scratch scratch;
    std::array<std::uint64_t, maxLayers>& madeFor = scratch.madeFor;
    bool beforeFingerprint = true;
    const std::size_t rowCount = std::min(maxRows, rows_.size());
    // The observations on none of the candidate's reflections, and what
    // those of the rows not yet summed add to the residual whatever the
    // scales: a bound that drops a candidate before its rows are summed.
    double unplacedLeft = 0;
    const double* unplaced = nullptr;      // 1 per used observation on no reflection
    const double* unplacedOfRow = nullptr;  // Σ |I| over those of each row
    if (!placesEvery) {
        if (unplacedAt >= 0) {
            unplaced = unplaced_.data() + static_cast<std::size_t>(unplacedAt) * (used_.size() + rows_.size());
        } else {
            std::vector<double>& made = scratch.unplaced;
            made.assign(used_.size() + rows_.size(), 0.0);
            const Complex net = turnedBy(stagger, complexOf(z));
            for (std::size_t r = 0; r < rows_.size(); ++r) {
                const Row& row = rows_[r];
                const double netPhase = given ? given[r].netPhase
                                              : phaseOf(relabelings[static_cast<std::size_t>(relabeling)](row.row), net);
                double sum = 0;
                for (std::size_t i = row.begin; i < row.end; ++i) {
                    if (std::abs(offInteger(used_[i].l + netPhase)) <= options_.tolerance) continue;
                    made[i] = 1;
                    sum += std::abs(used_[i].intensity);
                }
                made[used_.size() + r] = sum;
            }
            unplaced = made.data();
        }
        unplacedOfRow = unplaced + used_.size();
        for (std::size_t r = 0; r < rowCount; ++r) unplacedLeft += unplacedOfRow[r];
        if (details) {
            details->unplaced.resize(used_.size());
            for (std::size_t i = 0; i < used_.size(); ++i) details->unplaced[i] = unplaced[i] != 0 ? 1 : 0;
        }
    }
    for (std::size_t r = 0; r < rowCount; ++r) {
        const Row& row = rows_[r];
        const std::uint64_t rowStamp = ++scratch.rowMark;
        const std::size_t pair = r % 2;
        if (pair == 0) {
            const std::size_t together = std::min<std::size_t>(2, rowCount - r);
            for (std::size_t p = 0; p < together; ++p) {
                pairPhases[p] = cached ? &cached[r + p]
                                       : &(computed[p] = rowPhasesOf(r + p, stagger, z, relabeling, fitted));
            }
            layerPhases(orientations.data(), n, pairPhases[0], together == 2 ? pairPhases[1] : nullptr,
                        phasesRe, phasesIm);
        }
        const RowPhases& phases = *pairPhases[pair];
        const double* phaseRe = phasesRe[pair].data();
        const double* phaseIm = phasesIm[pair].data();
        const double netPhase = phases.netPhase;
        const int rowShift = phases.rowShift;
        for (int k = 0; k < presentCount; ++k) {
            const auto o = static_cast<std::size_t>(present[static_cast<std::size_t>(k)]);
            halfRe[static_cast<std::size_t>(k)] = phases.halfRe[o];
            halfIm[static_cast<std::size_t>(k)] = phases.halfIm[o];
        }
        const std::size_t count = row.end - row.begin;
        // The residue modulo N of the reflection of each run: with a fitted
        // stagger the residues at the fitted net displacement moved by a
        // whole number, else those of the run's first position.
        std::array<layer_kernel::Run, maxLayers>& runs = scratch.runs;
        const std::size_t runCount = row.runEnd - row.runBegin;
        for (std::size_t k = 0; k < runCount; ++k) {
            const ResidueRun& run = runs_[row.runBegin + k];
            int residue;
            if (fitted) {
                residue = static_cast<int>(run.residue) + rowShift;
                residue -= residue >= n ? n : 0;
            } else {
                // The first position of the run on a reflection, if any.
                std::size_t at = row.begin + run.begin;
                if (unplaced) {
                    while (at + 1 < row.begin + run.end && unplaced[at] != 0) ++at;
                }
                residue = modulo(nearestInteger(used_[at].l + netPhase), n);
            }
            runs[k] = {run.begin, run.end, static_cast<std::uint32_t>(residue)};
        }
        // The sums of each orientation's layers at every residue when the row
        // is long (a product with the table of powers, row by row of it),
        // else at the residues met. Each is then kept as it is for the
        // cations (all of them together when they scatter alike in every
        // orientation) and turned for the rest of the layer, which a change
        // of stagger moves by half of it.
        const auto finish = [&](int l) {
            double allRe = 0, allIm = 0;
            for (int k = 0; k < presentCount; ++k) {
                const std::size_t at = static_cast<std::size_t>(k * slotRoom + l);
                allRe += sumRe[at];
                allIm += sumIm[at];
                if (!cationsOnLattice_) {
                    cationSumRe[at] = sumRe[at];
                    cationSumIm[at] = sumIm[at];
                }
                if (moved) {
                    const double re = sumRe[at] * halfRe[static_cast<std::size_t>(k)] - sumIm[at] * halfIm[static_cast<std::size_t>(k)];
                    sumIm[at] = sumRe[at] * halfIm[static_cast<std::size_t>(k)] + sumIm[at] * halfRe[static_cast<std::size_t>(k)];
                    sumRe[at] = re;
                }
            }
            totalRe[static_cast<std::size_t>(l)] = allRe;
            totalIm[static_cast<std::size_t>(l)] = allIm;
        };
        if (4 * runCount >= static_cast<std::size_t>(n)) {
            layer_kernel::stackingSums(
                {phaseRe, phaseIm, layersBySlot.data(), slotStarts.data(),
                 static_cast<std::size_t>(presentCount), powersRe_.data(), powersIm_.data(),
                 moved ? halfRe.data() : nullptr, moved ? halfIm.data() : nullptr, sumRe.data(), sumIm.data(),
                 cationsOnLattice_ ? nullptr : cationSumRe.data(), cationsOnLattice_ ? nullptr : cationSumIm.data(),
                 cationsOnLattice_ ? totalRe.data() : nullptr, cationsOnLattice_ ? totalIm.data() : nullptr, slotRoom},
                static_cast<std::size_t>(n));
        } else {
            for (std::size_t k = 0; k < runCount; ++k) {
                const auto shift = static_cast<int>(runs[k].residue);
                if (madeFor[static_cast<std::size_t>(shift)] == rowStamp) continue;
                madeFor[static_cast<std::size_t>(shift)] = rowStamp;
                for (int k = 0; k < presentCount; ++k) sumRe[k * slotRoom + shift] = sumIm[k * slotRoom + shift] = 0;
                int index = 0;
                for (int j = 0; j < n; ++j) {
                    const auto at = static_cast<std::size_t>(j);
                    const double rootRe = roots_[static_cast<std::size_t>(index)].real();
                    const double rootIm = roots_[static_cast<std::size_t>(index)].imag();
                    sumRe[slot[at] * slotRoom + shift] += phaseRe[at] * rootRe - phaseIm[at] * rootIm;
                    sumIm[slot[at] * slotRoom + shift] += phaseRe[at] * rootIm + phaseIm[at] * rootRe;
                    index += shift;
                    index -= index >= n ? n : 0;
                }
                finish(shift);
            }
        }
        // F of every observation: the layer's transform in each orientation
        // times that orientation's sum, one orientation at a time, and the
        // cations'.
        std::array<layer_kernel::Term, 13> terms;
        std::size_t termCount = 0;
        const std::size_t usedCount = used_.size();
        for (int k = 0; k < presentCount; ++k) {
            const auto f = static_cast<std::size_t>(frame[static_cast<std::size_t>(present[static_cast<std::size_t>(k)])]);
            const auto at = static_cast<std::size_t>(k * slotRoom);
            const auto slotAt = static_cast<std::size_t>(k);
            terms[termCount++] = {layerRe[slotAt] + f * usedCount + row.begin, layerIm[slotAt] + f * usedCount + row.begin,
                                  sumRe.data() + at, sumIm.data() + at};
            if (!cationsOnLattice_) {
                terms[termCount++] = {cationsRe[slotAt] + f * usedCount + row.begin,
                                      cationsIm[slotAt] + f * usedCount + row.begin, cationSumRe.data() + at,
                                      cationSumIm.data() + at};
            }
        }
        if (cationsOnLattice_) {
            // Alike in every frame: the first.
            terms[termCount++] = {cationRe_.data() + row.begin, cationIm_.data() + row.begin, totalRe.data(),
                                  totalIm.data()};
        }
        std::vector<double>& valueStore = scratch.values;
        valueStore.resize(count + layer_kernel::overhang);
        double* values = valueStore.data();
        // The values, the scale and the misfit (sums taken in eight
        // interleaved parts, in the same order on every machine, so that no
        // sum waits on the last), and on the first row the values on their
        // grid, each times the odd weight of its place, added: the first
        // row that has a reflection of the candidate, where its net
        // displacement leaves some rows with none.
        const double* zeroBelow = zeroBelow_.data() + row.begin;
        bool placesSome = true;
        if (unplaced) {
            // Nothing where the candidate has no reflection.
            scratch.zeroBelow.assign(zeroBelow, zeroBelow + count + layer_kernel::overhang);
            placesSome = false;
            for (std::size_t i = 0; i < count; ++i) {
                if (unplaced[row.begin + i] != 0) {
                    scratch.zeroBelow[i] = infinity;
                } else {
                    placesSome = true;
                }
            }
            zeroBelow = scratch.zeroBelow.data();
            unplacedLeft -= unplacedOfRow[r];
        }
        const bool fingerprinted = beforeFingerprint && hash && placesSome;
        const layer_kernel::RowFitResult fit = layer_kernel::rowFit(
            {{terms.data(), termCount}, {runs.data(), runCount}, zeroBelow,
             weightedIntensities_.data() + row.begin, weights_.data() + row.begin, intensities_.data() + row.begin,
             count, fingerprinted ? gridOf_.data() + row.begin : nullptr, placeWeights_.data(), values});
        residual += fit.misfit;
        if (details) std::copy_n(values, count, details->calculated.begin() + static_cast<std::ptrdiff_t>(row.begin));
        if (fingerprinted) {
            *hash = r == 0 ? mixed(0, fit.gridSum) : mixed(mixed(0, fit.gridSum), r);
            beforeFingerprint = false;
        }
        // (a little under what is left, past any rounding of its sums); not
        // before the fingerprint is made
        if (residual + unplacedLeft * (1 - 1e-9) > limit && !(hash && beforeFingerprint)) return infinity;
    }
    return residual / totalIntensity_;
}

CandidateScorer::Score LayerPattern::score(std::span<const int> rtw, double bound) const {
    checkLayers(rtw);
    Score result;
    if (used_.empty()) return result;
    result.placed = true;
    // Every reading and relabeling, with its stagger.
    struct Way {
        int backwards = 0;
        int relabeling = 0;
        StaggerChoice stagger;
    };
    std::array<Way, 24> ways;
    std::size_t wayCount = 0;
    std::array<Reading, 2> readings;
    const bool both = !backwardsAlike_ && !backwardsIsShift(rtw);
    for (int backwards = 0; backwards < (both ? 2 : 1); ++backwards) {
        readings[static_cast<std::size_t>(backwards)] = readingOf(rtw, backwards == 1);
        for (int g = 0; g < static_cast<int>(relabelings.size()); ++g) {
            const std::optional<StaggerChoice> stagger = staggerOf(readings[static_cast<std::size_t>(backwards)].z, g);
            if (!stagger) continue;
            ways[wayCount++] = {backwards, g, *stagger};
            result.placesEvery = result.placesEvery || stagger->placesEvery;
        }
    }
    // The ways that tell the candidate's group: those that place every
    // observation, or when none does those that leave least unplaced. The
    // others count in R1 only, and are dropped unsummed where what they
    // leave unplaced already puts them above the bound.
    double least = infinity;
    for (std::size_t w = 0; w < wayCount; ++w) least = std::min(least, ways[w].stagger.unplacedMisfit);
    const auto telling = [&](const Way& way) {
        return result.placesEvery ? way.stagger.placesEvery : way.stagger.unplacedMisfit == least;
    };
    double best = infinity;
    std::array<std::uint64_t, 24> hashes;  // the first hashCount set
    std::size_t hashCount = 0;
    for (const bool tells : {true, false}) {
        for (std::size_t w = 0; w < wayCount; ++w) {
            const Way& way = ways[w];
            if (telling(way) != tells) continue;
            const double limit = std::min(bound, best) * totalIntensity_ * (1 + 1e-6);
            if (!tells && unexplained_ + way.stagger.unplacedMisfit > limit) continue;
            std::uint64_t hash = 0;
            if (!way.stagger.placesEvery && way.stagger.unplacedMisfit == usedMagnitude_) {
                // No observation on any reflection: each counts |I|, whatever
                // the scales, and no row has a value to tell it by.
                if (tells) hashes[hashCount++] = mixed(0, std::bit_cast<std::uint64_t>(usedMagnitude_));
                const double r1 = (unexplained_ + usedMagnitude_) / totalIntensity_;
                if (r1 <= std::min(bound, best)) best = r1;
                continue;
            }
            const double r1 = evaluate(readings[static_cast<std::size_t>(way.backwards)], way.stagger.stagger,
                                       way.relabeling, way.stagger.fitted, std::min(bound, best), tells ? &hash : nullptr,
                                       nullptr, static_cast<std::size_t>(-1), LayerRelation::Rotation, nullptr,
                                       way.stagger.placesEvery, way.stagger.unplacedAt);
            // With observations on no reflection, which those are too (by
            // what they leave unplaced).
            if (tells) {
                hashes[hashCount++] = way.stagger.placesEvery
                                          ? hash
                                          : mixed(hash, std::bit_cast<std::uint64_t>(way.stagger.unplacedMisfit));
            }
            best = std::min(best, r1);
        }
    }
    std::sort(hashes.begin(), hashes.begin() + static_cast<std::ptrdiff_t>(hashCount));
    const auto last = std::unique(hashes.begin(), hashes.begin() + static_cast<std::ptrdiff_t>(hashCount));
    std::uint64_t fingerprint = mixed(0, static_cast<std::uint64_t>(last - hashes.begin()));
    for (auto at = hashes.begin(); at != last; ++at) fingerprint = mixed(fingerprint, *at);
    result.fingerprint = fingerprint;
    result.r1 = std::isfinite(best) ? std::nearbyint(best * r1Grid) / r1Grid : best;
    return result;
}

// ---- The intensities of a candidate at every observation ------------------

std::vector<double> LayerPattern::intensitiesAt(std::span<const int> rtw, bool backwards, int relabeling,
                                                InPlane stagger, LayerRelation relation) const {
    const int n = layers_;
    checkLayers(rtw);
    checkRelation(relation);
    if (relabeling < 0 || relabeling >= static_cast<int>(relabelings.size())) {
        throw std::invalid_argument("no relabeling " + std::to_string(relabeling));
    }
    std::vector<double> values(used_.size(), 0.0);
    const std::array<std::uint8_t, maxLayers> o = orientationsOf(rtw, backwards);
    std::array<int, maxLayers> orientations{};
    for (int j = 0; j < n; ++j) orientations[static_cast<std::size_t>(j)] = o[static_cast<std::size_t>(j)];
    const OrientationSum z = orientationSumOf(std::span<const int>(orientations.data(), static_cast<std::size_t>(n)));
    const Complex s = cartesian(stagger);
    const bool reflection = relation == LayerRelation::Reflection;
    const std::vector<RowPhases> reflectedPhases =
        reflection ? reflectedRowPhasesOf(readingOf(rtw, backwards), s, relabeling) : std::vector<RowPhases>{};
    const std::size_t usedCount = used_.size();
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        const Row& row = rows_[r];
        const RowPhases phases = reflection ? reflectedPhases[r] : rowPhasesOf(r, s, z, relabeling, false);
        // The layers' phases, as when scoring.
        std::array<Complex, maxLayers> phase;
        double re = 1, im = 0;
        for (int j = 0; j < n; ++j) {
            phase[static_cast<std::size_t>(j)] = {re, im};
            const auto k = static_cast<std::size_t>(orientations[static_cast<std::size_t>(j)]);
            const double nextRe = re * phases.stepRe[k] - im * phases.stepIm[k];
            im = re * phases.stepIm[k] + im * phases.stepRe[k];
            re = nextRe;
        }
        for (std::size_t i = row.begin; i < row.end; ++i) {
            const double at = used_[i].l + phases.netPhase;
            if (std::abs(offInteger(at)) > options_.tolerance) continue;  // no reflection of the candidate there
            const int residue = modulo(nearestInteger(at), n);
            Complex f = 0;
            int index = 0;
            for (int j = 0; j < n; ++j) {
                const auto k = static_cast<std::size_t>(orientations[static_cast<std::size_t>(j)]);
                const auto frame = static_cast<std::size_t>(layerFrameOf(relabeling, static_cast<int>(k)));
                const std::size_t at = frame * usedCount + i;
                const bool reflected = reflection && k != 0;
                const Complex layer = reflected ? Complex(reflectedRe_[at], reflectedIm_[at])
                                                : Complex(transformRe_[at], transformIm_[at]);
                const Complex cations = reflected ? Complex(reflectedCationRe_[at], reflectedCationIm_[at])
                                                  : Complex(cationRe_[at], cationIm_[at]);
                const Complex turned = turnedBy(layer, {phases.halfRe[k], phases.halfIm[k]}) + cations;
                f += turnedBy(turned, turnedBy(phase[static_cast<std::size_t>(j)], roots_[static_cast<std::size_t>(index)]));
                index += residue;
                index -= index >= n ? n : 0;
            }
            const double value = std::norm(f);
            values[i] = value < zeroBelow_[i] ? 0.0 : value;
        }
    }
    return values;
}

// ---- The fit of one candidate, in detail -----------------------------------

LayerFit LayerPattern::fit(std::span<const int> rtw, bool envelope) const {
    checkLayers(rtw);
    LayerFit result;
    if (used_.empty()) return result;
    struct Choice {
        bool backwards = false;
        int relabeling = 0;
        StaggerChoice stagger;
        double r1 = infinity;
        LayerRelation relation = LayerRelation::Rotation;
        bool fromIntensities = false;
    };
    // With both, the rotation first: it keeps a tie. With the reflection
    // alone, the rotation where the reflection places nothing.
    const bool reflectionAlone = options_.relation == RelationChoice::Reflection;
    std::vector<LayerRelation> relations;
    if (reflectionAlone) relations.push_back(LayerRelation::Reflection);
    relations.push_back(LayerRelation::Rotation);
    if (options_.relation == RelationChoice::Fit) relations.push_back(LayerRelation::Reflection);
    std::optional<Choice> best;
    bool placedWhole = false;
    for (const LayerRelation relation : relations) {
        // The reflection alone gives way to the rotation only where no
        // reflected reading places every observation.
        if (reflectionAlone && placedWhole) break;
        std::optional<Choice> bestOfRelation;
        for (const bool backwards : {false, true}) {
            const Reading reading = readingOf(rtw, backwards);
            for (int g = 0; g < static_cast<int>(relabelings.size()); ++g) {
                std::optional<StaggerChoice> stagger;
                std::vector<RowPhases> phases;
                if (relation == LayerRelation::Rotation) {
                    stagger = staggerOf(reading.z, g);
                } else if (const std::optional<Complex> reflected = reflectedStaggerOf(reading, g)) {
                    stagger = StaggerChoice{*reflected, false};
                    phases = reflectedRowPhasesOf(reading, *reflected, g);
                } else {
                    // The layer's own stagger, the observations its net
                    // displacement puts on no reflection counting with 0.
                    stagger = StaggerChoice{cartesian(layer_.stagger), false, false};
                    phases = reflectedRowPhasesOf(reading, stagger->stagger, g);
                }
                if (!stagger) continue;
                placedWhole = placedWhole || stagger->placesEvery;
                const double r1 = evaluate(reading, stagger->stagger, g, stagger->fitted, infinity, nullptr, nullptr,
                                           static_cast<std::size_t>(-1), relation, phases.empty() ? nullptr : phases.data(),
                                           stagger->placesEvery);
                if (!bestOfRelation || r1 < bestOfRelation->r1) bestOfRelation = Choice{backwards, g, *stagger, r1, relation};
            }
        }
        if (bestOfRelation && relation == LayerRelation::Rotation && options_.fitStagger) {
            const Reading reading = readingOf(rtw, bestOfRelation->backwards);
            if (reading.z.one == 0 && reading.z.omega == 0) {
                if (const std::optional<FreeStagger> free = staggerFromIntensities(reading, bestOfRelation->relabeling)) {
                    bestOfRelation->stagger.stagger = free->stagger;
                    bestOfRelation->r1 = free->r1;
                    bestOfRelation->fromIntensities = true;
                }
            }
        }
        // The reflection replaces the rotation only where it fits better
        // by more than the noise explains: a layer close to the ideal one
        // fits its noise a little better either way.
        if (bestOfRelation && (!best || explainsMoreThanNoise(best->r1, bestOfRelation->r1))) best = bestOfRelation;
    }
    if (!best) return result;
    Evaluation details;
    details.calculated.assign(used_.size(), 0);
    const Reading chosen = readingOf(rtw, best->backwards);
    const std::vector<RowPhases> chosenPhases =
        best->relation == LayerRelation::Reflection ? reflectedRowPhasesOf(chosen, best->stagger.stagger, best->relabeling)
        : best->fromIntensities                     ? rowPhasesOfEveryRow(chosen, best->stagger.stagger, best->relabeling)
                                                    : std::vector<RowPhases>{};
    const bool placesEvery = best->fromIntensities ? zeroDisplacementPlaces_ : best->stagger.placesEvery;
    evaluate(chosen, best->stagger.stagger, best->relabeling, best->stagger.fitted, infinity, nullptr, &details,
             static_cast<std::size_t>(-1), best->relation, chosenPhases.empty() ? nullptr : chosenPhases.data(),
             placesEvery);
    for (std::size_t i = 0; i < details.unplaced.size(); ++i) {
        if (!details.unplaced[i]) continue;
        ++result.unplaced;
        result.unplacedShare += std::abs(used_[i].intensity) / totalIntensity_;
    }

    result.placed = true;
    result.relation = best->relation;
    result.staggerFromIntensities = best->fromIntensities;
    result.reversed = best->backwards;
    result.relabeling = best->relabeling;
    result.stagger = fractional(best->stagger.stagger);
    result.calculated.assign(used_.size(), 0);
    result.rows.resize(rows_.size());
    double residual = 0;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        const Row& row = rows_[r];
        // The scale for a given B, and the weighted squares it leaves.
        const auto scaled = [&](double b, double& scale) {
            double cross = 0, square = 0;
            for (std::size_t i = row.begin; i < row.end; ++i) {
                const Used& u = used_[i];
                const double c = details.calculated[i] * std::exp(-b * u.zeta * u.zeta);
                cross += u.weight * u.intensity * c;
                square += u.weight * c * c;
            }
            scale = square > 0 ? cross / square : 0;
            double sum = 0;
            for (std::size_t i = row.begin; i < row.end; ++i) {
                const Used& u = used_[i];
                const double misfit = u.intensity - scale * details.calculated[i] * std::exp(-b * u.zeta * u.zeta);
                sum += u.weight * misfit * misfit;
            }
            return sum;
        };
        double b = 0;
        double scale = 0;
        scaled(0, scale);
        if (envelope && row.end - row.begin > 2) {
            double zetaMax = 0;
            for (std::size_t i = row.begin; i < row.end; ++i) zetaMax = std::max(zetaMax, std::abs(used_[i].zeta));
            if (zetaMax > 0) {
                // A grid over exp(∓2) across the row, then golden sections.
                const double reach = 2 / (zetaMax * zetaMax);
                double bestB = 0, bestSum = scaled(0, scale);
                for (int k = -40; k <= 40; ++k) {
                    double s = 0;
                    const double trial = reach * k / 40;
                    const double sum = scaled(trial, s);
                    if (sum < bestSum) {
                        bestSum = sum;
                        bestB = trial;
                    }
                }
                double lo = bestB - reach / 40, hi = bestB + reach / 40;
                const double ratio = (std::sqrt(5.0) - 1) / 2;
                for (int k = 0; k < 60; ++k) {
                    const double m1 = hi - ratio * (hi - lo), m2 = lo + ratio * (hi - lo);
                    double s1 = 0, s2 = 0;
                    if (scaled(m1, s1) < scaled(m2, s2)) {
                        hi = m2;
                    } else {
                        lo = m1;
                    }
                }
                b = (lo + hi) / 2;
                if (scaled(b, scale) > bestSum) b = bestB;
                scaled(b, scale);
            }
        }
        for (std::size_t i = row.begin; i < row.end; ++i) {
            const Used& u = used_[i];
            const double c = scale * details.calculated[i] * std::exp(-b * u.zeta * u.zeta);
            result.calculated[i] = std::ldexp(c, exponent_);
            residual += std::abs(u.intensity - c);
        }
        result.rows[r] = {row.row, std::ldexp(scale, exponent_), b};
    }
    std::sort(result.rows.begin(), result.rows.end(), [](const RowScale& a, const RowScale& b) {
        return std::tie(a.row.h, a.row.k) < std::tie(b.row.h, b.row.k);
    });
    result.r1 = (residual + unexplained_) / totalIntensity_;
    return result;
}

// ---- Rankings ---------------------------------------------------------------

Ranking rankWithLayer(const LayerPattern& pattern, const RankingOptions& options, bool envelope,
                      std::optional<std::span<const int>> candidates) {
    Ranking ranking;
    if (candidates) {
        const auto n = static_cast<std::size_t>(pattern.layers());
        const std::span<const int> all = *candidates;
        ranking = rankCandidates(pattern, [&](const std::function<bool(std::span<const int>)>& visit) {
            for (std::size_t at = 0; at + n <= all.size(); at += n) {
                if (!visit(all.subspan(at, n))) return;
            }
        }, options);
    } else {
        ranking = rankPolytypes(pattern, options);
    }
    return withLayerFits(pattern, std::move(ranking), envelope);
}

Ranking withLayerFits(const LayerPattern& pattern, Ranking ranking, bool envelope) {
    for (RankedGroup& group : ranking.best) {
        const LayerFit fit = pattern.fit(group.members.front(), envelope);
        if (!fit.placed) continue;
        group.stagger = fit.stagger;
        group.relation = fit.relation;
        // A fit better than the ranking's (another relation, or with an
        // envelope) gives the group its R1, on the ranking's grid.
        if (envelope) {
            group.r1 = fit.r1;
        } else if (fit.relation != LayerRelation::Rotation || fit.staggerFromIntensities) {
            group.r1 = std::nearbyint(fit.r1 * r1Grid) / r1Grid;
        }
    }
    assignRanks(ranking.best);
    return ranking;
}

std::size_t bestFittingLayer(std::span<const Ranking> rankings) {
    std::size_t lead = 0;
    const auto bestOf = [](const Ranking& r) { return r.best.empty() ? infinity : r.best.front().r1; };
    for (std::size_t k = 1; k < rankings.size(); ++k) {
        if (bestOf(rankings[k]) < bestOf(rankings[lead])) lead = k;
    }
    return lead;
}

}  // namespace kerv
