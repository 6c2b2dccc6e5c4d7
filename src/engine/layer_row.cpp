#include "kerv/layer_row.h"

#include <cmath>
#include <stdexcept>

#include "engine/layer_transform.h"

namespace kerv {

namespace {

LayerRow::Turns turnsAt(const LayerTransform& transform, ReciprocalRow row, double zeta) {
    const std::vector<double> amplitudes = transform.amplitudes(transform.stol2(row, zeta));
    LayerRow::Turns turns;
    for (int t = 0; t < 6; ++t) {
        const auto [rest, cations] = transform(Relabeling{t, false}(row), zeta, amplitudes);
        turns[static_cast<std::size_t>(t)] = rest + cations;
    }
    return turns;
}

}  // namespace

LayerRow::LayerRow(const LayerModel& layer, Radiation radiation, ReciprocalRow row, ZetaGrid grid)
    : layer_(layer), radiation_(radiation), row_(row), grid_(grid) {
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
    for (std::size_t i = 0; i < grid.points; ++i) values_.push_back(turnsAt(transform, row_, grid.at(i)));
}

LayerRow::Turns LayerRow::at(double zeta) const { return turnsAt(LayerTransform(layer_, radiation_), row_, zeta); }

}  // namespace kerv
