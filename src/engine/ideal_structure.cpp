#include "kerv/ideal_structure.h"

#include <cmath>
#include <numbers>
#include <utility>

#include <spglib.h>

namespace kerv {

namespace {

constexpr double A = 5.3;         // edge of the hexagonal net, Å
constexpr double SPACING = 10.0;  // distance between layers, Å
constexpr double SYMPREC = 1e-3;  // tolerance of the symmetry search, Å

// The two generic atoms of a layer in its own frame (x along the stagger,
// y across it, z up), in Å. Their images under the layer symmetry 2/m
// complete the layer.
const double SQRT3 = std::sqrt(3.0);
struct LayerAtom {
    double x, y, z;
    int kind;
};
const std::array<LayerAtom, 2> LAYER_ATOMS = {{{0.131 * A, 0.073 * A * SQRT3, 2.1, 1},
                                               {0.217 * A, 0.311 * A * SQRT3, 3.7, 2}}};
// The layer symmetry 2/m: identity, two-fold axis along y, mirror across y,
// inversion.
constexpr std::array<std::array<int, 3>, 4> LAYER_OPERATIONS = {
    {{1, 1, 1}, {-1, 1, -1}, {1, -1, 1}, {-1, -1, -1}}};

double wrap(double f) {
    f -= std::floor(f);
    return f >= 1.0 ? 0.0 : f;  // -1e-17 floors to -1 and gives 1.0
}

}  // namespace

IdealStructure idealStructure(std::span<const int> orientations) {
    const std::size_t N = orientations.size();
    IdealStructure st;
    if (N == 0) return st;

    // Direction of each layer's stagger. The staggers add up to
    // (m a1 + n a2) / 3 with whole m and n.
    constexpr std::array<std::array<int, 2>, 6> STAGGER_IN_NET = {
        {{1, 0}, {0, 1}, {-1, 1}, {-1, 0}, {0, -1}, {1, -1}}};  // 3 s / a per orientation
    std::vector<std::pair<double, double>> dir(N);
    long m = 0;
    long n = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const int steps = ((orientations[i] % 6) + 6) % 6;
        const double angle = steps * std::numbers::pi / 3.0;
        dir[i] = {std::cos(angle), std::sin(angle)};
        m += STAGGER_IN_NET[static_cast<std::size_t>(steps)][0];
        n += STAGGER_IN_NET[static_cast<std::size_t>(steps)][1];
    }

    st.cell[0] = {A, 0.0, 0.0};
    st.cell[1] = {A / 2.0, A * SQRT3 / 2.0, 0.0};
    // Whole multiples of a1 and a2 are taken off the sum of the staggers,
    // which leaves the lattice as it is but keeps c close to upright: a long
    // sequence of like staggers would otherwise give a cell so oblique that
    // the symmetry search crawls and fails.
    const auto nearZero = [](long k) {  // k less a multiple of 3, in -1..1
        const long r = ((k % 3) + 3) % 3;
        return r == 2 ? -1L : r;
    };
    m = nearZero(m);
    n = nearZero(n);
    auto& c = st.cell[2];
    c = {(static_cast<double>(m) * A + static_cast<double>(n) * A / 2.0) / 3.0,
         static_cast<double>(n) * A * SQRT3 / 2.0 / 3.0, static_cast<double>(N) * SPACING};

    // Cartesian to fractional: the c component from the height, then a1 and
    // a2 from what remains in the plane.
    const auto fractional = [&](double x, double y, double z) -> std::array<double, 3> {
        const double f3 = z / c[2];
        const double rx = x - f3 * c[0];
        const double ry = y - f3 * c[1];
        const double f2 = ry / st.cell[1][1];
        const double f1 = (rx - f2 * st.cell[1][0]) / A;
        return {wrap(f1), wrap(f2), wrap(f3)};
    };

    double ox = 0.0;
    double oy = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) {
            ox += A / 6.0 * (dir[i - 1].first + dir[i].first);
            oy += A / 6.0 * (dir[i - 1].second + dir[i].second);
        }
        const double oz = static_cast<double>(i) * SPACING;
        const auto [ux, uy] = dir[i];  // x of the layer frame; y is x turned by 90°
        for (const LayerAtom& atom : LAYER_ATOMS) {
            for (const auto& op : LAYER_OPERATIONS) {
                const double x = op[0] * atom.x;
                const double y = op[1] * atom.y;
                const double z = op[2] * atom.z;
                st.positions.push_back(fractional(ox + x * ux - y * uy, oy + x * uy + y * ux, oz + z));
                st.kinds.push_back(atom.kind);
            }
        }
    }
    return st;
}

std::optional<SpaceGroup> spaceGroupOf(const IdealStructure& st) {
    const int count = static_cast<int>(st.positions.size());
    if (count == 0) return std::nullopt;
    // spglib takes the cell vectors as the columns of the lattice matrix.
    double lattice[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int v = 0; v < 3; ++v) lattice[r][v] = st.cell[static_cast<std::size_t>(v)][static_cast<std::size_t>(r)];
    }
    std::vector<double> positions;
    positions.reserve(3 * st.positions.size());
    for (const auto& p : st.positions) positions.insert(positions.end(), p.begin(), p.end());
    std::vector<int> kinds = st.kinds;

    SpglibDataset* data = spg_get_dataset(lattice, reinterpret_cast<double(*)[3]>(positions.data()),
                                          kinds.data(), count, SYMPREC);
    if (data == nullptr) return std::nullopt;
    SpaceGroup group{data->spacegroup_number, data->international_symbol};
    spg_free_dataset(data);
    if (group.number < 1) return std::nullopt;
    return group;
}

int classicSpaceGroupNumber(std::string_view symbol) {
    while (!symbol.empty() && symbol.back() == ' ') symbol.remove_suffix(1);
    static constexpr std::pair<std::string_view, int> TABLE[] = {
        {"C1", 1},       {"C-1", 2},      {"C2", 5},       {"Cm", 8},        {"Cc", 9},
        {"C2/m", 12},    {"C2/c", 15},    {"C222(1)", 20}, {"Cc2m", 40},     {"C2cm", 40},
        {"Ccmm", 63},    {"P3(1)12", 151}, {"P3(2)12", 153}, {"P6(1)22", 178}, {"P6(5)22", 179}};
    for (const auto& [name, number] : TABLE) {
        if (name == symbol) return number;
    }
    return 0;
}

}  // namespace kerv
