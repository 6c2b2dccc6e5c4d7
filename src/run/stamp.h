// The date and time stamp at the head of the report.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kerv {

struct Stamp {
    std::string date;  // "YYYYMMDD " (9 characters)
    std::string time;  // "hhmmss.sss" (10 characters)
};

// The stamp of a broken-down time with its milliseconds.
Stamp makeStamp(const std::tm& time, int milliseconds);

// The local date and time now.
Stamp localStamp();

// The stamp for a SOURCE_DATE_EPOCH value: a decimal count of seconds since
// 1970-01-01 00:00:00 UTC, shown in UTC with milliseconds 000. Nothing when
// the value is not such a count or lies past the year 9999; `problem` is then
// the message, with the value shown escaped (as text of the input is).
std::optional<Stamp> epochStamp(std::string_view value, std::string& problem);

// The stamp of a run: from SOURCE_DATE_EPOCH when it is set (nothing, with
// the message in `problem`, when it cannot be used), otherwise the local
// date and time now.
std::optional<Stamp> runStamp(std::string& problem);

}  // namespace kerv
