#pragma once
// A single-precision value as the JSON Lines write it: the shortest decimal
// that reads back as the same float (1.7320508 rather than the digits of
// its double), written as the JSON library writes the double nearest to
// that decimal; "null" for a value that is not finite.
#include <string>

namespace kerv {

void appendJsonFloat(std::string& out, float value);

// The same through the JSON library's own double-to-text alone, the
// reference the quick path must agree with byte for byte.
void appendJsonFloatByLibrary(std::string& out, float value);

}  // namespace kerv
