// Comparisons of the orientation sequence with transformed copies of itself,
// from which the symmetry of the stacking is found. None changes IORI.
#pragma once

#include <cstdint>

#include "engine/record_state.h"

namespace kerv {

using Sequence = LayerArray<std::int32_t>;  // orientations of layers 1..N

// True when IORI equals a cyclic shift of A(1..N).
bool CYCMATCH(const RecordState& s, const Sequence& A);

// True when IORI(i) = A(off + i) for i = 1..M (true for M <= 0).
bool PTMATCH(const RecordState& s, const Sequence& A, int off, int M);

// Reversal test: sets p to 0 when IORI equals a cyclic shift of the reversed
// sequence with every orientation o replaced by p - o; otherwise leaves p.
void REVTEST(const RecordState& s, std::int32_t& p);

// f := IORI equals a cyclic shift of its reversal (an inversion centre).
void REVCYC(const RecordState& s, bool& f);

// f := IORI equals a cyclic shift of its reversal turned by 180 degrees
// (a mirror plane parallel to the layers).
void HALFCYC(const RecordState& s, bool& f);

}  // namespace kerv
