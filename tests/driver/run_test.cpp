/*
 * Runs one valid single-layer record through run() on string streams with a fixed stamp, prints
 * the report to the test's own output and requires only that the status is 0.
 */
#include "driver/run.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kerv {
namespace {

struct Outcome {
    int status;
    std::string report;
    std::string errors;
};

Outcome runOn(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = run(in, out, err, Stamp{"20261213 ", "184437.123"});
    return {status, out.str(), err.str()};
}

TEST(Run, Smoke) {
    const Outcome o = runOn("1M\n1\n0\n");
    std::cout << o.report;
    EXPECT_EQ(o.status, 0);
}

}  // namespace
}  // namespace kerv
