#pragma once
// The download service's run log (latest_log.txt): every status line the
// user saw, in order, with its time. Three kinds of writers share it (the
// window's reset, the run's worker, background artwork downloads): each entry
// is one O_APPEND write under one lock, so entries never mix in a line.
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace moravel::plm {

using StatusCallback = std::function<void(const std::string&)>;

// The process's run log path; runtime_paths()'s unless a test sets another.
std::filesystem::path latest_log_path();
void set_latest_log_path(const std::filesystem::path& path);  // empty: back to the runtime path

// "[%Y-%m-%d %H:%M:%S] {message}\n", one write; the folder is made owner-only
// and the file 0600. Throws AppError when it cannot be written.
void download_tech_pack_append_latest_log(std::string_view message);
// The file replaced by the single entry "Bat dau phien chay moi".
void download_tech_pack_reset_latest_log();
// The log first, then the callback (when given) with the message unchanged.
void download_tech_pack_emit_status(const StatusCallback& status, std::string_view message);
// A context entry (when not empty), "Exception: {what}", then the trace of
// the exception (its type and text), ended by a line feed.
void download_tech_pack_log_exception(const std::exception& error, std::string_view context = {});

}  // namespace moravel::plm
