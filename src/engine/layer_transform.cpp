#include "engine/layer_transform.h"

#include <cmath>
#include <numbers>

namespace kerv {

LayerTransform::LayerTransform(const LayerModel& layer, Radiation radiation)
    : layer_(&layer), a2_(layer.a * layer.a), d2_(layer.spacing * layer.spacing) {
    for (const LayerAtom& atom : layer.atoms) factors_.push_back(formFactorOf(atom.element, radiation));
}

LayerTransform::Parts LayerTransform::operator()(ReciprocalRow q, double zeta, double stol2) const {
    constexpr double twoPi = 2 * std::numbers::pi;
    Parts parts;
    for (std::size_t a = 0; a < layer_->atoms.size(); ++a) {
        const LayerAtom& atom = layer_->atoms[a];
        const double amplitude = factors_[a](stol2) * atom.occupancy *
                                 std::exp(-8 * std::numbers::pi * std::numbers::pi * atom.uIso * stol2);
        const std::complex<double> term = std::polar(amplitude, twoPi * (q.h * atom.x + q.k * atom.y + zeta * atom.z));
        (onLowerCationPlane(atom) ? parts.cations : parts.rest) += term;
    }
    return parts;
}

}  // namespace kerv
