#pragma once
// What every feature module gives the shell. The application object creates
// the modules in the fixed attaching order and owns them; the main window asks
// each for its page and relabels it at every change of language.
#include "core/record.h"

#include <QString>

#include <optional>
#include <string_view>

class QWidget;

namespace moravel::gui {

struct ListStateDescriptor;

class ShellModule {
public:
    virtual ~ShellModule() = default;

    // One of the sidebar's module keys ("purchase_order", "samples", ...).
    virtual std::string_view key() const = 0;
    // Fills the page's content frame once; widgets are created without texts,
    // which translate() sets.
    virtual void build_page(QWidget* content) = 0;
    // Sets every text in the current language. Only relabels: chosen keys,
    // typed input and rows on screen stay as they are.
    virtual void translate() = 0;

    // ---- optional hooks; the defaults mean "this module has none"

    // Where the list's filter, sort and extra rows live, for the UI state.
    virtual ListStateDescriptor* list_state() { return nullptr; }

    // Module data: whether it is loaded, and making sure it is (from the cache
    // or the data source, on a worker). Showing the page calls ensure_loaded().
    virtual bool has_loader() const { return false; }
    virtual bool data_loaded() const { return false; }
    virtual void ensure_loaded() {}

    // Manual refresh from the data source, keeping the selection by row identity.
    virtual bool has_refresh() const { return false; }
    virtual Json capture_selection() const { return Json(); }
    virtual void refresh_from_source() {}
    virtual void restore_selection(const Json& selection) {}
    // The module's own status line, when it shows one.
    virtual std::optional<QString> status_line() const { return std::nullopt; }
};

}  // namespace moravel::gui
