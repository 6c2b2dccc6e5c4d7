// libFuzzer target: a shard file of kerv match --shard, read from arbitrary
// bytes. A fault must be an InputError that names the file and its line
// ("shard:LINE: ..."); a file that reads must write back and read again to
// the same text, merge as the ranking of one part, and be refused as two
// parts that both list its members.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/input_reader.h"
#include "files/shard_file.h"
#include "kerv/ranking_merge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    kerv::ShardFile shard;
    try {
        shard = kerv::readShardFile(in, "shard");
    } catch (const kerv::InputError& e) {
        const std::string message = e.what();
        if (message.rfind("shard:", 0) != 0 || message.find('\n') != std::string::npos) __builtin_trap();
        return 0;
    }
    std::ostringstream written;
    kerv::writeShardFile(written, shard);
    std::istringstream again(written.str());
    std::ostringstream rewritten;
    kerv::writeShardFile(rewritten, kerv::readShardFile(again, "again"));
    if (rewritten.str() != written.str()) __builtin_trap();
    for (const auto& [name, ranking] : shard.rankings) {
        const std::vector<kerv::Ranking> one = {ranking};
        const kerv::Ranking merged =
            kerv::mergeRankings(one, {.top = shard.run.ranked, .memberLimit = shard.run.memberLimit});
        if (merged.best.size() > static_cast<std::size_t>(shard.run.ranked)) __builtin_trap();
        // With itself: the same polytypes in two parts, or counts past 2^64,
        // are refused, never merged.
        const std::vector<kerv::Ranking> twice = {ranking, ranking};
        try {
            kerv::mergeRankings(twice, {.top = shard.run.ranked, .memberLimit = shard.run.memberLimit});
            if (!ranking.best.empty()) __builtin_trap();
        } catch (const std::invalid_argument&) {
        }
    }
    return 0;
}
