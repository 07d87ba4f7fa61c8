#pragma once
// Time stamps the client sets: local time, one format everywhere.
#include <chrono>
#include <string>

namespace moravel {

inline constexpr const char* TIMESTAMP_FORMAT = "%Y-%m-%d %H:%M:%S";

// Local time as "%Y-%m-%d %H:%M:%S".
std::string now_local_text();
// Local time as "%Y-%m-%dT%H:%M:%S" (debug logs, inspection records).
std::string now_local_iso();
// Any time point formatted in local time with a strftime pattern.
std::string format_local_time(std::chrono::system_clock::time_point when, const char* pattern);
// UTC time as "%Y-%m-%d %H:%M:%S" (the form the SQLite store writes itself).
std::string format_utc_time(std::chrono::system_clock::time_point when);

}  // namespace moravel
