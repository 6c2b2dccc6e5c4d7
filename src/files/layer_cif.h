// A mica layer read from a crystal structure in a small-molecule CIF.
//
//     const kerv::LayerModel layer = kerv::layerFromCif("phlogopite.cif", 1);
//     layer.name     // "phlogopite.cif:1"
//     layer.stagger  // {0.333, 0.0}
//
// The layer is taken from the cell by kerv::layerOf (kerv/layer.h), which
// says which settings of the cell are accepted and how the layer's own frame
// is set up.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kerv/layer.h"

namespace kerv {

// A CIF that gives no mica layer; what() reads "FILE: what is wrong".
struct LayerFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Layer `index` (1 = the lowest of the cell, resting on the cation plane of
// smallest height >= 0) of the structure in the CIF at `path`, in the
// layer's own frame. The first data block with atom sites is read; the
// atoms of its asymmetric unit are expanded by the symmetry operations it
// lists (_space_group_symop_operation_xyz or _symmetry_equiv_pos_as_xyz),
// or else by those of its space group's Hermann-Mauguin name, or else taken
// as they are (P1). The element of a site is its _atom_site_type_symbol, or
// else read from the front of its label ("Si1", "O-H6"). Occupancies and
// displacement parameters as given: U_iso, or B_iso / 8π², or the mean of
// U11, U22 and U33; 0 when none. The name is "FILE.cif:i" (the file's
// name without its folder), the source the path.
//
// Throws LayerFileError when the file cannot be read or parsed, has no
// cell, no atoms, an atom of no known element or with no position, a cell
// in a setting that is not a mica's, no interlayer cations, or fewer layers
// than `index`.
LayerModel layerFromCif(const std::string& path, int index);

// The real layers that a name gives, as `kerv match --layer` takes it: both
// kinds for "auto" (the dioctahedral first), "dioctahedral", "trioctahedral",
// or "FILE.cif[:i]", layer i (1 without) of the structure in the CIF.
// Throws LayerFileError as layerFromCif does; any other name is taken for a
// file.
std::vector<LayerModel> layerModelsNamed(const std::string& name);

// The file and the layer that a name of layerModelsNamed gives: "FILE.cif:2"
// is layer 2 of FILE.cif, "FILE.cif" layer 1. Nothing for the layers kerv
// knows by name (auto, dioctahedral, trioctahedral, points).
struct LayerFileName {
    std::string path;
    int index = 1;
};
std::optional<LayerFileName> layerFileNamed(const std::string& name);

}  // namespace kerv
