// Correctly rounded single-precision sine and cosine, scalar and vectorised.
//
// Every result is the float nearest to the exact sine or cosine of the float
// argument (ties to even; none occurs): the same bits on every machine, from
// the scalar function and from every SIMD target of the batched one.
//
// Domain: the fast path covers |theta| < 2^12 (sinCosFastBound), which every
// PID phase 2 pi (l j / N + h x + k y) stays within. Callers that promise it
// may check it with that constant. Any other float is still answered
// correctly rounded, by a slow path (some 0.3 microseconds per argument);
// NaN and +-infinity give NaN. sin(-0) is -0.
//
// Method (details and error bounds in sincos.cpp and sincos_slow.cpp):
// reduction by pi/2 in double, exact up to a relative 2^-52; minimax
// polynomials in double, together within a relative 2^-50; rounding to
// float, unless the double result lies within about 2^-45 (relative) of a
// rounding boundary between two floats: those rare arguments (802 of the
// 2.3 10^9 floats below 2^12) are decided by a double-double evaluation,
// accurate to 2^-94.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kerv {

struct SinCos {
    float sine;
    float cosine;
};

// Largest |theta| (exclusive) the fast path covers.
inline constexpr float sinCosFastBound = 4096.0f;

// sin theta and cos theta, correctly rounded.
SinCos sinCos(float theta);

// sine[i] = sin theta[i], cosine[i] = cos theta[i] for every i, with the best
// SIMD target this CPU has (the scalar sinCos for the last theta.size() mod
// lanes values). Bit for bit the results of the scalar sinCos. The three
// spans have the same size (else std::invalid_argument); theta may be the
// same array as sine or cosine, but must not overlap them otherwise.
void sinCos(std::span<const float> theta, std::span<float> sine, std::span<float> cosine);

namespace sincos_detail {
struct Deferred;
// Writes the sines and cosines of theta[0, count) that it decides, lists the
// blocks it leaves to the scalar path, and returns how far it got.
using Kernel = std::size_t (*)(const float* theta, float* sine, float* cosine, std::size_t count, Deferred& deferred);
}  // namespace sincos_detail

// A SIMD target compiled into kerv (Highway's; "SCALAR" or "EMU128" is its
// portable fallback without SIMD instructions).
struct SinCosTarget {
    std::int64_t id;   // Highway's target bit (HWY_AVX2, ...)
    const char* name;  // "AVX3", "AVX2", "SSE4", "SSSE3", "SCALAR", ...
    sincos_detail::Kernel kernel;
};

// The targets compiled in that this CPU can run, best first: the first is
// the one the batched sinCos uses. For tests and benchmarks, which check and
// time each target on its own.
std::vector<SinCosTarget> sinCosTargets();

// The batched sinCos on the given target (one of sinCosTargets()).
void sinCos(const SinCosTarget& target, std::span<const float> theta, std::span<float> sine,
            std::span<float> cosine);

}  // namespace kerv
