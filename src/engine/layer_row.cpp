#include "kerv/layer_row.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

#include "engine/layer_transform.h"

namespace kerv {

namespace {

// Half the change of stagger, Cartesian in units of a.
std::complex<double> halfChangeOf(const LayerModel& layer, InPlane stagger) {
    const double sqrt3 = std::sqrt(3.0);
    return std::complex<double>(stagger.x - layer.stagger.x, sqrt3 * (stagger.y - layer.stagger.y)) / 2.0;
}

LayerRow::Turns turnsAt(const LayerTransform& transform, ReciprocalRow row, double zeta, std::complex<double> half) {
    const std::vector<double> amplitudes = transform.amplitudes(transform.stol2(row, zeta));
    LayerRow::Turns turns;
    for (int t = 0; t < 6; ++t) {
        const ReciprocalRow q = Relabeling{t, false}(row);
        const auto [rest, cations] = transform(q, zeta, amplitudes);
        if (half == 0.0) {
            turns[static_cast<std::size_t>(t)] = rest + cations;
        } else {
            const double turnsOfHalf = q.h * half.real() + q.k * half.imag() / std::sqrt(3.0);
            turns[static_cast<std::size_t>(t)] =
                rest * std::polar(1.0, 2 * std::numbers::pi * (turnsOfHalf - std::nearbyint(turnsOfHalf))) + cations;
        }
    }
    return turns;
}

}  // namespace

LayerRow::LayerRow(const LayerModel& layer, Radiation radiation, ReciprocalRow row, ZetaGrid grid,
                   std::optional<InPlane> stagger)
    : layer_(layer), radiation_(radiation), row_(row), grid_(grid), stagger_(stagger.value_or(layer.stagger)) {
    if (!std::isfinite(stagger_.x) || !std::isfinite(stagger_.y)) throw std::invalid_argument("the stagger is not a finite vector");
    if (layer.atoms.empty()) throw std::invalid_argument("the layer has no atoms");
    if (!(layer.a > 0) || !(layer.spacing > 0)) throw std::invalid_argument("the layer has no cell");
    if ((row.h + row.k) % 2 != 0) {
        throw std::invalid_argument("the row (" + std::to_string(row.h) + " " + std::to_string(row.k) +
                                    ") is not a row of the C-centred net: h + k must be even");
    }
    if (grid.points == 0 || grid.points > 10000000 || !(grid.step > 0) || !std::isfinite(grid.step) ||
        !std::isfinite(grid.first) || !std::isfinite(grid.last())) {
        throw std::invalid_argument("the points along the row are none, or their step is not a positive number");
    }
    const LayerTransform transform(layer_, radiation_);
    values_.reserve(grid.points);
    const std::complex<double> half = halfChangeOf(layer_, stagger_);
    for (std::size_t i = 0; i < grid.points; ++i) values_.push_back(turnsAt(transform, row_, grid.at(i), half));
}

LayerRow::Turns LayerRow::at(double zeta) const {
    return turnsAt(LayerTransform(layer_, radiation_), row_, zeta, halfChangeOf(layer_, stagger_));
}

}  // namespace kerv
