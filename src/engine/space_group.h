// Space-group symbols of monoclinic and triclinic polytypes, and the report
// line that prints the symbol.
#pragma once

#include "report/report.h"
#include "engine/record_state.h"

namespace kerv {

// Stores in SGSYM the symbol chosen by the flags of a two-fold axis parallel
// to the layers, a glide plane and a mirror plane; without any of them the
// inversion-centre test decides between C-1 and C1.
void SPGRP(RecordState& s, bool L2AX, bool LGLIDE, bool LMIRR);

// "SPACE GROUP:" line.
void writeSpaceGroup(const RecordState& s, Report& report);

}  // namespace kerv
