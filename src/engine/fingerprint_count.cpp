#include "engine/fingerprint_count.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "engine/hash_mix.h"

namespace kerv {

namespace {

constexpr std::size_t smallestTable = 1024;

// The message reads errno, so this must directly follow the failing library call.
[[noreturn]] void scratchFault(const char* what) {
    throw std::runtime_error(std::string("cannot ") + what + " the scratch file for counting groups: " +
                             std::strerror(errno));
}

// Reads one run back in order, a block at a time.
class RunReader {
public:
    // Each reader buffers 65,536 values, 512 KiB, in addition to the table. The rewind is needed
    // because writing left the file position at the end.
    explicit RunReader(std::FILE* file) : file_(file), block_(1 << 16) {
        if (std::fseek(file_, 0, SEEK_SET) != 0) scratchFault("read");
        refill();
    }
    bool done() const { return at_ == size_; }
    std::uint64_t front() const { return block_[at_]; }
    // Call only while done() is false. Refilling at once keeps front() valid, and a refill that
    // reads nothing leaves both indices 0, which is what done() tests.
    void pop() {
        if (++at_ == size_) refill();
    }

private:
    void refill() {
        at_ = 0;
        size_ = std::fread(block_.data(), sizeof(std::uint64_t), block_.size(), file_);
        if (size_ == 0 && std::ferror(file_)) scratchFault("read");
    }

    std::FILE* file_;
    std::vector<std::uint64_t> block_;
    std::size_t at_ = 0;
    std::size_t size_ = 0;
};

}  // namespace

// The limit stays a power of two, as the probing mask requires. For 512 MiB it ends at 2^25 slots,
// 256 MiB a table, so two fit.
FingerprintCount::FingerprintCount(std::size_t memory) {
    // Two tables at once when one is handed out.
    maxSlots_ = smallestTable;
    while (maxSlots_ * 4 * sizeof(std::uint64_t) <= memory) maxSlots_ *= 2;
    slots_.assign(std::min(maxSlots_, std::size_t{1} << 16), 0);
}

// Linear probing from the hashed slot, wrapping at the end; true when the key is new. The key must
// not be 0, which would match an empty slot, and at least one slot must be free or an absent key
// would loop forever.
bool FingerprintCount::place(std::vector<std::uint64_t>& slots, std::uint64_t key) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = mixed(0, key) & mask;; i = (i + 1) & mask) {
        if (slots[i] == key) return false;
        if (slots[i] == 0) {
            slots[i] = key;
            return true;
        }
    }
}

// Values are placed anew because the larger mask changes their slots; size_ stays the same.
void FingerprintCount::grow() {
    std::vector<std::uint64_t> larger(2 * slots_.size(), 0);
    for (const std::uint64_t f : slots_) {
        if (f != 0) place(larger, f);
    }
    slots_.swap(larger);
}

void FingerprintCount::insert(std::uint64_t fingerprint) {
    if (fingerprint == 0) {
        hasZero_ = true;
        return;
    }
    // Keeps the table at most 70% full: 1024 slots hold 716 values, and the next insert grows or
    // spills first. The test precedes the lookup, so a duplicate can trigger it too.
    if (10 * (size_ + 1) > 7 * slots_.size()) {
        if (slots_.size() < maxSlots_) {
            grow();
        } else {
            spill();
        }
    }
    if (place(slots_, fingerprint)) ++size_;
}

bool FingerprintCount::makeRoom(std::size_t more) {
    // Counts every incoming value as new, since duplicates are not yet known. With 1024 slots at
    // the limit, a batch of 800 fails even after a spill, as 8000 exceeds 7168, and the caller
    // then inserts one by one.
    while (10 * (size_ + more) > 7 * slots_.size()) {
        if (slots_.size() < maxSlots_) {
            grow();
        } else if (size_ > 0) {
            spill();
        } else {
            return false;
        }
    }
    return true;
}

void FingerprintCount::insert(std::span<const std::uint64_t> fingerprints) {
    // Room for all of them first, so that the table keeps its size while the
    // slots of the next few are fetched ahead.
    if (!makeRoom(fingerprints.size())) {
        for (const std::uint64_t f : fingerprints) insert(f);
        return;
    }
    constexpr std::size_t ahead = 8;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < fingerprints.size(); ++i) {
        // The prefetch must use the same hash and mask as place() to fetch the right slot.
        if (i + ahead < fingerprints.size()) __builtin_prefetch(&slots_[mixed(0, fingerprints[i + ahead]) & mask]);
        const std::uint64_t f = fingerprints[i];
        if (f == 0) {
            hasZero_ = true;
        } else if (place(slots_, f)) {
            ++size_;
        }
    }
}

std::vector<std::uint64_t> FingerprintCount::insertHandingOut(std::span<const std::uint64_t> fingerprints) {
    std::vector<std::uint64_t> out;
    // While one table is out, a second full one is spilled by insert() instead, so no third table
    // is allocated.
    if (!handedOut_ && slots_.size() == maxSlots_ && size_ > 0 &&
        10 * (size_ + fingerprints.size()) > 7 * slots_.size()) {
        out.swap(slots_);
        slots_.assign(maxSlots_, 0);
        size_ = 0;
        handedOut_ = true;
    }
    insert(fingerprints);
    return out;
}

FingerprintCount::Run FingerprintCount::writeRun(std::vector<std::uint64_t> table) {
    const std::size_t count = sortInPlace(table);
    return writeSorted(std::span(table.data(), count));
}

FingerprintCount::Run FingerprintCount::writeSorted(std::span<const std::uint64_t> values) {
    File run(std::tmpfile());
    if (!run) scratchFault("create");
    // The flush brings out write errors still held in the buffer, before the run is accepted.
    if (std::fwrite(values.data(), sizeof(std::uint64_t), values.size(), run.get()) != values.size() ||
        std::fflush(run.get()) != 0) {
        scratchFault("write");
    }
    return run;
}

void FingerprintCount::addRun(Run run) {
    runs_.push_back(std::move(run));
    handedOut_ = false;
}

namespace {

constexpr int bucketBits = 11;
constexpr std::size_t buckets = std::size_t{1} << bucketBits;
constexpr int bucketShift = 64 - bucketBits;

// Sorts values that are spread evenly, as fingerprints are, in place and
// without more memory: first into buckets by their leading bits (each value
// moved straight to its bucket), then each small bucket on its own, in the
// cache. About twice as fast as one std::sort of millions.
void sortSpreadValues(std::span<std::uint64_t> values) {
    if (values.size() < 16 * buckets) {
        std::sort(values.begin(), values.end());
        return;
    }
    std::vector<std::size_t> next(buckets + 1, 0);
    for (const std::uint64_t v : values) ++next[(v >> bucketShift) + 1];
    for (std::size_t b = 1; b <= buckets; ++b) next[b] += next[b - 1];
    std::vector<std::size_t> ends(next.begin() + 1, next.end());
    for (std::size_t b = 0; b < buckets; ++b) {
        while (next[b] < ends[b]) {
            std::uint64_t v = values[next[b]];
            for (std::size_t home = v >> bucketShift; home != b; home = v >> bucketShift) {
                std::swap(v, values[next[home]++]);
            }
            values[next[b]++] = v;
        }
    }
    std::size_t start = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        std::sort(values.begin() + static_cast<std::ptrdiff_t>(start), values.begin() + static_cast<std::ptrdiff_t>(ends[b]));
        start = ends[b];
    }
}

// Runs work(t) for t = 0..threads-1, the calling thread taking t = 0; where
// a thread cannot be started, the calling thread does its share too.
void onThreads(std::size_t threads, const std::function<void(std::size_t)>& work) {
    std::vector<std::jthread> workers;
    std::vector<std::size_t> mine = {0};
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            workers.emplace_back([&work, t] { work(t); });
        } catch (const std::system_error&) {
            mine.push_back(t);
        }
    }
    for (const std::size_t t : mine) work(t);
}

// The same on several threads, with a second buffer of the values' size:
// each thread counts and then deals its share of the values into the
// buckets, in the order of the shares, and then sorts its share of the
// buckets. The values come out the same, sorted, whatever the threads.
void sortSpreadValues(std::span<std::uint64_t> values, std::size_t threads) {
    threads = std::min(threads, values.size() / (64 * buckets));
    if (threads <= 1) {
        sortSpreadValues(values);
        return;
    }
    const auto share = [&](std::size_t t) {
        return values.subspan(values.size() * t / threads, values.size() * (t + 1) / threads - values.size() * t / threads);
    };
    std::vector<std::vector<std::size_t>> counts(threads, std::vector<std::size_t>(buckets, 0));
    onThreads(threads, [&](std::size_t t) {
        for (const std::uint64_t v : share(t)) ++counts[t][v >> bucketShift];
    });
    // Where each thread's values of each bucket go: bucket by bucket, the
    // threads' values in the order of their shares.
    std::vector<std::size_t> bucketStart(buckets + 1, 0);
    std::size_t at = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        bucketStart[b] = at;
        for (std::size_t t = 0; t < threads; ++t) {
            const std::size_t here = counts[t][b];
            counts[t][b] = at;
            at += here;
        }
    }
    bucketStart[buckets] = at;
    std::vector<std::uint64_t> dealt(values.size());
    onThreads(threads, [&](std::size_t t) {
        std::vector<std::size_t>& next = counts[t];
        for (const std::uint64_t v : share(t)) dealt[next[v >> bucketShift]++] = v;
    });
    onThreads(threads, [&](std::size_t t) {
        const std::size_t first = buckets * t / threads;
        const std::size_t last = buckets * (t + 1) / threads;
        for (std::size_t b = first; b < last; ++b) {
            std::sort(dealt.begin() + static_cast<std::ptrdiff_t>(bucketStart[b]),
                      dealt.begin() + static_cast<std::ptrdiff_t>(bucketStart[b + 1]));
        }
        std::copy(dealt.begin() + static_cast<std::ptrdiff_t>(bucketStart[first]),
                  dealt.begin() + static_cast<std::ptrdiff_t>(bucketStart[last]),
                  values.begin() + static_cast<std::ptrdiff_t>(bucketStart[first]));
    });
}

}  // namespace

std::size_t FingerprintCount::sortInPlace(std::vector<std::uint64_t>& slots, std::size_t threads) {
    const auto end = std::remove(slots.begin(), slots.end(), std::uint64_t{0});
    const auto count = static_cast<std::size_t>(end - slots.begin());
    sortSpreadValues(std::span(slots.data(), count), threads);
    return count;
}

void FingerprintCount::spill() {
    const std::size_t count = sortInPlace(slots_);
    runs_.push_back(writeSorted(std::span(slots_.data(), count)));
    std::fill(slots_.begin(), slots_.end(), 0);
    size_ = 0;
}

std::uint64_t FingerprintCount::distinct(const std::function<void(std::uint64_t)>& each, int threads) {
    const std::uint64_t zero = hasZero_ ? 1 : 0;
    if (each && hasZero_) each(0);
    if (runs_.empty() && !each) return size_ + zero;
    // The table, sorted, is one more run.
    const std::size_t count = sortInPlace(slots_, static_cast<std::size_t>(std::max(threads, 1)));
    std::vector<RunReader> readers;
    readers.reserve(runs_.size());
    for (const File& run : runs_) readers.emplace_back(run.get());
    std::size_t inTable = 0;
    std::uint64_t distinctValues = 0;
    std::uint64_t last = 0;  // no value is 0
    for (;;) {
        bool any = false;
        std::uint64_t smallest = 0;
        if (inTable < count) {
            smallest = slots_[inTable];
            any = true;
        }
        for (const RunReader& reader : readers) {
            if (!reader.done() && (!any || reader.front() < smallest)) {
                smallest = reader.front();
                any = true;
            }
        }
        if (!any) break;
        if (smallest != last) {
            ++distinctValues;
            if (each) each(smallest);
        }
        last = smallest;
        if (inTable < count && slots_[inTable] == smallest) ++inTable;
        for (RunReader& reader : readers) {
            while (!reader.done() && reader.front() == smallest) reader.pop();
        }
    }
    return distinctValues + zero;
}

}  // namespace kerv
