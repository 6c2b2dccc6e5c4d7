#include "kerv/enumeration.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

namespace kerv {
namespace {

constexpr int symbolCount = 6;  // rotations in steps of 60°

int reduce(int symbol) { return (symbol % symbolCount + symbolCount) % symbolCount; }

int negated(int symbol) { return (symbolCount - symbol) % symbolCount; }

std::vector<int> reduced(std::span<const int> rtw) {
    std::vector<int> s(rtw.size());
    std::transform(rtw.begin(), rtw.end(), s.begin(), reduce);
    return s;
}

// Position i + k of a cyclic sequence of n symbols, for i, k < n.
std::size_t wrap(std::size_t i, std::size_t k, std::size_t n) { return i + k < n ? i + k : i + k - n; }

// The start of the lexicographically smallest cyclic shift of s (two
// candidates advanced past each mismatch; linear time).
std::size_t smallestShift(std::span<const int> s) {
    const std::size_t n = s.size();
    std::size_t i = 0, j = 1, k = 0;
    while (i < n && j < n && k < n) {
        const int x = s[wrap(i, k, n)], y = s[wrap(j, k, n)];
        if (x == y) {
            ++k;
            continue;
        }
        if (x > y) {
            i += k + 1;
        } else {
            j += k + 1;
        }
        if (i == j) ++j;
        k = 0;
    }
    return std::min(i, j);
}

// Whether the cyclic shift of s starting at i is smaller than that of t
// starting at j (s and t of equal length).
bool shiftLess(std::span<const int> s, std::size_t i, std::span<const int> t, std::size_t j) {
    const std::size_t n = s.size();
    for (std::size_t k = 0; k < n; ++k) {
        const int x = s[wrap(i, k, n)], y = t[wrap(j, k, n)];
        if (x != y) return x < y;
    }
    return false;
}

// The canonical form of already reduced symbols.
std::vector<int> canonicalOfReduced(std::span<const int> s) {
    const std::vector<int> backwards(s.rbegin(), s.rend());
    const std::size_t i = smallestShift(s), j = smallestShift(backwards);
    std::span<const int> from = s;
    std::size_t start = i;
    if (shiftLess(backwards, j, s, i)) {
        from = backwards;
        start = j;
    }
    std::vector<int> out(s.size());
    for (std::size_t k = 0; k < s.size(); ++k) out[k] = from[wrap(start, k, s.size())];
    return out;
}

// Whether a sequence whose smallest period has p symbols summing to
// periodSum (mod 6) is primitive. The closing blocks it repeats are the runs
// of k periods with k × periodSum ≡ 0 and k dividing the period count m; the
// shortest has k = 6 / gcd(periodSum, 6), which divides m whenever the whole
// closes. So the sequence is primitive unless it closes and that k is below m.
bool primitiveByPeriod(std::size_t n, std::size_t p, int periodSum) {
    const std::size_t m = n / p;
    const std::size_t blocks = static_cast<std::size_t>(symbolCount / std::gcd(periodSum, symbolCount));
    return m % blocks != 0 || m == blocks;
}

}  // namespace

// The polytypes of maximum degree of order: all symbols equal, or (for an
// even number) each the negative of the one before. At most a few.
void detail::forEachMdoPolytype(int layers, const EnumerationOptions& options,
                                const std::function<bool(std::span<const int>)>& visit) {
    const std::size_t n = static_cast<std::size_t>(layers);
    std::vector<std::vector<int>> found;
    for (int symbol = 0; symbol < symbolCount; ++symbol) {
        std::vector<int> same(n, symbol), alternating(n);
        for (std::size_t k = 0; k < n; ++k) alternating[k] = k % 2 == 0 ? symbol : negated(symbol);
        for (const auto* candidate : {&same, &alternating}) {
            if (closes(*candidate) && isPrimitive(*candidate) && isMdo(*candidate)) {
                found.push_back(canonicalOfReduced(*candidate));
            }
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::uint64_t dealt = 0;
    for (const auto& polytype : found) {
        if (options.mergeEnantiomorphs) {
            const auto mirror = enantiomorphOf(polytype);
            if (mirror && *mirror < polytype) continue;
        }
        if (dealt++ % options.part.count != options.part.index) continue;
        if (!visit(polytype)) return;
    }
}

// A shift of the mirror image, or of its reversal, that starts with a
// symbol below the sequence's first (its smallest) is smaller; one that
// starts with the same symbol is compared on. One that is the sequence
// itself makes the mirror image the same polytype: since the sequence is
// the smallest of its own shifts and reversals, none is smaller then.
int detail::mirrorOrder(std::span<const int> sequence) {
    const std::size_t n = sequence.size();
    const int first = sequence[0];
    for (std::size_t i = 0; i < n; ++i) {
        const int start = negated(sequence[i]);
        if (start > first) continue;
        if (start < first) return -1;
        std::size_t k = 1;
        for (; k < n; ++k) {
            const int x = negated(sequence[wrap(i, k, n)]);
            if (x != sequence[k]) {
                if (x < sequence[k]) return -1;
                break;
            }
        }
        if (k == n) return 0;
        for (k = 1; k < n; ++k) {
            const int x = negated(sequence[wrap(i, n - k, n)]);
            if (x != sequence[k]) {
                if (x < sequence[k]) return -1;
                break;
            }
        }
        if (k == n) return 0;
    }
    return 1;
}

namespace {

// The split depths chosen so far, a few dozen at most.
struct SplitDepth {
    int layers;
    std::uint32_t count;
    int depth;
};
std::mutex splitDepthsMutex;
std::vector<SplitDepth> splitDepths;
constexpr std::size_t splitDepthsKept = 64;

}  // namespace

int detail::knownSplitDepth(int layers, std::uint32_t count) {
    const std::lock_guard lock(splitDepthsMutex);
    for (const SplitDepth& known : splitDepths) {
        if (known.layers == layers && known.count == count) return known.depth;
    }
    return 0;
}

void detail::rememberSplitDepth(int layers, std::uint32_t count, int depth) {
    const std::lock_guard lock(splitDepthsMutex);
    if (splitDepths.size() < splitDepthsKept) splitDepths.push_back({layers, count, depth});
}

namespace {

void requireLayers(int layers) {
    if (layers < 1) throw std::invalid_argument("a polytype has at least 1 layer, not " + std::to_string(layers));
}

void requirePart(const EnumerationPart& part) {
    if (part.count == 0 || part.index >= part.count) {
        throw std::invalid_argument("no part " + std::to_string(part.index) + " of " + std::to_string(part.count) +
                                    " (parts are numbered from 0 to the count less one)");
    }
}

// ---- Counting ----------------------------------------------------------

mpz_class power(unsigned long base, int exponent) {
    mpz_class result;
    mpz_ui_pow_ui(result.get_mpz_t(), base, static_cast<unsigned long>(exponent));
    return result;
}

int eulerPhi(int n) {
    int result = n;
    for (int f = 2; f * f <= n; ++f) {
        if (n % f != 0) continue;
        while (n % f == 0) n /= f;
        result -= result / f;
    }
    if (n > 1) result -= result / n;
    return result;
}

int moebius(int n) {
    int result = 1;
    for (int f = 2; f * f <= n; ++f) {
        if (n % f != 0) continue;
        n /= f;
        if (n % f == 0) return 0;
        result = -result;
    }
    if (n > 1) result = -result;
    return result;
}

// Sum over the reversals of their closing fixed sequences. A reversal of n
// symbols pairs them up, leaving one alone (n odd) or two alone or none (n
// even, half of the reversals each). The same sums hold for a reversal
// combined with the mirror image.
mpz_class closingFixedByReversals(int n) {
    if (n % 2 == 1) return n * power(6, (n - 1) / 2);
    // Two alone: any pairs, any first lone symbol, the second closes.
    // None alone: the pairs' symbols must sum to 0 mod 3.
    return (n / 2) * (power(6, n / 2) + 2 * power(6, n / 2 - 1));
}

// The number of classes of closing sequences of n symbols (primitive or not)
// under cyclic shifts and reversals, and with the mirror image as well.
Counts closingClasses(int n) {
    mpz_class shifts = 0, mirroredShifts = 0;
    for (int g = 1; g <= n; ++g) {
        if (n % g != 0) continue;
        // eulerPhi(n/g) shifts leave g cycles of n/g symbols each.
        const int cycle = n / g;
        // Fixed: a block of g symbols repeated; it closes when cycle × (its
        // sum) ≡ 0, true of gcd(cycle, 6) of the 6 equally frequent sums.
        shifts += eulerPhi(cycle) * std::gcd(cycle, symbolCount) * power(6, g - 1);
        // Fixed with the mirror image: each symbol the negative of the one a
        // shift before. An even cycle alternates x, -x freely and sums to 0;
        // an odd cycle needs x = -x (0 or 3), and an even number of cycles
        // of 3 to close.
        mirroredShifts += eulerPhi(cycle) * (cycle % 2 == 0 ? power(6, g) : power(2, g - 1));
    }
    const mpz_class reversals = closingFixedByReversals(n);
    Counts classes;
    classes.nonCongruent = shifts + reversals;
    classes.nonEquivalent = shifts + mirroredShifts + 2 * reversals;
    const mpz_class dihedral = 2 * n, withMirror = 4 * n;
    if (!mpz_divisible_p(classes.nonCongruent.get_mpz_t(), dihedral.get_mpz_t()) ||
        !mpz_divisible_p(classes.nonEquivalent.get_mpz_t(), withMirror.get_mpz_t())) {
        throw std::logic_error("orbit count not whole for " + std::to_string(n) + " layers");
    }
    mpz_divexact(classes.nonCongruent.get_mpz_t(), classes.nonCongruent.get_mpz_t(), dihedral.get_mpz_t());
    mpz_divexact(classes.nonEquivalent.get_mpz_t(), classes.nonEquivalent.get_mpz_t(), withMirror.get_mpz_t());
    return classes;
}

}  // namespace

std::vector<int> canonicalForm(std::span<const int> rtw) { return canonicalOfReduced(reduced(rtw)); }

bool isPrimitive(std::span<const int> rtw) {
    const std::vector<int> s = reduced(rtw);
    const std::size_t n = s.size();
    if (n == 0) return false;
    std::size_t period = 1;
    for (; period < n; ++period) {
        if (n % period != 0) continue;
        bool repeats = true;
        for (std::size_t k = period; k < n && repeats; ++k) repeats = s[k] == s[k - period];
        if (repeats) break;
    }
    int periodSum = 0;
    for (std::size_t k = 0; k < period; ++k) periodSum = (periodSum + s[k]) % symbolCount;
    return primitiveByPeriod(n, period, periodSum);
}

std::optional<std::vector<int>> enantiomorphOf(std::span<const int> rtw) {
    if (rtw.empty()) return std::nullopt;
    std::vector<int> s = reduced(rtw);
    const std::vector<int> original = canonicalOfReduced(s);
    for (int& symbol : s) symbol = negated(symbol);
    std::vector<int> mirror = canonicalOfReduced(s);
    if (mirror == original) return std::nullopt;
    return mirror;
}

bool isMdo(std::span<const int> rtw) {
    const std::vector<int> s = reduced(rtw);
    const std::size_t n = s.size();
    if (n == 0) return false;
    if (std::all_of(s.begin(), s.end(), [&](int symbol) { return symbol == s[0]; })) return true;
    for (std::size_t k = 0; k < n; ++k) {
        if (s[(k + 1) % n] != negated(s[k])) return false;
    }
    return true;
}

void detail::requireListing(int layers, const EnumerationPart& part) {
    requireLayers(layers);
    requirePart(part);
}

void forEachPolytype(int layers, const EnumerationOptions& options,
                     const std::function<bool(std::span<const int>)>& visit) {
    forEachPolytypeInline(layers, options, visit);
}

Counts count(int layers) {
    requireLayers(layers);
    // Every closing sequence repeats exactly one primitive closing block
    // (the shortest closing block it repeats), whose length divides N, and
    // shifts, reversals and the mirror image act on both alike. So the
    // classes for N sum the primitive classes over the divisors of N, and
    // Möbius inversion recovers the primitive ones.
    Counts result{0, 0};
    for (int d = 1; d <= layers; ++d) {
        if (layers % d != 0) continue;
        const int sign = moebius(layers / d);
        if (sign == 0) continue;
        const Counts classes = closingClasses(d);
        result.nonCongruent += sign * classes.nonCongruent;
        result.nonEquivalent += sign * classes.nonEquivalent;
    }
    return result;
}

}  // namespace kerv
