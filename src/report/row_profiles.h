// The views of `kerv rows`: the intensity per layer along each row as a plain
// table, as JSON Lines (one object per row), and drawn as an SVG picture.
#pragma once

#include <string>
#include <vector>

#include "kerv/layer_row.h"
#include "kerv/matching.h"
#include "kerv/stacking_rows.h"

namespace kerv {

// What the views show of a run.
struct RowProfiles {
    std::string chain;          // as written
    std::size_t states = 0;     // of the chain
    int reichweite = 0;
    std::string layerName;
    std::string thickness;      // as given: "40", "inf", "lognormal:40:0.5"
    bool infinite = true;       // crystals without end
    Averaging averaging = Averaging::SingleCrystal;
    ZetaGrid grid;
    std::vector<ReciprocalRow> rows;
    std::vector<RowIntensity> intensities;  // by row
};

// Comment lines (#) naming the chain, layer and thickness; then one line
// per point, "h k zeta intensity"; for crystals without end the sharp
// reflections after, "h k zeta weight" under their own heading.
std::string rowsTable(const RowProfiles& result);

// One JSON object per row: {"h", "k", "chain", "layer", "thickness",
// "averaging", "zeta": {"first", "step", "points"}, "intensity": [...],
// "sharp": [{"zeta", "weight"}...]} ("sharp" for crystals without end only).
std::string rowsJsonLines(const RowProfiles& result);

// The rows one above the other, ζ across and the intensity per layer up on a
// logarithmic scale: the streak as a line, each sharp reflection a stem up
// to its weight over one step of the grid (the height it would have, spread
// over one point).
std::string rowsPicture(const RowProfiles& result);

}  // namespace kerv
