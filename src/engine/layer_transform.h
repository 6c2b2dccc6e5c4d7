// The transform of a real mica layer in its own frame, U(h, k, ζ): the sum
// over its atoms of the scattering factor (X-ray or electron) times the
// occupancy, the isotropic displacement factor and exp 2πi (h x + k y + ζ z).
// The ranking with a real layer and the rows of a disordered stacking both
// take it from here, so that the two see one and the same layer.
//
//     const kerv::LayerTransform transform(kerv::dioctahedralLayer(), kerv::Radiation::XRay);
//     const double stol2 = transform.stol2({0, 2}, 0.5);
//     const auto u = transform({0, 2}, 0.5, stol2);   // u.rest + u.cations: the whole layer
//
// A turned layer's transform is the unturned layer's on the turned row.
#pragma once

#include <complex>
#include <vector>

#include "engine/form_factor.h"
#include "kerv/layer.h"
#include "kerv/matching.h"

namespace kerv {

class LayerTransform {
public:
    // Throws std::invalid_argument, naming the element, for an atom without
    // scattering factors.
    LayerTransform(const LayerModel& layer, Radiation radiation);

    // (sin θ / λ)² at ζ on the row (h k), Å⁻²: the same for every turn of
    // the row.
    double stol2(ReciprocalRow row, double zeta) const {
        const double q2 = (double(row.h) * row.h + double(row.k) * row.k / 3.0) / a2_ + zeta * zeta / d2_;
        return q2 / 4;
    }

    // The layer's lower interlayer cations apart from the rest, which a
    // stagger other than the layer's own moves against them.
    struct Parts {
        std::complex<double> rest;
        std::complex<double> cations;
    };
    // U on the row q (in the layer's own frame) at ζ, with stol2 that of the
    // row at ζ.
    Parts operator()(ReciprocalRow q, double zeta, double stol2) const;

    // The scattering of each atom at stol2 (its factor times its occupancy
    // and displacement factor), in the order of the layer's atoms: the same
    // on every turn of a row, so worked out once for all of them.
    std::vector<double> amplitudes(double stol2) const;
    // U as above from those amplitudes: the same bits.
    Parts operator()(ReciprocalRow q, double zeta, const std::vector<double>& amplitudes) const;

private:
    double amplitudeOf(std::size_t atom, double stol2) const;
    void add(Parts& parts, std::size_t atom, ReciprocalRow q, double zeta, double amplitude) const;

    const LayerModel* layer_;
    std::vector<FormFactor> factors_;
    // By atom: the first atom of its element, and of its U.
    std::vector<std::size_t> sameElement_;
    std::vector<std::size_t> sameDisplacement_;
    double a2_ = 0;
    double d2_ = 0;
};

}  // namespace kerv
