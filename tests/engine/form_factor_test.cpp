// Scattering factors against the values printed in International Tables
// Vol. C: table 6.1.1.1 (X-rays, electrons), table 4.3.2.2 (electrons, Å).
#include "engine/form_factor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kerv {
namespace {

// Scattering factors are compared with tabulated values at given sin θ/λ, then names that have no
// entry are checked for their error. The direct call and the callable returned for an element are
// both exercised, and they must agree exactly.
TEST(ScatteringFactor, TabulatedValues) {
    struct Case {
        const char* element;
        Radiation radiation;
        double sinThetaOverLambda;
        double f;
        double tolerance;
    } cases[] = {
        {"Si", Radiation::XRay, 0.0, 14.0, 0.01},  // the electrons of the atom
        {"O", Radiation::XRay, 0.0, 8.0, 0.01},
        {"K", Radiation::XRay, 0.0, 19.0, 0.01},
        {"O", Radiation::XRay, 0.5, 2.338, 0.005},
        {"Si", Radiation::XRay, 0.5, 6.24, 0.01},
        {"O", Radiation::Electron, 0.0, 1.98, 0.01},
        {"Si", Radiation::Electron, 0.0, 5.83, 0.01},
        {"H", Radiation::Electron, 0.0, 0.529, 0.002},
    };
    for (const Case& c : cases) {
        // The functions take the square, so the table's 0.5 goes in as 0.25.
        const double stol2 = c.sinThetaOverLambda * c.sinThetaOverLambda;
        EXPECT_NEAR(scatteringFactor(c.element, stol2, c.radiation), c.f, c.tolerance)
            << c.element << " at sin θ/λ = " << c.sinThetaOverLambda;
        // No tolerance here: both routes must give the same double.
        EXPECT_EQ(formFactorOf(c.element, c.radiation)(stol2), scatteringFactor(c.element, stol2, c.radiation));
    }
}

TEST(ScatteringFactor, UnknownElementsNamed) {
    // Names match whole and by case: "si" and "Sio" are refused although Si and O have values, and
    // the ion "Si4+" does not fall back to its neutral atom.
    for (const char* element : {"Xx", "si", "Sio", "", "Si4+"}) {
        for (Radiation radiation : {Radiation::XRay, Radiation::Electron}) {
            try {
                formFactorOf(element, radiation);
                ADD_FAILURE() << "no error for '" << element << "'";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(e.what(), "no scattering factor for the element '" + std::string(element) + "'");
            }
        }
    }
}

}  // namespace
}  // namespace kerv
