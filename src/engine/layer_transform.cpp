#include "engine/layer_transform.h"

#include <cmath>
#include <numbers>

namespace kerv {

LayerTransform::LayerTransform(const LayerModel& layer, Radiation radiation)
    : layer_(&layer), a2_(layer.a * layer.a), d2_(layer.spacing * layer.spacing) {
    for (const LayerAtom& atom : layer.atoms) factors_.push_back(formFactorOf(atom.element, radiation));
}

double LayerTransform::amplitudeOf(std::size_t a, double stol2) const {
    const LayerAtom& atom = layer_->atoms[a];
    return factors_[a](stol2) * atom.occupancy * std::exp(-8 * std::numbers::pi * std::numbers::pi * atom.uIso * stol2);
}

LayerTransform::Parts LayerTransform::operator()(ReciprocalRow q, double zeta, double stol2) const {
    Parts parts;
    for (std::size_t a = 0; a < layer_->atoms.size(); ++a) add(parts, a, q, zeta, amplitudeOf(a, stol2));
    return parts;
}

std::vector<double> LayerTransform::amplitudes(double stol2) const {
    std::vector<double> amplitudes;
    for (std::size_t a = 0; a < layer_->atoms.size(); ++a) amplitudes.push_back(amplitudeOf(a, stol2));
    return amplitudes;
}

LayerTransform::Parts LayerTransform::operator()(ReciprocalRow q, double zeta, const std::vector<double>& amplitudes) const {
    Parts parts;
    for (std::size_t a = 0; a < layer_->atoms.size(); ++a) add(parts, a, q, zeta, amplitudes[a]);
    return parts;
}

void LayerTransform::add(Parts& parts, std::size_t a, ReciprocalRow q, double zeta, double amplitude) const {
    constexpr double twoPi = 2 * std::numbers::pi;
    const LayerAtom& atom = layer_->atoms[a];
    const std::complex<double> term = std::polar(amplitude, twoPi * (q.h * atom.x + q.k * atom.y + zeta * atom.z));
    (onLowerCationPlane(atom) ? parts.cations : parts.rest) += term;
}

}  // namespace kerv
