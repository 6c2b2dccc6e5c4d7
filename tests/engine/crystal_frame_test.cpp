// The crystal's cell placed in the standard frame: rows and positions checked
// against the reciprocal vectors worked out here from the cell's axes, for
// an orthohexagonal (monoclinic, triclinic) and a hexagonal cell, and the
// cells refused; the index on the cell comes back from the place.
#include "kerv/crystal_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace kerv {
namespace {

using Vector = std::array<double, 3>;

Vector cross(const Vector& u, const Vector& v) {
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}
double dot(const Vector& u, const Vector& v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; }
Vector scaled(const Vector& u, double s) { return {u[0] * s, u[1] * s, u[2] * s}; }
Vector sum(const Vector& u, const Vector& v) { return {u[0] + v[0], u[1] + v[1], u[2] + v[2]}; }

// The cell's axes in a frame of its own: a along z-x, b anywhere; what the
// frame is does not matter to dot products.
struct Axes {
    Vector a, b, c;
};

Axes axesOf(const CrystalCell& cell) {
    const double d = std::numbers::pi / 180;
    // a in a tilted direction, so that nothing depends on a along x.
    const Vector ua = {std::cos(0.3), 0, std::sin(0.3)};
    const Vector side = {0, 1, 0};
    const Vector a = scaled(ua, cell.a);
    const Vector b = scaled(sum(scaled(ua, std::cos(cell.gamma * d)), scaled(side, std::sin(cell.gamma * d))), cell.b);
    const Vector normal = cross(ua, side);
    const double cx = std::cos(cell.beta * d);
    const double cy = (std::cos(cell.alpha * d) - std::cos(cell.beta * d) * std::cos(cell.gamma * d)) /
                      std::sin(cell.gamma * d);
    const double cz = std::sqrt(1 - cx * cx - cy * cy);
    const Vector c = scaled(sum(sum(scaled(ua, cx), scaled(side, cy)), scaled(normal, cz)), cell.c);
    return {a, b, c};
}

// Q = H a* + K b* + L c*.
Vector reciprocal(const Axes& x, int h, int k, int l) {
    const double volume = dot(x.a, cross(x.b, x.c));
    const Vector as = scaled(cross(x.b, x.c), 1 / volume);
    const Vector bs = scaled(cross(x.c, x.a), 1 / volume);
    const Vector cs = scaled(cross(x.a, x.b), 1 / volume);
    return sum(sum(scaled(as, h), scaled(bs, k)), scaled(cs, l));
}

Vector unitNormal(const Axes& x) {
    const Vector n = cross(x.a, x.b);
    return scaled(n, 1 / std::sqrt(dot(n, n)));
}

TEST(CrystalFrame, OrthohexagonalCellsKeepTheRowAndMoveLAlongTheStackingDirection) {
    const std::vector<CrystalCell> cells = {
        {5.3, 9.2, 10.2, 90, 100, 90},       // 1M-like
        {5.3, 9.2, 20.1, 90, 95.7, 90},      // 2M1-like
        {5.2, 9.1, 10.3, 91.5, 99.2, 89.3},  // triclinic
        {5.3, 9.2, 10.0, 90, 90, 90},        // c normal to the layers
    };
    const std::vector<std::array<int, 3>> reflections = {{0, 2, 0}, {1, 1, 3}, {-1, 1, -2}, {2, 0, 5}, {-3, -5, 7}, {4, 6, -11}};
    for (const CrystalCell& cell : cells) {
        const CrystalFrame frame(cell);
        EXPECT_EQ(frame.setting(), LayerNetSetting::Orthohexagonal);
        const Axes axes = axesOf(cell);
        const Vector n = unitNormal(axes);
        for (const auto& [h, k, l] : reflections) {
            const StandardPlace p = frame.place(h, k, l);
            EXPECT_EQ(p.row, (ReciprocalRow{h, k}));
            EXPECT_NEAR(p.l, dot(reciprocal(axes, h, k, l), n) * dot(axes.c, n), 1e-9)
                << cell.alpha << " " << cell.beta << " " << h << " " << k << " " << l;
        }
    }
    // 1M-like: ζ N = L − H c cos β / a = L + 0.33419 H, whatever K.
    const CrystalFrame oneM({5.3, 9.2, 10.2, 90, 100, 90});
    EXPECT_NEAR(oneM.place(3, 5, 2).l, 2 + 3 * 0.334191, 1e-6);
    EXPECT_NEAR(oneM.place(-1, 1, 0).l, -0.334191, 1e-6);
    EXPECT_NEAR(CrystalFrame({5.3, 9.2, 10.0, 90, 90, 90}).place(3, 5, 2).l, 2, 1e-12);
}

TEST(CrystalFrame, AHexagonalCellGoesOverToTheCentredCellOfTheSameNet) {
    const CrystalCell cell = {5.31, 5.31, 30.0, 90, 90, 120};  // 3T-like
    const CrystalFrame frame(cell);
    EXPECT_EQ(frame.setting(), LayerNetSetting::Hexagonal);
    const Axes axes = axesOf(cell);
    // The standard net's axes: a_o = a, b_o of length √3 a normal to it, on b's side.
    const Vector ao = axes.a;
    const Vector normal = unitNormal(axes);
    const Vector bo = scaled(cross(normal, axes.a), std::numbers::sqrt3);
    for (const auto& [h, k, l] : std::vector<std::array<int, 3>>{{1, 0, 0}, {0, 1, 4}, {1, 1, -2}, {-2, 1, 5}, {3, -4, 1}}) {
        const StandardPlace p = frame.place(h, k, l);
        EXPECT_EQ((p.row.h + p.row.k) % 2, 0);
        // The in-plane reciprocal vector is the same on both nets: its
        // products with the standard axes are the row's indices.
        const Vector q = reciprocal(axes, h, k, l);
        EXPECT_NEAR(dot(q, ao), p.row.h, 1e-9);
        EXPECT_NEAR(dot(q, bo), p.row.k, 1e-9);
        EXPECT_NEAR(p.l, l, 1e-9);
    }
}

// The views name a reflection by its index on the user's cell: what place
// put at (row, l) comes back as the (H K L) it came from, in either setting.
TEST(CrystalFrame, TheIndexOnTheCellIsTheInverseOfThePlace) {
    const std::vector<CrystalCell> cells = {
        {5.3, 9.2, 10.2, 90, 100, 90},       // 1M-like
        {5.2, 9.1, 10.3, 91.5, 99.2, 89.3},  // triclinic
        {5.31, 5.31, 30.0, 90, 90, 120},     // hexagonal, 3T-like
        {5.3, 5.3, 20.0, 92, 97, 119},       // hexagonal net, c tilted
    };
    const std::vector<CellIndex> reflections = {{0, 2, 0}, {1, 1, 3}, {-1, 1, -2}, {2, 0, 5}, {-3, -5, 7}, {4, 6, -1100}};
    for (const CrystalCell& cell : cells) {
        const CrystalFrame frame(cell);
        for (const CellIndex& r : reflections) {
            const StandardPlace p = frame.place(r.h, r.k, r.l);
            EXPECT_EQ(frame.index(p.row, p.l), r) << cell.gamma << ": " << r.h << " " << r.k << " " << r.l;
        }
    }
}

TEST(CrystalFrame, RefusesCellsThatAreNoMicaCells) {
    const std::string expects = "; kerv expects b/a near 1.732 with gamma 90, or a = b with gamma 120";
    const std::vector<std::pair<CrystalCell, std::string>> cases = {
        {{5.3, 6.36, 10, 90, 90, 90}, "the cell's a and b do not span a mica layer net: b/a = 1.20, gamma = 90.0" + expects},
        {{5.3, 5.3, 10, 90, 90, 90}, "the cell's a and b do not span a mica layer net: b/a = 1.00, gamma = 90.0" + expects},
        {{5.3, 9.2, 10, 90, 90, 120}, "the cell's a and b do not span a mica layer net: b/a = 1.74, gamma = 120.0" + expects},
        {{5.3, 9.2, 10, 90, 90, 94}, "the cell's a and b do not span a mica layer net: b/a = 1.74, gamma = 94.0" + expects},
        {{9.2, 5.3, 10, 90, 90, 90}, "the cell's a and b do not span a mica layer net: b/a = 0.58, gamma = 90.0" + expects},
        {{5.3, 9.2, 0, 90, 90, 90}, "the cell's edges a, b and c must be positive"},
        {{5.3, 9.2, 10, 90, 180, 90}, "the cell's angles alpha, beta and gamma must lie between 0 and 180 degrees"},
        {{5.3, 9.2, NAN, 90, 90, 90}, "the cell has a value that is not a finite number"},
        {{5.3, 9.2, 10, 20, 160, 90}, "the cell's angles alpha = 20.0, beta = 160.0, gamma = 90.0 span no volume"},
    };
    for (const auto& [cell, message] : cases) {
        try {
            CrystalFrame frame(cell);
            ADD_FAILURE() << "accepted " << cell.a << " " << cell.b << " " << cell.gamma;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    EXPECT_THROW(CrystalFrame({5.3, 9.2, 10, 90, 90, 90}).place(0, 2, maxPlacedIndex + 1), std::invalid_argument);
}

}  // namespace
}  // namespace kerv
