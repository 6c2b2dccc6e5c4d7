// Atomic scattering factors: X-rays from International Tables for
// Crystallography Vol. C (1992), electrons from its table 4.3.2.2 (2011),
// both as sums of Gaussians in (sin θ / λ)², as gemmi tabulates them.
//
//     const kerv::FormFactor fSi = kerv::formFactorOf("Si", kerv::Radiation::XRay);
//     fSi(0.0)   // 13.998 electrons
//     fSi(0.25)  // at sin θ / λ = 0.5 Å⁻¹
//
// Electron factors are in Å (the Mott-Bethe amplitudes of the table).
#pragma once

#include <array>
#include <string>

#include "kerv/layer.h"

namespace kerv {

// The scattering factor of one element for one radiation, looked up once.
class FormFactor {
public:
    // f at stol2 = (sin θ / λ)², Å⁻².
    double operator()(double stol2) const;

private:
    friend FormFactor formFactorOf(const std::string& element, Radiation radiation);
    int terms_ = 0;  // Gaussians in use
    std::array<double, 5> a_{}, b_{};
    double c_ = 0;
};

// The scattering factor of `element` (a chemical symbol as written, "Si",
// "O", "K") for `radiation`. Throws std::invalid_argument, naming the
// element, for a symbol that is not an element of the tables.
FormFactor formFactorOf(const std::string& element, Radiation radiation);

// The same for a single value; looks the element up at every call, so
// loops should hold a FormFactor instead.
double scatteringFactor(const std::string& element, double stol2, Radiation radiation);

}  // namespace kerv
