// The rankings of the parts of the polytypes of N layers, ranked apart
// (RankingOptions::part, on separate machines perhaps), combined into the
// ranking of all of them.
//
//     std::vector<kerv::Ranking> parts;
//     for (std::uint32_t k = 0; k < 4; ++k) parts.push_back(kerv::rankPolytypes(pattern, {.part = {k, 4}}));
//     const kerv::Ranking ranking = kerv::mergeRankings(parts, {});   // as rankPolytypes(pattern, {})
//
// Nothing here reads or writes anything.
#pragma once

#include <span>

#include "kerv/matching.h"

namespace kerv {

// The ranking that one ranking of all the candidates of `parts` gives, with
// the same options (`top` and `memberLimit`): the same groups, members, R1
// and order, and the same counts of candidates. Each part must have kept at
// least `top` groups (or all it had) with at most `memberLimit` members.
// Groups are told apart by R1 and fingerprint, as in the ranking, so a group
// that several parts found is one group here, its candidates and members put
// together. The count of groups is exact for one part, or when every part
// kept its fingerprints; otherwise it is their sum, an upper bound
// (Ranking::groupsAtMost). Staggers are not carried over: fit them anew
// (withLayerFits). Throws std::invalid_argument for no parts, parts that
// disagree on scoring mirror images together, counts that add up past
// 2^64 - 1, or a member of a group that two parts list (every polytype is in
// one part).
Ranking mergeRankings(std::span<const Ranking> parts, const RankingOptions& options);

}  // namespace kerv
