// The stacking of a polytype built from a real layer, drawn as the textbook
// figures of the mica polytypes draw it: an SVG picture of the structure
// projected along b (looking down y), a across and c* up, so that the
// stagger of each layer over the one below shows as a shift to the side.
//
// Every atom of one period is a disc coloured and sized by its element
// (interlayer cations large, the cations of the tetrahedra and octahedra
// medium, the anions small), drawn from the far side to the near one; the
// neighbouring cells along a, and the atoms on the base of the cell again at
// its top, are drawn faded to guide the eye. The cell outline, the layers'
// numbers, a title (the RTW symbols, the layer and the space group) and a
// legend of the elements complete it. The renderer does no input or output;
// the same input gives the same bytes.
#pragma once

#include <string>

#include "kerv/polytype_structure.h"

namespace kerv {

// What the picture says besides the structure.
struct StructurePictureCaption {
    std::string title = {};       // the record's title, as bytes (shown as UTF-8, or else Latin-1); "" for none
    std::string spaceGroup = {};  // e.g. "C2/c (No. 15)"; "" when not known
};

// The picture of `structure` (stackLayers). Throws std::invalid_argument for
// a structure without atoms or with a flat cell.
std::string structurePicture(const PolytypeStructure& structure, const StructurePictureCaption& caption);

}  // namespace kerv
