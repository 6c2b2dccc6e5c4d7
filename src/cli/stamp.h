// The date and time stamp at the head of the report.
#pragma once

#include <ctime>
#include <string>

namespace kerv {

struct Stamp {
    std::string date;  // "YYYYMMDD " (9 characters)
    std::string time;  // "hhmmss.sss" (10 characters)
};

// The stamp of a broken-down time with its milliseconds.
Stamp makeStamp(const std::tm& time, int milliseconds);

// The local date and time now.
Stamp localStamp();

}  // namespace kerv
