// Nanoseconds per sine-cosine pair of the correctly rounded kernel
// (engine/sincos.h), for each SIMD target this machine runs, the batched
// call as dispatched, the scalar path, and glibc's sincosf for comparison.
//
// The arguments are those of the PID of a 99-layer polytype, formed as the
// PID forms them in single precision: theta = 2 pi ((j (l / N) + h x(j)) +
// k y(j)) for the twelve rows (h, k), l = 0..98 and j = 1..99, with the
// stacking offsets x(j), y(j) multiples of 1/3 (or 1/9) drawn at random:
// 117612 arguments, |theta| up to 2 pi 101.
//
//   sincos/<target>     the batched kernel of that Highway target (SCALAR:
//                       its portable fallback without SIMD instructions)
//   sincos/dispatched   the batched sinCos (the best target)
//   sincos/scalar_path  kerv::sinCos(float), one argument at a time
//   sincos/glibc        ::sincosf, one argument at a time
//
// The counter per_pair (time per pair, e.g. "1.5ns") is the figure to
// compare.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/sincos.h"

namespace {

std::vector<float> pidArguments() {
    constexpr int N = 99;
    constexpr float TWO_PI = 6.2831855f;
    constexpr int rows[12][2] = {{0, 2}, {1, 1}, {-1, 1}, {0, -2}, {1, -1}, {-1, -1},
                                 {0, 4}, {2, 2}, {-2, 2}, {0, -4}, {2, -2}, {-2, -2}};
    std::uint64_t state = 1998;
    auto draw = [&](int n) {  // 0..n-1, a 64-bit LCG
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(n));
    };
    std::vector<float> x(N + 1);
    std::vector<float> y(N + 1);
    const float scale = 1.0f / 3.0f;
    for (int j = 1; j <= N; ++j) {
        x[j] = static_cast<float>(draw(3) - 1) * scale * (draw(3) == 0 ? scale : 1.0f);
        y[j] = static_cast<float>(draw(3) - 1) * scale;
    }
    const float rn = 1.0f / static_cast<float>(N);
    std::vector<float> theta;
    for (int L = 0; L < N; ++L) {
        const float q = static_cast<float>(L) * rn;
        for (const auto& row : rows) {
            for (int j = 1; j <= N; ++j) {
                const float p = static_cast<float>(j) * q;
                const float t = (p + static_cast<float>(row[0]) * x[j]) + static_cast<float>(row[1]) * y[j];
                theta.push_back(TWO_PI * t);
            }
        }
    }
    return theta;
}

const std::vector<float>& arguments() {
    static const std::vector<float> theta = pidArguments();
    return theta;
}

void count(benchmark::State& state) {
    const auto pairs = static_cast<double>(arguments().size());
    state.counters["per_pair"] = benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * arguments().size()));
}

void batched(benchmark::State& state, const kerv::SinCosTarget* target) {
    const std::vector<float>& theta = arguments();
    std::vector<float> sine(theta.size());
    std::vector<float> cosine(theta.size());
    for (auto _ : state) {
        if (target) {
            kerv::sinCos(*target, theta, sine, cosine);
        } else {
            kerv::sinCos(theta, sine, cosine);
        }
        benchmark::DoNotOptimize(sine.data());
        benchmark::DoNotOptimize(cosine.data());
        benchmark::ClobberMemory();
    }
    count(state);
}

template <class Pair>
void oneByOne(benchmark::State& state, Pair pair) {
    const std::vector<float>& theta = arguments();
    std::vector<float> sine(theta.size());
    std::vector<float> cosine(theta.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < theta.size(); ++i) pair(theta[i], sine[i], cosine[i]);
        benchmark::DoNotOptimize(sine.data());
        benchmark::DoNotOptimize(cosine.data());
        benchmark::ClobberMemory();
    }
    count(state);
}

}  // namespace

int main(int argc, char** argv) {
    static const std::vector<kerv::SinCosTarget> targets = kerv::sinCosTargets();
    for (const kerv::SinCosTarget& target : targets) {
        benchmark::RegisterBenchmark((std::string("sincos/") + target.name).c_str(), batched, &target);
    }
    benchmark::RegisterBenchmark("sincos/dispatched", batched, nullptr);
    benchmark::RegisterBenchmark("sincos/scalar_path", [](benchmark::State& state) {
        oneByOne(state, [](float theta, float& sine, float& cosine) {
            const kerv::SinCos r = kerv::sinCos(theta);
            sine = r.sine;
            cosine = r.cosine;
        });
    });
    benchmark::RegisterBenchmark("sincos/glibc", [](benchmark::State& state) {
        oneByOne(state, [](float theta, float& sine, float& cosine) { ::sincosf(theta, &sine, &cosine); });
    });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
