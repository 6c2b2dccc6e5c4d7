/*
 * Gathers the shard files of one run into a single list ordered by part number. Each path is
 * opened, parsed and compared with the expected run, and then the set is checked as a whole: one
 * common part count, no part twice, no part absent. A table from part number to file position
 * serves the last two checks and then gives the order of the result. A failed check throws, so a
 * caller gets either the complete set or nothing.
 */
#include "files/shard_set.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "files/input_reader.h"

namespace kerv {

namespace {

// One shard file, checked to be of `run`.
ShardFile readShardOf(const std::string& path, const ShardRun& run) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    // On some platforms a directory opens as a stream and fails at the first read, so it is told
    // apart before parsing.
    if (in && std::filesystem::is_directory(path, ec)) throw InputReadError("cannot read " + path + ": it is a directory");
    if (!in) throw InputReadError("cannot open " + path + ": " + std::strerror(errno));
    ShardFile file = readShardFile(in, path);
    const std::string difference = shardRunDifference(file.run, run);
    if (!difference.empty()) {
        throw InputError(path + ":1: a shard of another ranking: " + difference +
                         " as this merge's OBSERVED and options give");
    }
    return file;
}

// "the shards are 2 of 4 parts; missing: part 1, 3"
std::string missingParts(std::size_t files, std::uint32_t parts, const std::vector<std::uint32_t>& missing) {
    std::string text = "the shards are " + std::to_string(files) + " of " + std::to_string(parts) + " parts; missing: part";
    // At most ten numbers are listed: with 12 missing parts the text ends in "and 2 more".
    for (std::size_t i = 0; i < std::min<std::size_t>(missing.size(), 10); ++i) {
        text += (i == 0 ? " " : ", ") + std::to_string(missing[i]);
    }
    if (missing.size() > 10) text += " and " + std::to_string(missing.size() - 10) + " more";
    return text;
}

}  // namespace

std::vector<ShardFile> readShardSet(std::span<const std::string> paths, const ShardRun& run) {
    std::vector<ShardFile> files;
    // All files are read before the parts are compared, so an unreadable file or one of another
    // run is reported ahead of a wrong or repeated part.
    for (const std::string& path : paths) files.push_back(readShardOf(path, run));
    const std::uint32_t parts = files.front().part.count;
    // files.size() marks a part that no file has claimed yet; it can't be mistaken for a file,
    // whose positions end one below it.
    std::vector<std::size_t> fileOfPart(parts, files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const EnumerationPart part = files[i].part;
        if (part.count != parts) {
            throw InputError(paths[i] + ":1: part " + std::to_string(part.index + 1) + " of " +
                             std::to_string(part.count) + ", but " + paths.front() + " is a part of " +
                             std::to_string(parts));
        }
        std::size_t& file = fileOfPart[part.index];
        if (file != files.size()) {
            throw InputError(paths[i] + ":1: part " + std::to_string(part.index + 1) + " of " + std::to_string(parts) +
                             " again, as in " + paths[file]);
        }
        file = i;
    }
    std::vector<std::uint32_t> missing;
    // Parts count from 0 in the files and from 1 in messages, hence k + 1.
    for (std::uint32_t k = 0; k < parts; ++k) {
        if (fileOfPart[k] == files.size()) missing.push_back(k + 1);
    }
    if (!missing.empty()) throw InputError(missingParts(files.size(), parts, missing));
    std::vector<ShardFile> ordered;
    // With no part missing or repeated, the table names each file exactly once, so moving from
    // files is sound.
    for (const std::size_t i : fileOfPart) ordered.push_back(std::move(files[i]));
    return ordered;
}

}  // namespace kerv
