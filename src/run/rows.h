// The run of `kerv rows`: the layer, the chain and the rows of a request set
// up and the intensity per layer worked out along each row, for the views.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "kerv/crystal_thickness.h"
#include "kerv/layer.h"
#include "kerv/layer_row.h"
#include "kerv/matching.h"
#include "kerv/stacking_rows.h"
#include "kerv/stacking_rule.h"
#include "report/row_profiles.h"

namespace kerv {

struct RowsRequest {
    std::string layer = "dioctahedral";  // trioctahedral|dioctahedral|FILE.cif[:i]
    Radiation radiation = Radiation::XRay;
    std::optional<InPlane> stagger;      // instead of the layer's own
    std::string chain;                   // as written, or a chain file
    std::vector<ReciprocalRow> rows;
    ZetaGrid grid{-5, 0.005, 2001};
    CrystalThickness thickness = CrystalThickness::infinite();
    std::string thicknessText = "inf";   // as given
    Averaging averaging = Averaging::SingleCrystal;
};

// The thickness as written: "40", "inf" or "lognormal:MEAN:SIGMA". Throws
// std::invalid_argument, in words, for anything else.
CrystalThickness thicknessNamed(const std::string& text);

// The points from `first` to `last` by `step`, both ends included. Throws
// std::invalid_argument, in words, unless first <= last within ±1000, the
// step is above 0 and there are at most a million points.
ZetaGrid gridFrom(double first, double last, double step);

// The rule of a chain as written, or of a chain file by that name (its
// warnings to `warnings`). Throws std::invalid_argument for a form written
// wrong or a name that is neither a form nor a file that can be read,
// InputError for a fault of the file.
StackingRule ruleNamed(const std::string& chain, std::vector<std::string>& warnings);

// The rule of `chain` as ruleNamed reads it, into `rule`, with its warnings
// and its fault said on `err` (a form written wrong as "kerv: --chain
// "CHAIN": ..."). Returns the exit status: 1 for a fault of a chain file, 2
// for a form written wrong or a file that cannot be read.
int readStackingRule(const std::string& chain, StackingRule& rule, std::ostream& err);

// Sets up and works out the request; messages ("kerv: ...", warnings too)
// go to `err`. Returns the exit status: 1 for a chain file or a chain and
// thickness that fault, 2 for a layer or chain file that cannot be read.
int workOutRows(const RowsRequest& request, RowProfiles& result, std::ostream& err);

}  // namespace kerv
