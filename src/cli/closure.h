// The closure check: the rotations of one period must add up to whole turns,
// so that the stacking repeats after N layers.
#pragma once

#include "report/report.h"
#include "engine/record_state.h"

namespace kerv {

// Sets ANYEVEN, ANYODD and SUBFAM and returns true when RTW(1..N) close;
// otherwise writes the closure warning block and returns false.
bool closureCheck(RecordState& s, Report& report);

}  // namespace kerv
