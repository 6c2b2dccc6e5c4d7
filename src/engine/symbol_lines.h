// The stacking in RTW, Z, OD and TS symbols, the pass banner and the line
// stating the multiples of the TS components.
#pragma once

#include "report/report.h"
#include "engine/record_state.h"

namespace kerv {

// Builds TSLAB, then writes the symbol lines of the current pass.
void writeSymbolLines(RecordState& s, Report& report);

}  // namespace kerv
