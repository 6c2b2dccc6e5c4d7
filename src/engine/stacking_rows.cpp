#include "kerv/stacking_rows.h"

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <stdexcept>

#include "engine/row_phases.h"

namespace kerv {

namespace {

using Complex = std::complex<double>;
constexpr double twoPi = 2 * std::numbers::pi;
const double sqrt3 = std::sqrt(3.0);

// The most correlations the sum runs through for a crystal without end,
// waiting for them to die away; and how small they then are.
constexpr std::size_t longestCorrelationSum = 100000;
constexpr double deadCorrelation = 1e-16;
// How near the unit circle an eigenvalue gives a sharp reflection.
constexpr double sharpModulus = 1 - 1e-9;
// How near a sharp reflection a point of the grid counts as on it.
constexpr double onReflection = 1e-9;

using row_phases::phaseFactor;
using row_phases::phaseOf;
using row_phases::turnBy;

// One entry of the matrix A: a step from state `from` to state `to`.
struct Entry {
    std::size_t from = 0, to = 0;
    Complex value;
    double probability = 0;  // of the step alone
};

// What the sums need of one turn of the row: A, the orientations that
// occur, and U of each at every point.
struct TurnedRow {
    std::vector<Entry> entries;
    std::vector<int> orientations;          // present, ascending
    std::vector<std::size_t> slotOf;        // by state: its orientation's place in `orientations`
    int turn = 0;                           // the row turned by 60° × turn
    // U of the layer of the orientation in slot a on the turned row, from
    // the unturned row's transforms.
    Complex u(const LayerRow::Turns& turns, std::size_t a) const {
        return turns[static_cast<std::size_t>(((turn - orientations[a]) % 6 + 6) % 6)];
    }
};

TurnedRow turnedRow(const StackingChain& chain, const LayerRow& row, int turn) {
    TurnedRow t;
    t.turn = turn;
    const ReciprocalRow q = Relabeling{turn, false}(row.row());
    for (int o = 0; o < 6; ++o) {
        if (chain.holdsOrientation(o)) t.orientations.push_back(o);
    }
    for (const StackingChain::State& s : chain.states()) {
        t.slotOf.push_back(static_cast<std::size_t>(
            std::find(t.orientations.begin(), t.orientations.end(), s.orientation) - t.orientations.begin()));
    }
    const InPlane stagger = row.stagger();
    for (const StackingChain::Event& e : chain.events()) {
        const Complex step(stagger.x + e.shift.x, sqrt3 * (stagger.y + e.shift.y));
        const Complex v = step * turnBy(chain.states()[e.from].orientation);
        t.entries.push_back({e.from, e.to, e.probability * phaseFactor(phaseOf(q, v)), e.probability});
    }
    return t;
}

// The law of the first layer of a crystal, and of a layer drawn at random
// from a crystal without end, by state: the chain's start and its weights;
// or, for a powder of a chain alike in every orientation, their means over
// the six turns of the chain.
struct Laws {
    std::vector<double> first;
    std::vector<double> drawn;
};

Laws lawsOf(const StackingChain& chain) {
    Laws laws{std::vector<double>(chain.states().size(), 0.0), {}};
    laws.first[chain.start()] = 1;
    for (const StackingChain::State& state : chain.states()) laws.drawn.push_back(state.weight);
    return laws;
}

// The weight of each state as the lower layer of a pair of layers m apart,
// per layer of the sample, for m = 0, 1, ...: for crystals of M layers
// started at the chain's start, R_m = Σ_(M>m) ω_M Σ_(j<M−m) w_j, w_j = e P^j
// the law of layer j (e the start, P the steps' probabilities) and ω_M the
// crystals' shares. With Ω_k = Σ_(M≥k) ω_M that is R_m = Σ_j Ω_(m+1+j) e
// P^j, and so R_m = Ω_(m+1) e + R_(m+1) P, from R = 0 past the longest
// crystal down: one step of the chain per m, not a sum over the crystals.
class PairWeights {
public:
    PairWeights(const StackingChain& chain, const Laws& laws, const TurnedRow& t, const CrystalThickness& thickness)
        : states_(chain.states().size()) {
        const std::vector<double>& shares = thickness.crystalShares();
        const std::size_t longest = shares.empty() ? 0 : shares.size() - 1;
        weights_.assign(longest * states_, 0.0);
        double atLeast = 0;  // Ω_(m+1)
        std::vector<double> later(states_, 0.0);  // R_(m+1)
        for (std::size_t m = longest; m-- > 0;) {
            atLeast += shares[m + 1];
            double* r = &weights_[m * states_];
            for (const Entry& e : t.entries) r[e.to] += later[e.from] * e.probability;
            for (std::size_t s = 0; s < states_; ++s) {
                if (laws.first[s] != 0) r[s] += atLeast * laws.first[s];
            }
            std::copy(r, r + states_, later.begin());
        }
    }
    std::size_t longest() const { return weights_.size() / std::max<std::size_t>(states_, 1); }
    // R_m into `r`.
    void at(std::size_t m, std::vector<double>& r) const {
        std::copy_n(&weights_[m * states_], states_, r.begin());
    }

private:
    std::size_t states_;
    std::vector<double> weights_;  // R_m, by m then state
};

// The room for the slots of a state in the vectors of stepChain: the six
// orientations a chain may hold, and two more (nought) to fill a vector of
// eight lanes.
constexpr std::size_t mostSlots = 8;

// next[σ] = Σ_(steps σ → σ') A_σσ' u[σ'] for the vectors of every slot at
// once (mostSlots of them side by side, as one vector of the compiler's).
// Each lane sees the same operations in the same order, without fused
// multiply-adds, so that every instruction set the function is built for
// gives the same bits.
using Lanes = double __attribute__((vector_size(mostSlots * sizeof(double))));
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void stepChain(const std::vector<Entry>& entries, const double* uRe, const double* uIm, double* nextRe, double* nextIm,
               std::size_t states) {
    std::fill(nextRe, nextRe + states * mostSlots, 0.0);
    std::fill(nextIm, nextIm + states * mostSlots, 0.0);
    // The steps leaving one state follow one another: their sum is held
    // until the state changes, then added to its row.
    const auto addTo = [](double* to, const Lanes& sum) {
        Lanes v;
        std::memcpy(&v, to, sizeof v);
        v += sum;
        std::memcpy(to, &v, sizeof v);
    };
    Lanes re, im, sumRe{}, sumIm{};
    std::size_t from = entries.empty() ? 0 : entries.front().from;
    for (const Entry& e : entries) {
        if (e.from != from) {
            addTo(nextRe + from * mostSlots, sumRe);
            addTo(nextIm + from * mostSlots, sumIm);
            sumRe = sumIm = Lanes{};
            from = e.from;
        }
        const double vRe = e.value.real(), vIm = e.value.imag();
        std::memcpy(&re, uRe + e.to * mostSlots, sizeof re);
        std::memcpy(&im, uIm + e.to * mostSlots, sizeof im);
        sumRe += vRe * re - vIm * im;
        sumIm += vRe * im + vIm * re;
    }
    if (!entries.empty()) {
        addTo(nextRe + from * mostSlots, sumRe);
        addTo(nextIm + from * mostSlots, sumIm);
    }
}

// k[a][b] = Σ_(σ in a) r[σ] u[σ][b] (rows of mostSlots), as stepChain;
// returns the largest |u|².
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
double weighStates(const std::vector<std::size_t>& slotOf, const double* r, const double* uRe, const double* uIm,
                   double* kRe, double* kIm) {
    std::fill(kRe, kRe + mostSlots * mostSlots, 0.0);
    std::fill(kIm, kIm + mostSlots * mostSlots, 0.0);
    Lanes re, im, sumRe, sumIm;
    Lanes largest{};
    for (std::size_t s = 0; s < slotOf.size(); ++s) {
        std::memcpy(&re, uRe + s * mostSlots, sizeof re);
        std::memcpy(&im, uIm + s * mostSlots, sizeof im);
        const Lanes size = re * re + im * im;
        largest = size > largest ? size : largest;
        double* toRe = kRe + slotOf[s] * mostSlots;
        double* toIm = kIm + slotOf[s] * mostSlots;
        std::memcpy(&sumRe, toRe, sizeof sumRe);
        std::memcpy(&sumIm, toIm, sizeof sumIm);
        sumRe += r[s] * re;
        sumIm += r[s] * im;
        std::memcpy(toRe, &sumRe, sizeof sumRe);
        std::memcpy(toIm, &sumIm, sizeof sumIm);
    }
    double most = 0;
    for (std::size_t b = 0; b < mostSlots; ++b) most = std::max(most, largest[b]);
    return most;
}

// K_m[a][b] for m = 0, 1, ... (slots of orientations a, b), the pairs of
// layers m apart weighed as PairWeights says, or for a crystal without end
// by the law of a layer drawn at random until the correlations die away:
// K_m[a][b] = Σ_(σ in a) R_m[σ] (A^m 1_b)[σ], the vectors A^m 1_b taken step
// by step, up to where they have died away. Empty when a crystal without
// end's do not die away within longestCorrelationSum.
std::vector<Complex> weightedCorrelations(const StackingChain& chain, const Laws& laws, const TurnedRow& t,
                                          const CrystalThickness& thickness) {
    const std::size_t states = chain.states().size();
    const std::size_t slots = t.orientations.size();
    const PairWeights pairs(chain, laws, t, thickness);
    const std::size_t longest = thickness.isInfinite() ? longestCorrelationSum : pairs.longest();
    std::vector<double> r(states);
    if (thickness.isInfinite()) {
        r = laws.drawn;
    }
    // u[σ][b] = (A^m 1_b)[σ], its real and imaginary parts apart and the
    // slots of a state side by side (room for the most, the rest nought).
    std::vector<double> uRe(states * mostSlots, 0.0), uIm(states * mostSlots, 0.0), nextRe(states * mostSlots),
        nextIm(states * mostSlots);
    for (std::size_t s = 0; s < states; ++s) uRe[s * mostSlots + t.slotOf[s]] = 1;
    std::vector<double> kRe(mostSlots * mostSlots), kIm(mostSlots * mostSlots);
    std::vector<Complex> k;
    if (!thickness.isInfinite()) k.reserve(std::min<std::size_t>(longest, 4096) * slots * slots);
    for (std::size_t m = 0; m < longest; ++m) {
        if (!thickness.isInfinite()) pairs.at(m, r);
        const double size = weighStates(t.slotOf, r.data(), uRe.data(), uIm.data(), kRe.data(), kIm.data());
        const std::size_t at = k.size();
        k.resize(at + slots * slots);
        for (std::size_t a = 0; a < slots; ++a) {
            for (std::size_t b = 0; b < slots; ++b) {
                k[at + a * slots + b] = Complex(kRe[a * mostSlots + b], kIm[a * mostSlots + b]);
            }
        }
        // Steps of A never make the largest |u| larger (the moduli of a row
        // of A sum to 1), and R_m ≤ R_0: once the correlations have died
        // away, those left add less than 1e-16 of K_0 each, for a crystal of
        // any thickness.
        if (size < deadCorrelation * deadCorrelation) return k;
        stepChain(t.entries, uRe.data(), uIm.data(), nextRe.data(), nextIm.data(), states);
        std::swap(uRe, nextRe);
        std::swap(uIm, nextIm);
    }
    if (thickness.isInfinite()) return {};
    return k;
}

// The points of one period of ζ, of a grid whose step divides 1 and that
// runs over more than one period; else 0.
std::size_t periodOf(const ZetaGrid& grid) {
    const double period = std::nearbyint(1 / grid.step);
    const bool periodic = period >= 1 && period < double(grid.points) && std::abs(period * grid.step - 1) <= 1e-12;
    return periodic ? static_cast<std::size_t>(period) : 0;
}

// a[n][p] = Σ_r a[r][p] e^(2πi n r / l) for n, r < l and every p < pairs,
// in place: FFTW's backward transform, all pairs in one plan. The plans
// are made with FFTW_ESTIMATE (no timing, so the same plan on every run of
// one machine) and FFTW_UNALIGNED (so the same wherever the array lies),
// once per length and kept; FFTW makes plans one at a time.
void transformOverPeriod(std::vector<Complex>& a, std::size_t l, std::size_t pairs) {
    static std::mutex planning;
    // Kept to the end of the program (never destroyed, so that the plans
    // stay reachable for a leak checker).
    static auto& plans = *new std::map<std::pair<std::size_t, std::size_t>, fftw_plan>;
    fftw_plan plan = nullptr;
    {
        const std::lock_guard lock(planning);
        fftw_plan& kept = plans[{l, pairs}];
        if (!kept) {
            const int n = static_cast<int>(l);
            const int howMany = static_cast<int>(pairs);
            auto* data = reinterpret_cast<fftw_complex*>(a.data());
            kept = fftw_plan_many_dft(1, &n, howMany, data, nullptr, howMany, 1, data, nullptr, howMany, 1,
                                      FFTW_BACKWARD, FFTW_ESTIMATE | FFTW_UNALIGNED);
        }
        plan = kept;
    }
    auto* data = reinterpret_cast<fftw_complex*>(a.data());
    if (plan) {
        fftw_execute_dft(plan, data, data);
        return;
    }
    // No plan (FFTW out of memory): the direct sum.
    const std::vector<Complex> given = a;
    std::fill(a.begin(), a.end(), Complex(0));
    for (std::size_t n = 0; n < l; ++n) {
        for (std::size_t r = 0; r < l; ++r) {
            const Complex e = phaseFactor(double((n * r) % l) / double(l));
            for (std::size_t p = 0; p < pairs; ++p) a[n * pairs + p] += given[r * pairs + p] * e;
        }
    }
}

// The correlation sum on the grid, added (times `share`) to `intensity`:
// i = 2 Re Σ_ab U*_a G_ab U_b − Σ_a K_0[a][a] |U_a|², G_ab(ζ) = Σ_(m≥0)
// K_m[a][b] e^(2πiζm). On a grid whose step divides 1 the sums G repeat
// with the period, and the correlations are folded onto it first.
void addCorrelationSum(const LayerRow& row, const TurnedRow& t,
                       const std::vector<Complex>& k, double share, std::vector<double>& intensity) {
    const std::size_t slots = t.orientations.size();
    const std::size_t pairs = slots * slots;
    const std::size_t terms = k.size() / pairs;
    const ZetaGrid& grid = row.grid();
    // The pairs of a layer with itself, K_0 (diagonal, real).
    std::vector<double> weightOf(slots, 0.0);
    for (std::size_t a = 0; a < slots; ++a) weightOf[a] = k[a * slots + a].real();

    const std::size_t period = periodOf(grid);
    const bool periodic = period > 0;
    const std::size_t distinct = periodic ? period : grid.points;
    std::vector<Complex> g(distinct * pairs);
    if (periodic) {
        const std::size_t l = distinct;
        // F_r = Σ_(m ≡ r) K_m e^(2πi ζ_0 m); G_n = Σ_r F_r e^(2πi n r / l).
        for (std::size_t m = 0; m < terms; ++m) {
            const Complex start = phaseFactor(std::fmod(grid.first * double(m), 1.0));
            for (std::size_t p = 0; p < pairs; ++p) g[(m % l) * pairs + p] += k[m * pairs + p] * start;
        }
        transformOverPeriod(g, l, pairs);
    } else {
        for (std::size_t n = 0; n < distinct; ++n) {
            const double zeta = grid.at(n);
            for (std::size_t m = 0; m < terms; ++m) {
                const Complex e = phaseFactor(std::fmod(zeta * double(m), 1.0));
                for (std::size_t p = 0; p < pairs; ++p) g[n * pairs + p] += k[m * pairs + p] * e;
            }
        }
    }
    for (std::size_t i = 0; i < grid.points; ++i) {
        const LayerRow::Turns& turns = row.onGrid(i);
        const Complex* gi = &g[(i % distinct) * pairs];
        std::array<double, 6> uRe{}, uIm{};
        for (std::size_t b = 0; b < slots; ++b) {
            uRe[b] = t.u(turns, b).real();
            uIm[b] = t.u(turns, b).imag();
        }
        double sum = 0;
        double self = 0;
        for (std::size_t a = 0; a < slots; ++a) {
            double innerRe = 0, innerIm = 0;
            for (std::size_t b = 0; b < slots; ++b) {
                const Complex gab = gi[a * slots + b];
                innerRe += gab.real() * uRe[b] - gab.imag() * uIm[b];
                innerIm += gab.real() * uIm[b] + gab.imag() * uRe[b];
            }
            sum += uRe[a] * innerRe + uIm[a] * innerIm;
            self += weightOf[a] * (uRe[a] * uRe[a] + uIm[a] * uIm[a]);
        }
        intensity[i] += share * (2 * sum - self);
    }
}

// A's eigenvalues, its eigenvectors (the columns of `vectors`, each of unit
// length) and their inverse.
struct EigenSystem {
    Eigen::VectorXcd values;
    Eigen::MatrixXcd vectors;
    Eigen::MatrixXcd inverse;
};

// The eigen system of any A, from Eigen's dense solver.
std::optional<EigenSystem> denseEigenSystem(std::size_t states, const TurnedRow& t) {
    const auto n = static_cast<Eigen::Index>(states);
    Eigen::MatrixXcd a = Eigen::MatrixXcd::Zero(n, n);
    for (const Entry& e : t.entries) a(static_cast<Eigen::Index>(e.from), static_cast<Eigen::Index>(e.to)) += e.value;
    const Eigen::ComplexEigenSolver<Eigen::MatrixXcd> solver(a);
    if (solver.info() != Eigen::Success) return std::nullopt;
    EigenSystem system{solver.eigenvalues(), solver.eigenvectors(), {}};
    system.inverse = Eigen::PartialPivLU<Eigen::MatrixXcd>(system.vectors).inverse();
    return system;
}

// The places of a chain that goes round a cycle of contexts (a period,
// faulted or not, or a single context), each place with the same number of
// states: every step from a context leads to one and the same next context.
// Empty when the chain does not.
std::vector<std::vector<std::size_t>> placesOfCycle(const StackingChain& chain) {
    const std::vector<StackingChain::State>& states = chain.states();
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> nextContext(chain.rule().contexts.size(), none);
    for (const StackingChain::Event& e : chain.events()) {
        std::size_t& next = nextContext[states[e.from].context];
        const std::size_t to = states[e.to].context;
        if (next != none && next != to) return {};
        next = to;
    }
    std::vector<std::size_t> placeOf(chain.rule().contexts.size(), none);
    std::vector<std::size_t> cycle;
    for (std::size_t c = states[chain.start()].context; placeOf[c] == none; c = nextContext[c]) {
        placeOf[c] = cycle.size();
        cycle.push_back(c);
        if (nextContext[c] == none) return {};
    }
    if (nextContext[cycle.back()] != cycle.front()) return {};
    std::vector<std::vector<std::size_t>> places(cycle.size());
    for (std::size_t s = 0; s < states.size(); ++s) {
        const std::size_t place = placeOf[states[s].context];
        if (place == none) return {};
        places[place].push_back(s);
    }
    for (const std::vector<std::size_t>& place : places) {
        if (place.size() != places.front().size()) return {};
    }
    return places;
}

// The eigen system of A for a chain round a cycle of P places: A takes
// place c only to place c + 1 (mod P), by the block B_c, so that A^P holds
// on place 0 the product M = B_0 B_1 … B_(P−1), of the size of one place.
// For each eigenvalue μ of M, eigenvector w and left eigenvector z (z w =
// 1), each of the P roots λ of λ^P = μ is an eigenvalue of A, with the
// eigenvector v_c = B_c … B_(P−1) w / λ^(P−c) and the left one y_c = z B_0 …
// B_(c−1) / λ^c, y v = P: the eigen problem of one place instead of all.
// Empty where M has the eigenvalue nought; where M is nearly singular the
// eigenvectors come out ill-conditioned, and the caller takes the dense
// solver (A may be diagonalisable all the same).
std::optional<EigenSystem> cyclicEigenSystem(const std::vector<std::vector<std::size_t>>& places, const TurnedRow& t) {
    const std::size_t period = places.size();
    const auto r = static_cast<Eigen::Index>(places.front().size());
    const auto n = static_cast<Eigen::Index>(period) * r;
    std::vector<Eigen::Index> at(period * static_cast<std::size_t>(r), 0);  // by state: its row within its place
    std::vector<std::size_t> placeOf(at.size(), 0);
    for (std::size_t c = 0; c < period; ++c) {
        for (std::size_t i = 0; i < places[c].size(); ++i) {
            at[places[c][i]] = static_cast<Eigen::Index>(i);
            placeOf[places[c][i]] = c;
        }
    }
    std::vector<Eigen::MatrixXcd> blocks(period, Eigen::MatrixXcd::Zero(r, r));
    for (const Entry& e : t.entries) blocks[placeOf[e.from]](at[e.from], at[e.to]) += e.value;
    // after[c] = B_c … B_(P−1), before[c] = B_0 … B_(c−1).
    std::vector<Eigen::MatrixXcd> after(period + 1), before(period + 1);
    after[period] = before[0] = Eigen::MatrixXcd::Identity(r, r);
    for (std::size_t c = period; c-- > 0;) after[c] = blocks[c] * after[c + 1];
    for (std::size_t c = 0; c < period; ++c) before[c + 1] = before[c] * blocks[c];
    const Eigen::ComplexEigenSolver<Eigen::MatrixXcd> solver(after[0]);
    if (solver.info() != Eigen::Success) return std::nullopt;
    const Eigen::MatrixXcd& w = solver.eigenvectors();
    const Eigen::MatrixXcd z = Eigen::PartialPivLU<Eigen::MatrixXcd>(w).inverse();
    EigenSystem system{Eigen::VectorXcd(n), Eigen::MatrixXcd(n, n), Eigen::MatrixXcd(n, n)};
    const double p = static_cast<double>(period);
    for (Eigen::Index i = 0; i < r; ++i) {
        const Complex mu = solver.eigenvalues()(i);
        if (!(std::abs(mu) > 0)) return std::nullopt;
        const double size = std::pow(std::abs(mu), 1 / p);
        for (std::size_t j = 0; j < period; ++j) {
            const Complex lambda = std::polar(size, (std::arg(mu) + twoPi * static_cast<double>(j)) / p);
            const Eigen::Index k = i * static_cast<Eigen::Index>(period) + static_cast<Eigen::Index>(j);
            system.values(k) = lambda;
            Complex power = 1;  // λ^c
            for (std::size_t c = 0; c < period; ++c) {
                const Eigen::Index rows = static_cast<Eigen::Index>(c) * r;
                system.inverse.row(k).segment(rows, r) = z.row(i) * before[c] / (power * p);
                power *= lambda;
            }
            // v_0 = M w / μ = w, taken as it is: of a tiny μ, M w / μ would
            // be rounding errors blown up.
            system.vectors.col(k).head(r) = w.col(i);
            for (std::size_t c = period; c-- > 1;) {
                power = c + 1 == period ? lambda : power * lambda;  // λ^(P−c)
                system.vectors.col(k).segment(static_cast<Eigen::Index>(c) * r, r) = after[c] * w.col(i) / power;
            }
            const double length = system.vectors.col(k).norm();
            system.vectors.col(k) /= length;
            system.inverse.row(k) *= length;
        }
    }
    // Back to the order of the states.
    Eigen::MatrixXcd vectors(n, n), inverse(n, n);
    for (std::size_t c = 0; c < period; ++c) {
        for (std::size_t i = 0; i < places[c].size(); ++i) {
            const auto s = static_cast<Eigen::Index>(places[c][i]);
            const Eigen::Index from = static_cast<Eigen::Index>(c) * r + static_cast<Eigen::Index>(i);
            vectors.row(s) = system.vectors.row(from);
            inverse.col(s) = system.inverse.col(from);
        }
    }
    system.vectors = std::move(vectors);
    system.inverse = std::move(inverse);
    return system;
}

// The eigen route for a crystal without end: false when A's eigenvectors
// are too ill-conditioned.
bool addEigenRoute(const StackingChain& chain, const Laws& laws, const std::vector<std::vector<std::size_t>>& places,
                   const LayerRow& row, const TurnedRow& t, double share, std::vector<double>& intensity,
                   std::vector<SharpReflection>& sharp) {
    const auto n = static_cast<Eigen::Index>(chain.states().size());
    const std::size_t slots = t.orientations.size();
    // The cycle's eigen system where it is well conditioned (of a chain
    // whose A is diagonalisable but M singular it is not), else the dense
    // one.
    const auto wellConditioned = [](const std::optional<EigenSystem>& s) {
        const double condition = s ? s->vectors.norm() * s->inverse.norm() : 0;
        return s && std::isfinite(condition) && condition <= largestEigenCondition;
    };
    std::optional<EigenSystem> system;
    if (!places.empty()) system = cyclicEigenSystem(places, t);
    if (!wellConditioned(system)) system = denseEigenSystem(chain.states().size(), t);
    if (!wellConditioned(system)) return false;
    const Eigen::VectorXcd& eigenvalues = system->values;
    const Eigen::MatrixXcd& v = system->vectors;
    const Eigen::MatrixXcd& w = system->inverse;

    // c_k(ζ) = (Σ_a U*_a left[k][a]) (Σ_b right[k][b] U_b), the share of
    // eigenvalue k in C(m) = Σ_k c_k λ_k^m e^(2πiζm).
    std::vector<Complex> left(static_cast<std::size_t>(n) * slots), right(static_cast<std::size_t>(n) * slots);
    for (Eigen::Index k = 0; k < n; ++k) {
        for (Eigen::Index s = 0; s < n; ++s) {
            const std::size_t slot = t.slotOf[static_cast<std::size_t>(s)];
            left[static_cast<std::size_t>(k) * slots + slot] += laws.drawn[static_cast<std::size_t>(s)] * v(s, k);
            right[static_cast<std::size_t>(k) * slots + slot] += w(k, s);
        }
    }
    const auto shareOf = [&](const LayerRow::Turns& turns, Eigen::Index k) {
        Complex l = 0, r = 0;
        for (std::size_t b = 0; b < slots; ++b) {
            const Complex u = t.u(turns, b);
            l += std::conj(u) * left[static_cast<std::size_t>(k) * slots + b];
            r += right[static_cast<std::size_t>(k) * slots + b] * u;
        }
        return l * r;
    };
    std::vector<double> sharpAt;  // ζ in [0, 1) of each eigenvalue on the circle, or NaN
    for (Eigen::Index k = 0; k < n; ++k) {
        const Complex lambda = eigenvalues(k);
        if (std::abs(lambda) >= sharpModulus) {
            const double z = -std::arg(lambda) / twoPi;
            sharpAt.push_back(z - std::floor(z));
        } else {
            sharpAt.push_back(std::nan(""));
        }
    }
    // The diffuse part: Σ_(|m|) of the eigenvalues within the circle, Re c_k
    // (1 + λx) / (1 − λx), x = e^(2πiζ), where (1 + y) / (1 − y) = (1 − |y|²
    // + 2i Im y) / |1 − y|²; of one on the circle, only the odd part of its
    // c_k, −Im c_k cot π(ζ − ζ_k), is not sharp. Written out in real and
    // imaginary parts: the inner loop of the route.
    struct Diffuse {
        double lambdaRe, lambdaIm, oneLessNorm;
        std::array<double, 6> leftRe, leftIm, rightRe, rightIm;
    };
    std::vector<Diffuse> diffuse;
    std::vector<Eigen::Index> onCircle;
    for (Eigen::Index k = 0; k < n; ++k) {
        if (!std::isnan(sharpAt[static_cast<std::size_t>(k)])) {
            onCircle.push_back(k);
            continue;
        }
        const Complex lambda = eigenvalues(k);
        Diffuse d{lambda.real(), lambda.imag(), 1 - std::norm(lambda), {}, {}, {}, {}};
        for (std::size_t b = 0; b < slots; ++b) {
            d.leftRe[b] = left[static_cast<std::size_t>(k) * slots + b].real();
            d.leftIm[b] = left[static_cast<std::size_t>(k) * slots + b].imag();
            d.rightRe[b] = right[static_cast<std::size_t>(k) * slots + b].real();
            d.rightIm[b] = right[static_cast<std::size_t>(k) * slots + b].imag();
        }
        diffuse.push_back(d);
    }
    const ZetaGrid& grid = row.grid();
    // On a grid whose step divides 1, the sum over the eigenvalues taken once
    // per point of one period, as G_ab(ζ) = Σ_k left[k][a] right[k][b] (1 +
    // λx) / (1 − λx), and i = Re Σ_ab U*_a G_ab U_b at each point.
    const std::size_t pairs = slots * slots;
    const std::size_t period = periodOf(grid);
    std::vector<double> gRe(period * pairs, 0.0), gIm(period * pairs, 0.0);
    if (period > 0) {
        std::vector<double> pRe(diffuse.size() * pairs), pIm(diffuse.size() * pairs);
        for (std::size_t k = 0; k < diffuse.size(); ++k) {
            const Diffuse& d = diffuse[k];
            for (std::size_t a = 0; a < slots; ++a) {
                for (std::size_t b = 0; b < slots; ++b) {
                    pRe[k * pairs + a * slots + b] = d.leftRe[a] * d.rightRe[b] - d.leftIm[a] * d.rightIm[b];
                    pIm[k * pairs + a * slots + b] = d.leftRe[a] * d.rightIm[b] + d.leftIm[a] * d.rightRe[b];
                }
            }
        }
        for (std::size_t n = 0; n < period; ++n) {
            const Complex x = phaseFactor(grid.at(n));
            double* re = &gRe[n * pairs];
            double* im = &gIm[n * pairs];
            for (std::size_t k = 0; k < diffuse.size(); ++k) {
                const Diffuse& d = diffuse[k];
                const double yRe = d.lambdaRe * x.real() - d.lambdaIm * x.imag();
                const double yIm = d.lambdaRe * x.imag() + d.lambdaIm * x.real();
                const double gap = (1 - yRe) * (1 - yRe) + yIm * yIm;
                const double hRe = d.oneLessNorm / gap, hIm = 2 * yIm / gap;
                const double* cRe = &pRe[k * pairs];
                const double* cIm = &pIm[k * pairs];
                for (std::size_t ab = 0; ab < pairs; ++ab) {
                    re[ab] += cRe[ab] * hRe - cIm[ab] * hIm;
                    im[ab] += cRe[ab] * hIm + cIm[ab] * hRe;
                }
            }
        }
    }
    std::array<double, 6> uRe{}, uIm{};
    for (std::size_t i = 0; i < grid.points; ++i) {
        const double zeta = grid.at(i);
        const LayerRow::Turns& turns = row.onGrid(i);
        for (std::size_t b = 0; b < slots; ++b) {
            uRe[b] = t.u(turns, b).real();
            uIm[b] = t.u(turns, b).imag();
        }
        double sum = 0;
        if (period > 0) {
            const double* re = &gRe[(i % period) * pairs];
            const double* im = &gIm[(i % period) * pairs];
            for (std::size_t a = 0; a < slots; ++a) {
                double innerRe = 0, innerIm = 0;
                for (std::size_t b = 0; b < slots; ++b) {
                    innerRe += re[a * slots + b] * uRe[b] - im[a * slots + b] * uIm[b];
                    innerIm += re[a * slots + b] * uIm[b] + im[a * slots + b] * uRe[b];
                }
                sum += uRe[a] * innerRe + uIm[a] * innerIm;
            }
        }
        // Else eigenvalue by eigenvalue at each point.
        const std::size_t direct = period > 0 ? 0 : diffuse.size();
        const Complex x = direct > 0 ? phaseFactor(zeta) : Complex(0);
        for (std::size_t k = 0; k < direct; ++k) {
            const Diffuse& d = diffuse[k];
            double lRe = 0, lIm = 0, rRe = 0, rIm = 0;
            for (std::size_t b = 0; b < slots; ++b) {
                lRe += uRe[b] * d.leftRe[b] + uIm[b] * d.leftIm[b];
                lIm += uRe[b] * d.leftIm[b] - uIm[b] * d.leftRe[b];
                rRe += d.rightRe[b] * uRe[b] - d.rightIm[b] * uIm[b];
                rIm += d.rightRe[b] * uIm[b] + d.rightIm[b] * uRe[b];
            }
            const double cRe = lRe * rRe - lIm * rIm, cIm = lRe * rIm + lIm * rRe;
            const double yRe = d.lambdaRe * x.real() - d.lambdaIm * x.imag();
            const double yIm = d.lambdaRe * x.imag() + d.lambdaIm * x.real();
            const double gap = (1 - yRe) * (1 - yRe) + yIm * yIm;
            sum += (cRe * d.oneLessNorm - cIm * 2 * yIm) / gap;
        }
        for (const Eigen::Index k : onCircle) {
            // On the reflection (to within the rounding of the grid) the odd
            // part is nought.
            const double z = sharpAt[static_cast<std::size_t>(k)];
            const double off = zeta - z - std::nearbyint(zeta - z);
            if (std::abs(off) > onReflection) {
                const double c = shareOf(turns, k).imag();
                sum -= c * std::cos(std::numbers::pi * off) / std::sin(std::numbers::pi * off);
            }
        }
        intensity[i] += share * sum;
    }
    for (Eigen::Index k = 0; k < n; ++k) {
        const double z = sharpAt[static_cast<std::size_t>(k)];
        if (std::isnan(z)) continue;
        for (double at = z + std::ceil(grid.first - z); at <= grid.last() + 1e-12; at += 1) {
            const double weight = shareOf(row.at(at), k).real();
            sharp.push_back({at, share * weight});
        }
    }
    return true;
}

// A powder of a chain alike in every orientation, its six turns of the row
// in one: turn t of the row sees the chain as turn 0 does with each state
// (o, c) renamed (o − t, c), A and the transforms alike, so that the mean
// over the turns is turn 0 with the laws of the first layer and of a layer
// drawn at random averaged over the renamings (both sums are linear in
// them). Empty where the chain is not alike: an orientation missing from a
// context, or a step whose phase differs.
std::optional<Laws> turnsInOne(const StackingChain& chain, const std::vector<TurnedRow>& turned) {
    const std::vector<StackingChain::State>& states = chain.states();
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> stateAt(chain.rule().contexts.size() * 6, none);
    for (std::size_t s = 0; s < states.size(); ++s) {
        stateAt[states[s].context * 6 + static_cast<std::size_t>(states[s].orientation)] = s;
    }
    for (const StackingChain::State& state : states) {
        for (std::size_t o = 0; o < 6; ++o) {
            if (stateAt[state.context * 6 + o] == none) return std::nullopt;
        }
    }
    const auto renamed = [&](std::size_t s, std::size_t turn) {
        return stateAt[states[s].context * 6 + (static_cast<std::size_t>(states[s].orientation) + 6 - turn) % 6];
    };
    const auto matrixOf = [&](std::size_t turn) {
        std::map<std::pair<std::size_t, std::size_t>, Complex> a;
        for (const Entry& e : turned[turn].entries) a[{renamed(e.from, turn), renamed(e.to, turn)}] += e.value;
        return a;
    };
    const auto unturned = matrixOf(0);
    for (std::size_t turn = 1; turn < turned.size(); ++turn) {
        const auto a = matrixOf(turn);
        if (a.size() != unturned.size()) return std::nullopt;
        for (auto i = a.begin(), j = unturned.begin(); i != a.end(); ++i, ++j) {
            if (i->first != j->first || std::abs(i->second - j->second) > 1e-12) return std::nullopt;
        }
    }
    const Laws laws = lawsOf(chain);
    Laws mean{std::vector<double>(states.size(), 0.0), std::vector<double>(states.size(), 0.0)};
    for (std::size_t s = 0; s < states.size(); ++s) {
        for (std::size_t turn = 0; turn < turned.size(); ++turn) {
            mean.first[renamed(s, turn)] += laws.first[s] / double(turned.size());
            mean.drawn[renamed(s, turn)] += laws.drawn[s] / double(turned.size());
        }
    }
    return mean;
}

// By ζ, those within 1e-9 of one another as one.
std::vector<SharpReflection> merged(std::vector<SharpReflection> sharp) {
    std::sort(sharp.begin(), sharp.end(), [](const SharpReflection& a, const SharpReflection& b) {
        return a.zeta < b.zeta || (a.zeta == b.zeta && a.weight < b.weight);
    });
    std::vector<SharpReflection> one;
    for (const SharpReflection& s : sharp) {
        if (!one.empty() && s.zeta - one.back().zeta <= 1e-9) {
            one.back().weight += s.weight;
        } else {
            one.push_back(s);
        }
    }
    return one;
}

}  // namespace

RowIntensity rowIntensity(const StackingChain& chain, const LayerRow& row, const CrystalThickness& thickness,
                          const RowOptions& options) {
    if (options.route == RowRoute::Eigen && !thickness.isInfinite()) {
        throw std::invalid_argument("the eigen route is for crystals without end");
    }
    const int turns = options.averaging == Averaging::Powder ? 6 : 1;
    double share = 1.0 / turns;
    std::vector<TurnedRow> turned;
    for (int turn = 0; turn < turns; ++turn) turned.push_back(turnedRow(chain, row, turn));
    Laws laws = lawsOf(chain);
    if (turned.size() > 1) {
        if (std::optional<Laws> inOne = turnsInOne(chain, turned)) {
            laws = std::move(*inOne);
            turned.resize(1);
            share = 1;
        }
    }
    RowIntensity result;
    result.intensity.assign(row.grid().points, 0.0);
    bool eigen = thickness.isInfinite() && options.route != RowRoute::CorrelationSum;
    const std::vector<std::vector<std::size_t>> places = eigen ? placesOfCycle(chain) : std::vector<std::vector<std::size_t>>{};
    for (std::size_t turn = 0; eigen && turn < turned.size(); ++turn) {
        eigen = addEigenRoute(chain, laws, places, row, turned[turn], share, result.intensity, result.sharp);
    }
    if (thickness.isInfinite() && options.route == RowRoute::Eigen && !eigen) {
        throw std::domain_error("the eigenvectors of the chain's matrix are too ill-conditioned for the eigen route");
    }
    if (!eigen) {
        result.intensity.assign(row.grid().points, 0.0);
        result.sharp.clear();
        for (const TurnedRow& t : turned) {
            const std::vector<Complex> k = weightedCorrelations(chain, laws, t, thickness);
            if (k.empty()) {
                throw std::domain_error(
                    "this chain gives sharp reflections on this row, and its matrix is too ill-conditioned to part "
                    "them from the diffuse intensity; give the crystals a thickness");
            }
            addCorrelationSum(row, t, k, share, result.intensity);
        }
    }
    result.route = eigen ? RowRoute::Eigen : RowRoute::CorrelationSum;
    result.sharp = merged(std::move(result.sharp));
    return result;
}

}  // namespace kerv
