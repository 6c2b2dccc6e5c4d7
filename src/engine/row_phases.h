// Phases along a reciprocal row (h k) of the layer net, in the layer's own
// frame (x along a, y along b, in units of a): what the rows of a stacking
// chain and the fit of its fault probability both build their steps from,
// so that the two turn and shift a layer alike.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>

#include "kerv/matching.h"

namespace kerv::row_phases {

// exp 2πi × turns, the whole turns taken off first so that the phase stays
// small.
inline std::complex<double> phaseFactor(double turns) {
    return std::polar(1.0, 2 * std::numbers::pi * (turns - std::nearbyint(turns)));
}

// The turn by 60° × o (any integer) in the plane of the layer, written out.
inline std::complex<double> turnBy(int o) {
    using Complex = std::complex<double>;
    const double h = std::sqrt(3.0) / 2;
    const std::array<Complex, 6> turns = {Complex(1, 0),   Complex(0.5, h),   Complex(-0.5, h),
                                          Complex(-1, 0), Complex(-0.5, -h), Complex(0.5, -h)};
    return turns[static_cast<std::size_t>(((o % 6) + 6) % 6)];
}

// q·v in turns, v Cartesian in units of a (x along a, y along b).
inline double phaseOf(ReciprocalRow q, std::complex<double> v) {
    return q.h * v.real() + q.k * v.imag() / std::sqrt(3.0);
}

}  // namespace kerv::row_phases
