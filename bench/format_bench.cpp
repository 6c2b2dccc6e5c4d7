// The report's Fw.d number field: kerv::writeReal (digits worked out from
// the float's bits, straight into a buffer, as the report writes them)
// against kerv::formatReal ({fmt}) and the same field written with snprintf,
// as formatReal did before.
//
//   format/direct    writeReal on 100000 PID-like values in F10.4
//   format/fmt       formatReal on the same values
//   format/snprintf  the former snprintf implementation on the same values
//
// The counter per_field (time per field, e.g. "80ns") is the figure to
// compare. Both give the same texts (checked before timing).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "report/layout.h"

namespace {

// formatReal as it was, with snprintf.
std::string formatRealWithSnprintf(float value, int width, int decimals) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, static_cast<double>(value));
    std::string text(buffer, n > 0 && n < static_cast<int>(sizeof buffer) ? static_cast<std::size_t>(n) : 0);
    if (text.empty()) return std::string(static_cast<std::size_t>(width), '*');
    if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    if (static_cast<int>(text.size()) > width) {
        const std::size_t zero = text[0] == '-' ? 1 : 0;
        if (text.compare(zero, 2, "0.") == 0) text.erase(zero, 1);
    }
    if (static_cast<int>(text.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
    return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

// PID values: moduli of sums of up to 99 unit phasors, mostly small.
const std::vector<float>& values() {
    static const std::vector<float> v = [] {
        std::vector<float> out;
        std::uint64_t state = 1998;
        for (int i = 0; i < 100000; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const auto u = static_cast<float>(state >> 40) * 0x1p-24f;  // [0, 1)
            out.push_back(i % 10 == 0 ? 99.0f * u : 10.0f * u * u);
        }
        return out;
    }();
    return v;
}

template <class Format>
void formatAll(benchmark::State& state, Format format) {
    for (const float v : values()) {
        if (format(v, 10, 4) != kerv::formatReal(v, 10, 4)) {
            state.SkipWithError("the two fields differ");
            return;
        }
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const float v : values()) bytes += format(v, 10, 4).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["per_field"] =
        benchmark::Counter(static_cast<double>(values().size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::string writeRealText(float value, int width, int decimals) {
    std::string field(static_cast<std::size_t>(width), ' ');
    kerv::writeReal(field.data(), value, width, decimals);
    return field;
}

void BM_Direct(benchmark::State& state) {
    if (std::any_of(values().begin(), values().end(),
                    [](float v) { return writeRealText(v, 10, 4) != kerv::formatReal(v, 10, 4); })) {
        state.SkipWithError("the two fields differ");
        return;
    }
    char field[10];
    for (auto _ : state) {
        for (const float v : values()) {
            kerv::writeReal(field, v, 10, 4);
            benchmark::DoNotOptimize(field);
        }
    }
    state.counters["per_field"] =
        benchmark::Counter(static_cast<double>(values().size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Fmt(benchmark::State& state) { formatAll(state, kerv::formatReal); }
void BM_Snprintf(benchmark::State& state) { formatAll(state, formatRealWithSnprintf); }

}  // namespace

BENCHMARK(BM_Direct)->Name("format/direct");
BENCHMARK(BM_Fmt)->Name("format/fmt");
BENCHMARK(BM_Snprintf)->Name("format/snprintf");
BENCHMARK_MAIN();
