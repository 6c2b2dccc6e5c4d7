// The run: the stamp, then one polytype record after another until the input
// ends, a record has no layers, or a record has more than 99 layers.
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "run/stamp.h"
#include "kerv/analysis.h"

namespace kerv {

// Process exit statuses.
enum ExitStatus : int {
    EXIT_OK = 0,          // input exhausted, or a record with N = 0
    EXIT_INPUT_FAULT = 1, // malformed or missing number, N out of range
    EXIT_FILE_FAULT = 2,  // a file cannot be opened, read or written
};

struct RunFiles {
    std::string input = "KERV.IN";    // names used in messages
    std::string output = "KERV.OUT";
};

// Receives every record once its report is written: its title (at most 72
// characters), its analysis and its polytype number (0 when its symbols do
// not close).
using RecordSink = std::function<void(std::string_view title, const Analysis& analysis, int polytypeNumber)>;

// Reads the records from `in` and writes the report to `out`. Messages of a
// fatal fault go to `err`, prefixed with "kerv: ". Returns the exit status.
// A write to a pipe that its reader has closed (a WriteError with error()
// EPIPE) is thrown on, for the caller to end quietly.
int run(std::istream& in, std::ostream& out, std::ostream& err, const Stamp& stamp, const RunFiles& files = {},
        const RecordSink& sink = {});

}  // namespace kerv
