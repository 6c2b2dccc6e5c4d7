// The classification lines: orthogonal, class a or class b with the rotation
// subfamily, and for classes a and b the series, subclass and K.
#pragma once

#include "report/report.h"
#include "engine/record_state.h"

namespace kerv {

void writeClassification(const RecordState& s, Report& report);

}  // namespace kerv
