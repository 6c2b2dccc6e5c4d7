#include "kerv/ranking_merge.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kerv/enumeration.h"

namespace kerv {

namespace {

using Member = std::vector<int>;

// Adds a member to the sorted list, keeping the smallest `limit`; false when
// it is there already.
bool addMember(std::vector<Member>& members, Member member, std::size_t limit) {
    const auto at = std::lower_bound(members.begin(), members.end(), member);
    if (at != members.end() && *at == member) return false;
    if (static_cast<std::size_t>(at - members.begin()) >= limit) return true;
    members.insert(at, std::move(member));
    if (members.size() > limit) members.pop_back();
    return true;
}

// a + b, refused past the largest count rather than wrapped around.
void addCount(std::uint64_t& total, std::uint64_t count, const char* what) {
    if (count > std::numeric_limits<std::uint64_t>::max() - total) {
        throw std::invalid_argument(std::string("the parts' ") + what + " add up to more than 2^64 - 1");
    }
    total += count;
}

std::string symbolsOf(const Member& member) {
    std::string text;
    for (const int symbol : member) text += (text.empty() ? "" : " ") + std::to_string(symbol);
    return text;
}

struct Entry {
    std::vector<Member> scored;  // sorted, at most the limit
    std::uint64_t candidates = 0;
};

}  // namespace

Ranking mergeRankings(std::span<const Ranking> parts, const RankingOptions& options) {
    if (parts.empty()) throw std::invalid_argument("no rankings to merge");
    if (options.top < 1 || options.memberLimit < 1) {
        throw std::invalid_argument("a ranking keeps at least one group and one member");
    }
    const auto top = static_cast<std::size_t>(options.top);
    const auto limit = static_cast<std::size_t>(options.memberLimit);
    Ranking merged;
    merged.mirrorImagesMerged = parts.front().mirrorImagesMerged;
    bool everyFingerprint = true;
    std::vector<std::uint64_t> fingerprints;
    // Groups by R1 and fingerprint, as the ranking keeps them: a group among
    // the best `top` of all is among the best `top` of every part that has it.
    std::map<std::pair<double, std::uint64_t>, Entry> groups;
    for (const Ranking& part : parts) {
        if (part.mirrorImagesMerged != merged.mirrorImagesMerged) {
            throw std::invalid_argument("rankings that scored mirror images together and apart cannot be merged");
        }
        addCount(merged.candidates, part.candidates, "candidates");
        addCount(merged.placed, part.placed, "placed candidates");
        addCount(merged.placingEvery, part.placingEvery, "candidates placing every observation");
        addCount(merged.groups, part.groups, "groups");
        merged.groupsAtMost = merged.groupsAtMost || part.groupsAtMost;
        if (part.fingerprints) {
            std::vector<std::uint64_t> both;
            both.reserve(fingerprints.size() + part.fingerprints->size());
            std::set_union(fingerprints.begin(), fingerprints.end(), part.fingerprints->begin(),
                           part.fingerprints->end(), std::back_inserter(both));
            fingerprints.swap(both);
        } else {
            everyFingerprint = false;
        }
        for (const RankedGroup& group : part.best) {
            const std::pair key(group.r1, group.fingerprint);
            if (groups.size() >= top && std::prev(groups.end())->first < key) continue;
            Entry& entry = groups[key];
            addCount(entry.candidates, group.candidates, "candidates of a group");
            // Every polytype is in one part: a member that another part has
            // too says that the parts are not those of one listing.
            for (const Member& member : group.scoredMembers) {
                if (!addMember(entry.scored, member, limit)) {
                    throw std::invalid_argument("the polytype " + symbolsOf(member) + " is in two parts");
                }
            }
            if (groups.size() > top) groups.erase(std::prev(groups.end()));
        }
    }
    if (everyFingerprint) {
        merged.groups = fingerprints.size();
        merged.fingerprints = std::move(fingerprints);
        merged.groupsAtMost = false;
    } else if (parts.size() > 1) {
        merged.groupsAtMost = true;
    }
    for (auto& [key, entry] : groups) {
        RankedGroup group;
        group.r1 = key.first;
        group.fingerprint = key.second;
        group.candidates = entry.candidates;
        group.scoredMembers = entry.scored;
        group.members = std::move(entry.scored);
        // The mirror images of the members kept, as the ranking adds them.
        if (merged.mirrorImagesMerged) {
            for (const Member& scored : group.scoredMembers) {
                if (auto mirror = enantiomorphOf(scored)) addMember(group.members, std::move(*mirror), limit);
            }
        }
        if (group.members.size() == limit) group.moreMembers = entry.candidates - limit;
        merged.best.push_back(std::move(group));
    }
    assignRanks(merged.best);
    return merged;
}

}  // namespace kerv
