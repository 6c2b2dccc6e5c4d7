/*
 * Turns a sequence of rotation symbols into a crystal structure, then finds that structure's space
 * group. stackLayers sums the symbols into layer orientations and the turned staggers into layer
 * origins, held as complex numbers in units of a, and writes the atoms as fractions of a C-centred
 * cell. symmetryOf takes such a structure, merges atoms that share a place into sites, passes them
 * to spglib, and reports the operations, cell and one site per orbit in the standard setting. The
 * two meet only in PolytypeStructure: the cell holds its vectors as rows, and symmetryOf turns
 * them into the columns spglib expects.
 */
#include "kerv/polytype_structure.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

#include <gemmi/elem.hpp>
#include "engine/gemmi_symmetry.h"
#include "engine/spglib_calls.h"
#include "kerv/analysis.h"

namespace kerv {

namespace {

using Complex = std::complex<double>;
constexpr double sqrt3 = std::numbers::sqrt3;
constexpr double degree = std::numbers::pi / 180;

// ω^o for o = 0..5, as exactly as doubles go (as the ranking has them).
const std::array<Complex, 6> powersOfOmega = {Complex(1, 0),          Complex(0.5, sqrt3 / 2),
                                              Complex(-0.5, sqrt3 / 2), Complex(-1, 0),
                                              Complex(-0.5, -sqrt3 / 2), Complex(0.5, -sqrt3 / 2)};

// The % of C++ keeps the sign of the dividend, so -2 gives -2 and needs the added 6 to become 4.
// The result indexes powersOfOmega and must stay in 0..5.
int modulo6(long long value) {
    const long long r = value % 6;
    return static_cast<int>(r < 0 ? r + 6 : r);
}

double wrap(double f) {
    f -= std::floor(f);
    // A tiny negative such as -1e-17 less its floor of -1 rounds to exactly 1.0, which would fall
    // outside the half-open range 0 to 1.
    return f >= 1.0 ? 0.0 : f;
}

std::string symbolsText(std::span<const int> rtw) {
    std::string text;
    for (const int r : rtw) {
        if (!text.empty()) text += ' ';
        text += std::to_string(r);
    }
    return text;
}

using Matrix = std::array<std::array<double, 3>, 3>;

// The sign depends on the handedness of the columns, so callers that want a volume or a ratio of
// volumes take the absolute value.
double determinant(const Matrix& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The fraction n/12 of a translation in lowest terms, "+1/2", "+1/3", ...;
// nothing for 0.
std::string translationText(double t) {
    // Halves, thirds, quarters and sixths all fall on whole twelfths. The second % brings
    // negatives into 0..11: -1/4 gives -3, then 9, which the division by the gcd 3 writes as
    // "+3/4".
    const long twelfths = ((std::lround(t * 12) % 12) + 12) % 12;
    if (twelfths == 0) return "";
    const long g = std::gcd(twelfths, 12L);
    char text[16];
    std::snprintf(text, sizeof text, "+%ld/%ld", twelfths / g, 12 / g);
    return text;
}

// A symmetry operation as a CIF writes it: "-x+y,y,-z+1/2".
std::string operationText(const int (&rotation)[3][3], const double (&translation)[3]) {
    static constexpr char axes[3] = {'x', 'y', 'z'};
    std::string text;
    for (int r = 0; r < 3; ++r) {
        if (r > 0) text += ',';
        std::string row;
        for (int c = 0; c < 3; ++c) {
            const int w = rotation[r][c];
            if (w == 0) continue;
            // A minus is written wherever it occurs, a plus only between terms, so the row (-1, 1,
            // 0) reads "-x+y" and a leading x has no sign.
            if (w < 0) row += '-';
            else if (!row.empty()) row += '+';
            if (std::abs(w) != 1) row += std::to_string(std::abs(w));
            row += axes[c];
        }
        // The translation brings its own plus sign or is empty, so it can follow the axes without
        // a separator.
        text += row + translationText(translation[r]);
    }
    return text;
}

// The lengths and angles of a cell whose vectors are the columns of `m`.
CrystalCell parametersOf(const Matrix& m) {
    const auto column = [&](int j) { return std::array<double, 3>{m[0][j], m[1][j], m[2][j]}; };
    const auto dot = [](const std::array<double, 3>& u, const std::array<double, 3>& v) {
        return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    };
    const auto a = column(0), b = column(1), c = column(2);
    const double la = std::sqrt(dot(a, a)), lb = std::sqrt(dot(b, b)), lc = std::sqrt(dot(c, c));
    // Rounding can push the cosine of nearly parallel vectors just past 1, where acos would give
    // NaN; hence the clamp.
    const auto angle = [](double cosine) { return std::acos(std::clamp(cosine, -1.0, 1.0)) / degree; };
    // The angles follow the usual order: alpha lies between b and c, beta between a and c, gamma
    // between a and b.
    return {la, lb, lc, angle(dot(b, c) / (lb * lc)), angle(dot(a, c) / (la * lc)), angle(dot(a, b) / (la * lb))};
}

}  // namespace

// Layer j+1 is placed by layer j: its origin is that of j plus j's stagger turned by j's
// orientation, and its orientation is j's plus rtw[j]. What the origins add up to after n layers
// becomes the in-plane part of c. Input that cannot make a cell throws std::invalid_argument
// before anything is built.
PolytypeStructure stackLayers(const LayerModel& layer, std::span<const int> rtw, std::optional<InPlane> stagger,
                              LayerRelation relation) {
    const int n = static_cast<int>(rtw.size());
    checkLayerCount(n);
    // The cell repeats along c, so the layer after the last must have the orientation of the
    // first. The sum for the message is taken in long long so that large symbols do not overflow
    // it.
    if (!closes(rtw)) {
        const long long sum = std::accumulate(rtw.begin(), rtw.end(), 0LL);
        throw std::invalid_argument("the RTW symbols do not obey the closure property: " + symbolsText(rtw) +
                                    " add up to " + std::to_string(sum) + ", not a multiple of 6");
    }
    if (layer.atoms.empty()) throw std::invalid_argument("the layer " + layer.name + " has no atoms");
    // Written as !(x > 0), the tests turn away NaN as well as zero and negative values.
    if (!(layer.a > 0) || !(layer.spacing > 0)) throw std::invalid_argument("the layer " + layer.name + " has no cell");
    const InPlane s = stagger.value_or(layer.stagger);
    if (!std::isfinite(s.x) || !std::isfinite(s.y)) throw std::invalid_argument("the stagger is not a finite vector");

    PolytypeStructure st;
    st.rtw.assign(rtw.begin(), rtw.end());
    st.layerName = layer.name;
    st.layerSource = layer.source;
    st.stagger = s;
    st.relation = relation;
    // With the reflection, the layers at orientations other than 0 are the
    // mirror image of the layer (y → −y in its own frame), then turned.
    const auto reflected = [&](int o) { return relation == LayerRelation::Reflection && o != 0; };

    // The orientations and the places of the layers' origins (Cartesian,
    // units of a).
    const Complex step(s.x, sqrt3 * s.y);
    // The layer between its cations moves by half the change of stagger.
    const Complex halfChange = (step - Complex(layer.stagger.x, sqrt3 * layer.stagger.y)) / 2.0;
    // Entry n belongs to the layer that would follow the last one, that is the first layer of the
    // next repeat; origin[n] is therefore the displacement over the whole stack.
    std::vector<int> orientation(static_cast<std::size_t>(n) + 1, 0);
    std::vector<Complex> origin(static_cast<std::size_t>(n) + 1, 0.0);
    for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
        const Complex own = reflected(orientation[j]) ? std::conj(step) : step;
        // With stagger (-1/3, 0) and symbols 2, 4 the orientations are 0 and 2. The origins run 0,
        // -1/3, then -1/3 - ω²/3, which is (-1/6, -1/6) in units of a and b.
        origin[j + 1] = origin[j] + own * powersOfOmega[static_cast<std::size_t>(orientation[j])];
        // The symbol is reduced before the addition, so its size does not matter: orientation 4
        // with symbol 3 makes 7, which becomes 1.
        orientation[j + 1] = modulo6(orientation[j] + static_cast<long long>(rtw[j]) % 6);
    }
    const Complex net = origin[static_cast<std::size_t>(n)];
    st.netDisplacement = {net.real(), net.imag() / sqrt3};

    // c: D less the nearest vector of the C-lattice (a, b and (a + b)/2).
    double dx = st.netDisplacement.x, dy = st.netDisplacement.y;
    {
        double best = 1e300, bx = dx, by = dy;
        for (const double half : {0.0, 0.5}) {
            // Taking off the nearest whole number in x and y tries the closest vector of each of
            // the two centring classes. Two layers with stagger (-1/3, 0) have D = (-2/3, 0): the
            // first class leaves (1/3, 0), the second (-1/6, 1/2), which is longer, so c takes
            // 1/3.
            const double rx = dx - half - std::round(dx - half), ry = dy - half - std::round(dy - half);
            // y counts in units of b = √3 a, so it needs the factor √3 before the two parts make
            // one length.
            const double length = std::hypot(rx, sqrt3 * ry);
            // The margin keeps the first candidate when both lengths agree to rounding, so the
            // choice of c does not hang on the last digit.
            if (length < best - 1e-12) {
                best = length;
                bx = rx;
                by = ry;
            }
        }
        dx = bx;
        dy = by;
    }
    const double a = layer.a;
    st.cell = {{{a, 0, 0}, {0, sqrt3 * a, 0}, {dx * a, dy * sqrt3 * a, n * layer.spacing}}};

    // Each layer's atoms with their copies under the centring, made anew
    // after the turn: a turn by 120° takes the centring (a + b)/2 to a whole
    // vector of the C-cell, and the two copies of an atom onto one place.
    st.atoms.reserve(layer.atoms.size() * static_cast<std::size_t>(n));
    for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
        const Complex turn = powersOfOmega[static_cast<std::size_t>(orientation[j])];
        // Duplicates are looked for from here on, within this layer alone; atoms of different
        // layers are not compared.
        const std::size_t first = st.atoms.size();
        for (const LayerAtom& atom : layer.atoms) {
            Complex within = Complex(atom.x, sqrt3 * atom.y) + (onLowerCationPlane(atom) ? 0.0 : halfChange);
            // The mirror comes after the shift by halfChange, so the shift is reflected together
            // with the atom, and before the turn, because it acts in the layer's own frame.
            if (reflected(orientation[j])) within = std::conj(within);
            const Complex p = origin[j] + within * turn;
            // atom.z counts in layer spacings: in a stack of two, an atom at 0.5 in layer 1 lies
            // at (1 + 0.5) / 2 = 0.75 of c.
            const double z = (static_cast<double>(j) + atom.z) / n;
            for (const double half : {0.0, 0.5}) {
                // c leans by (dx, dy), so at height z the vector z c already carries part of the
                // in-plane place, which is taken off here. That uses z before wrapping: the wrap
                // then moves the atom by a whole c and leaves x and y valid.
                const CrystalAtom placed{atom.element,
                                         {wrap(p.real() + half - z * dx), wrap(p.imag() / sqrt3 + half - z * dy), wrap(z)},
                                         atom.occupancy,
                                         atom.uIso};
                const bool seen = std::any_of(st.atoms.begin() + static_cast<std::ptrdiff_t>(first), st.atoms.end(),
                                              [&](const CrystalAtom& other) {
                                                  if (other.element != placed.element ||
                                                      other.occupancy != placed.occupancy) {
                                                      return false;
                                                  }
                                                  for (std::size_t k = 0; k < 3; ++k) {
                                                      const double d = other.position[k] - placed.position[k];
                                                      // The difference is taken to the nearest whole
                                                      // number, so coordinates of 0 and 0.9999999999 count
                                                      // as one place across the cell's edge.
                                                      if (std::abs(d - std::round(d)) > 1e-9) return false;
                                                  }
                                                  return true;
                                              });
                if (!seen) st.atoms.push_back(placed);
            }
        }
    }
    return st;
}

int atomicNumber(const std::string& element) {
    const gemmi::El el = gemmi::find_element(element.c_str());
    // The name must match gemmi's own spelling exactly, so a symbol in another case, such as "SI",
    // gives 0 just as an unknown one does.
    return el == gemmi::El::X || element != gemmi::element_name(el) ? 0 : gemmi::Element(el).atomic_number();
}

// The tolerance is a length in the unit of the cell, used both for spglib's search and for
// settling sites on special positions. Throws std::invalid_argument on bad input and
// std::runtime_error when spglib finds no group.
SymmetricStructure symmetryOf(const PolytypeStructure& structure, double tolerance) {
    if (!(tolerance > 0 && tolerance <= maxSymmetryTolerance)) {
        throw std::invalid_argument("the tolerance of the symmetry search is a distance above 0 and up to 0.5 Å");
    }
    if (structure.atoms.empty()) throw std::invalid_argument("the structure has no atoms");

    // The sites: atoms at one place are one site, whose kind is the elements
    // and occupancies on it.
    struct Site {
        std::array<double, 3> position;
        std::vector<std::size_t> atoms;  // into structure.atoms, by element
        // The number given to spglib as the site's atom type; kinds are numbered from 1 as they
        // turn up.
        int kind = 0;
    };
    std::vector<Site> sites;
    // Places to a millionth of the cell edges.
    std::map<std::array<long long, 3>, std::size_t> siteAt;
    for (std::size_t i = 0; i < structure.atoms.size(); ++i) {
        std::array<long long, 3> place{};
        // The remainder brings a coordinate that rounds up to 1 back to 0: 0.9999999 gives
        // 1000000, then 0, the same place as an atom at the origin.
        for (std::size_t k = 0; k < 3; ++k) place[k] = std::llround(structure.atoms[i].position[k] * 1e6) % 1000000;
        // sites.size() is the index the new site is about to get, so the push_back must follow at
        // once. For a place already known, emplace changes nothing and returns the earlier index.
        const auto [at, added] = siteAt.emplace(place, sites.size());
        if (added) sites.push_back({structure.atoms[i].position, {}, 0});
        sites[at->second].atoms.push_back(i);
    }
    std::map<std::vector<std::pair<std::string, double>>, int> kinds;
    for (Site& site : sites) {
        // Sorting by element gives sites that hold the same elements in a different input order
        // one key, and so one kind.
        std::stable_sort(site.atoms.begin(), site.atoms.end(), [&](std::size_t l, std::size_t r) {
            return structure.atoms[l].element < structure.atoms[r].element;
        });
        std::vector<std::pair<std::string, double>> key;
        for (const std::size_t i : site.atoms) {
            key.emplace_back(structure.atoms[i].element, std::round(structure.atoms[i].occupancy * 1e6) / 1e6);
        }
        // The number is worked out before the insertion, so the first key gets 1; a key seen
        // before keeps the number it has.
        site.kind = kinds.emplace(key, static_cast<int>(kinds.size()) + 1).first->second;
    }

    spglib::Lattice lattice{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t v = 0; v < 3; ++v) lattice[r][v] = structure.cell[v][r];
    }
    std::vector<std::array<double, 3>> positions;
    std::vector<int> types;
    for (const Site& site : sites) {
        positions.push_back(site.position);
        types.push_back(site.kind);
    }
    const spglib::DatasetFound found = spglib::dataset(lattice, positions, types, tolerance);
    if (!found.error.empty()) throw std::runtime_error("spglib finds no space group: " + found.error);
    // This pointer borrows from found, which must live as long as data is read.
    const SpglibDataset* const data = found.data.get();

    SymmetricStructure result;
    const SpglibSpacegroupType type = spglib::typeOfHallNumber(data->hall_number);
    result.number = data->spacegroup_number;
    result.symbol = data->international_symbol;
    result.hallSymbol = data->hall_symbol;
    // The Hermann–Mauguin symbol as CIFs and gemmi spell it ("C m c m",
    // "P 31 1 2"), found by the group's operations.
    if (const gemmi::SpaceGroup* known = gemmi::find_spacegroup_by_ops(gemmi::symops_from_hall(data->hall_symbol))) {
        result.fullSymbol = known->hm;
    } else {
        for (const char c : std::string(type.international_full)) {
            // spglib marks the subscript of a screw axis with an underscore: "P 3_1 1 2" becomes
            // "P 31 1 2".
            if (c != '_') result.fullSymbol += c;
        }
    }
    Matrix standard{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t v = 0; v < 3; ++v) standard[r][v] = data->std_lattice[r][v];
    }
    result.cell = parametersOf(standard);
    result.volume = std::abs(determinant(standard));

    // The operations of the standard setting, from spglib's tables.
    const auto [rotations, translations] = spglib::operationsOfHallNumber(data->hall_number);
    for (std::size_t k = 0; k < rotations.size(); ++k) {
        int w[3][3];
        double t[3];
        for (std::size_t r = 0; r < 3; ++r) {
            t[r] = translations[k][r];
            for (std::size_t c = 0; c < 3; ++c) w[r][c] = rotations[k][r][c];
        }
        result.operations.push_back(operationText(w, t));
    }

    // One site per orbit, in the standard cell (x_s = P x + p), put on its
    // special position: the mean of its images under the operations that
    // keep it within the tolerance.
    Matrix transformation{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) transformation[r][c] = data->transformation_matrix[r][c];
    }
    result.transformation = transformation;
    for (std::size_t r = 0; r < 3; ++r) result.originShift[r] = data->origin_shift[r];
    const double shrink = std::abs(determinant(transformation));  // input volume / standard volume
    const auto distance = [&](const std::array<double, 3>& d) {
        std::array<double, 3> r{};
        // Fractions become a Cartesian vector through the standard cell's columns, since the
        // tolerance is a length and the axes need be neither equal nor at right angles.
        for (std::size_t i = 0; i < 3; ++i) r[i] = standard[i][0] * d[0] + standard[i][1] * d[1] + standard[i][2] * d[2];
        return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    };
    std::map<std::string, int> numbered;  // per element
    for (std::size_t i = 0; i < sites.size(); ++i) {
        // The orbits under the whole group, pure translations of the cell
        // included (equivalent_atoms may leave them out).
        if (data->crystallographic_orbits[i] != static_cast<int>(i)) continue;
        // The number of sites of the input cell in this orbit, which is turned into a count per
        // standard cell further down.
        const auto orbit =
            std::count(data->crystallographic_orbits, data->crystallographic_orbits + data->n_atoms, static_cast<int>(i));
        std::array<double, 3> x{};
        for (std::size_t r = 0; r < 3; ++r) {
            x[r] = transformation[r][0] * sites[i].position[0] + transformation[r][1] * sites[i].position[1] +
                   transformation[r][2] * sites[i].position[2] + data->origin_shift[r];
        }
        std::array<double, 3> sum{};
        int kept = 0;
        for (std::size_t k = 0; k < rotations.size(); ++k) {
            std::array<double, 3> image{}, off{};
            for (std::size_t r = 0; r < 3; ++r) {
                image[r] = rotations[k][r][0] * x[0] + rotations[k][r][1] * x[1] + rotations[k][r][2] * x[2] +
                           translations[k][r];
                off[r] = image[r] - x[r] - std::round(image[r] - x[r]);
            }
            // The identity is among the operations and moves the site by nothing, so at least one
            // image is kept and the division by kept is sound.
            if (distance(off) > tolerance) continue;
            // The image is added as x plus its nearest offset, not as it stands, because images
            // may lie whole cells apart. With x = 0.001 and the operation -x, off is -0.002, the
            // terms are 0.001 and -0.001, and the mean is 0.
            for (std::size_t r = 0; r < 3; ++r) sum[r] += x[r] + off[r];
            ++kept;
        }
        for (std::size_t r = 0; r < 3; ++r) {
            x[r] = wrap(sum[r] / kept);
            // A mean a hair below 1 is the origin but for rounding, and is written as 0.
            if (x[r] > 1 - 1e-9) x[r] = 0;
        }
        // The orbit was counted in the input cell: 8 sites in a cell twice the standard volume
        // make 8 / 2 = 4.
        const int multiplicity = static_cast<int>(std::lround(static_cast<double>(orbit) / shrink));
        // Atoms sharing a site each get an entry of their own, with the same position, Wyckoff
        // letter and multiplicity but their own element, occupancy and label.
        for (const std::size_t atomIndex : sites[i].atoms) {
            const CrystalAtom& atom = structure.atoms[atomIndex];
            IndependentSite independent;
            independent.label = atom.element + std::to_string(++numbered[atom.element]);
            independent.atom = {atom.element, x, atom.occupancy, atom.uIso};
            independent.wyckoff = static_cast<char>('a' + data->wyckoffs[i]);
            independent.multiplicity = multiplicity;
            result.sites.push_back(std::move(independent));
        }
    }
    return result;
}

}  // namespace kerv
