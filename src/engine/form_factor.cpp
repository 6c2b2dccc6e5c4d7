/*
 * Looks up an element's Gaussian coefficients once and copies them into a small object, which then
 * evaluates the factor without touching the tables. Unknown symbols and elements missing from the
 * chosen table throw before any object is returned.
 */
#include "engine/form_factor.h"

#include <cmath>
#include <stdexcept>

#include "engine/gemmi_form_factors.h"

namespace kerv {

double FormFactor::operator()(double stol2) const {
    // At stol2 = 0 every exponential is 1, so the result is the constant plus the sum of the a
    // coefficients.
    double f = c_;
    for (int i = 0; i < terms_; ++i) f += a_[i] * std::exp(-b_[i] * stol2);
    return f;
}

FormFactor formFactorOf(const std::string& element, Radiation radiation) {
    // gemmi reads "Si", "SI", "si" and even "Six" as silicon, and anything
    // else as its unknown element X: only the symbol as written passes.
    const gemmi::El el = gemmi::find_element(element.c_str());
    // Comparing with gemmi's own spelling rejects "si": it finds silicon, but the name is "Si".
    if (el == gemmi::El::X || element != gemmi::element_name(el))
        throw std::invalid_argument("no scattering factor for the element '" + element + "'");
    FormFactor f;
    if (radiation == Radiation::XRay) {
        const auto* coef = gemmi::IT92<double>::get_ptr(el);
        if (!coef) throw std::invalid_argument("no X-ray scattering factor for the element '" + element + "'");
        f.terms_ = 4;
        for (int i = 0; i < 4; ++i) {
            f.a_[i] = coef->a(i);
            f.b_[i] = coef->b(i);
        }
        f.c_ = coef->c();
    } else {
        const auto* coef = gemmi::C4322<double>::get_ptr(el);
        if (!coef) throw std::invalid_argument("no electron scattering factor for the element '" + element + "'");
        // Five Gaussians without a constant, so c_ keeps its initial 0.
        f.terms_ = 5;
        for (int i = 0; i < 5; ++i) {
            f.a_[i] = coef->a(i);
            f.b_[i] = coef->b(i);
        }
    }
    return f;
}

double scatteringFactor(const std::string& element, double stol2, Radiation radiation) {
    return formFactorOf(element, radiation)(stol2);
}

}  // namespace kerv
