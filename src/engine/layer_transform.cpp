/*
 * Sums the waves scattered by a layer's atoms, keeping those on the lower cation plane apart from
 * the rest. The constructor finds each atom's form factor and the first atom that shares its
 * element or its uIso, so that amplitudes() evaluates each distinct one once; its result can then
 * serve many calls of the second operator() at the same stol2. The object keeps a pointer to the
 * layer, which must outlive it with its atoms unchanged.
 */
#include "engine/layer_transform.h"

#include <cmath>
#include <numbers>

namespace kerv {

LayerTransform::LayerTransform(const LayerModel& layer, Radiation radiation)
    : layer_(&layer), a2_(layer.a * layer.a), d2_(layer.spacing * layer.spacing) {
    for (const LayerAtom& atom : layer.atoms) factors_.push_back(formFactorOf(atom.element, radiation));
    for (std::size_t a = 0; a < layer.atoms.size(); ++a) {
        std::size_t element = a, displacement = a;
        // The scan goes on down to atom 0, so the lowest match wins: elements A, B, A, A give 0,
        // 1, 0, 0.
        for (std::size_t b = a; b-- > 0;) {
            if (layer.atoms[b].element == layer.atoms[a].element) element = b;
            if (layer.atoms[b].uIso == layer.atoms[a].uIso) displacement = b;
        }
        sameElement_.push_back(element);
        sameDisplacement_.push_back(displacement);
    }
}

double LayerTransform::amplitudeOf(std::size_t a, double stol2) const {
    const LayerAtom& atom = layer_->atoms[a];
    // Factor, occupancy and exponential are multiplied in the same order in amplitudes(), on which
    // the equal bits depend.
    return factors_[a](stol2) * atom.occupancy * std::exp(-8 * std::numbers::pi * std::numbers::pi * atom.uIso * stol2);
}

LayerTransform::Parts LayerTransform::operator()(ReciprocalRow q, double zeta, double stol2) const {
    Parts parts;
    for (std::size_t a = 0; a < layer_->atoms.size(); ++a) add(parts, a, q, zeta, amplitudeOf(a, stol2));
    return parts;
}

std::vector<double> LayerTransform::amplitudes(double stol2) const {
    // The factor of each element and the displacement factor of each U once:
    // the same bits as amplitudeOf, atom by atom.
    const std::size_t atoms = layer_->atoms.size();
    std::vector<double> factor(atoms), displacement(atoms), amplitudes(atoms);
    for (std::size_t a = 0; a < atoms; ++a) {
        const LayerAtom& atom = layer_->atoms[a];
        // The shared index is never above a, so the entry copied has already been filled.
        factor[a] = sameElement_[a] == a ? factors_[a](stol2) : factor[sameElement_[a]];
        displacement[a] = sameDisplacement_[a] == a ? std::exp(-8 * std::numbers::pi * std::numbers::pi * atom.uIso * stol2)
                                                    : displacement[sameDisplacement_[a]];
        amplitudes[a] = factor[a] * atom.occupancy * displacement[a];
    }
    return amplitudes;
}

// Needs one amplitude per atom, in the layer's order.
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
