// Speed of a whole run against its floor, the sine-cosine pairs of the PID.
//
//   run/N99        kerv::run on 200 polytypes of 99 layers (every class,
//                  some reported in three passes), from reading the input to
//                  writing the report into a stream that discards it
//   pid/N99        computePid alone on every pass of that run, the rows that
//                  the report shows
//   floor/N99      a bare loop over the sine-cosine pairs of all twelve rows
//                  of every pass of that run, with the same arguments, summed
//                  as the PID sums them
//   run/N98, pid/N98, floor/N98   the same on 200 polytypes of 97 and 98
//                  layers (one of each in turn), where every table shows
//                  three rows
//   run/sequences  kerv::run on every RTW sequence of N = 1..6, closing or
//                  not (55986 records, 9331 polytypes), report discarded
//   json/sequences the same run also writing the JSON Lines (discarded)
//   run/lengths    kerv::run on three rounds of one polytype of each N from
//                  1 to 99 (297 polytypes), report discarded
//   json/lengths   the same run also writing the JSON Lines (discarded)
//   ideal/lengths  the space group of the ideal structure of each polytype of
//                  that run, one at a time, with nothing remembered; the
//                  counters give the mean and the slowest, in CPU time
//
// At the end the ratios run : floor and json/lengths : run/lengths
// and the slowest ideal structure are printed (medians when the benchmarks
// are repeated, e.g. --benchmark_repetitions=5).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "ratio_reporter.h"
#include "run/run.h"
#include "engine/pid.h"
#include "kerv/ideal_structure.h"
#include "report/json_lines.h"

namespace {

const kerv::Stamp STAMP{"20261213 ", "184437.123"};

// Discards the report and counts its bytes.
class NullBuffer : public std::streambuf {
public:
    std::size_t bytes = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        bytes += static_cast<std::size_t>(n);
        return n;
    }
    int_type overflow(int_type c) override {
        ++bytes;
        return traits_type::not_eof(c);
    }
};

// A pass of a run with what its PID needs.
struct RecordedPass {
    kerv::Pass pass;
    kerv::PolytypeClass polytypeClass;
    kerv::PeriodFactors period;
    int shownRows;
};

// What a run holds: the records, the polytypes among them with their classes,
// and the passes, each with the PID it computes.
struct RunRecorder {
    int records = 0;
    int polytypes = 0;
    int threePass = 0;                // polytypes reported in three passes
    std::array<int, 3> perClass{};    // orthogonal, class a, class b
    std::size_t passCount = 0;
    bool keepPasses = false;
    std::vector<RecordedPass> passes;  // every pass, when kept

    void record(const kerv::Analysis& a) {
        ++records;
        if (!a.closes) return;
        ++polytypes;
        passCount += a.passes.size();
        if (a.passes.size() == 3) ++threePass;
        ++perClass.at(static_cast<std::size_t>(a.polytypeClass()));
        if (keepPasses) {
            for (const kerv::Pass& pass : a.passes) {
                passes.push_back({pass, a.polytypeClass(), a.period, a.shownRows()});
            }
        }
    }
};

// One generated input with what a run of it holds.
struct Workload {
    std::string input;
    RunRecorder run;
    std::size_t reportBytes = 0;
    std::string fault;  // empty when the run went as expected
};

Workload makeWorkload(std::string input, bool keepPasses) {
    Workload w;
    w.input = std::move(input);
    w.run.keepPasses = keepPasses;
    std::istringstream in(w.input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = kerv::run(in, out, err, STAMP, {},
                                 [&w](std::string_view, const kerv::Analysis& a, int) { w.run.record(a); });
    w.reportBytes = out.str().size();
    if (status != kerv::EXIT_OK || !err.str().empty()) w.fault = "the run failed: " + err.str();
    return w;
}

// 200 polytypes of 99 layers, of every class, some in three passes.
const Workload& n99() {
    static const Workload w = [] {
        Workload made = makeWorkload(kerv::bench::mixedInput(200, 99), true);
        const RunRecorder& r = made.run;
        if (!made.fault.empty()) return made;
        if (r.records != 200 || r.polytypes != 200) {
            made.fault = "the N = 99 mix is not 200 polytypes";
        } else if (r.threePass == 0) {
            made.fault = "the N = 99 mix has no three-pass record";
        } else if (std::count(r.perClass.begin(), r.perClass.end(), 0) != 0) {
            made.fault = "the N = 99 mix lacks a class";
        }
        return made;
    }();
    return w;
}

// 200 polytypes of 97 and 98 layers, one of each in turn, of every class:
// every PID table shows three rows.
const Workload& n98() {
    static const Workload w = [] {
        Workload made = makeWorkload(kerv::bench::mixedInput(200, 97, 98), true);
        const RunRecorder& r = made.run;
        if (!made.fault.empty()) return made;
        if (r.records != 200 || r.polytypes != 200 || r.passCount != 200) {
            made.fault = "the N = 97, 98 mix is not 200 polytypes of one pass";
        } else if (std::count(r.perClass.begin(), r.perClass.end(), 0) != 0) {
            made.fault = "the N = 97, 98 mix lacks a class";
        }
        return made;
    }();
    return w;
}

// Every sequence of N = 1..6: 55986 records, 9331 of them polytypes.
const Workload& sequences() {
    static const Workload w = [] {
        Workload made = makeWorkload(kerv::bench::allSequences(6), false);
        if (made.fault.empty() && (made.run.records != 55986 || made.run.polytypes != 9331)) {
            made.fault = "the sequences are not the 55986 of N = 1..6";
        }
        return made;
    }();
    return w;
}

// One round of one polytype of each N from 1 to 99, three times.
const Workload& lengths() {
    static const Workload w = [] {
        Workload made = makeWorkload(kerv::bench::mixedLengthsInput(3), true);
        if (made.fault.empty() && (made.run.records != 297 || made.run.polytypes != 297)) {
            made.fault = "the N = 1..99 mix is not 297 polytypes";
        } else if (made.fault.empty() && made.run.threePass == 0) {
            made.fault = "the N = 1..99 mix has no three-pass record";
        }
        return made;
    }();
    return w;
}

// A whole run, with the JSON Lines when `json` is set; each run starts with
// nothing remembered, as a new process does.
void runWhole(benchmark::State& state, const Workload& w, bool json = false) {
    if (!w.fault.empty()) {
        state.SkipWithError(w.fault.c_str());
        return;
    }
    std::ostringstream err;
    std::size_t jsonBytes = 0;
    for (auto _ : state) {
        kerv::forgetSpaceGroups();
        std::istringstream in(w.input);
        NullBuffer sink;
        std::ostream out(&sink);
        NullBuffer jsonSink;
        std::ostream jsonOut(&jsonSink);
        kerv::RecordSink jsonLines;
        if (json) {
            jsonLines = [&jsonOut](std::string_view title, const kerv::Analysis& analysis, int number) {
                jsonOut << kerv::jsonLine(title, analysis, number) << '\n';
            };
        }
        const int status = kerv::run(in, out, err, STAMP, {}, jsonLines);
        benchmark::DoNotOptimize(status);
        if (sink.bytes != w.reportBytes || (jsonBytes != 0 && jsonSink.bytes != jsonBytes)) {
            state.SkipWithError("the output changed between runs");
            break;
        }
        jsonBytes = jsonSink.bytes;
    }
    if (json) state.counters["json_MB"] = static_cast<double>(jsonBytes) / 1e6;
    state.counters["records"] = w.run.records;
    state.counters["polytypes"] = w.run.polytypes;
    state.counters["passes"] = static_cast<double>(w.run.passCount);
    state.counters["three_pass"] = w.run.threePass;
    state.counters["report_MB"] = static_cast<double>(w.reportBytes) / 1e6;
}

void BM_RunN99(benchmark::State& state) { runWhole(state, n99()); }
void BM_RunN98(benchmark::State& state) { runWhole(state, n98()); }
void BM_RunSequences(benchmark::State& state) { runWhole(state, sequences()); }
void BM_JsonSequences(benchmark::State& state) { runWhole(state, sequences(), true); }
void BM_RunLengths(benchmark::State& state) { runWhole(state, lengths()); }
void BM_JsonLengths(benchmark::State& state) { runWhole(state, lengths(), true); }

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void BM_IdealLengths(benchmark::State& state) {
    const Workload& w = lengths();
    if (!w.fault.empty()) {
        state.SkipWithError(w.fault.c_str());
        return;
    }
    std::vector<std::vector<int>> sequences;
    for (const RecordedPass& p : w.run.passes) {
        if (p.pass.number == 1) sequences.push_back(p.pass.orientations);
    }
    double slowest = 0.0;
    int slowestN = 0;
    double total = 0.0;
    for (auto _ : state) {
        total = 0.0;
        for (const std::vector<int>& sequence : sequences) {
            kerv::forgetSpaceGroups();
            const double start = threadCpuMs();
            const auto group = kerv::spaceGroupOf(kerv::idealStructure(sequence));
            const double spent = threadCpuMs() - start;
            benchmark::DoNotOptimize(group);
            if (!group) {
                state.SkipWithError("an ideal structure without a space group");
                return;
            }
            total += spent;
            if (spent > slowest) {
                slowest = spent;
                slowestN = static_cast<int>(sequence.size());
            }
        }
    }
    state.counters["polytypes"] = static_cast<double>(sequences.size());
    state.counters["mean_ms"] = total / static_cast<double>(sequences.size());
    state.counters["slowest_ms"] = slowest;
    state.counters["slowest_N"] = slowestN;
}

// The PID of the rows the report shows, of every pass of a run.
void pidOfRun(benchmark::State& state, const Workload& w) {
    if (!w.fault.empty()) {
        state.SkipWithError(w.fault.c_str());
        return;
    }
    for (auto _ : state) {
        for (const RecordedPass& p : w.run.passes) {
            const kerv::PidTable pid = kerv::computePid(p.pass.tsSymbols, p.polytypeClass, p.period, p.shownRows);
            benchmark::DoNotOptimize(pid.at(0, 0));
        }
    }
}

void BM_PidN99(benchmark::State& state) { pidOfRun(state, n99()); }
void BM_PidN98(benchmark::State& state) { pidOfRun(state, n98()); }

// The arguments of the sine-cosine pairs of one pass: for l = 0..N-1, row r
// and layer j, theta = 2 pi ((j (l / N) + hx[r][j]) + ky[r][j]), as the PID
// forms them.
struct PassArguments {
    int layers;
    float reciprocalLayers;
    std::array<std::array<float, kerv::maxLayers>, kerv::pidRowCount> hx;
    std::array<std::array<float, kerv::maxLayers>, kerv::pidRowCount> ky;
    kerv::PidTable pid;  // all twelve rows
};

constexpr float TWO_PI = 6.2831855f;

std::vector<PassArguments> passArguments(const std::vector<RecordedPass>& passes) {
    std::vector<PassArguments> args;
    for (const RecordedPass& p : passes) {
        const int n = static_cast<int>(p.pass.tsSymbols.size());
        PassArguments a{n, 1.0f / static_cast<float>(n), {}, {},
                        kerv::computePid(p.pass.tsSymbols, p.polytypeClass, p.period)};
        const kerv::LayerPositions positions = kerv::layerPositions(p.pass.tsSymbols, p.polytypeClass, p.period);
        for (std::size_t r = 0; r < kerv::pidRowCount; ++r) {
            const auto h = static_cast<float>(kerv::pidPhaseIndices[r][0]);
            const auto k = static_cast<float>(kerv::pidPhaseIndices[r][1]);
            for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
                a.hx[r][j] = h * positions.x[j];
                a.ky[r][j] = k * positions.y[j];
            }
        }
        args.push_back(a);
    }
    return args;
}

// The sine-cosine pairs of one pass, summed per row and l; calls `row` with
// each sum. N is held in a local: read through `a` after every sincosf call
// (which may write memory, for all the compiler knows), it made the floor
// slower than the PID itself.
template <class RowSum>
void sincosPairs(const PassArguments& a, RowSum&& row) {
    const int n = a.layers;
    std::array<float, kerv::maxLayers> p;
    for (int l = 0; l < n; ++l) {
        const float q = static_cast<float>(l) * a.reciprocalLayers;
        for (int j = 0; j < n; ++j) p[static_cast<std::size_t>(j)] = static_cast<float>(j + 1) * q;
        for (int r = 0; r < kerv::pidRowCount; ++r) {
            const float* hx = a.hx[static_cast<std::size_t>(r)].data();
            const float* ky = a.ky[static_cast<std::size_t>(r)].data();
            float re = 0.0f;
            float im = 0.0f;
            for (int j = 0; j < n; ++j) {
                float sine;
                float cosine;
                ::sincosf(TWO_PI * ((p[static_cast<std::size_t>(j)] + hx[j]) + ky[j]), &sine, &cosine);
                re += cosine;
                im += sine;
            }
            row(r, l, re, im);
        }
    }
}

void floorOfRun(benchmark::State& state, const Workload& w) {
    if (!w.fault.empty()) {
        state.SkipWithError(w.fault.c_str());
        return;
    }
    const std::vector<PassArguments> args = passArguments(w.run.passes);
    // The arguments are the run's own: the sums give back its PID values.
    std::size_t pairs = 0;
    bool same = true;
    for (const PassArguments& a : args) {
        pairs += static_cast<std::size_t>(kerv::pidRowCount) * static_cast<std::size_t>(a.layers * a.layers);
        sincosPairs(a, [&](int r, int l, float re, float im) {
            const auto pid = static_cast<float>(std::sqrt(double(re) * re + double(im) * im));
            // The run's sines and cosines are correctly rounded, glibc's are
            // off by one unit in the last place in about one term of a
            // hundred: the sums agree to far better than the printed digits.
            same = same && std::fabs(pid - a.pid.at(r, l)) <= 2e-5f * std::max(1.0f, pid);
        });
    }
    if (!same) {
        state.SkipWithError("the floor's arguments differ from the run's");
        return;
    }
    for (auto _ : state) {
        float total = 0.0f;
        for (const PassArguments& a : args) {
            sincosPairs(a, [&](int, int, float re, float im) { total += re + im; });
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["pairs"] = static_cast<double>(pairs);
    state.counters["per_pair"] = benchmark::Counter(static_cast<double>(pairs),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_FloorN99(benchmark::State& state) { floorOfRun(state, n99()); }
void BM_FloorN98(benchmark::State& state) { floorOfRun(state, n98()); }

BENCHMARK(BM_FloorN99)->Name("floor/N99")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunN99)->Name("run/N99")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PidN99)->Name("pid/N99")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorN98)->Name("floor/N98")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunN98)->Name("run/N98")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PidN98)->Name("pid/N98")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunSequences)->Name("run/sequences")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonSequences)->Name("json/sequences")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLengths)->Name("run/lengths")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonLengths)->Name("json/lengths")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdealLengths)->Name("ideal/lengths")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printRatio("run/N99", "floor/N99", "0.4 or less");
    reporter.printRatio("run/N98", "floor/N98", "0.25 or less");
    reporter.printRatio("json/lengths", "run/lengths", "1.5 or less");
    reporter.printRatio("json/sequences", "run/sequences", "none");
    if (const auto ideal = reporter.times.find("ideal/lengths"); ideal != reporter.times.end()) {
        std::printf("slowest ideal structure of ideal/lengths: %.2f ms CPU time (target 20 or less)\n",
                    ideal->second.slowest);
    }
    benchmark::Shutdown();
    return 0;
}
