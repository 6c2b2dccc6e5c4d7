// The run of kerv powder, set up from its request: the layer (by name or from
// a CIF), the measured pattern (read with xylib), the radiation (given, or
// the one the measured file states, or Cu Kα), the chains (as written or
// chain files) with their shares, then the pattern and what the views say of
// it.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kerv/polytype_powder.h"
#include "report/powder_views.h"

namespace kerv {

struct PowderRequest {
    PowderSetup setup;                          // the radiation in it is used only when `radiationGiven`
    bool radiationGiven = false;                // --radiation
    std::string layer = "dioctahedral";         // --layer trioctahedral|dioctahedral|FILE.cif[:i]
    std::optional<std::string> observed;        // --observed FILE
    // --chain, each as written or a chain file's name (then setup.rtw is
    // unused), their --fractions (as given; none: equal shares) and
    // --thickness as written (empty: without end).
    std::vector<std::string> chains;
    std::vector<double> fractions;
    std::string thicknessText;
};

struct PowderRun {
    PowderResult result;
    PowderDescription description;
};

// Computes the pattern of `request` into `run`; messages go to `err`
// ("kerv: ..."). Returns the exit status: 1 for a measured pattern that
// holds no usable pattern, symbols that do not close, a chain file that is
// wrong or a chain and thickness that fault; 2 for a file that cannot be
// read, a chain written wrong, and for a layer that cannot be had (as kerv
// structure).
int runPowder(const PowderRequest& request, std::string_view version, PowderRun& run, std::ostream& err);

}  // namespace kerv
