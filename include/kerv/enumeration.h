// Every distinct polytype of N layers: listed one by one, or only counted.
//
// A polytype of N layers is a closing sequence of N RTW symbols (0..5, the
// rotation from one layer to the next in steps of 60°, summing to 0 mod 6).
// Sequences that differ only by the choice of the first layer (a cyclic
// shift) or by turning the crystal upside down (the sequence read backwards)
// are the same polytype. A sequence that repeats a shorter closing block is
// that shorter polytype (2 4 2 4 is 2 4), while a repeat of a block that does
// not close is a polytype of its own (2 2 2). Negating every symbol gives the
// mirror image, the enantiomorph: a different polytype unless it coincides
// with the original ("non-congruent" polytypes tell a pair apart,
// "non-equivalent" ones take one of each pair).
//
//     kerv::canonicalForm(std::vector{4, 0, 2})            // {0, 2, 4}
//     kerv::forEachPolytype(2, {}, [](std::span<const int> rtw) {
//         ...                                              // 1 5, 2 4, 3 3
//         return true;                                     // false stops
//     });
//     kerv::count(30).nonCongruent                         // exact, mpz_class
//
// Nothing here reads or writes anything.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "kerv/analysis.h"  // closes()

namespace kerv {

// The sequence in its fixed printed form: symbols reduced to 0..5 (7 is 1,
// -1 is 5), then the lexicographically smallest among all cyclic shifts and
// reversals. Two sequences are the same polytype exactly when their canonical
// forms are equal (and both close and are primitive).
std::vector<int> canonicalForm(std::span<const int> rtw);

// Whether the sequence is not a repeat of a shorter closing block. A sequence
// that does not close is never such a repeat; no symbols at all are not
// primitive. A polytype is a sequence that closes and is primitive.
bool isPrimitive(std::span<const int> rtw);

// The canonical form of the mirror image (every symbol negated), or nothing
// when the mirror image is the same polytype. Any form of the sequence may be
// given; nothing for no symbols.
std::optional<std::vector<int>> enantiomorphOf(std::span<const int> rtw);

// Whether every pair of cyclically consecutive symbols is related in the same
// way (maximum degree of order): all symbols equal (mod 6), or each the
// negative of the one before, including the first after the last. False for
// no symbols. Says nothing about closing or primitivity.
bool isMdo(std::span<const int> rtw);

// One of `count` near-equal parts of a listing, numbered from 0: every
// polytype falls in exactly one part, whatever the other options. The parts
// are fixed by the number of layers and `count` alone, so separate processes
// or threads that each list their own part together list every polytype once.
struct EnumerationPart {
    std::uint32_t index = 0;
    std::uint32_t count = 1;

    bool operator==(const EnumerationPart&) const = default;
};

struct EnumerationOptions {
    // One polytype of each enantiomorph pair: the one whose canonical form is
    // the smaller (2 2 2, not 4 4 4). Polytypes that are their own mirror
    // image are listed as always.
    bool mergeEnantiomorphs = false;
    // Only the polytypes of maximum degree of order. These are found directly
    // (there are at most a few for any N), not by listing all polytypes.
    bool onlyMdo = false;
    // Only the polytypes of this part, in the same increasing order. The
    // orderly generation is a tree of prefixes: the prefixes of one length
    // (the shortest length with at least 1024 per part, at most N - 1 symbols)
    // are numbered in order and prefix i goes to part i mod count, so a part
    // walks only the short prefixes outside its own subtrees. The MDO
    // polytypes are dealt out one by one in the same way.
    EnumerationPart part{};
};

// Calls `visit` with the canonical form of every polytype of `layers` layers,
// in increasing lexicographic order, each once, until `visit` returns false.
// The polytypes are generated one at a time (orderly generation of bracelets
// with the closing constraint), so memory stays flat; the span is valid only
// during the call. Throws std::invalid_argument if layers < 1, if the part's
// count is 0 or its index not below the count.
void forEachPolytype(int layers, const EnumerationOptions& options,
                     const std::function<bool(std::span<const int>)>& visit);

// The same, with `visit` (any callable taking std::span<const int> and
// returning bool) called directly rather than through std::function, so
// that it can be compiled into the lister: for visitors that do little with
// each polytype, such as a listing that writes them out. A visitor that
// also takes a bool is told whether the polytype stands for its mirror
// image as well: true when mirror images are merged and its own is another
// polytype.
template <class Visit>
void forEachPolytypeInline(int layers, const EnumerationOptions& options, Visit&& visit);

struct Counts {
    mpz_class nonCongruent;   // enantiomorphs counted apart
    mpz_class nonEquivalent;  // one of each enantiomorph pair

    bool operator==(const Counts&) const = default;
};

// How many polytypes of `layers` layers there are, exactly, without listing
// them: Burnside's lemma over the cyclic shifts and reversals of the sequence
// (and the mirror image as well, for the non-equivalent count), with a Möbius
// inversion over the closing blocks. Throws std::invalid_argument if layers < 1.
Counts count(int layers);

}  // namespace kerv

#include "kerv/polytype_lister.h"

template <class Visit>
void kerv::forEachPolytypeInline(int layers, const EnumerationOptions& options, Visit&& visit) {
    detail::requireListing(layers, options.part);
    if (options.onlyMdo) {
        detail::forEachMdoPolytype(layers, options, [&](std::span<const int> rtw) -> bool {
            if constexpr (std::is_invocable_v<Visit&, std::span<const int>, bool>) {
                return visit(rtw, options.mergeEnantiomorphs && enantiomorphOf(rtw).has_value());
            } else {
                return visit(rtw);
            }
        });
        return;
    }
    using Visitor = std::remove_reference_t<Visit>;
    detail::BraceletLister<Visitor>(layers, options.mergeEnantiomorphs, options.part.index, options.part.count, visit)
        .run();
}
