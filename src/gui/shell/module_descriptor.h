#pragma once
// What a module tells the shell about itself, once: its page frame, its place
// in the sidebar and in the build of the pages, whether the start-up preload
// takes it, whether its list draws thumbnails under the start-up limit, the
// report scopes it offers and the keys it keeps in the UI state. The shell
// reads descriptors and names no module; a module gives its own from
// ShellModule::descriptor(), and the program (apps/moravel) registers those
// of the sidebar keys without a module, which show the placeholder page.
#include "core/record.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace moravel::data {
class DataContext;
}

namespace moravel::gui {

class ShellModule;

// How the main window frames a page.
struct PageKind {
    std::string style = "Card";  // the named style of the frame
    int margin = 28;
    bool scrolls = false;  // the content scrolls inside the frame
    bool operator==(const PageKind&) const = default;
};

// The report rows of one part of an export, made on the export's worker with
// the fields chosen (a read of the data source may run there).
using ReportRowBuilder =
    std::function<std::vector<Record>(const data::DataContext& data, const std::vector<std::string>& fields)>;

// A scope of the report export that a module's ticked rows fill.
struct ReportScope {
    std::string key;  // the scope key of the report templates
    int place = 0;    // the place of its rows in the combined report (lower first)
    // User-interface thread: the ticked rows of the module's list, in list order.
    std::function<std::vector<Record>(ShellModule& module)> ticked_rows;
    // User-interface thread: what makes the report rows of those ticked rows.
    std::function<ReportRowBuilder(std::vector<Record> ticked)> report_rows;
};

// A key of the main window's UI state that a module keeps; the window reads it
// at start, keeps it and writes it back with the state.
struct UiStateKey {
    std::string key;
    // The stored value (null when missing) made one the module accepts.
    std::function<Json(const Json& stored)> normalize;
};

// The report rows of a scope whose ticked rows only need `display` each,
// made at once (nothing is read on the worker).
inline std::function<ReportRowBuilder(std::vector<Record>)> report_rows_each(
    std::function<Record(const Record&)> display) {
    return [display = std::move(display)](std::vector<Record> ticked) -> ReportRowBuilder {
        for (Record& row : ticked) row = display(row);
        return [rows = std::move(ticked)](const data::DataContext&, const std::vector<std::string>&) { return rows; };
    };
}

struct ModuleDescriptor {
    // The sidebar key. A module's is its key(); a placeholder's names the page.
    std::string key;
    PageKind page;
    // Its place in the default sidebar order (0 first); none: the place the
    // permission model's module list gives it (a key it lacks goes last).
    std::optional<int> sidebar_place;
    // Pages are built in ascending place; pages without one come last, in sidebar order.
    std::optional<int> build_place;
    // The start-up preload loads it (when it has a loader and the user may open it).
    bool preload = false;
    // Its list draws only the first thumbnails while the start-up preload runs.
    bool startup_thumbnail_limit = false;
    std::vector<ReportScope> report_scopes;
    std::vector<UiStateKey> ui_state_keys;
};

}  // namespace moravel::gui
