// Scattering factors of the elements, for X-rays and for electrons.
#pragma once

#include <string>

#include "kerv/layer.h"

namespace kerv {

// The scattering factor of one element as a function of (sin θ / λ)².
class FormFactor {
public:
    double operator()(double stol2) const;

private:
    friend FormFactor formFactorOf(const std::string& element, Radiation radiation);
    const void* coefficients_ = nullptr;
    Radiation radiation_ = Radiation::XRay;
};

// Throws std::invalid_argument for an element without tabulated factors.
FormFactor formFactorOf(const std::string& element, Radiation radiation);

}  // namespace kerv
