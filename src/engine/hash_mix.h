// One step of the splitmix64 generator's output function: mixes a value into
// a running hash, for the fingerprints of candidates that data cannot tell
// apart.
#pragma once

#include <cstdint>

namespace kerv {

inline std::uint64_t mixed(std::uint64_t hash, std::uint64_t value) {
    std::uint64_t z = hash ^ (value + 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

}  // namespace kerv
