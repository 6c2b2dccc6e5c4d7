// The intensity per layer of a stack of real layers along a reciprocal row,
// for a stacking chain (stacking_chain.h): sharp reflections riding on
// diffuse streaks.
//
// Layer j is turned by θ_j, and its lower interlayer cations stand at P_j =
// Σ_(i<j) R(θ_i)(s + t_i) + j d ẑ (s the layer's stagger, t_i a stagger
// fault), so that on the row q at ζ
//
//     F = Σ_j U_(θ_j)(q, ζ) exp 2πi (q·P_j + ζ j).
//
// A step of the chain from state σ to σ' carries exp 2πi q·R(θ_σ)(s + t),
// the matrix A of the row (independent of ζ). A crystal of M layers starts
// at the chain's start (orientation 0, its first context); with w_j the law
// of its layer j and R_m = (1/M) Σ_(j<M−m) w_j, the correlation of layers m
// apart is C(m) = e^(2πiζm) Σ_(θθ') U*_θ K_m[θθ'] U_θ', K_m[θθ'] =
// Σ_(σ∈θ, σ'∈θ') R_m,σ (A^m)_σσ', and the intensity per layer is i_M =
// Σ_(|m|<M) C(m), C(−m) = C(m)*: the correlation sum (an ordered crystal of
// M layers is exactly its stack). A distribution of thicknesses weighs the
// crystals by their layers. A crystal without end weighs its pairs by the
// law of a layer drawn at random, π (StackingChain::State::weight), alike
// for every m.
// For crystals without end, the eigenvalues of A split the sharp part
// (eigenvalues on the unit circle: a reflection at each ζ where λ e^(2πiζ) =
// 1, its weight the intensity per layer integrated over it) from the diffuse
// part (the rest, in closed form): the eigen route, taken where the
// eigenvectors are well conditioned; otherwise the correlation sum runs
// until the correlations have died away, which they do when there are no
// sharp reflections.
//
// A single crystal starts in orientation 0; a powder averages the six turns
// of the row (the crystal turned about c* by every multiple of 60°).
//
//     const kerv::StackingChain chain(kerv::faultedStacking(std::vector{2, 4}, 0.05, kerv::FaultKinds::Thirds));
//     const kerv::LayerRow row(kerv::dioctahedralLayer(), kerv::Radiation::XRay, {0, 2}, {-5, 0.005, 2001});
//     const kerv::RowIntensity i = kerv::rowIntensity(chain, row, kerv::CrystalThickness::layers(40), {});
//     i.intensity[1000]   // at ζ = 0
//
// Nothing here reads or writes anything.
#pragma once

#include <vector>

#include "kerv/crystal_thickness.h"
#include "kerv/layer_row.h"
#include "kerv/stacking_chain.h"

namespace kerv {

enum class Averaging { SingleCrystal, Powder };

// How the sum over the correlations is taken.
enum class RowRoute {
    Automatic,       // the eigen route for crystals without end where it is well conditioned
    Eigen,           // crystals without end only
    CorrelationSum,  // for crystals without end, only where the correlations die away
};

struct SharpReflection {
    double zeta = 0;
    double weight = 0;  // the intensity per layer, integrated over ζ
    bool operator==(const SharpReflection&) const = default;
};

struct RowIntensity {
    // At each point of the row's grid: the intensity per layer; for a
    // crystal without end, its diffuse part.
    std::vector<double> intensity;
    // For a crystal without end, the sharp reflections from the first ζ of
    // the grid to its last, by ζ (those of one ζ added).
    std::vector<SharpReflection> sharp;
    RowRoute route = RowRoute::CorrelationSum;  // the route taken
};

struct RowOptions {
    Averaging averaging = Averaging::SingleCrystal;
    RowRoute route = RowRoute::Automatic;
};

// The largest condition number of A's eigenvectors the eigen route takes.
inline constexpr double largestEigenCondition = 1e6;

// Throws std::invalid_argument for the eigen route asked of a finite
// crystal, and std::domain_error when neither route holds a crystal without
// end (sharp reflections and eigenvectors too ill-conditioned to part them:
// a finite thickness always has an answer).
RowIntensity rowIntensity(const StackingChain& chain, const LayerRow& row, const CrystalThickness& thickness,
                          const RowOptions& options);

}  // namespace kerv
