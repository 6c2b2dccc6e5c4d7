#include "engine/simd_targets.h"

#include <hwy/targets.h>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#endif

namespace kerv::simd {

namespace {
std::int64_t forced = 0;

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
// The half-precision conversions (clang 14's __builtin_cpu_supports does
// not know them).
bool hasF16c() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_F16C) != 0;
}
#endif
}  // namespace

void forceTarget(std::int64_t target) { forced = target; }
std::int64_t forcedTarget() { return forced; }

std::int64_t supportedTargets() {
    std::int64_t mask = HWY_SCALAR | HWY_EMU128;
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    // The instruction sets of each target as Highway compiles it
    // (hwy/ops/set_macros-inl.h); the CPU's answer includes the operating
    // system's support of the AVX and AVX-512 registers. Targets beyond
    // AVX3 (AVX3_DL, which kerv does not build) are left out: a lesser
    // target gives the same bits.
    __builtin_cpu_init();
    const bool ssse3 = __builtin_cpu_supports("sse2") && __builtin_cpu_supports("ssse3");
    const bool sse4 = ssse3 && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("sse4.2") &&
                      __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("aes");
    const bool avx2 = sse4 && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
                      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                      __builtin_cpu_supports("fma") && hasF16c();
    const bool avx3 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
    if (ssse3) mask |= HWY_SSSE3;
    if (sse4) mask |= HWY_SSE4;
    if (avx2) mask |= HWY_AVX2;
    if (avx3) mask |= HWY_AVX3;
#else
    mask |= hwy::SupportedTargets();
#endif
    return mask;
}

}  // namespace kerv::simd
