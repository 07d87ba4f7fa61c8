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

// "YYYY-MM-DD HH:MM:SS" one second later; the text itself when it does not read.
std::string stamp_second_after(const std::string& stamp);
// `now`, or one second after `previous` when `now` is not later: a revised
// record's time moves on even within one second, so a list or a delete that
// read the earlier time tells the record changed.
std::string revised_stamp(std::string now, const std::string& previous);

}  // namespace moravel
