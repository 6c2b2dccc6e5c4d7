// The lister behind forEachPolytype and forEachPolytypeInline (included by
// kerv/enumeration.h; nothing here is to be used directly).
//
// It lists the closing bracelets of n symbols in lexicographic order: the
// necklaces (smallest among their cyclic shifts) that are also not larger
// than any cyclic shift of their reversal, grown one symbol at a time by the
// orderly scheme of Sawada (2001, "Generating bracelets in constant amortized
// time"). The last symbol is the one that closes the sequence, so only
// closing sequences are completed. The last two positions are filled
// together: once the symbol before the last is chosen, the closing one is
// known, and which of those pairs make a polytype is looked up in a table.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace kerv {

struct EnumerationOptions;
struct EnumerationPart;

namespace detail {

// Throws std::invalid_argument unless layers >= 1 and the part is one of its count.
void requireListing(int layers, const EnumerationPart& part);

// The polytypes of maximum degree of order, as forEachPolytype lists them.
void forEachMdoPolytype(int layers, const EnumerationOptions& options,
                        const std::function<bool(std::span<const int>)>& visit);

// The split depth of a listing of `layers` layers in `count` parts, as
// chosen before in this process, or 0; and remembering it. The choice is a
// walk of its own, which every part, and every piece of a ranking's part,
// would otherwise repeat.
int knownSplitDepth(int layers, std::uint32_t count);
void rememberSplitDepth(int layers, std::uint32_t count, int depth);

// How the canonical form of the mirror image of a canonical sequence
// compares with the sequence: −1 smaller, 0 the same (the polytype is its
// own mirror image), 1 larger.
int mirrorOrder(std::span<const int> sequence);

inline constexpr int symbolCount = 6;  // rotations in steps of 60°

// The symbol that closes a sequence whose other symbols sum to s (0..10).
inline constexpr std::array<int, 12> closingSymbol = {0, 5, 4, 3, 2, 1, 0, 5, 4, 3, 2, 1};

// Which symbols j at position n - 1 > p make a polytype once the closing
// symbol c follows, given the symbols before summing to s (mod 6), the first
// symbol f, and the comparison with the reversal so far: indexed by s, f,
// y1, y2 and whether the reversal was found smaller before; bit j is set
// when it is not smaller at the end and c > f (then the sequence is a
// necklace of period n, so primitive; c = f would give period n - 1, c < f
// no necklace). j is compared with y1, then c with y2, where 6 means no
// comparison and y2 = 7 means c is compared with j.
struct ClosingPairs {
    std::uint8_t allowed[6][6][7][8][2];
};

constexpr ClosingPairs makeClosingPairs() {
    ClosingPairs table{};
    for (int s = 0; s < 6; ++s) {
        for (int f = 0; f < 6; ++f) {
            for (int y1 = 0; y1 < 7; ++y1) {
                for (int y2 = 0; y2 < 8; ++y2) {
                    for (int before = 0; before < 2; ++before) {
                        unsigned bits = 0;
                        for (int j = 0; j < 6; ++j) {
                            const int c = closingSymbol[static_cast<std::size_t>(s + j)];
                            bool reversalSmaller = before != 0;
                            if (y1 < 6 && j != y1) reversalSmaller = j < y1;
                            const int other = y2 == 7 ? j : y2;
                            if (other < 6 && c != other) reversalSmaller = c < other;
                            if (c > f && !reversalSmaller) bits |= 1u << j;
                        }
                        table.allowed[s][f][y1][y2][before] = static_cast<std::uint8_t>(bits);
                    }
                }
            }
        }
    }
    return table;
}

inline constexpr ClosingPairs closingPairs = makeClosingPairs();

template <class Visit>
class BraceletLister {
public:
    BraceletLister(int layers, bool mergeEnantiomorphs, std::uint32_t partIndex, std::uint32_t partCount,
                   Visit& visit)
        : n_(layers),
          merge_(mergeEnantiomorphs),
          partIndex_(partIndex),
          partCount_(partCount),
          visit_(visit),
          symbols_(static_cast<std::size_t>(layers) + 1, 0),
          sums_(static_cast<std::size_t>(layers) + 1, 0),
          a_(symbols_.data()),
          sum_(sums_.data()) {}

    // Lists the polytypes of the part asked for.
    void run() {
        if (partCount_ > 1) {
            int depth = knownSplitDepth(n_, partCount_);
            if (depth == 0) {
                depth = chooseSplitDepth();
                rememberSplitDepth(n_, partCount_, depth);
            }
            splitDepth_ = depth;
            subtrees_ = 0;
        }
        walk();
    }

private:
    // Subtrees wanted per part, so that the parts come out near-equal: the
    // subtrees' sizes vary a lot, and 64 per part leave parts up to 20 %
    // apart; 1024 per part bring them within a few percent (N = 10 and 12,
    // 2 to 16 parts). Each part walks the prefixes above the split; those
    // of other parts at the split are only counted.
    static constexpr std::uint64_t subtreesPerPart = 1024;

    // The first symbol is the smallest of the sequence; with one layer it
    // must close by itself.
    void walk() {
        for (int first = 0; first < (n_ == 1 ? 1 : symbolCount) && !stopped_; ++first) {
            set(1, first);
            if (n_ == 1) {
                if (!outsideThePart(2)) leaf(1, 1, false);
            } else {
                child(2, 1, 1, 1, 1, false);
            }
        }
    }

    // The shortest prefix length with enough prefixes for every part to get
    // subtreesPerPart of them, but at most N - 1 (at least 1): found by
    // counting the prefixes of each length in turn, each count stopped once
    // it is enough.
    int chooseSplitDepth() {
        const int deepest = std::max(1, n_ - 1);
        const std::uint64_t wanted = subtreesPerPart * partCount_;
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
    [[gnu::always_inline]] inline bool outsideThePart(int t) {
        if (t != splitDepth_ + 1) return false;
        const std::uint64_t subtree = subtrees_++;
        if (countLimit_ > 0) {
            if (subtrees_ >= countLimit_) stopped_ = true;
            return true;
        }
        return subtree % partCount_ != partIndex_;
    }

    // Compares a_[i+1..] with the reversal of a_[1..t] from the middle out:
    // 0 if the sequence is smaller, -1 if its reversal is, 1 if a_[1..t]
    // is a palindrome.
    int compareWithReversal(int t, int i) const {
        for (int j = i + 1; j <= (t + 1) / 2; ++j) {
            if (a_[j] < a_[t - j + 1]) return 0;
            if (a_[j] > a_[t - j + 1]) return -1;
        }
        return 1;
    }

    // The comparison with the reversal, carried on with the symbol at t - 1
    // once it lies past the palindromic prefix's mirror (r symbols long).
    [[gnu::always_inline]] inline bool reversalSmallerAt(int t, int r, bool reversalSmaller) const {
        if (t - 1 > (n_ - r) / 2 + r) {
            const int x = a_[t - 1], y = a_[n_ - t + 2 + r];
            if (x != y) return x < y;
        }
        return reversalSmaller;
    }

    [[gnu::always_inline]] inline void set(int t, int symbol) {
        const int sum = sum_[t - 1] + symbol;
        a_[t] = symbol;
        sum_[t] = sum >= symbolCount ? sum - symbolCount : sum;
    }

    // Fills position t. p: length of the longest prefix of a_[1..t-1] that
    // is a Lyndon word; u, v: how many symbols of a_[1..t-1] equal a_[1] at
    // its start and at its end; r: length of the longest palindromic prefix
    // found, after which the sequence is compared with its reversal;
    // reversalSmaller: the outcome of that comparison so far.
    [[gnu::always_inline]] inline void child(int t, int p, int r, int u, int v, bool reversalSmaller) {
        if (stopped_ || outsideThePart(t)) return;
        enter(t, p, r, u, v, reversalSmaller);
    }

    // The same, for a node known to be in the part.
    [[gnu::always_inline]] inline void enter(int t, int p, int r, int u, int v, bool reversalSmaller) {
        if (t == n_) {
            last(p, r, u, v, reversalSmaller);
        } else if (t == n_ - 1 && splitDepth_ + 1 < n_) {
            beforeLast(p, r, u, v, reversalSmaller);
        } else {
            extend(t, p, r, u, v, reversalSmaller);
        }
    }

    // Any position before the last two, or before the last where the
    // listing is split there.
    [[gnu::noinline]] void extend(int t, int p, int r, int u, int v, bool reversalSmaller) {
        reversalSmaller = reversalSmallerAt(t, r, reversalSmaller);
        const int repeated = a_[t - p];
        set(t, repeated);
        const int v2 = repeated == a_[1] ? v + 1 : 0;
        const int u2 = u == t - 1 && a_[t - 1] == a_[1] ? u + 1 : u;
        // Whether the repeated symbol's node is there (0), there with a
        // palindromic prefix of t symbols (1), or not (-1: the reversal is smaller).
        const int order = u2 == v2 ? compareWithReversal(t, u2) : 0;
        if (t == splitDepth_) {
            dealOut(t, p, r, u, u2, v2, reversalSmaller, order);
            return;
        }
        if (order == 0) child(t + 1, p, r, u2, v2, reversalSmaller);
        if (order == 1) child(t + 1, p, t, u2, v2, false);
        for (int j = repeated + 1; j < symbolCount && !stopped_; ++j) {
            set(t, j);
            child(t + 1, t, r, u, 0, reversalSmaller);
        }
    }

    // The nodes below position t are the prefixes at the split depth: those
    // of other parts are only counted, never visited. The children are the
    // repeated symbol's node (unless order is -1), then one for each larger
    // symbol.
    void dealOut(int t, int p, int r, int u, int u2, int v2, bool reversalSmaller, int order) {
        const int repeated = a_[t];
        const std::uint64_t firstNumber = subtrees_;
        const std::uint64_t children = static_cast<std::uint64_t>((order >= 0 ? 1 : 0) + symbolCount - 1 - repeated);
        subtrees_ += children;
        if (countLimit_ > 0) {
            if (subtrees_ >= countLimit_) stopped_ = true;
            return;
        }
        // The first child numbered partIndex_ modulo partCount_, then every partCount_-th.
        const std::uint64_t count = partCount_;
        std::uint64_t i = (partIndex_ + count - firstNumber % count) % count;
        for (; i < children && !stopped_; i += count) {
            if (order >= 0 && i == 0) {
                set(t, repeated);
                if (order == 0) enter(t + 1, p, r, u2, v2, reversalSmaller);
                if (order == 1) enter(t + 1, p, t, u2, v2, false);
            } else {
                set(t, repeated + static_cast<int>(i) + (order >= 0 ? 0 : 1));
                enter(t + 1, t, r, u, 0, reversalSmaller);
            }
        }
    }

    // Position n - 1 (n >= 3) and with it the closing one. The symbol that
    // repeats the period goes through last(); the larger ones start a
    // period of n - 1, and which of them make a polytype with their closing
    // symbol is looked up.
    [[gnu::always_inline]] inline void beforeLast(int p, int r, int u, int v, bool reversalSmaller) {
        const int t = n_ - 1;
        reversalSmaller = reversalSmallerAt(t, r, reversalSmaller);
        const int repeated = a_[t - p];
        set(t, repeated);
        const int v2 = repeated == a_[1] ? v + 1 : 0;
        const int u2 = u == t - 1 && a_[t - 1] == a_[1] ? u + 1 : u;
        if (u2 == v2) {
            const int order = compareWithReversal(t, u2);
            if (order == 0) last(p, r, u2, v2, reversalSmaller);
            if (order == 1) last(p, t, u2, v2, false);
        } else {
            last(p, r, u2, v2, reversalSmaller);
        }
        if (stopped_) return;
        // What last() and leaf() compare with the reversal, for position
        // n - 1 (y1) and n (y2): nothing (6), a symbol before, or (y2 = 7)
        // the symbol at n - 1.
        const int n = n_;
        const int y1 = n - 1 > (n - r) / 2 + r && 2 + r < n - 1 ? a_[2 + r] : 6;
        const int y2 = n <= (n - r) / 2 + r ? 6 : 1 + r < n - 1 ? a_[1 + r] : 1 + r == n - 1 ? 7 : 6;
        const int before = sum_[t - 1];
        unsigned allowed = closingPairs.allowed[before][a_[1]][y1][y2][reversalSmaller ? 1 : 0];
        allowed &= ~((2u << repeated) - 1);
        while (allowed != 0) {
            const int j = __builtin_ctz(allowed);
            allowed &= allowed - 1;
            a_[t] = j;
            a_[n] = closingSymbol[static_cast<std::size_t>(before + j)];
            visit();
            if (stopped_) return;
        }
    }

    // Position n: only the closing symbol may go.
    [[gnu::always_inline]] inline void last(int p, int r, int u, int v, bool reversalSmaller) {
        const int t = n_;
        reversalSmaller = reversalSmallerAt(t, r, reversalSmaller);
        const int closing = closingSymbol[static_cast<std::size_t>(sum_[t - 1])];
        const int repeated = a_[t - p];
        if (closing == repeated) {
            set(t, repeated);
            if (repeated != a_[1]) {
                leaf(p, r, reversalSmaller);  // u >= 1 > v
                return;
            }
            // Ends in the first symbol: only when all of it (a shift starting
            // with the final run is smaller otherwise).
            const int u2 = u == t - 1 && a_[t - 1] == a_[1] ? u + 1 : u;
            if (u2 != n_) return;
            if (u2 == v + 1) {
                const int order = compareWithReversal(t, u2);
                if (order == 0) leaf(p, r, reversalSmaller);
                if (order == 1) leaf(p, t, false);
            } else {
                leaf(p, r, reversalSmaller);
            }
        } else if (closing > repeated) {
            set(t, closing);
            leaf(t, r, reversalSmaller);
        }
    }

    // The sequence is complete, of smallest period p (when a necklace).
    [[gnu::always_inline]] inline void leaf(int p, int r, bool reversalSmaller) {
        if (reversalSmallerAt(n_ + 1, r, reversalSmaller) || n_ % p != 0) return;
        if (p != n_ && !primitiveByPeriod(p)) return;
        visit();
    }

    // Whether a closing sequence whose smallest period has p symbols is
    // primitive. The closing blocks it repeats are the runs of k periods with
    // k × (the period's sum) ≡ 0 and k dividing the period count m; the
    // shortest has k = 6 / gcd(sum, 6), which divides m whenever the whole
    // closes. So the sequence is primitive unless that k is below m.
    bool primitiveByPeriod(int p) const {
        static constexpr int shortestClosingRun[symbolCount] = {1, 6, 3, 2, 3, 6};
        const int m = n_ / p;
        const int blocks = shortestClosingRun[sum_[p]];
        return m % blocks != 0 || m == blocks;
    }

    [[gnu::always_inline]] inline void visit() {
        const std::span<const int> sequence(a_ + 1, static_cast<std::size_t>(n_));
        bool andMirrorImage = false;
        if (merge_) {
            const int order = mirrorOrder(sequence);
            if (order < 0) return;
            andMirrorImage = order > 0;
        }
        if constexpr (std::is_invocable_v<Visit&, std::span<const int>, bool>) {
            if (!visit_(sequence, andMirrorImage)) stopped_ = true;
        } else {
            if (!visit_(sequence)) stopped_ = true;
        }
    }

    int n_;
    bool merge_;
    std::uint32_t partIndex_;
    std::uint32_t partCount_;
    int splitDepth_ = -1;           // no split: every polytype listed
    std::uint64_t subtrees_ = 0;    // prefixes at the split depth met so far
    std::uint64_t countLimit_ = 0;  // nonzero while only counting prefixes
    Visit& visit_;
    bool stopped_ = false;
    std::vector<int> symbols_;  // [1..n] the sequence so far ([0] unused)
    std::vector<int> sums_;     // [t] the sum of the first t symbols, mod 6
    int* a_;
    int* sum_;
};

}  // namespace detail
}  // namespace kerv
