// Speed of `kerv enumerate`, from the listing to the text written into a
// stream that discards it.
//
//   enumerate/N10        every polytype of 10 layers (506,457) as KERV.IN records
//   enumerate/N10/json   the same as JSON Lines, each polytype analysed for its
//                        classic space group, class and subfamily (no PID)
//   enumerate/count/N30  the exact counts for 30 layers, as the table
//   enumerate/N10/bytes  the bytes of enumerate/N10 alone, made beforehand and
//                        handed to the stream in chunks as the listing hands
//                        its own: the floor of enumerate/N10
//   enumerate/N10/polytypes  the polytypes of 10 layers alone, written nowhere
//
// Each case first checks what it writes (the number of lines, the count) and
// stops with an error if it is off. At the end the ratio of the medians of
// enumerate/N10 and enumerate/N10/bytes is printed (target: 1.5 or less).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <span>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "kerv/enumeration.h"
#include "run/listing.h"

namespace {

// Discards the text and counts its bytes and lines.
class NullBuffer : public std::streambuf {
public:
    std::size_t bytes = 0;
    std::size_t lines = 0;

protected:
    std::streamsize xsputn(const char* data, std::streamsize n) override {
        bytes += static_cast<std::size_t>(n);
        for (std::streamsize i = 0; i < n; ++i) lines += data[i] == '\n' ? 1 : 0;
        return n;
    }
    int_type overflow(int_type c) override {
        ++bytes;
        lines += traits_type::to_char_type(c) == '\n' ? 1 : 0;
        return traits_type::not_eof(c);
    }
};

// The listing of N layers in `format`, as `kerv enumerate` would ask for it.
kerv::EnumerationRequest requestOf(int layers, kerv::EnumerationRequest::Format format) {
    kerv::EnumerationRequest request;
    request.firstLayers = request.lastLayers = layers;
    request.format = format;
    return request;
}

void runCase(benchmark::State& state, const kerv::EnumerationRequest& request, std::size_t expectedLines) {
    NullBuffer buffer;
    std::ostream out(&buffer);
    if (!kerv::enumerate(request, out) || buffer.lines != expectedLines) {
        state.SkipWithError(("wrote " + std::to_string(buffer.lines) + " lines, not " +
                             std::to_string(expectedLines)).c_str());
        return;
    }
    for (auto _ : state) {
        buffer.bytes = 0;
        kerv::enumerate(request, out);
        benchmark::DoNotOptimize(buffer.bytes);
    }
    state.counters["output_MB"] = static_cast<double>(buffer.bytes) / 1e6;
}

void BM_ListN10(benchmark::State& state) { runCase(state, requestOf(10, kerv::EnumerationRequest::Format::Records), 3 * 506457); }
void BM_ListN10Json(benchmark::State& state) { runCase(state, requestOf(10, kerv::EnumerationRequest::Format::Json), 506457); }
void BM_CountN30(benchmark::State& state) {
    std::ostringstream table;
    const kerv::EnumerationRequest count = requestOf(30, kerv::EnumerationRequest::Format::Count);
    kerv::enumerate(count, table);
    if (table.str() != "layers\tnon_congruent\tnon_equivalent\n30\t614094221603210239059\t307047110883891894106\n") {
        state.SkipWithError(("wrong counts: " + table.str()).c_str());
        return;
    }
    runCase(state, count, 2);
}

void BM_GenerateN10(benchmark::State& state) {
    // The polytypes alone, as the listing is handed them.
    std::size_t polytypes = 0;
    for (auto _ : state) {
        polytypes = 0;
        kerv::forEachPolytype(10, {}, [&](std::span<const int> rtw) {
            benchmark::DoNotOptimize(rtw.data());
            ++polytypes;
            return true;
        });
    }
    if (polytypes != 506457) state.SkipWithError(("listed " + std::to_string(polytypes) + " polytypes").c_str());
}

void BM_BytesN10(benchmark::State& state) {
    // The listing's text, then the same bytes through a chunk of the
    // listing's size into the same kind of stream.
    std::ostringstream listing;
    kerv::enumerate(requestOf(10, kerv::EnumerationRequest::Format::Records), listing);
    const std::string text = listing.str();
    NullBuffer buffer;
    std::ostream out(&buffer);
    constexpr std::size_t chunkSize = kerv::listingChunkBytes;
    std::string chunk;
    chunk.reserve(chunkSize);
    const auto writeAll = [&] {
        for (std::size_t at = 0; at < text.size(); at += chunkSize) {
            chunk.assign(text, at, chunkSize);
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            out.flush();
        }
    };
    writeAll();
    if (buffer.lines != 3 * 506457) {
        state.SkipWithError(("wrote " + std::to_string(buffer.lines) + " lines").c_str());
        return;
    }
    for (auto _ : state) {
        buffer.bytes = 0;
        writeAll();
        benchmark::DoNotOptimize(buffer.bytes);
    }
    state.counters["output_MB"] = static_cast<double>(buffer.bytes) / 1e6;
}

// CPU time is the whole process's: a listing writes on a thread of its own.
BENCHMARK(BM_ListN10)->Name("enumerate/N10")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_BytesN10)->Name("enumerate/N10/bytes")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_GenerateN10)->Name("enumerate/N10/polytypes")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_ListN10Json)->Name("enumerate/N10/json")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CountN30)->Name("enumerate/count/N30")->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printRatio("enumerate/N10", "enumerate/N10/bytes", "1.5 or less");
    benchmark::Shutdown();
    return 0;
}
