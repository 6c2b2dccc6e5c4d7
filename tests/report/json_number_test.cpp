// A float in the JSON Lines: the quick reading of its shortest text against
// the JSON library's own writing of the double nearest to that text, on the
// values whose form or place is special, on a sample of every magnitude by
// default, and on every float with KERV_JSON_FLOAT_EXHAUSTIVE=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "report/json_number.h"

namespace kerv {
namespace {

std::string quick(float value) {
    std::string out;
    appendJsonFloat(out, value);
    return out;
}

std::string byLibrary(float value) {
    std::string out;
    appendJsonFloatByLibrary(out, value);
    return out;
}

TEST(JsonFloat, SpecialFormsAndPlaces) {
    const struct {
        float value;
        const char* expected;
    } cases[] = {
        {1.7320508f, "1.7320508"},        // the fixed form, as most PID values
        {-0.0123f, "-0.0123"},            // a sign, leading zeros
        {0.0001234f, "0.0001234"},        // the last power the library writes fixed
        {0.00001234f, "1.234e-05"},       // and the first it writes with an exponent
        {8.742278e-08f, "8.742278e-08"},  // a PID's rounding noise
        {2.0f, "2.0"},                    // a whole number: the library adds ".0"
        {-120.0f, "-120.0"},
        {1e10f, "10000000000.0"},         // written fixed by the library up to 15 digits
        {123456790000.0f, "123456790528.0"},  // fixed by std::to_chars: its exact value
        {1e20f, "1e+20"},                 // past the library's fixed form
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {0.5f, "0.5"},                    // a power of two, its gap below half the one above
        {std::numeric_limits<float>::min(), "1.1754944e-38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {3.34e-43f, "3.3400000000000002e-43"},  // the library's search misses the short one
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(byLibrary(c.value), c.expected) << "the reference itself, " << c.expected;
        EXPECT_EQ(quick(c.value), c.expected);
    }
}

// Every float whose bits are a multiple of a prime near 2^16: some 65,000,
// of every magnitude and both signs, in a fraction of a second.
TEST(JsonFloat, QuickReadingIsTheLibrarysOnASampleOfEveryMagnitude) {
    for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 65521) {
        const auto value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        ASSERT_EQ(quick(value), byLibrary(value)) << std::hex << bits;
    }
}

// Opt-in (some 10 minutes of CPU in a Release build): every float.
TEST(JsonFloat, QuickReadingIsTheLibrarysOnEveryFloat) {
    const char* requested = std::getenv("KERV_JSON_FLOAT_EXHAUSTIVE");
    if (requested == nullptr || std::string(requested) != "1") GTEST_SKIP() << "set KERV_JSON_FLOAT_EXHAUSTIVE=1 to run";
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::uint64_t> firstDifference(threads, std::uint64_t{1} << 32);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([t, threads, &firstDifference] {
            std::string a;
            std::string b;
            for (std::uint64_t bits = t; bits < (std::uint64_t{1} << 32); bits += threads) {
                const auto value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
                a.clear();
                b.clear();
                appendJsonFloat(a, value);
                appendJsonFloatByLibrary(b, value);
                if (a != b) {
                    firstDifference[t] = bits;
                    return;
                }
            }
        });
    }
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(*std::min_element(firstDifference.begin(), firstDifference.end()), std::uint64_t{1} << 32)
        << "the first float written otherwise";
}

}  // namespace
}  // namespace kerv
