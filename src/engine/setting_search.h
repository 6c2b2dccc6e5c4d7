// The setting in which a polytype is reported.
//
// The polytype is turned until its net stacking displacement (IX(N), IY(N))
// lies in one of three settings: C1 (orthogonal, ICLASS 0), aF (class a, 1)
// or bF (class b, 2). The search then finds the symmetry and space-group
// symbol, and for classes a and b adjusts and rescales the stacking
// components. It leaves ICLASS, SGSYM, SETTXT, ROWLAB, IORS, IPASS and LPASS.
#pragma once

#include "engine/record_state.h"

namespace kerv {

void settingSearch(RecordState& s);

// Adjustment of a class-b polytype (component IY): half turn when IY(N) is 1,
// negation, rescaling of IY. Repeated at the start of passes 2 and 3.
void classBAdjustment(RecordState& s);

// LPASS := true for a polytype with N divisible by 3 and symbol C1 or C-1.
void lpassTest(RecordState& s);

}  // namespace kerv
