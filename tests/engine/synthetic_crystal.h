// Synthetic observations of a crystal built of a real layer, made without
// the engine: the layer stacked by RTW symbols with a stagger, turned,
// flipped and shifted at random, its structure factor summed atom by atom
// in Cartesian coordinates.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "engine/form_factor.h"
#include "kerv/layer.h"
#include "kerv/matching.h"

namespace kerv {

struct SyntheticOptions {
    std::vector<ReciprocalRow> rows = {{0, 2}, {1, 1}, {-1, 1}, {2, 0}, {1, 3}, {0, 4}};
    double maxZeta = 4;
    double noise = 0;
};

// Observations of the crystal of `rtw` built of `layer` with the stagger
// `stagger` (not necessarily the layer's own), in a random frame.
inline std::vector<Observation> synthetic(const LayerModel& layer, InPlane stagger, std::vector<int> rtw,
                                   std::mt19937& random, const SyntheticOptions& options = {}) {
    using Complex = std::complex<double>;
    const int n = static_cast<int>(rtw.size());
    const double a = layer.a;
    const double d = layer.spacing;
    std::uniform_int_distribution<int> anyLayer(0, n - 1);
    std::uniform_int_distribution<int> anyTurn(0, 5);
    std::uniform_real_distribution<double> anyShift(0, 1);
    std::normal_distribution<double> gauss(0, 1);
    std::rotate(rtw.begin(), rtw.begin() + anyLayer(random), rtw.end());
    const int turn = anyTurn(random);
    const bool flipped = anyTurn(random) % 2 == 1;
    const Complex origin(anyShift(random) * a, anyShift(random) * a);

    // The atoms of one period, Cartesian, Å.
    struct Atom {
        std::string element;
        double x, y, z, occupancy, u;
    };
    std::vector<Atom> atoms;
    Complex cation = origin;
    int orientation = 0;
    const Complex ownStagger(stagger.x * a, stagger.y * std::sqrt(3.0) * a);
    // The layer between its cations keeps midway: it moves by half the
    // change of stagger.
    const Complex half = (ownStagger - Complex(layer.stagger.x * a, layer.stagger.y * std::sqrt(3.0) * a)) / 2.0;
    for (int j = 0; j < n; ++j) {
        const Complex turnBy = std::polar(1.0, std::numbers::pi / 3 * orientation);
        for (const LayerAtom& atom : layer.atoms) {
            const Complex within = Complex(atom.x * a, atom.y * std::sqrt(3.0) * a) + (atom.z < 0.01 ? 0.0 : half);
            const Complex at = cation + turnBy * within;
            atoms.push_back({atom.element, at.real(), at.imag(), (j + atom.z) * d, atom.occupancy, atom.uIso});
        }
        cation += turnBy * ownStagger;
        orientation += rtw[static_cast<std::size_t>(j)];
    }
    Complex period = cation - origin;  // in-plane part of the period vector, whose height is N d
    // The whole crystal turned, and perhaps flipped about a (y, z → −y, −z,
    // the period vector then taken upwards: its in-plane part negated).
    const Complex spin = std::polar(1.0, std::numbers::pi / 3 * turn);
    for (Atom& atom : atoms) {
        Complex at(atom.x, atom.y);
        if (flipped) {
            at = std::conj(at);
            atom.z = -atom.z;
        }
        at *= spin;
        atom.x = at.real();
        atom.y = at.imag();
    }
    period = flipped ? -std::conj(period) * spin : period * spin;

    std::vector<Observation> out;
    for (const ReciprocalRow row : options.rows) {
        const double qx = row.h / a;
        const double qy = row.k / (std::sqrt(3.0) * a);
        const double offset = qx * period.real() + qy * period.imag();  // q·D, in turns
        for (int l = -200; l <= 200; ++l) {
            const double zetaN = l - offset;
            const double zeta = zetaN / n;
            if (std::abs(zeta) > options.maxZeta) continue;
            const double qz = zeta / d;
            const double stol2 = (qx * qx + qy * qy + qz * qz) / 4;
            Complex f = 0;
            for (const Atom& atom : atoms) {
                const double amplitude = formFactorOf(atom.element, Radiation::XRay)(stol2) * atom.occupancy *
                                         std::exp(-8 * std::numbers::pi * std::numbers::pi * atom.u * stol2);
                f += std::polar(amplitude, 2 * std::numbers::pi * (qx * atom.x + qy * atom.y + qz * atom.z));
            }
            double intensity = std::norm(f) * (1 + options.noise * gauss(random));
            out.push_back({row, zetaN, std::max(intensity, 0.0), 0});
        }
    }
    return out;
}

}  // namespace kerv
