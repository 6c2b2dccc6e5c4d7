// The Fw.d field of the report: the rules of the field, and the digits
// against printf's exact rounding (the field's former implementation).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "report/layout.h"

namespace kerv {
namespace {

TEST(FormatReal, RulesOfTheField) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        int width;
        int decimals;
        const char* expected;
    };
    const Case cases[] = {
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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatReal(c.value, c.width, c.decimals), c.expected) << c.value << " F" << c.width << "." << c.decimals;
    }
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
