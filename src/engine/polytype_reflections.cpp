/*
 * Finds the X-ray reflections of a stacked polytype up to a limit of 1/d and merges them into
 * powder lines. Structure factors are summed on the stacked cell, whose indices and fractional
 * coordinates belong together; only afterwards are the indices and edges carried over to a
 * standard cell, if one is given. Reflections with the same 1/d and the same angle to the stacking
 * direction then become one line with a multiplicity and a mean intensity. A last step turns these
 * lines into sticks for the profile calculation, using the volume of the cell in which the sums
 * were made.
 */
#include "kerv/polytype_reflections.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <numbers>
#include <stdexcept>

#include "engine/form_factor.h"

namespace kerv {

namespace {

using Vector = std::array<double, 3>;

double dot(const Vector& a, const Vector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vector cross(const Vector& a, const Vector& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double length(const Vector& a) { return std::sqrt(dot(a, a)); }

// The cell with a, b and d made those asked for: a runs along x and b along
// y, so that each is a scaling of one Cartesian axis of every edge.
CellVectors scaled(const CellVectors& cell, int layers, const CellScaling& scaling) {
    const double a = length(cell[0]);
    const double b = length(cell[1]);
    // The layer spacing is the height of c along z divided by the number of layers, not the length
    // of c, which may be oblique. A height of 20 over 2 layers is a spacing of 10; asking for 9.9
    // scales z by 0.99.
    const double spacing = cell[2][2] / layers;
    const double sx = scaling.a > 0 ? scaling.a / a : 1;
    const double sy = scaling.b > 0 ? scaling.b / b : 1;
    const double sz = scaling.spacing > 0 ? scaling.spacing / spacing : 1;
    CellVectors out = cell;
    // The x and y parts of c are scaled with a and b, so the layer offsets stay the same fractions
    // of the cell.
    for (Vector& edge : out) {
        edge[0] *= sx;
        edge[1] *= sy;
        edge[2] *= sz;
    }
    return out;
}

// A reflection before the lines are made: one of a Friedel pair.
struct Found {
    std::array<int, 3> hkl;
    double inverseD;
    double intensity;
    // |cos| of the angle between the reciprocal vector and z: 1 for a vector along the stacking
    // direction, 0 for one in the layer plane.
    double cosToStacking;
};

using Matrix = std::array<Vector, 3>;

Matrix inverse(const Matrix& m) {
    // The cross products of the rows, divided by the determinant, are the columns of the inverse.
    // The determinant must not be zero.
    const Vector r0 = cross(m[1], m[2]), r1 = cross(m[2], m[0]), r2 = cross(m[0], m[1]);
    const double det = dot(m[0], r0);
    Matrix out{};
    for (int i = 0; i < 3; ++i) {
        out[i][0] = r0[i] / det;
        out[i][1] = r1[i] / det;
        out[i][2] = r2[i] / det;
    }
    return out;
}

// Which index triple a line shows: the one with most indices not negative,
// then the largest h, k and l.
bool shownBefore(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    // Zero counts as not negative: (-1, 1, 3) has two such indices and goes before its opposite
    // (1, -1, -3), which has one.
    const auto plain = [](const std::array<int, 3>& i) { return int(i[0] >= 0) + int(i[1] >= 0) + int(i[2] >= 0); };
    if (plain(a) != plain(b)) return plain(a) > plain(b);
    return a > b;
}

}  // namespace

PolytypeReflections polytypeReflections(const PolytypeStructure& structure, double maxInverseD, CellScaling scaling,
                                        const SymmetricStructure* standard) {
    if (structure.atoms.empty() || structure.rtw.empty()) throw std::invalid_argument("the structure has no atoms");
    // Written as a negated comparison so that NaN is rejected too.
    if (!(maxInverseD > 0) || !std::isfinite(maxInverseD)) {
        throw std::invalid_argument("the reflections' limit of 1/d must be above 0");
    }
    for (const double value : {scaling.a, scaling.b, scaling.spacing}) {
        // Zero passes, because scaled reads it as keeping the edge as it is.
        if (!(value >= 0) || !std::isfinite(value)) throw std::invalid_argument("a cell edge must be above 0");
    }
    PolytypeReflections result;
    result.layers = static_cast<int>(structure.rtw.size());
    result.cell = scaled(structure.cell, result.layers, scaling);
    const Vector& a = result.cell[0];
    const Vector& b = result.cell[1];
    const Vector& c = result.cell[2];
    const double volume = dot(a, cross(b, c));
    if (!(std::abs(volume) > 0)) throw std::invalid_argument("the structure's cell has no volume");
    // The sign is dropped only here; the reciprocal vectors below divide by the signed volume,
    // which keeps them right for a left-handed cell too.
    result.volume = std::abs(volume);
    const std::array<Vector, 3> reciprocal = {cross(b, c), cross(c, a), cross(a, b)};
    std::array<Vector, 3> star{};
    for (int i = 0; i < 3; ++i) {
        // Without a factor of 2π, so the length of a reciprocal vector is directly 1/d.
        for (int j = 0; j < 3; ++j) star[i][j] = reciprocal[i][j] / volume;
    }

    std::map<std::string, FormFactor> factors;
    for (const CrystalAtom& atom : structure.atoms) {
        if (!factors.count(atom.element)) factors.emplace(atom.element, formFactorOf(atom.element, Radiation::XRay));
    }
    std::vector<const FormFactor*> factorOf;
    // The pointers are taken after the map is filled, and a std::map does not move its elements,
    // so they stay valid through the sums.
    for (const CrystalAtom& atom : structure.atoms) factorOf.push_back(&factors.at(atom.element));

    // Since h is the dot product of the reciprocal vector with a, it cannot exceed |g|·|a|: a
    // limit of 0.7 and an edge of 5.2 give 3.64, so h goes up to 3.
    const int hMax = static_cast<int>(std::floor(maxInverseD * length(a)));
    const int kMax = static_cast<int>(std::floor(maxInverseD * length(b)));
    const int lMax = static_cast<int>(std::floor(maxInverseD * length(c)));
    constexpr double twoPi = 2 * std::numbers::pi;
    std::vector<Found> found;
    double largest = 0;
    for (int h = 0; h <= hMax; ++h) {
        for (int k = -kMax; k <= kMax; ++k) {
            // The net is C-centred and the cell holds both copies of each atom.
            if ((h + k) % 2 != 0) continue;
            for (int l = -lMax; l <= lMax; ++l) {
                // One of each Friedel pair: h > 0, or h = 0 and (k, l) > 0.
                if (h == 0 && (k < 0 || (k == 0 && l <= 0))) continue;
                Vector g{};
                for (int j = 0; j < 3; ++j) g[j] = h * star[0][j] + k * star[1][j] + l * star[2][j];
                const double s = length(g);
                if (s > maxInverseD) continue;
                // This is (sin θ / λ)² = 1/(4d²), the argument of both the form factor and the
                // thermal factor exp(−8π²U (sin θ / λ)²).
                const double stol2 = s * s / 4;
                std::complex<double> f = 0;
                for (std::size_t i = 0; i < structure.atoms.size(); ++i) {
                    const CrystalAtom& atom = structure.atoms[i];
                    const double amplitude = (*factorOf[i])(stol2) * atom.occupancy *
                                             std::exp(-8 * std::numbers::pi * std::numbers::pi * atom.uIso * stol2);
                    // The positions are fractions of the stacked cell, so they hold for the
                    // rescaled edges as well, but h, k and l must still be the indices of that
                    // cell.
                    const double phase =
                        twoPi * (h * atom.position[0] + k * atom.position[1] + l * atom.position[2]);
                    f += std::polar(amplitude, phase);
                }
                const double intensity = std::norm(f);
                largest = std::max(largest, intensity);
                found.push_back({{h, k, l}, s, intensity, std::abs(g[2]) / s});
            }
        }
    }
    // Removes absent reflections that survive only as rounding noise, once the strongest is known;
    // the negated test also removes NaN. If every intensity is zero, the limit is zero and all
    // stay.
    std::erase_if(found, [&](const Found& r) { return !(r.intensity >= 1e-10 * largest); });

    // On the standard cell: h_s = h P⁻¹, its edges (a b c) P⁻¹.
    if (standard) {
        const Matrix back = inverse(standard->transformation);
        for (Found& r : found) {
            std::array<int, 3> hkl{};
            for (int j = 0; j < 3; ++j) {
                const double value = r.hkl[0] * back[0][j] + r.hkl[1] * back[1][j] + r.hkl[2] * back[2][j];
                // The inverse carries rounding errors, so the new indices are rounded to the
                // nearest integer rather than cut off.
                hkl[j] = static_cast<int>(std::lround(value));
            }
            r.hkl = hkl;
        }
        CellVectors edges{};
        for (int j = 0; j < 3; ++j) {
            for (int x = 0; x < 3; ++x) edges[j][x] = a[x] * back[0][j] + b[x] * back[1][j] + c[x] * back[2][j];
        }
        // Only the edges change. The volume stays that of the stacked cell, because the
        // intensities were summed over its atoms and powderSourceOf divides them by that volume
        // squared.
        result.cell = edges;
    }

    // Lines: one ring (1/d within 10⁻⁹) and one angle to c* (|cos α| within
    // 10⁻⁹), whatever their |F|² (a real layer lacks the symmetry of the ideal
    // one by a little, so equivalents differ a little): the pattern is the
    // same, and powder users look up one line.
    std::sort(found.begin(), found.end(), [](const Found& x, const Found& y) {
        // Grouping needs equal rings side by side; the indices break exact ties so that the order
        // is the same on every run.
        if (x.inverseD != y.inverseD) return x.inverseD < y.inverseD;
        return x.hkl < y.hkl;
    });
    for (std::size_t begin = 0; begin < found.size();) {
        // Each candidate is compared with the first of its ring, not with its neighbour, so small
        // differences cannot add up into a wide group.
        std::size_t end = begin + 1;
        while (end < found.size() && found[end].inverseD - found[begin].inverseD <= 1e-9 * found[begin].inverseD) ++end;
        std::vector<bool> taken(end - begin, false);
        // One ring can hold several angles to the stacking direction; each pass starts a line at
        // the first reflection not yet taken and gathers those that share its angle.
        for (std::size_t i = begin; i < end; ++i) {
            if (taken[i - begin]) continue;
            PolytypeReflection line;
            line.hkl = found[i].hkl;
            line.d = 1 / found[i].inverseD;
            line.cosToStacking = found[i].cosToStacking;
            double sum = 0;
            for (std::size_t j = i; j < end; ++j) {
                if (taken[j - begin] || std::abs(found[j].cosToStacking - found[i].cosToStacking) > 1e-9) continue;
                taken[j - begin] = true;
                // Only one of each Friedel pair was stored, so each entry counts twice, in the
                // multiplicity and in the sum.
                line.multiplicity += 2;
                sum += 2 * found[j].intensity;
                // Both members of the pair are tried, since the one left out of the search may
                // have the indices to show.
                for (const std::array<int, 3>& hkl :
                     {found[j].hkl, std::array<int, 3>{-found[j].hkl[0], -found[j].hkl[1], -found[j].hkl[2]}}) {
                    if (shownBefore(hkl, line.hkl)) line.hkl = hkl;
                }
            }
            // The mean over the line, so that multiplicity times intensity gives back the sum:
            // pairs of 10 and 12 sum to 44 over a multiplicity of 4, which is 11.
            line.intensity = sum / line.multiplicity;
            result.reflections.push_back(line);
        }
        begin = end;
    }
    return result;
}

PowderSource powderSourceOf(const PolytypeReflections& reflections) {
    PowderSource source;
    // Powder intensity per unit volume goes as |F|²/V², so the volume must be that of the cell
    // whose atoms were summed, not of the standard cell.
    const double perVolume = 1 / (reflections.volume * reflections.volume);
    for (const PolytypeReflection& r : reflections.reflections) {
        source.sticks.push_back({1 / r.d, double(r.multiplicity), r.intensity * perVolume, r.cosToStacking});
    }
    return source;
}

}  // namespace kerv
