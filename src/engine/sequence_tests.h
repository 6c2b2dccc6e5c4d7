// Comparisons of an orientation sequence with transformed copies of itself,
// from which the symmetry of the stacking is found.
#pragma once

#include <span>

namespace kerv {

// Whether `sequence` equals `other` read from some layer on, cyclically.
bool equalsCyclicShift(std::span<const int> sequence, std::span<const int> other);

// Whether the first `length` layers of `sequence` equal those of `other`
// from layer `offset` on (true for a length of 0).
bool matchesFrom(std::span<const int> sequence, std::span<const int> other, int offset, int length);

// Whether the sequence read from the top down, every orientation o replaced
// by `constant` - o, equals a cyclic shift of the sequence: a two-fold axis
// parallel to the layers, in the direction that `constant` names.
bool isReversible(std::span<const int> orientations, int constant);

// Whether the sequence equals a cyclic shift of itself read from the top
// down: an inversion centre.
bool hasInversionCentre(std::span<const int> orientations);

// Whether the sequence equals a cyclic shift of itself read from the top
// down with every layer turned by 180°: a mirror plane parallel to the layers.
bool hasMirrorParallelToLayers(std::span<const int> orientations);

}  // namespace kerv
