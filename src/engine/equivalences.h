// The equivalence relationships between PID values, and the references
// block that closes the report of every polytype.
#pragma once

#include "report/report.h"
#include "engine/record_state.h"

namespace kerv {

// Heading and relations for polytypes of 3 or more layers whose table shows
// three rows; nothing otherwise.
void writeEquivalences(const RecordState& s, Report& report);

void writeReferences(Report& report);

}  // namespace kerv
