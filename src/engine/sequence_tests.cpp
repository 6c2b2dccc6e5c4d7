#include "engine/sequence_tests.h"

#include "engine/orientation.h"

namespace kerv {

bool equalsCyclicShift(std::span<const int> sequence, std::span<const int> other) {
    const std::size_t n = sequence.size();
    for (std::size_t shift = 0; shift < n; ++shift) {
        // sequence[i] against other[shift + i], past the end from other[0] on.
        std::size_t i = 0;
        std::size_t j = shift;
        while (i < n && sequence[i] == other[j]) {
            ++i;
            j = j + 1 == n ? 0 : j + 1;
        }
        if (i == n) return true;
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

// Whether some cyclic shift of the sequence read from the top down, each
// orientation mapped by `map`, equals the sequence: equalsCyclicShift
// against that image, without building it. Shift `shift` puts image[shift +
// i] = map(orientations[n - 1 - shift - i]) against orientations[i].
template <class Map>
bool reversedImageIsShift(std::span<const int> orientations, Map map) {
    const std::size_t n = orientations.size();
    for (std::size_t shift = 0; shift < n; ++shift) {
        std::size_t i = 0;
        std::size_t from = n - 1 - shift;  // the layer whose image stands at shift + i
        while (i < n && orientations[i] == map(orientations[from])) {
            ++i;
            from = from == 0 ? n - 1 : from - 1;
        }
        if (i == n) return true;
    }
    return false;
}

}  // namespace

bool isReversible(std::span<const int> orientations, int constant) {
    return reversedImageIsShift(orientations, [constant](int o) { return reduceOrientation(constant - o); });
}

bool hasInversionCentre(std::span<const int> orientations) {
    return reversedImageIsShift(orientations, [](int o) { return o; });
}

bool hasMirrorParallelToLayers(std::span<const int> orientations) {
    return reversedImageIsShift(orientations, halfTurn);
}

}  // namespace kerv
