// The PID table: the header naming the setting, then blocks of ten l values,
// each with one line per reported reflection row.
#pragma once

#include "report/report.h"
#include "engine/record_state.h"

namespace kerv {

// Whether the table shows all twelve rows (class a or b with N divisible by
// 3) or only the first three.
bool showsTwelveRows(const RecordState& s);

void writePIDTable(const RecordState& s, Report& report);

}  // namespace kerv
