// The options that kerv quantify and kerv match --powder share: the ranges
// of 2θ, the background, the weights and the radiation of a whole-pattern
// fit. Each throws Misuse, naming its option, for a value it cannot take.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "kerv/powder.h"
#include "kerv/powder_fit.h"

namespace kerv {

// "FROM:TO" in degrees of 2θ, 0 <= FROM < TO < 180, for `option`.
std::pair<double, double> angleRangeOption(const std::string& option, const std::string& value);

// "chebyshev:N" or "chebyshev:N:flat": the terms and whether the low-angle rise is fitted.
std::pair<int, bool> backgroundOption(const std::string& value);

// "auto", "sigma", "counts" or "uniform": none for auto.
std::optional<PowderWeighting> weightsOption(const std::string& value);

// A tube (Cu, Co, ...) or one wavelength in Å.
PowderRadiation radiationOption(const std::string& value);

}  // namespace kerv
