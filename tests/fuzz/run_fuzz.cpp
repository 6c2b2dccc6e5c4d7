// libFuzzer target: the whole record processing, in memory, on arbitrary bytes.
// Any crash, sanitizer report, hang or runaway memory is a finding; the exit
// status and the report itself are free to be anything.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "driver/run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream out;
    std::ostringstream err;
    const int status = kerv::run(in, out, err, kerv::Stamp{"20000101 ", "000000.000"});
    // A fault is always reported on the error stream; a clean run reports nothing.
    if ((status == kerv::EXIT_OK) != err.str().empty()) __builtin_trap();
    return 0;
}
