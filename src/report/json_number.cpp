#include "report/json_number.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace kerv {

namespace {

// Exact powers of ten as doubles: 10^22 is the largest.
constexpr std::array<double, 23> POWERS_OF_TEN = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The shortest text of a float's magnitude as std::to_chars writes it ("0.0123",
// "1.5e-07", "120"): its significant digits as an integer, the power of ten
// that scales them, and whether it is in the fixed form with a point.
struct Decimal {
    bool fixedWithPoint = false;
    std::uint64_t digits = 0;
    int exponent = 0;
};

bool parseShortest(const char* at, const char* end, Decimal& d) {
    // At most 19 characters keeps the digits within 64 bits; a float's text
    // is shorter.
    if (end - at > 19) return false;
    // Without a branch per character on where the point is: those would be
    // mispredicted once a value.
    std::uint64_t digits = 0;
    int fraction = 0;
    bool point = false;
    for (; at != end && *at != 'e'; ++at) {
        const auto digit = static_cast<unsigned>(*at - '0');
        const bool isDigit = digit < 10;
        digits = isDigit ? digits * 10 + digit : digits;
        fraction += static_cast<int>(point & isDigit);
        point |= *at == '.';
    }
    int power = 0;
    d.fixedWithPoint = point && at == end;
    if (at != end) {
        const auto [rest, ec] = std::from_chars(at + 1 + (at + 1 != end && at[1] == '+'), end, power);
        if (ec != std::errc{} || rest != end) return false;
    }
    d.digits = digits;
    d.exponent = power - fraction;
    return true;
}

// x + y = a × b exactly, with x the rounded product.
struct ExactProduct {
    double x;
    double y;
};

ExactProduct exactProduct(double a, double b) {
    const double x = a * b;
#ifdef __FMA__
    return {x, std::fma(a, b, -x)};
#else
    // Dekker's product, each factor split into halves of 26 bits.
    const auto split = [](double v) {
        const double c = 134217729.0 * v;  // 2^27 + 1
        const double high = c - (c - v);
        return std::array<double, 2>{high, v - high};
    };
    const auto [ah, al] = split(a);
    const auto [bh, bl] = split(b);
    return {x, ((ah * bh - x) + ah * bl + al * bh) + al * bl};
#endif
}

// The double nearest to digits × 10^exponent when one correctly rounded
// product or quotient of exact doubles gives it (as reading the text would),
// and only when that decimal lies well inside the double's interval of
// rounding: then it is the one decimal of its few digits there, the digits
// the JSON library's shortest search finds (it searches an interval a hair
// narrower than the true one, so that a decimal near its ends may be missed).
bool nearestWellInside(const Decimal& d, double& nearest) {
    // Past 15 digits a decimal need not be the one of its length near its
    // double, and past 2^53 its significand is not an exact double.
    if (d.exponent < -22 || d.exponent > 22 || d.digits >= 1'000'000'000'000'000) return false;
    const auto significand = static_cast<double>(d.digits);
    const double power = POWERS_OF_TEN[static_cast<std::size_t>(std::abs(d.exponent))];
    double error = 0;  // decimal − nearest, times `scale`
    double scale = 1;
    if (d.exponent >= 0) {
        const ExactProduct product = exactProduct(significand, power);
        nearest = product.x;
        error = product.y;
    } else {
        nearest = significand / power;
        // significand − nearest × power: the first difference is exact, the
        // two are so close.
        const ExactProduct product = exactProduct(nearest, power);
        error = (significand - product.x) - product.y;
        scale = power;
    }
    if (!std::isfinite(nearest) || nearest < std::numeric_limits<double>::min()) return false;
    // The gap to the double below, never wider than the one above (narrower
    // at a power of two): within 63/64 of half of it the decimal is well
    // inside on either side, while the library's search narrows the interval
    // by about 1/1024 of the gap at each end (the rounding of its 64-bit
    // products). No branch on the side, which would be mispredicted half the
    // time.
    const double gap = nearest - std::bit_cast<double>(std::bit_cast<std::uint64_t>(nearest) - 1);
    return std::abs(error) <= gap * scale * (63.0 / 128.0);
}

}  // namespace

void appendJsonFloatByLibrary(std::string& out, float value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    double number = value;
    // Read back as strtod reads it (both round correctly), without its
    // locale and its arbitrary precision.
    if (ec == std::errc{}) std::from_chars(text, end, number);
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    char digits[64];
    out.append(digits, nlohmann::detail::to_chars(digits, digits + sizeof digits, number));
}

void appendJsonFloat(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The text of |value|, its sign written apart.
    char text[32];
    const bool negative = std::signbit(value);
    const auto [end, ec] = std::to_chars(text, text + sizeof text, std::fabs(value));
    Decimal decimal;
    double nearest = 0;
    if (ec != std::errc{} || !parseShortest(text, end, decimal)) {
        appendJsonFloatByLibrary(out, value);
        return;
    }
    if (decimal.digits == 0) {
        out += negative ? "-0.0" : "0.0";
        return;
    }
    if (!nearestWellInside(decimal, nearest)) {
        appendJsonFloatByLibrary(out, value);
        return;
    }
    // The fixed form with a point ("0.0123", "1.7320508") is the library's
    // layout too, for the digits and powers a float's text has in it.
    if (decimal.fixedWithPoint) {
        if (negative) out += '-';
        out.append(text, end);
        return;
    }
    // Else the digits as the library lays out its own, v = digits × 10^exponent.
    char laid[64];
    char* at = laid;
    if (negative) *at++ = '-';
    char reversed[20];
    int length = 0;
    for (std::uint64_t rest = decimal.digits; rest != 0; rest /= 10) {
        reversed[length++] = static_cast<char>('0' + rest % 10);
    }
    for (int i = 0; i < length; ++i) at[i] = reversed[length - 1 - i];
    constexpr int smallestFixedExponent = -4;  // as the library's to_chars for a double
    constexpr int largestFixedExponent = std::numeric_limits<double>::digits10;
    char* const last = nlohmann::detail::dtoa_impl::format_buffer(at, length, decimal.exponent, smallestFixedExponent,
                                                                 largestFixedExponent);
    out.append(laid, last);
}

}  // namespace kerv
