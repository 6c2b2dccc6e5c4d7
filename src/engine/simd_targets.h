// The SIMD targets of Highway that this CPU runs, and a table of kernels per
// target that picks the best of them, without Highway's shared library:
// loading it calibrates a timer, which cost every start of kerv some
// milliseconds, and kerv needs nothing else from it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kerv::simd {

// Highway's bits (HWY_AVX2, ...) of the targets this CPU and its operating
// system run, the portable ones (HWY_SCALAR, HWY_EMU128) always. On x86 a
// target counts only when the CPU has every instruction set that Highway
// compiles it for; elsewhere Highway's own answer.
std::int64_t supportedTargets();

// For tests that hold each target to the scalar code: the target whose
// kernels every table hands out from now on (0: the best, as normally).
// Not thread-safe; set it while no kernel runs.
void forceTarget(std::int64_t target);
std::int64_t forcedTarget();

// Kernels compiled once per target, enrolled before main (from a static
// initialiser of the file that compiles them).
template <class Kernels>
class TargetTable {
public:
    struct Entry {
        std::int64_t target;
        Kernels kernels;
    };

    bool enrol(std::int64_t target, Kernels kernels) {
        entries_.push_back({target, kernels});
        return true;
    }
    // The enrolled targets this CPU runs, best (lowest bit) first.
    std::vector<Entry> supported() const {
        std::vector<Entry> result;
        const std::int64_t mask = supportedTargets();
        for (const Entry& e : entries_) {
            if ((e.target & mask) != 0) result.push_back(e);
        }
        std::sort(result.begin(), result.end(), [](const Entry& a, const Entry& b) { return a.target < b.target; });
        return result;
    }
    // The kernels of the best of them, chosen once (or those of the target
    // forced for a test, when enrolled).
    const Kernels& best() const {
        if (const std::int64_t forced = forcedTarget(); forced != 0) {
            for (const Entry& e : entries_) {
                if (e.target == forced) return e.kernels;
            }
        }
        static const Kernels chosen = supported().front().kernels;
        return chosen;
    }

private:
    std::vector<Entry> entries_;
};

}  // namespace kerv::simd
