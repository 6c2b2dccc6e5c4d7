#include "kerv/ideal_structure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/gemmi_symmetry.h"
#include "engine/spglib_calls.h"

namespace kerv {

namespace {

constexpr double A = 5.3;         // edge of the hexagonal net, Å
constexpr double SPACING = 10.0;  // distance between layers, Å
constexpr double SYMPREC = 1e-3;  // tolerance of the symmetry search, Å

// A layer in its own frame (x along the stagger, y across it, z up), in Å:
// an atom at its centre and a pair on its mirror plane, tilted against the
// layer. On the hexagonal net these have exactly the layer symmetry 2/m
// (two-fold axis along y, mirror across y, inversion through the centre),
// and the symmetry of the crystal follows from the layer symmetry and the
// stacking alone; three atoms keep the search short.
const double SQRT3 = std::sqrt(3.0);
struct LayerAtom {
    double x, z;
    int kind;
};
const std::array<LayerAtom, 3> LAYER_ATOMS = {{{0.0, 0.0, 1}, {0.131 * A, 2.1, 2}, {-0.131 * A, -2.1, 2}}};

// The orientation steps (0..5) of one period of the sequence, started at
// the layer and turned by the multiple of 60° that give the smallest
// sequence. Its crystal is that of the whole sequence, turned and shifted,
// so that every polytype that is one crystal gets one structure.
std::vector<int> canonicalPeriod(std::span<const int> orientations) {
    const std::size_t N = orientations.size();
    std::vector<int> steps(N);
    for (std::size_t i = 0; i < N; ++i) steps[i] = ((orientations[i] % 6) + 6) % 6;
    std::size_t period = N;
    for (std::size_t p = 1; p < N; ++p) {
        if (N % p != 0) continue;
        bool repeats = true;
        for (std::size_t i = p; i < N && repeats; ++i) repeats = steps[i] == steps[i - p];
        if (repeats) {
            period = p;
            break;
        }
    }
    std::vector<int> best;
    std::vector<int> candidate(period);
    for (std::size_t start = 0; start < period; ++start) {
        for (std::size_t i = 0; i < period; ++i) {
            candidate[i] = (steps[(start + i) % period] - steps[start] + 6) % 6;
        }
        if (best.empty() || candidate < best) best = candidate;
    }
    return best;
}

double wrap(double f) {
    f -= std::floor(f);
    return f >= 1.0 ? 0.0 : f;  // -1e-17 floors to -1 and gives 1.0
}

}  // namespace

IdealStructure idealStructure(std::span<const int> sequence) {
    IdealStructure st;
    if (sequence.empty()) return st;
    const std::vector<int> orientations = canonicalPeriod(sequence);
    const std::size_t N = orientations.size();

    // Direction of each layer's stagger. The staggers add up to
    // (m a1 + n a2) / 3 with whole m and n.
    constexpr std::array<std::array<int, 2>, 6> STAGGER_IN_NET = {
        {{1, 0}, {0, 1}, {-1, 1}, {-1, 0}, {0, -1}, {1, -1}}};  // 3 s / a per orientation
    std::vector<std::pair<double, double>> dir(N);
    long m = 0;
    long n = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const int steps = orientations[i];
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
        const auto [ux, uy] = dir[i];  // x of the layer frame
        for (const LayerAtom& atom : LAYER_ATOMS) {
            st.positions.push_back(fractional(ox + atom.x * ux, oy + atom.x * uy, oz + atom.z));
            st.kinds.push_back(atom.kind);
        }
    }
    return st;
}

namespace {

// The space groups found so far, by the bytes of their structures, so that a
// polytype that recurs in the input (as the same crystal) costs one search.
// When the keys would pass MEMO_BYTES, it starts afresh.
struct Memo {
    std::unordered_map<std::string, std::optional<SpaceGroup>> groups;
    std::size_t bytes = 0;
};
constexpr std::size_t MEMO_BYTES = std::size_t{2} << 20;

Memo& memo() {
    thread_local Memo m;
    return m;
}

template <class T>
void appendBytes(std::string& key, const T* data, std::size_t count) {
    key.append(reinterpret_cast<const char*>(data), count * sizeof(T));
}

using Matrix = std::array<std::array<double, 3>, 3>;
using Vector = std::array<double, 3>;

Vector times(const Matrix& m, const Vector& v) {
    Vector r{};
    for (std::size_t i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
}

Matrix times(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    }
    return r;
}

Matrix inverse(const Matrix& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Matrix r{};
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            // The cofactor of m[j][i].
            const std::size_t r1 = (j + 1) % 3, r2 = (j + 2) % 3, c1 = (i + 1) % 3, c2 = (i + 2) % 3;
            r[i][j] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    }
    return r;
}

// spglib's lattice matrix: the cell vectors as its columns.
Matrix latticeOf(const IdealStructure& st) {
    Matrix b{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t v = 0; v < 3; ++v) b[r][v] = st.cell[v][r];
    }
    return b;
}

// spglib's own search of the symmetry and the space group.
std::optional<SpaceGroup> spglibSearch(const IdealStructure& st) {
    const spglib::DatasetFound found = spglib::dataset(latticeOf(st), st.positions, st.kinds, SYMPREC);
    if (!found.error.empty()) return std::nullopt;
    return SpaceGroup{found.data->spacegroup_number, standardSpaceGroupSymbol(found.data->spacegroup_number)};
}

// The point operations of the hexagonal net in the plane z = 0, Cartesian:
// turns about z by multiples of 60°, each also after a mirror y -> -y, each
// also with z reversed. Every symmetry of a crystal built on the net has one
// of them as its point part: the six shortest vectors of the lattice are
// those of the net (a = 5.3 Å, while any other vector reaches the next layer,
// 10 Å away), so a symmetry keeps the net and its plane.
const std::vector<Matrix>& netOperations() {
    static const std::vector<Matrix> operations = [] {
        std::vector<Matrix> all;
        for (const double z : {1.0, -1.0}) {
            for (const double y : {1.0, -1.0}) {
                for (int k = 0; k < 6; ++k) {
                    const double angle = k * std::numbers::pi / 3.0;
                    const double c = std::cos(angle);
                    const double s = std::sin(angle);
                    all.push_back(Matrix{{{c, -s * y, 0.0}, {s, c * y, 0.0}, {0.0, 0.0, z}}});
                }
            }
        }
        return all;
    }();
    return operations;
}

// The atoms of a structure, for finding the atom at a place: ordered by
// their fractional height.
class AtomIndex {
public:
    AtomIndex(const IdealStructure& st, const Matrix& lattice) : st_(st), lattice_(lattice) {
        order_.resize(st.positions.size());
        for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
        std::sort(order_.begin(), order_.end(),
                  [&](std::size_t a, std::size_t b) { return st.positions[a][2] < st.positions[b][2]; });
        // The tolerance in height, as a fraction of c (a1 and a2 lie in the plane).
        heightTolerance_ = SYMPREC / std::abs(lattice[2][2]);
        if (!order_.empty()) {
            lowest_ = st.positions[order_.front()][2];
            highest_ = st.positions[order_.back()][2];
        }
    }

    // True when an atom of `kind` lies within the tolerance of `place`
    // (fractional, any lattice translation away).
    bool holds(const Vector& place, int kind) const {
        const double z = place[2] - std::floor(place[2]);
        // The heights to look at: around z, and around z ± 1 near the ends.
        for (const double shift : {0.0, 1.0, -1.0}) {
            const double centre = z + shift;
            // Past every atom's height (nearly always so for z ± 1): no
            // search of the heights.
            if (centre + heightTolerance_ < lowest_ || centre - heightTolerance_ > highest_) continue;
            const auto from = std::lower_bound(order_.begin(), order_.end(), centre - heightTolerance_,
                                               [&](std::size_t i, double h) { return st_.positions[i][2] < h; });
            for (auto at = from; at != order_.end() && st_.positions[*at][2] <= centre + heightTolerance_; ++at) {
                if (st_.kinds[*at] != kind) continue;
                Vector d{};
                for (std::size_t k = 0; k < 3; ++k) {
                    d[k] = place[k] - st_.positions[*at][k];
                    d[k] -= std::round(d[k]);
                }
                const Vector cartesian = times(lattice_, d);
                if (cartesian[0] * cartesian[0] + cartesian[1] * cartesian[1] + cartesian[2] * cartesian[2] <
                    SYMPREC * SYMPREC) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    const IdealStructure& st_;
    const Matrix& lattice_;
    std::vector<std::size_t> order_;
    double heightTolerance_ = 0.0;
    double lowest_ = 0.0;   // the heights of the lowest and highest atoms
    double highest_ = 0.0;
};

// The space group by the operations kerv finds, named by spglib. Every point
// operation of the net that keeps the lattice is tried with every
// translation that takes one atom onto an atom of its kind, and kept when it
// takes every atom onto an atom of its kind. Nothing found for a cell that is
// not primitive (which idealStructure does not build): that is for spglib's
// own search.
std::optional<std::optional<SpaceGroup>> searchOnTheNet(const IdealStructure& st) {
    const Matrix lattice = latticeOf(st);
    const Matrix toFractional = inverse(lattice);
    const AtomIndex index(st, lattice);
    // The atom to start from: one of the kind with the fewest atoms.
    std::map<int, std::size_t> perKind;
    for (const int kind : st.kinds) ++perKind[kind];
    std::size_t reference = 0;
    for (std::size_t i = 0; i < st.kinds.size(); ++i) {
        if (perKind[st.kinds[i]] < perKind[st.kinds[reference]]) reference = i;
    }

    std::vector<std::array<std::array<int, 3>, 3>> rotations;
    std::vector<Vector> translations;
    for (const Matrix& cartesian : netOperations()) {
        // The operation on fractional coordinates; a whole matrix when it
        // keeps the lattice.
        const Matrix w = times(toFractional, times(cartesian, lattice));
        std::array<std::array<int, 3>, 3> whole{};
        bool keepsLattice = true;
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t j = 0; j < 3; ++j) {
                whole[i][j] = static_cast<int>(std::lround(w[i][j]));
                keepsLattice = keepsLattice && std::abs(w[i][j] - whole[i][j]) < 1e-6;
            }
        }
        if (!keepsLattice) continue;
        Matrix exact{};
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t j = 0; j < 3; ++j) exact[i][j] = whole[i][j];
        }
        std::vector<Vector> turned(st.positions.size());
        for (std::size_t i = 0; i < turned.size(); ++i) turned[i] = times(exact, st.positions[i]);
        for (std::size_t target = 0; target < st.positions.size(); ++target) {
            if (st.kinds[target] != st.kinds[reference]) continue;
            Vector t{};
            for (std::size_t k = 0; k < 3; ++k) t[k] = wrap(st.positions[target][k] - turned[reference][k]);
            bool maps = true;
            for (std::size_t i = 0; i < turned.size() && maps; ++i) {
                maps = index.holds({turned[i][0] + t[0], turned[i][1] + t[1], turned[i][2] + t[2]}, st.kinds[i]);
            }
            if (!maps) continue;
            const bool identity = whole == std::array<std::array<int, 3>, 3>{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
            if (identity && target != reference) return std::nullopt;  // a translation within the cell
            rotations.push_back(whole);
            translations.push_back(t);
        }
    }

    const SpglibSpacegroupType type = spglib::typeFromSymmetry(rotations, translations, lattice, SYMPREC);
    if (type.number < 1) return std::optional<SpaceGroup>{};
    return std::optional<SpaceGroup>{SpaceGroup{type.number, standardSpaceGroupSymbol(type.number)}};
}

std::optional<SpaceGroup> search(const IdealStructure& st) {
    if (const auto onTheNet = searchOnTheNet(st)) return *onTheNet;
    return spglibSearch(st);
}

// The operations of the ideal structure of a period of orientations (o[0]
// = 0, no shorter period), found from the orientations alone.
//
// An operation of the structure takes layers onto layers. Its point part
// is one of the net's: a turn by k × 60°, after a mirror y -> -y when e =
// -1, with z reversed when f = 1; it takes layer i onto layer σ(i) = s + i,
// or s - i with z reversed. A layer is 2/m, so that with z reversed it is
// the layer turned by 180°: the operation exists exactly when o(σ(i)) =
// e o(i) + k + 3f (mod 6) for every i. The layers' origins then follow
// (half a stagger either side of each), and so does its translation: from
// the centre of a layer to the centre of its image.
// Among the net's point operations (see netOperations): the identity, the
// inversion (z reversed, turned by 180°), and from FIRST_AXIS_IN_PLANE on
// the six twofold axes in the plane (z reversed after a mirror y -> -y).
constexpr int IDENTITY = 0;
constexpr int INVERSION = 15;
constexpr int FIRST_AXIS_IN_PLANE = 18;

struct StackingOperation {
    int point = 0;  // 12 f + 6 (e = -1) + k: one operation per point part
    int shift = 0;  // s
    bool reversed = false;
};

constexpr int MAX_PERIOD = 128;

struct StackingOperations {
    std::array<StackingOperation, 24> operations{};
    std::size_t count = 0;
    bool translationWithin = false;  // a pure translation: not a period after all
};

StackingOperations stackingOperations(std::span<const int> o) {
    const int P = static_cast<int>(o.size());
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    // Adds the operation (f, e, s) if it holds; false for a pure translation.
    StackingOperations found;
    const auto tryOperation = [&](int f, int e, int s) {
        // o(σ(0)) = o(s) = k + 3f, as o(0) = 0.
        const int c = o[at(s)];
        for (int i = 1; i < P; ++i) {
            int image = f == 0 ? s + i : s - i;
            image = image >= P ? image - P : image < 0 ? image + P : image;
            int wanted = (e == 1 ? o[at(i)] : (6 - o[at(i)]) % 6) + c;
            if (wanted >= 6) wanted -= 6;
            if (o[at(image)] != wanted) return true;
        }
        const int k = c - 3 * f < 0 ? c - 3 * f + 6 : c - 3 * f;
        if (f == 0 && e == 1 && k == 0 && s != 0) return false;  // a pure translation
        found.operations[found.count++] = {12 * f + (e < 0 ? 6 : 0) + k, s, f == 1};
        return true;
    };
    // In terms of the steps r(i) = o(i + 1) - o(i) around the period, the
    // operation holds exactly when r(s + i) = e r(i) for every i (f = 0), or
    // r(s - 1 - i) = -e r(i) (f = 1): when a cyclic shift of r or of r read
    // backwards is r or -r. Polynomial hashes of every shift find the
    // candidates in linear time; each is then checked on the orientations.
    std::array<int, MAX_PERIOD> r;
    std::array<int, MAX_PERIOD> backwards;
    for (int i = 0; i < P; ++i) {
        const int step = (i + 1 < P ? o[at(i + 1)] : o[0]) - o[at(i)];
        r[at(i)] = step < 0 ? step + 6 : step;
    }
    for (int i = 0; i < P; ++i) backwards[at(i)] = r[at(P - 1 - i)];
    constexpr std::uint64_t BASE = 0x9E3779B97F4A7C15ULL;
    std::uint64_t top = 1;  // BASE^(P-1)
    for (int i = 1; i < P; ++i) top *= BASE;
    const auto hashOf = [&](const std::array<int, MAX_PERIOD>& word, bool negated) {
        std::uint64_t h = 0;
        for (int i = 0; i < P; ++i) {
            const int v = negated ? (6 - word[at(i)]) % 6 : word[at(i)];
            h = h * BASE + static_cast<std::uint64_t>(v);
        }
        return h;
    };
    const std::uint64_t same = hashOf(r, false);
    const std::uint64_t negated = hashOf(r, true);
    for (int reversed = 0; reversed < 2; ++reversed) {
        const std::array<int, MAX_PERIOD>& word = reversed == 0 ? r : backwards;
        std::uint64_t h = reversed == 0 ? same : hashOf(backwards, false);
        for (int t = 0; t < P; ++t) {
            // h is the hash of the word shifted by t.
            // f = 0: s = t, e = 1 for r, -1 for -r; f = 1: s = P - t, e = -1 for r, 1 for -r.
            const int s = reversed == 0 || t == 0 ? t : P - t;
            if (reversed == 0 && t == 0) {
                found.operations[found.count++] = {0, 0, false};  // the identity, which always holds
            } else if (h == same && !tryOperation(reversed, reversed == 0 ? 1 : -1, s)) {
                found.translationWithin = true;
                return found;
            }
            if (h == negated && !tryOperation(reversed, reversed == 0 ? -1 : 1, s)) {
                found.translationWithin = true;
                return found;
            }
            const auto first = static_cast<std::uint64_t>(word[at(t)]);
            h = (h - first * top) * BASE + first;
        }
    }
    std::sort(found.operations.begin(), found.operations.begin() + static_cast<std::ptrdiff_t>(found.count),
              [](const StackingOperation& a, const StackingOperation& b) { return a.point < b.point; });
    return found;
}

// The tilt of c of the ideal structure of a period: the staggers' sum less
// whole net vectors, (m a1 + n a2) / 3 with m and n in -1..1, as
// idealStructure takes it.
constexpr std::array<std::array<int, 2>, 6> STAGGER_STEPS = {{{1, 0}, {0, 1}, {-1, 1}, {-1, 0}, {0, -1}, {1, -1}}};

std::array<int, 2> cellTilt(std::span<const int> o) {
    const auto nearZero = [](int k) {  // k less a multiple of 3, in -1..1
        const int r = ((k % 3) + 3) % 3;
        return r == 2 ? -1 : r;
    };
    int m = 0;
    int n = 0;
    for (const int step : o) {
        m += STAGGER_STEPS[static_cast<std::size_t>(step)][0];
        n += STAGGER_STEPS[static_cast<std::size_t>(step)][1];
    }
    return {nearZero(m), nearZero(n)};
}

// The centre of each layer i of the period `o` in the cell whose c is tilted
// by (m a1 + n a2) / 3, in units of 1/(6P) of a1, a2 and c: the first
// `o.size()` entries of `centre`.
void centresOfLayers(std::span<const int> o, std::array<int, 2> tilt, std::span<std::array<int, 3>> centre) {
    const int P = static_cast<int>(o.size());
    const auto [m, n] = tilt;
    int u = 0;
    int v = 0;
    for (int i = 0; i < P; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (i > 0) {
            u += STAGGER_STEPS[static_cast<std::size_t>(o[at - 1])][0] + STAGGER_STEPS[static_cast<std::size_t>(o[at])][0];
            v += STAGGER_STEPS[static_cast<std::size_t>(o[at - 1])][1] + STAGGER_STEPS[static_cast<std::size_t>(o[at])][1];
        }
        centre[at] = {P * u - 2 * i * m, P * v - 2 * i * n, 6 * i};
    }
}

// The key that names the space-group type of a period's operations. The
// type is that of the operations in the cell's basis, which the period P,
// the tilt (m, n) of c (the rotations and the lattice) and the
// translations (in sixths of the net and Pths of c) determine. A change of
// origin leaves the type as it is, so that the translations are taken from
// the centre of the layer that gives the smallest list of them: polytypes
// whose operations differ only by where they act share one key.
std::string stackingKey(std::span<const int> o, const StackingOperations& found, std::array<int, 2> tilt) {
    const int P = static_cast<int>(o.size());
    const auto [m, n] = tilt;
    std::array<std::array<int, 3>, MAX_PERIOD> centre{};
    centresOfLayers(o, tilt, centre);
    const std::size_t count = found.count;
    std::vector<int> key = {P, m, n};
    for (std::size_t g = 0; g < count; ++g) key.push_back(found.operations[g].point);
    const std::size_t fixed = key.size();
    const int whole = 6 * P;
    std::vector<int> translations(3 * count);
    for (int j = 0; j < P; ++j) {
        for (std::size_t g = 0; g < count; ++g) {
            const StackingOperation& op = found.operations[g];
            const int image = op.reversed ? (op.shift - j + P) % P : (op.shift + j) % P;
            for (std::size_t c = 0; c < 3; ++c) {
                const int t = centre[static_cast<std::size_t>(image)][c] - centre[static_cast<std::size_t>(j)][c];
                translations[3 * g + c] = (t % whole + whole) % whole;
            }
        }
        if (j == 0 || std::lexicographical_compare(translations.begin(), translations.end(),
                                                   key.begin() + static_cast<std::ptrdiff_t>(fixed), key.end())) {
            key.resize(fixed);
            key.insert(key.end(), translations.begin(), translations.end());
        }
    }
    std::string bytes;
    appendBytes(bytes, key.data(), key.size());
    return bytes;
}

// The space group of a period's operations, named by spglib from them
// alone, without building the atoms and searching them: the rotations of
// the net in the basis of the cell (its c tilted by (m a1 + n a2) / 3) and
// the translations from the centre of layer 0, the origin, to that of its
// image. Nothing when a rotation is not whole in that basis, which a
// stacking operation always is.
std::optional<std::optional<SpaceGroup>> spaceGroupOfOperations(std::span<const int> o, const StackingOperations& found,
                                                                std::array<int, 2> tilt) {
    // Three kinds need no search of spglib's table of settings, the slow
    // part of naming a group: the identity alone is P1 in any cell; with the
    // inversion (whatever its translation: the centre moves to the origin)
    // P-1; with a twofold axis in the plane of the net C2, whatever its
    // screw part: the net's vectors project onto such an axis at half the
    // shortest of them along it, so that the lattice is centred about it.
    if (found.count == 1) return std::optional<SpaceGroup>{SpaceGroup{1, standardSpaceGroupSymbol(1)}};
    if (found.count == 2) {
        const int other = found.operations[0].point == IDENTITY ? found.operations[1].point : found.operations[0].point;
        if (other == INVERSION) return std::optional<SpaceGroup>{SpaceGroup{2, standardSpaceGroupSymbol(2)}};
        if (other >= FIRST_AXIS_IN_PLANE) return std::optional<SpaceGroup>{SpaceGroup{5, standardSpaceGroupSymbol(5)}};
    }
    const int P = static_cast<int>(o.size());
    const auto [m, n] = tilt;
    Matrix lattice{};  // columns a1, a2, c, as latticeOf
    const std::array<Vector, 3> cell = {Vector{A, 0.0, 0.0}, Vector{A / 2.0, A * SQRT3 / 2.0, 0.0},
                                        Vector{(m * A + n * A / 2.0) / 3.0, n * A * SQRT3 / 2.0 / 3.0, P * SPACING}};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t v = 0; v < 3; ++v) lattice[r][v] = cell[v][r];
    }
    const Matrix toFractional = inverse(lattice);
    std::vector<std::array<int, 3>> centre(static_cast<std::size_t>(P));
    centresOfLayers(o, tilt, centre);
    std::vector<std::array<std::array<int, 3>, 3>> rotations;
    std::vector<Vector> translations;
    for (std::size_t g = 0; g < found.count; ++g) {
        const StackingOperation& op = found.operations[g];
        const Matrix w = times(toFractional, times(netOperations()[static_cast<std::size_t>(op.point)], lattice));
        std::array<std::array<int, 3>, 3> whole{};
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t j = 0; j < 3; ++j) {
                whole[i][j] = static_cast<int>(std::lround(w[i][j]));
                if (std::abs(w[i][j] - whole[i][j]) >= 1e-6) return std::nullopt;
            }
        }
        rotations.push_back(whole);
        Vector t{};
        for (std::size_t c = 0; c < 3; ++c) {
            t[c] = wrap(centre[static_cast<std::size_t>(op.shift)][c] / (6.0 * P));
        }
        translations.push_back(t);
    }
    const SpglibSpacegroupType type = spglib::typeFromSymmetry(rotations, translations, lattice, SYMPREC);
    if (type.number < 1) return std::optional<SpaceGroup>{};
    return std::optional<SpaceGroup>{SpaceGroup{type.number, standardSpaceGroupSymbol(type.number)}};
}

// The space groups of periods with the identity alone, by P and tilt; the
// rest by the key of their operations, started afresh past MAX_STACKINGS
// keys (of a few hundred bytes at most).
constexpr std::size_t MAX_STACKINGS = 1 << 16;

struct StackingMemo {
    std::vector<std::optional<std::optional<SpaceGroup>>> identityOnly =
        std::vector<std::optional<std::optional<SpaceGroup>>>((MAX_PERIOD + 1) * 9);
    std::unordered_map<std::string, std::optional<SpaceGroup>> groups;
};

StackingMemo& stackingMemo() {
    thread_local StackingMemo known;
    return known;
}

}  // namespace

std::optional<SpaceGroup> stackingSpaceGroup(std::span<const int> orientations) {
    const std::size_t N = orientations.size();
    if (N == 0) return std::nullopt;
    // One period of the orientations (0..5), the first turned to 0.
    std::array<int, MAX_PERIOD> steps;  // set up to N
    if (N > steps.size()) return spaceGroupOf(idealStructure(orientations));
    for (std::size_t i = 0; i < N; ++i) {
        const int step = orientations[i];
        steps[i] = step >= 0 && step < 6 ? step : ((step % 6) + 6) % 6;
    }
    std::size_t period = N;
    for (std::size_t p = 1; p < N; ++p) {
        if (steps[p] != steps[0] || N % p != 0) continue;
        bool repeats = true;
        for (std::size_t i = p; i < N && repeats; ++i) repeats = steps[i] == steps[i - p];
        if (repeats) {
            period = p;
            break;
        }
    }
    const int first = steps[0];
    for (std::size_t i = 0; i < period; ++i) steps[i] = steps[i] >= first ? steps[i] - first : steps[i] - first + 6;
    const std::span<const int> o(steps.data(), period);

    const StackingOperations found = stackingOperations(o);
    if (found.translationWithin) return spaceGroupOf(idealStructure(orientations));
    const std::array<int, 2> tilt = cellTilt(o);
    StackingMemo& known = stackingMemo();
    if (found.count == 1) {  // the identity alone: one type per period and tilt
        auto& group = known.identityOnly[period * 9 + static_cast<std::size_t>(3 * (tilt[0] + 1) + tilt[1] + 1)];
        if (!group) {
            const auto fromOperations = spaceGroupOfOperations(o, found, tilt);
            group = fromOperations ? *fromOperations : search(idealStructure(orientations));
        }
        return *group;
    }
    std::string key = stackingKey(o, found, tilt);
    if (const auto seen = known.groups.find(key); seen != known.groups.end()) return seen->second;
    const auto fromOperations = spaceGroupOfOperations(o, found, tilt);
    const auto group = fromOperations ? *fromOperations : search(idealStructure(orientations));
    if (known.groups.size() >= MAX_STACKINGS) known.groups.clear();
    known.groups.emplace(std::move(key), group);
    return group;
}

std::optional<SpaceGroup> spaceGroupOf(const IdealStructure& st) {
    if (st.positions.empty()) return std::nullopt;
    std::string key;
    key.reserve(sizeof st.cell + st.kinds.size() * sizeof(int) + st.positions.size() * 3 * sizeof(double));
    appendBytes(key, st.cell.data(), st.cell.size());
    appendBytes(key, st.kinds.data(), st.kinds.size());
    appendBytes(key, st.positions.data(), st.positions.size());
    Memo& known = memo();
    if (const auto found = known.groups.find(key); found != known.groups.end()) return found->second;
    const auto group = search(st);
    if (known.bytes + key.size() > MEMO_BYTES) forgetSpaceGroups();
    known.bytes += key.size();
    known.groups.emplace(std::move(key), group);
    return group;
}

void forgetSpaceGroups() {
    memo() = Memo{};
    stackingMemo() = StackingMemo{};
}

std::optional<SpaceGroup> spaceGroupBySpglibSearch(const IdealStructure& structure) {
    if (structure.positions.empty()) return std::nullopt;
    return spglibSearch(structure);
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

std::optional<IdealSpaceGroup> idealSpaceGroupOf(const Analysis& a) {
    if (!a.closes || a.passes.empty()) return std::nullopt;
    const auto group = stackingSpaceGroup(a.passes.front().orientations);
    if (!group) return std::nullopt;
    return IdealSpaceGroup{*group, group->number == classicSpaceGroupNumber(a.spaceGroup)};
}

std::optional<IdealSpaceGroup> idealSpaceGroupOf(std::span<const int> rtw, std::string_view classicSymbol) {
    if (rtw.empty() || rtw.size() > static_cast<std::size_t>(maxLayers) || !closes(rtw)) return std::nullopt;
    // The orientations of the layers, the first 0: the ideal structure is
    // the same for every turn of the whole.
    std::array<int, maxLayers> orientations{};
    for (std::size_t i = 1; i < rtw.size(); ++i) {
        const int symbol = rtw[i - 1] >= 0 && rtw[i - 1] < 6 ? rtw[i - 1] : (rtw[i - 1] % 6 + 6) % 6;
        const int o = orientations[i - 1] + symbol;
        orientations[i] = o >= 6 ? o - 6 : o;
    }
    const auto group = stackingSpaceGroup(std::span<const int>(orientations.data(), rtw.size()));
    if (!group) return std::nullopt;
    return IdealSpaceGroup{*group, group->number == classicSpaceGroupNumber(classicSymbol)};
}

namespace {

// A symbol without spaces, its screw axes written d_s and its bars -d:
// "P 3(1) 1 2", "P3₁12" and "P3_112" alike give "P3_112", "P3̄m1" (a
// combining macron or overline) gives "P-3m1".
std::string symbolKey(std::string_view text) {
    std::string key;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ') continue;
        const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0; };
        if (byte(i) == 0xE2 && byte(i + 1) == 0x82 && byte(i + 2) >= 0x80 && byte(i + 2) <= 0x89) {  // ₀..₉
            key += '_';
            key += static_cast<char>('0' + (byte(i + 2) - 0x80));
            i += 2;
            continue;
        }
        // A combining macron or overline: a bar on the digit before.
        if (byte(i) == 0xCC && (byte(i + 1) == 0x84 || byte(i + 1) == 0x85) && !key.empty()) {
            key.insert(key.size() - 1, 1, '-');
            i += 1;
            continue;
        }
        if (c == '(' && i + 2 < text.size() && text[i + 2] == ')') {
            key += '_';
            key += text[i + 1];
            i += 2;
            continue;
        }
        key += c;
    }
    return key;
}

// spglib's database, by number: the standard symbol (that of the first Hall
// number of each space group) and every symbol of every setting.
struct SpaceGroupNames {
    std::array<std::string, 231> standard;
    std::unordered_map<std::string, int> numbers;
};

const SpaceGroupNames& spaceGroupNames() {
    static const SpaceGroupNames names = [] {
        SpaceGroupNames n;
        for (int hall = 1; hall <= 530; ++hall) {
            const SpglibSpacegroupType type = spglib::typeOfHallNumber(hall);
            if (type.number < 1 || type.number > 230) continue;
            std::string& standard = n.standard[static_cast<std::size_t>(type.number)];
            if (standard.empty()) standard = type.international_short;
            n.numbers.emplace(symbolKey(type.international_short), type.number);
            n.numbers.emplace(symbolKey(type.international_full), type.number);
        }
        return n;
    }();
    return names;
}

}  // namespace

std::string standardSpaceGroupSymbol(int number) {
    if (number < 1 || number > 230) return {};
    return spaceGroupNames().standard[static_cast<std::size_t>(number)];
}

int spaceGroupNumberNamed(std::string_view text) {
    if (!text.empty() && text.size() <= 3 && std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        const int number = std::stoi(std::string(text));
        return number >= 1 && number <= 230 ? number : 0;
    }
    const auto& numbers = spaceGroupNames().numbers;
    if (const auto found = numbers.find(symbolKey(text)); found != numbers.end()) return found->second;
    // The CIF's spelling, with the screw axes' digits side by side ("P 31 1
    // 2", as kerv's own CIFs and gemmi write it), and the other settings
    // gemmi knows. A symbol starts with its lattice's capital letter.
    if (text.empty() || text.front() < 'A' || text.front() > 'Z') return 0;
    const gemmi::SpaceGroup* group = gemmi::find_spacegroup_by_name(std::string(text));
    return group ? group->number : 0;
}

}  // namespace kerv
