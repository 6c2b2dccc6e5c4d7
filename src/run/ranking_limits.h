// What a ranking of polytypes by measured intensities can and cannot do, in
// the words that kerv match and the Python module share.
#pragma once

#include <optional>
#include <string>

#include "kerv/matching.h"

namespace kerv {

// Why the observations made ready cannot rank anything, in the words of a
// message about `name` (the file, or the table given): none used, or the
// intensities used add up to no positive sum. Nothing when they can.
std::optional<std::string> unusableObservations(const ObservedPattern& pattern, const std::string& name);

// Why a ranking that placed no candidate has nothing to show.
inline constexpr const char* noCandidatePlaced =
    "no candidate has all the used observations on its lattice, under any relabeling of the rows; are N and the "
    "positions right?";

// How many groups the picture of --svg shows at most.
inline constexpr int maxGroupsPictured = 3;

// The largest N whose polytypes are all ranked (466,546,560 of 14 layers).
inline constexpr int maxEnumeratedLayers = 14;

// The largest N whose polytypes are ranked in parts (--shard K/M): about
// 15 billion of 16 layers, for a cluster.
inline constexpr int maxShardedLayers = 16;

}  // namespace kerv
