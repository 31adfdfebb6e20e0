#include "chipcore/core/Time.h"

namespace chipcore::core {

time_t Time::now() {
    return ::time(nullptr);
}

tm Time::toLocalTime(const time_t& t) {
    tm out{};
    ::localtime_r(&t, &out);
    return out;
}

tm Time::toUTC(const time_t& t) {
    tm out{};
    ::gmtime_r(&t, &out);
    return out;
}

std::string Time::currentDateTime(const std::string& pattern) {
    return format(toLocalTime(now()), pattern);
}

std::string Time::format(const tm& t, const std::string& pattern) {
    char buf[80];
    // strftime gives 0 both for an empty result and for one that does not fit; either way the
    // buffer's content is not defined, so nothing of it is returned.
    const std::size_t n = ::strftime(buf, sizeof(buf), pattern.c_str(), &t);
    return std::string(buf, n);
}

}  // namespace chipcore::core
