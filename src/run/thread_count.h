// The number of scoring threads as a user asks for it (kerv match --threads
// N, threads=N in Python), and what is said when fewer could be started, in
// the words both share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kerv {

inline constexpr int maxThreadCount = 1024;

// Why a number of threads is refused, after the value given.
inline constexpr const char* threadCountRange = "the number of scoring threads is a whole number from 1 to 1024";

// A number of threads as the command line gives it: decimal digits, 1 to
// maxThreadCount; nothing otherwise.
std::optional<int> threadCountOf(std::string_view text);

// What a ranking that could start only `started` of `wanted` threads says,
// without the "kerv: " prefix: "could only start 3 of 8 threads; going on
// with 3"; with none, "could not start any of 8 threads; going on with one"
// (the thread that asked scores alone).
std::string fewerThreadsMessage(int started, int wanted);

}  // namespace kerv
