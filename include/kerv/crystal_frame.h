// From a crystal's own cell to the standard frame of the matching: a
// reflection (H K L) indexed on the cell becomes a row (h k) of the
// orthohexagonal C-centred cell of the layer net and a position l = ζ N
// along that row (see kerv/matching.h).
//
//     const kerv::CrystalFrame frame({5.3, 9.2, 10.2, 90, 100, 90});  // 1M-like
//     frame.place(1, 1, 2)   // row (1 1), l = 2 + 0.334
//
// What is assumed of the cell, the usual setting of mica cells:
//   - the layers lie in the cell's a, b plane; the stacking direction is c*;
//   - a and b span the layer net in one of two ways:
//       orthohexagonal: γ near 90°, b/a near √3 (C-centred: H + K even);
//       hexagonal: a near b, γ near 120° (e.g. 3T, 2H);
//     any other a, b is refused;
//   - the cell's c spans the whole period of N layers, so that its height
//     above the layers, c·n (n the unit normal), is N times the layer spacing.
//     N itself is not needed.
//
// The row of (H K L) is exact integer arithmetic on the cell's own net
// vectors: orthohexagonal (h k) = (H K); hexagonal, with the C-cell
// a_o = a, b_o = a + 2b, (h k) = (H, H + 2K). The reciprocal vector's part
// in the layer plane is the same either way, and a cell a few per cent off
// the ideal b/a = √3 still gives whole-numbered rows.
//
// The position is ζ N = (Q·n)(c·n), Q = H a* + K b* + L c*: ζ N = L for a
// cell whose c is normal to the layers, and for a monoclinic cell (γ = α =
// 90°) ζ N = L − H c cos β / a, e.g. L + H/3 for the ideal 1M cell.
//
// Nothing here reads or writes anything.
#pragma once

#include <cmath>
#include <optional>

#include "kerv/crystal_cell.h"
#include "kerv/matching.h"  // ReciprocalRow

namespace kerv {

// How the cell's a and b span the layer net.
enum class LayerNetSetting {
    Orthohexagonal,  // b ≈ √3 a, γ ≈ 90°
    Hexagonal,       // a ≈ b, γ ≈ 120°
};

// How far a cell may be from an ideal net and still be taken for one.
inline constexpr double netRatioTolerance = 0.03;  // relative, on b/a
inline constexpr double netAngleTolerance = 3.0;   // degrees, on γ

// The largest index, in magnitude, that CrystalFrame::place takes.
inline constexpr int maxPlacedIndex = 100000000;

// A reflection placed in the standard frame.
struct StandardPlace {
    ReciprocalRow row;  // h + k is even only if the cell is a C-centred one
    double l = 0;       // ζ N
};

// A reflection's index (H K L) on a crystal's own cell.
struct CellIndex {
    int h = 0;
    int k = 0;
    int l = 0;
    bool operator==(const CellIndex&) const = default;
};

class CrystalFrame {
public:
    // Throws std::invalid_argument for a cell that is no cell (an edge not
    // positive, an angle outside 0..180°, angles that span no volume, a
    // value not finite), or whose a and b do not span a mica layer net:
    // "the cell's a and b do not span a mica layer net: b/a = 1.20, gamma =
    // 90.0; kerv expects b/a near 1.732 with gamma 90, or a = b with gamma
    // 120".
    explicit CrystalFrame(const CrystalCell& cell);

    const CrystalCell& cell() const { return cell_; }
    LayerNetSetting setting() const { return setting_; }

    // The reflection (H K L) of the cell in the standard frame. The row may
    // have h + k odd: then (H K L) is no reflection of a C-centred cell, and
    // the cell or its setting is not the one the data were indexed on.
    // Throws std::invalid_argument for an index beyond maxPlacedIndex.
    StandardPlace place(int h, int k, int l) const;

    // The cell's c along the stacking direction, c·n = 1/|c*| (c sin β for
    // the usual monoclinic setting), Å.
    double height() const { return height_; }

    // The reflection of the cell that `place` put at (row, l), so that the
    // views can name a reflection as the user's file indexed it: the
    // inverse of place, L rounded to the nearest whole number.
    CellIndex index(ReciprocalRow row, double l) const;

private:
    CrystalCell cell_;
    LayerNetSetting setting_ = LayerNetSetting::Orthohexagonal;
    // ζ N = L + perH H + perK K.
    double perH_ = 0;
    double perK_ = 0;
    double height_ = 0;
};

// The layer spacing of the ideal mica layer of point layers, Å.
inline constexpr double idealLayerSpacing = 10.0;

// How far the cell's height may lie from a whole number of layers, in
// layers: a cell farther off is not the N-layer cell of the crystal.
inline constexpr double periodTolerance = 0.05;

// The period of the crystal that a cell spans, in layers of `spacing` Å.
struct CellPeriod {
    double height = 0;   // the cell's c along c*, Å
    double spacing = 0;  // the layer spacing, Å
    double ratio = 0;    // height / spacing
    int layers = 0;      // the whole number nearest the ratio, at least 1
    // Whether the ratio lies within periodTolerance of `layers`.
    bool whole() const { return std::abs(ratio - layers) <= periodTolerance; }
};
CellPeriod periodOf(const CrystalFrame& frame, double spacing);

}  // namespace kerv
