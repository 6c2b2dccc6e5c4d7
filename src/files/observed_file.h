// kerv's own file of observations, OBSERVED of `kerv match`: an optional
// line "N n" (the period in layers) and one reflection per line,
// h k zeta I [sigma], in the standard frame of the matching; '#' starts a
// comment.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "kerv/matching.h"

namespace kerv {

// The contents of an OBSERVED file.
struct ObservedFile {
    std::optional<int> layers;  // from the line "N n"
    int layersLine = 0;         // its line number
    std::vector<Observation> observations;  // l is ζ N once N is known; see readObserved
};

// Reads OBSERVED from `in`, named `name` in messages, of which `head` has
// been read already (to tell the format). With `lUnits` each observation's l
// is the third value as given; otherwise it is ζ, to be multiplied by N.
// Reads line by line in bounded memory: a line longer than 64 KiB is refused
// unless all beyond is a comment or blanks. Throws InputError ("NAME:LINE:
// ...") for a malformed line, InputReadError when `in` cannot be read.
ObservedFile readObserved(std::istream& in, const std::string& name, bool lUnits, std::string head = {});

}  // namespace kerv
