// libFuzzer target: the whole record processing, in memory, on arbitrary bytes.
// Any crash, sanitizer report, hang or runaway memory is a finding; the exit
// status and the report itself are free to be anything. Inputs up to the
// length CI lets the fuzzer reach (-max_len=4096) are also written as JSON
// Lines, every line of which must be valid JSON.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "run/run.h"
#include "report/json_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t JSON_LIMIT = 4096;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream out;
    std::ostringstream err;
    std::ostringstream jsonOut;
    kerv::RecordSink json;
    if (size <= JSON_LIMIT) {
        json = [&jsonOut](std::string_view title, const kerv::Analysis& analysis, int number) {
            jsonOut << kerv::jsonLine(title, analysis, number) << '\n';
        };
    }
    const int status = kerv::run(in, out, err, kerv::Stamp{"20000101 ", "000000.000"}, {}, json);
    // A fault is always reported on the error stream; a clean run reports nothing.
    if ((status == kerv::EXIT_OK) != err.str().empty()) __builtin_trap();
    std::istringstream lines(jsonOut.str());
    for (std::string line; std::getline(lines, line);) {
        if (!nlohmann::json::accept(line)) __builtin_trap();
    }
    return 0;
}
