#!/usr/bin/python3
"""Derives every constant of kerv's correctly rounded sine and cosine.

    /usr/bin/python3 tools/sincos_coefficients.py > src/engine/sincos_constants.h

Needs python3-mpmath only (Debian's /usr/bin/python3 has it). Everything is
computed here from pi itself, at 400 bits: no constant is copied from a libm.
The header it writes is committed; rerunning the script must reproduce it
byte for byte. The comments it prints are the figures the error bounds of
src/engine/sincos.cpp rest on.

What it derives:
  1. pi/2 split for the Cody-Waite reduction of the fast path: two 41-bit
     pieces and a rounded third one, and 2/pi rounded to double.
  2. The fast path's polynomials in z = r^2 for |r| <= pi/4 (plus a margin):
        sin r ~ r + r z S(z),   cos r ~ 1 + z C(z),
     each the minimax polynomial (Remez exchange) of the weighted error
        (r / sin r) |S(z) - (sin r / r - 1) / z|   resp.   |C(z) - (cos r - 1) / z| / cos r,
     which bounds the relative error of sin r resp. cos r (times z <= 0.62).
     The coefficients are then rounded to double, and the error of the
     rounded polynomial is measured again on a dense grid with the extrema
     refined by golden-section search.
  3. For the slow path: 2/pi as 64-bit words (Payne-Hanek reduction),
     pi/2 as a double-double, and the Taylor coefficients (-1)^i / (2i+1)!
     and (-1)^i / (2i)! as double-doubles, with the truncation error of the
     series on |r| <= pi/4 + 2^-30.
  4. The smallest |theta - k pi/2| over all floats theta with |theta| < 2^12
     (the reduction's relative error bound needs it).
"""

import math
import sys

from mpmath import mp, mpf, pi, sin, cos, sqrt, floor, log, matrix, lu_solve, factorial

mp.prec = 400

FAST_DOMAIN = 2 ** 12          # |theta| < 2^12 for the fast path
R_MAX = mpf(pi) / 4 + mpf(2) ** -30   # |r| bound, with margin for k off by one
Z_MAX = R_MAX ** 2


def to_double(x):
    """x rounded to the nearest double (mpmath rounds to nearest, ties to even)."""
    return float(mp.mpf(x))


def round_bits(x, bits):
    """x rounded to `bits` significant bits (nearest)."""
    e = int(floor(log(abs(x), 2)))
    scale = mpf(2) ** (bits - 1 - e)
    return mp.nint(x * scale) / scale


def hexd(x):
    return float(x).hex()


# --------------------------------------------------------------------------
# 1. Cody-Waite pieces of pi/2

half_pi = pi / 2
P1 = round_bits(half_pi, 41)
P2 = round_bits(half_pi - P1, 41)
P3 = mpf(to_double(half_pi - P1 - P2))
cw_tail = abs(half_pi - P1 - P2 - P3)
assert float(P1) == P1 and float(P2) == P2
two_over_pi = to_double(2 / pi)


# --------------------------------------------------------------------------
# 2. Remez exchange for the fast polynomials

def g_sin(z):
    # (sin r / r - 1) / z, as its series (no cancellation near 0)
    return sum((-1) ** (n + 1) * z ** n / factorial(2 * n + 3) for n in range(60))


def g_cos(z):
    # (cos r - 1) / z
    return sum((-1) ** (n + 1) * z ** n / factorial(2 * n + 2) for n in range(60))


def w_sin(z):
    r = sqrt(z)
    return mpf(1) if z == 0 else r / sin(r)


def w_cos(z):
    return 1 / cos(sqrt(z))


def poly(c, z):
    acc = mpf(0)
    for a in reversed(c):
        acc = acc * z + a
    return acc


def err(c, g, w, z):
    return w(z) * (poly(c, z) - g(z))


def extrema(c, g, w, a, b, grid=4000):
    """Local extrema of the weighted error (endpoints included), refined."""
    zs = [a + (b - a) * i / grid for i in range(grid + 1)]
    es = [err(c, g, w, z) for z in zs]
    found = []
    for i in range(grid + 1):
        left = es[i - 1] if i > 0 else None
        right = es[i + 1] if i < grid else None
        e = es[i]
        if (left is None or abs(e) >= abs(left)) and (right is None or abs(e) >= abs(right)):
            if 0 < i < grid:
                # golden-section refinement of |err| on [z(i-1), z(i+1)]
                lo, hi = zs[i - 1], zs[i + 1]
                gr = (sqrt(5) - 1) / 2
                for _ in range(80):
                    m1 = hi - gr * (hi - lo)
                    m2 = lo + gr * (hi - lo)
                    if abs(err(c, g, w, m1)) > abs(err(c, g, w, m2)):
                        hi = m2
                    else:
                        lo = m1
                z = (lo + hi) / 2
                found.append((z, err(c, g, w, z)))
            else:
                found.append((zs[i], e))
    return found


def remez(g, w, degree, a, b):
    n = degree + 2
    # Chebyshev points as the first reference
    ref = [(a + b) / 2 - (b - a) / 2 * mp.cos(mp.pi * i / (n - 1)) for i in range(n)]
    for _ in range(30):
        A = matrix(n, n)
        rhs = matrix(n, 1)
        for i, z in enumerate(ref):
            for j in range(degree + 1):
                A[i, j] = z ** j
            A[i, degree + 1] = (-1) ** i / w(z)
            rhs[i] = g(z)
        sol = lu_solve(A, rhs)
        c = [sol[j] for j in range(degree + 1)]
        level = abs(sol[degree + 1])
        ext = extrema(c, g, w, a, b, grid=600)
        # keep alternating extrema, the largest of each run of one sign
        alt = []
        for z, e in ext:
            if alt and (alt[-1][1] > 0) == (e > 0):
                if abs(e) > abs(alt[-1][1]):
                    alt[-1] = (z, e)
            else:
                alt.append((z, e))
        while len(alt) > n:  # drop the smaller end
            if abs(alt[0][1]) < abs(alt[-1][1]):
                alt.pop(0)
            else:
                alt.pop()
        peak = max(abs(e) for _, e in ext)
        if len(alt) == n:
            ref = [z for z, _ in alt]
        if peak / level - 1 < mpf(10) ** -8:
            break
    return c, level


def max_error(c, g, w, a, b):
    return max(abs(e) for _, e in extrema(c, g, w, a, b))


SIN_DEGREE = 5   # S has 6 coefficients: sin r up to r^13
COS_DEGREE = 5   # C has 6 coefficients: cos r up to r^12

sin_c, sin_level = remez(g_sin, w_sin, SIN_DEGREE, mpf(0), Z_MAX)
cos_c, cos_level = remez(g_cos, w_cos, COS_DEGREE, mpf(0), Z_MAX)
sin_cd = [mpf(to_double(x)) for x in sin_c]
cos_cd = [mpf(to_double(x)) for x in cos_c]
# relative error of sin r resp. cos r is z times the weighted error of S resp. C
sin_rel = max(abs(z * e) for z, e in extrema(sin_cd, g_sin, w_sin, mpf(0), Z_MAX))
cos_rel = max(abs(z * e) for z, e in extrema(cos_cd, g_cos, w_cos, mpf(0), Z_MAX))


# --------------------------------------------------------------------------
# 3. Slow path: 2/pi words, pi/2 double-double, Taylor double-doubles

WORDS = 5
G = int(floor(2 / pi * mpf(2) ** (64 * WORDS)))
words = [(G >> (64 * (WORDS - 1 - i))) & (2 ** 64 - 1) for i in range(WORDS)]


def dd(x):
    hi = to_double(x)
    lo = to_double(x - hi)
    return hi, lo


pio2_dd = dd(half_pi)
pio2_dd_err = abs(half_pi - pio2_dd[0] - pio2_dd[1]) / half_pi

SIN_TERMS = 13   # sin r = r (1 + sum_{i=1}^{13} (-1)^i z^i / (2i+1)!)
COS_TERMS = 14   # cos r = 1 + sum_{i=1}^{14} (-1)^i z^i / (2i)!
sin_tail = R_MAX ** (2 * SIN_TERMS + 2) / factorial(2 * SIN_TERMS + 3) / (sin(R_MAX) / R_MAX)
cos_tail = R_MAX ** (2 * COS_TERMS + 2) / factorial(2 * COS_TERMS + 2) / cos(R_MAX)
sin_taylor = [dd(mpf(-1) ** i / factorial(2 * i + 1)) for i in range(1, SIN_TERMS + 1)]
cos_taylor = [dd(mpf(-1) ** i / factorial(2 * i)) for i in range(1, COS_TERMS + 1)]


# --------------------------------------------------------------------------
# 4. Closest float to a multiple of pi/2 in the fast domain

def closest_reduction():
    best = None
    for k in range(1, int(FAST_DOMAIN / half_pi) + 2):
        t = k * half_pi
        e = int(floor(log(t, 2)))
        ulp = mpf(2) ** (e - 23)
        m = floor(t / ulp)
        for th in (m * ulp, (m + 1) * ulp):
            if th < FAST_DOMAIN:
                d = abs(th - t)
                if best is None or d < best[0]:
                    best = (d, k, th)
    return best


rmin, rmin_k, rmin_theta = closest_reduction()


# --------------------------------------------------------------------------
# Output

def log2(x):
    return float(log(abs(x), 2))


out = sys.stdout
w = out.write
w("// Generated by tools/sincos_coefficients.py (mpmath, 400-bit arithmetic);\n")
w("// do not edit. Rerun the script to reproduce it:\n")
w("//     /usr/bin/python3 tools/sincos_coefficients.py > src/engine/sincos_constants.h\n")
w("// Every constant is derived there from pi; none is taken from a libm.\n")
w("#pragma once\n\n#include <cstdint>\n\nnamespace kerv::sincos_constants {\n\n")

w("// ---- fast path: reduction theta = k pi/2 + r, |theta| < 2^12 ----------------\n")
w("// pi/2 = PIO2_1 + PIO2_2 + PIO2_3 + d, PIO2_1 and PIO2_2 of 41 significant bits\n")
w("// each (so k * PIO2_i is exact for |k| < 2^12), |d| = 2^%.1f.\n" % log2(cw_tail))
w("inline constexpr double TWO_OVER_PI = %s;  // 2/pi rounded\n" % hexd(two_over_pi))
w("inline constexpr double PIO2_1 = %s;\n" % hexd(P1))
w("inline constexpr double PIO2_2 = %s;\n" % hexd(P2))
w("inline constexpr double PIO2_3 = %s;\n" % hexd(P3))
w("// Smallest |theta - k pi/2| over the floats |theta| < 2^12: 2^%.2f\n" % log2(rmin))
w("// (theta = %s, k = %d).\n\n" % (mp.nstr(rmin_theta, 20), rmin_k))

w("// ---- fast path: polynomials in z = r^2 on |r| <= pi/4 + 2^-30 ----------------\n")
w("// sin r ~ r + r z (S0 + z (S1 + ... + z S%d)), minimax (Remez) for the relative\n" % SIN_DEGREE)
w("// error, coefficients rounded to double: relative error of sin r <= 2^%.1f.\n" % log2(sin_rel))
for i, c in enumerate(sin_cd):
    w("inline constexpr double S%d = %s;\n" % (i, hexd(c)))
w("// cos r ~ 1 + z (C0 + z (C1 + ... + z C%d)), likewise:\n" % COS_DEGREE)
w("// relative error of cos r <= 2^%.1f.\n" % log2(cos_rel))
for i, c in enumerate(cos_cd):
    w("inline constexpr double C%d = %s;\n" % (i, hexd(c)))
w("\n")

w("// ---- slow path ---------------------------------------------------------------\n")
w("// 2/pi = sum TWO_OVER_PI_WORDS[i] 2^(-64 (i + 1)) + e, 0 <= e < 2^-%d.\n" % (64 * WORDS))
w("inline constexpr int TWO_OVER_PI_WORD_COUNT = %d;\n" % WORDS)
w("inline constexpr std::uint64_t TWO_OVER_PI_WORDS[%d] = {\n" % WORDS)
for x in words:
    w("    0x%016xull,\n" % x)
w("};\n")
w("// pi/2 as a double-double, relative error 2^%.1f.\n" % log2(pio2_dd_err))
w("inline constexpr double PIO2_HI = %s;\n" % hexd(pio2_dd[0]))
w("inline constexpr double PIO2_LO = %s;\n" % hexd(pio2_dd[1]))
w("// Taylor coefficients as double-doubles {hi, lo}.\n")
w("// sin r = r (1 + sum_{i=1}^{%d} SIN_TAYLOR[i-1] z^i) + t, |t / sin r| <= 2^%.1f;\n"
  % (SIN_TERMS, log2(sin_tail)))
w("// cos r = 1 + sum_{i=1}^{%d} COS_TAYLOR[i-1] z^i + t, |t / cos r| <= 2^%.1f.\n"
  % (COS_TERMS, log2(cos_tail)))
w("inline constexpr int SIN_TAYLOR_TERMS = %d;\n" % SIN_TERMS)
w("inline constexpr double SIN_TAYLOR[%d][2] = {\n" % SIN_TERMS)
for hi, lo in sin_taylor:
    w("    {%s, %s},\n" % (hexd(hi), hexd(lo)))
w("};\n")
w("inline constexpr int COS_TAYLOR_TERMS = %d;\n" % COS_TERMS)
w("inline constexpr double COS_TAYLOR[%d][2] = {\n" % COS_TERMS)
for hi, lo in cos_taylor:
    w("    {%s, %s},\n" % (hexd(hi), hexd(lo)))
w("};\n\n")
w("}  // namespace kerv::sincos_constants\n")
