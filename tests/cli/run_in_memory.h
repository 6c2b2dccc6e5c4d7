// A whole run on an input text, in memory, with a fixed stamp.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "run/run.h"

namespace kerv {

struct Outcome {
    int status;
    std::string report;  // without the two stamp lines
    std::string errors;
};

inline Outcome runOn(std::istream& in) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = run(in, out, err, Stamp{"20261213 ", "184437.123"});
    const std::string stamp = std::string(50, ' ') + "20261213 \r\n" + std::string(50, ' ') + "184437.123\r\n";
    const std::string report = out.str();
    EXPECT_EQ(report.substr(0, stamp.size()), stamp);
    return {status, report.substr(std::min(stamp.size(), report.size())), err.str()};
}

inline Outcome runOn(const std::string& input) {
    std::istringstream in(input);
    return runOn(in);
}

}  // namespace kerv
