// The words that every part of kerv shares about a mica polytype: how many
// layers it may have, how much of its title a record keeps, and the names of
// its class and subfamily. The engine, the files, the views, the command
// line, the Python module and the benchmarks all use these.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace kerv {

// The most layers a polytype may have; every count of layers is 1 to this.
inline constexpr int maxLayers = 99;

// The words of a count out of range, as every message says them.
inline constexpr const char* layerCountRange = "a polytype has 1 to 99 layers";

// Whether `layers` is a count of layers a polytype may have: 1 to maxLayers.
constexpr bool isLayerCount(long long layers) { return layers >= 1 && layers <= maxLayers; }

// Throws std::invalid_argument "a polytype has 1 to 99 layers, not N" unless
// `layers` is a count of layers.
inline void checkLayerCount(long long layers) {
    if (!isLayerCount(layers)) {
        throw std::invalid_argument(std::string(layerCountRange) + ", not " + std::to_string(layers));
    }
}

// The most bytes of a record's title that are kept, reported and shown: the
// report's title field is this wide.
inline constexpr std::size_t titleWidth = 72;

// Which rotations a polytype uses: only even ones (subfamily A), only odd
// ones (subfamily B), or both.
enum class Subfamily { A, B, Mixed };

// The net stacking displacement of the period, brought into one of three
// settings: zero (orthogonal, C1 setting), along a (class a, aF setting) or
// along b (class b, bF setting).
enum class PolytypeClass { Orthogonal, A, B };

}  // namespace kerv
