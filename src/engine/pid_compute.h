// The periodic intensity distribution (PID): for twelve reflection rows
// (h k l) and every l from 0 to N-1, the modulus of the sum of the layers'
// phase factors exp(2 pi i (l j / N + h x(j) + k y(j))), in single precision.
#pragma once

#include <array>

#include "engine/record_state.h"

namespace kerv {

// Index pair (h, k) of each reflection row 1..12 (entry 0 unused).
struct RowIndices {
    int h;
    int k;
};
inline constexpr std::array<RowIndices, NROWS + 1> PIDROWS = {{{0, 0},
                                                              {0, 2},
                                                              {1, 1},
                                                              {-1, 1},
                                                              {0, -2},
                                                              {1, -1},
                                                              {-1, -1},
                                                              {0, 4},
                                                              {2, 2},
                                                              {-2, 2},
                                                              {0, -4},
                                                              {2, -2},
                                                              {-2, -2}}};

// Fills XS, YS and PIDTAB columns 1..N of all twelve rows.
void computePID(RecordState& s);

}  // namespace kerv
