// The Fw.d field of the report: the rules of the field, and the digits
// against printf's exact rounding (the field's former implementation); the
// field written straight into a buffer (writeReal) against formatReal, on
// samples by default and on every float with KERV_FORMAT_EXHAUSTIVE=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "report/layout.h"

namespace kerv {
namespace {

struct RuleCase {
    float value;
    int width;
    int decimals;
    const char* expected;
};

std::vector<RuleCase> ruleCases() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    return {
        // a negative value that rounds to zero is written as zero
        {-0.00004f, 10, 4, "    0.0000"},
        {-0.0f, 10, 4, "    0.0000"},
        {-0.4f, 4, 0, "   0"},
        // the zero before the point gives way first, then asterisks
        {0.5f, 5, 4, ".5000"},
        {-0.5f, 6, 4, "-.5000"},
        {-0.5f, 5, 4, "*****"},
        {9.96f, 4, 1, "10.0"},
        {9.96f, 3, 1, "***"},
        {3.4e38f, 10, 4, "**********"},
        // ties to even, of the exact binary value
        {2.5f, 3, 0, "  2"},
        {3.5f, 3, 0, "  4"},
        {0.125f, 6, 2, "  0.12"},
        {0.375f, 6, 2, "  0.38"},
        {0.1f, 22, 20, "0.10000000149011611938"},
        // texts of 64 characters or more are never written
        {1.0f, 66, 61, "   1.0000000000000000000000000000000000000000000000000000000000000"},
        {1.0f, 66, 62, "******************************************************************"},
        // not numbers
        {nan, 6, 2, "   nan"},
        {-inf, 6, 2, "  -inf"},
        // past 2^19, or past 9 decimals, the general path of writeReal
        {524288.0f, 12, 4, " 524288.0000"},
        {0.1f, 22, 10, "          0.1000000015"},
    };
}

std::string written(float value, int width, int decimals) {
    std::string field(static_cast<std::size_t>(width), '?');
    writeReal(field.data(), value, width, decimals);
    return field;
}

TEST(FormatReal, RulesOfTheField) {
    for (const RuleCase& c : ruleCases()) {
        const std::string where = std::to_string(c.value) + " F" + std::to_string(c.width) + "." +
                                  std::to_string(c.decimals);
        EXPECT_EQ(formatReal(c.value, c.width, c.decimals), c.expected) << where;
        if (c.width <= realFieldLimit) {
            EXPECT_EQ(written(c.value, c.width, c.decimals), c.expected) << where;
        }
    }
}

// The report's one real field.
constexpr int reportWidth = 10;
constexpr int reportDecimals = 4;

TEST(FormatReal, WrittenFieldIsFormatRealOnSamples) {
    std::vector<float> values;
    // Ties at four decimals are the odd multiples of 1/32; each with its
    // neighbours, up to past the widest field (99999.9999).
    for (int k = -3300000; k <= 3300000; k += 13) {
        const float tie = static_cast<float>(k) / 32.0f;
        values.insert(values.end(), {tie, std::nextafter(tie, 1e9f), std::nextafter(tie, -1e9f)});
    }
    // Around the values where the text changes its length or rounds to zero.
    for (const float edge : {0.00005f, 0.5f, 9.99995f, 99.99995f, 999.99995f, 9999.99995f, 99999.99995f}) {
        for (const float sign : {1.0f, -1.0f}) {
            float v = sign * edge;
            for (int i = 0; i < 40; ++i) v = std::nextafter(v, 0.0f);
            for (int i = 0; i < 80; ++i, v = std::nextafter(v, sign * 1e9f)) values.push_back(v);
        }
    }
    // Any bits: the smallest and subnormal values, NaN, the largest.
    std::mt19937 random(10);
    for (int i = 0; i < 400000; ++i) values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
    for (const float v : values) {
        ASSERT_EQ(written(v, reportWidth, reportDecimals), formatReal(v, reportWidth, reportDecimals))
            << std::bit_cast<std::uint32_t>(v);
    }
    // Other fields the layouts may hold.
    for (int i = 0; i < 200000; ++i) {
        const float v = i % 2 == 0 ? std::bit_cast<float>(static_cast<std::uint32_t>(random()))
                                   : std::ldexp(static_cast<float>(random() >> 8), static_cast<int>(random() % 40) - 40);
        const int width = 1 + static_cast<int>(random() % realFieldLimit);
        const int decimals = static_cast<int>(random() % 11);
        ASSERT_EQ(written(v, width, decimals), formatReal(v, width, decimals))
            << std::bit_cast<std::uint32_t>(v) << " F" << width << "." << decimals;
    }
}

// Opt-in (some 4.5 minutes of CPU in a Release build): every float that
// writeReal works out itself, all those below 2^19 in magnitude, in the
// report's field; it hands every other float to formatReal.
TEST(FormatReal, WrittenFieldIsFormatRealOnEveryFloat) {
    const char* requested = std::getenv("KERV_FORMAT_EXHAUSTIVE");
    if (requested == nullptr || std::string(requested) != "1") GTEST_SKIP() << "set KERV_FORMAT_EXHAUSTIVE=1 to run";
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::uint64_t> firstDifference(threads, std::uint64_t{1} << 32);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([t, threads, &firstDifference] {
            char field[reportWidth];
            // bits below 0x48000000 are the floats 0 <= v < 2^19; the sign bit gives -v
            constexpr std::uint64_t below = 0x48000000;
            for (std::uint64_t i = t; i < 2 * below; i += threads) {
                const std::uint64_t bits = i < below ? i : (i - below) | 0x80000000u;
                const auto v = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
                writeReal(field, v, reportWidth, reportDecimals);
                if (formatReal(v, reportWidth, reportDecimals).compare(0, reportWidth, field, reportWidth) != 0) {
                    firstDifference[t] = bits;
                    return;
                }
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    for (const std::uint64_t bits : firstDifference) EXPECT_EQ(bits, std::uint64_t{1} << 32) << "float bits " << bits;
}

TEST(FormatReal, DigitsAreThoseOfPrintf) {
    // Where no rule of the field applies (a positive value, a wide field),
    // the field is printf's text right-aligned.
    std::mt19937 random(11);
    for (int i = 0; i < 200000; ++i) {
        const float value = std::ldexp(static_cast<float>(random() >> 8), static_cast<int>(random() % 40) - 40);
        const int decimals = static_cast<int>(random() % 13);
        char text[64];
        std::snprintf(text, sizeof text, "%*.*f", 40, decimals, static_cast<double>(value));
        ASSERT_EQ(formatReal(value, 40, decimals), text) << value << " F40." << decimals;
    }
}

}  // namespace
}  // namespace kerv
