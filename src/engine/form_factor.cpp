#include "engine/form_factor.h"

#include <gemmi/c4322.hpp>
#include <gemmi/elem.hpp>
#include <gemmi/it92.hpp>

#include <stdexcept>

namespace kerv {

double FormFactor::operator()(double stol2) const {
    if (radiation_ == Radiation::XRay) {
        return static_cast<const gemmi::IT92<double>::Coef*>(coefficients_)->calculate_sf(stol2);
    }
    return static_cast<const gemmi::C4322<double>::Coef*>(coefficients_)->calculate_sf(stol2);
}

FormFactor formFactorOf(const std::string& element, Radiation radiation) {
    const gemmi::El el = gemmi::find_element(element.c_str());
    FormFactor f;
    f.radiation_ = radiation;
    if (el != gemmi::El::X) {
        if (radiation == Radiation::XRay) {
            f.coefficients_ = gemmi::IT92<double>::get_ptr(el);
        } else {
            f.coefficients_ = gemmi::C4322<double>::get_ptr(el);
        }
    }
    if (f.coefficients_ == nullptr) throw std::invalid_argument("no scattering factors for the element \"" + element + "\"");
    return f;
}

}  // namespace kerv
