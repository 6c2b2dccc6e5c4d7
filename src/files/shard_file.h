// The shard file of `kerv match --shard K/M`: the ranking of one part of the
// polytypes of N layers, as JSON Lines, for `kerv match --merge` to put
// together with the other parts.
//
//     {"format":"kerv match shard","version":1,"layers":10,"part":2,"parts":4,...,"rankings":1}
//     {"ranking":"points","mirror_images_merged":true,"candidates":63573,...,"kept":10,"fingerprints":null}
//     {"r1":0.10817647058823529,"fingerprint":"8f0c...","candidates":2,"members":["0000000024"]}
//     ...
//
// The header names the format and its version, the part, and everything that
// decides the outcome: the layer model, the radiation, the stagger, the
// tolerance, how many groups and members were kept, and a digest of the
// observations. Then for each layer ranked with: a line of its counts, a
// line per group kept (R1 as the shortest decimal that reads back to the
// same double, the fingerprint in hexadecimal, all its candidates, its
// members as scored, before their mirror images are added, each as its RTW
// digits), and with --exact-groups the fingerprints of every group, 1024 to
// a line, in increasing order.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kerv/enumeration.h"
#include "kerv/matching.h"

namespace kerv {

// What shards of one run share.
struct ShardRun {
    int layers = 0;
    std::string layer;      // --layer as given: auto, points, FILE.cif[:i], ...
    std::string radiation;  // xray or electron
    std::string stagger;    // fit or own
    double tolerance = 0;
    int ranked = 0;         // groups kept
    int memberLimit = 0;    // members kept per group
    std::string observations;  // observationsDigest

    bool operator==(const ShardRun&) const = default;
};

struct ShardFile {
    ShardRun run;
    EnumerationPart part;  // numbered from 0 here, from 1 in the file
    // For each layer ranked with, in order: its name and the ranking of the
    // part (not fitted: no staggers).
    std::vector<std::pair<std::string, Ranking>> rankings;
};

// A digest of the observations as read (FNV-1a of their bits and N), as 16
// hexadecimal digits: equal for the same numbers, bit for bit.
std::string observationsDigest(int layers, std::span<const Observation> observations);

// Writes the shard file.
void writeShardFile(std::ostream& out, const ShardFile& shard);

// Reads a shard file; throws InputError ("NAME:LINE: ...") for anything
// malformed, cut short or inconsistent, InputReadError when it cannot be read.
ShardFile readShardFile(std::istream& in, const std::string& name);

// The first field in which two runs differ, as "FIELD A, not B" (A of
// `shard`, B of `expected`); empty when they are the same.
std::string shardRunDifference(const ShardRun& shard, const ShardRun& expected);

}  // namespace kerv
