#include "core/timeutil.h"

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

}  // namespace moravel
