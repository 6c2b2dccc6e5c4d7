/*
 * Makes the two strings that head a report, either from the system clock in local time or from a
 * fixed count of seconds in UTC. Both routes end in makeStamp, which does the formatting, and
 * runStamp picks the route from the environment.
 */
#include "run/stamp.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "files/input_reader.h"  // quoted

namespace kerv {

Stamp makeStamp(const std::tm& time, int milliseconds) {
    char date[64];
    char clock[64];
    // tm_year counts from 1900 and tm_mon from 0. The remainder keeps the year within four digits:
    // 12024 would show as 2024.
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
    // The remainder leaves the part below one second: 1700000000123 ms gives 123.
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    return makeStamp(local, static_cast<int>(milliseconds));
}

std::optional<Stamp> epochStamp(std::string_view value, std::string& problem) {
    const auto refuse = [&](const char* why) {
        problem = "SOURCE_DATE_EPOCH=" + quoted(value) + " cannot be used: " + why;
        return std::nullopt;
    };
    // The last second whose date still fits the stamp's four-digit year.
    constexpr std::int64_t lastSecond = 253402300799;  // 9999-12-31 23:59:59 UTC
    if (value.empty()) return refuse("it is empty");
    std::int64_t seconds = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return refuse("it is not a decimal count of seconds");
        // The limit is tested after each digit, so the product stays below about 2.6e12 and cannot
        // overflow, however long the value is.
        seconds = seconds * 10 + (c - '0');
        if (seconds > lastSecond) return refuse("it lies past the year 9999");
    }
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (gmtime_r(&time, &utc) == nullptr) return refuse("it cannot be shown as a date");
    return makeStamp(utc, 0);
}

std::optional<Stamp> runStamp(std::string& problem) {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    // A variable that is set but empty is not null: it goes on to epochStamp and is refused,
    // instead of falling back to the clock.
    if (epoch == nullptr) return localStamp();
    return epochStamp(epoch, problem);
}

}  // namespace kerv
