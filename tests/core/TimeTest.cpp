/*
 * Checks the time helpers on fixed values where it can, and on the running clock by bracketing it.
 * The zone test changes TZ for the whole process and restores it before it ends, so later tests
 * see the zone they started with.
 */
#include "chipcore/core/Time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using chipcore::core::Time;

TEST(TimeTest, FormatPadsFieldsAndRefusesOverlongResults) {
    tm t{};
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    EXPECT_EQ(Time::format(t, "%H:%M:%S"), "09:05:03");
    EXPECT_EQ(Time::format(t, std::string(79, 'x')), std::string(79, 'x'));
    // 80 characters do not fit in the 80-byte buffer with its terminating zero.
    EXPECT_EQ(Time::format(t, std::string(80, 'x')), "");
}

TEST(TimeTest, UtcAndLocalConversions) {
    const time_t t = 86400 + 3600 + 61;  // 1970-01-02 01:01:01 UTC
    const tm utc = Time::toUTC(t);
    EXPECT_EQ(utc.tm_year, 70);
    EXPECT_EQ(utc.tm_mday, 2);
    EXPECT_EQ(utc.tm_hour, 1);
    EXPECT_EQ(utc.tm_min, 1);
    EXPECT_EQ(utc.tm_sec, 1);

    const char* old = std::getenv("TZ");
    // A copy, because the setenv below may invalidate the text that getenv points to.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "XYZ-2", 1);  // two hours east of UTC
    ::tzset();
    const tm local = Time::toLocalTime(t);
    EXPECT_EQ(local.tm_hour, 3);
    EXPECT_EQ(Time::format(local, "%Y-%m-%d %H:%M:%S"), "1970-01-02 03:01:01");
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(TimeTest, CurrentDateTimeUsesTheClock) {
    const time_t before = Time::now();
    const std::string year = Time::currentDateTime("%Y");
    const time_t after = Time::now();
    EXPECT_GE(after, before);
    const int y = std::stoi(year);
    // The year can turn between the clock reads, so the one before and the one after are both
    // accepted.
    EXPECT_TRUE(y == Time::toLocalTime(before).tm_year + 1900 ||
                y == Time::toLocalTime(after).tm_year + 1900);
}
