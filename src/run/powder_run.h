// The run of kerv powder, set up from its request: the layer (by name or from
// a CIF), the measured pattern (read with xylib), the radiation (given, or
// the one the measured file states, or Cu Kα), then the pattern and what the
// views say of it.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "kerv/polytype_powder.h"
#include "report/powder_views.h"

namespace kerv {

struct PowderRequest {
    PowderSetup setup;                          // the radiation in it is used only when `radiationGiven`
    bool radiationGiven = false;                // --radiation
    std::string layer = "dioctahedral";         // --layer trioctahedral|dioctahedral|FILE.cif[:i]
    std::optional<std::string> observed;        // --observed FILE
};

struct PowderRun {
    PowderResult result;
    PowderDescription description;
};

// Computes the pattern of `request` into `run`; messages go to `err`
// ("kerv: ..."). Returns the exit status: 1 for a measured pattern that
// holds no usable pattern or symbols that do not close; 2 for a file that
// cannot be read and for a layer that cannot be had (as kerv structure).
int runPowder(const PowderRequest& request, std::string_view version, PowderRun& run, std::ostream& err);

}  // namespace kerv
