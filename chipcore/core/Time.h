// Calendar clock, broken-down time conversions and strftime formatting.
#pragma once

#include <ctime>
#include <string>

namespace chipcore::core {

class Time {
public:
    Time() = delete;

    static time_t now();
    static tm toLocalTime(const time_t& t);
    static tm toUTC(const time_t& t);
    // Current local time formatted with the strftime conversions of the pattern (at most 79 characters;
    // empty when the result does not fit).
    static std::string currentDateTime(const std::string& pattern);
    static std::string format(const tm& t, const std::string& pattern);
};

}  // namespace chipcore::core
