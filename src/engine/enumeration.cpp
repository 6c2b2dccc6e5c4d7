#include "kerv/enumeration.h"

#include <algorithm>
#include <cstdint>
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

// Compares the cyclic shift of s starting at `from` with t.
int compareShift(std::span<const int> s, std::size_t from, std::span<const int> t) {
    const std::size_t n = s.size();
    for (std::size_t k = 0; k < n; ++k) {
        const int x = s[wrap(from, k, n)];
        if (x != t[k]) return x < t[k] ? -1 : 1;
    }
    return 0;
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

// Lists the closing bracelets of n symbols in lexicographic order: the
// necklaces (smallest among their cyclic shifts) that are also not larger
// than any cyclic shift of their reversal, grown one symbol at a time by the
// orderly scheme of Sawada (2001, "Generating bracelets in constant amortized
// time"). The last symbol is the one that closes the sequence, so only
// closing sequences are completed.
class BraceletLister {
public:
    using Visit = std::function<bool(std::span<const int>)>;

    BraceletLister(int layers, const EnumerationOptions& options, const Visit& visit)
        : n_(layers),
          merge_(options.mergeEnantiomorphs),
          part_(options.part),
          visit_(visit),
          a_(static_cast<std::size_t>(layers) + 1, 0),
          prefixSum_(static_cast<std::size_t>(layers) + 1, 0),
          mirror_(static_cast<std::size_t>(layers)),
          mirrorBackwards_(static_cast<std::size_t>(layers)) {}

    // Lists the polytypes of the part asked for.
    void run() {
        if (part_.count > 1) {
            splitDepth_ = chooseSplitDepth();
            subtrees_ = 0;
        }
        walk();
    }

private:
    // Subtrees wanted per part, so that the parts come out near-equal: the
    // subtrees' sizes vary a lot, and 64 per part leave parts up to 20 %
    // apart; 1024 per part bring them within a few percent (N = 10 and 12,
    // 2 to 16 parts). Walking the prefixes above the split costs each part
    // about as much again.
    static constexpr std::uint64_t subtreesPerPart = 1024;

    // The first symbol is the smallest of the sequence; with one layer it
    // must close by itself.
    void walk() {
        for (int first = 0; first < (n_ == 1 ? 1 : symbolCount) && !stopped_; ++first) {
            set(1, first);
            extend(2, 1, 1, 1, 1, false);
        }
    }

    // The shortest prefix length with enough prefixes for every part to get
    // subtreesPerPart of them, but at most N - 1 (at least 1): found by
    // counting the prefixes of each length in turn, each count stopped once
    // it is enough.
    int chooseSplitDepth() {
        const int deepest = std::max(1, n_ - 1);
        const std::uint64_t wanted = subtreesPerPart * part_.count;
        countLimit_ = wanted;
        int depth = 1;
        for (; depth < deepest; ++depth) {
            splitDepth_ = depth;
            subtrees_ = 0;
            walk();
            stopped_ = false;
            if (subtrees_ >= wanted) break;
        }
        countLimit_ = 0;
        return depth;
    }

    // Whether the node that fills position t, its prefix of t - 1 symbols
    // at the split depth, is left out: the prefixes there are numbered in
    // order and dealt out to the parts in turn. While the split depth is
    // being chosen, the prefixes are only counted.
    bool outsideThePart(int t) {
        if (t != splitDepth_ + 1) return false;
        const std::uint64_t subtree = subtrees_++;
        if (countLimit_ > 0) {
            if (subtrees_ >= countLimit_) stopped_ = true;
            return true;
        }
        return subtree % part_.count != part_.index;
    }

    int n_;
    bool merge_;
    EnumerationPart part_;
    int splitDepth_ = -1;          // no split: every polytype listed
    std::uint64_t subtrees_ = 0;   // prefixes at the split depth met so far
    std::uint64_t countLimit_ = 0; // nonzero while only counting prefixes
    const Visit& visit_;
    bool stopped_ = false;
    // a_[1..t-1] holds the sequence so far (a_[0] is unused).
    std::vector<int> a_;
    std::vector<int> prefixSum_;  // prefixSum_[t] = a_[1] + ... + a_[t] mod 6
    std::vector<int> mirror_, mirrorBackwards_;

    int& at(int i) { return a_[static_cast<std::size_t>(i)]; }

    // Compares a_[i+1..] with the reversal of a_[1..t] from the middle out:
    // 0 if the sequence is smaller, -1 if its reversal is, 1 if a_[1..t]
    // is a palindrome.
    int compareWithReversal(int t, int i) {
        for (int j = i + 1; j <= (t + 1) / 2; ++j) {
            if (at(j) < at(t - j + 1)) return 0;
            if (at(j) > at(t - j + 1)) return -1;
        }
        return 1;
    }

    // Fills position t. p: length of the longest prefix of a_[1..t-1] that
    // is a Lyndon word; u, v: how many symbols of a_[1..t-1] equal a_[1] at
    // its start and at its end; r: length of the longest palindromic prefix found, after
    // which the sequence is compared with its reversal; reversalSmaller: the
    // outcome of that comparison so far.
    void extend(int t, int p, int r, int u, int v, bool reversalSmaller) {
        if (stopped_ || outsideThePart(t)) return;
        if (t - 1 > (n_ - r) / 2 + r) {
            if (at(t - 1) > at(n_ - t + 2 + r)) {
                reversalSmaller = false;
            } else if (at(t - 1) < at(n_ - t + 2 + r)) {
                reversalSmaller = true;
            }
        }
        if (t > n_) {
            if (!reversalSmaller && n_ % p == 0) offer(p);
            return;
        }
        // At the last position only the closing symbol may go.
        const int closing = t == n_ ? negated(prefixSum_[static_cast<std::size_t>(t - 1)]) : -1;
        const int repeated = at(t - p);
        if (closing < 0 || closing == repeated) {
            set(t, repeated);
            if (at(t) == at(1)) {
                ++v;
            } else {
                v = 0;
            }
            if (u == t - 1 && at(t - 1) == at(1)) ++u;
            if (t == n_ && u != n_ && at(n_) == at(1)) {
                // Ends in the first symbol without being all of it: a shift
                // starting with the final run is smaller.
            } else if (u == v) {
                const int order = compareWithReversal(t, u);
                if (order == 0) extend(t + 1, p, r, u, v, reversalSmaller);
                if (order == 1) extend(t + 1, p, t, u, v, false);
            } else {
                extend(t + 1, p, r, u, v, reversalSmaller);
            }
            if (u == t) --u;
        }
        // (When the repeated symbol does not close, u is left as it is: it
        // would be raised for that symbol and lowered again here.)
        const int first = closing < 0 ? repeated + 1 : std::max(closing, repeated + 1);
        const int last = closing < 0 ? symbolCount - 1 : closing;
        for (int j = first; j <= last && !stopped_; ++j) {
            set(t, j);
            extend(t + 1, t, r, u, 0, reversalSmaller);
        }
    }

    void set(int t, int symbol) {
        at(t) = symbol;
        prefixSum_[static_cast<std::size_t>(t)] = (prefixSum_[static_cast<std::size_t>(t - 1)] + symbol) % symbolCount;
    }

    // A closing necklace of smallest period p that is its own canonical form.
    void offer(int p) {
        const std::size_t n = static_cast<std::size_t>(n_);
        if (!primitiveByPeriod(n, static_cast<std::size_t>(p), prefixSum_[static_cast<std::size_t>(p)])) return;
        const std::span<const int> sequence(a_.data() + 1, n);
        if (merge_ && mirrorIsSmaller(sequence)) return;
        if (!visit_(sequence)) stopped_ = true;
    }

    // Whether the canonical form of the mirror image is smaller than the
    // sequence, itself canonical.
    bool mirrorIsSmaller(std::span<const int> sequence) {
        const std::size_t n = sequence.size();
        for (std::size_t k = 0; k < n; ++k) {
            mirror_[k] = negated(sequence[k]);
            mirrorBackwards_[n - 1 - k] = mirror_[k];
        }
        return compareShift(mirror_, smallestShift(mirror_), sequence) < 0 ||
               compareShift(mirrorBackwards_, smallestShift(mirrorBackwards_), sequence) < 0;
    }
};

// The polytypes of maximum degree of order: all symbols equal, or (for an
// even number) each the negative of the one before. At most a few.
void forEachMdoPolytype(int layers, const EnumerationOptions& options,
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

void forEachPolytype(int layers, const EnumerationOptions& options,
                     const std::function<bool(std::span<const int>)>& visit) {
    requireLayers(layers);
    requirePart(options.part);
    if (options.onlyMdo) {
        forEachMdoPolytype(layers, options, visit);
        return;
    }
    BraceletLister(layers, options, visit).run();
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
