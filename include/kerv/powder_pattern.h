// A measured powder pattern: counts on a scale of 2θ, as a diffractometer
// writes it, with the standard uncertainty of each count when the file gives
// one, and the wavelengths of the radiation when the file states them.
//
//     const kerv::PowderPattern pattern = kerv::readPowderPattern("D5000_1.RAW");  // src/files/powder_file.h
//     pattern.twoTheta.front(), pattern.counts.front()   // 2, 2230
//     pattern.radiation->alpha1                          // 1.78897 Å (Co Kα1)
//
// Nothing here reads or writes anything.
#pragma once

#include <optional>
#include <vector>

namespace kerv {

// The Kα lines of a tube as a file states them, Å; a second line of 0 (or a
// ratio of 0) is a single wavelength.
struct StatedWavelengths {
    double alpha1 = 0;
    double alpha2 = 0;
    double ratio = 0;  // I(Kα2) / I(Kα1)
    bool operator==(const StatedWavelengths&) const = default;
};

struct PowderPattern {
    std::vector<double> twoTheta;  // degrees, strictly increasing, finite
    std::vector<double> counts;    // one per angle, finite
    std::vector<double> sigma;     // one per angle, or empty when the file gives none
    std::optional<StatedWavelengths> radiation;
};

}  // namespace kerv
