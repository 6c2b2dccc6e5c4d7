#include "kerv/enumeration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kerv {
namespace {

using Sequences = std::vector<std::vector<int>>;

Sequences list(int layers, EnumerationOptions options = {}) {
    Sequences out;
    forEachPolytype(layers, options, [&](std::span<const int> rtw) {
        out.emplace_back(rtw.begin(), rtw.end());
        return true;
    });
    return out;
}

// ---- Brute force: every closing sequence, judged on its own -------------

constexpr int maxBruteLayers = 8;
using Word = std::array<int, maxBruteLayers>;

// The smallest of the 2n shifts and reversals of w, the shifts read
// backwards included, found by trying them all.
Word smallestVariant(const Word& w, int n) {
    Word best = w;
    for (int start = 0; start < n; ++start) {
        for (const int step : {1, -1}) {
            Word v{};
            for (int k = 0; k < n; ++k) v[k] = w[((start + step * k) % n + n) % n];
            if (std::lexicographical_compare(v.begin(), v.begin() + n, best.begin(), best.begin() + n)) best = v;
        }
    }
    return best;
}

// Whether w repeats a shorter block that closes.
bool repeatsClosingBlock(const Word& w, int n) {
    for (int d = 1; d < n; ++d) {
        if (n % d != 0) continue;
        bool periodic = true;
        for (int k = d; k < n; ++k) periodic = periodic && w[k] == w[k - d];
        int blockSum = 0;
        for (int k = 0; k < d; ++k) blockSum += w[k];
        if (periodic && blockSum % 6 == 0) return true;
    }
    return false;
}

struct BruteListing {
    Sequences nonCongruent, nonEquivalent;
};

// Walks through all closing sequences in lexicographic order (the last
// symbol closes) and keeps those that are their own smallest variant and do
// not repeat a closing block; for the merged listing, also not larger than
// the smallest variant of their mirror image.
BruteListing bruteListing(int n) {
    BruteListing out;
    Word w{};
    for (;;) {
        int sum = 0;
        for (int k = 0; k + 1 < n; ++k) sum += w[k];
        w[n - 1] = (6 - sum % 6) % 6;
        if (smallestVariant(w, n) == w && !repeatsClosingBlock(w, n)) {
            const std::vector<int> seq(w.begin(), w.begin() + n);
            out.nonCongruent.push_back(seq);
            Word mirror{};
            for (int k = 0; k < n; ++k) mirror[k] = (6 - w[k]) % 6;
            if (!(smallestVariant(mirror, n) < w)) out.nonEquivalent.push_back(seq);
        }
        int k = n - 2;
        while (k >= 0 && w[k] == 5) w[k--] = 0;
        if (k < 0) break;
        ++w[k];
    }
    return out;
}

TEST(Enumeration, ListsAndCountsWhatABruteForceSearchFinds) {
    for (int n = 1; n <= maxBruteLayers; ++n) {
        SCOPED_TRACE("layers " + std::to_string(n));
        const BruteListing brute = bruteListing(n);
        EXPECT_EQ(list(n), brute.nonCongruent);
        EXPECT_EQ(list(n, {.mergeEnantiomorphs = true}), brute.nonEquivalent);
        const Counts counts = count(n);
        EXPECT_EQ(counts.nonCongruent, brute.nonCongruent.size());
        EXPECT_EQ(counts.nonEquivalent, brute.nonEquivalent.size());
    }
}

TEST(Enumeration, JudgesEverySequenceAsABruteForceSearchDoes) {
    // Closing or not, up to 6 symbols: periodic ones are where a quick
    // search for the smallest shift goes wrong.
    for (int n = 1; n <= 6; ++n) {
        Word w{};
        for (;;) {
            const std::vector<int> seq(w.begin(), w.begin() + n);
            const Word smallest = smallestVariant(w, n);
            Word mirror{};
            for (int k = 0; k < n; ++k) mirror[k] = (6 - w[k]) % 6;
            const Word smallestMirror = smallestVariant(mirror, n);
            const std::vector<int> expectedMirror(smallestMirror.begin(), smallestMirror.begin() + n);

            ASSERT_EQ(canonicalForm(seq), std::vector<int>(smallest.begin(), smallest.begin() + n))
                << ::testing::PrintToString(seq);
            ASSERT_EQ(enantiomorphOf(seq), smallestMirror == smallest ? std::nullopt : std::optional(expectedMirror))
                << ::testing::PrintToString(seq);
            int sum = 0;
            for (const int symbol : seq) sum += symbol;
            ASSERT_EQ(closes(seq), sum % 6 == 0) << ::testing::PrintToString(seq);
            ASSERT_EQ(isPrimitive(seq), !repeatsClosingBlock(w, n)) << ::testing::PrintToString(seq);

            int k = n - 1;
            while (k >= 0 && w[k] == 5) w[k--] = 0;
            if (k < 0) break;
            ++w[k];
        }
    }
}

// ---- Listings ------------------------------------------------------------

TEST(Enumeration, ListsTheKnownPolytypesOfFewLayers) {
    struct Case {
        int layers;
        EnumerationOptions options;
        Sequences expected;
    };
    const std::vector<Case> cases = {
        {1, {}, {{0}}},
        {2, {}, {{1, 5}, {2, 4}, {3, 3}}},
        {2, {.mergeEnantiomorphs = true}, {{1, 5}, {2, 4}, {3, 3}}},
        {3, {}, {{0, 1, 5}, {0, 2, 4}, {0, 3, 3}, {1, 1, 4}, {1, 2, 3}, {2, 2, 2}, {2, 5, 5}, {3, 4, 5}, {4, 4, 4}}},
        // 2 5 5, 3 4 5 and 4 4 4 are the mirror images of 1 1 4, 1 2 3, 2 2 2
        {3, {.mergeEnantiomorphs = true}, {{0, 1, 5}, {0, 2, 4}, {0, 3, 3}, {1, 1, 4}, {1, 2, 3}, {2, 2, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("layers " + std::to_string(c.layers) + (c.options.mergeEnantiomorphs ? ", merged" : ""));
        EXPECT_EQ(list(c.layers, c.options), c.expected);
    }
}

TEST(Enumeration, ListsTheMdoPolytypesDirectlyAndAsFoundAmongAll) {
    // 1M; 2M1, 2M2, 2Or; 3T and its mirror image; 6H and its mirror image.
    const Sequences all = {{0}, {1, 5}, {2, 4}, {3, 3}, {2, 2, 2}, {4, 4, 4}, {1, 1, 1, 1, 1, 1}, {5, 5, 5, 5, 5, 5}};
    const Sequences merged = {{0}, {1, 5}, {2, 4}, {3, 3}, {2, 2, 2}, {1, 1, 1, 1, 1, 1}};
    for (const bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "merged" : "not merged");
        Sequences direct, filtered;
        for (int n = 1; n <= 6; ++n) {
            for (auto& s : list(n, {.mergeEnantiomorphs = merge, .onlyMdo = true})) direct.push_back(s);
            for (auto& s : list(n, {.mergeEnantiomorphs = merge})) {
                if (isMdo(s)) filtered.push_back(s);
            }
        }
        EXPECT_EQ(direct, merge ? merged : all);
        EXPECT_EQ(filtered, direct);
    }
    // Long periods have none: the closing blocks of MDO sequences are short.
    EXPECT_TRUE(list(99, {.onlyMdo = true}).empty());
    EXPECT_TRUE(list(12, {.onlyMdo = true}).empty());
}

TEST(Enumeration, StreamsTenLayersInIncreasingOrderAndStopsWhenAsked) {
    std::vector<int> previous;
    long listed = 0;
    bool increasing = true;
    forEachPolytype(10, {}, [&](std::span<const int> rtw) {
        const std::vector<int> current(rtw.begin(), rtw.end());
        increasing = increasing && previous < current;
        previous = current;
        ++listed;
        return true;
    });
    EXPECT_TRUE(increasing);
    EXPECT_EQ(listed, 506457);
    // The last: smallest symbol 4, and 4 5 5 5 5 twice repeats a closing block.
    EXPECT_EQ(previous, (std::vector<int>{4, 5, 5, 5, 4, 5, 5, 5, 5, 5}));

    // The first three of 30 layers, then nothing once told to stop.
    Sequences firstThree;
    forEachPolytype(30, {}, [&](std::span<const int> rtw) {
        firstThree.emplace_back(rtw.begin(), rtw.end());
        return firstThree.size() < 3;
    });
    Sequences expected;
    for (const auto& end : {std::vector{1, 5}, {2, 4}, {3, 3}}) {
        expected.emplace_back(28, 0);
        expected.back().insert(expected.back().end(), end.begin(), end.end());
    }
    EXPECT_EQ(firstThree, expected);
}

// ---- Parts of a listing ----------------------------------------------------

// The parts of a listing, each listed on its own, put one after another must
// hold the whole listing: each part increasing, and, merged in order, every
// polytype exactly once.
TEST(Enumeration, PartsTogetherListEveryPolytypeOnceInOrder) {
    struct Case {
        int layers;
        std::uint32_t parts;
        EnumerationOptions options;
    };
    const Case cases[] = {
        {1, 3, {}},                                     // fewer polytypes than parts
        {2, 5, {}},                                     // some parts empty
        {4, 1, {}},                                     // one part: the whole
        {6, 2, {.mergeEnantiomorphs = true}},
        {7, 7, {}},                                     // split at the deepest level
        {9, 3, {.mergeEnantiomorphs = true}},           // split halfway down
        {6, 3, {.onlyMdo = true}},                      // the short list dealt out
        {2, 2, {.mergeEnantiomorphs = true, .onlyMdo = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("layers " + std::to_string(c.layers) + ", parts " + std::to_string(c.parts));
        const Sequences whole = list(c.layers, c.options);
        Sequences merged;
        for (std::uint32_t k = 0; k < c.parts; ++k) {
            EnumerationOptions options = c.options;
            options.part = {k, c.parts};
            const Sequences part = list(c.layers, options);
            EXPECT_TRUE(std::is_sorted(part.begin(), part.end()));
            EXPECT_EQ(std::adjacent_find(part.begin(), part.end()), part.end());
            merged.insert(merged.end(), part.begin(), part.end());
        }
        std::sort(merged.begin(), merged.end());
        EXPECT_EQ(merged, whole);
    }
}

// Large listings are dealt out evenly: each part within a few percent of
// the mean, also where the merged listing leaves out some polytypes.
TEST(Enumeration, PartsOfALargeListingAreNearEqual) {
    for (const bool merge : {false, true}) {
        for (const std::uint32_t parts : {2u, 3u, 16u}) {
            SCOPED_TRACE(std::string(merge ? "merged, " : "") + std::to_string(parts) + " parts");
            long total = 0, smallest = -1, largest = 0;
            for (std::uint32_t k = 0; k < parts; ++k) {
                long size = 0;
                forEachPolytype(10, {.mergeEnantiomorphs = merge, .part = {k, parts}}, [&](std::span<const int>) {
                    ++size;
                    return true;
                });
                total += size;
                smallest = smallest < 0 ? size : std::min(smallest, size);
                largest = std::max(largest, size);
            }
            EXPECT_EQ(total, merge ? 254721 : 506457);
            const double mean = static_cast<double>(total) / parts;
            EXPECT_LT((largest - smallest) / mean, 0.05) << smallest << " to " << largest;
        }
    }
}

// Which polytypes fall in which part is fixed: shard files made by one
// version are merged with those of another. The sizes and first members of
// parts as they have been since parts were introduced, split at every kind
// of depth.
TEST(Enumeration, PartsKeepTheirMembers) {
    struct Part {
        std::uint32_t index;
        long size;
        std::vector<int> first;
    };
    struct Case {
        int layers;
        std::uint32_t parts;
        bool merge;
        std::vector<Part> expected;
    };
    const std::vector<Case> cases = {
        // split halfway down
        {10, 3, false, {{0, 169453, {0, 0, 0, 0, 0, 0, 0, 0, 1, 5}},
                        {1, 169060, {0, 0, 0, 0, 0, 1, 0, 0, 0, 5}},
                        {2, 167944, {0, 0, 0, 0, 0, 2, 0, 0, 0, 4}}}},
        // split before the last two symbols
        {10, 64, false, {{0, 7902, {0, 0, 0, 0, 0, 0, 0, 0, 1, 5}},
                         {1, 7908, {0, 0, 0, 0, 0, 0, 0, 1, 0, 5}},
                         {63, 7907, {0, 0, 0, 0, 0, 1, 4, 3, 0, 4}}}},
        {9, 7, true, {{0, 6735, {0, 0, 0, 0, 0, 0, 0, 1, 5}},
                      {4, 6721, {0, 0, 0, 0, 1, 5, 0, 1, 5}},
                      {6, 6769, {0, 0, 0, 0, 1, 0, 0, 0, 5}}}},
        // split before the last symbol
        {7, 7, false, {{0, 496, {0, 0, 0, 0, 1, 1, 4}}, {4, 514, {0, 0, 0, 0, 3, 0, 3}}}},
        {5, 4, true, {{0, 21, {0, 0, 1, 2, 3}}, {1, 16, {0, 0, 0, 1, 5}}, {3, 25, {0, 0, 0, 3, 3}}}},
    };
    for (const Case& c : cases) {
        for (const Part& part : c.expected) {
            SCOPED_TRACE("layers " + std::to_string(c.layers) + ", part " + std::to_string(part.index) + " of " +
                         std::to_string(c.parts));
            long size = 0;
            std::vector<int> first;
            forEachPolytype(c.layers, {.mergeEnantiomorphs = c.merge, .part = {part.index, c.parts}},
                            [&](std::span<const int> rtw) {
                                if (size++ == 0) first.assign(rtw.begin(), rtw.end());
                                return true;
                            });
            EXPECT_EQ(size, part.size);
            EXPECT_EQ(first, part.first);
        }
    }
}

// forEachPolytypeInline, which the listing uses, lists as forEachPolytype
// does, and stops at once when told to, wherever in the listing that is.
TEST(Enumeration, TheInlineVisitorListsTheSameAndStopsWhenAsked) {
    for (const bool merge : {false, true}) {
        for (const std::uint32_t parts : {1u, 3u}) {
            SCOPED_TRACE(std::string(merge ? "merged, " : "") + std::to_string(parts) + " parts");
            const EnumerationOptions options{.mergeEnantiomorphs = merge, .part = {parts - 1, parts}};
            const Sequences whole = list(8, options);
            Sequences inlined;
            forEachPolytypeInline(8, options, [&](std::span<const int> rtw) {
                inlined.emplace_back(rtw.begin(), rtw.end());
                return true;
            });
            EXPECT_EQ(inlined, whole);
            for (std::size_t stop = 1; stop <= 40; ++stop) {
                Sequences firstFew;
                forEachPolytypeInline(8, options, [&](std::span<const int> rtw) {
                    firstFew.emplace_back(rtw.begin(), rtw.end());
                    return firstFew.size() < stop;
                });
                ASSERT_EQ(firstFew, Sequences(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(stop)));
            }
        }
    }
}

// A visitor that takes a bool as well is told which polytypes stand for
// their mirror images too: exactly those whose mirror image is another
// polytype, when mirror images are merged; none otherwise.
TEST(Enumeration, TheInlineVisitorIsToldWhichPolytypesStandForTheirMirrorImages) {
    for (const bool merge : {false, true}) {
        for (const bool mdo : {false, true}) {
            for (int layers = 1; layers <= 9; ++layers) {
                int pairs = 0;
                forEachPolytypeInline(layers, {.mergeEnantiomorphs = merge, .onlyMdo = mdo},
                                      [&](std::span<const int> rtw, bool andMirrorImage) {
                                          EXPECT_EQ(andMirrorImage, merge && enantiomorphOf(rtw).has_value())
                                              << testing::PrintToString(std::vector<int>(rtw.begin(), rtw.end()));
                                          pairs += andMirrorImage ? 1 : 0;
                                          return true;
                                      });
                if (merge && !mdo && layers >= 4) {
                    EXPECT_GT(pairs, 0) << layers;
                }
            }
        }
    }
}

TEST(Enumeration, PartsStopWhenAskedAndRejectAPartOutsideTheCount) {
    Sequences firstTwo;
    forEachPolytype(12, {.part = {1, 4}}, [&](std::span<const int> rtw) {
        firstTwo.emplace_back(rtw.begin(), rtw.end());
        return firstTwo.size() < 2;
    });
    EXPECT_EQ(firstTwo.size(), 2u);
    const auto nothing = [](std::span<const int>) { return true; };
    for (const EnumerationPart part : {EnumerationPart{0, 0}, EnumerationPart{3, 3}, EnumerationPart{7, 2}}) {
        EXPECT_THROW(forEachPolytype(4, {.part = part}, nothing), std::invalid_argument);
        EXPECT_THROW(forEachPolytype(4, {.onlyMdo = true, .part = part}, nothing), std::invalid_argument);
    }
}

// ---- Forms of one sequence -----------------------------------------------

TEST(Enumeration, CanonicalFormIsTheSmallestShiftOrReversalOfTheReducedSymbols) {
    struct Case {
        std::vector<int> rtw, expected;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{3}, {3}},
        {{4, 0, 2}, {0, 2, 4}},
        {{0, 2, 1}, {0, 1, 2}},            // only the reversal gives 0 1 2
        {{7, -1, 0}, {0, 1, 5}},           // 7 is 1, -1 is 5
        {{-6, 12, -13, 601}, {0, 0, 1, 5}},
        {{2, 1, 2, 1, 1}, {1, 1, 2, 1, 2}},
        {{3, 1, 0, 0, 1, 0, 0}, {0, 0, 1, 0, 0, 1, 3}},  // ties broken further on
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonicalForm(c.rtw), c.expected) << ::testing::PrintToString(c.rtw);
    }
}

TEST(Enumeration, TellsPrimitiveFromRepeatedClosingBlocks) {
    struct Case {
        std::vector<int> rtw;
        bool primitive;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{0}, true},
        {{0, 0}, false},
        {{3, 3}, true},                       // the block 3 does not close
        {{2, 4, 2, 4}, false},                // 2M1 twice
        {{2, 2, 2}, true},                    // three blocks of 2, none closing
        {{2, 2, 2, 2, 2, 2}, false},          // 2 2 2 twice
        {{1, 3, 1, 3, 1, 3}, true},           // 1 3 sums to 4: only all three close
        {{1, 3, 1, 3, 1, 3, 1, 3, 1, 3, 1, 3}, false},
        {{1, 2, 3, 1, 2, 3}, false},
        {{-1, 7, -1, 7}, false},              // 5 1 twice
        {{1, 1, 1, 1, 1, 1}, true},
        {{1, 2, 1, 2, 1, 2}, true},           // does not close, so repeats no closing block
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPrimitive(c.rtw), c.primitive) << ::testing::PrintToString(c.rtw);
    }
}

TEST(Enumeration, FindsTheMirrorImageUnlessItIsTheSamePolytype) {
    struct Case {
        std::vector<int> rtw;
        std::optional<std::vector<int>> mirror;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{0}, std::nullopt},
        {{2, 2, 2}, std::vector<int>{4, 4, 4}},
        {{4, 4, 4}, std::vector<int>{2, 2, 2}},
        {{1, 5}, std::nullopt},               // 5 1 is 1 5 shifted
        {{3, 3}, std::nullopt},
        {{3, 2, 1, 0}, std::vector<int>{0, 3, 4, 5}},  // any form given
        {{1, 1, 2, 3, 5, 0}, std::vector<int>{0, 1, 3, 4, 5, 5}},
        {{0, 1, 2, 0, 5, 4}, std::nullopt},   // the mirror image is itself shifted by three
    };
    for (const auto& c : cases) {
        EXPECT_EQ(enantiomorphOf(c.rtw), c.mirror) << ::testing::PrintToString(c.rtw);
    }
}

TEST(Enumeration, RecognisesMaximumDegreeOfOrder) {
    struct Case {
        std::vector<int> rtw;
        bool mdo;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{0}, true},
        {{4, 4, 4}, true},
        {{7, 1, -5}, true},                   // all 1
        {{1, 5, 1, 5}, true},
        {{2, -2}, true},
        {{1, 5, 1}, false},                   // 1 after the last 1 is not its negative
        {{1, 5, 1, 5, 1, 5, 2, 4}, false},
        {{0, 1, 2, 3}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isMdo(c.rtw), c.mdo) << ::testing::PrintToString(c.rtw);
    }
}

// ---- Counts --------------------------------------------------------------

TEST(Enumeration, CountsLongPeriodsExactly) {
    struct Case {
        int layers;
        const char* nonCongruent;
        const char* nonEquivalent;
    };
    // Cross-checked against a full listing up to 12 layers, and up to 99
    // against a count over every shift, reversal and mirror image one by one.
    const std::vector<Case> cases = {
        {9, "93963", "47311"},
        {10, "506457", "254721"},
        {12, "15132041", "7574768"},
        {28, "18276613759647531305", "9138306893585291270"},
        {30, "614094221603210239059", "307047110883891894106"},
        {99, "91655250210447657982139487536203398010278169091894722657196514197185667625",
         "45827625105223828991069743768101699038817471107779481658570126994079825501"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("layers " + std::to_string(c.layers));
        const Counts counts = count(c.layers);
        EXPECT_EQ(counts.nonCongruent.get_str(), c.nonCongruent);
        EXPECT_EQ(counts.nonEquivalent.get_str(), c.nonEquivalent);
    }
}

TEST(Enumeration, RejectsFewerThanOneLayer) {
    for (const int layers : {0, -1}) {
        EXPECT_THROW(count(layers), std::invalid_argument);
        EXPECT_THROW(forEachPolytype(layers, {}, [](std::span<const int>) { return true; }), std::invalid_argument);
    }
}

}  // namespace
}  // namespace kerv
