#pragma once
// The tech-pack list's record commands: Export Report, Add style, Delete Style
// (hide), Edit (the style editor) and Edit season. Every store runs on the
// app's runner. The style editor is one tab of the kit's DetailTabSet and
// saves through run_detail_save; the other dialogs keep Save disabled until
// the store answers. A dialog closes only on success. Edits
// send only what the user changed: a patch of fields (an emptied field is an
// explicit clear), removed source files with their own signatures, hidden
// styles added or removed one by one.
#include "core/record.h"
#include "core/record_edits.h"
#include "gui/shell/detail_tab.h"
#include "gui/shell/report_export.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLayout;

namespace moravel {
class MoravelApp;
namespace data {
class DataContext;
}
}  // namespace moravel

namespace moravel::gui {

class TechPackModule;

namespace techpack {

// The season and year a dialog shows for a style: the first non-empty of the
// given seasons and years, split into the season without year and the
// normalised year; a season ending in a separator and two or four digits loses
// that ending.
std::pair<std::string, std::string> shown_tech_pack_season(const std::vector<std::string>& seasons,
                                                           const std::vector<std::string>& years);

// The season fields of a patch: `season`, `season_year`, `season_display`,
// `style_identity` and only the `season` and `season_year` keys of `overview_data`.
Record tech_pack_season_patch(const std::string& style_code, const std::string& season, const std::string& year);

// The season of a style as record edits: the overview's season and year (what
// the dialogs show) as cells with the values of `loaded` (the record the
// dialog read; none for a style not stored), the top-level copies derived
// from them as changes. A style read without any overview season gets the
// whole patch as changes (a cell would not create a missing overview).
RecordEdits tech_pack_season_edits(const std::string& style_code, const std::string& season, const std::string& year,
                                   const std::optional<Record>& loaded);

class TechPackStyleEdit : public QObject {
    Q_OBJECT
public:
    TechPackStyleEdit(MoravelApp& app, TechPackModule& module);
    ~TechPackStyleEdit() override;

    // Adds Export Report, Add style, Delete Style and Edit, then what
    // `add_anchor` adds (the image search button), then Edit season.
    void add_toolbar_buttons(QLayout* toolbar, const std::function<void()>& add_anchor);
    void translate();

    // ---- commands of the toolbar
    void export_tech_pack_report();
    void delete_selected_tech_pack_styles();
    void edit_selected_tech_pack_row();
    void open_add_tech_pack_style_dialog();
    void open_edit_selected_tech_pack_season_dialog();

    // The report rows the list offers (every shown row) and the ticked ones among them.
    std::vector<Record> offered_report_rows() const;
    std::vector<Record> ticked_report_rows() const;

    // The save dialog of the report; tests replace it.
    ReportFileChooser choose_report_file;

    // ---- parts, for tests
    QPushButton* button(const std::string& key) const;
    struct EditorWidgets {
        QPointer<QDialog> dialog;
        std::map<std::string, QPointer<QLineEdit>> lines;
        std::map<std::string, QPointer<QPlainTextEdit>> notes;
        QPointer<QComboBox> season;
        QPointer<QLineEdit> season_year;
        QPointer<QPlainTextEdit> source_files;
        QPointer<QLabel> message;
        QPointer<QPushButton> save, close;
    };
    struct SeasonWidgets {
        QPointer<QDialog> dialog;
        QPointer<QLineEdit> style;  // Add style only
        QPointer<QLabel> count;     // Edit season only
        QPointer<QComboBox> season;
        QPointer<QLineEdit> season_year;
        QPointer<QLabel> message;
        QPointer<QPushButton> save, close;
    };
    const EditorWidgets& editor() const { return editor_; }
    const SeasonWidgets& add_dialog() const { return add_; }
    const SeasonWidgets& season_dialog() const { return season_; }
    // Stores still running (tests wait for none).
    int running() const { return running_; }
    // The editor's tab of the kit (tests).
    DetailTab* editor_tab() const { return editor_detail_.find(EDITOR_TAB); }

private:
    bool allowed(std::string_view action_key) const;
    QString qt(std::string_view key) const;
    // The style's record in the library, or none.
    std::optional<Record> library_record(const std::string& style_code) const;
    std::vector<std::string> season_choices(const std::string& include) const;
    // Runs `work` on a worker over a copy of the data context; `done` gets its
    // result, or the failure's text, on the user-interface thread.
    void run_store(std::function<Json(const data::DataContext&)> work,
                   std::function<void(const Json& result, const std::string& error)> done);
    static constexpr const char* EDITOR_TAB = "style";
    void save_editor();
    // What the editor's Save sends: the boxes the user changed, each with its
    // value in `base` (the record the editor opened with; empty for a style
    // not stored), and the source files by entry.
    DetailChangeSet editor_change_set(const Record& base) const;
    bool editor_has_edits() const;
    void save_add_style();
    void save_season();
    void finish_season(const std::vector<Record>& updated, const std::vector<std::string>& errors,
                       const std::vector<std::string>& failed);
    SeasonWidgets build_season_dialog(const QString& title, bool with_style, int min_height);

    MoravelApp& app_;
    TechPackModule& module_;
    std::map<std::string, QPointer<QPushButton>> buttons_;
    EditorWidgets editor_;
    // The editor's one tab, with the record it opened with as its base. What
    // the editor showed when it opened: field texts and the record's source
    // files with their signatures.
    DetailTabSet editor_detail_;
    std::string editor_style_code_;
    std::map<std::string, std::string> editor_initial_;
    std::vector<std::string> editor_initial_files_;
    Record editor_initial_sources_;
    SeasonWidgets add_;
    SeasonWidgets season_;
    // Edit season's snapshot: the styles it was opened for, and their records
    // as read then (the bases of the save).
    std::vector<std::string> season_styles_;
    std::map<std::string, Record> season_loaded_;
    // Reload in the editor's conflict dialog: the stored record becomes the
    // editor's, keeping the user's edits of the fields that did not conflict.
    void reload_editor(const Record& stored, const std::vector<EditConflict>& conflicts);
    int running_ = 0;
    bool season_running_ = false;
    bool hide_running_ = false;
    bool export_running_ = false;
};

}  // namespace techpack
}  // namespace moravel::gui
