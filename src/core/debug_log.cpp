/*
 * Appends one stamped line per call, opening and closing the file each time, so no handle is held
 * between calls.
 */
#include "core/debug_log.h"

#include "core/paths.h"
#include "core/timeutil.h"

#include <fstream>

namespace moravel {

void append_log_line(const std::filesystem::path& file, std::string_view message, LogStamp stamp) {
    try {
        // The error_code overload keeps a folder failure from throwing, so the write is still
        // tried.
        std::error_code ec;
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
        std::string line;
        switch (stamp) {
            case LogStamp::BracketedIso: line = "[" + now_local_iso() + "] "; break;
            case LogStamp::BracketedSpace: line = "[" + now_local_text() + "] "; break;
            case LogStamp::PlainIso: line = now_local_iso() + " "; break;
        }
        line.append(message);
        line.push_back('\n');
        // Binary mode keeps the line end a bare "\n" on Windows too.
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << line;
    } catch (...) {
        // Diagnostic only.
    }
}

void append_debug_log(std::string_view name, std::string_view message, LogStamp stamp) {
    append_log_line(runtime_paths().debug_dir / std::string(name), message, stamp);
}

}  // namespace moravel
