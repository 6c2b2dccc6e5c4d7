// The shard file of `kerv match --shard K/M`: the ranking of one part of the
// polytypes of N layers, as JSON Lines, for `kerv match --merge` to put
// together with the other parts.
//
//     {"format":"kerv match shard","version":2,"layers":10,"part":2,"parts":4,...,"rankings":1}
//     {"ranking":"points","mirror_images_merged":true,"candidates":63573,...,"kept":10,"fingerprints":null}
//     {"r1":0.10817647058823529,"fingerprint":"8f0c...","candidates":2,"members":["0000000024"]}
//     ...
//
// The header names the format and its version, the part, and everything that
// decides the outcome: the layer model, the radiation, the stagger, the
// tolerance, how many groups and members were kept, and a digest of the
// observations. A layer read from a CIF is named by what was read from it
// (shardLayerName), not by the path, so that a shard of a layer that has
// changed since is refused and one of the same layer under another path is
// not. Then for each layer ranked with: a line of its counts, a
// line per group kept (R1 as the shortest decimal that reads back to the
// same double, the fingerprint in hexadecimal, all its candidates, its
// members as scored, before their mirror images are added, each as its RTW
// digits), and with --exact-groups the fingerprints of every group, 1024 to
// a line, in increasing order.
//
// Version 1 named a layer file by the path given to --layer; such shards of
// the built-in layers read as they are, those of a layer file are refused.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kerv/enumeration.h"
#include "kerv/layer.h"
#include "kerv/matching.h"

namespace kerv {

// What shards of one run share.
struct ShardRun {
    int layers = 0;
    std::string layer;      // auto, points, dioctahedral, trioctahedral, or a CIF's shardLayerName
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

// The name of a layer in a shard: "dioctahedral" and "trioctahedral" for
// the built-in layers, and for a layer read from a CIF "cif:" and 16
// hexadecimal digits, a digest (FNV-1a) of the layer as read: its a and
// spacing, its stagger and every atom (element, position, occupancy, U),
// bit for bit. The CIF's formatting and path do not enter it; any number
// of the layer as read does.
std::string shardLayerName(const LayerModel& layer);

// Writes the shard file.
void writeShardFile(std::ostream& out, const ShardFile& shard);

// Reads a shard file; throws InputError ("NAME:LINE: ...") for anything
// malformed, cut short or inconsistent, InputReadError when it cannot be read.
// Beyond the form of each line, the ranking of a part must hold together:
// every member a polytype in its canonical form (closing, not a repeat of a
// shorter one, the smaller of a mirror-image pair when mirror images are
// scored together) and in one group only; the groups in increasing order of
// R1, each once; the counts no larger than those they are part of (groups
// <= placed <= candidates, the groups' candidates together <= placed), as
// many groups kept as the part keeps, or all of them, and each group's
// candidates those of its members when they are all listed.
ShardFile readShardFile(std::istream& in, const std::string& name);

// The first field in which two runs differ, as "FIELD A, not B" (A of
// `shard`, B of `expected`, numbers with the digits that tell them apart);
// empty when they are the same.
std::string shardRunDifference(const ShardRun& shard, const ShardRun& expected);

}  // namespace kerv
