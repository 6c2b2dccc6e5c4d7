#include "kerv/crystal_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <string>

namespace kerv {

namespace {

double radians(double degrees) { return degrees * std::numbers::pi / 180; }

// The cosine of an angle in degrees, 0 for a right angle exactly, so that a
// c normal to the layers gives ζ N = L exactly.
double cosine(double degrees) { return degrees == 90 ? 0 : std::cos(radians(degrees)); }

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

CrystalFrame::CrystalFrame(const CrystalCell& cell) : cell_(cell) {
    const double values[] = {cell.a, cell.b, cell.c, cell.alpha, cell.beta, cell.gamma};
    for (const double v : values) {
        if (!std::isfinite(v)) throw std::invalid_argument("the cell has a value that is not a finite number");
    }
    if (!(cell.a > 0 && cell.b > 0 && cell.c > 0)) {
        throw std::invalid_argument("the cell's edges a, b and c must be positive");
    }
    for (const double angle : {cell.alpha, cell.beta, cell.gamma}) {
        if (!(angle > 0 && angle < 180)) {
            throw std::invalid_argument("the cell's angles alpha, beta and gamma must lie between 0 and 180 degrees");
        }
    }

    const double ratio = cell.b / cell.a;
    const double sqrt3 = std::numbers::sqrt3;
    if (std::abs(ratio / sqrt3 - 1) <= netRatioTolerance && std::abs(cell.gamma - 90) <= netAngleTolerance) {
        setting_ = LayerNetSetting::Orthohexagonal;
    } else if (std::abs(ratio - 1) <= netRatioTolerance && std::abs(cell.gamma - 120) <= netAngleTolerance) {
        setting_ = LayerNetSetting::Hexagonal;
    } else {
        throw std::invalid_argument("the cell's a and b do not span a mica layer net: b/a = " + fixed(ratio, 2) +
                                    ", gamma = " + fixed(cell.gamma, 1) +
                                    "; kerv expects b/a near 1.732 with gamma 90, or a = b with gamma 120");
    }

    // Cartesian axes: a along x, b in the x, y plane, the layer normal n = z.
    const double ca = cosine(cell.alpha);
    const double cb = cosine(cell.beta);
    const double cg = cosine(cell.gamma);
    const double sg = std::sin(radians(cell.gamma));
    const double bx = cell.b * cg;
    const double by = cell.b * sg;
    const double cx = cell.c * cb;
    const double cy = cell.c * (ca - cb * cg) / sg;
    const double cz2 = cell.c * cell.c - cx * cx - cy * cy;
    if (!(cz2 > 1e-12 * cell.c * cell.c)) {
        throw std::invalid_argument("the cell's angles alpha = " + fixed(cell.alpha, 1) + ", beta = " +
                                    fixed(cell.beta, 1) + ", gamma = " + fixed(cell.gamma, 1) + " span no volume");
    }
    // With V = a by cz: Q·n = (H (bx cy − by cx) − K a cy + L a by) / V, and
    // ζ N = (Q·n) cz = L + H (bx cy − by cx) / (a by) − K cy / by.
    perH_ = (bx * cy - by * cx) / (cell.a * by);
    perK_ = -cy / by;
    height_ = std::sqrt(cz2);
}

CellPeriod periodOf(const CrystalFrame& frame, double spacing) {
    if (!(spacing > 0)) throw std::invalid_argument("a layer spacing must be positive");
    CellPeriod period;
    period.height = frame.height();
    period.spacing = spacing;
    period.ratio = period.height / spacing;
    period.layers = std::max(1, static_cast<int>(std::min(std::nearbyint(period.ratio), 1e6)));
    return period;
}

StandardPlace CrystalFrame::place(int h, int k, int l) const {
    if (std::abs(h) > maxPlacedIndex || std::abs(k) > maxPlacedIndex || std::abs(l) > maxPlacedIndex) {
        throw std::invalid_argument("the indices " + std::to_string(h) + " " + std::to_string(k) + " " +
                                    std::to_string(l) + " are beyond " + std::to_string(maxPlacedIndex));
    }
    StandardPlace out;
    out.row = setting_ == LayerNetSetting::Orthohexagonal ? ReciprocalRow{h, k} : ReciprocalRow{h, h + 2 * k};
    out.l = l + perH_ * h + perK_ * k;
    return out;
}

CellIndex CrystalFrame::index(ReciprocalRow row, double l) const {
    const int h = row.h;
    const int k = setting_ == LayerNetSetting::Orthohexagonal ? row.k : (row.k - row.h) / 2;
    return {h, k, static_cast<int>(std::lround(l - perH_ * h - perK_ * k))};
}

}  // namespace kerv
