// The shard files of `kerv match --merge`: read, checked to be the parts of
// one run (the run the merge's OBSERVED and options give), each part once
// and none missing, and put in the order of their parts.
//
//     const std::vector<kerv::ShardFile> parts = kerv::readShardSet({"a.jsonl", "b.jsonl"}, run);
#pragma once

#include <span>
#include <string>
#include <vector>

#include "files/shard_file.h"

namespace kerv {

// Reads the shard files at `paths`; throws InputError ("PATH:1: ...") for a
// malformed shard, one of another run, a part of another count, a part
// repeated, or parts missing; InputReadError when a file cannot be opened
// or read.
std::vector<ShardFile> readShardSet(std::span<const std::string> paths, const ShardRun& run);

}  // namespace kerv
