// The correctly rounded sine and cosine against GNU MPFR, for the scalar
// path and every SIMD target this machine runs.
//
// Default sample (4.54 million arguments, each with both signs, on every
// path; a tenth of the strided ones in a Debug build, which CI runs under
// the sanitizers, for 0.47 million):
//   - every 47th float with 2^-12 < |theta| < 2^12 (the fast domain);
//   - the five floats nearest to each multiple k pi/2 below 2^12, where the
//     reduction cancels most;
//   - the arguments closest to a rounding boundary found by the exhaustive
//     sweep (they take the slow path);
//   - every 4099th float with |theta| <= 2^-12, subnormals included;
//   - every 99991st float from 2^12 up to the largest (slow path only).
// Opt-in, with KERV_SINCOS_EXHAUSTIVE=1 (in a Release build on two cores,
// some 20 and 10 minutes):
//   - every float with |theta| < 2^12, both signs, against MPFR, and the
//     largest error of the fast path's double results;
//   - the slow path's margins over every float.
#include "engine/sincos.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/sincos_detail.h"

namespace kerv {
namespace {

std::uint32_t bitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }
float floatOf(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// Same float, or both NaN.
bool same(float a, float b) { return bitsOf(a) == bitsOf(b) || (std::isnan(a) && std::isnan(b)); }

// sin and cos correctly rounded to binary32 (subnormals included) by MPFR.
// One per thread: MPFR's exponent range is per thread.
class Mpfr {
public:
    Mpfr() {
        mpfr_set_emin(-148);  // binary32: 2^-149 = 0.5 * 2^-148
        mpfr_set_emax(128);
        mpfr_inits2(24, x_, sine_, cosine_, static_cast<mpfr_ptr>(nullptr));
    }
    ~Mpfr() {
        mpfr_clears(x_, sine_, cosine_, static_cast<mpfr_ptr>(nullptr));
        mpfr_free_cache();  // this thread's constants (pi)
    }
    Mpfr(const Mpfr&) = delete;
    Mpfr& operator=(const Mpfr&) = delete;

    SinCos operator()(float theta) {
        mpfr_set_flt(x_, theta, MPFR_RNDN);
        // s + 4 c, with s (c) 0 when exact, 1 when above, 2 when below
        const int inexact = mpfr_sin_cos(sine_, cosine_, x_, MPFR_RNDN);
        mpfr_subnormalize(sine_, ternary(inexact & 3), MPFR_RNDN);
        mpfr_subnormalize(cosine_, ternary(inexact >> 2), MPFR_RNDN);
        return {mpfr_get_flt(sine_, MPFR_RNDN), mpfr_get_flt(cosine_, MPFR_RNDN)};
    }

private:
    static int ternary(int code) { return code == 0 ? 0 : code == 1 ? 1 : -1; }
    mpfr_t x_, sine_, cosine_;
};

// The paths under test: the scalar sinCos, the batched one as dispatched,
// and every target on its own.
struct Path {
    std::string name;
    std::function<void(const std::vector<float>&, std::vector<float>&, std::vector<float>&)> run;
};

std::vector<Path> paths() {
    std::vector<Path> all;
    all.push_back({"scalar sinCos", [](const auto& theta, auto& sine, auto& cosine) {
                       for (std::size_t i = 0; i < theta.size(); ++i) {
                           const SinCos r = sinCos(theta[i]);
                           sine[i] = r.sine;
                           cosine[i] = r.cosine;
                       }
                   }});
    all.push_back({"dispatched", [](const auto& theta, auto& sine, auto& cosine) { sinCos(theta, sine, cosine); }});
    for (const SinCosTarget& target : sinCosTargets()) {
        all.push_back({target.name, [target](const auto& theta, auto& sine, auto& cosine) {
                           sinCos(target, theta, sine, cosine);
                       }});
    }
    return all;
}

struct Tally {
    std::uint64_t checked = 0;     // arguments, each on every path
    std::uint64_t mismatches = 0;  // path results that differ from MPFR
    std::vector<std::string> firstMismatches;
    std::mutex mutex;

    void add(std::uint64_t n, std::uint64_t bad, std::vector<std::string> examples) {
        std::lock_guard lock(mutex);
        checked += n;
        mismatches += bad;
        for (auto& e : examples) {
            if (firstMismatches.size() < 10) firstMismatches.push_back(std::move(e));
        }
    }
};

// Checks every path on theta and -theta (for each theta given) against
// MPFR, computed once per theta: sin(-t) = -sin t and cos(-t) = cos t hold
// for the correctly rounded results too.
void checkAgainstMpfr(const std::vector<float>& theta, const std::vector<Path>& all, Mpfr& mpfr, Tally& tally) {
    std::vector<float> arguments;
    std::vector<SinCos> expected;
    arguments.reserve(2 * theta.size());
    expected.reserve(2 * theta.size());
    for (const float t : theta) {
        const SinCos r = mpfr(t);
        arguments.push_back(t);
        expected.push_back(r);
        arguments.push_back(-t);
        expected.push_back({-r.sine, r.cosine});
    }
    std::vector<float> sine(arguments.size());
    std::vector<float> cosine(arguments.size());
    std::uint64_t bad = 0;
    std::vector<std::string> examples;
    for (const Path& path : all) {
        std::fill(sine.begin(), sine.end(), floatOf(0x7fc0dead));  // no results left from the path before
        std::fill(cosine.begin(), cosine.end(), floatOf(0x7fc0dead));
        path.run(arguments, sine, cosine);
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            if (same(sine[i], expected[i].sine) && same(cosine[i], expected[i].cosine)) continue;
            ++bad;
            char text[160];
            std::snprintf(text, sizeof text, "%s: theta %a: (%a, %a), MPFR (%a, %a)", path.name.c_str(),
                          arguments[i], sine[i], cosine[i], expected[i].sine, expected[i].cosine);
            examples.emplace_back(text);
        }
    }
    tally.add(arguments.size(), bad, std::move(examples));
}

// Every step-th float with bits in [from, to), positive.
void appendStrided(std::vector<float>& out, std::uint32_t from, std::uint32_t to, std::uint32_t step) {
    for (std::uint64_t b = from; b < to; b += step) out.push_back(floatOf(static_cast<std::uint32_t>(b)));
}

// The five floats nearest to each k pi/2 below 2^12 (MPFR rounds k pi/2).
std::vector<float> nearMultiplesOfHalfPi() {
    std::vector<float> out;
    mpfr_t halfPi;
    mpfr_init2(halfPi, 128);
    mpfr_const_pi(halfPi, MPFR_RNDN);
    mpfr_div_2ui(halfPi, halfPi, 1, MPFR_RNDN);
    mpfr_t multiple;
    mpfr_init2(multiple, 128);
    for (unsigned k = 1; k <= 2608; ++k) {
        mpfr_mul_ui(multiple, halfPi, k, MPFR_RNDN);
        const std::uint32_t nearest = bitsOf(mpfr_get_flt(multiple, MPFR_RNDN));
        for (std::uint32_t b = nearest - 2; b <= nearest + 2; ++b) {
            if (floatOf(b) < sinCosFastBound) out.push_back(floatOf(b));
        }
    }
    mpfr_clears(halfPi, multiple, static_cast<mpfr_ptr>(nullptr));
    mpfr_free_cache();
    return out;
}

// The arguments below 2^12 whose sine or cosine lies closest to a midpoint
// between two floats, as the exhaustive sweep found them (with the relative
// distance from the midpoint): the fast path cannot decide them.
const float hardest[] = {
    0x1.20ffccp-7f,   // 2^-53.1
    0x1.e35bc6p+7f,   // 2^-52.7
    0x1.a8872ap-11f,  // 2^-52.0
    0x1.8f219cp+5f,   // 2^-51.9
    0x1.e7061ep-2f,   // 2^-51.6
    0x1.9eab2ep-4f,   // 2^-51.1
    0x1.6f1b7p+5f,    // 2^-50.6
    0x1.1e377ap-11f,  // 2^-50.4
    0x1.a88a5p+6f,    // 2^-50.2
    0x1.bf4e1cp-3f,   // 2^-50.0
    0x1.544ce4p+0f,   // 2^-49.6
    0x1.e64002p-2f,   // 2^-49.4
};

TEST(SinCos, HardestArgumentsTakeTheSlowPath) {
    for (const float theta : hardest) {
        for (const float signedTheta : {theta, -theta}) {
            const auto [sine, cosine] = sincos_detail::fastSinCos(signedTheta);
            EXPECT_TRUE(sincos_detail::nearRoundingBoundary(sine) || sincos_detail::nearRoundingBoundary(cosine))
                << signedTheta;
        }
    }
}

TEST(SinCos, SpecialArguments) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float theta;
        float sine;
        float cosine;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 1.0f},
        {-0.0f, -0.0f, 1.0f},
        {0x1p-149f, 0x1p-149f, 1.0f},      // smallest subnormal
        {-0x1.fffffcp-127f, -0x1.fffffcp-127f, 1.0f},
        {0x1p-12f, 0x1p-12f, 1.0f},        // largest tiny argument
        {0x1.000002p-12f, 0x1.000002p-12f, 0x1.fffffep-1f},
        {inf, nan, nan},
        {-inf, nan, nan},
        {nan, nan, nan},
    };
    for (const Path& path : paths()) {
        std::vector<float> theta;
        for (const Case& c : cases) theta.push_back(c.theta);
        std::vector<float> sine(theta.size());
        std::vector<float> cosine(theta.size());
        path.run(theta, sine, cosine);
        for (std::size_t i = 0; i < theta.size(); ++i) {
            EXPECT_TRUE(same(sine[i], cases[i].sine)) << path.name << " sin " << theta[i] << ": " << sine[i];
            EXPECT_TRUE(same(cosine[i], cases[i].cosine)) << path.name << " cos " << theta[i] << ": " << cosine[i];
        }
    }
}

TEST(SinCos, CorrectlyRoundedWhereGlibcIsNot) {
    // PID phases 2 pi (j l / N) (computed in float as the PID computes them)
    // where glibc 2.36's sincosf is one unit off in the last place.
    struct Case {
        std::uint32_t theta;
        std::uint32_t sine;
        std::uint32_t cosine;  // the correctly rounded bits; glibc's in the comment
    };
    const Case cases[] = {
        {0x4058873b, 0xbe750f36, 0xbf788fa4},  // 3.38325381 (N 13, l 1, j 7): glibc sine be750f37
        {0x4132b8c3, 0xbf7c1c5b, 0x3e31d0fd},  // 11.1701078 (N 9, l 2, j 8): glibc cosine 3e31d0fe
        {0x41b84e89, 0xbf5db3e1, 0xbeffffe0},  // 23.0383472 (N 12, l 4, j 11): glibc cosine beffffdf
        {0x41d76c6c, 0x3f7994d4, 0xbe63dd61},  // 26.9279404 (N 7, l 6, j 5): glibc cosine be63dd62
        {0x41dbe958, 0x3f3504e0, 0xbf350507},  // 27.4889374 (N 8, l 5, j 7): glibc sine 3f3504df
        {0x4231b973, 0x3ede26cc, 0x3f66a5b5},  // 44.4311028 (N 14, l 9, j 11): glibc sine 3ede26cb
        {0x42f38ded, 0x3f2d8b73, 0xbf3c3283},  // 121.777199 (N 97, l 20, j 94): glibc sine 3f2d8b74
        {0x432c4d42, 0x3eef107e, 0xbf62615d},  // 172.301788 (N 97, l 28, j 95): glibc sine 3eef107d
    };
    Mpfr mpfr;
    for (const Path& path : paths()) {
        std::vector<float> theta;
        for (const Case& c : cases) theta.push_back(floatOf(c.theta));
        std::vector<float> sine(theta.size());
        std::vector<float> cosine(theta.size());
        path.run(theta, sine, cosine);
        for (std::size_t i = 0; i < theta.size(); ++i) {
            EXPECT_EQ(bitsOf(sine[i]), cases[i].sine) << path.name << " sin " << theta[i];
            EXPECT_EQ(bitsOf(cosine[i]), cases[i].cosine) << path.name << " cos " << theta[i];
        }
    }
    for (const Case& c : cases) {  // the literals are MPFR's
        const SinCos r = mpfr(floatOf(c.theta));
        EXPECT_EQ(bitsOf(r.sine), c.sine);
        EXPECT_EQ(bitsOf(r.cosine), c.cosine);
    }
}

TEST(SinCos, BatchInPlace) {
    // The sine written over theta: the lanes of the vectors left to the
    // scalar path (hard and out-of-domain arguments, the last few) must still
    // read theta. Every third argument out of the domain: more such vectors
    // than one kernel call lists.
    std::vector<float> theta;
    for (int i = 0; i < 301; ++i) theta.push_back(i % 3 == 0 ? 1e30f : 0.37f * static_cast<float>(i) - 3.0f);
    theta[10] = hardest[1];
    std::vector<float> sine;
    std::vector<float> cosine;
    for (const float t : theta) {
        sine.push_back(sinCos(t).sine);
        cosine.push_back(sinCos(t).cosine);
    }
    for (const SinCosTarget& target : sinCosTargets()) {
        std::vector<float> inPlace = theta;
        std::vector<float> cosineInPlace(theta.size());
        sinCos(target, inPlace, inPlace, cosineInPlace);
        for (std::size_t i = 0; i < theta.size(); ++i) {
            EXPECT_TRUE(same(inPlace[i], sine[i])) << target.name << " " << theta[i];
            EXPECT_TRUE(same(cosineInPlace[i], cosine[i])) << target.name << " " << theta[i];
        }
    }
    std::vector<float> shorter(theta.size() - 1);
    EXPECT_THROW(sinCos(theta, shorter, cosine), std::invalid_argument);
}

TEST(SinCos, AgreesWithMpfrOnDenseSample) {
#ifdef NDEBUG
    constexpr std::uint32_t sparser = 1;
#else
    constexpr std::uint32_t sparser = 10;
#endif
    std::vector<float> theta;
    appendStrided(theta, bitsOf(0x1p-12f) + 1, bitsOf(0x1p12f), 47 * sparser);
    const std::vector<float> near = nearMultiplesOfHalfPi();
    theta.insert(theta.end(), near.begin(), near.end());
    theta.insert(theta.end(), std::begin(hardest), std::end(hardest));
    appendStrided(theta, 1, bitsOf(0x1p-12f) + 1, 4099 * sparser);
    appendStrided(theta, bitsOf(0x1p12f), bitsOf(std::numeric_limits<float>::max()) + 1, 99991 * sparser);

    const std::vector<Path> all = paths();
    Tally tally;
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            Mpfr mpfr;
            const std::size_t begin = theta.size() * w / workers;
            const std::size_t end = theta.size() * (w + 1) / workers;
            // in slices, so that the batched paths see vectors of mixed arguments
            for (std::size_t b = begin; b < end; b += 4093) {
                const std::vector<float> slice(theta.begin() + static_cast<std::ptrdiff_t>(b),
                                               theta.begin() + static_cast<std::ptrdiff_t>(std::min(end, b + 4093)));
                checkAgainstMpfr(slice, all, mpfr, tally);
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& m : tally.firstMismatches) ADD_FAILURE() << m;
    EXPECT_EQ(tally.mismatches, 0u);
    std::printf("sinCos: %llu arguments on %zu paths against MPFR, %llu mismatches\n",
                static_cast<unsigned long long>(tally.checked), all.size(),
                static_cast<unsigned long long>(tally.mismatches));
}

// ---------------------------------------------------------------------------
// Opt-in: KERV_SINCOS_EXHAUSTIVE=1

bool exhaustiveRequested() {
    const char* value = std::getenv("KERV_SINCOS_EXHAUSTIVE");
    return value != nullptr && std::string(value) == "1";
}

// Runs work(first, last) over [from, to) in chunks on every core.
template <class Work>
void inParallel(std::uint32_t from, std::uint32_t to, Work work) {
    constexpr std::uint32_t chunk = 1u << 16;
    std::atomic<std::uint64_t> next{from};
    std::vector<std::thread> threads;
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (;;) {
                const std::uint64_t first = next.fetch_add(chunk);
                if (first >= to) return;
                work(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(std::min<std::uint64_t>(to, first + chunk)));
            }
        });
    }
    for (auto& t : threads) t.join();
}

// |y - exact| in units of the last place of the double y; exact given to 100 bits.
double errorInUlps(double y, mpfr_t exact, mpfr_t scratch) {
    mpfr_set_d(scratch, y, MPFR_RNDN);
    mpfr_sub(scratch, scratch, exact, MPFR_RNDN);
    int exponent = 0;
    std::frexp(y, &exponent);  // y in [2^(exponent-1), 2^exponent)
    return std::fabs(std::ldexp(mpfr_get_d(scratch, MPFR_RNDN), 53 - exponent));
}

TEST(SinCosExhaustive, EveryFloatOfTheFastDomain) {
    if (!exhaustiveRequested()) GTEST_SKIP() << "set KERV_SINCOS_EXHAUSTIVE=1 to run";
    const std::vector<Path> all = paths();
    Tally tally;
    std::mutex mutex;
    double worstUlps = 0.0;  // largest error of the fast path's doubles
    float worstTheta = 0.0f;
    std::uint64_t slowArguments = 0;  // arguments the fast path hands to the slow path
    std::vector<std::pair<double, float>> closest;  // (margin, theta) of the slow ones

    // every float 0 <= theta < 2^12, and its negative
    inParallel(0, bitsOf(sinCosFastBound), [&](std::uint32_t first, std::uint32_t last) {
        thread_local Mpfr mpfr;
        std::vector<float> theta;
        for (std::uint32_t b = first; b < last; ++b) theta.push_back(floatOf(b));
        checkAgainstMpfr(theta, all, mpfr, tally);

        mpfr_t x, s, c, scratch;
        mpfr_inits2(100, x, s, c, scratch, static_cast<mpfr_ptr>(nullptr));
        double chunkWorst = 0.0;
        float chunkWorstTheta = 0.0f;
        std::uint64_t chunkSlow = 0;
        std::vector<std::pair<double, float>> chunkClosest;
        for (const float t : theta) {
            const bool tiny = t <= 0x1p-12f;
            if (!tiny) {
                mpfr_set_flt(x, t, MPFR_RNDN);
                mpfr_sin_cos(s, c, x, MPFR_RNDN);
            }
            for (const float signedTheta : {t, -t}) {
                const auto [ys, yc] = sincos_detail::fastSinCos(signedTheta);
                if (sincos_detail::nearRoundingBoundary(ys) || sincos_detail::nearRoundingBoundary(yc)) {
                    ++chunkSlow;
                    sincos_detail::SlowDiagnostics diagnostics;
                    sincos_detail::slowSinCos(signedTheta, &diagnostics);
                    if (signedTheta > 0) chunkClosest.emplace_back(diagnostics.margin, signedTheta);
                }
                if (tiny) continue;
                const double e = std::max(errorInUlps(ys, s, scratch), errorInUlps(yc, c, scratch));
                if (e > chunkWorst) {
                    chunkWorst = e;
                    chunkWorstTheta = signedTheta;
                }
                mpfr_neg(s, s, MPFR_RNDN);  // sin(-t) = -sin t
            }
        }
        mpfr_clears(x, s, c, scratch, static_cast<mpfr_ptr>(nullptr));
        std::lock_guard lock(mutex);
        if (chunkWorst > worstUlps) {
            worstUlps = chunkWorst;
            worstTheta = chunkWorstTheta;
        }
        slowArguments += chunkSlow;
        closest.insert(closest.end(), chunkClosest.begin(), chunkClosest.end());
    });

    for (const auto& m : tally.firstMismatches) ADD_FAILURE() << m;
    EXPECT_EQ(tally.mismatches, 0u);
    EXPECT_LT(worstUlps, 16.0);
    std::sort(closest.begin(), closest.end());
    std::printf("every float |theta| < 2^12: %llu arguments on %zu paths against MPFR, %llu mismatches\n"
                "fast path: largest error %.3f ulp of the double result (theta %a); %llu arguments "
                "near a rounding boundary took the slow path\nclosest to a boundary (positive theta):\n",
                static_cast<unsigned long long>(tally.checked), all.size(),
                static_cast<unsigned long long>(tally.mismatches), worstUlps, worstTheta,
                static_cast<unsigned long long>(slowArguments));
    for (std::size_t i = 0; i < std::min<std::size_t>(12, closest.size()); ++i) {
        std::printf("    %af,  // 2^%.1f\n", closest[i].second, std::log2(closest[i].first));
    }
}

TEST(SinCosExhaustive, SlowPathOverEveryFloat) {
    if (!exhaustiveRequested()) GTEST_SKIP() << "set KERV_SINCOS_EXHAUSTIVE=1 to run";
    // The slow path works on |theta| and negates the sine, so the positive
    // floats suffice. Below 2^12 its results must be those of the fast
    // path, checked against MPFR above.
    std::mutex mutex;
    double smallestMargin = 1.0;
    float smallestMarginTheta = 0.0f;
    double smallestReduced = 1.0;  // |theta 2/pi - k| for theta >= pi/4
    float smallestReducedTheta = 0.0f;
    std::uint64_t checked = 0;
    std::uint64_t disagreements = 0;
    inParallel(bitsOf(0x1p-12f) + 1, bitsOf(std::numeric_limits<float>::infinity()),
               [&](std::uint32_t first, std::uint32_t last) {
                   double margin = 1.0;
                   float marginTheta = 0.0f;
                   double reduced = 1.0;
                   float reducedTheta = 0.0f;
                   std::uint64_t bad = 0;
                   for (std::uint32_t b = first; b < last; ++b) {
                       const float theta = floatOf(b);
                       sincos_detail::SlowDiagnostics diagnostics;
                       const SinCos slow = sincos_detail::slowSinCos(theta, &diagnostics);
                       if (diagnostics.margin < margin) {
                           margin = diagnostics.margin;
                           marginTheta = theta;
                       }
                       if (theta >= 0.7854f && diagnostics.reduced < reduced) {
                           reduced = diagnostics.reduced;
                           reducedTheta = theta;
                       }
                       if (theta < sinCosFastBound) {
                           const SinCos fast = sinCos(theta);
                           bad += !same(fast.sine, slow.sine) || !same(fast.cosine, slow.cosine);
                       }
                   }
                   std::lock_guard lock(mutex);
                   checked += last - first;
                   disagreements += bad;
                   if (margin < smallestMargin) {
                       smallestMargin = margin;
                       smallestMarginTheta = marginTheta;
                   }
                   if (reduced < smallestReduced) {
                       smallestReduced = reduced;
                       smallestReducedTheta = reducedTheta;
                   }
               });
    EXPECT_EQ(disagreements, 0u);
    EXPECT_GT(smallestMargin, sincos_detail::slowErrorBound);
    EXPECT_GE(smallestReduced, 0x1p-31);
    std::printf("slow path on every float 2^-12 < theta < infinity: %llu arguments, %llu disagreements "
                "with the fast path below 2^12\nsmallest margin to a rounding boundary 2^%.2f (theta %a); "
                "smallest reduced argument 2^%.2f quarter turns (theta %a)\n",
                static_cast<unsigned long long>(checked), static_cast<unsigned long long>(disagreements),
                std::log2(smallestMargin), smallestMarginTheta, std::log2(smallestReduced), smallestReducedTheta);
}

}  // namespace
}  // namespace kerv
