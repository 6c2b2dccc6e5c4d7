/*
 * Fits a measured powder pattern as a weighted sum of component patterns and a smooth background,
 * by least squares with Ceres. The component builders wrap each kind of model in a function from
 * its own parameters and the instrument's state to a pattern. fitPowder lays out every quantity as
 * a slot of one vector, brings the patterns to the observed size, solves the linear part for a
 * start and lets Ceres refine the rest. From the optimum it derives fractions, uncertainties,
 * correlations and curves, and, if asked, refits with assumptions moved. The slot order in Layout
 * is shared by all these steps, and so is the pattern cache in Problem, which is written without a
 * lock and so needs the single thread given to Ceres.
 */
#include "kerv/powder_fit.h"

#include "kerv/chain_powder.h"
#include "kerv/stacking_chain.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>

#include <map>
#include <tuple>
#include <utility>

#include <Eigen/Dense>
#include <ceres/ceres.h>

namespace kerv {

namespace {

// Where each quantity of the fit stands in the vector Ceres moves: the
// components' scales, the background's coefficients, the components' own
// parameters, then the instrument's.
enum class Instrument { Zero, Displacement, W, U, Eta, Net, Spacing, MarchDollase };
// Must equal the number of enumerators of Instrument: layoutOf casts 0 to instrumentCount - 1 into
// the enum, and stateAt reads the slots back by the same numbers.
constexpr int instrumentCount = 8;

struct Slot {
    std::string name;
    // The limits have a meaning only where bounded is set; scales and background coefficients
    // leave them at 0.
    double value = 0, lower = 0, upper = 0;
    // A slot that is not fitted still has its place in the vector and is held constant in Ceres,
    // so the indices do not depend on what is fitted.
    bool fitted = false;
    bool bounded = false;
    double step = 1e-6;  // of the forward differences
    int component = -1;  // the component whose own parameter it is
    int own = -1;        // its index among the component's parameters
};

struct Layout {
    int components = 0, backgroundTerms = 0;
    std::vector<Slot> slots;
    // Slots below firstOwn enter the model linearly; those from firstOwn on change the patterns
    // themselves. The cache key and the choice between exact and numerical derivatives rest on
    // this border.
    int firstOwn = 0, firstInstrument = 0;
    std::vector<std::vector<int>> ownSlots;  // per component: the slots of its parameters
};

// Uses T_k(x) = cos(k arccos x). The clamp is for the ends of the range, where rounding could put
// x just outside -1..1 and acos would give NaN.
double chebyshev(int k, double x) { return std::cos(k * std::acos(std::clamp(x, -1.0, 1.0))); }

// The background's functions at each angle: T_0..T_{n-1} over the range,
// then (2θ_first / 2θ)² for the rise towards low angles.
std::vector<std::vector<double>> backgroundBasis(std::span<const double> twoTheta, int terms, bool rise) {
    std::vector<std::vector<double>> basis;
    const double from = twoTheta.front(), to = twoTheta.back();
    for (int k = 0; k < terms; ++k) {
        std::vector<double> column(twoTheta.size());
        // The range is mapped linearly onto -1..1: over 10° to 50°, the angle 20° gives 2 · 10 /
        // 40 - 1 = -0.5.
        for (std::size_t i = 0; i < twoTheta.size(); ++i) column[i] = chebyshev(k, 2 * (twoTheta[i] - from) / (to - from) - 1);
        basis.push_back(std::move(column));
    }
    if (rise) {
        std::vector<double> column(twoTheta.size());
        for (std::size_t i = 0; i < twoTheta.size(); ++i) {
            // The floor of 0.5° keeps the ratio finite for angles at or near zero. In a pattern
            // that starts at 5° the column is 1 there and 0.25 at 10°.
            const double r = std::max(from, 0.5) / std::max(twoTheta[i], 0.5);
            column[i] = r * r;
        }
        basis.push_back(std::move(column));
    }
    return basis;
}

Slot instrumentSlot(Instrument which, const FitState& start, const InstrumentFit& fit) {
    const PowderConditions& c = start.conditions;
    const PowderProfile& p = c.profile;
    // Caglioti's formula gives the square of the width, so a constant width of 0.1° is W = 0.01
    // with U = 0.
    const double w = p.constantWidth ? *p.constantWidth * *p.constantWidth : p.w;
    const double u = p.constantWidth ? 0 : p.u;
    switch (which) {
        case Instrument::Zero: return {"zero", c.zeroShift, -1, 1, fit.zero, true, 1e-4};
        case Instrument::Displacement: return {"displacement", c.displacement, -1, 1, fit.displacement, true, 1e-3};
        // The lower limit keeps W above 0, since powderPattern throws when a width is not above 0.
        // The step follows W, with a floor for very narrow rings.
        case Instrument::W: return {"width W", w, 1e-6, 1, fit.width, true, std::max(1e-7, 1e-4 * w)};
        case Instrument::U: return {"width U", u, 0, 1, fit.width, true, 1e-5};
        case Instrument::Eta: return {"eta", p.eta, 0, 1, fit.width, true, 1e-4};
        // The two cell scales multiply the net's edges and the layer spacing, start from the given
        // state, and may move by no more than 3 % from 1.
        case Instrument::Net: return {"net scale", start.netScale, 0.97, 1.03, fit.cell, true, 1e-6};
        case Instrument::Spacing: return {"spacing scale", start.spacingScale, 0.97, 1.03, fit.cell, true, 1e-6};
        case Instrument::MarchDollase: return {"march-dollase", c.marchDollase, 0.2, 1.5, fit.marchDollase, true, 1e-5};
    }
    return {};
}

// The order of the pushes is the layout itself: one scale per component, the background, the
// components' own parameters, the instrument. The first two groups must stay at the front, because
// the linear code indexes them as c and components + k.
Layout layoutOf(const PowderFitSetup& setup, int backgroundTerms) {
    Layout layout;
    layout.components = static_cast<int>(setup.components.size());
    layout.backgroundTerms = backgroundTerms;
    for (const PowderComponent& component : setup.components) layout.slots.push_back({component.name, 1, 0, 0, true, false});
    for (int k = 0; k < backgroundTerms; ++k) layout.slots.push_back({"background " + std::to_string(k), 0, 0, 0, true, false});
    layout.firstOwn = static_cast<int>(layout.slots.size());
    layout.ownSlots.resize(setup.components.size());
    for (std::size_t c = 0; c < setup.components.size(); ++c) {
        const PowderComponent& component = setup.components[c];
        for (std::size_t j = 0; j < component.parameters.size(); ++j) {
            const FitParameter& parameter = component.parameters[j];
            Slot slot{component.name + " " + parameter.name, parameter.value, parameter.lower, parameter.upper,
                      parameter.fitted, true};
            // A relative step with a floor: a parameter at 100 is moved by 0.001, one at 0 by
            // 1e-7.
            slot.step = std::max(1e-7, 1e-5 * std::abs(parameter.value));
            slot.component = static_cast<int>(c);
            slot.own = static_cast<int>(j);
            // The size before the push is the index the slot is about to get, so this line must
            // come before the push_back.
            layout.ownSlots[c].push_back(static_cast<int>(layout.slots.size()));
            layout.slots.push_back(slot);
        }
    }
    layout.firstInstrument = static_cast<int>(layout.slots.size());
    for (int i = 0; i < instrumentCount; ++i) {
        layout.slots.push_back(instrumentSlot(static_cast<Instrument>(i), setup.start, setup.instrument));
    }
    return layout;
}

// The state of the instrument at the values `x` (one per slot).
FitState stateAt(const Layout& layout, const FitState& start, const bool caglioti, const double* const* x) {
    // Starting from a copy keeps what has no slot, such as the radiation, the polarisation and the
    // radius.
    FitState state = start;
    const auto at = [&](Instrument which) { return *x[layout.firstInstrument + static_cast<int>(which)]; };
    state.conditions.zeroShift = at(Instrument::Zero);
    state.conditions.displacement = at(Instrument::Displacement);
    if (caglioti) {
        // V has no slot: it stays at its start value, or 0 when the start had a constant width and
        // so no V in use.
        state.conditions.profile = PowderProfile::caglioti(at(Instrument::U), start.conditions.profile.constantWidth ? 0 : start.conditions.profile.v,
                                                          at(Instrument::W), at(Instrument::Eta));
    } else {
        // The constant width stays as given here, so the W and U slots have no effect in this
        // branch.
        state.conditions.profile.eta = at(Instrument::Eta);
    }
    state.netScale = at(Instrument::Net);
    state.spacingScale = at(Instrument::Spacing);
    state.conditions.marchDollase = at(Instrument::MarchDollase);
    // The scales belong to the components' slots; an overall scale left in the state would
    // multiply them a second time.
    state.conditions.scale = 1;
    return state;
}

// What one fit needs at each evaluation. It refers to the caller's setup and angles without owning
// them, and the cost functions refer to it in turn, so it must outlive them.
struct Problem {
    const PowderFitSetup* setup = nullptr;
    Layout layout;
    std::span<const double> twoTheta;
    // rootWeight is the square root of each point's weight, that is 1/σ, and multiplies both the
    // residuals and the derivatives.
    std::vector<double> observed, rootWeight;
    std::vector<std::vector<double>> basis;
    std::vector<double> norm;  // per component: the factor that makes its start pattern of the observed size
    bool caglioti = false;
    // Mutable because Evaluate is const, yet has to remember the last patterns.
    mutable std::vector<double> cachedKey;
    mutable std::vector<std::vector<double>> cachedParts;

    std::vector<double> componentPattern(int c, const double* const* x, const FitState& state) const {
        const PowderComponent& component = setup->components[static_cast<std::size_t>(c)];
        std::vector<double> own;
        for (const int slot : layout.ownSlots[static_cast<std::size_t>(c)]) own.push_back(*x[slot]);
        // The component sees its own parameters in the order in which it declared them, since
        // ownSlots was filled in that order.
        std::vector<double> pattern = component.pattern(own, state, twoTheta);
        for (double& v : pattern) v *= norm[static_cast<std::size_t>(c)];
        return pattern;
    }

    // The components' patterns at `x`: those of the last call again while
    // only the scales and the background move.
    std::vector<std::vector<double>> patterns(const double* const* x, const FitState& state) const {
        std::vector<double> key;
        for (std::size_t s = static_cast<std::size_t>(layout.firstOwn); s < layout.slots.size(); ++s) key.push_back(*x[s]);
        // The comparison is exact on purpose: the key holds each value that decides the patterns,
        // and a parameter moved by a tiny step must not be given the old ones.
        if (key == cachedKey && !cachedParts.empty()) return cachedParts;
        std::vector<std::vector<double>> out;
        for (int c = 0; c < layout.components; ++c) out.push_back(componentPattern(c, x, state));
        cachedKey = std::move(key);
        // A copy, because out is also the return value.
        cachedParts = out;
        return out;
    }

    // The model is linear in the scales and coefficients, which is why their derivatives are the
    // patterns and basis columns themselves, and why linearStart can solve for them directly.
    std::vector<double> model(const double* const* x, const std::vector<std::vector<double>>& parts) const {
        std::vector<double> y(twoTheta.size(), 0.0);
        for (int c = 0; c < layout.components; ++c) {
            const double s = *x[c];
            for (std::size_t i = 0; i < y.size(); ++i) y[i] += s * parts[static_cast<std::size_t>(c)][i];
        }
        for (int k = 0; k < layout.backgroundTerms; ++k) {
            const double b = *x[layout.components + k];
            for (std::size_t i = 0; i < y.size(); ++i) y[i] += b * basis[static_cast<std::size_t>(k)][i];
        }
        return y;
    }
};

// The residuals √w (model − observed) and their derivatives: exact for the
// scales and the background, forward differences of the patterns for the
// non-linear parameters.
class PatternCost final : public ceres::CostFunction {
public:
    explicit PatternCost(const Problem& problem) : problem_(problem) {
        set_num_residuals(static_cast<int>(problem.twoTheta.size()));
        // Each value is a block of its own, so that a single one can be held constant; Ceres then
        // passes a null Jacobian for it and its patterns need not be worked out.
        for (std::size_t i = 0; i < problem.layout.slots.size(); ++i) mutable_parameter_block_sizes()->push_back(1);
    }

    // x holds one pointer per slot, in slot order. Derivatives are filled only for the blocks
    // Ceres asks for; the numerical ones cost at least one further pattern each, so the exact
    // shortcuts below matter for speed.
    bool Evaluate(double const* const* x, double* residuals, double** jacobians) const override {
        const Problem& p = problem_;
        const std::size_t n = p.twoTheta.size();
        const FitState state = stateAt(p.layout, p.setup->start, p.caglioti, x);
        std::vector<std::vector<double>> parts;
        try {
            parts = p.patterns(x, state);
        } catch (const std::invalid_argument&) {
            // Returning false tells Ceres that the model cannot be evaluated at this point, so a
            // trial step there can be refused; an exception would pass right through the solver.
            return false;
        }
        const std::vector<double> y = p.model(x, parts);
        for (std::size_t i = 0; i < n; ++i) residuals[i] = p.rootWeight[i] * (y[i] - p.observed[i]);
        if (!jacobians) return true;
        const auto column = [&](std::size_t slot) { return jacobians[slot]; };
        for (int c = 0; c < p.layout.components; ++c) {
            if (double* j = column(static_cast<std::size_t>(c))) {
                for (std::size_t i = 0; i < n; ++i) j[i] = p.rootWeight[i] * parts[static_cast<std::size_t>(c)][i];
            }
        }
        for (int k = 0; k < p.layout.backgroundTerms; ++k) {
            if (double* j = column(static_cast<std::size_t>(p.layout.components + k))) {
                for (std::size_t i = 0; i < n; ++i) j[i] = p.rootWeight[i] * p.basis[static_cast<std::size_t>(k)][i];
            }
        }
        // x cannot be written to, so the steps are made in a copy. pointers gives that copy the
        // shape the pattern functions expect, and shows a change to moved at once.
        std::vector<double> moved(p.layout.slots.size());
        std::vector<const double*> pointers(p.layout.slots.size());
        for (std::size_t s = 0; s < moved.size(); ++s) {
            moved[s] = *x[s];
            pointers[s] = &moved[s];
        }
        // The shifts move every ring: their derivatives follow from the slope
        // of the components' sum, d/dzero = −slope, d/ddisplacement =
        // slope · 2 cos θ / R. Caglioti's U widens a ring as W does, by
        // tan²θ as much: its derivative is that of W times tan²θ at each
        // point (exact but for the far tails of the rings).
        const auto instrumentSlot = [&](Instrument which) {
            return static_cast<std::size_t>(p.layout.firstInstrument + static_cast<int>(which));
        };
        std::vector<double> slope;
        if (column(instrumentSlot(Instrument::Zero)) || column(instrumentSlot(Instrument::Displacement))) {
            std::vector<double> sum(n, 0.0);
            for (int c = 0; c < p.layout.components; ++c) {
                // Only the components are summed: the background does not move with the zero shift
                // or the displacement.
                for (std::size_t i = 0; i < n; ++i) sum[i] += *x[c] * parts[static_cast<std::size_t>(c)][i];
            }
            slope.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                // Central differences inside the range and one-sided ones at its two ends, where a
                // neighbour is missing.
                const std::size_t a = i > 0 ? i - 1 : i, b = i + 1 < n ? i + 1 : i;
                slope[i] = (sum[b] - sum[a]) / (p.twoTheta[b] - p.twoTheta[a]);
            }
        }
        if (double* j = column(instrumentSlot(Instrument::Zero))) {
            // Rings moved up by δ turn y(2θ) into y(2θ - δ), hence the minus sign.
            for (std::size_t i = 0; i < n; ++i) j[i] = -p.rootWeight[i] * slope[i];
        }
        if (double* j = column(instrumentSlot(Instrument::Displacement))) {
            const double radius = state.conditions.radius;
            for (std::size_t i = 0; i < n; ++i) {
                const double cosTheta = std::cos(p.twoTheta[i] / 2 * std::numbers::pi / 180);
                // ringPlace takes 2 s cos θ / R off the angle, so the sign is opposite to that of
                // the zero shift. The factor 180/π is there because the slope is per degree: with
                // R = 200 and θ near 0, one unit of displacement is 0.01 rad, or 0.573°.
                j[i] = p.rootWeight[i] * slope[i] * 2 * cosTheta / radius * 180 / std::numbers::pi;
            }
        }
        const bool widthColumn = column(instrumentSlot(Instrument::W)) != nullptr;
        for (std::size_t s = static_cast<std::size_t>(p.layout.firstOwn); s < p.layout.slots.size(); ++s) {
            double* j = column(s);
            if (!j) continue;
            if (s == instrumentSlot(Instrument::Zero) || s == instrumentSlot(Instrument::Displacement)) continue;
            // The shortcut for U needs the W column. When W is held, U takes the ordinary route by
            // differences below.
            if (s == instrumentSlot(Instrument::U) && widthColumn) continue;
            const Slot& slot = p.layout.slots[s];
            // A step that would cross the upper limit is taken backwards: eta at 1 is moved to
            // 0.9999. As h keeps its sign, the quotient is right either way.
            const double h = moved[s] + slot.step > slot.upper ? -slot.step : slot.step;
            moved[s] += h;
            try {
                if (slot.component >= 0) {
                    const auto c = static_cast<std::size_t>(slot.component);
                    // An own parameter changes the pattern of its component alone, so one pattern
                    // is enough. It is asked for directly and not through patterns(), which would
                    // put the shifted point into the cache in place of the base one.
                    const std::vector<double> shifted = p.componentPattern(slot.component, pointers.data(), state);
                    for (std::size_t i = 0; i < n; ++i) j[i] = p.rootWeight[i] * *x[c] * (shifted[i] - parts[c][i]) / h;
                } else {
                    const FitState shiftedState = stateAt(p.layout, p.setup->start, p.caglioti, pointers.data());
                    // The column adds up over the components, and Ceres does not promise a zeroed
                    // buffer.
                    std::fill(j, j + n, 0.0);
                    for (int c = 0; c < p.layout.components; ++c) {
                        const double scale = *x[c];
                        // A component with scale 0 adds nothing to the derivative, so its costly
                        // pattern is skipped.
                        if (scale == 0) continue;
                        const std::vector<double> shifted = p.componentPattern(c, pointers.data(), shiftedState);
                        const auto& base = parts[static_cast<std::size_t>(c)];
                        for (std::size_t i = 0; i < n; ++i) j[i] += p.rootWeight[i] * scale * (shifted[i] - base[i]) / h;
                    }
                }
            } catch (const std::invalid_argument&) {
                return false;
            }
            // Puts the value back before the next slot, so that each column differs from the base
            // point in one parameter only.
            moved[s] = *x[s];
        }
        // Comes after the loop because it reads the W column, which the loop has just filled.
        if (double* j = column(instrumentSlot(Instrument::U)); j && widthColumn) {
            const double* w = column(instrumentSlot(Instrument::W));
            for (std::size_t i = 0; i < n; ++i) {
                const double t = std::tan(p.twoTheta[i] / 2 * std::numbers::pi / 180);
                // At 2θ = 90° the factor tan²θ is 1 and U acts as strongly as W; at 60° it is 1/3.
                j[i] = w[i] * t * t;
            }
        }
        return true;
    }

private:
    // A reference, not a copy, so that evaluations share one pattern cache; the Problem must
    // outlive the cost function.
    const Problem& problem_;
};

// The scales and background that fit best with the non-linear parameters at
// `x`, by unconstrained least squares, negative scales set to a small share:
// the start of the fit.
void linearStart(const Problem& p, std::vector<double>& x) {
    std::vector<const double*> pointers;
    for (const double& v : x) pointers.push_back(&v);
    const FitState state = stateAt(p.layout, p.setup->start, p.caglioti, pointers.data());
    const auto parts = p.patterns(pointers.data(), state);
    const int columns = p.layout.components + p.layout.backgroundTerms;
    Eigen::MatrixXd a(static_cast<Eigen::Index>(p.twoTheta.size()), columns);
    Eigen::VectorXd b(static_cast<Eigen::Index>(p.twoTheta.size()));
    for (std::size_t i = 0; i < p.twoTheta.size(); ++i) {
        const auto row = static_cast<Eigen::Index>(i);
        // Both sides of the system carry the root weight, so plain least squares on the rows
        // minimises the weighted sum that Ceres will use.
        for (int c = 0; c < p.layout.components; ++c) a(row, c) = p.rootWeight[i] * parts[static_cast<std::size_t>(c)][i];
        for (int k = 0; k < p.layout.backgroundTerms; ++k) {
            a(row, p.layout.components + k) = p.rootWeight[i] * p.basis[static_cast<std::size_t>(k)][i];
        }
        b(row) = p.rootWeight[i] * p.observed[i];
    }
    // Column pivoting keeps the solution usable when two patterns are nearly proportional and the
    // columns almost dependent.
    const Eigen::VectorXd solution = a.colPivHouseholderQr().solve(b);
    // Overwrites the linear slots at the front of x; the non-linear ones stay as they came.
    for (int c = 0; c < columns; ++c) x[static_cast<std::size_t>(c)] = solution(c);
    double total = 0;
    for (int c = 0; c < p.layout.components; ++c) total += std::max(0.0, x[static_cast<std::size_t>(c)]);
    for (int c = 0; c < p.layout.components; ++c) {
        double& s = x[static_cast<std::size_t>(c)];
        // A scale left at exactly 0 would also zero the derivatives of its component's own
        // parameters, so a small positive one is given. With scales 0.9 and -0.1 the total is 0.9
        // and the second becomes 0.01 · 0.9 / 2 = 0.0045. The floor of 1e-3 serves when no scale
        // is positive.
        if (!(s > 0)) s = 0.01 * std::max(total, 1e-3) / p.layout.components;
    }
}

struct Solved {
    std::vector<double> x;
    // Ceres counts half the sum of squared residuals, so users of the cost double it.
    double cost = 0;
    bool converged = false;
};

// Puts the pattern's cost over the values `x` into `problem`, one parameter
// block a value, those not fitted held constant; returns the blocks.
std::vector<double*> addPatternCost(ceres::Problem& problem, const Problem& p, std::vector<double>& x,
                                    const std::vector<bool>& fitted) {
    std::vector<double*> blocks;
    // The blocks are addresses inside x, so x must be neither resized nor moved while the Ceres
    // problem is in use.
    for (double& v : x) blocks.push_back(&v);
    // The cost function is passed as a bare new; both callers set TAKE_OWNERSHIP, so the Ceres
    // problem deletes it. The null loss means plain squares.
    problem.AddResidualBlock(new PatternCost(p), nullptr, blocks);
    for (std::size_t s = 0; s < x.size(); ++s) {
        if (!fitted[s]) problem.SetParameterBlockConstant(blocks[s]);
    }
    return blocks;
}

// x is taken by value: Ceres writes its result into this local copy, and the caller's start stays
// as it was. Limits are set for fitted slots alone, so a value held constant is used as given even
// outside them.
Solved solve(const Problem& p, std::vector<double> x, const std::vector<bool>& fitted, int iterations) {
    ceres::Problem::Options options;
    options.cost_function_ownership = ceres::TAKE_OWNERSHIP;
    ceres::Problem problem(options);
    const std::vector<double*> blocks = addPatternCost(problem, p, x, fitted);
    for (std::size_t s = 0; s < x.size(); ++s) {
        const Slot& slot = p.layout.slots[s];
        if (!fitted[s]) continue;
        // A component cannot be present in a negative amount. Background coefficients get no limit
        // and may take either sign.
        if (static_cast<int>(s) < p.layout.components) problem.SetParameterLowerBound(blocks[s], 0, 0);
        if (slot.bounded) {
            // Ceres needs a start within the limits. The clamp writes to the very element the
            // block points at, so the problem sees it.
            x[s] = std::clamp(x[s], slot.lower, slot.upper);
            problem.SetParameterLowerBound(blocks[s], 0, slot.lower);
            problem.SetParameterUpperBound(blocks[s], 0, slot.upper);
        }
    }
    ceres::Solver::Options solver;
    solver.linear_solver_type = ceres::DENSE_QR;
    solver.max_num_iterations = iterations;
    solver.num_threads = 1;
    solver.logging_type = ceres::SILENT;
    solver.minimizer_progress_to_stdout = false;
    solver.function_tolerance = 1e-8;
    solver.parameter_tolerance = 1e-8;
    ceres::Solver::Summary summary;
    ceres::Solve(solver, &problem, &summary);
    // A run stopped by the iteration limit still returns the values it reached, with converged
    // false.
    return {x, summary.final_cost, summary.termination_type == ceres::CONVERGENCE};
}

// The covariance of the fitted quantities (in the order of `which`), from
// the Jacobian at `x`; empty when Ceres cannot work it out.
Eigen::MatrixXd covarianceAt(const Problem& p, std::vector<double> x, const std::vector<int>& which,
                             const std::vector<bool>& fitted) {
    ceres::Problem::Options options;
    options.cost_function_ownership = ceres::TAKE_OWNERSHIP;
    ceres::Problem problem(options);
    // The background's blocks stay free in this problem, so their freedom widens the uncertainties
    // of the listed quantities even though they are not returned. No limits are set here: the
    // result describes the unbounded problem at x.
    const std::vector<double*> blocks = addPatternCost(problem, p, x, fitted);
    ceres::Covariance::Options covarianceOptions;
    covarianceOptions.algorithm_type = ceres::DENSE_SVD;
    // With -1 the SVD route drops directions the data do not determine, instead of failing on a
    // Jacobian without full rank.
    covarianceOptions.null_space_rank = -1;
    covarianceOptions.num_threads = 1;
    ceres::Covariance covariance(covarianceOptions);
    std::vector<const double*> wanted;
    for (const int s : which) wanted.push_back(blocks[static_cast<std::size_t>(s)]);
    std::vector<std::pair<const double*, const double*>> pairs;
    for (const double* a : wanted) {
        for (const double* b : wanted) {
            // The matrix is symmetric and Ceres refuses a pair listed twice, so each pair is asked
            // for once. The pointers lie in one vector, which makes their comparison meaningful.
            if (a <= b) pairs.emplace_back(a, b);
        }
    }
    if (!covariance.Compute(pairs, &problem)) return {};
    Eigen::MatrixXd matrix(static_cast<Eigen::Index>(which.size()), static_cast<Eigen::Index>(which.size()));
    std::vector<double> values(which.size() * which.size());
    if (!covariance.GetCovarianceMatrix(wanted, values.data())) return {};
    for (std::size_t i = 0; i < which.size(); ++i) {
        for (std::size_t j = 0; j < which.size(); ++j) {
            // Ceres fills the buffer row by row, in the order of wanted.
            matrix(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = values[i * which.size() + j];
        }
    }
    return matrix;
}

// The scales on the components' own patterns (per unit of their share),
// not on the patterns brought to the observed size that Ceres moves.
std::vector<double> sharesOf(const Problem& p, const std::vector<double>& x) {
    std::vector<double> shares;
    for (int c = 0; c < p.layout.components; ++c) {
        shares.push_back(x[static_cast<std::size_t>(c)] * p.norm[static_cast<std::size_t>(c)]);
    }
    return shares;
}

// Components outside the shares are part of the model but not of the fractions; their scales are
// reported as parameters.
bool inShares(const Problem& p, std::size_t c) { return p.setup->components[c].share; }

// The fractions of the components of the shares.
std::vector<double> fractionsOf(const Problem& p, const std::vector<double>& x) {
    const std::vector<double> shares = sharesOf(p, x);
    double total = 0;
    for (std::size_t c = 0; c < shares.size(); ++c) total += inShares(p, c) ? shares[c] : 0;
    std::vector<double> fractions;
    for (std::size_t c = 0; c < shares.size(); ++c) {
        // Without any positive share the fractions are 0 rather than NaN. Shares of 3 and 1 beside
        // an outside component of 5 give 0.75 and 0.25.
        if (inShares(p, c)) fractions.push_back(total > 0 ? shares[c] / total : 0);
    }
    return fractions;
}

double rwpOf(const Problem& p, double cost) {
    double total = 0;
    for (std::size_t i = 0; i < p.observed.size(); ++i) total += p.rootWeight[i] * p.rootWeight[i] * p.observed[i] * p.observed[i];
    // The residual sum Σ w (y - o)² is twice the cost; set against Σ w o² and rooted it gives Rwp.
    return total > 0 ? std::sqrt(2 * cost / total) : 0;
}

}  // namespace

// The reflections are turned into a source once and kept in the closure, so the fit's many calls
// repeat only the spreading of the rings. The component has no parameters of its own.
PowderComponent orderedComponent(std::string name, const PolytypeReflections& reflections) {
    PowderSource source = powderSourceOf(reflections);
    PowderComponent component;
    component.name = std::move(name);
    component.pattern = [source = std::move(source)](std::span<const double>, const FitState& state,
                                                     std::span<const double> twoTheta) {
        // At the unscaled cell the stored source serves as it is, which spares a copy of the
        // sticks.
        if (state.netScale == 1 && state.spacingScale == 1) return powderPattern(source, state.conditions, twoTheta);
        // The reciprocal lattice of a cell stretched by f_a across c* and
        // f_d along it: each G's parts across and along c* divided by them,
        // and 1/V² by f_a⁴ f_d².
        PowderSource scaled = source;
        const double volume = state.netScale * state.netScale * state.spacingScale;
        for (PowderStick& stick : scaled.sticks) {
            // Both parts must be taken before inverseD and cosToStacking are overwritten below.
            // For a ring in the layer plane with 1/d = 0.5, a net scale of 1.01 gives 0.49505 and
            // divides the intensity by 1.01⁴ ≈ 1.0406.
            const double along = stick.inverseD * stick.cosToStacking / state.spacingScale;
            const double across =
                stick.inverseD * std::sqrt(std::max(0.0, 1 - stick.cosToStacking * stick.cosToStacking)) / state.netScale;
            stick.inverseD = std::hypot(along, across);
            // For a stick at the origin the direction is undefined; 1 avoids the division by zero.
            stick.cosToStacking = stick.inverseD > 0 ? along / stick.inverseD : 1;
            stick.intensity /= volume * volume;
        }
        return powderPattern(scaled, state.conditions, twoTheta);
    };
    return component;
}

PowderComponent chainComponent(std::string name, const LayerModel& layer, std::function<StackingRule(double p)> rule,
                               std::optional<FitParameter> faults) {
    // The rows of each cell the fit has asked for, made at the first call
    // for its angles (the same in every call of one fit).
    struct Rows {
        LayerModel layer;
        std::vector<double> angles;
        // Keyed by net scale, spacing scale and the finest thickness, with 0 standing for none.
        std::map<std::tuple<double, double, double>, std::shared_ptr<const ChainPowderRows>> byCell;
    };
    // Held by shared_ptr because a std::function copies its closure: the copies then share one
    // cache, and the closure can fill it even though its own captures are const.
    auto rows = std::make_shared<Rows>();
    rows->layer = layer;
    PowderComponent component;
    component.name = std::move(name);
    if (faults) component.parameters.push_back(*faults);
    // The thickness must stay the last parameter and the fault parameter, if there is one, the
    // first: the closure reads them as own.back() and own[0]. The start value 0 stands for endless
    // crystals.
    component.parameters.push_back({"thickness", 0, 0, 10000, false, {25}, true});
    const bool withFaults = faults.has_value();
    component.pattern = [rows, rule = std::move(rule), withFaults](std::span<const double> own, const FitState& state,
                                                                  std::span<const double> twoTheta) {
        // The rows hold for one set of angles, so a change in their number or values empties the
        // cache.
        if (!std::equal(rows->angles.begin(), rows->angles.end(), twoTheta.begin(), twoTheta.end())) {
            rows->angles.assign(twoTheta.begin(), twoTheta.end());
            rows->byCell.clear();
        }
        const double mean = own.back();
        const CrystalThickness thickness = mean > 0 ? CrystalThickness::lognormal(mean, 0.5) : CrystalThickness::infinite();
        const std::optional<double> finest = sharpnessThickness(thickness);
        const std::tuple cell{state.netScale, state.spacingScale, finest.value_or(0)};
        // Of the cells a fit passes through only the last few are asked for again.
        if (rows->byCell.size() >= 8 && !rows->byCell.count(cell)) rows->byCell.clear();
        // operator[] puts in an empty pointer for a new cell, filled just below through this
        // reference. The clearing above has to come first, or it would leave the reference
        // dangling.
        std::shared_ptr<const ChainPowderRows>& made = rows->byCell[cell];
        if (!made) {
            PowderConditions reach = state.conditions;
            // Neither shift is part of the key, so the rows must not depend on the current values.
            // The zero shift is set to its slot's upper limit and the displacement to 0; the
            // pattern itself is then made with the real conditions.
            reach.zeroShift = 1;
            reach.displacement = 0;
            const LayerModel& l = rows->layer;
            // The cell is the rectangular one of the layer: b is √3 times a, so the net scale
            // multiplies both.
            const CellScaling scaling{l.a * state.netScale, std::sqrt(3.0) * l.a * state.netScale,
                                      l.spacing * state.spacingScale};
            made = std::make_shared<const ChainPowderRows>(l, reach, twoTheta, std::nullopt, scaling, finest);
        }
        const StackingChain chain(rule(withFaults ? own[0] : 0));
        return chainPowderPattern(*made, chain, thickness, state.conditions, twoTheta);
    };
    return component;
}

PowderComponent phaseComponent(std::string name, PowderSource source) {
    PowderComponent component;
    component.name = std::move(name);
    // Kept out of the fractions: this component reports a plain scale. Its pattern also ignores
    // the two cell scales, which describe the layers.
    component.share = false;
    component.pattern = [source = std::move(source)](std::span<const double>, const FitState& state,
                                                     std::span<const double> twoTheta) {
        PowderConditions conditions = state.conditions;
        conditions.marchDollase = 1;  // the platelets' texture is the mica's
        return powderPattern(source, conditions, twoTheta);
    };
    return component;
}

PowderComponent referenceComponent(std::string name, std::vector<double> twoTheta, std::vector<double> counts) {
    // Two points are the least that can be interpolated between.
    if (twoTheta.size() < 2 || twoTheta.size() != counts.size()) {
        throw std::invalid_argument("a reference pattern needs two points or more, a count at each angle");
    }
    PowderComponent component;
    component.name = std::move(name);
    component.share = false;
    component.pattern = [angles = std::move(twoTheta), counts = std::move(counts)](
                            std::span<const double>, const FitState& state, std::span<const double> at) {
        std::vector<double> values(at.size(), 0.0);
        for (std::size_t i = 0; i < at.size(); ++i) {
            // A zero shift moves the whole curve: the value shown at angle t is the one the
            // reference holds at t - shift. Displacement, widths and cell have no effect on it.
            const double angle = at[i] - state.conditions.zeroShift;
            const auto above = std::upper_bound(angles.begin(), angles.end(), angle);
            // Outside the reference's range the value stays 0. upper_bound looks for an angle
            // strictly above, so the last reference angle itself falls under this too, and k - 1
            // below is a valid index.
            if (above == angles.begin() || above == angles.end()) continue;
            const auto k = static_cast<std::size_t>(above - angles.begin());
            // Linear interpolation: between reference angles 10.0 and 10.1, the angle 10.025 gives
            // t = 0.25 and takes three quarters of the lower point's count.
            const double t = (angle - angles[k - 1]) / (angles[k] - angles[k - 1]);
            values[i] = (1 - t) * counts[k - 1] + t * counts[k];
        }
        return values;
    };
    return component;
}

// Given uncertainties win. Otherwise a single negative or fractional value, such as 12.5, shows
// that the data are not plain counts and leads to equal weights.
PowderWeighting weightingOf(std::span<const double> counts, std::span<const double> sigma) {
    if (!sigma.empty()) return PowderWeighting::Sigma;
    for (const double c : counts) {
        if (c < 0 || c != std::round(c)) return PowderWeighting::Uniform;
    }
    return PowderWeighting::Counts;
}

// The steps depend on their order: the layout and basis come before any pattern, the norms before
// the linear start, and the optimum before the covariance, the fractions and the curves. The
// probes start from the optimum and are the only part that moveAssumptions switches off. Bad input
// throws std::invalid_argument.
PowderFit fitPowder(const PowderFitSetup& setup, std::span<const double> twoTheta, std::span<const double> counts,
                    std::span<const double> sigma) {
    if (setup.components.empty()) throw std::invalid_argument("the fit has no component");
    if (twoTheta.size() != counts.size() || (!sigma.empty() && sigma.size() != counts.size())) {
        throw std::invalid_argument("the angles, the counts and their uncertainties are not of one length");
    }
    if (setup.chebyshevTerms < 1 || setup.chebyshevTerms > 40) {
        throw std::invalid_argument("the background takes 1 to 40 Chebyshev terms");
    }
    Problem p;
    p.setup = &setup;
    p.twoTheta = twoTheta;
    p.observed.assign(counts.begin(), counts.end());
    const int backgroundTerms = setup.chebyshevTerms + (setup.lowAngleRise ? 1 : 0);
    p.layout = layoutOf(setup, backgroundTerms);
    // Fitting the width needs the W and U slots in use, so a constant start width is then carried
    // over as W; otherwise the start's own form is kept.
    p.caglioti = setup.instrument.width || !setup.start.conditions.profile.constantWidth;
    p.basis = backgroundBasis(twoTheta, setup.chebyshevTerms, setup.lowAngleRise);

    PowderFit fit;
    fit.weighting = setup.weighting.value_or(weightingOf(counts, sigma));
    if (fit.weighting == PowderWeighting::Sigma && sigma.empty()) {
        throw std::invalid_argument("the pattern gives no standard uncertainties to weigh its points by");
    }
    double meanCount = 0;
    for (const double c : counts) meanCount += std::abs(c);
    // The floor prevents a division by zero for a pattern that is zero throughout.
    meanCount = std::max(meanCount / static_cast<double>(std::max<std::size_t>(counts.size(), 1)), 1e-300);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        switch (fit.weighting) {
            case PowderWeighting::Sigma: p.rootWeight.push_back(1 / sigma[i]); break;
            // Takes the variance as the count itself, but at least 1, so empty points keep a
            // finite weight: 100 counts give 0.1, 0 counts give 1.
            case PowderWeighting::Counts: p.rootWeight.push_back(1 / std::sqrt(std::max(counts[i], 1.0))); break;
            // The weights are equal; dividing by the mean count gives the cost the size it would
            // have with counting statistics.
            case PowderWeighting::Uniform: p.rootWeight.push_back(1 / std::sqrt(meanCount)); break;
        }
    }

    std::vector<double> x;
    std::vector<bool> fitted;
    for (const Slot& slot : p.layout.slots) {
        x.push_back(slot.value);
        fitted.push_back(slot.fitted);
    }
    int free = 0;
    for (const bool f : fitted) free += f ? 1 : 0;
    // At least one point must be left over, because chi-squared divides by points - free.
    if (static_cast<int>(counts.size()) <= free) {
        throw std::invalid_argument("the pattern has " + std::to_string(counts.size()) + " points for " +
                                    std::to_string(free) + " free parameters");
    }
    // Each component's pattern brought to the size of the observed one, so
    // that the scales Ceres moves are near 1.
    {
        std::vector<const double*> pointers;
        for (const double& v : x) pointers.push_back(&v);
        const FitState state = stateAt(p.layout, setup.start, p.caglioti, pointers.data());
        double top = 0;
        for (const double c : counts) top = std::max(top, std::abs(c));
        std::vector<std::vector<double>> parts;
        for (int c = 0; c < p.layout.components; ++c) {
            // componentPattern multiplies by the norm, so it has to be 1 while the raw pattern is
            // measured.
            p.norm.push_back(1);
            parts.push_back(p.componentPattern(c, pointers.data(), state));
            double high = 0;
            for (const double v : parts.back()) high = std::max(high, v);
            // With an observed top of 5000 and a pattern peaking at 20 the norm is 250. A pattern
            // without a positive value keeps 1.
            p.norm.back() = high > 0 ? std::max(top, 1e-300) / high : 1;
            // The cached patterns must equal what patterns() would make now that the norm is set,
            // so they are scaled here as well.
            for (double& v : parts.back()) v *= p.norm.back();
        }
        // The patterns at the start, for the first evaluations.
        for (std::size_t s = static_cast<std::size_t>(p.layout.firstOwn); s < x.size(); ++s) p.cachedKey.push_back(x[s]);
        p.cachedParts = std::move(parts);
    }
    // This gives x its scales and background at the start values of the other parameters; Ceres
    // then moves all fitted slots together.
    linearStart(p, x);
    Solved solved = solve(p, x, fitted, setup.maxIterations);
    x = solved.x;

    // The quantities fitted, for the covariance: the scales and the
    // non-linear parameters (the background's coefficients are fitted too,
    // and enter the covariance, but are not listed).
    std::vector<int> listed, all;
    for (std::size_t s = 0; s < x.size(); ++s) {
        if (!fitted[s]) continue;
        all.push_back(static_cast<int>(s));
        // The scales are fitted without exception and come first, so entry c of listed is the
        // scale of component c; the fraction and correlation code below relies on that.
        if (static_cast<int>(s) < p.layout.components || static_cast<int>(s) >= p.layout.firstOwn) listed.push_back(static_cast<int>(s));
    }
    fit.points = static_cast<int>(counts.size());
    fit.freeParameters = free;
    fit.converged = solved.converged;
    // The cost is half the weighted sum of squares, and points - free is the number of degrees of
    // freedom.
    fit.chiSquared = 2 * solved.cost / (fit.points - free);
    fit.rwp = rwpOf(p, solved.cost);
    {
        double total = 0;
        for (std::size_t i = 0; i < counts.size(); ++i) total += p.rootWeight[i] * p.rootWeight[i] * counts[i] * counts[i];
        // The value Rwp would have if chi-squared were 1, so (Rwp / Rexp)² equals chi-squared.
        fit.rexp = total > 0 ? std::sqrt((fit.points - free) / total) : 0;
    }
    // Multiplying by chi-squared widens the uncertainties when the misfit is larger than the
    // weights foresee. An empty matrix stays empty, which known tests below.
    const Eigen::MatrixXd covariance = covarianceAt(p, x, listed, fitted) * fit.chiSquared;
    const auto indexOf = [&](int slot) {
        // A slot that is not listed gives listed.size(), one past the last column, so the result
        // may be used as an index only for listed slots.
        return static_cast<Eigen::Index>(std::find(listed.begin(), listed.end(), slot) - listed.begin());
    };
    const bool known = covariance.rows() == static_cast<Eigen::Index>(listed.size()) && !listed.empty();

    // The fractions f_i = q_i / Σ q (q_i = s_i n_i the share on the
    // component's own pattern) and their uncertainties through the Jacobian
    // of that map, ∂f_i/∂s_j = n_j (δ_ij Σ q − q_i) / (Σ q)².
    // A component outside the shares keeps its scale q_i = s_i n_i.
    const std::vector<double> shares = sharesOf(p, x);
    double total = 0;
    for (std::size_t c = 0; c < shares.size(); ++c) total += inShares(p, c) ? shares[c] : 0;
    const auto scaleCount = static_cast<Eigen::Index>(p.layout.components);
    Eigen::MatrixXd map = Eigen::MatrixXd::Zero(scaleCount, static_cast<Eigen::Index>(listed.size()));
    for (Eigen::Index i = 0; i < scaleCount; ++i) {
        const auto ci = static_cast<std::size_t>(i);
        if (!inShares(p, ci)) {
            map(i, indexOf(static_cast<int>(i))) = p.norm[ci];
            continue;
        }
        for (Eigen::Index j = 0; j < scaleCount; ++j) {
            const auto cj = static_cast<std::size_t>(j);
            if (!inShares(p, cj) || !(total > 0)) continue;
            // For shares 3 and 1 with norms of 1, the first fraction changes by (4 - 3) / 16 =
            // 0.0625 per unit of its own scale and by -3 / 16 = -0.1875 per unit of the other.
            map(i, indexOf(static_cast<int>(j))) = p.norm[cj] * ((i == j ? total : 0) - shares[ci]) / (total * total);
        }
    }
    Eigen::MatrixXd fractionCovariance;
    if (known) fractionCovariance = map * covariance * map.transpose();
    for (int c = 0; c < p.layout.components; ++c) {
        const auto cc = static_cast<std::size_t>(c);
        // Rounding can leave a variance near zero slightly negative; the floor keeps the root from
        // becoming NaN.
        const double su = known ? std::sqrt(std::max(0.0, fractionCovariance(c, c))) : 0;
        const std::string& name = setup.components[cc].name;
        fit.componentNames.push_back(name);
        if (inShares(p, cc)) {
            fit.fractions.push_back({name, total > 0 ? shares[cc] / total : 0, su, true});
        } else {
            fit.parameters.push_back({name + " scale", shares[cc], su, true});
        }
    }
    for (std::size_t s = static_cast<std::size_t>(p.layout.firstOwn); s < x.size(); ++s) {
        const Slot& slot = p.layout.slots[s];
        const Eigen::Index k = indexOf(static_cast<int>(s));
        // Held parameters have no column in the covariance and are listed with an uncertainty of
        // 0.
        const double su = known && fitted[s] ? std::sqrt(std::max(0.0, covariance(k, k))) : 0;
        const bool instrumentUnused = static_cast<int>(s) >= p.layout.firstInstrument && !fitted[s] &&
                                      (slot.name == "width U" || slot.name == "width W") && !p.caglioti;
        // With a constant profile width the W and U slots do not enter the model, so they are left
        // out of the list.
        if (!instrumentUnused) fit.parameters.push_back({slot.name, x[s], su, bool(fitted[s])});
    }
    for (int k = 0; k < p.layout.backgroundTerms; ++k) fit.background.push_back(x[static_cast<std::size_t>(p.layout.components + k)]);

    // The correlation matrix: the fractions in place of the scales (the
    // last fraction follows from the others, so the scales' correlations
    // with each other are those of the shares), then the parameters.
    if (known) {
        Eigen::MatrixXd full = Eigen::MatrixXd::Identity(static_cast<Eigen::Index>(listed.size()), static_cast<Eigen::Index>(listed.size()));
        // The top rows turn the scales into fractions, and the identity below them passes the
        // other parameters through, so one product gives the covariance of the mixed set.
        full.topRows(scaleCount) = map;
        const Eigen::MatrixXd c = full * covariance * full.transpose();
        const auto n = c.rows();
        for (Eigen::Index i = 0; i < n; ++i) {
            fit.names.push_back(p.layout.slots[static_cast<std::size_t>(listed[static_cast<std::size_t>(i)])].name);
            std::vector<double> row;
            for (Eigen::Index j = 0; j < n; ++j) {
                const double d = std::sqrt(c(i, i) * c(j, j));
                // A quantity without variance would give 0/0; it is written as 1 with itself and 0
                // with the others.
                row.push_back(d > 0 ? c(i, j) / d : (i == j ? 1 : 0));
            }
            fit.correlation.push_back(std::move(row));
        }
        // Two fractions that cannot be told apart: the scales' own
        // correlation (the fractions of two components always anticorrelate
        // when they are the only ones); a fraction against a parameter.
        for (Eigen::Index i = 0; i < n; ++i) {
            for (Eigen::Index j = i + 1; j < n; ++j) {
                const bool bothScales = i < scaleCount && j < scaleCount;
                double r = fit.correlation[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
                // For two scales the covariance from before the change to fractions is used.
                // Fractions of two components add up to 1 and would show -1 whatever the data say.
                if (bothScales) {
                    const double d = std::sqrt(covariance(i, i) * covariance(j, j));
                    r = d > 0 ? covariance(i, j) / d : 0;
                }
                // Only pairs with at least one scale are reported; two parameters that go together
                // are left to the matrix.
                if ((i < scaleCount || j < scaleCount) && std::abs(r) > 0.9) {
                    fit.correlated.push_back({fit.names[static_cast<std::size_t>(i)], fit.names[static_cast<std::size_t>(j)], r});
                }
            }
        }
    }

    // The curves.
    std::vector<const double*> pointers;
    for (const double& v : x) pointers.push_back(&v);
    fit.state = stateAt(p.layout, setup.start, p.caglioti, pointers.data());
    // Ceres may have evaluated another point last, so the cache is trusted only if its key matches
    // the optimum; patterns() works them out again if not.
    const auto parts = p.patterns(pointers.data(), fit.state);
    fit.twoTheta.assign(twoTheta.begin(), twoTheta.end());
    fit.observed = p.observed;
    fit.calculated = p.model(pointers.data(), parts);
    fit.backgroundCurve.assign(twoTheta.size(), 0.0);
    for (int k = 0; k < p.layout.backgroundTerms; ++k) {
        for (std::size_t i = 0; i < twoTheta.size(); ++i) {
            fit.backgroundCurve[i] += x[static_cast<std::size_t>(p.layout.components + k)] * p.basis[static_cast<std::size_t>(k)][i];
        }
    }
    for (int c = 0; c < p.layout.components; ++c) {
        std::vector<double> curve = parts[static_cast<std::size_t>(c)];
        for (double& v : curve) v *= x[static_cast<std::size_t>(c)];
        fit.componentCurves.push_back(std::move(curve));
    }
    // Observed less calculated, the opposite sign to the residuals Ceres sees.
    for (std::size_t i = 0; i < twoTheta.size(); ++i) fit.difference.push_back(fit.observed[i] - fit.calculated[i]);

    // The assumptions moved: each parameter with probes held at each of them
    // and the rest fitted again from the optimum.
    const auto probe = [&](std::size_t s, double value, const std::string& name, bool sharesAlone) {
        std::vector<double> start = x;
        std::vector<bool> moved = fitted;
        start[s] = value;
        // The probed value is held even if the main fit moved it, and solve does not clamp held
        // slots, so it stays as given.
        moved[s] = false;
        if (sharesAlone) {
            // With the non-linear slots held, only scales and background move; the patterns are
            // then made once and reused from the cache.
            for (std::size_t t = static_cast<std::size_t>(p.layout.firstOwn); t < moved.size(); ++t) moved[t] = false;
        }
        const Solved again = solve(p, start, moved, setup.maxIterations);
        // solve works on its own copy, so x is still the optimum of the main fit here: it stands
        // as the value moved away from, and serves as the start of the next probe.
        fit.shifts.push_back({name, value, x[s], fractionsOf(p, again.x), rwpOf(p, again.cost)});
    };
    if (!setup.moveAssumptions) return fit;
    for (std::size_t c = 0; c < setup.components.size(); ++c) {
        for (std::size_t j = 0; j < setup.components[c].parameters.size(); ++j) {
            const std::size_t s = static_cast<std::size_t>(p.layout.ownSlots[c][j]);
            const FitParameter& parameter = setup.components[c].parameters[j];
            for (const double value : parameter.probes) probe(s, value, p.layout.slots[s].name, parameter.probesSharesAlone);
        }
    }
    // The texture is probed only when the fit did not move it itself and there is more than one
    // component, as otherwise there is no balance between components to shift. A ratio of 1 is
    // tried at 0.8.
    if (!setup.instrument.marchDollase && setup.components.size() > 1) {
        const std::size_t s = static_cast<std::size_t>(p.layout.firstInstrument + static_cast<int>(Instrument::MarchDollase));
        probe(s, x[s] * 0.8, "march-dollase", false);
    }
    return fit;
}

}  // namespace kerv
