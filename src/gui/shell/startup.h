#pragma once
// What runs when the program starts: the start-up log, the failure hook, the
// reset token of the command line and the desktop entry of the vesko links.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::gui {

inline constexpr const char* STARTUP_DEBUG_LOG_NAME = "startup_debug.log";
inline constexpr const char* VESKO_DESKTOP_FILE = "moravel-vesko.desktop";

// The program's font for every window, the sign-in dialogs included: Segoe UI,
// else Liberation Sans with its narrow metrics (DejaVu Sans, much wider, would
// push the header out of one row). Sets the application's font; idempotent.
void use_program_font();

// One entry "[YYYY-MM-DDTHH:MM:SS] message" in the debug folder; failures ignored.
void append_startup_debug_log(std::string_view message);
// Installs std::set_terminate: a failure escaping the program is written to
// the start-up log with its report and the program ends with a failure status.
void install_startup_failure_hook();
// The report of the exception being handled: its kind and its text.
std::string describe_current_exception();

// The password-reset token of the command line: "--reset-token=TOKEN" (which
// ends the search, even empty) or "vesko://reset-password?token=TOKEN".
std::string extract_reset_token_from_args(const std::vector<std::string>& args);

// Writes the XDG desktop entry that opens vesko links with this program and
// makes it the handler of x-scheme-handler/vesko. Failures are ignored.
// `applications_dir` empty: $XDG_DATA_HOME/applications (~/.local/share/applications).
void register_vesko_protocol(const std::filesystem::path& program,
                             const std::filesystem::path& applications_dir = {});

}  // namespace moravel::gui
