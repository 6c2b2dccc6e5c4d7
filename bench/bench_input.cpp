// Writes a generated KERV.IN to standard output, for the memory check:
//   kerv_bench_input MEGABYTES
// The input repeats blocks of every RTW sequence of N = 1..6 and a few
// records of 99 layers until it holds at least MEGABYTES million bytes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_inputs.h"

int main(int argc, char** argv) {
    const long megabytes = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: kerv_bench_input MEGABYTES\n");
        return 2;
    }
    const std::string small = kerv::bench::allSequences(6);
    const auto target = static_cast<std::size_t>(megabytes) * 1000000;
    std::size_t written = 0;
    for (std::uint64_t block = 1; written < target; ++block) {
        const std::string big = kerv::bench::mixedInput(5, 99, block);
        std::fwrite(small.data(), 1, small.size(), stdout);
        std::fwrite(big.data(), 1, big.size(), stdout);
        written += small.size() + big.size();
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
