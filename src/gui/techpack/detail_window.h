#pragma once
// The "Tech Pack Detail" window: one per style, kept (hidden) when closed and
// shown again on the next opening unless the style's stored record changed.
// Only Overview is built on opening; every other tab is built the first time
// it is selected and then stays built. The window cache lives on the
// application object.
#include "core/record.h"
#include "gui/techpack/detail_export.h"
#include "gui/techpack/detail_state.h"
#include "gui/widgets/widget_host.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;

namespace moravel {
class MoravelApp;
namespace data {
class DataContext;
}
}  // namespace moravel

namespace moravel::gui {

struct TechPackDetailTabName {
    const char* key;
    const char* text_key;
};
extern const std::vector<TechPackDetailTabName> TECH_PACK_DETAIL_TABS;

// A step that runs on the save's worker after the edits are stored (POM
// translations, consumption syncs); it throws on failure.
using TechPackDetailFollowUp = std::function<void(const data::DataContext& ctx, const Record& saved)>;

class TechPackDetailWindow : public QWidget {
    Q_OBJECT
public:
    TechPackDetailWindow(MoravelApp& app, std::string cache_key, std::shared_ptr<Record> row, std::string stamp,
                         QWidget* parent);
    ~TechPackDetailWindow() override;

    MoravelApp& app() const { return app_; }
    TechPackDetailState& state() { return *state_; }
    const std::string& cache_key() const { return cache_key_; }
    const std::string& record_stamp() const { return stamp_; }
    void set_record_stamp(std::string stamp) { stamp_ = std::move(stamp); }
    const std::shared_ptr<Record>& row() const { return row_; }
    QTabWidget* notebook() const { return notebook_; }
    QPushButton* export_button() const { return export_button_; }
    QPushButton* edit_button() const { return edit_button_; }
    QPushButton* save_button() const { return save_button_; }
    // The header's notice that edit mode is on (hidden while it is off).
    QLabel* edit_mode_label() const { return edit_mode_label_; }
    void show_edit_mode(bool editing);
    WidgetHost& host() { return host_; }
    QWidget* tab_frame(const std::string& key) const;
    // Times each tab was built (tests: a tab is built once).
    int build_count(const std::string& key) const;
    // The record a built tab was built from (the base of its change set), or null.
    const Record* base_of(const std::string& tab) const;
    // Added to a save's worker for the tab saved (none by default).
    std::function<TechPackDetailFollowUp(const std::string& tab)> follow_up_for_tab;
    // Asks where Export TP writes (the save dialog by default).
    TechPackExportFileChooser choose_export_file;

    // Builds the content (header, loading card, notebook, Overview).
    void build();
    // Any registered value differs from what its tab showed.
    bool has_unsaved_edits() const;
    // Marks what `tab` registered as saved (its values become the new base).
    void mark_tab_saved(const std::string& tab);
    // The PLM sync's hook: the saved record's attachments into the window.
    void update_synced_attachments(const Record& saved_record);
    // Builds a tab now (what the first selection does after its delay).
    void render_tab(const std::string& key);
    // Builds a built tab again from the row, in the edit mode it had.
    void redraw_tab(const std::string& key);
    // A stored record of the style came in (already the row): the built tabs
    // without unsaved edits show it.
    void show_pushed_record(const Record& record);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void progress(const QString& message);
    void on_tab_changed();
    void show_open_failure(const std::exception& failure);
    void show_tab_failure(QWidget* frame, const std::string& key, const std::exception& failure);

    MoravelApp& app_;
    WidgetHost& host_;  // the application's
    std::string cache_key_;
    std::shared_ptr<Record> row_;
    std::string stamp_;
    std::unique_ptr<TechPackDetailState> state_;
    QPointer<QTabWidget> notebook_;
    QPointer<QPushButton> export_button_, edit_button_, save_button_;
    QPointer<QLabel> edit_mode_label_;
    QPointer<QWidget> loading_card_;
    QPointer<QPlainTextEdit> loading_log_;
    std::map<std::string, QPointer<QWidget>> frames_;
    std::map<std::string, int> build_counts_;
    bool built_ = false;
};

// Shows the style's cached window, or builds a new one. `list_row` is a list
// row (at least `style_code`), overlaid with the style's stored record.
TechPackDetailWindow* open_tech_pack_detail_window(MoravelApp& app, const Record& list_row);

// Replaces the builder of one tab in windows built from now on; nullptr gives
// the tab its own builder back. Lets a test see a tab whose build fails.
using TechPackTabBuilder = void (*)(QWidget*, const Record&, TechPackDetailState&);
void override_tech_pack_tab_builder(const std::string& key, TechPackTabBuilder builder);
// The live window cached for a style code (any form), or null.
TechPackDetailWindow* find_tech_pack_detail_window(MoravelApp& app, const std::string& style_code);
// The cache key of a row: its normalised style code, else its display text.
std::string tech_pack_detail_cache_key(const Record& row);

// Puts a saved record into the open window of its style: new record stamp,
// the row's content replaced in place, and the tabs without unsaved edits
// showing it (the one in view at once, the others when selected).
void update_cached_tech_pack_detail_record(MoravelApp& app, const Record& record);
// Puts a saved record into the library (and the open window); with
// `refresh_views` also rebuilds the style's list row. Gives the normalised
// record (empty for a non-map, a copy for a record without style code).
Record upsert_tech_pack_detail_library_record(MoravelApp& app, const Record& record, bool refresh_views = true);

// "overview" unless the notebook shows another known tab.
std::string get_current_tech_pack_detail_tab_key(const TechPackDetailState& state);
// On needs action.tech_pack.detail_edit; off always works.
void toggle_tech_pack_detail_edit_mode(TechPackDetailState& state, bool enabled);

}  // namespace moravel::gui
