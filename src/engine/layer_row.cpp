/*
 * Tabulates the complex amplitude a layer scatters along one reciprocal row, in six turns at every
 * grid point. The LayerRow constructor checks its arguments, then builds one LayerTransform, which
 * gives the atoms' amplitudes at a point, and one RowPhases, which holds what does not change with
 * ζ, and combines the two point by point into values_. LayerRow::at takes the same path for a
 * single ζ but builds both helpers again on every call, so it costs more per point than the table.
 */
#include "kerv/layer_row.h"

#include <cmath>
#include <array>
#include <complex>
#include <numbers>
#include <stdexcept>

#include "engine/layer_transform.h"

namespace kerv {

namespace {

// Half the change of stagger, Cartesian in units of a.
std::complex<double> halfChangeOf(const LayerModel& layer, InPlane stagger) {
    // y is a fraction of a cell edge √3 a long, so the factor brings it to units of a: a change of
    // (0.2, 0.1) gives 0.1 + 0.0866i. The result is exactly 0 when the stagger is the layer's own,
    // which RowPhases::at tests for.
    const double sqrt3 = std::sqrt(3.0);
    return std::complex<double>(stagger.x - layer.stagger.x, sqrt3 * (stagger.y - layer.stagger.y)) / 2.0;
}

// What the six turns of a row share at every ζ: U_t(ζ) = Σ_a f_a(ζ)
// e^(2πi (h_t x_a + k_t y_a)) e^(2πi ζ z_a), the in-plane phase of each atom
// in each turn and the turn's move of the layer against its cations worked
// out once for the row, so that each point takes one sine and cosine per
// atom, not one per atom and turn.
class RowPhases {
public:
    RowPhases(const LayerModel& layer, ReciprocalRow row, std::complex<double> half) : half_(half) {
        for (const LayerAtom& atom : layer.atoms) {
            height_.push_back(atom.z);
            cation_.push_back(onLowerCationPlane(atom));
        }
        for (int t = 0; t < 6; ++t) {
            // The turn is applied to the indices and not to the atoms, so the heights and
            // amplitudes serve all six turns.
            const ReciprocalRow q = Relabeling{t, false}(row);
            for (const LayerAtom& atom : layer.atoms) {
                inPlane_[static_cast<std::size_t>(t)].push_back(std::polar(1.0, twoPi * (q.h * atom.x + q.k * atom.y)));
            }
            // Dividing the Cartesian y by √3 makes it a fraction of the cell edge again, as k
            // needs.
            const double turnsOfHalf = q.h * half.real() + q.k * half.imag() / std::sqrt(3.0);
            // Whole turns change no phase, so 2.25 becomes 0.25 and the angle stays within ±π,
            // where sine and cosine lose least.
            move_[static_cast<std::size_t>(t)] = std::polar(1.0, twoPi * (turnsOfHalf - std::nearbyint(turnsOfHalf)));
        }
    }

    // The row must be the one given to the constructor: inPlane_ already holds its turns, and here
    // it serves only to find stol2.
    LayerRow::Turns at(const LayerTransform& transform, ReciprocalRow row, double zeta) const {
        const std::vector<double> amplitudes = transform.amplitudes(transform.stol2(row, zeta));
        const std::size_t atoms = amplitudes.size();
        // f_a e^(2πi ζ z_a), real and imaginary parts apart.
        std::array<double, 64> small[2];
        std::vector<double> large;
        double* heightRe = small[0].data();
        double* heightIm = small[1].data();
        // Up to 64 atoms stay on the stack; 70 atoms take one block of 140 doubles, the imaginary
        // parts from place 70 on.
        if (atoms > small[0].size()) {
            large.resize(2 * atoms);
            heightRe = large.data();
            heightIm = large.data() + atoms;
        }
        for (std::size_t a = 0; a < atoms; ++a) {
            const std::complex<double> h = std::polar(amplitudes[a], twoPi * zeta * height_[a]);
            heightRe[a] = h.real();
            heightIm[a] = h.imag();
        }
        LayerRow::Turns turns;
        for (std::size_t t = 0; t < 6; ++t) {
            double restRe = 0, restIm = 0, cationsRe = 0, cationsIm = 0;
            const std::vector<std::complex<double>>& inPlane = inPlane_[t];
            for (std::size_t a = 0; a < atoms; ++a) {
                const double pRe = inPlane[a].real(), pIm = inPlane[a].imag();
                const double re = pRe * heightRe[a] - pIm * heightIm[a];
                const double im = pRe * heightIm[a] + pIm * heightRe[a];
                if (cation_[a]) {
                    cationsRe += re;
                    cationsIm += im;
                } else {
                    restRe += re;
                    restIm += im;
                }
            }
            const std::complex<double> rest(restRe, restIm), cations(cationsRe, cationsIm);
            // Only the atoms off the lower cation plane take the move. Without a change of stagger
            // the move is 1 and the product is left out.
            turns[t] = half_ == 0.0 ? rest + cations : rest * move_[t] + cations;
        }
        return turns;
    }

private:
    static constexpr double twoPi = 2 * std::numbers::pi;
    std::complex<double> half_;
    // height_, cation_ and each list in inPlane_ follow the order of layer.atoms, as the
    // amplitudes do.
    std::vector<double> height_;
    std::vector<bool> cation_;
    std::array<std::vector<std::complex<double>>, 6> inPlane_;
    std::array<std::complex<double>, 6> move_;
};

}  // namespace

LayerRow::LayerRow(const LayerModel& layer, Radiation radiation, ReciprocalRow row, ZetaGrid grid,
                   std::optional<InPlane> stagger)
    : layer_(layer), radiation_(radiation), row_(row), grid_(grid), stagger_(stagger.value_or(layer.stagger)) {
    if (!std::isfinite(stagger_.x) || !std::isfinite(stagger_.y)) throw std::invalid_argument("the stagger is not a finite vector");
    if (layer.atoms.empty()) throw std::invalid_argument("the layer has no atoms");
    // Written as a negated comparison so that NaN is refused too.
    if (!(layer.a > 0) || !(layer.spacing > 0)) throw std::invalid_argument("the layer has no cell");
    // The remainder of a negative odd sum is −1, so the test is against 0 and not 1.
    if ((row.h + row.k) % 2 != 0) {
        throw std::invalid_argument("the row (" + std::to_string(row.h) + " " + std::to_string(row.k) +
                                    ") is not a row of the C-centred net: h + k must be even");
    }
    // The last point is tested as well as the first, since a finite step times many points can
    // still overflow.
    if (grid.points == 0 || grid.points > 10000000 || !(grid.step > 0) || !std::isfinite(grid.step) ||
        !std::isfinite(grid.first) || !std::isfinite(grid.last())) {
        throw std::invalid_argument("the points along the row are none, or their step is not a positive number");
    }
    const LayerTransform transform(layer_, radiation_);
    values_.reserve(grid.points);
    const RowPhases phases(layer_, row_, halfChangeOf(layer_, stagger_));
    for (std::size_t i = 0; i < grid.points; ++i) values_.push_back(phases.at(transform, row_, grid.at(i)));
}

LayerRow::Turns LayerRow::at(double zeta) const {
    return RowPhases(layer_, row_, halfChangeOf(layer_, stagger_)).at(LayerTransform(layer_, radiation_), row_, zeta);
}

}  // namespace kerv
