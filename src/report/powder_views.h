// The views of a computed powder pattern: the pattern as columns of text
// (an .xy file), the sticks as a table of lines, one JSON document, and the
// picture (SVG) as users draw a pattern: counts against 2θ, the stick marks
// with their hkl, and with a measured pattern the observed, calculated and
// difference curves. The same bytes for the same input; nothing is read or
// written here.
#pragma once

#include <string>
#include <vector>

#include "kerv/polytype_powder.h"

namespace kerv {

// What the views say of the run beside its numbers.
struct PowderDescription {
    std::string polytype;   // "2M1" or "RTW 0 0 2 4"
    std::string layer;      // the layer's name
    std::string radiation;  // "Cu Kα1 + Kα2" or "1.5406 Å"
    std::string observed;   // the measured pattern's file, or empty
    std::string version;    // kerv's
    // Of a mixture of chains: each chain as given with its share of the
    // layers, and the thickness as given ("inf", "40", "lognormal:25:0.5").
    struct Component {
        std::string chain;
        double fraction = 1;
    };
    std::vector<Component> components;
    std::string thickness;
    double wavelength = 0;  // Å, the first line's, for a picture's axis of d or Q
    std::string relation;   // "reflection" where the layers reach their orientations so; else empty
};

// The picture's x axis: 2θ (degrees), d (Å, falling to the right) or Q =
// 4π sin θ / λ (Å⁻¹) of the first wavelength.
enum class PowderAxis { TwoTheta, Spacing, Q };

// "# " lines saying what the pattern is, then "2theta counts" or, with a
// measured pattern, "2theta calculated observed difference", a point a line;
// with `components`, each chain's share after them ("chain1 chain2 ...").
std::string powderPatternText(const PowderResult& result, const PowderDescription& description,
                              bool components = false);

// The sticks as a table: h k l, d (Å), 2θ (°), multiplicity, |F|² and I
// (the integrated intensity on the pattern's scale, and as a percentage of
// the strongest line).
std::string powderSticksText(const PowderResult& result, const PowderDescription& description);

// One JSON document: what the run is, the scale and Rp against a measured
// pattern, the sticks when `sticks`, the pattern's arrays when `pattern`
// (each chain's share too, "components", when `components`).
std::string powderJson(const PowderResult& result, const PowderDescription& description, bool sticks, bool pattern,
                       bool components = false);

// The picture: counts against `axis`, each chain of a mixture in its own
// colour under their sum, and where the pattern covers it the region of d
// from 5.54 to 2.49 Å (16–36° 2θ of Cu Kα1), where the polytypes of micas
// differ most, drawn larger as an inset.
std::string powderPicture(const PowderResult& result, const PowderDescription& description,
                          PowderAxis axis = PowderAxis::TwoTheta);

// A radiation in words: "Cu Kα1 + Kα2", "Co Kα1 1.78897 Å + Kα2", "1.5406 Å".
std::string radiationText(const PowderRadiation& radiation);

}  // namespace kerv
