/*
 * Prepares the process at start-up: it sets the font, reports fatal failures, reads a
 * password-reset token and registers the vesko link scheme. The terminate handler joins a call
 * trace with the description of the current exception and sends both to the start-up log and to
 * standard error. Token search takes the arguments in order and hands vesko links to a small query
 * parser with form decoding. Registration writes the desktop entry first and then names it in the
 * user's handler list. The hook covers just the failures that come after its installation.
 */
#include "gui/shell/startup.h"

#include "core/debug_log.h"
#include "core/fileutil.h"
#include "core/text.h"

#include <QApplication>
#include <QFont>

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <typeinfo>

namespace fs = std::filesystem;

namespace moravel::gui {

void use_program_font() {
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"), {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    QFont base = QApplication::font();
    if (base.families() == QStringList{QStringLiteral("Segoe UI")}) return;
    // The copy of the current font keeps its size and weight; just the family list is replaced.
    base.setFamilies({QStringLiteral("Segoe UI")});
    QApplication::setFont(base);
}

void append_startup_debug_log(std::string_view message) {
    append_debug_log(STARTUP_DEBUG_LOG_NAME, message, LogStamp::BracketedIso);
}

namespace {

// A name that cannot be demangled is returned as it is. __cxa_demangle allocates its result with
// malloc, so it is copied and then freed here; free accepts the null of a failed call.
std::string demangle(const char* name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = (status == 0 && readable) ? readable : name;
    std::free(readable);
    return result;
}

std::string call_trace() {
    void* frames[64];
    int count = backtrace(frames, 64);
    // The symbols come as one malloc block, so freeing the array frees the texts too. On a null
    // result each frame is still listed, as "?".
    char** names = backtrace_symbols(frames, count);
    std::string trace = "Call trace (most recent call first):\n";
    for (int i = 0; i < count; ++i) trace += std::string("  ") + (names ? names[i] : "?") + "\n";
    std::free(names);
    return trace;
}

[[noreturn]] void on_terminate() {
    // The exception that caused the termination still counts as current here, so it can be
    // described. Termination without one is reported as "(no exception)".
    std::string report = call_trace() + describe_current_exception();
    append_startup_debug_log("unhandled exception\n" + report);
    std::cerr << "unhandled exception\n" << report << std::endl;
    // A terminate handler must not return. _Exit skips static destructors and exit handlers, which
    // could fail again in a broken process; the log and the flushed standard error are written
    // before it.
    std::_Exit(EXIT_FAILURE);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding: "+" is a blank, "%XY" a byte; a broken escape stays as written.
std::string form_unquote(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // "%2B" becomes 2 * 16 + 11 = 43, a plus sign. It goes straight to the output and is
            // not read again as a blank.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The first non-blank value of `field` in a vesko link's query, trimmed.
std::string reset_token_of_link(std::string_view link) {
    std::string_view rest = link.substr(std::string_view("vesko://").size());
    std::size_t end = rest.find_first_of("?#");
    std::string target = to_lower_ascii(std::string(rest.substr(0, end)));
    while (!target.empty() && target.front() == '/') target.erase(target.begin());
    while (!target.empty() && target.back() == '/') target.pop_back();
    // If "#" comes before any "?", the rest is a fragment and there is no query to read.
    if (target != "reset-password" || end == std::string_view::npos || rest[end] != '?') return {};
    std::string_view query = rest.substr(end + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        // The query is split before it is decoded, so an escaped separator stays inside its value:
        // "token=a%26b" gives "a&b".
        std::string_view pair = query.substr(0, amp);
        std::size_t eq = pair.find('=');
        // A field without a value is passed over.
        if (eq != std::string_view::npos && form_unquote(pair.substr(0, eq)) == "token")
            return trim(form_unquote(pair.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return {};
}

}  // namespace

std::string describe_current_exception() {
    // The type comes from the C++ runtime and is therefore known even for a thrown value that is
    // no std::exception: throwing an int yields "int: (not a standard exception)".
    std::type_info* kind = abi::__cxa_current_exception_type();
    if (!kind) return "(no exception)\n";
    std::string text;
    try {
        std::exception_ptr current = std::current_exception();
        if (current) std::rethrow_exception(current);
    } catch (const std::exception& error) {
        text = error.what();
    } catch (...) {
        text = "(not a standard exception)";
    }
    return demangle(kind->name()) + ": " + text + "\n";
}

void install_startup_failure_hook() { std::set_terminate(on_terminate); }

std::string extract_reset_token_from_args(const std::vector<std::string>& args) {
    // Starts at 1 because the first argument is the program itself.
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string arg = trim(args[i]);
        if (arg.empty()) continue;
        // Cuts at the first "=", so a token may contain that sign: "--reset-token=ab=cd" gives
        // "ab=cd".
        if (arg.rfind("--reset-token=", 0) == 0) return trim(arg.substr(arg.find('=') + 1));
        if (arg.rfind("vesko://", 0) == 0) {
            std::string token = reset_token_of_link(arg);
            // A link without a usable token does not end the search; a later argument may still
            // supply one.
            if (!token.empty()) return token;
        }
    }
    return {};
}

namespace {

// A desktop entry's Exec field: every argument quoted, with \, ", ` and $ escaped.
std::string desktop_exec_quote(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

void register_vesko_protocol(const fs::path& program, const fs::path& applications_dir) {
    try {
        // A variable that is set but empty counts as unset. Without HOME as well the result is an
        // empty path, which stops the registration below.
        auto env_dir = [](const char* name, const char* fallback_below_home) -> fs::path {
            if (const char* value = std::getenv(name); value && *value) return value;
            if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / fallback_below_home;
            return {};
        };
        fs::path dir = applications_dir.empty() ? env_dir("XDG_DATA_HOME", ".local/share") / "applications"
                                                : applications_dir;
        // The handler list lives in the configuration folder; a test folder holds both.
        fs::path config_dir = applications_dir.empty() ? env_dir("XDG_CONFIG_HOME", ".config") : applications_dir;
        // An empty base joined with "applications" leaves just that relative name; writing there
        // would put files into the current directory.
        if (dir.empty() || dir == "applications" || config_dir.empty()) return;

        // "%%" in Exec is a literal percent sign; a program path may hold one.
        std::string exec;
        // The doubling is applied to the quoted path alone; the " %u" added later must keep its
        // single percent sign, since it stands for the link to open.
        for (char c : desktop_exec_quote(program.string())) exec += (c == '%') ? std::string("%%") : std::string(1, c);
        atomic_write_file(dir / VESKO_DESKTOP_FILE,
                          "[Desktop Entry]\nType=Application\nName=Brantel ERP App\n"
                          "Comment=Opens Brantel ERP App links\nExec=" + exec + " %u\nTerminal=false\n"
                          "NoDisplay=true\nMimeType=x-scheme-handler/vesko;\n");

        fs::path list = config_dir / "mimeapps.list";
        std::string content = read_file(list).value_or("");
        const std::string line = std::string("x-scheme-handler/vesko=") + VESKO_DESKTOP_FILE;
        std::string updated;
        // in_defaults tells whether the current line belongs to [Default Applications]; placed
        // makes sure our line is written once, even if that section appears twice.
        bool in_defaults = false, placed = false;
        std::size_t pos = 0;
        while (pos < content.size()) {
            std::size_t nl = content.find('\n', pos);
            std::string current = content.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            pos = nl == std::string::npos ? content.size() : nl + 1;
            if (!current.empty() && current.front() == '[') {
                // The next section header closes the defaults, so our line goes in just before it:
                // "[Default Applications]", "a=b", "[X]" becomes "[Default Applications]", "a=b",
                // our line, "[X]".
                if (in_defaults && !placed) updated += line + "\n", placed = true;
                in_defaults = trim(current) == "[Default Applications]";
            } else if (in_defaults && current.rfind("x-scheme-handler/vesko=", 0) == 0) {
                continue;  // our line replaces an older choice
            }
            updated += current + "\n";
        }
        // Here the defaults were the last section and no later header triggered the insertion. The
        // line after this one covers a list without such a section, or an empty one.
        if (in_defaults && !placed) updated += line + "\n", placed = true;
        if (!placed) updated += "[Default Applications]\n" + line + "\n";
        // A second run moves nothing and yields the same text, so the user's list is not rewritten
        // at each start.
        if (updated != content) atomic_write_file(list, updated);
    } catch (...) {
    }
}

}  // namespace moravel::gui
