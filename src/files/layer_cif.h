// A mica layer read from a crystal structure in a small-molecule CIF.
//
//     const kerv::LayerModel layer = kerv::layerFromCif("phlogopite.cif", 1).layer;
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
#include <string_view>
#include <vector>

#include "kerv/layer.h"

namespace kerv {

// A CIF that gives no mica layer; what() reads "FILE: what is wrong".
struct LayerFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A layer read from a file, and what the reader has to tell the user of
// it: each note "FILE: what", to be said once (elements taken from labels,
// atoms taken as one).
struct LayerFromFile {
    LayerModel layer;
    std::vector<std::string> notes;
};

// Layer `index` (1 = the lowest of the cell, resting on the cation plane of
// smallest height >= 0) of the structure in the CIF at `path`, in the
// layer's own frame. The file is read whole first, so a pipe or a /proc
// file is read as a file is. The first data block with atom sites is read;
// the atoms of its asymmetric unit are expanded by the symmetry operations
// it lists (_space_group_symop_operation_xyz or _symmetry_equiv_pos_as_xyz),
// or else by those of its space group's Hermann-Mauguin name, or else taken
// as they are (P1).
//
// The cell: three lengths from shortestCellEdge to longestCellEdge and
// three angles strictly between 0 and 180°; alpha and gamma are 90° when not
// given (or '.'), beta is needed (a mica's cell is most often monoclinic,
// and a lost beta would move every layer).
//
// The element of a site is its _atom_site_type_symbol, or else read from
// the front of its label (elementOfLabel), with a note that names any label
// read as an element that micas seldom hold ('Os1' read as Os).
// Occupancies (1 when not given) and displacement parameters as given:
// U_iso, or B_iso / 8π², or the mean of U11, U22 and U33; 0 when none.
// Numbers are CIF numbers (cifNumber) in their ranges: positions within
// ±100, occupancies in (0, 1] (1.01 is still taken), U from 0 to 1 Å², B
// from 0 to 80 Å². The name is "FILE.cif:i" (the file's name without its
// folder), the source the path.
//
// Throws LayerFileError when the file cannot be read or parsed, has no
// cell or one that is none, no atoms, an atom of no known element, with no
// position or a number that is none or out of its range, a cell in a
// setting that is not a mica's, no interlayer cations, or fewer layers than
// `index`. The message names the item and its value.
LayerFromFile layerFromCif(const std::string& path, int index);

// The real layers that a name gives, as `kerv match --layer` takes it: both
// kinds for "auto" (the dioctahedral first), "dioctahedral", "trioctahedral",
// or "FILE.cif[:i]", layer i (1 without) of the structure in the CIF, with
// the notes of its reading. Throws LayerFileError as layerFromCif does; any
// other name is taken for a file.
struct NamedLayers {
    std::vector<LayerModel> models;
    std::vector<std::string> notes;
};
NamedLayers layerModelsNamed(const std::string& name);

// A number as a CIF writes it: a sign, digits with a decimal point, an
// exponent, and a standard uncertainty in parentheses that is dropped
// ("0.5(1)" is 0.5). Nothing for anything else ("0,5", "inf", "nan", "?")
// and for a number too large for a double.
std::optional<double> cifNumber(std::string_view text);

// The element that the front of a site label names: its leading letter, or
// its two leading letters where they name an element ("Oa", "O-H", "OH" are
// O; "AlT1" is Al; "Os1" is osmium). Nothing where neither names one.
std::optional<std::string> elementOfLabel(std::string_view label);

// The file and the layer that a name of layerModelsNamed gives: "FILE.cif:2"
// is layer 2 of FILE.cif, "FILE.cif" layer 1. Nothing for the layers kerv
// knows by name (auto, dioctahedral, trioctahedral, points).
struct LayerFileName {
    std::string path;
    int index = 1;
};
std::optional<LayerFileName> layerFileNamed(const std::string& name);

}  // namespace kerv
