#include "run/listing.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kerv/enumeration.h"
#include "report/json_lines.h"
#include "run/chunk_writer.h"

namespace kerv {

namespace {

using namespace std::chrono_literals;

// Gathers whole records and hands them on in chunks, so that a reader sees
// records whole: when a chunk is large, or when output has waited a while
// (a listing whose filters let few polytypes through shows them soon). The
// clock is read once per `clockEvery` polytypes examined. Records are
// written straight into the chunk, which has room for one more record of
// up to `recordRoom` bytes whenever it is not yet due. The chunks are
// written to the stream on a thread of their own while the listing goes on.
class RecordWriter {
public:
    static constexpr std::size_t recordRoom = 16 * 1024;

    explicit RecordWriter(std::ostream& out) : chunks_(out, chunkSize + recordRoom), good_(static_cast<bool>(out)) {}

    // Where the next record is written, with recordRoom bytes free.
    char* end() { return chunks_.end(); }
    // The record written up to `end` is part of the chunk.
    void wrote(char* end) { chunks_.wrote(end); }
    void append(std::string_view text) {
        chunks_.reserve(text.size());  // beyond recordRoom: not for a listing's records, kept whole all the same
        wrote(std::copy(text.begin(), text.end(), end()));
    }

    // A record has ended, or a polytype has been passed over: hands the
    // chunk on if it is time. False when `out` has failed.
    bool recordEnded() {
        if (chunks_.size() >= chunkSize) return handOver();
        if (++examined_ % clockEvery != 0) return good_;
        if (chunks_.failing()) return good_ = false;  // a reader gone stops a sparse listing soon too
        if (chunks_.size() == 0) return good_;
        if (std::chrono::steady_clock::now() - lastHandedOver_ >= maxDelay) return handOver(true);
        return good_;
    }

    // Writes what is left and waits until all is written: whether it was.
    bool finish() { return good_ = good_ && chunks_.finish(); }

private:
    static constexpr std::size_t chunkSize = listingChunkBytes;
    static constexpr std::uint64_t clockEvery = 1024;
    static constexpr auto maxDelay = 200ms;

    bool handOver(bool soon = false) {
        lastHandedOver_ = std::chrono::steady_clock::now();
        return good_ = chunks_.handOver(soon);
    }

    ChunkWriter chunks_;
    std::uint64_t examined_ = 0;
    bool good_;  // the state of `out` after the last chunk written to it
    std::chrono::steady_clock::time_point lastHandedOver_ = std::chrono::steady_clock::now();
};

// "4 layers: 0 1 2 3", then N and the symbols: a record of KERV.IN (at most
// 2 × (2 × 99 + 12) bytes) of polytypes of one N (1..99), whose symbols
// (those of a canonical form, 0..5) are written straight from `at` on. The
// words around them are the same for every record of that N.
class RecordLayout {
public:
    explicit RecordLayout(int layers) {
        const std::string n = std::to_string(layers);
        const std::string head = n + (layers == 1 ? " layer: " : " layers: ");
        const std::string middle = n + "\n";
        std::copy(head.begin(), head.end(), head_.begin());
        std::copy(middle.begin(), middle.end(), middle_.begin());
        headLength_ = head.size();
        middleLength_ = middle.size();
    }

    // Writes the record of `rtw` from `at` on (with RecordWriter::recordRoom
    // bytes free there); returns its end.
    char* write(char* at, std::span<const int> rtw) const {
        const std::size_t n = rtw.size();
        // Whole blocks first: what they write beyond their words is written over.
        std::memcpy(at, head_.data(), head_.size());
        char* const line = at + headLength_;
        std::memcpy(line + 2 * n, middle_.data(), middle_.size());
        char* const again = line + 2 * n + middleLength_;
        // Each symbol and the space after it as one number, stored in the
        // byte order of the machine: four at a time, then one at a time.
        std::size_t k = 0;
        for (; k + 4 <= n; k += 4) {
            const std::uint64_t four = spaced4 + symbolBits(rtw[k], 0) + symbolBits(rtw[k + 1], 1) +
                                       symbolBits(rtw[k + 2], 2) + symbolBits(rtw[k + 3], 3);
            std::memcpy(line + 2 * k, &four, 8);
            std::memcpy(again + 2 * k, &four, 8);
        }
        for (; k < n; ++k) {
            const auto one = static_cast<std::uint16_t>(spaced1 + symbolBits(rtw[k], 0));
            std::memcpy(line + 2 * k, &one, 2);
            std::memcpy(again + 2 * k, &one, 2);
        }
        line[2 * n - 1] = '\n';
        again[2 * n - 1] = '\n';
        return again + 2 * n;
    }

private:
    static constexpr bool littleEndian = std::endian::native == std::endian::little;
    // "0 " as a 16-bit number, and four of them.
    static constexpr std::uint64_t spaced1 = littleEndian ? 0x2030 : 0x3020;
    static constexpr std::uint64_t spaced4 = spaced1 * 0x0001000100010001;
    // A symbol (0..5) added to the digit of pair `i` of such a number.
    static std::uint64_t symbolBits(int symbol, int i) {
        return static_cast<std::uint64_t>(symbol) << (16 * i + (littleEndian ? 0 : 8));
    }

    std::array<char, 16> head_{};
    std::array<char, 4> middle_{};
    std::size_t headLength_ = 0;
    std::size_t middleLength_ = 0;
};

// Writes the record of the polytype if it meets the filters; whether it did.
// `scratch` holds a JSON object on its way.
bool writeIfListed(const EnumerationRequest& request, std::span<const int> rtw, const RecordLayout& layout,
                   RecordWriter& writer, std::string& scratch) {
    const bool json = request.format == EnumerationRequest::Format::Json;
    const std::optional<ListedPolytype> listed = examinePolytype(rtw, request.filters, json);
    if (!listed) return false;
    if (json) {
        scratch.clear();
        appendListedPolytypeJson(scratch, *listed, request.idealStructure);
        scratch += '\n';
        writer.append(scratch);
    } else {
        writer.wrote(layout.write(writer.end(), rtw));
    }
    return true;
}

// The start of the smallest cyclic shift of s (two candidates advanced past
// each mismatch; linear time).
std::size_t smallestShift(std::span<const int> s) {
    const std::size_t n = s.size();
    const auto at = [&](std::size_t i, std::size_t k) { return s[i + k < n ? i + k : i + k - n]; };
    std::size_t i = 0, j = 1, k = 0;
    while (i < n && j < n && k < n) {
        const int x = at(i, k), y = at(j, k);
        if (x == y) {
            ++k;
            continue;
        }
        (x > y ? i : j) += k + 1;
        if (i == j) ++j;
        k = 0;
    }
    return std::min(i, j);
}

// isMdo of canonical symbols (0..5, at least one): all equal, or each the
// negative of the one before, the first after the last too.
bool maximumDegreeOfOrder(std::span<const int> rtw) {
    const std::size_t n = rtw.size();
    std::size_t i = 1;
    while (i < n && rtw[i] == rtw[0]) ++i;
    if (i == n) return true;
    for (i = 0; i < n; ++i) {
        const int next = rtw[i + 1 < n ? i + 1 : 0];
        if (next != (rtw[i] == 0 ? 0 : 6 - rtw[i])) return false;
    }
    return true;
}

// The canonical form of the mirror image of the canonical symbols `rtw`
// (0..5, 1..99 of them), as enantiomorphOf gives it: nothing when it is the
// same polytype. Only the result is allocated.
std::optional<std::vector<int>> mirrorImage(std::span<const int> rtw) {
    const std::size_t n = rtw.size();
    std::array<int, maxLayers> mirror;
    std::array<int, maxLayers> backwards;
    for (std::size_t i = 0; i < n; ++i) {
        mirror[i] = rtw[i] == 0 ? 0 : 6 - rtw[i];
        backwards[n - 1 - i] = mirror[i];
    }
    const std::span<const int> forwards(mirror.data(), n), reversed(backwards.data(), n);
    const std::size_t i = smallestShift(forwards), j = smallestShift(reversed);
    const auto symbol = [n](std::span<const int> s, std::size_t start, std::size_t k) {
        return s[start + k < n ? start + k : start + k - n];
    };
    // The smaller of the two shifts, as canonicalForm takes it (the forwards one when equal).
    std::span<const int> from = forwards;
    std::size_t start = i;
    for (std::size_t k = 0; k < n; ++k) {
        const int x = symbol(reversed, j, k), y = symbol(forwards, i, k);
        if (x == y) continue;
        if (x < y) {
            from = reversed;
            start = j;
        }
        break;
    }
    bool same = true;
    for (std::size_t k = 0; k < n && same; ++k) same = symbol(from, start, k) == rtw[k];
    if (same) return std::nullopt;
    std::vector<int> form(n);
    for (std::size_t k = 0; k < n; ++k) form[k] = symbol(from, start, k);
    return form;
}

// Progress is told once per this many polytypes examined, and at every N.
constexpr std::uint64_t progressEvery = 1024;

bool listPolytypes(const EnumerationRequest& request, std::ostream& out, EnumerationProgress* progress) {
    RecordWriter writer(out);
    std::string scratch;
    std::uint64_t written = 0;
    std::uint64_t examined = 0;
    bool ok = true;
    const EnumerationOptions options = request.filters.listingOptions();
    for (int layers = request.firstLayers; layers <= request.lastLayers && ok; ++layers) {
        if (progress) progress->update(layers, written);
        const RecordLayout layout(layers);
        if (!request.needsAnalysis()) {
            // Every polytype listed as it is: the records written in the lister itself.
            forEachPolytypeInline(layers, options, [&](std::span<const int> rtw) {
                writer.wrote(layout.write(writer.end(), rtw));
                ++written;
                if (progress && ++examined % progressEvery == 0) progress->update(layers, written);
                return ok = writer.recordEnded();
            });
            continue;
        }
        forEachPolytype(layers, options, [&](std::span<const int> rtw) {
            if (writeIfListed(request, rtw, layout, writer, scratch)) ++written;
            if (progress && ++examined % progressEvery == 0) progress->update(layers, written);
            return ok = writer.recordEnded();
        });
    }
    if (progress) progress->update(request.lastLayers, written);
    return writer.finish() && ok;
}

void writeCountLine(std::ostream& out, int layers, const std::string& nonCongruent, const std::string& nonEquivalent) {
    out << layers << '\t' << nonCongruent << '\t' << nonEquivalent << '\n';
}

// The counts by the formula, or, with filters, by listing: non_congruent is
// what the listing without --merge-enantiomorphs writes, non_equivalent what
// it writes with it.
bool countPolytypes(const EnumerationRequest& request, std::ostream& out, EnumerationProgress* progress) {
    out << "layers\tnon_congruent\tnon_equivalent\n";
    std::uint64_t counted = 0;
    for (int layers = request.firstLayers; layers <= request.lastLayers && out; ++layers) {
        if (progress) progress->update(layers, counted);
        if (request.countsEverything()) {
            const Counts counts = count(layers);
            writeCountLine(out, layers, counts.nonCongruent.get_str(), counts.nonEquivalent.get_str());
        } else {
            std::uint64_t nonCongruent = 0;
            std::uint64_t nonEquivalent = 0;
            std::uint64_t examined = 0;
            forEachPolytype(layers, {.onlyMdo = request.filters.onlyMdo}, [&](std::span<const int> rtw) {
                if (!request.needsAnalysis() || examinePolytype(rtw, request.filters, false)) {
                    ++nonCongruent;
                    ++counted;
                    // The merged listing keeps the smaller of a mirror-image pair.
                    const auto mirror = enantiomorphOf(rtw);
                    if (!mirror ||
                        std::lexicographical_compare(rtw.begin(), rtw.end(), mirror->begin(), mirror->end())) {
                        ++nonEquivalent;
                    }
                }
                if (progress && ++examined % progressEvery == 0) progress->update(layers, counted);
                return true;
            });
            writeCountLine(out, layers, std::to_string(nonCongruent), std::to_string(nonEquivalent));
        }
        out.flush();
    }
    return static_cast<bool>(out);
}

}  // namespace

std::optional<ListedPolytype> examinePolytype(std::span<const int> rtw, const PolytypeFilters& filters, bool details) {
    const Classification c = classify(rtw);
    if (!filters.keepClassification(c)) return std::nullopt;
    ListedPolytype listed;
    listed.rtw = rtw;
    listed.spaceGroup = c.spaceGroup;
    listed.polytypeClass = c.polytypeClass;
    listed.subfamily = c.subfamily;
    if (details || filters.idealSpaceGroup) {
        listed.ideal = idealSpaceGroupOf(rtw, c.spaceGroup);
        if (!filters.keepIdeal(listed.ideal)) return std::nullopt;
    }
    if (details) {
        listed.mdo = maximumDegreeOfOrder(rtw);
        listed.enantiomorph = mirrorImage(rtw);
    }
    return listed;
}

bool enumerate(const EnumerationRequest& request, std::ostream& out, EnumerationProgress* progress) {
    const bool done = request.format == EnumerationRequest::Format::Count ? countPolytypes(request, out, progress)
                                                                          : listPolytypes(request, out, progress);
    if (progress) progress->finish();
    return done;
}

std::optional<ListingSize> listingSize(const EnumerationRequest& request) {
    if (request.format == EnumerationRequest::Format::Count || request.filters.onlyMdo ||
        request.filters.needAnalysis()) {
        return std::nullopt;
    }
    ListingSize size;
    size.atLeast = request.format == EnumerationRequest::Format::Json;
    for (int n = request.firstLayers; n <= request.lastLayers; ++n) {
        const Counts counts = count(n);
        const double polytypes = (request.filters.mergeEnantiomorphs ? counts.nonEquivalent : counts.nonCongruent).get_d();
        // "N layers: " ("1 layer: ") and the symbols, then "N" and the
        // symbols again.
        const double digits = static_cast<double>(std::to_string(n).size());
        size.polytypes += polytypes;
        size.bytes += polytypes * (4.0 * n + 2.0 * digits + (n == 1 ? 9.0 : 10.0));
    }
    return size;
}

}  // namespace kerv
