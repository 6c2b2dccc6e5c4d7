// The number of distinct fingerprints among very many, exactly, in bounded
// memory: the groups of a ranking.
//
// Fingerprints go into an open-addressing table of at most a given size.
// When it is full, its values are sorted and written as a run to a scratch
// file that the system deletes when it is closed (or the program ends),
// and the table starts again empty. The count merges the runs and the table
// in order. Below the memory given nothing is written.
//
//     FingerprintCount count(512 << 20);   // bytes of table at most
//     count.insert(f);                     // any 64-bit values, 0 too
//     count.distinct()                     // exact
//
// Threads that share a count lock it for every call but writeRun. With
// insertHandingOut, the full table goes out to the caller, who sorts and
// writes it with writeRun without the lock while the others go on filling
// a new one, and gives the run back with addRun: two tables then share the
// memory given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace kerv {

class FingerprintCount {
public:
    // `memory`: the most bytes the table may take (at least 8 KiB are used).
    explicit FingerprintCount(std::size_t memory);

    void insert(std::uint64_t fingerprint);
    // The same for many at once, faster.
    void insert(std::span<const std::uint64_t> fingerprints);

    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    using Run = std::unique_ptr<std::FILE, Closer>;
    // The same, but when the table is full and no table handed out earlier
    // is still out, hands it out (the values with zeros for empty slots)
    // instead of writing it: its run must come back through addRun before
    // distinct(). Empty when nothing is handed out.
    [[nodiscard]] std::vector<std::uint64_t> insertHandingOut(std::span<const std::uint64_t> fingerprints);
    // Sorts a table handed out and writes it as a run; needs no lock.
    // Throws std::runtime_error when the scratch file cannot be written.
    static Run writeRun(std::vector<std::uint64_t> table);
    void addRun(Run run);
    // The number of distinct values inserted; ends the count (call it once).
    // `each`, when given, is called with every distinct value in increasing
    // order; the values in memory are sorted for it on `threads` threads.
    // Throws std::runtime_error when a scratch file cannot be written or read
    // back.
    std::uint64_t distinct(const std::function<void(std::uint64_t)>& each = {}, int threads = 1);
    // Runs written so far to scratch files.
    std::size_t runs() const { return runs_.size(); }

private:
    using File = Run;

    bool place(std::vector<std::uint64_t>& slots, std::uint64_t key);
    void grow();
    // Moves the values to the front of the table, sorted; returns how many.
    static std::size_t sortInPlace(std::vector<std::uint64_t>& slots, std::size_t threads = 1);
    // Writes sorted values as a run.
    static Run writeSorted(std::span<const std::uint64_t> values);
    // Makes room for `more` values by growing or spilling the table; false
    // when the table is empty and still too small.
    bool makeRoom(std::size_t more);
    void spill();

    std::size_t maxSlots_;
    std::vector<std::uint64_t> slots_;  // 0 marks an empty slot
    std::size_t size_ = 0;
    bool hasZero_ = false;  // 0 itself was inserted
    bool handedOut_ = false;  // a full table is out and its run not yet back
    std::vector<File> runs_;
};

}  // namespace kerv
