// Numbers as the options and the observations give them, in decimal, as
// the command line and kerv's own files of observations write them.
#pragma once

#include <optional>
#include <string_view>

namespace kerv {

// A whole decimal integer, optionally signed: "3", "+3", "-2".
std::optional<long long> integerOf(std::string_view text);
// A whole finite decimal number, optionally signed: -0.25, 1.5e3.
std::optional<double> numberOf(std::string_view text);
// A number as above, or a fraction of whole numbers such as 7/3 or -1/3.
std::optional<double> fractionOf(std::string_view text);

}  // namespace kerv
