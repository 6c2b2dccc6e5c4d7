// The layer of a mica in its own frame, from the atoms of a cell; the two
// layers of published refinements built that way.
#include "kerv/layer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

#include "engine/gemmi_symmetry.h"

namespace kerv {
namespace {

constexpr double degree = std::numbers::pi / 180;
constexpr double sqrt3 = std::numbers::sqrt3;

// Cation heights within this distance along c* make one plane, Å.
constexpr double planeTolerance = 0.3;
// Images of one site closer than this are one atom (special positions), Å.
constexpr double sameAtomTolerance = 0.1;
// Atoms closer than this are at one place but for the rounding of the
// fractions a file gives, Å.
constexpr double samePlaceTolerance = 0.01;

// The orthonormal frame of the cell: x along a, y in the a-b plane, z along
// c* (the usual orthogonalisation, upper triangular).
struct Frame {
    double m[3][3] = {};
    explicit Frame(const CrystalCell& cell) {
        const double ca = std::cos(cell.alpha * degree), cb = std::cos(cell.beta * degree),
                     cg = std::cos(cell.gamma * degree), sg = std::sin(cell.gamma * degree);
        const double cosAlphaStar = (cb * cg - ca) / (std::sin(cell.beta * degree) * sg);
        const double sinAlphaStar = std::sqrt(std::max(0.0, 1 - cosAlphaStar * cosAlphaStar));
        m[0][0] = cell.a;
        m[0][1] = cell.b * cg;
        m[0][2] = cell.c * cb;
        m[1][1] = cell.b * sg;
        m[1][2] = -cell.c * std::sin(cell.beta * degree) * cosAlphaStar;
        m[2][2] = cell.c * std::sin(cell.beta * degree) * sinAlphaStar;
    }
    std::array<double, 3> cartesian(double x, double y, double z) const {
        return {m[0][0] * x + m[0][1] * y + m[0][2] * z, m[1][1] * y + m[1][2] * z, m[2][2] * z};
    }
    // The spacing of the cell's (001) planes: a step of 1 in z, along c*.
    double d001() const { return m[2][2]; }
};

// v in [0, 1), a hair below 1 taken as 0.
double wrap01(double v) {
    const double w = v - std::floor(v);
    return w > 1 - 1e-12 ? 0 : w;
}

std::string format(const char* pattern, double a, double b) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

std::string format(const char* pattern, double a, double b, double c) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

std::string shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Refuses what is no cell: an edge or angle that is no finite number in its
// range, or angles that leave it no volume. Everything after relies on
// finite, positive lengths along c* and in the plane.
void checkCell(const CrystalCell& cell) {
    const std::array<std::pair<const char*, double>, 3> edges{{{"a", cell.a}, {"b", cell.b}, {"c", cell.c}}};
    for (const auto& [name, length] : edges)
        if (!(length >= shortestCellEdge && length <= longestCellEdge))
            throw std::invalid_argument(std::string("the cell's ") + name + " (" + shown(length) +
                                        " Å) is not a length from " + shown(shortestCellEdge) + " to " +
                                        shown(longestCellEdge) + " Å");
    const std::array<std::pair<const char*, double>, 3> angles{
        {{"alpha", cell.alpha}, {"beta", cell.beta}, {"gamma", cell.gamma}}};
    for (const auto& [name, angle] : angles)
        if (!(angle > 0 && angle < 180))
            throw std::invalid_argument(std::string("the cell's ") + name + " (" + shown(angle) +
                                        "°) is not an angle strictly between 0 and 180°");
    // V² / (abc)² = 1 - cos²α - cos²β - cos²γ + 2 cosα cosβ cosγ.
    const double ca = std::cos(cell.alpha * degree), cb = std::cos(cell.beta * degree),
                 cg = std::cos(cell.gamma * degree);
    if (!(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg > 1e-9))
        throw std::invalid_argument(format("the cell's angles (alpha %g°, beta %g°, gamma %g°) give it no volume",
                                           cell.alpha, cell.beta, cell.gamma));
}

void checkAtoms(const std::vector<CellAtom>& atoms) {
    for (const CellAtom& atom : atoms)
        if (!std::isfinite(atom.x) || !std::isfinite(atom.y) || !std::isfinite(atom.z) ||
            !std::isfinite(atom.occupancy) || !std::isfinite(atom.uIso))
            throw std::invalid_argument("the atom " + (atom.label.empty() ? atom.element : "'" + atom.label + "'") +
                                        " has a position, occupancy or U that is not a finite number");
}

// The net of the layers: `toC` turns fractions of the cell's a and b into
// fractions of the net's C-cell.
struct Net {
    double toC[2][2];
};

Net netOf(const CrystalCell& cell) {
    const double ratio = cell.b / cell.a;
    if (std::abs(cell.gamma - 90) <= 2 && std::abs(ratio / sqrt3 - 1) <= 0.03)
        return {{{1, 0}, {0, 1}}};
    if (std::abs(cell.gamma - 120) <= 2 && std::abs(ratio - 1) <= 0.03)
        // A = a, B = a + 2b: u a + v b = (u - v/2) A + (v/2) B.
        return {{{1, -0.5}, {0, 0.5}}};
    throw std::invalid_argument(
        format("the cell's a and b are not the net of a mica layer (b/a = %.2f, gamma = %.1f)",
               ratio, cell.gamma));
}

// The heights (fractions of c) of the cation planes, each in [-tol, 1 - tol)
// and ascending.
std::vector<double> cationPlanes(const CrystalCell& cell, const std::vector<CellAtom>& atoms) {
    const double tol = planeTolerance / Frame(cell).d001();
    std::vector<double> heights;
    for (const CellAtom& atom : atoms)
        if (isInterlayerCation(atom.element)) {
            double z = wrap01(atom.z);
            if (z >= 1 - tol) z -= 1;
            heights.push_back(z);
        }
    if (heights.empty())
        throw std::invalid_argument("no interlayer cations (K, Na, Ca, Ba, Rb, Cs) in the cell");
    std::sort(heights.begin(), heights.end());
    std::vector<double> planes;
    std::vector<int> members;
    double start = heights.front();
    for (double z : heights) {
        if (planes.empty() || z - start > tol) {
            planes.push_back(0);
            members.push_back(0);
            start = z;
        }
        planes.back() += z;
        ++members.back();
    }
    for (std::size_t i = 0; i < planes.size(); ++i) planes[i] /= members[i];
    return planes;
}

// The in-plane position of a Cartesian point as fractions of the C-cell.
std::array<double, 2> netFractions(const Frame& frame, const Net& net, double x, double y, double z) {
    // Fractions of the cell's a and b of the in-plane projection along c*.
    const std::array<double, 3> r = frame.cartesian(x, y, z);
    const double v = r[1] / frame.m[1][1];
    const double u = (r[0] - v * frame.m[0][1]) / frame.m[0][0];
    return {net.toC[0][0] * u + net.toC[0][1] * v, net.toC[1][0] * u + net.toC[1][1] * v};
}

}  // namespace

bool isInterlayerCation(const std::string& element) {
    static const std::array<const char*, 6> cations{"K", "Na", "Ca", "Ba", "Rb", "Cs"};
    return std::find(cations.begin(), cations.end(), element) != cations.end();
}

std::vector<CellAtom> atomsOfCell(const CrystalCell& cell, const std::vector<CellAtom>& sites,
                                  const std::vector<std::string>& operations) {
    std::vector<gemmi::Op> ops;
    for (const std::string& text : operations) {
        // gemmi reads the numbers of an operation into a long without a check
        // (its product overflows); no operation has a number of many digits.
        std::size_t digits = 0;
        for (const char c : text) {
            digits = c >= '0' && c <= '9' ? digits + 1 : 0;
            if (digits > 6) {
                throw std::invalid_argument("the symmetry operation '" + text +
                                            "' does not parse: a number of more than 6 digits");
            }
        }
        try {
            ops.push_back(gemmi::parse_triplet(text));
        } catch (const std::exception& e) {
            throw std::invalid_argument("the symmetry operation '" + text + "' does not parse: " + e.what());
        }
    }
    const Frame frame(cell);
    std::vector<CellAtom> all;
    for (const CellAtom& site : sites) {
        const std::size_t first = all.size();
        for (const gemmi::Op& op : ops) {
            const std::array<double, 3> p = op.apply_to_xyz({site.x, site.y, site.z});
            CellAtom image = site;
            image.x = wrap01(p[0]);
            image.y = wrap01(p[1]);
            image.z = wrap01(p[2]);
            const bool seen = std::any_of(all.begin() + first, all.end(), [&](const CellAtom& other) {
                double d[3] = {image.x - other.x, image.y - other.y, image.z - other.z};
                for (double& c : d) c -= std::round(c);
                const std::array<double, 3> r = frame.cartesian(d[0], d[1], d[2]);
                return r[0] * r[0] + r[1] * r[1] + r[2] * r[2] < sameAtomTolerance * sameAtomTolerance;
            });
            if (!seen) all.push_back(image);
        }
    }
    return all;
}

int layerCount(const CrystalCell& cell, const std::vector<CellAtom>& atoms) {
    return static_cast<int>(cationPlanes(cell, atoms).size());
}

LayerModel layerOf(const CrystalCell& cell, const std::vector<CellAtom>& atoms, int index) {
    return layerOfCell(cell, atoms, index).layer;
}

LayerOfCell layerOfCell(const CrystalCell& cell, const std::vector<CellAtom>& atoms, int index) {
    checkCell(cell);
    checkAtoms(atoms);
    const Net net = netOf(cell);
    const Frame frame(cell);
    const std::vector<double> planes = cationPlanes(cell, atoms);
    const int count = static_cast<int>(planes.size());
    if (index < 1 || index > count)
        throw std::invalid_argument("no layer " + std::to_string(index) + ": the cell holds " +
                                    std::to_string(count) + (count == 1 ? " layer" : " layers"));
    const double lower = planes[index - 1];
    const double upper = index < count ? planes[index] : planes.front() + 1;
    const double thickness = upper - lower;  // in fractions of c
    const double tol = planeTolerance / frame.d001();

    // The atoms of the layer, each at the height (fraction of c) that puts it
    // between the planes; the cations of the lower plane, not of the upper.
    struct Placed {
        const CellAtom* atom;
        double z;  // fraction of c
    };
    std::vector<Placed> inLayer;
    const CellAtom* origin = nullptr;
    std::vector<const CellAtom*> above;  // the cations of the upper plane
    for (const CellAtom& atom : atoms) {
        const double rel = wrap01(atom.z - lower + tol) - tol;  // in [-tol, 1 - tol)
        const bool cation = isInterlayerCation(atom.element);
        if (cation && std::abs(rel - thickness) <= tol) above.push_back(&atom);
        if (rel >= thickness - tol) continue;
        inLayer.push_back({&atom, lower + rel});
        if (cation && rel <= tol && !origin) origin = &atom;
    }
    if (above.empty())  // one plane: the one above is the same plane one c up
        for (const CellAtom& atom : atoms)
            if (isInterlayerCation(atom.element) && std::abs(wrap01(atom.z - lower + tol) - tol) <= tol)
                above.push_back(&atom);

    // Planes closer than the tolerance of one plane leave a layer no cation
    // at its base.
    if (!origin)
        throw std::invalid_argument("no interlayer cation at the base of layer " + std::to_string(index) +
                                    ": the planes of cations are too close to tell apart");

    // The stagger: from the origin cation to the nearest cation of its
    // element in the upper plane, over the translations of the C-lattice, in
    // fractions of the C-cell.
    const std::array<double, 2> o =
        netFractions(frame, net, origin->x, origin->y, origin->z - std::round(origin->z - lower));
    auto place = [&](const CellAtom& atom, double z) {
        const std::array<double, 2> f = netFractions(frame, net, atom.x, atom.y, z);
        return std::array<double, 2>{f[0] - o[0], f[1] - o[1]};
    };
    auto lengthInA = [](double x, double y) { return std::hypot(x, sqrt3 * y); };
    std::array<double, 2> stagger{};
    double best = 1e300;
    for (const CellAtom* cation : above) {
        if (cation->element != origin->element) continue;
        const std::array<double, 2> f = place(*cation, cation->z + std::round(upper - cation->z));
        for (int half = 0; half < 2; ++half)
            for (int n = -3; n <= 3; ++n)
                for (int m = -3; m <= 3; ++m) {
                    const double x = f[0] + n + 0.5 * half, y = f[1] + m + 0.5 * half;
                    if (lengthInA(x, y) < best - 1e-12) {
                        best = lengthInA(x, y);
                        stagger = {x, y};
                    }
                }
    }
    // The turn by a multiple of 60° that brings the stagger closest to +a.
    const double angle = std::atan2(sqrt3 * stagger[1], stagger[0]);
    const double turn = -std::round(angle / (std::numbers::pi / 3)) * (std::numbers::pi / 3);
    const double c = std::cos(turn), s = std::sin(turn);
    auto rotate = [&](std::array<double, 2> f) {  // fractions -> turned fractions
        const double x = f[0], y = sqrt3 * f[1];
        return std::array<double, 2>{c * x - s * y, (s * x + c * y) / sqrt3};
    };

    LayerOfCell result;
    LayerModel& layer = result.layer;
    layer.a = cell.a;
    layer.spacing = thickness * frame.d001();
    const std::array<double, 2> turned = rotate(stagger);
    layer.stagger = {turned[0], turned[1]};
    // Each atom once modulo the whole C-lattice (an orthohexagonal cell holds
    // it twice, a hexagonal one once), then with its copy under the centring:
    // turned, the two copies of a C-cell need not stay two in the C-cell.
    auto distance = [&](const LayerAtom& l, const LayerAtom& r) {  // over the C-lattice, Å
        double best = 1e300;
        for (double half : {0.0, 0.5}) {
            double dx = l.x - r.x - half, dy = l.y - r.y - half;
            dx -= std::round(dx);
            dy -= std::round(dy);
            best = std::min(best, cell.a * lengthInA(dx, dy));
        }
        return best;
    };
    auto centringImages = [&](const LayerAtom& l, const LayerAtom& r) {  // within the rounding of a CIF
        double dx = l.x - r.x - 0.5, dy = l.y - r.y - 0.5;
        dx -= std::round(dx);
        dy -= std::round(dy);
        return cell.a * lengthInA(dx, dy) < samePlaceTolerance &&
               std::abs(l.z - r.z) * layer.spacing < samePlaceTolerance;
    };
    std::vector<LayerAtom> once;
    std::vector<const std::string*> labels;  // of each of `once`
    for (const Placed& p : inLayer) {
        const std::array<double, 2> r = rotate(place(*p.atom, p.z));
        LayerAtom atom;
        atom.element = p.atom->element;
        atom.x = r[0];
        atom.y = r[1];
        atom.z = std::clamp((p.z - lower) / thickness, 0.0, std::nextafter(1.0, 0.0));
        atom.occupancy = p.atom->occupancy;
        atom.uIso = p.atom->uIso;
        const auto seen = std::find_if(once.begin(), once.end(), [&](const LayerAtom& other) {
            return other.element == atom.element && other.occupancy == atom.occupancy &&
                   std::abs(other.z - atom.z) * layer.spacing < sameAtomTolerance &&
                   distance(other, atom) < sameAtomTolerance;
        });
        if (seen == once.end()) {
            once.push_back(atom);
            labels.push_back(&p.atom->label);
            continue;
        }
        // Images of one site are one atom by design, and so are two sites
        // that are each other's image under the centring (a cell listed in
        // P1); other sites are worth a word.
        const MergedAtoms pair{*labels[static_cast<std::size_t>(seen - once.begin())], p.atom->label};
        if (pair.kept != pair.merged && !centringImages(*seen, atom) &&
            std::find(result.merged.begin(), result.merged.end(), pair) == result.merged.end())
            result.merged.push_back(pair);
    }
    std::stable_sort(once.begin(), once.end(), [](const LayerAtom& l, const LayerAtom& r) { return l.z < r.z; });
    for (const LayerAtom& atom : once)
        for (double half : {0.0, 0.5}) {
            LayerAtom copy = atom;
            copy.x = wrap01(atom.x + half);
            copy.y = wrap01(atom.y + half);
            layer.atoms.push_back(copy);
        }
    return result;
}

// ---------------------------------------------------------------------------
// The two published layers.
namespace {

// A site as published, with the diagonal of its anisotropic U when the
// refinement gives no isotropic one (then U = (U11 + U22 + U33) / 3).
struct PublishedSite {
    const char* element;
    double x, y, z, occupancy;
    double uIso;              // Å², 0 when given by the diagonal below
    double u11, u22, u33;     // Å²
};

std::vector<CellAtom> sitesOf(const std::vector<PublishedSite>& published) {
    std::vector<CellAtom> sites;
    for (const PublishedSite& p : published)
        sites.push_back({p.element, p.x, p.y, p.z, p.occupancy,
                         p.uIso > 0 ? p.uIso : (p.u11 + p.u22 + p.u33) / 3});
    return sites;
}

LayerModel published(const char* name, const char* source, const CrystalCell& cell,
                     const std::vector<PublishedSite>& sites, const std::vector<std::string>& operations) {
    LayerModel layer = layerOf(cell, atomsOfCell(cell, sitesOf(sites), operations), 1);
    layer.name = name;
    layer.source = source;
    return layer;
}

}  // namespace

const LayerModel& trioctahedralLayer() {
    // Synthetic phlogopite-1M, sample Phl#2, space group C2/m, as given in
    // the American Mineralogist Crystal Structure Database (entry 0002918).
    static const LayerModel layer = published(
        "trioctahedral",
        "phlogopite-1M (synthetic, Phl#2): G. J. Redhammer and G. Roth (2002), "
        "American Mineralogist 87, 1464-1476",
        {5.3158, 9.2036, 10.3100, 90, 99.891, 90},
        {
            // element, x, y, z, occupancy, U_iso (Å²)
            {"Al", 0.57651, 0.16674, 0.22952, 0.27, 0.00798, 0, 0, 0},  // T, mixed with Si
            {"Si", 0.57651, 0.16674, 0.22952, 0.73, 0.00798, 0, 0, 0},  // T
            {"Mg", 0.00000, 0.50000, 0.50000, 1.00, 0.00811, 0, 0, 0},  // M1
            {"Mg", 0.00000, 0.83171, 0.50000, 1.00, 0.00798, 0, 0, 0},  // M2
            {"K", 0.00000, 0.00000, 0.00000, 1.00, 0.04483, 0, 0, 0},
            {"O", 0.83048, 0.22662, 0.17165, 1.00, 0.01773, 0, 0, 0},   // O1
            {"O", 0.50995, 0.00000, 0.17174, 1.00, 0.01748, 0, 0, 0},   // O2
            {"O", 0.63068, 0.16673, 0.39172, 1.00, 0.00963, 0, 0, 0},   // O3
            {"O", 0.13248, 0.00000, 0.39880, 1.00, 0.01051, 0, 0, 0},   // O4, the hydroxyl
            {"H", 0.11100, 0.00000, 0.31800, 1.00, 0.02976, 0, 0, 0},
        },
        {"x,y,z", "1/2+x,1/2+y,z", "x,-y,z", "1/2+x,1/2-y,z", "-x,y,-z", "1/2-x,1/2+y,-z", "-x,-y,-z",
         "1/2-x,1/2-y,-z"});
    return layer;
}

const LayerModel& dioctahedralLayer() {
    // Pink muscovite-2M1 from Archer's Post, Kenya, space group C2/c, as
    // given in the American Mineralogist Crystal Structure Database (entry
    // 0000854); the hydrogen atom was not refined. Layer 1 of the cell; the
    // other one is its image under the 2-fold axis, in its own frame the
    // mirror image (y -> -y) of this one.
    static const LayerModel layer = published(
        "dioctahedral",
        "muscovite-2M1 (Archer's Post, Kenya): S. M. Richardson and J. W. Richardson (1982), "
        "American Mineralogist 67, 69-75",
        {5.1988, 9.0266, 20.1058, 90, 95.782, 90},
        {
            // element, x, y, z, occupancy, -, U11, U22, U33 (Å²)
            {"K", 0.00000, 0.09920, 0.25000, 1.00, 0, 0.02548, 0.03467, 0.04034},
            {"Si", 0.45100, 0.25870, 0.13550, 0.75, 0, 0.01545, 0.01940, 0.03041},  // T1
            {"Al", 0.45100, 0.25870, 0.13550, 0.25, 0, 0.01559, 0.01940, 0.03041},  // T1
            {"Si", 0.03540, 0.42980, 0.36460, 0.75, 0, 0.01355, 0.02105, 0.02838},  // T2
            {"Al", 0.03540, 0.42980, 0.36460, 0.25, 0, 0.01355, 0.02105, 0.02838},  // T2
            {"Al", 0.25060, 0.08380, 0.00020, 1.00, 0, 0.00989, 0.01858, 0.02635},  // M2
            {"O", 0.38720, 0.25250, 0.05430, 1.00, 0, 0.02345, 0.02807, 0.03446},   // O1
            {"O", 0.03660, 0.44310, 0.44590, 1.00, 0, 0.02155, 0.02724, 0.03446},   // O2
            {"O", 0.41780, 0.09310, 0.16850, 1.00, 0, 0.03483, 0.03467, 0.03446},   // O3
            {"O", 0.24750, 0.37120, 0.16850, 1.00, 0, 0.02087, 0.03632, 0.04054},   // O4
            {"O", 0.25090, 0.31320, 0.34240, 1.00, 0, 0.02656, 0.03921, 0.04662},   // O5
            {"O", 0.04220, 0.06220, 0.44920, 1.00, 0, 0.02656, 0.03344, 0.03649},   // the hydroxyl
        },
        {"x,y,z", "1/2+x,1/2+y,z", "x,-y,1/2+z", "1/2+x,1/2-y,1/2+z", "-x,y,1/2-z", "1/2-x,1/2+y,1/2-z",
         "-x,-y,-z", "1/2-x,1/2-y,-z"});
    return layer;
}

}  // namespace kerv
