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
#include "report/row_profiles.h"

namespace kerv {

struct RowsRequest {
    std::string layer = "dioctahedral";  // trioctahedral|dioctahedral|FILE.cif[:i]
    Radiation radiation = Radiation::XRay;
    std::string chain;                   // as written, or a chain file
    std::vector<ReciprocalRow> rows;
    ZetaGrid grid{-5, 0.005, 2001};
    CrystalThickness thickness = CrystalThickness::infinite();
    std::string thicknessText = "inf";   // as given
    Averaging averaging = Averaging::SingleCrystal;
};

// Sets up and works out the request; messages ("kerv: ...", warnings too)
// go to `err`. Returns the exit status: 1 for a chain file or a chain and
// thickness that fault, 2 for a layer or chain file that cannot be read.
int workOutRows(const RowsRequest& request, RowProfiles& result, std::ostream& err);

}  // namespace kerv
