/*
 * Turns a ShardFile into lines of text and back, and makes the digests and messages by which
 * shards of different runs are told apart. writeShardFile puts out a header, then for each ranking
 * its counts, its kept groups and, when present, its packed fingerprints; readShardFile takes
 * lines in that same order, since a line's place decides what it must hold. One ShardReader goes
 * through all the reading code and keeps the position in the input, so that a fault can name its
 * line. Limits flow downwards: the header bounds the counts, the counts bound the groups, and
 * readGroups checks groups against one another and the fingerprints.
 */
#include "files/shard_file.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <istream>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string_view>

#include "files/input_reader.h"
#include "files/line_reader.h"
#include "kerv/analysis.h"

namespace kerv {

namespace {

using json = nlohmann::json;
// Written with the keys in the order given: the format first.
using ordered = nlohmann::ordered_json;

// Compared whole by readShardFile before it looks at anything else, so a change here makes
// existing shards unreadable.
constexpr const char* formatName = "kerv match shard";
// Version 3 ranks every candidate, those whose reflections leave some
// observations unplaced among them, and counts apart those that place every
// observation; version 2 left those candidates unranked. Version 2 names a
// layer read from a CIF by a digest of it, and its R1 counts the
// observations on none of a candidate's reflections; version 1 named the
// layer by the path given and left those observations out, so that its R1
// are not those of version 2.
constexpr int formatVersion = 3;
// Shared by both directions: the writer fills lines up to this number and the reader refuses a
// longer one. Lowering it would therefore refuse files already written. A full line is 8192 bytes,
// so 10924 base64 characters and 19 around them.
constexpr std::size_t fingerprintsPerLine = 1024;
// The reader's upper limit for "rankings" in the header; writeShardFile does not test against it.
constexpr std::uint64_t mostRankings = 16;

// Zero-padded to a fixed width, so 255 gives "00000000000000ff". ShardReader::fingerprint insists
// on 16 digits and would refuse a shorter text.
std::string hex(std::uint64_t value) {
    // Room for 16 digits and the terminating null.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
    return digits;
}

// The fingerprints of every group go 1024 to a line as one JSON string, the
// base64 (RFC 4648, padded) of their bytes, most significant first:
//     {"fingerprints":"AAAQAAAAAAEAACAAAAAAAg..."}
// 11 bytes a fingerprint instead of the 19 of a list of hexadecimal strings,
// and read by a plain loop rather than a JSON parser: at 12 layers a shard
// holds millions of them. The line stays a JSON object, so that the file
// stays JSON Lines.
constexpr std::string_view fingerprintsOpening = "{\"fingerprints\":\"";
// The reader compares the opening and closing text literally, so even a space after the colon,
// harmless in JSON, makes a line unreadable.
constexpr std::string_view fingerprintsClosing = "\"}";
constexpr char base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Flattens the fingerprints to bytes and encodes three bytes as four digits. The single
// fingerprint 1 is seven 0 bytes and a 1: two triples give "AAAAAAAA", the two bytes left over
// give "AAE=", so the text is "AAAAAAAAAAE=".
void appendBase64(std::string& out, std::span<const std::uint64_t> fingerprints) {
    std::vector<unsigned char> bytes;
    bytes.reserve(fingerprints.size() * 8);
    for (const std::uint64_t f : fingerprints) {
        // Shifting rather than copying memory puts the highest byte first on a machine of either
        // byte order, so shards can be moved between them.
        for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(f >> shift));
    }
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned word = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        for (const int shift : {18, 12, 6, 0}) out += base64Digits[(word >> shift) & 63];
    }
    // One or two bytes can remain, as 8 bytes a fingerprint is no multiple of 3. Two of them fill
    // three digits and take one '=', one fills two digits and takes "==". The unused low bits stay
    // 0, which readBase64 demands.
    if (const std::size_t left = bytes.size() - i; left != 0) {
        const unsigned word = bytes[i] << 16 | (left == 2 ? bytes[i + 1] << 8 : 0u);
        out += base64Digits[word >> 18];
        out += base64Digits[(word >> 12) & 63];
        out += left == 2 ? base64Digits[(word >> 6) & 63] : '=';
        out += '=';
    }
}

// The fingerprints of a base64 text of whole fingerprints, appended to
// `fingerprints`; false for anything else (a stray character, a length
// that is no whole number of fingerprints, padding bits that are not 0).
bool readBase64(std::string_view text, std::vector<std::uint64_t>& fingerprints) {
    // The inverse of base64Digits, built at compile time. A character that is no digit, '=' among
    // them, maps to 0xff, which no digit's value from 0 to 63 can equal.
    static constexpr auto values = [] {
        std::array<unsigned char, 256> table{};
        table.fill(0xff);
        for (unsigned v = 0; v < 64; ++v) table[static_cast<unsigned char>(base64Digits[v])] = static_cast<unsigned char>(v);
        return table;
    }();
    // An empty text is refused as well, and readGroups relies on that: each line it accepts brings
    // at least one fingerprint, so its loop always moves on.
    if (text.size() % 4 != 0 || text.empty()) return false;
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    // 12 characters ending in one '=' hold 12 / 4 * 3 - 1 = 8 bytes, one fingerprint. Without the
    // '=' they would hold 9 and fail the next test.
    const std::size_t byteCount = text.size() / 4 * 3 - padding;
    if (byteCount % 8 != 0) return false;
    std::vector<unsigned char> bytes(text.size() / 4 * 3);
    // Collects the bits of all values looked up, so that one test after the loops replaces a
    // branch per character. Values up to 63 can only combine to at most 63, while a single 0xff
    // pushes the result above it.
    unsigned bad = 0;
    // The last four characters are left to the padding branch, because '=' has no value in the
    // table. A '=' anywhere earlier counts as a stray character.
    const std::size_t whole = text.size() - (padding ? 4 : 0);
    for (std::size_t i = 0, o = 0; i < whole; i += 4, o += 3) {
        const unsigned a = values[static_cast<unsigned char>(text[i])], b = values[static_cast<unsigned char>(text[i + 1])],
                       c = values[static_cast<unsigned char>(text[i + 2])], d = values[static_cast<unsigned char>(text[i + 3])];
        bad |= a | b | c | d;
        const unsigned word = (a << 18) | (b << 12) | (c << 6) | d;
        bytes[o] = static_cast<unsigned char>(word >> 16);
        bytes[o + 1] = static_cast<unsigned char>(word >> 8);
        bytes[o + 2] = static_cast<unsigned char>(word);
    }
    if (padding) {
        const std::string_view last = text.substr(whole);
        const unsigned a = values[static_cast<unsigned char>(last[0])], b = values[static_cast<unsigned char>(last[1])];
        const unsigned c = padding == 1 ? values[static_cast<unsigned char>(last[2])] : 0;
        bad |= a | b | c;
        const unsigned word = (a << 18) | (b << 12) | (c << 6);
        // The bits past the last byte are 0: one text for each run.
        if ((word & (padding == 1 ? 0xffu : 0xffffu)) != 0) return false;
        // With whole / 4 quartets decoded before it, the last one starts at byte whole / 4 * 3.
        // Its digits carry one byte under "==" and a second one under a single '='.
        bytes[whole / 4 * 3] = static_cast<unsigned char>(word >> 16);
        if (padding == 1) bytes[whole / 4 * 3 + 1] = static_cast<unsigned char>(word >> 8);
    }
    // Tested before anything is appended, so a refused text leaves `fingerprints` as it was.
    if (bad > 63) return false;
    for (std::size_t o = 0; o < byteCount; o += 8) {
        std::uint64_t f = 0;
        for (std::size_t k = 0; k < 8; ++k) f = f << 8 | bytes[o + k];
        fingerprints.push_back(f);
    }
    return true;
}

// Each symbol becomes one character, which holds for values from 0 to 9; RTW symbols run from 0 to
// 5. readGroups undoes this by subtracting '0'.
std::string digitsOf(const std::vector<int>& rtw) {
    std::string text;
    for (const int symbol : rtw) text += static_cast<char>('0' + symbol);
    return text;
}

// FNV-1a over 64-bit words, a byte at a time.
class Digest {
public:
    // Takes the low byte first by shifting, so the digest does not depend on the byte order of the
    // machine. The digests are stored in shards, so any change to how a value is fed in makes
    // existing ones differ from newly computed ones.
    void add(std::uint64_t word) {
        for (int byte = 0; byte < 8; ++byte) {
            hash_ ^= (word >> (8 * byte)) & 0xff;
            hash_ *= 0x100000001b3u;
        }
    }
    // -0 as 0: a CIF that writes "-0.0" gives the layer that "0.0" gives.
    void add(double number) { add(std::bit_cast<std::uint64_t>(number + 0.0)); }
    // The length goes in first, so that neighbouring texts cannot run together: "ab" then "c"
    // differs from "a" then "bc". Each character is hashed as a full 64-bit word.
    void add(const std::string& text) {
        add(static_cast<std::uint64_t>(text.size()));
        for (const char c : text) add(static_cast<std::uint64_t>(static_cast<unsigned char>(c)));
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325u;
};

// Leaves the layer's name out; shardLayerName compares that separately. Atoms enter in the order
// listed, so the same atoms in another order give another digest.
std::uint64_t layerDigest(const LayerModel& layer) {
    Digest digest;
    digest.add(layer.a);
    digest.add(layer.spacing);
    digest.add(layer.stagger.x);
    digest.add(layer.stagger.y);
    // The cast selects the integer overload; a count passed as a plain int could become either a
    // 64-bit word or a double, and the call would not compile.
    digest.add(static_cast<std::uint64_t>(layer.atoms.size()));
    for (const LayerAtom& atom : layer.atoms) {
        digest.add(atom.element);
        for (const double number : {atom.x, atom.y, atom.z, atom.occupancy, atom.uIso}) digest.add(number);
    }
    return digest.value();
}

// Reads the lines of a shard file as JSON objects, each checked as it is
// taken; every fault names the file and the line.
class ShardReader {
public:
    ShardReader(std::istream& in, const std::string& name) : lines_(in), name_(name) {}

    // The next line as it is; `what` says what it should hold.
    std::string_view nextLine(const char* what) {
        // next() gives false at the end of the input and on a read error alike, so failed() has to
        // be asked before the file is called cut short. The line missed is the one after the last
        // read, hence the 1 added.
        if (!lines_.next()) {
            if (lines_.failed()) throw InputReadError("cannot read " + name_);
            throw InputError(name_ + ":" + std::to_string(lines_.number() + 1) + ": the file ends where " + what +
                             " was expected; is it cut short?");
        }
        if (lines_.cut()) fail(lineTooLong());
        return lines_.line();
    }

    // The next line as an object.
    json next(const char* what) {
        // With exceptions turned off, malformed text comes back as a discarded value, which lets
        // the fault be reported with file and line like the others.
        json line = json::parse(nextLine(what), nullptr, false);
        if (line.is_discarded() || !line.is_object()) fail(std::string("not a JSON object where ") + what + " was expected");
        return line;
    }

    // Nothing after the last line but blank lines.
    void end() {
        while (lines_.next()) {
            if (lines_.line().find_first_not_of(" \t\r") != std::string_view::npos) {
                fail("more than the header announces");
            }
        }
        // The loop also ends on a read error, and without this test a file that broke off there
        // would pass as complete.
        if (lines_.failed()) throw InputReadError("cannot read " + name_);
    }

    // Reports at the line taken last, so a check must run before the next line is read. For a
    // fault found later, failAt takes a line number noted earlier.
    [[noreturn]] void fail(const std::string& problem) const { failAt(lines_.number(), problem); }

    [[noreturn]] void failAt(std::int64_t line, const std::string& problem) const {
        throw InputError(name_ + ":" + std::to_string(line) + ": " + problem);
    }

    std::int64_t line() const { return lines_.number(); }

    // Gives a reference into `line`, so the object must outlive the use of the result; the callers
    // keep theirs in a local variable.
    const json& field(const json& line, const char* key) const {
        const auto at = line.find(key);
        if (at == line.end()) fail(std::string("no \"") + key + "\"");
        return *at;
    }

    std::uint64_t count(const json& line, const char* key, std::uint64_t most) const {
        const json& value = field(line, key);
        // The parser stores only a whole number without sign or fraction as unsigned, so -1, 2.0
        // and numbers beyond 64 bits are refused. The type is tested first because get would
        // otherwise convert such values. `most` is itself allowed, and so is 0: callers that need
        // at least 1 test for it.
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() > most) {
            fail(std::string("\"") + key + "\" is not a whole number from 0 to " + std::to_string(most));
        }
        return value.get<std::uint64_t>();
    }

    std::string text(const json& line, const char* key) const {
        const json& value = field(line, key);
        if (!value.is_string()) fail(std::string("\"") + key + "\" is not a string");
        return value.get<std::string>();
    }

    double number(const json& line, const char* key) const {
        const json& value = field(line, key);
        if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < 0) {
            fail(std::string("\"") + key + "\" is not a finite number of at least 0");
        }
        return value.get<double>();
    }

    bool flag(const json& line, const char* key) const {
        const json& value = field(line, key);
        if (!value.is_boolean()) fail(std::string("\"") + key + "\" is not true or false");
        return value.get<bool>();
    }

    std::uint64_t fingerprint(const json& value) const {
        std::uint64_t f = 0;
        // Null when the value is not a string, which is why it is tested before its size. Parsing
        // must also reach the sixteenth character: from_chars stops at the first one that is no
        // hexadecimal digit, such as the x of a "0x" prefix.
        const std::string* text = value.get_ptr<const std::string*>();
        if (!text || text->size() != 16 ||
            std::from_chars(text->data(), text->data() + 16, f, 16).ptr != text->data() + 16) {
            fail("a fingerprint is 16 hexadecimal digits");
        }
        return f;
    }

private:
    LineReader lines_;
    std::string name_;
};

}  // namespace

// Hashes N, the number of observations and then each in turn, so the same observations in another
// order give another digest. Sorting or filtering them before this call would change what shards
// are compared by.
std::string observationsDigest(int layers, std::span<const Observation> observations) {
    Digest digest;
    digest.add(static_cast<std::uint64_t>(layers));
    digest.add(static_cast<std::uint64_t>(observations.size()));
    for (const Observation& o : observations) {
        // Widened as a signed number first, so a negative index has one defined form: -1 enters as
        // 64 one bits.
        digest.add(static_cast<std::uint64_t>(static_cast<std::int64_t>(o.row.h)));
        digest.add(static_cast<std::uint64_t>(static_cast<std::int64_t>(o.row.k)));
        // Bit for bit, as read: -0 and 0 apart, as they always were.
        digest.add(std::bit_cast<std::uint64_t>(o.l));
        digest.add(std::bit_cast<std::uint64_t>(o.intensity));
        digest.add(std::bit_cast<std::uint64_t>(o.sigma));
    }
    return hex(digest.value());
}

std::string shardLayerName(const LayerModel& layer) {
    const std::uint64_t digest = layerDigest(layer);
    for (const LayerModel* builtIn : {&dioctahedralLayer(), &trioctahedralLayer()}) {
        // Both the name and the numbers must agree. A layer that bears a built-in name but differs
        // in a single atom is named by its digest, and so is one with the built-in numbers under
        // another name.
        if (layer.name == builtIn->name && digest == layerDigest(*builtIn)) return layer.name;
    }
    return "cif:" + hex(digest);
}

void writeShardFile(std::ostream& out, const ShardFile& shard) {
    const ShardRun& run = shard.run;
    // dump() without an indent keeps an object on one line, which the format rests on. Each key
    // here is one that readShardFile looks up, so the two must change together, and formatVersion
    // with them when the meaning changes.
    const ordered head = {{"format", formatName},
                       {"version", formatVersion},
                       {"layers", run.layers},
                       {"part", shard.part.index + 1},
                       {"parts", shard.part.count},
                       {"layer", run.layer},
                       {"radiation", run.radiation},
                       {"stagger", run.stagger},
                       {"tolerance", run.tolerance},
                       {"ranked", run.ranked},
                       {"member_limit", run.memberLimit},
                       {"observations", run.observations},
                       {"rankings", shard.rankings.size()}};
    out << head.dump() << '\n';
    for (const auto& [name, ranking] : shard.rankings) {
        ordered counts = {{"ranking", name},
                       {"mirror_images_merged", ranking.mirrorImagesMerged},
                       {"candidates", ranking.candidates},
                       {"placed", ranking.placed},
                       {"placing_every", ranking.placingEvery},
                       {"groups", ranking.groups},
                       {"kept", ranking.best.size()},
                       {"fingerprints", nullptr}};
        // Null says that no fingerprints were collected, while 0 says that they were and there are
        // none. Assigning to the existing key keeps its place at the end of the line.
        if (ranking.fingerprints) counts["fingerprints"] = ranking.fingerprints->size();
        out << counts.dump() << '\n';
        for (const RankedGroup& group : ranking.best) {
            ordered members = ordered::array();
            // Writes scoredMembers and not members, because the reader weighs each one for the
            // mirror image it stands for; listing the images too would count them twice.
            for (const std::vector<int>& member : group.scoredMembers) members.push_back(digitsOf(member));
            const ordered line = {{"r1", group.r1},
                               {"fingerprint", hex(group.fingerprint)},
                               {"candidates", group.candidates},
                               {"members", std::move(members)}};
            out << line.dump() << '\n';
        }
        if (!ranking.fingerprints) continue;
        const std::span<const std::uint64_t> all = *ranking.fingerprints;
        std::string line;
        // 2500 fingerprints make lines of 1024, 1024 and 452; an empty list makes no line, just as
        // the reader expects none for a count of 0.
        for (std::size_t at = 0; at < all.size(); at += fingerprintsPerLine) {
            line = fingerprintsOpening;
            appendBase64(line, all.subspan(at, std::min(all.size() - at, fingerprintsPerLine)));
            line += fingerprintsClosing;
            line += '\n';
            out.write(line.data(), static_cast<std::streamsize>(line.size()));
        }
    }
}

namespace {

// A member as a polytype of the part: closing, primitive, in canonical form
// and, with mirror images scored together, the smaller of its pair; its
// weight, 2 for a member that stands for its mirror image as well.
std::uint64_t checkedMember(const ShardReader& reader, const std::vector<int>& rtw, bool mirrorImagesMerged) {
    const std::string digits = digitsOf(rtw);
    if (!closes(rtw)) {
        int sum = 0;
        for (const int symbol : rtw) sum += symbol;
        reader.fail("the member " + digits + " does not close (its RTW symbols add up to " + std::to_string(sum) +
                    ", not a multiple of 6)");
    }
    if (!isPrimitive(rtw)) reader.fail("the member " + digits + " repeats a shorter polytype");
    const std::vector<int> canonical = canonicalForm(rtw);
    if (canonical != rtw) {
        reader.fail("the member " + digits + " is not in its canonical form, " + digitsOf(canonical));
    }
    // Holds a value only when there is a mirror image to consider. With mirror images scored apart
    // each of a pair may be listed, so the order within the pair is tested only when they are
    // merged.
    const std::optional<std::vector<int>> mirror = enantiomorphOf(rtw);
    if (mirrorImagesMerged && mirror && *mirror < rtw) {
        reader.fail("the member " + digits + " is the larger of a mirror-image pair; with mirror images scored "
                    "together a ranking lists the smaller, " + digitsOf(*mirror));
    }
    // readGroups adds these weights up and holds them against the group's "candidates".
    return mirrorImagesMerged && mirror ? 2 : 1;
}

// The lines of one ranking after its counts: the groups kept, then the
// fingerprints when the counts announce them.
void readGroups(ShardReader& reader, const ShardRun& run, std::uint64_t kept, const json& fingerprintCount,
                Ranking& ranking) {
    const auto layers = static_cast<std::size_t>(run.layers);
    const auto memberLimit = static_cast<std::size_t>(run.memberLimit);
    // The R1 and fingerprint together identify a group: two groups may share one of them but not
    // both.
    std::set<std::pair<double, std::uint64_t>> keys;
    // Outlives the loop over the groups, so that a member is caught when it turns up in a second
    // group and not only within its own.
    std::set<std::vector<int>> members;
    // Kept because the fingerprints come after all the groups; a group whose fingerprint proves
    // absent is reported at its own line, long since passed.
    std::vector<std::int64_t> groupLines;
    std::uint64_t keptCandidates = 0;
    for (std::uint64_t g = 0; g < kept; ++g) {
        const json line = reader.next("a group");
        groupLines.push_back(reader.line());
        RankedGroup group;
        group.r1 = reader.number(line, "r1");
        group.fingerprint = reader.fingerprint(reader.field(line, "fingerprint"));
        group.candidates = reader.count(line, "candidates", ranking.placed);
        // Equal R1 are accepted in either order of fingerprint; only a decrease is a fault.
        if (!ranking.best.empty() && group.r1 < ranking.best.back().r1) {
            reader.fail("the groups are not in increasing order of R1");
        }
        if (!keys.emplace(group.r1, group.fingerprint).second) {
            reader.fail("a group again: the R1 and fingerprint of an earlier group");
        }
        // The list must not be longer than "candidates", and it is not empty, so a group of 0
        // candidates fails here too.
        const json& listed = reader.field(line, "members");
        if (!listed.is_array() || listed.empty() || listed.size() > memberLimit || listed.size() > group.candidates) {
            reader.fail("\"members\" is not a list of 1 to " + std::to_string(run.memberLimit) +
                        " members, and no more than the group's candidates");
        }
        std::uint64_t weights = 0;  // the candidates the members listed stand for
        for (const json& member : listed) {
            const std::string* digits = member.get_ptr<const std::string*>();
            if (!digits || digits->size() != layers || digits->find_first_not_of("012345") != std::string::npos) {
                reader.fail("a member is " + std::to_string(layers) + " RTW digits from 0 to 5");
            }
            std::vector<int> rtw;
            for (const char c : *digits) rtw.push_back(c - '0');
            // Strictly increasing, so a member repeated within the group is refused here already.
            if (!group.scoredMembers.empty() && !(group.scoredMembers.back() < rtw)) {
                reader.fail("the members are not in increasing order");
            }
            weights += checkedMember(reader, rtw, ranking.mirrorImagesMerged);
            if (!members.insert(rtw).second) reader.fail("the member " + *digits + " is in another group as well");
            group.scoredMembers.push_back(std::move(rtw));
        }
        // Members are cut at the limit; below it they are all the group's.
        if (listed.size() < memberLimit ? group.candidates != weights : group.candidates < weights) {
            // Say the member limit is 4. Three members of weights 2, 2 and 1 are the whole group,
            // so "candidates" must be 5. Four members of weight 2 may be only its beginning, so 8
            // or anything above passes.
            reader.fail("\"candidates\" is " + std::to_string(group.candidates) + ", but the members listed are " +
                        std::to_string(weights) + " candidates" +
                        (listed.size() < memberLimit ? ", and all of the group's" : "") +
                        (ranking.mirrorImagesMerged ? " (a member with another mirror image counts twice)" : ""));
        }
        // Compares with what is left instead of adding first, since a sum of counts from the file
        // could wrap around. The difference cannot go below 0, as no group passes with more than
        // the rest: of 10 placed, a group of 6 leaves 4, and a next one of 5 fails.
        if (group.candidates > ranking.placed - keptCandidates) {
            reader.fail("the groups kept have more candidates than the " + std::to_string(ranking.placed) +
                        " placed");
        }
        keptCandidates += group.candidates;
        // Both lists start out equal; no mirror images are added to `members` here.
        group.members = group.scoredMembers;
        ranking.best.push_back(std::move(group));
    }
    // The ranking's fingerprints then stay unset, which is how the writer came to put null there.
    // Past this line the count is a number, equal to the groups, as readShardFile has tested.
    if (fingerprintCount.is_null()) return;
    std::vector<std::uint64_t> all;
    const std::uint64_t total = fingerprintCount.get<std::uint64_t>();
    // Not reserved from the count, which a malformed file may make huge:
    // the vector grows with what is read.
    while (all.size() < total) {
        const std::string_view line = reader.nextLine("a line of fingerprints");
        // Fewer are accepted on a line, but not more than are still due or than a line may hold.
        const std::uint64_t most = std::min<std::uint64_t>(total - all.size(), fingerprintsPerLine);
        if (!line.starts_with(fingerprintsOpening) || !line.ends_with(fingerprintsClosing) ||
            line.size() < fingerprintsOpening.size() + fingerprintsClosing.size()) {
            // The length counts because opening and closing could share the quote: a line of just
            // {"fingerprints":"} has 18 characters, passes both other tests, and would make the
            // length of the text below wrap around from 17 + 2 = 19.
            reader.fail("not a line of fingerprints ({\"fingerprints\":\"BASE64\"}) where one was expected");
        }
        const std::size_t before = all.size();
        const std::string_view text =
            line.substr(fingerprintsOpening.size(), line.size() - fingerprintsOpening.size() - fingerprintsClosing.size());
        if (!readBase64(text, all) || all.size() - before > most) {
            reader.fail("\"fingerprints\" is not the base64 of 1 to " + std::to_string(most) + " fingerprints of 8 bytes");
        }
        // Starts at the first fingerprint of this line and compares it with the last of the line
        // before, so the order holds across lines as well; the 1 skips the very first, which has
        // none before it. Equal neighbours are a fault. The binary search below needs this order.
        for (std::size_t i = std::max<std::size_t>(before, 1); i < all.size(); ++i) {
            if (!(all[i - 1] < all[i])) reader.fail("the fingerprints are not in increasing order");
        }
    }
    for (std::size_t g = 0; g < ranking.best.size(); ++g) {
        if (!std::binary_search(all.begin(), all.end(), ranking.best[g].fingerprint)) {
            reader.failAt(groupLines[g], "the group's fingerprint is not among the fingerprints of the ranking");
        }
    }
    ranking.fingerprints = std::move(all);
}

}  // namespace

ShardFile readShardFile(std::istream& in, const std::string& name) {
    ShardReader reader(in, name);
    ShardFile shard;
    const json head = reader.next("the header");
    const auto format = head.find("format");
    // Tested ahead of the version and the other fields, so that some other JSON file is told that
    // it is no shard rather than that a field is missing.
    if (format == head.end() || *format != formatName) {
        reader.fail(std::string("not a shard of kerv match (its first line names the format \"") + formatName + "\")");
    }
    const std::uint64_t version = reader.count(head, "version", 1000000);
    if (version == 1) {
        reader.fail("a shard of format version 1, made by an earlier kerv whose R1 left out the observations off a "
                    "candidate's lattice and which named a layer file by its path; rank this part again");
    }
    if (version == 2) {
        reader.fail("a shard of format version 2, made by an earlier kerv that left unranked the candidates whose "
                    "reflections leave some observations unplaced; rank this part again");
    }
    // Reached by 0 and by versions above the current one. The version is settled before the fields
    // below are read, since their meaning depends on it.
    if (version != formatVersion) {
        reader.fail("a shard of format version " + head["version"].dump() + "; this kerv reads version " +
                    std::to_string(formatVersion));
    }
    ShardRun& run = shard.run;
    // The upper limits given to count also keep these values within the int or 32-bit fields they
    // are stored in.
    run.layers = static_cast<int>(reader.count(head, "layers", 99));
    if (run.layers < 1) reader.fail("\"layers\" is not from 1 to 99");
    // Read ahead of "part" because it is that field's upper limit. Part 2 of 4 in the file becomes
    // index 1 with count 4.
    const std::uint64_t parts = reader.count(head, "parts", 1000000);
    const std::uint64_t part = reader.count(head, "part", parts);
    if (parts < 1 || part < 1) reader.fail("\"part\" is not from 1 to \"parts\"");
    shard.part = {static_cast<std::uint32_t>(part - 1), static_cast<std::uint32_t>(parts)};
    run.layer = reader.text(head, "layer");
    run.radiation = reader.text(head, "radiation");
    run.stagger = reader.text(head, "stagger");
    run.tolerance = reader.number(head, "tolerance");
    run.ranked = static_cast<int>(reader.count(head, "ranked", 1000000));
    run.memberLimit = static_cast<int>(reader.count(head, "member_limit", 1000000));
    if (run.ranked < 1 || run.memberLimit < 1) reader.fail("\"ranked\" and \"member_limit\" are at least 1");
    run.observations = reader.text(head, "observations");
    const std::uint64_t rankings = reader.count(head, "rankings", mostRankings);
    if (rankings < 1) reader.fail("\"rankings\" is at least 1");

    for (std::uint64_t r = 0; r < rankings; ++r) {
        const json counts = reader.next("the counts of a ranking");
        Ranking ranking;
        const std::string rankingName = reader.text(counts, "ranking");
        ranking.mirrorImagesMerged = reader.flag(counts, "mirror_images_merged");
        // The largest 64-bit number, so "candidates" has no limit of its own; it then bounds
        // "placed", which bounds both "placing_every" and "groups". The order of these reads
        // follows from that.
        const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
        ranking.candidates = reader.count(counts, "candidates", most);
        ranking.placed = reader.count(counts, "placed", ranking.candidates);
        ranking.placingEvery = reader.count(counts, "placing_every", ranking.placed);
        ranking.groups = reader.count(counts, "groups", ranking.placed);
        if ((ranking.placed == 0) != (ranking.groups == 0)) {
            reader.fail("\"groups\" is 0 when \"placed\" is, and only then");
        }
        // With 10 groups ranked and 63 in the part, "kept" must be 10; with 7 in the part, 6 is
        // too few. The number decides how many lines readGroups takes as groups, so a wrong one
        // would shift the meaning of the lines after it.
        const std::uint64_t kept = reader.count(counts, "kept", static_cast<std::uint64_t>(run.ranked));
        // A part keeps its best `ranked` groups, or all it has.
        if (kept < std::min<std::uint64_t>(ranking.groups, static_cast<std::uint64_t>(run.ranked))) {
            reader.fail("\"kept\" is " + std::to_string(kept) + ", but a part keeps " + std::to_string(run.ranked) +
                        " groups, or all its \"groups\" when it has fewer");
        }
        // A reference into `counts`, which stays alive through the call of readGroups below.
        const json& fingerprintCount = reader.field(counts, "fingerprints");
        if (!fingerprintCount.is_null() &&
            (!fingerprintCount.is_number_unsigned() || fingerprintCount.get<std::uint64_t>() != ranking.groups)) {
            reader.fail("\"fingerprints\" is null or the number of groups");
        }
        readGroups(reader, run, kept, fingerprintCount, ranking);
        shard.rankings.emplace_back(rankingName, std::move(ranking));
    }
    // The counts have now been used up, so any further text means that they and the file disagree.
    reader.end();
    return shard;
}

// Tests the fields one after another and stops at the first that differs. A field added to
// ShardRun enters its operator== by itself, but needs a test here too, or two unequal runs would
// give an empty text.
std::string shardRunDifference(const ShardRun& shard, const ShardRun& expected) {
    const auto differ = [](const std::string& field, const auto& a, const auto& b) -> std::string {
        std::ostringstream text;
        text << field << ' ' << a << ", not " << b;
        return text.str();
    };
    if (shard.layers != expected.layers) return differ("layers", shard.layers, expected.layers);
    if (shard.layer != expected.layer) return differ("layer", quoted(shard.layer), quoted(expected.layer));
    if (shard.radiation != expected.radiation) return differ("radiation", shard.radiation, expected.radiation);
    if (shard.stagger != expected.stagger) return differ("stagger", shard.stagger, expected.stagger);
    // Exact comparison of doubles works because the header carries a decimal that reads back to
    // the same value. The numbers are formatted before differ sees them, as a stream prints six
    // digits by default and would show 0.1 and 0.1000001 alike.
    if (shard.tolerance != expected.tolerance) {
        // The shortest decimals that read back to each: 0.1, not 0.1000001.
        return differ("tolerance", fmt::format("{}", shard.tolerance), fmt::format("{}", expected.tolerance));
    }
    if (shard.ranked != expected.ranked) return differ("groups ranked", shard.ranked, expected.ranked);
    if (shard.memberLimit != expected.memberLimit) return differ("member limit", shard.memberLimit, expected.memberLimit);
    if (shard.observations != expected.observations) {
        return differ("observations digest", shard.observations, expected.observations);
    }
    return {};
}

}  // namespace kerv
