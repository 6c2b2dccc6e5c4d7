// Console output of a benchmark run that keeps the real and CPU time of
// every iteration of each case, so that the ratio of two cases' medians can
// be printed at the end against its target.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a saved run reads cleanly.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

    struct Times {
        std::vector<double> real;
        std::vector<double> cpu;
        double slowest = 0.0;  // the largest slowest_ms counter
    };
    std::map<std::string, Times> times;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                Times& t = times[run.run_name.function_name];
                t.real.push_back(run.GetAdjustedRealTime());
                t.cpu.push_back(run.GetAdjustedCPUTime());
                if (const auto c = run.counters.find("slowest_ms"); c != run.counters.end()) {
                    t.slowest = std::max(t.slowest, c->second.value);
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints the ratio of the medians of two cases, if both ran.
    void printRatio(const std::string& top, const std::string& bottom, const char* target) const {
        const auto a = times.find(top);
        const auto b = times.find(bottom);
        if (a == times.end() || b == times.end()) return;
        const double real = median(a->second.real) / median(b->second.real);
        const double cpu = median(a->second.cpu) / median(b->second.cpu);
        std::printf("%s : %s = %.3f real time, %.3f CPU time (target %s)\n", top.c_str(), bottom.c_str(), real,
                    cpu, target);
    }

    static double median(std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        const std::size_t m = v.size() / 2;
        return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2.0;
    }
};
