// A crystal's cell as crystallographers give it: the edges a, b, c in
// ångström and the angles α, β, γ in degrees (90° unless given). The cell
// of a mica has a and b in the layer plane and c* along the stacking. It
// places reflections in the standard frame (crystal_frame.h) and gives a
// structure's layers (layer.h). C++17-clean: the CIF readers include it.
#pragma once

namespace kerv {

struct CrystalCell {
    double a = 0, b = 0, c = 0;
    double alpha = 90, beta = 90, gamma = 90;

    bool operator==(const CrystalCell& other) const {
        return a == other.a && b == other.b && c == other.c && alpha == other.alpha && beta == other.beta &&
               gamma == other.gamma;
    }
    bool operator!=(const CrystalCell& other) const { return !(*this == other); }
};

}  // namespace kerv
