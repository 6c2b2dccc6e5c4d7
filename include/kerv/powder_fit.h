// A whole-pattern fit of a measured powder pattern by a mixture of
// components: the share of each (non-negative least squares on the
// components' scales), the non-linear parameters of each component (its
// fault probability, its mean thickness) and of the instrument (zero shift,
// sample displacement, profile widths, a small change of the cell,
// March–Dollase), under a Chebyshev background with a low-angle rise. Ceres
// does the least squares; the standard uncertainties come from its
// covariance (the Jacobian at the optimum) scaled by the reduced χ².
//
//     std::vector<kerv::PowderComponent> parts = {kerv::orderedComponent("2M1", reflections2M1),
//                                                 kerv::orderedComponent("1M", reflections1M)};
//     kerv::PowderFitSetup setup;
//     setup.components = parts;
//     const kerv::PowderFit fit = kerv::fitPowder(setup, angles, counts, sigma);
//     fit.fractions[0].value, fit.fractions[0].uncertainty
//
// A component is any pattern on the measured angles as a function of its own
// parameters and of the instrument: the sharp reflections of an ordered
// polytype, the rows of a disordered or faulted stacking chain, another
// phase. Nothing here reads or writes anything.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kerv/layer.h"
#include "kerv/polytype_reflections.h"
#include "kerv/powder.h"
#include "kerv/stacking_rule.h"

namespace kerv {

// A parameter of the fit: its value (the start, then the optimum), the range
// it may take, and whether the fit moves it.
struct FitParameter {
    std::string name;  // "p", "thickness", "zero", ...
    double value = 0;
    double lower = 0;
    double upper = 0;
    bool fitted = false;
    // Other values at which the fractions are worked out again with this
    // parameter held there: how much the shares depend on it.
    std::vector<double> probes;
    // Whether a probe refits the shares and the background alone (the other
    // parameters held at the optimum): for a parameter whose patterns are
    // slow to make.
    bool probesSharesAlone = false;
};

// The instrument and the cell as a component sees them: the conditions of
// the pattern, and the net and the layer spacing scaled by these factors
// (1 for the layer's own).
struct FitState {
    PowderConditions conditions;
    double netScale = 1;
    double spacingScale = 1;
};

// One component of the mixture: its pattern at the angles for the values of
// its own parameters (in the order of `parameters`), per unit of its share.
struct PowderComponent {
    std::string name;
    std::vector<FitParameter> parameters;
    // Whether its scale is a share of the mixture (a polytype of the layer),
    // or a scale of its own outside the fractions (another phase, a measured
    // reference pattern).
    bool share = true;
    std::function<std::vector<double>(std::span<const double> own, const FitState& state,
                                      std::span<const double> twoTheta)>
        pattern;
};

// An ordered polytype: its sharp reflections as rings, on the cell scaled by
// the state (the reciprocal lattice scaled along and across c*, 1/V² with
// the volume; the scattering factors stay those of the unscaled 1/d, within
// about 1 % over the ±3 % a fit takes), without parameters of its own.
PowderComponent orderedComponent(std::string name, const PolytypeReflections& reflections);

// A stacking chain built of `layer` (a faulted period, a rotationally
// disordered stack): the Debye rings of its rows (chain_powder.h). With
// `faults`, the chain is `rule(p)` at the fault probability p, a parameter
// of the component; without, `rule(0)`. Its last parameter, "thickness", is
// the mean of a lognormal thickness (σ 0.5) in layers, 0 for crystals
// without end: held at 0 in the fit (a finite crystal's pattern takes a
// good part of a second), and probed at 25 layers with the shares and the
// background refitted alone. The rows are made once for the angles and the
// radiation of the first call (their shifts within ±1°), and again for each
// cell the state scales and each thickness.
PowderComponent chainComponent(std::string name, const LayerModel& layer,
                               std::function<StackingRule(double p)> rule, std::optional<FitParameter> faults);

// Another phase of the sample from its sharp reflections (as read from its
// CIF), with a scale of its own outside the fractions, without preferred
// orientation, and on its own cell whatever the state's scaling.
PowderComponent phaseComponent(std::string name, PowderSource source);

// A measured pattern of a pure phase (RockJock's way): its counts at
// `twoTheta` taken at the angles of the fit by linear interpolation (0
// outside them), moved by the state's zero shift, with a scale of its own
// outside the fractions.
PowderComponent referenceComponent(std::string name, std::vector<double> twoTheta, std::vector<double> counts);

// How the points are weighted: by 1/σ² where the file gives σ, by 1/counts
// where the counts are whole numbers (counts of a detector), and alike
// where they are scaled (any other counts); then σ² is taken as the mean
// count, so that R_exp and χ² keep a scale.
enum class PowderWeighting { Sigma, Counts, Uniform };
PowderWeighting weightingOf(std::span<const double> counts, std::span<const double> sigma);

// Which of the instrument's parameters the fit moves; the others stay at the
// values of `start`.
struct InstrumentFit {
    bool zero = false;
    bool displacement = false;
    bool width = false;     // the profile: Caglioti's W and U and the share η of the Lorentzian
    bool cell = false;      // the net's a, b together and the layer spacing d, within ±3 %
    bool marchDollase = false;
};

struct PowderFitSetup {
    std::vector<PowderComponent> components;
    FitState start;  // the instrument to start from; its scale is ignored
    InstrumentFit instrument;
    // The weighting; none for weightingOf the pattern.
    std::optional<PowderWeighting> weighting;
    int chebyshevTerms = 12;   // the background: a Chebyshev polynomial of these terms over the range
    bool lowAngleRise = true;  // and a term in 1/2θ
    // Whether the shares are worked out again with the assumptions moved
    // (the probes; March–Dollase at 0.8 of its value where it is not fitted).
    bool moveAssumptions = true;
    int maxIterations = 100;
};

struct FitValue {
    std::string name;
    double value = 0;
    double uncertainty = 0;  // standard uncertainty; 0 where the fit does not move it
    bool fitted = false;
};

// Two quantities the fit cannot tell apart.
struct Correlated {
    std::string first, second;
    double correlation = 0;
};

// How the fractions move when one assumption moves: the parameter held at
// `value` and the rest fitted again.
struct FractionShift {
    std::string parameter;  // "2M1 p", "1Md thickness", "march-dollase"
    double held = 0;        // the value it is held at
    double from = 0;        // its value in the fit
    std::vector<double> fractions;  // of the shares
    double rwp = 0;
};

struct PowderFit {
    std::vector<FitValue> fractions;   // one per component of the shares, in their order, summing to 1
    // The scales of the components outside the shares ("quartz.xy scale",
    // on their own patterns), then the components' parameters ("2M1 p") and
    // the instrument's ("zero", ...).
    std::vector<FitValue> parameters;
    std::vector<std::string> componentNames;  // every component, in their order, for the curves
    std::vector<double> background;    // the Chebyshev coefficients, then the low-angle term
    // Over the fitted quantities (fractions and the parameters that are
    // fitted), in the order of `names`.
    std::vector<std::string> names;
    std::vector<std::vector<double>> correlation;
    std::vector<Correlated> correlated;  // |r| > 0.9 between fractions, or a fraction and a parameter
    std::vector<FractionShift> shifts;
    PowderWeighting weighting = PowderWeighting::Uniform;
    double rwp = 0, rexp = 0, chiSquared = 0;  // χ² per degree of freedom
    int points = 0, freeParameters = 0;
    bool converged = false;
    FitState state;  // the instrument at the optimum
    // The curves at the angles: the calculated pattern (background
    // included), the background, and each component on its fitted scale.
    std::vector<double> twoTheta, observed, calculated, backgroundCurve, difference;
    std::vector<std::vector<double>> componentCurves;
};

// Fits `counts` at `twoTheta` (σ per point, or empty). Throws
// std::invalid_argument, in words, for no component, angles and counts of
// different lengths, a weighting by σ without σ, fewer points than free parameters, a background of
// fewer than one or more than 40 terms, or a start the components cannot
// make a pattern of.
PowderFit fitPowder(const PowderFitSetup& setup, std::span<const double> twoTheta, std::span<const double> counts,
                    std::span<const double> sigma);

}  // namespace kerv
