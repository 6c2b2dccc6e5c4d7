// The periodic intensity distribution (PID): for twelve reflection rows
// (h k l) and every l from 0 to N-1, the modulus of the sum of the layers'
// phase factors exp(2πi (l j / N + h x(j) + k y(j))), in single precision.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "kerv/analysis.h"

namespace kerv {

// The (h, k) of the twelve rows as the phase uses them, the same in every
// setting; a class b setting labels them with its own indices.
inline constexpr std::array<std::array<int, 2>, pidRowCount> pidPhaseIndices = {
    {{0, 2}, {1, 1}, {-1, 1}, {0, -2}, {1, -1}, {-1, -1}, {0, 4}, {2, 2}, {-2, 2}, {0, -4}, {2, -2}, {-2, -2}}};

// The in-plane position of each layer as fractions of the cell edges: the
// TS components over 3, and over a further 3^series along the direction of
// the net displacement of a class a (x) or class b (y) polytype.
struct LayerPositions {
    std::vector<float> x;
    std::vector<float> y;
};
LayerPositions layerPositions(std::span<const TsSymbol> tsSymbols, PolytypeClass polytypeClass,
                              const PeriodFactors& period);

// The PID of the first `rows` rows (0 to 12; all twelve by default), each
// row's values the same bits whichever rows are computed with it.
PidTable computePid(std::span<const TsSymbol> tsSymbols, PolytypeClass polytypeClass, const PeriodFactors& period,
                    int rows = pidRowCount);

}  // namespace kerv
