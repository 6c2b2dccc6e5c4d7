// A small layer for the tests of the ranking with real layers: a few
// atoms, lacking the ideal layer's symmetry.
#pragma once

#include <cmath>
#include <vector>

#include "kerv/layer.h"

namespace kerv {

// A layer of six sites (twelve atoms in the C-cell), no centre of symmetry;
// `vacant` leaves the Al site empty, as a dioctahedral layer leaves one of
// its octahedral sites.
inline LayerModel smallLayer(InPlane stagger, bool vacant = false) {
    LayerModel layer;
    layer.name = vacant ? "small vacant" : "small";
    layer.a = 5.2;
    layer.spacing = 10.0;
    layer.stagger = stagger;
    const std::vector<LayerAtom> sites = {{"K", 0.0, 0.0, 0.0},    {"Si", 0.08, 0.17, 0.27}, {"O", 0.31, 0.12, 0.36},
                                          {"Mg", 0.17, 0.33, 0.5}, {"Al", 0.52, 0.16, 0.5},  {"O", 0.22, 0.64, 0.71}};
    for (const LayerAtom& site : sites) {
        if (vacant && site.element == "Al") continue;
        for (const double centring : {0.0, 0.5}) {
            LayerAtom atom = site;
            atom.x = std::fmod(site.x + centring, 1.0);
            atom.y = std::fmod(site.y + centring, 1.0);
            atom.uIso = 0.01;
            layer.atoms.push_back(atom);
        }
    }
    return layer;
}

}  // namespace kerv
