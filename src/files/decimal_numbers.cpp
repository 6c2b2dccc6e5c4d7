#include "files/decimal_numbers.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace kerv {

// A whole decimal integer, optionally signed.
std::optional<long long> integerOf(std::string_view text) {
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A whole finite decimal number, optionally signed, e.g. -0.25 or 1.5e3.
std::optional<double> numberOf(std::string_view text) {
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A number as above, or a fraction of whole numbers such as 7/3 or -1/3.
std::optional<double> fractionOf(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return numberOf(text);
    const auto numerator = integerOf(text.substr(0, slash));
    const auto denominator = integerOf(text.substr(slash + 1));
    if (!numerator || !denominator || *denominator <= 0 || text[slash + 1] == '+') return std::nullopt;
    return static_cast<double>(*numerator) / static_cast<double>(*denominator);
}

}  // namespace kerv
