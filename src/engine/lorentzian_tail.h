// The far part of a pseudo-Voigt line in a powder pattern: its Lorentzian
// taken as its value at each point, beyond the window in which the line is
// spread interval by interval. The patterns of sticks and of stacking
// chains both add their tails so.
#pragma once

#include <cstddef>
#include <span>

namespace kerv {

// Adds to counts[i], for i from `from` to before `to`, a Lorentzian of
// height `peak` at `centre` and of full width `width` at half its height,
// at twoTheta[i].
inline void addLorentzianTail(std::span<double> counts, std::span<const double> twoTheta, double centre, double peak,
                              double width, std::size_t from, std::size_t to) {
    const double inverseHalfWidth2 = 4 / (width * width);
    for (std::size_t i = from; i < to; ++i) {
        const double x = twoTheta[i] - centre;
        counts[i] += peak / (1 + inverseHalfWidth2 * x * x);
    }
}

}  // namespace kerv
