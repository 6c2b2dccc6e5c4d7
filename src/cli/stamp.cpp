/*
 * Formats a broken-down time, given or read from the system clock, as the fixed-width date and
 * time texts of the report head.
 */
#include "cli/stamp.h"

#include <chrono>
#include <cstdio>

namespace kerv {

Stamp makeStamp(const std::tm& time, int milliseconds) {
    char date[64];
    char clock[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124, 0 and 5 give "20240105 ".
    std::snprintf(date, sizeof date, "%04d%02d%02d ", (time.tm_year + 1900) % 10000, time.tm_mon + 1,
                  time.tm_mday);
    std::snprintf(clock, sizeof clock, "%02d%02d%02d.%03d", time.tm_hour, time.tm_min, time.tm_sec,
                  milliseconds);
    return {date, clock};
}

Stamp localStamp() {
    const auto now = std::chrono::system_clock::now();
    const auto since = now.time_since_epoch();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    return makeStamp(local, static_cast<int>(milliseconds));
}

}  // namespace kerv
