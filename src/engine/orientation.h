// Layer orientations, OD values and stacking vectors.
//
// An orientation is one of six directions 60° apart, numbered 1..6 (the Z
// symbol); any integer stands for the orientation congruent to it modulo 6.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "kerv/analysis.h"

namespace kerv {

using Orientations = std::vector<int>;

// Any integer reduced to the orientation 1..6 congruent to it modulo 6.
constexpr int reduceOrientation(int v) {
    const int r = v % 6;
    return r <= 0 ? r + 6 : r;
}

// The OD value of orientation o: (6 - o) mod 6.
constexpr int odValue(int o) { return (6 - o) % 6; }

// Orientation o turned by 180°.
constexpr int halfTurn(int o) { return reduceOrientation(o + 3); }

// The orientations of layers 1..N: layer 1 has the orientation `start`
// (any integer), layer i + 1 that of layer i turned by RTW symbol i.
Orientations orientationsFrom(std::span<const int> rtw, int start);

// Every orientation turned by `steps` (any integer) steps of 60°.
Orientations turned(std::span<const int> orientations, int steps);

// The OD value of every orientation.
std::vector<int> odValues(std::span<const int> orientations);

// The TS components (X, Y) of the stacking vector accumulated up to each
// layer, each counted modulo 3 in -1..1.
std::vector<StackingOffset> stackingVectors(std::span<const int> orientations);

// How many of the orientations that orientationsFrom(rtw, 1) gives are 1,
// 2, ..., 6.
std::array<int, 6> orientationCounts(std::span<const int> rtw);

// The net stacking vector of the orientations that orientationsFrom(rtw,
// start) gives (the last of their stackingVectors), from the counts of
// orientationCounts(rtw): found without building either.
StackingOffset netStackingVector(const std::array<int, 6>& counts, int start);

}  // namespace kerv
