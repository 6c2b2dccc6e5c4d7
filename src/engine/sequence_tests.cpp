#include "engine/sequence_tests.h"

#include <algorithm>
#include <vector>

#include "engine/orientation.h"

namespace kerv {

bool equalsCyclicShift(std::span<const int> sequence, std::span<const int> other) {
    const std::size_t n = sequence.size();
    for (std::size_t shift = 0; shift < n; ++shift) {
        // sequence[i] against other[shift + i], then against other[shift + i - n].
        if (std::equal(sequence.begin(), sequence.begin() + static_cast<std::ptrdiff_t>(n - shift),
                       other.begin() + static_cast<std::ptrdiff_t>(shift)) &&
            std::equal(sequence.begin() + static_cast<std::ptrdiff_t>(n - shift), sequence.end(), other.begin())) {
            return true;
        }
    }
    return false;
}

bool matchesFrom(std::span<const int> sequence, std::span<const int> other, int offset, int length) {
    for (int i = 0; i < length; ++i) {
        if (sequence[static_cast<std::size_t>(i)] != other[static_cast<std::size_t>(offset + i)]) return false;
    }
    return true;
}

namespace {

// The sequence read from the top down, each orientation mapped by `map`.
template <class Map>
std::vector<int> reversed(std::span<const int> orientations, Map map) {
    std::vector<int> result(orientations.rbegin(), orientations.rend());
    for (int& o : result) o = map(o);
    return result;
}

}  // namespace

bool isReversible(std::span<const int> orientations, int constant) {
    return equalsCyclicShift(orientations,
                             reversed(orientations, [constant](int o) { return reduceOrientation(constant - o); }));
}

bool hasInversionCentre(std::span<const int> orientations) {
    return equalsCyclicShift(orientations, reversed(orientations, [](int o) { return o; }));
}

bool hasMirrorParallelToLayers(std::span<const int> orientations) {
    return equalsCyclicShift(orientations, reversed(orientations, halfTurn));
}

}  // namespace kerv
