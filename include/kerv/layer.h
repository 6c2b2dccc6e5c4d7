// A real mica layer: the atoms between two neighbouring planes of interlayer
// cations, with the cations of the lower plane, as the ranking of polytypes
// by their structure factor uses it.
//
// The layer's own frame: the orthohexagonal C-centred cell of the layer net,
// a along the layer's stagger and b = √3 a at +90° (counter-clockwise, c*
// towards the viewer), heights along c* in units of the layer spacing d. The
// lower interlayer cation plane is at height 0, the upper one at height 1 and
// displaced by the stagger, which points roughly along +a (about a/3).
//
//     const kerv::LayerModel layer = kerv::dioctahedralLayer();
//     layer.stagger        // {0.39, 0.0}: the interlayer cations above sit 0.39 a further along a
//
// Nothing here reads or writes anything.
#pragma once

#include <string>
#include <vector>

namespace kerv {

// What is scattered: X-rays (the default) or electrons.
enum class Radiation { XRay, Electron };

// One atom site of a layer, in the layer's own frame.
struct LayerAtom {
    std::string element;  // chemical symbol: "K", "Si", "O", ...
    double x = 0;         // fraction of a
    double y = 0;         // fraction of b (b = √3 a)
    double z = 0;         // height above the lower cation plane, fraction of d; 0 <= z < 1
    double occupancy = 1;
    double uIso = 0;      // isotropic displacement parameter U, Å²
};

// An in-plane vector in fractions of a and b of the layer's own frame.
struct InPlane {
    double x = 0;
    double y = 0;
    bool operator==(const InPlane&) const = default;
};

struct LayerModel {
    std::string name;    // "trioctahedral", "dioctahedral", or "FILE.cif:i"
    std::string source;  // where the atoms come from: a citation, or the file
    double a = 0;        // the net's a, Å (b = √3 a)
    double spacing = 0;  // d, the layer spacing along c*, Å
    // The layer's own stagger: from a lower interlayer cation to the one
    // above it, both of the same C-centred lattice.
    InPlane stagger;
    // Every atom of one C-centred cell of the layer (both copies of each site
    // under the centring), the cations of the lower plane among them, those
    // of the upper plane not.
    std::vector<LayerAtom> atoms;
};

// A trioctahedral layer (1M phlogopite) and a dioctahedral layer (the layer
// of 2M1 muscovite), from published refinements; the source is in each.
const LayerModel& trioctahedralLayer();
const LayerModel& dioctahedralLayer();

}  // namespace kerv
