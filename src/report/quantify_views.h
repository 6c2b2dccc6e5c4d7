// The views of a whole-pattern fit (kerv quantify): a table of fixed
// columns, JSON Lines, and the picture of the observed, calculated and
// difference curves with each component, the diagnostic region enlarged.
// The same bytes for the same fit; nothing is read or written here.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kerv/powder_fit.h"

namespace kerv {

// What the views say of the fit beside its numbers.
struct QuantifyDescription {
    std::string observed;
    std::string layer;      // the layer's name
    std::string radiation;  // "Cu Kα1 + Kα2"
    double radiationWavelength = 0;  // its first line, Å
    std::string weighting;  // in words: "1/counts (whole counts)", ...
    std::vector<std::pair<double, double>> excluded;
    std::string version;
};

// The figures of merit, the fractions, the parameters with their standard
// uncertainties, the correlation matrix, the pairs that cannot be told
// apart and the fractions under the assumptions moved.
std::string quantifyTable(const PowderFit& fit, const QuantifyDescription& description);

// One JSON object a line: "fit" (the figures of merit), a "fraction" and a
// "parameter" for each, "correlation" (the names and the matrix),
// "indistinct" for each pair that cannot be told apart, "assumption" for
// each assumption moved, and "curves" (the arrays at the angles fitted).
std::string quantifyJsonLines(const PowderFit& fit, const QuantifyDescription& description);

// The picture. The enlarged region is 16–36° 2θ of Cu Kα (the hkl lines
// that tell the polytypes apart), moved to the same d for another
// wavelength, where it lies within the range.
std::string quantifyPicture(const PowderFit& fit, const QuantifyDescription& description);

}  // namespace kerv
