// The option --stagger X Y of the commands that stack a real layer with a
// stagger of the user's (structure, powder, rows).
#pragma once

#include <string>
#include <vector>

#include "kerv/layer.h"

namespace kerv {

// The stagger the two values of --stagger give: fractions of a and b in the
// layer's own frame, each within ±10. Throws Misuse for fewer than two values
// or values that are not such numbers.
InPlane staggerOption(const std::vector<std::string>& values);

}  // namespace kerv
