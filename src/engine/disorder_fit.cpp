#include "kerv/disorder_fit.h"

#include <ceres/ceres.h>

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <numeric>
#include <optional>

#include "engine/layer_transform.h"
#include "engine/row_phases.h"
#include "engine/weighed_observations.h"
#include "kerv/stacking_chain.h"
#include "kerv/stacking_rows.h"
#include "kerv/twinning.h"

namespace kerv {

namespace {

using Complex = std::complex<double>;
constexpr double pi = std::numbers::pi;
const double sqrt3 = std::sqrt(3.0);

// How near the unit circle an eigenvalue gives a sharp reflection, as the
// rows take it.
constexpr double sharpModulus = 1 - 1e-9;
// The smallest p the fit tries: p = 0 is the ordered crystal, fitted apart.
constexpr double leastProbability = 1e-12;

using row_phases::phaseFactor;
using row_phases::phaseOf;
using row_phases::turnBy;

// U of the layer in each orientation o (turned by 60° × o) on the row q at ζ:
// the unturned layer's transform on q turned by −60° × o, the layer between
// its cation planes moved by half the change of stagger.
using Orientations = std::array<Complex, 6>;

class Transforms {
public:
    Transforms(const LayerModel& layer, Radiation radiation, InPlane stagger)
        : layer_(&layer),
          transform_(layer, radiation),
          half_(Complex(stagger.x - layer.stagger.x, sqrt3 * (stagger.y - layer.stagger.y)) / 2.0) {}

    // What of U on the row q does not change along it: the in-plane phase of
    // each atom on each turn of the row (by atom, then orientation), and the
    // phase of the layer's move between its cation planes.
    struct OnRow {
        ReciprocalRow q;
        unsigned held = 0;
        std::vector<Complex> inPlane;
        Orientations moved{};
    };
    OnRow onRow(ReciprocalRow q, unsigned held) const {
        OnRow row{q, held, std::vector<Complex>(6 * layer_->atoms.size()), {}};
        for (std::size_t o = 0; o < 6; ++o) {
            if (((held >> o) & 1U) == 0) continue;
            const ReciprocalRow turned = Relabeling{static_cast<int>((6 - o) % 6), false}(q);
            row.moved[o] = phaseFactor(phaseOf(turned, half_));
            for (std::size_t a = 0; a < layer_->atoms.size(); ++a) {
                const LayerAtom& atom = layer_->atoms[a];
                row.inPlane[a * 6 + o] = phaseFactor(turned.h * atom.x + turned.k * atom.y);
            }
        }
        return row;
    }

    // U of the orientations `held` (bit o for orientation o) alone at ζ on
    // the row; 0 for the others. Each atom's phase in height and its
    // scattering once for all of them.
    Orientations at(const OnRow& row, double zeta) const {
        const std::vector<double> amplitudes = transform_.amplitudes(transform_.stol2(row.q, zeta));
        Orientations rest{}, cations{};
        for (std::size_t a = 0; a < layer_->atoms.size(); ++a) {
            const LayerAtom& atom = layer_->atoms[a];
            const Complex height = std::polar(amplitudes[a], 2 * pi * zeta * atom.z);
            Orientations& part = onLowerCationPlane(atom) ? cations : rest;
            const Complex* phases = &row.inPlane[a * 6];
            for (std::size_t o = 0; o < 6; ++o) part[o] += height * phases[o];
        }
        Orientations u{};
        for (std::size_t o = 0; o < 6; ++o) {
            if (((row.held >> o) & 1U) != 0) u[o] = rest[o] * row.moved[o] + cations[o];
        }
        return u;
    }

private:
    const LayerModel* layer_;
    LayerTransform transform_;
    Complex half_;
};

// A stretch of ζ over which U is taken as at its middle.
struct Piece {
    double from = 0, to = 0;
    std::size_t owner = 0;  // the observation, into `used`
    std::size_t at = 0;     // and its place in its row's byZeta
    Orientations u{};
    Complex xFrom, xTo;     // e^(2πiζ) at its ends
};

// One observed row, as the model sees it.
struct ModelRow {
    ReciprocalRow q;                      // relabeled
    Transforms::OnRow transforms;
    std::vector<std::size_t> byZeta;      // its observations, by ζ
    std::vector<double> from, to;         // the stretch of each, in that order
    std::vector<Piece> pieces;
    // By observation in byZeta, what it takes of K (a finite crystal).
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> weights;
};

// The most numbers the weights of one fit may hold (16 MB): a crystal
// thicker than that allows sums over its pieces at each p.
constexpr std::size_t mostWeights = std::size_t{1} << 21;

// What a faulted chain needs of the observations, made once for every p.
class FaultedModel {
public:
    FaultedModel(const LayerPattern& every, const LayerFit& placement, std::span<const int> rtw, FaultKinds kinds,
                 const CrystalThickness& thickness)
        : transforms_(every.layer(), every.options().radiation, placement.stagger),
          stagger_(placement.stagger),
          kinds_(kinds),
          thickness_(thickness),
          count_(every.usedObservations().size()) {
        const int n = every.layers();
        symbols_.assign(rtw.begin(), rtw.end());
        if (placement.reversed) std::reverse(symbols_.begin(), symbols_.end());
        // The orientations the faults reach, for any p > 0 (p = 0 holds
        // some of them): the layer's transform is needed in those alone.
        const StackingChain reached(faultedStacking(symbols_, 0.5, kinds));
        for (int o = 0; o < 6; ++o) held_ |= reached.holdsOrientation(o) ? 1U << o : 0U;
        for (std::size_t o = 0; o < 6; ++o) {
            if (((held_ >> o) & 1U) != 0) slots_.push_back(o);
        }
        const Relabeling& g = relabelings[static_cast<std::size_t>(placement.relabeling)];
        const std::vector<Observation>& observed = every.usedObservations();
        const double reach = 0.5 / n;   // the farthest a stretch reaches from its observation
        const double piece = 1.0 / (4 * n);
        for (std::size_t i = 0; i < observed.size();) {
            std::size_t end = i;
            while (end < observed.size() && observed[end].row == observed[i].row) ++end;
            ModelRow row;
            row.q = g(observed[i].row);
            row.transforms = transforms_.onRow(row.q, held_);
            for (std::size_t j = i; j < end; ++j) row.byZeta.push_back(j);
            std::stable_sort(row.byZeta.begin(), row.byZeta.end(),
                             [&](std::size_t a, std::size_t b) { return observed[a].l < observed[b].l; });
            const auto zetaOf = [&](std::size_t at) { return observed[row.byZeta[at]].l / n; };
            const std::size_t count = row.byZeta.size();
            for (std::size_t at = 0; at < count; ++at) {
                const double zeta = zetaOf(at);
                // Halfway to each neighbour at another ζ; at an end of the
                // row as far as to the one neighbour. Observations at one ζ
                // (a reflection measured twice) share its stretch.
                std::size_t first = at, last = at;
                while (first > 0 && zetaOf(first - 1) == zeta) --first;
                while (last + 1 < count && zetaOf(last + 1) == zeta) ++last;
                const bool lower = first > 0, upper = last + 1 < count;
                const double below = lower ? (zeta - zetaOf(first - 1)) / 2 : reach;
                const double above = upper ? (zetaOf(last + 1) - zeta) / 2 : reach;
                const double from = zeta - std::min({reach, below, lower ? reach : above});
                const double to = zeta + std::min({reach, above, upper ? reach : below});
                row.from.push_back(from);
                row.to.push_back(to);
                // A piece centred on the observation, where a reflection's
                // peak stands, and the rest of the stretch on either side.
                const auto add = [&](double a, double b, double middle) {
                    if (b > a) {
                        row.pieces.push_back({a, b, row.byZeta[at], at, transforms_.at(row.transforms, middle), phaseFactor(a),
                                              phaseFactor(b)});
                    }
                };
                if (to - from <= piece) {
                    add(from, to, zeta);
                    continue;
                }
                const double a = std::max(from, zeta - piece / 2), b = std::min(to, zeta + piece / 2);
                add(from, a, (from + a) / 2);
                add(a, b, zeta);
                add(b, to, (b + to) / 2);
            }
            rows_.push_back(std::move(row));
            i = end;
        }
        if (!thickness_.isInfinite()) {
            const std::size_t longest = thickness_.crystalShares().size() - 1;
            if (observed.size() * 2 * longest * slots_.size() * slots_.size() <= mostWeights) {
                for (ModelRow& row : rows_) weigh(row, longest);
            }
        }
    }

    // The intensities at the observations for p; nothing when a row's matrix
    // is too ill-conditioned.
    std::optional<std::vector<double>> intensities(double p) const {
        const StackingChain chain(faultedStacking(symbols_, p, kinds_));
        std::vector<double> values(count_, 0.0);
        if (!thickness_.isInfinite()) {
            const std::vector<double> pairs = pairWeights(chain);
            for (const ModelRow& row : rows_) addFiniteRow(chain, pairs, row, values);
            return values;
        }
        for (const ModelRow& row : rows_) {
            if (!addRow(chain, row, values)) return std::nullopt;
        }
        return values;
    }

private:
    // The weight of each state as the lower layer of a pair of layers m
    // apart, per layer of the sample, by m then state: R_m = Σ_(M>m) ω_M
    // Σ_(j<M−m) w_j, w_j the law of layer j from the chain's start and ω_M
    // the crystals' shares.
    std::vector<double> pairWeights(const StackingChain& chain) const {
        // By one step of the chain per m rather than a sum over the
        // crystals: R_m = Ω_(m+1) e_start + R_(m+1) P, Ω_k = Σ_(M≥k) ω_M the
        // share of the layers in crystals of k layers or more.
        const std::vector<double>& shares = thickness_.crystalShares();
        const std::size_t states = chain.states().size();
        const std::size_t longest = shares.size() - 1;
        std::vector<double> r(longest * states, 0.0);
        double thicker = 0;  // Ω_(m+1)
        for (std::size_t m = longest; m-- > 0;) {
            thicker += shares[m + 1];
            double* here = &r[m * states];
            if (m + 1 < longest) {
                const double* after = &r[(m + 1) * states];
                for (const StackingChain::Event& e : chain.events()) here[e.to] += after[e.from] * e.probability;
            }
            here[chain.start()] += thicker;
        }
        return r;
    }

    // A finite crystal: the correlation sum, i = 2 Re Σ_ab U*_a G_ab U_b −
    // Σ_a K_0[a][a] |U_a|², G_ab = Σ_(m≥0) K_m[a][b] e^(2πiζm), K_m[a][b] =
    // Σ_(σ in a) R_m,σ (A^m 1_b)_σ; each term integrated over a piece in
    // closed form, (e^(2πiβm) − e^(2πiαm)) / 2πim. Only K depends on p: the
    // rest, summed over an observation's pieces, is its row of `weights`,
    // made once, and each p takes a product of that matrix with K.
    void addFiniteRow(const StackingChain& chain, const std::vector<double>& pairs, const ModelRow& row,
                      std::vector<double>& values) const {
        const std::vector<Complex> k = correlations(chain, pairs, row);
        if (row.weights.size() > 0) {
            const std::size_t size = k.size();
            Eigen::VectorXd parts(static_cast<Eigen::Index>(2 * size));
            for (std::size_t at = 0; at < size; ++at) {
                parts(static_cast<Eigen::Index>(at)) = k[at].real();
                parts(static_cast<Eigen::Index>(size + at)) = k[at].imag();
            }
            const Eigen::VectorXd sums = row.weights * parts;
            for (std::size_t at = 0; at < row.byZeta.size(); ++at) {
                values[row.byZeta[at]] += sums(static_cast<Eigen::Index>(at));
            }
            return;
        }
        const std::size_t slots = slots_.size(), slotPairs = slots * slots;
        if (k.empty()) return;
        const std::size_t longest = k.size() / slotPairs;
        std::vector<double> eRe(longest), eIm(longest);
        for (const Piece& piece : row.pieces) {
            integralsOver(piece, eRe, eIm);
            double sum = 0;
            for (std::size_t a = 0; a < slots; ++a) {
                const Complex ua = std::conj(piece.u[slots_[a]]);
                for (std::size_t b = 0; b < slots; ++b) {
                    const Complex uu = ua * piece.u[slots_[b]];
                    double re = 0, im = 0;
                    for (std::size_t m = 0; m < longest; ++m) {
                        const Complex km = k[m * slotPairs + a * slots + b];
                        re += km.real() * eRe[m] - km.imag() * eIm[m];
                        im += km.real() * eIm[m] + km.imag() * eRe[m];
                    }
                    sum += 2 * (re * uu.real() - im * uu.imag());
                }
                sum -= k[a * slots + a].real() * std::norm(ua) * (piece.to - piece.from);
            }
            values[piece.owner] += sum;
        }
    }

    // ∫ e^(2πiζm) dζ over the piece, m = 0 to longest − 1: its width for m =
    // 0, else (x_β^m − x_α^m) / 2πim, the powers taken step by step.
    static void integralsOver(const Piece& piece, std::vector<double>& eRe, std::vector<double>& eIm) {
        eRe[0] = piece.to - piece.from;
        eIm[0] = 0;
        double toRe = piece.xTo.real(), toIm = piece.xTo.imag();
        double fromRe = piece.xFrom.real(), fromIm = piece.xFrom.imag();
        for (std::size_t m = 1; m < eRe.size(); ++m) {
            const double over = 1 / (2 * pi * static_cast<double>(m));
            // (to − from) × (−i / 2πm)
            eRe[m] = (toIm - fromIm) * over;
            eIm[m] = -(toRe - fromRe) * over;
            const double nextToRe = toRe * piece.xTo.real() - toIm * piece.xTo.imag();
            toIm = toRe * piece.xTo.imag() + toIm * piece.xTo.real();
            toRe = nextToRe;
            const double nextFromRe = fromRe * piece.xFrom.real() - fromIm * piece.xFrom.imag();
            fromIm = fromRe * piece.xFrom.imag() + fromIm * piece.xFrom.real();
            fromRe = nextFromRe;
        }
    }

    // K_m[a][b] on the row, by m then pair of slots (the orientations the
    // faults reach, in order: a state of another orientation has U = 0).
    std::vector<Complex> correlations(const StackingChain& chain, const std::vector<double>& pairs,
                                      const ModelRow& row) const {
        const std::size_t states = chain.states().size();
        const std::size_t longest = pairs.size() / states;
        const std::size_t slots = slots_.size();
        constexpr std::size_t elsewhere = 6;
        std::vector<std::size_t> slotOf(states, elsewhere);
        for (std::size_t s = 0; s < states; ++s) {
            const auto at = std::find(slots_.begin(), slots_.end(), static_cast<std::size_t>(chain.states()[s].orientation));
            if (at != slots_.end()) slotOf[s] = static_cast<std::size_t>(at - slots_.begin());
        }
        std::vector<Complex> step;
        for (const StackingChain::Event& e : chain.events()) {
            const Complex shift(stagger_.x + e.shift.x, sqrt3 * (stagger_.y + e.shift.y));
            step.push_back(e.probability * phaseFactor(phaseOf(row.q, shift * turnBy(chain.states()[e.from].orientation))));
        }
        // u[σ][b] = (A^m 1_b)[σ], step by step, in real and imaginary parts
        // apart and six slots a state whatever their number, so that the
        // inner loops run over a fixed number of lanes.
        constexpr std::size_t lanes = 6;
        std::vector<double> uRe(states * lanes, 0.0), uIm(states * lanes, 0.0), nextRe(states * lanes),
            nextIm(states * lanes);
        for (std::size_t s = 0; s < states; ++s) {
            if (slotOf[s] != elsewhere) uRe[s * lanes + slotOf[s]] = 1;
        }
        std::vector<Complex> k(longest * slots * slots);
        for (std::size_t m = 0; m < longest; ++m) {
            Complex* km = &k[m * slots * slots];
            for (std::size_t s = 0; s < states; ++s) {
                if (slotOf[s] == elsewhere) continue;
                const double weight = pairs[m * states + s];
                for (std::size_t b = 0; b < slots; ++b) {
                    km[slotOf[s] * slots + b] += Complex(weight * uRe[s * lanes + b], weight * uIm[s * lanes + b]);
                }
            }
            if (m + 1 == longest) break;
            std::fill(nextRe.begin(), nextRe.end(), 0.0);
            std::fill(nextIm.begin(), nextIm.end(), 0.0);
            for (std::size_t e = 0; e < step.size(); ++e) {
                const StackingChain::Event& event = chain.events()[e];
                const double sr = step[e].real(), si = step[e].imag();
                const double* fromRe = &uRe[event.to * lanes];
                const double* fromIm = &uIm[event.to * lanes];
                double* toRe = &nextRe[event.from * lanes];
                double* toIm = &nextIm[event.from * lanes];
                for (std::size_t b = 0; b < lanes; ++b) {
                    toRe[b] += sr * fromRe[b] - si * fromIm[b];
                    toIm[b] += sr * fromIm[b] + si * fromRe[b];
                }
            }
            std::swap(uRe, nextRe);
            std::swap(uIm, nextIm);
        }
        return k;
    }

    // What each observation of the row takes of K's real and imaginary parts
    // (addFiniteRow): 2 Re(W) and −2 Im(W), W = Σ over its pieces of
    // conj(U_a) U_b ∫ e^(2πiζm), and the term of K_0[a][a] counted once.
    void weigh(ModelRow& row, std::size_t longest) const {
        const std::size_t slots = slots_.size(), slotPairs = slots * slots, size = longest * slotPairs;
        row.weights = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>::Zero(
            static_cast<Eigen::Index>(row.byZeta.size()), static_cast<Eigen::Index>(2 * size));
        std::vector<double> eRe(longest), eIm(longest);
        for (const Piece& piece : row.pieces) {
            integralsOver(piece, eRe, eIm);
            double* w = row.weights.row(static_cast<Eigen::Index>(piece.at)).data();
            for (std::size_t a = 0; a < slots; ++a) {
                const Complex ua = std::conj(piece.u[slots_[a]]);
                for (std::size_t b = 0; b < slots; ++b) {
                    const Complex uu = ua * piece.u[slots_[b]];
                    const double re = 2 * uu.real(), im = 2 * uu.imag();
                    double* wRe = w + a * slots + b;
                    double* wIm = wRe + size;
                    for (std::size_t m = 0; m < longest; ++m) {
                        wRe[m * slotPairs] += re * eRe[m] - im * eIm[m];
                        wIm[m * slotPairs] -= re * eIm[m] + im * eRe[m];
                    }
                }
                w[a * slots + a] -= std::norm(ua) * (piece.to - piece.from);
            }
        }
    }

    bool addRow(const StackingChain& chain, const ModelRow& row, std::vector<double>& values) const {
        const auto n = static_cast<Eigen::Index>(chain.states().size());
        Eigen::MatrixXcd a = Eigen::MatrixXcd::Zero(n, n);
        for (const StackingChain::Event& e : chain.events()) {
            const Complex step(stagger_.x + e.shift.x, sqrt3 * (stagger_.y + e.shift.y));
            const Complex v = step * turnBy(chain.states()[e.from].orientation);
            a(static_cast<Eigen::Index>(e.from), static_cast<Eigen::Index>(e.to)) +=
                e.probability * phaseFactor(phaseOf(row.q, v));
        }
        const Eigen::ComplexEigenSolver<Eigen::MatrixXcd> solver(a);
        if (solver.info() != Eigen::Success) return false;
        const Eigen::MatrixXcd& v = solver.eigenvectors();
        const Eigen::MatrixXcd w = Eigen::PartialPivLU<Eigen::MatrixXcd>(v).inverse();
        const double condition = v.norm() * w.norm();
        if (!std::isfinite(condition) || condition > largestEigenCondition) return false;
        // c_k(ζ) = (Σ_o U*_o left[k][o]) (Σ_o right[k][o] U_o): the share of
        // eigenvalue k in the correlation of layers m apart, c_k λ_k^m e^(2πiζm).
        std::vector<std::size_t> present;
        for (std::size_t o = 0; o < 6; ++o) {
            if (chain.holdsOrientation(static_cast<int>(o))) present.push_back(o);
        }
        std::vector<Orientations> left(static_cast<std::size_t>(n)), right(static_cast<std::size_t>(n));
        for (Eigen::Index k = 0; k < n; ++k) {
            for (Eigen::Index s = 0; s < n; ++s) {
                const StackingChain::State& state = chain.states()[static_cast<std::size_t>(s)];
                const auto o = static_cast<std::size_t>(state.orientation);
                left[static_cast<std::size_t>(k)][o] += state.weight * v(s, k);
                right[static_cast<std::size_t>(k)][o] += w(k, s);
            }
        }
        const auto share = [&](const Orientations& u, std::size_t k) {
            Complex l = 0, r = 0;
            for (const std::size_t o : present) {
                l += std::conj(u[o]) * left[k][o];
                r += right[k][o] * u[o];
            }
            return l * r;
        };
        for (Eigen::Index k = 0; k < n; ++k) {
            const Complex lambda = solver.eigenvalues()(k);
            const auto kk = static_cast<std::size_t>(k);
            if (std::abs(lambda) < sharpModulus) {
                // ∫ Re c (1 + λx)/(1 − λx) dζ, x = e^(2πiζ): Re c (ζ + (i/π)
                // ln(1 − λx)), the logarithm's argument in the right half-plane.
                for (const Piece& piece : row.pieces) {
                    const Complex ratio = (1.0 - lambda * piece.xTo) / (1.0 - lambda * piece.xFrom);
                    const Complex integral = (piece.to - piece.from) + Complex(0, 1 / pi) * std::log(ratio);
                    values[piece.owner] += (share(piece.u, kk) * integral).real();
                }
                continue;
            }
            // On the circle: a sharp reflection at each ζ_k + whole number,
            // and the odd part −Im c cot π(ζ − ζ_k), whose integral is
            // −Im c ln|sin π(ζ − ζ_k)| / π.
            const double z = -std::arg(lambda) / (2 * pi);
            for (const Piece& piece : row.pieces) {
                const double to = std::abs(std::sin(pi * (piece.to - z)));
                const double from = std::abs(std::sin(pi * (piece.from - z)));
                if (to > 0 && from > 0) values[piece.owner] -= share(piece.u, kk).imag() * std::log(to / from) / pi;
            }
            if (row.from.empty()) continue;
            for (double at = z + std::ceil(row.from.front() - z); at < row.to.back(); at += 1) {
                auto holder = std::upper_bound(row.from.begin(), row.from.end(), at) - row.from.begin() - 1;
                if (holder < 0 || !(at < row.to[static_cast<std::size_t>(holder)])) continue;
                const double weight = share(transforms_.at(row.transforms, at), kk).real();
                // To every observation of that stretch.
                const double from = row.from[static_cast<std::size_t>(holder)];
                for (; holder >= 0 && row.from[static_cast<std::size_t>(holder)] == from; --holder) {
                    values[row.byZeta[static_cast<std::size_t>(holder)]] += weight;
                }
            }
        }
        return true;
    }

    Transforms transforms_;
    InPlane stagger_;
    FaultKinds kinds_;
    CrystalThickness thickness_;
    std::size_t count_;
    unsigned held_ = 0;  // the orientations the faults reach, bit o for o
    std::vector<std::size_t> slots_;  // the same, in order
    std::vector<int> symbols_;
    std::vector<ModelRow> rows_;
};

// The observations as the fit takes them.
using Weighed = WeighedObservations;

// The calculated intensities with each row's least-squares scale, on the
// scale of `data`, and the scales.
struct Scaled {
    std::vector<double> calculated;
    std::vector<double> scales;
};

Scaled scaledToRows(const Weighed& data, const std::vector<double>& values) {
    Scaled result;
    result.calculated.assign(values.size(), 0.0);
    double largest = 0;
    for (const double v : values) largest = std::max(largest, std::abs(v));
    const int valueExponent = largest > 0 ? std::ilogb(largest) : 0;
    for (std::size_t r = 0; r + 1 < data.rowStarts.size(); ++r) {
        double cross = 0, square = 0;
        for (std::size_t i = data.rowStarts[r]; i < data.rowStarts[r + 1]; ++i) {
            const double c = std::ldexp(values[i], -valueExponent);
            cross += data.weight[i] * data.intensity[i] * c;
            square += data.weight[i] * c * c;
        }
        const double s = square > 0 ? cross / square : 0;
        for (std::size_t i = data.rowStarts[r]; i < data.rowStarts[r + 1]; ++i) {
            result.calculated[i] = s * std::ldexp(values[i], -valueExponent);
        }
        result.scales.push_back(std::ldexp(s, data.exponent - valueExponent));
    }
    return result;
}

std::vector<double> weightedResiduals(const Weighed& data, const Scaled& scaled) {
    std::vector<double> r(data.intensity.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
        r[i] = std::sqrt(data.weight[i]) * (data.intensity[i] - scaled.calculated[i]);
    }
    return r;
}

double squares(const std::vector<double>& r) {
    return std::accumulate(r.begin(), r.end(), 0.0, [](double sum, double x) { return sum + x * x; });
}

double r1Of(const Weighed& data, const Scaled& scaled) {
    double misfit = 0;
    for (std::size_t i = 0; i < data.intensity.size(); ++i) misfit += std::abs(data.intensity[i] - scaled.calculated[i]);
    return data.total > 0 ? misfit / data.total : std::numeric_limits<double>::infinity();
}

// The weighted residuals of the fit at p, the rows' scales fitted.
class Misfit {
public:
    Misfit(const FaultedModel& model, const Weighed& data) : model_(model), data_(data) {}

    // The solver asks for some p more than once: each worked out once.
    std::optional<std::vector<double>> residuals(double p) const {
        const Worked& worked = at(p);
        if (!worked.values) return std::nullopt;
        return worked.residuals;
    }

    // The model's intensities at p (clamped as the solver's), unscaled.
    const std::optional<std::vector<double>>& intensities(double p) const { return at(p).values; }

    // For Ceres, of θ, p = sin² θ: no bounds to run into, and a misfit
    // that settles at p = 1 has its slope nought there.
    bool operator()(double const* const* parameters, double* out) const {
        const double sine = std::sin(parameters[0][0]);
        const auto r = residuals(sine * sine);
        if (!r) return false;
        std::copy(r->begin(), r->end(), out);
        return true;
    }

private:
    const FaultedModel& model_;
    const Weighed& data_;
    struct Worked {
        std::optional<std::vector<double>> values;
        std::vector<double> residuals;
    };
    const Worked& at(double p) const {
        p = std::clamp(p, leastProbability, 1.0);
        const auto known = known_->find(p);
        if (known != known_->end()) return known->second;
        Worked worked{model_.intensities(p), {}};
        if (worked.values) worked.residuals = weightedResiduals(data_, scaledToRows(data_, *worked.values));
        return known_->emplace(p, std::move(worked)).first->second;
    }

    // Shared with the copy the solver holds.
    using Known = std::map<double, Worked>;
    std::shared_ptr<Known> known_ = std::make_shared<Known>();
};

// The p that minimises the misfit from `start`, by Ceres.
double minimised(const Misfit& misfit, std::size_t residuals, double start) {
    double theta = std::asin(std::sqrt(start));
    auto* cost = new ceres::DynamicNumericDiffCostFunction<Misfit, ceres::FORWARD>(
        new Misfit(misfit), ceres::TAKE_OWNERSHIP);
    cost->AddParameterBlock(1);
    cost->SetNumResiduals(static_cast<int>(residuals));
    ceres::Problem problem;
    problem.AddResidualBlock(cost, nullptr, &theta);
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    // p to a part in 10^4 is more than any data tell.
    options.max_num_iterations = 10;
    options.function_tolerance = 1e-6;
    options.parameter_tolerance = 1e-4;
    options.num_threads = 1;
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    return std::clamp(std::sin(theta) * std::sin(theta), leastProbability, 1.0);
}

// The standard uncertainty of p at the optimum: (JᵀJ)⁻¹ from the derivative
// of the residuals by central differences (one-sided at a bound), times the
// reduced χ² over the observations less p and the rows' scales.
double uncertaintyOf(const Misfit& misfit, double p, double chiSquare, std::size_t observations, std::size_t rows) {
    const double freedom = static_cast<double>(observations) - static_cast<double>(rows) - 1;
    if (!(freedom > 0)) return std::numeric_limits<double>::infinity();
    const double h = std::max(1e-5, 1e-3 * p);
    const double below = std::max(leastProbability, p - h), above = std::min(1.0, p + h);
    const auto low = misfit.residuals(below), high = misfit.residuals(above);
    if (!low || !high || !(above > below)) return std::numeric_limits<double>::infinity();
    double curvature = 0;
    for (std::size_t i = 0; i < low->size(); ++i) {
        const double j = ((*high)[i] - (*low)[i]) / (above - below);
        curvature += j * j;
    }
    if (!(curvature > 0)) return std::numeric_limits<double>::infinity();
    return std::sqrt(chiSquare / freedom / curvature);
}

}  // namespace

std::vector<double> faultedIntensitiesAt(const LayerPattern& every, const LayerFit& placement,
                                         std::span<const int> rtw, double p, FaultKinds kinds,
                                         const CrystalThickness& thickness) {
    const FaultedModel model(every, placement, rtw, kinds, thickness);
    return model.intensities(p).value_or(std::vector<double>{});
}

DisorderFit fitDisorder(const LayerPattern& every, const LayerFit& placement, std::span<const int> rtw,
                        FaultKinds kinds, const CrystalThickness& thickness) {
    DisorderFit result;
    result.kinds = kinds;
    const std::vector<Observation>& observed = every.usedObservations();
    if (observed.empty()) return result;
    if (!placement.placed || placement.relation != LayerRelation::Rotation) return result;
    const FaultedModel model(every, placement, rtw, kinds, thickness);
    const Weighed data(observed);
    const auto ordered = model.intensities(0);
    if (!ordered) return result;
    const Misfit misfit(model, data);

    // The best of a few starts, then Ceres from there.
    double start = 0, startSquares = std::numeric_limits<double>::infinity();
    for (const double p : {0.005, 0.05, 0.3}) {
        const auto r = misfit.residuals(p);
        if (r && squares(*r) < startSquares) {
            startSquares = squares(*r);
            start = p;
        }
    }
    const Scaled orderedFit = scaledToRows(data, *ordered);
    double best = 0;
    Scaled bestFit = orderedFit;
    double bestSquares = squares(weightedResiduals(data, orderedFit));
    if (start > 0) {
        const double p = minimised(misfit, observed.size(), start);
        if (const auto& values = misfit.intensities(p)) {
            const Scaled fit = scaledToRows(data, *values);
            const double s = squares(weightedResiduals(data, fit));
            if (s < bestSquares) {
                best = p;
                bestFit = fit;
                bestSquares = s;
            }
        }
    }
    result.placed = true;
    result.probability = best;
    result.uncertainty = uncertaintyOf(misfit, best, bestSquares, observed.size(), data.rows.size());
    result.r1 = r1Of(data, bestFit);
    result.orderedR1 = r1Of(data, orderedFit);
    result.significant = explainsMoreThanNoise(result.orderedR1, result.r1);
    for (std::size_t r = 0; r < data.rows.size(); ++r) result.rows.push_back({data.rows[r], bestFit.scales[r], 0});
    for (const double c : bestFit.calculated) result.calculated.push_back(std::ldexp(c, data.exponent));
    return result;
}

}  // namespace kerv
