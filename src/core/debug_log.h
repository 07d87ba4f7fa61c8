#pragma once
// Diagnostic logs in the debug folder. Nothing reads them back, so every
// failure while writing is ignored.
#include <filesystem>
#include <string_view>

namespace moravel {

enum class LogStamp {
    BracketedIso,   // "[2026-01-02T03:04:05] message"
    BracketedSpace, // "[2026-01-02 03:04:05] message"
    PlainIso,       // "2026-01-02T03:04:05 message"
};

void append_log_line(const std::filesystem::path& file, std::string_view message,
                     LogStamp stamp = LogStamp::BracketedIso);
// Appends to `name` in the debug folder of the runtime paths.
void append_debug_log(std::string_view name, std::string_view message,
                      LogStamp stamp = LogStamp::BracketedIso);

}  // namespace moravel
