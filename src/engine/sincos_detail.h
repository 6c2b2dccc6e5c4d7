// The parts of the correctly rounded sine and cosine (sincos.h) that tests
// look into: the fast path's double results before rounding, its test for a
// nearby rounding boundary, and the slow path with its margins.
#pragma once

#include <cstdint>

#include "engine/sincos.h"
#include "engine/sincos_constants.h"

namespace kerv::sincos_detail {

namespace cst = sincos_constants;
inline constexpr double SHIFTER = 0x1.8p52;   // x + SHIFTER rounds x to an integer in the low bits
inline constexpr double TINY = 0x1p-12;       // |theta| at or below: (theta, 1)
inline constexpr double FAST_BOUND = 0x1p12;  // |theta| below: the fast path
inline constexpr std::uint64_t SIGN_BIT = std::uint64_t{1} << 63;

// The fast path's sin x and cos x in double, before rounding to float, for
// 2^-12 < |x| < 2^12 (x a float); relative error below 16 * 2^-53 (sincos.cpp).
// For |x| <= 2^-12 it returns x and 1, the correctly rounded results.
struct FastResult {
    double sine;
    double cosine;
};
FastResult fastSinCos(double x);

// True when y (a fast-path result, a normal float in size) lies within
// 2^8 units of its last place of a midpoint between two adjacent floats,
// where its error could put it on the wrong side: the slow path decides.
// Equivalently: the 29 bits below float precision are 2^28 +- 2^8.
inline constexpr std::uint64_t nearBoundaryOffset = (std::uint64_t{1} << 28) + (std::uint64_t{1} << 8);
inline constexpr std::uint64_t nearBoundaryMask = (std::uint64_t{1} << 29) - (std::uint64_t{1} << 9);
bool nearRoundingBoundary(double y);

// The slow path: correct for every float. With diagnostics, it reports the
// smaller relative distance of its double-double sine and cosine from the
// nearest rounding boundary (its results are proven correct when that
// exceeds slowErrorBound) and |theta 2/pi - k|, the reduced argument in
// quarter turns (0 when theta needed no reduction).
inline constexpr double slowErrorBound = 0x1p-90;
struct SlowDiagnostics {
    double margin = 1.0;
    double reduced = 0.0;
};
SinCos slowSinCos(float theta, SlowDiagnostics* diagnostics = nullptr);

// The blocks of arguments a SIMD kernel leaves to the scalar path: vectors
// near a rounding boundary or out of the fast domain, and the last count mod
// lanes arguments. The kernel writes nothing for them; the scalar path then
// reads their theta (still there when sine or cosine is theta's array).
struct Deferred {
    static constexpr std::size_t capacity = 32;
    std::size_t begin[capacity];
    std::size_t end[capacity];
    std::size_t count = 0;
    bool add(std::size_t first, std::size_t last) {  // false when that filled it
        begin[count] = first;
        end[count] = last;
        return ++count < capacity;
    }
};

// Adds a compiled SIMD target to sinCosTargets(); called once per target
// before main.
bool enrolTarget(std::int64_t id, Kernel kernel);

}  // namespace kerv::sincos_detail
