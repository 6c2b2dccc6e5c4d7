// A real layer's transform along one reciprocal row, in the six orientations
// a layer of a stack may take: what every stacking of that layer needs of it
// on that row, worked out once. The transform is the one the ranking with a
// real layer uses (layer_matching.h); a layer turned by 60° × o has on the
// row q the unturned layer's transform on q turned by −60° × o.
//
//     const kerv::LayerRow row(kerv::dioctahedralLayer(), kerv::Radiation::XRay, {0, 2}, {-5, 0.005, 2001});
//     row.onGrid(10)[2]   // at ζ = −4.95, U on the row (0 2) turned by +120°
//
// Nothing here reads or writes anything.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <optional>
#include <vector>

#include "kerv/layer.h"
#include "kerv/matching.h"

namespace kerv {

// Points along a row: ζ = first + i × step, i = 0 .. points − 1.
struct ZetaGrid {
    double first = 0;
    double step = 0;
    std::size_t points = 0;
    double at(std::size_t i) const { return first + step * static_cast<double>(i); }
    double last() const { return points == 0 ? first : at(points - 1); }
};

class LayerRow {
public:
    // U of the layer on the row turned by 60° × t, t = 0..5, at one ζ.
    using Turns = std::array<std::complex<double>, 6>;

    // With `stagger` (fractions of a and b of the layer's own frame) other
    // than the layer's own, the layer between its cation planes moves by half
    // the change against its lower cations, as stackLayers moves it.
    // Throws std::invalid_argument for a layer without atoms or cell, an
    // element without scattering factors, a stagger that is not finite, or
    // a grid that is not one (no points, a step that is not positive and
    // finite, more than 10^7 points).
    LayerRow(const LayerModel& layer, Radiation radiation, ReciprocalRow row, ZetaGrid grid,
             std::optional<InPlane> stagger = std::nullopt);

    const LayerModel& layer() const { return layer_; }
    // The stagger of the stack: the layer's own, or the one given.
    InPlane stagger() const { return stagger_; }
    Radiation radiation() const { return radiation_; }
    ReciprocalRow row() const { return row_; }
    const ZetaGrid& grid() const { return grid_; }
    // At grid point i.
    const Turns& onGrid(std::size_t i) const { return values_[i]; }
    // At any ζ (worked out anew).
    Turns at(double zeta) const;

private:
    LayerModel layer_;
    Radiation radiation_;
    ReciprocalRow row_;
    ZetaGrid grid_;
    InPlane stagger_;
    std::vector<Turns> values_;
};

}  // namespace kerv
