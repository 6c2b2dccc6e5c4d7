// The views of a computed powder pattern: the pattern as columns of text
// (an .xy file), the sticks as a table of lines, one JSON document, and the
// picture (SVG) as users draw a pattern: counts against 2θ, the stick marks
// with their hkl, and with a measured pattern the observed, calculated and
// difference curves. The same bytes for the same input; nothing is read or
// written here.
#pragma once

#include <string>

#include "kerv/polytype_powder.h"

namespace kerv {

// What the views say of the run beside its numbers.
struct PowderDescription {
    std::string polytype;   // "2M1" or "RTW 0 0 2 4"
    std::string layer;      // the layer's name
    std::string radiation;  // "Cu Kα1 + Kα2" or "1.5406 Å"
    std::string observed;   // the measured pattern's file, or empty
    std::string version;    // kerv's
};

// "# " lines saying what the pattern is, then "2theta counts" or, with a
// measured pattern, "2theta calculated observed difference", a point a line.
std::string powderPatternText(const PowderResult& result, const PowderDescription& description);

// The sticks as a table: h k l, d (Å), 2θ (°), multiplicity, |F|² and I
// (the integrated intensity on the pattern's scale, and as a percentage of
// the strongest line).
std::string powderSticksText(const PowderResult& result, const PowderDescription& description);

// One JSON document: what the run is, the scale and Rp against a measured
// pattern, the sticks when `sticks`, the pattern's arrays when `pattern`.
std::string powderJson(const PowderResult& result, const PowderDescription& description, bool sticks, bool pattern);

// The picture.
std::string powderPicture(const PowderResult& result, const PowderDescription& description);

// A radiation in words: "Cu Kα1 + Kα2", "Co Kα1 1.78897 Å + Kα2", "1.5406 Å".
std::string radiationText(const PowderRadiation& radiation);

}  // namespace kerv
