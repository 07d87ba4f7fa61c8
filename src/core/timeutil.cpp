/*
 * Turns time points into text and keeps record stamps moving forward. The two now_ functions pass
 * the current time to format_local_time with different patterns, while format_utc_time does the
 * same work in UTC. revised_stamp hands over to stamp_second_after when the clock has not passed
 * the earlier stamp.
 */
#include "core/timeutil.h"

#include <cstdio>
#include <ctime>

namespace moravel {

std::string format_local_time(std::chrono::system_clock::time_point when, const char* pattern) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char buffer[128];
    // strftime returns 0 when the text does not fit the buffer, so an overlong pattern gives an
    // empty string.
    std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
    return std::string(buffer, n);
}

std::string format_utc_time(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char buffer[64];
    std::size_t n = std::strftime(buffer, sizeof buffer, TIMESTAMP_FORMAT, &tm);
    return std::string(buffer, n);
}

std::string now_local_text() { return format_local_time(std::chrono::system_clock::now(), TIMESTAMP_FORMAT); }

std::string now_local_iso() { return format_local_time(std::chrono::system_clock::now(), "%Y-%m-%dT%H:%M:%S"); }

std::string stamp_second_after(const std::string& stamp) {
    int year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(stamp.c_str(), "%d-%u-%u %u:%u:%u", &year, &month, &day, &hour, &minute, &second) != 6)
        return stamp;
    using namespace std::chrono;
    year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    if (!date.ok()) return stamp;
    // Calendar arithmetic carries the extra second through minute, day, month and leap year:
    // "2024-02-28 23:59:59" gives "2024-02-29 00:00:00".
    sys_seconds next = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + seconds(1);
    auto next_day = floor<days>(next);
    year_month_day next_date{next_day};
    hh_mm_ss<seconds> time{next - next_day};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(next_date.year()),
                  static_cast<unsigned>(next_date.month()), static_cast<unsigned>(next_date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buffer;
}

std::string revised_stamp(std::string now, const std::string& previous) {
    // Comparing as text gives time order because the fields are zero-padded and run from year to
    // second. An equal stamp also counts as not later.
    if (!previous.empty() && now <= previous) return stamp_second_after(previous);
    return now;
}

}  // namespace moravel
