// Layer orientations, OD values and stacking vectors.
#pragma once

#include <array>
#include <cstdint>

#include "engine/record_state.h"

namespace kerv {

// Stacking-vector contributions of the orientations 1..6 (entry 0 unused).
inline constexpr std::array<std::int32_t, 7> XTAB = {0, -1, 1, -1, 1, -1, 1};
inline constexpr std::array<std::int32_t, 7> YTAB = {0, -1, -1, 0, 1, 1, 0};
using StackTable = std::array<std::int32_t, 7>;

// Any integer reduced to the orientation 1..6 congruent to it modulo 6.
constexpr std::int32_t reduce16(std::int32_t v) {
    const std::int32_t r = v % 6;
    return r <= 0 ? r + 6 : r;
}

// OD value of orientation o: (6 - o) mod 6.
constexpr std::int32_t odValue(std::int32_t o) { return (6 - o) % 6; }

// Orientation turned by 180 degrees.
constexpr std::int32_t halfTurn(std::int32_t o) { return reduce16(o + 3); }

// IORI, IOD, IX, IY of layers 1..N from IORI0 and RTW(1..N-1).
void ORIENT(RecordState& s, const StackTable& xtab = XTAB, const StackTable& ytab = YTAB);

// IX, IY of layers 1..N from the orientations IORI as they stand.
void STACKV(RecordState& s, const StackTable& xtab = XTAB, const StackTable& ytab = YTAB);

}  // namespace kerv
