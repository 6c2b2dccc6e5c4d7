// Speed of ranking every polytype of N layers against intensities measured
// along three rows, (0 2), (1 1) and (−1 1), over |ζ| ≤ 3 (the data: the
// exact intensities of one polytype of class a, the commonest, times 10%
// noise; a class a crystal places two thirds of the candidates):
//
//   match/N10/threads:T   all 506,457 ten-layer polytypes, on T threads
//   match/N12/threads:2   all 15,132,041 twelve-layer polytypes
//   match/N14/threads:2   all 466,546,560 fourteen-layer polytypes, and
//   match-auto/N12/threads:2   the twelve-layer ones with both layers: only
//                         with KERV_BENCH_LONG=1 in the environment (minutes)
//   match/N12/threads:T, match-auto/N12/threads:T   the same on T = 1 to
//                         the CPUs of the machine, for the threads' scaling:
//                         only with KERV_BENCH_SCALING=1 (auto: many minutes)
//   match-shards/N12/threads:2   the same as four parts, as `kerv match
//                         --shard K/4 --exact-groups` ranks them, each part
//                         written as a shard file into memory, then the four
//                         read back and merged, as `kerv match --merge`
//   match-layer/N10/threads:T   the ten-layer polytypes again, with the
//                         structure factor of a real layer (a small layer of
//                         twelve atoms; the cost per candidate does not
//                         depend on the atoms) and the stagger fitted: every
//                         non-congruent polytype, each read both ways
//   match-auto/N10/threads:T   the same data made with the dioctahedral
//                         layer (its stagger (0.39, 0.01)), ranked as
//                         `kerv match --layer auto` ranks: once with the
//                         dioctahedral layer and once with the
//                         trioctahedral one, the better leading
//
// Each case first checks that the polytype of the data ranks first and
// stops with an error if it does not.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <complex>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "files/shard_file.h"

#include "kerv/enumeration.h"
#include "kerv/layer_matching.h"
#include "kerv/matching.h"
#include "kerv/ranking_merge.h"

namespace {

// The data of a polytype of class a (net displacement along a), with 10%
// noise; the same every time.
std::vector<kerv::Observation> observationsOf(const std::vector<int>& rtw) {
    const kerv::StandardStacking stacking(rtw);
    const int n = stacking.layers();
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0, 0.1);
    std::vector<kerv::Observation> observations;
    for (const kerv::ReciprocalRow row : {kerv::ReciprocalRow{0, 2}, {1, 1}, {-1, 1}}) {
        for (int t = -9 * n; t <= 9 * n; ++t) {
            if (!stacking.isReflection(row, t)) continue;
            const double intensity = std::norm(stacking.stackingFactor(row, t)) * (1 + noise(random));
            observations.push_back({row, t / 3.0, std::max(intensity, 0.0), 0});
        }
    }
    return observations;
}

void rankAll(benchmark::State& state, const std::vector<int>& rtw) {
    const int layers = static_cast<int>(rtw.size());
    const kerv::ObservedPattern pattern(layers, observationsOf(rtw));
    const kerv::RankingOptions options{.top = 10, .threads = static_cast<int>(state.range(0))};
    const std::vector<int> expected = kerv::canonicalForm(rtw);
    kerv::Ranking ranking;
    for (auto _ : state) {
        ranking = kerv::rankPolytypes(pattern, options);
        benchmark::DoNotOptimize(ranking.groups);
    }
    const auto& first = ranking.best.front().members;
    if (ranking.candidates != kerv::count(layers).nonCongruent.get_ui() ||
        std::find(first.begin(), first.end(), expected) == first.end()) {
        state.SkipWithError("the polytype of the data does not rank first");
    }
    state.counters["candidates"] = static_cast<double>(ranking.candidates);
    state.counters["placed"] = static_cast<double>(ranking.placed);
    state.counters["groups"] = static_cast<double>(ranking.groups);
}

// The ranking of rankAll as `parts` shards with every fingerprint: each part
// ranked and written as a shard file, then all read back and merged. The
// merge must give the ranking of one run.
void rankInShards(benchmark::State& state, const std::vector<int>& rtw, std::uint32_t parts) {
    const int layers = static_cast<int>(rtw.size());
    const kerv::ObservedPattern pattern(layers, observationsOf(rtw));
    const int threads = static_cast<int>(state.range(0));
    const kerv::ShardRun run{layers, "points", "xray", "fit", 0.1, 10, 1000, "0123456789abcdef"};
    kerv::Ranking merged;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::vector<std::string> files;
        for (std::uint32_t k = 0; k < parts; ++k) {
            const kerv::RankingOptions options{
                .top = 10, .threads = threads, .part = {k, parts}, .keepFingerprints = true};
            std::ostringstream out;
            kerv::writeShardFile(out, {run, {k, parts}, {{"points", kerv::rankPolytypes(pattern, options)}}});
            files.push_back(std::move(out).str());
        }
        std::vector<kerv::Ranking> read;
        bytes = 0;
        for (const std::string& file : files) {
            std::istringstream in(file);
            read.push_back(std::move(kerv::readShardFile(in, "shard").rankings.front().second));
            bytes += file.size();
        }
        merged = kerv::mergeRankings(read, {.top = 10, .memberLimit = 1000});
        benchmark::DoNotOptimize(merged.groups);
    }
    const kerv::Ranking whole = kerv::rankPolytypes(pattern, {.top = 10, .threads = threads});
    if (merged.groups != whole.groups || merged.candidates != whole.candidates || merged.best.size() != whole.best.size() ||
        merged.best.front().r1 != whole.best.front().r1 || merged.best.front().members != whole.best.front().members) {
        state.SkipWithError("the merged shards do not give the ranking of one run");
    }
    state.counters["groups"] = static_cast<double>(merged.groups);
    state.counters["shard_bytes"] = static_cast<double>(bytes);
}

// A layer of twelve atoms with a centre of symmetry, as mica layers have,
// its stagger near a/3.
kerv::LayerModel benchLayer() {
    kerv::LayerModel layer;
    layer.name = "bench";
    layer.a = 5.2;
    layer.spacing = 10;
    layer.stagger = {0.385, 0};
    std::vector<kerv::LayerAtom> sites = {{"K", 0.0, 0.0, 0.0}, {"Si", 0.08, 0.17, 0.27}, {"O", 0.31, 0.12, 0.36},
                                          {"Mg", 0.1925, 0.0, 0.5}, {"Al", 0.6925, 0.5, 0.5}};
    for (std::size_t i : {1, 2}) {
        kerv::LayerAtom image = sites[i];
        image.x = 0.385 - image.x;
        image.y = -image.y;
        image.z = 1 - image.z;
        sites.push_back(image);
    }
    for (const kerv::LayerAtom& site : sites) {
        for (const double centring : {0.0, 0.5}) {
            kerv::LayerAtom atom = site;
            atom.x += centring;
            atom.y += centring;
            layer.atoms.push_back(atom);
        }
    }
    return layer;
}

// The data of the polytype built of that layer, stagger (0.39, 0.01), 10%
// noise, along the three rows, computed atom by atom.
std::vector<kerv::Observation> layerObservationsOf(const kerv::LayerModel& layer, const std::vector<int>& rtw) {
    using Complex = std::complex<double>;
    const int n = static_cast<int>(rtw.size());
    const Complex stagger(0.39, 0.01 * std::sqrt(3.0));
    const Complex half = (stagger - Complex(layer.stagger.x, layer.stagger.y * std::sqrt(3.0))) / 2.0;
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0, 0.1);
    struct Atom {
        Complex at;
        double z;
    };
    std::vector<Atom> atoms;  // Cartesian, units of a and d; every element scatters alike here
    Complex cation = 0;
    int orientation = 0;
    for (int j = 0; j < n; ++j) {
        const Complex turn = std::polar(1.0, M_PI / 3 * orientation);
        for (const kerv::LayerAtom& atom : layer.atoms) {
            // The layer between its cations moves by half the change of stagger.
            const Complex within = Complex(atom.x, atom.y * std::sqrt(3.0)) + (kerv::onLowerCationPlane(atom) ? 0.0 : half);
            atoms.push_back({cation + turn * within, j + atom.z});
        }
        cation += turn * stagger;
        orientation += rtw[static_cast<std::size_t>(j)];
    }
    std::vector<kerv::Observation> observations;
    for (const kerv::ReciprocalRow row : {kerv::ReciprocalRow{0, 2}, {1, 1}, {-1, 1}}) {
        const double qx = row.h, qy = row.k / std::sqrt(3.0);
        const double offset = qx * cation.real() + qy * cation.imag();
        for (int l = -3 * n; l <= 3 * n; ++l) {
            const double zeta = (l - offset) / n;
            Complex f = 0;
            for (const Atom& atom : atoms) f += std::polar(1.0, 2 * M_PI * (qx * atom.at.real() + qy * atom.at.imag() + zeta * atom.z));
            observations.push_back({row, l - offset, std::norm(f) * std::max(0.0, 1 + noise(random)), 0});
        }
    }
    return observations;
}

void rankWithLayer(benchmark::State& state, const std::vector<int>& rtw) {
    const int layers = static_cast<int>(rtw.size());
    kerv::LayerModel layer = benchLayer();
    for (kerv::LayerAtom& atom : layer.atoms) atom.element = "Si";  // as the data
    const kerv::LayerPattern pattern(layers, layerObservationsOf(layer, rtw), layer, {});
    const kerv::RankingOptions options{.top = 10, .threads = static_cast<int>(state.range(0))};
    const std::vector<int> expected = kerv::canonicalForm(rtw);
    kerv::Ranking ranking;
    for (auto _ : state) {
        ranking = kerv::rankPolytypes(pattern, options);
        benchmark::DoNotOptimize(ranking.groups);
    }
    const auto& first = ranking.best.front().members;
    if (std::find(first.begin(), first.end(), expected) == first.end()) {
        state.SkipWithError("the polytype of the data does not rank first");
    }
    state.counters["candidates"] = static_cast<double>(ranking.candidates);
    state.counters["placed"] = static_cast<double>(ranking.placed);
    state.counters["groups"] = static_cast<double>(ranking.groups);
}

void rankWithBothLayers(benchmark::State& state, const std::vector<int>& rtw) {
    const int layers = static_cast<int>(rtw.size());
    const std::vector<kerv::Observation> observations = layerObservationsOf(kerv::dioctahedralLayer(), rtw);
    const kerv::RankingOptions options{.top = 10, .threads = static_cast<int>(state.range(0))};
    const std::vector<int> expected = kerv::canonicalForm(rtw);
    std::vector<kerv::Ranking> rankings;
    for (auto _ : state) {
        rankings.clear();
        for (const kerv::LayerModel& layer : {kerv::dioctahedralLayer(), kerv::trioctahedralLayer()}) {
            const kerv::LayerPattern pattern(layers, observations, layer, {});
            rankings.push_back(kerv::rankWithLayer(pattern, options, false));
        }
        benchmark::DoNotOptimize(kerv::bestFittingLayer(rankings));
    }
    const auto& first = rankings[kerv::bestFittingLayer(rankings)].best.front().members;
    if (kerv::bestFittingLayer(rankings) != 0 || std::find(first.begin(), first.end(), expected) == first.end()) {
        state.SkipWithError("the polytype of the data, with its layer, does not rank first");
    }
}

void BM_MatchAutoN10(benchmark::State& state) { rankWithBothLayers(state, {0, 1, 3, 2, 5, 0, 4, 1, 2, 0}); }

void BM_MatchLayerN10(benchmark::State& state) { rankWithLayer(state, {0, 1, 3, 2, 5, 0, 4, 1, 2, 0}); }
void BM_MatchLayerN8(benchmark::State& state) { rankWithLayer(state, {0, 1, 3, 2, 5, 0, 4, 3}); }

// Both of class a: the net displacement is along a.
void BM_MatchN10(benchmark::State& state) { rankAll(state, {0, 1, 3, 2, 5, 0, 4, 1, 2, 0}); }
void BM_MatchN12(benchmark::State& state) { rankAll(state, {0, 1, 3, 2, 5, 0, 4, 1, 2, 0, 3, 3}); }
void BM_MatchShardsN12(benchmark::State& state) { rankInShards(state, {0, 1, 3, 2, 5, 0, 4, 1, 2, 0, 3, 3}, 4); }
void BM_MatchN14(benchmark::State& state) { rankAll(state, {0, 1, 3, 2, 5, 0, 4, 1, 2, 0, 3, 3, 0, 0}); }
void BM_MatchAutoN12(benchmark::State& state) { rankWithBothLayers(state, {0, 1, 3, 2, 5, 0, 4, 1, 2, 0, 3, 3}); }

BENCHMARK(BM_MatchN10)->Name("match/N10")->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_MatchLayerN10)->Name("match-layer/N10")->ArgName("threads")->Arg(1)->Arg(2)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_MatchAutoN10)->Name("match-auto/N10")->ArgName("threads")->Arg(1)->Arg(2)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_MatchLayerN8)->Name("match-layer/N8")->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_MatchN12)->Name("match/N12")->ArgName("threads")->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)
    ->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_MatchShardsN12)->Name("match-shards/N12")->ArgName("threads")->Arg(2)->Unit(benchmark::kSecond)
    ->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    // The CPU column counts every thread of the process.
    const auto set = [](const char* variable) {
        const char* value = std::getenv(variable);
        return value && std::string(value) == "1";
    };
    const bool longCases = set("KERV_BENCH_LONG");
    if (longCases) {
        benchmark::RegisterBenchmark("match/N14", BM_MatchN14)->ArgName("threads")->Arg(2)->Unit(benchmark::kSecond)
            ->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();
        benchmark::RegisterBenchmark("match-auto/N12", BM_MatchAutoN12)->ArgName("threads")->Arg(2)
            ->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();
    }
    if (set("KERV_BENCH_SCALING")) {
        // Every number of threads but those registered already (two).
        const int cpus = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        for (const auto& [name, function, hasTwo] : {std::tuple{"match/N12", &BM_MatchN12, true},
                                                     std::tuple{"match-auto/N12", &BM_MatchAutoN12, longCases}}) {
            auto* scaled = benchmark::RegisterBenchmark(name, function)->ArgName("threads");
            for (int t = 1; t <= cpus; ++t) {
                if (t != 2 || !hasTwo) scaled->Arg(t);
            }
            scaled->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
