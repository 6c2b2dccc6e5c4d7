// Symmetry of an orthogonal polytype (zero net stacking displacement):
// hexagonal, trigonal, orthorhombic, else monoclinic or triclinic.
#pragma once

#include "engine/record_state.h"

namespace kerv {

// Stores the space-group symbol in SGSYM; the symmetry tests may turn the
// polytype (IORI0 and everything derived from it).
void SYMDET(RecordState& s);

// A two-fold axis parallel to the layers, sought with the reflection
// constants of one family (REVTEST). A hit with the first or second constant
// turns the polytype by one or two steps into the standard position of the
// third.
bool twoFoldAxis(RecordState& s, std::int32_t first, std::int32_t second, std::int32_t third);

}  // namespace kerv
