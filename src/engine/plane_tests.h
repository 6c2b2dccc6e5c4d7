// Symmetry planes perpendicular to the layers: a mirror plane (MIRRA) or a
// glide plane with a translation of half the period (GLIDA, GLIDB).
//
// Each test tries three reflection constants in turn. A hit with the first
// or second constant turns the whole polytype (IORI0 decreased by 1 or 2 and
// the sequence re-derived), so that afterwards the plane always stands in
// the standard position of the third constant.
#pragma once

#include "engine/record_state.h"

namespace kerv {

void MIRRA(RecordState& s, bool& result);  // mirror, constants 8, 4, 6
void GLIDA(RecordState& s, bool& result);  // glide, constants 8, 4, 6
void GLIDB(RecordState& s, bool& result);  // glide, constants 5, 7, 3

}  // namespace kerv
