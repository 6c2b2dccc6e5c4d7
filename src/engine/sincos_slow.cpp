// The slow path of the correctly rounded sine and cosine: every float
// argument, to a relative 2^-94, in double-double arithmetic.
//
// It decides the arguments the fast path cannot (about one in 10^6 of those
// below 2^12) and those outside the fast domain. Compiled with
// -ffp-contract=off: the error-free transformations below need every
// product and sum rounded on its own.
//
// 1. Reduction (Payne-Hanek). |theta| = m 2^e with m < 2^24 an integer; the
//    product of m by 2/pi truncated to 320 bits (TWO_OVER_PI_WORDS) is exact
//    in integers, and y = |theta| 2/pi is read from it modulo 4 as a 128-bit
//    fixed-point number with 126 fraction bits. Both truncations make y too
//    small by less than 2^-126 (the table's adds m 2^(e-320) <= 2^-192). So
//    k = nearest integer of y (mod 4) and f = y - k, |f| <= 1/2, have an
//    absolute error below 2^-126: a relative one below 2^-95 as long as
//    |f| >= 2^-31. Over every float, |f| >= 2^-29.86 (at theta =
//    0x1.f37c8ap+95; the exhaustive sweep of sincos_test.cpp measures it;
//    below 2^12 the generator script gives |theta - k pi/2| >= 2^-27.8,
//    |f| >= 2^-28.5). Then r = f pi/2 in double-double
//    (pi/2 to 2^-109.7): relative error below 2^-95 + 2^-103.
// 2. sin r = r (1 + z P(z)), cos r = 1 + z Q(z), z = r^2, |r| <= pi/4:
//    Taylor series of 13 and 14 terms (truncation below 2^-112 relative),
//    evaluated by Horner in double-double. Each double-double product or
//    sum errs by at most 2^-104 relative; no sum cancels (each coefficient
//    exceeds the rest of its series more than tenfold, and |z Q| <= 0.31),
//    so the 30-odd operations add up to less than 2^-98.
//    Total: relative error below 2^-94 (slowErrorBound is 2^-90).
// 3. Rounding: the double-double v = hi + lo goes to the float on its side
//    of the nearest rounding boundary (midpoint of two floats). The distance
//    to that boundary is the margin; the result is proven when the margin
//    exceeds the error bound. The exhaustive sweep finds the smallest
//    margin over all floats to be 2^-55.9 (theta = 0x1.2b9622p+67; 2^-53.1
//    below 2^12): no float comes near the bound.
#include <bit>
#include <cassert>
#include <cstdint>

#include "engine/sincos_detail.h"

namespace kerv::sincos_detail {

namespace {

__extension__ typedef unsigned __int128 Uint128;
__extension__ typedef __int128 Int128;

// ---------------------------------------------------------------------------
// Double-double arithmetic (Dekker, Knuth), without fused multiply-add.

struct DD {
    double hi;
    double lo;
};

DD twoSum(double a, double b) {  // a + b = s + e exactly
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

DD fastTwoSum(double a, double b) {  // |a| >= |b|
    const double s = a + b;
    return {s, b - (s - a)};
}

DD split(double a) {  // a = hi + lo, both of 26 bits at most
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double hi = c - (c - a);
    return {hi, a - hi};
}

DD twoProduct(double a, double b) {  // a b = p + e exactly
    const double p = a * b;
    const DD x = split(a);
    const DD y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

DD mul(DD a, DD b) {
    DD p = twoProduct(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return fastTwoSum(p.hi, p.lo);
}

DD add(DD a, DD b) {
    DD s = twoSum(a.hi, b.hi);
    s.lo += a.lo + b.lo;
    return fastTwoSum(s.hi, s.lo);
}

DD negate(DD a) { return {-a.hi, -a.lo}; }

DD coefficient(const double (&c)[2]) { return {c[0], c[1]}; }

// ---------------------------------------------------------------------------

struct Reduced {
    unsigned quadrant;  // k mod 4
    DD r;               // |theta| - k pi/2
    double quarterTurns;  // |f|
};

// |theta| = k pi/2 + r for 2^-12 < |theta| < 2^128.
Reduced reduce(float theta) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(theta) & 0x7fffffffu;
    const int exponent = static_cast<int>(bits >> 23) - 150;  // |theta| = m 2^exponent
    const std::uint64_t m = (bits & 0x7fffffu) | 0x800000u;

    // product = m * TWO_OVER_PI_WORDS as one 384-bit integer, least significant word first;
    // y = product 2^(exponent - 320)
    constexpr int words = cst::TWO_OVER_PI_WORD_COUNT;
    std::uint64_t product[words + 1];
    Uint128 carry = 0;
    for (int i = 0; i < words; ++i) {
        const Uint128 p = static_cast<Uint128>(m) * cst::TWO_OVER_PI_WORDS[words - 1 - i] + carry;
        product[i] = static_cast<std::uint64_t>(p);
        carry = p >> 64;
    }
    product[words] = static_cast<std::uint64_t>(carry);

    // The bits of y from 2^1 down to 2^-126 are those of product from
    // 320 - exponent + 1 down to 194 - exponent; that lowest one is in
    // [90, 229] for 2^-12 < |theta| < 2^128, so three words hold the window.
    const int low = 194 - exponent;
    assert(low >= 90 && low <= 229);
    const int word = low / 64;
    const int shift = low % 64;
    auto windowWord = [&](int i) {  // 64 bits of product from bit 64 i + low
        const std::uint64_t below = product[word + i] >> shift;
        return shift == 0 ? below : below | product[word + i + 1] << (64 - shift);
    };
    const Uint128 y = static_cast<Uint128>(windowWord(1)) << 64 | windowWord(0);  // y mod 4, 126 fraction bits

    // k = nearest integer to y, f = y - k in [-1/2, 1/2), as multiples of 2^-126
    const Uint128 half = Uint128{1} << 125;
    const Uint128 shifted = y + half;  // wraps modulo 4 at y >= 3.5, as k = 4 = 0 (mod 4) should
    const auto quadrant = static_cast<unsigned>(shifted >> 126);
    const Int128 f = static_cast<Int128>(shifted & ((Uint128{1} << 126) - 1)) - static_cast<Int128>(half);

    // f as a double-double: hi holds the leading 53 bits exactly, lo the rest
    // rounded (relative 2^-106 of f)
    const auto fHi = static_cast<double>(f);
    const auto fLo = static_cast<double>(f - static_cast<Int128>(fHi));
    const DD fraction{fHi * 0x1p-126, fLo * 0x1p-126};
    return {quadrant, mul(fraction, {cst::PIO2_HI, cst::PIO2_LO}), fraction.hi < 0 ? -fraction.hi : fraction.hi};
}

DD sinOfReduced(DD r, DD z) {  // r (1 + z P(z))
    DD p = coefficient(cst::SIN_TAYLOR[cst::SIN_TAYLOR_TERMS - 1]);
    for (int i = cst::SIN_TAYLOR_TERMS - 2; i >= 0; --i) p = add(mul(p, z), coefficient(cst::SIN_TAYLOR[i]));
    return add(r, mul(r, mul(z, p)));
}

DD cosOfReduced(DD z) {  // 1 + z Q(z)
    DD q = coefficient(cst::COS_TAYLOR[cst::COS_TAYLOR_TERMS - 1]);
    for (int i = cst::COS_TAYLOR_TERMS - 2; i >= 0; --i) q = add(mul(q, z), coefficient(cst::COS_TAYLOR[i]));
    return add({1.0, 0.0}, mul(z, q));
}

// The float next to f (nonzero, finite) in the direction of target.
float nextToward(float f, double target) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    const bool awayFromZero = (target > f) == (f > 0.0f);
    return std::bit_cast<float>(awayFromZero ? bits + 1 : bits - 1);
}

// The float nearest to v.hi + v.lo; margin is the relative distance of
// v.hi + v.lo from the nearest midpoint between two floats.
float roundToFloat(DD v, double& margin) {
    const auto f = static_cast<float>(v.hi);
    if (static_cast<double>(f) == v.hi) {
        // |v.lo| <= half a double ulp of v.hi: the midpoints are half a float ulp away
        margin = 0x1p-25;
        return f;
    }
    const float other = nextToward(f, v.hi);
    const double midpoint = (static_cast<double>(f) + static_cast<double>(other)) * 0.5;  // exact
    const double offset = (v.hi - midpoint) + v.lo;  // v.hi - midpoint is exact (Sterbenz)
    margin = (offset < 0 ? -offset : offset) / (v.hi < 0 ? -v.hi : v.hi);
    const bool otherSide = other > f ? offset > 0 : offset < 0;
    return otherSide ? other : f;  // offset 0, a tie: f, the even one, from the cast of the midpoint
}

}  // namespace

SinCos slowSinCos(float theta, SlowDiagnostics* diagnostics) {
    if (!(theta - theta == 0.0f)) return {theta - theta, theta - theta};  // NaN for NaN and +-infinity
    const float magnitude = theta < 0.0f ? -theta : theta;
    if (magnitude <= 0x1p-12f) {
        // sin theta rounds to theta, cos theta to 1 (sincos.cpp)
        if (diagnostics) *diagnostics = {};
        return {theta, 1.0f};
    }
    const Reduced reduced = reduce(theta);
    const DD z = mul(reduced.r, reduced.r);
    const DD s = sinOfReduced(reduced.r, z);
    const DD c = cosOfReduced(z);
    DD sine;
    DD cosine;
    switch (reduced.quadrant) {
    case 0: sine = s; cosine = c; break;
    case 1: sine = c; cosine = negate(s); break;
    case 2: sine = negate(s); cosine = negate(c); break;
    default: sine = negate(c); cosine = s; break;
    }
    if (theta < 0.0f) sine = negate(sine);

    double sineMargin = 0.0;
    double cosineMargin = 0.0;
    const SinCos result{roundToFloat(sine, sineMargin), roundToFloat(cosine, cosineMargin)};
    const double margin = sineMargin < cosineMargin ? sineMargin : cosineMargin;
    assert(margin > slowErrorBound);
    if (diagnostics) *diagnostics = {margin, reduced.quarterTurns};
    return result;
}

}  // namespace kerv::sincos_detail
