#pragma once
// The sample editor: one sample request in four tabs (basic information,
// materials, processes, comments) and the cover page drawn from them, not modal, several open at once. It
// shows at once; the style options, colours and people lists are made on the
// runner and land while it shows, and Save waits for them. A tab's widgets are
// made when it is first shown: until then the editor holds its values as the
// tab would show them, and a save sends those. A save goes to the
// server on the runner: a new or copied sample under the id made when the
// editor opened, an edit as the fields the user changed with the values they
// opened with. The stored record goes to the session's sample store, so every
// list shows it, and the editor closes; a conflict keeps every input and
// opens the conflict dialog, any other failure is told in the status line.
#include "core/record.h"
#include "core/text_catalog.h"
#include "data/record_store.h"
#include "domain/samples/editor.h"
#include "gui/samples/sample_cover_build.h"
#include "gui/shell/detail_tab.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableView;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class RecordTableModel;
class SampleCoverTab;
class WidgetHost;

// The choices the editor offers, made on the runner.
struct SampleEditorLists {
    std::vector<domain::samples::SampleStyleOption> styles;
    domain::samples::StyleOptionIndex style_index;  // of `styles`
    // For the colours and picture of a chosen style: the tech-pack store's
    // rows read in place, held by the snapshot they belong to.
    data::Snapshot tech_pack_rows;
    domain::samples::RecordRefs tech_packs;
    std::vector<std::string> colors;
    std::map<std::string, std::vector<std::string>, std::less<>> people;  // mr_pic, pattern_pic, sewer_pic, ie_pic
    std::vector<std::string> sample_types;
};

class SampleEditor : public QDialog {
    Q_OBJECT
public:
    using Mode = domain::samples::SampleEditorMode;
    // `source`: the record of an edit or copy (empty for a new one);
    // `overlay`: values laid over it as the user's own edits (a journal's
    // save that met a conflict).
    SampleEditor(MoravelApp& app, QWidget* parent, Mode mode, const Record& source, const Record& overlay = {});
    ~SampleEditor() override;

    Mode mode() const { return mode_; }
    const std::string& record_id() const { return record_id_; }
    bool lists_ready() const { return lists_ready_; }
    // The stored record and the mode once a save landed (the module tells the status bar).
    std::function<void(const Record& saved, Mode mode)> on_saved;

    void save();

    // ---- for tests and the commands
    QTabWidget* tabs() const { return tabs_; }
    // A field of a tab not shown yet builds that tab.
    QWidget* field(const std::string& key);
    // Whether the tab (basic, materials, processes, comment) has its widgets.
    bool tab_built(const std::string& tab) const;
    QLineEdit* style_entry() const { return style_; }
    QListWidget* suggestions() const { return suggestions_; }
    RecordTableModel* item_model() const { return items_; }
    RecordTableModel* sewer_model() const { return sewers_; }
    QTableView* item_view() const { return item_view_; }
    QTableView* sewer_view() const { return sewer_view_; }  // none before its tab was shown
    QPushButton* save_button() const { return save_; }
    QPushButton* cancel_button() const { return cancel_; }
    QLabel* status_label() const { return status_; }
    QLabel* thumbnail() const { return thumbnail_; }
    SampleCoverTab* cover_tab() const { return cover_; }
    // The cover page's snapshot of the dialog; none without a style.
    std::optional<SampleCoverJob> cover_job() const;
    QString item_total() const;
    QString sewer_total_text() const { return sewer_total_text_; }
    void add_item_row();
    void remove_item_row(int row);
    void add_sewer_row();
    void remove_sewer_row(int row);
    // The values as the dialog holds them now.
    domain::samples::SampleEditorValues current_values() const;
    // Applies an option (none: clears the style).
    void apply_style_selection(const std::optional<domain::samples::SampleStyleOption>& option);
    // What a tab shows of a record (after a save elsewhere or a conflict's Reload).
    // `tab`: the tab whose base the fields were shown from.
    void show_fields(const std::string& tab, const std::vector<std::string>& fields, const Record& stored,
                     const std::vector<EditConflict>* conflicts);
    bool fields_edited(const std::string& tab, const std::vector<std::string>& fields) const;
    // The record as loaded, each field from the base of the tab that shows it.
    Record loaded_record() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QString tr_key(std::string_view key, const TextValues& values = {}) const;
    bool allowed() const;
    void build_window();
    void make_row_models();
    void build_tab(int index);
    // The held values of a tab just built, into its widgets.
    void show_held(std::size_t tab);
    QWidget* built_field(const std::string& key) const;
    // A field's text, into its widget or, its tab not built, held as the widget would give it back.
    void put_text(const std::string& key, const std::string& text);
    std::string text_of(const std::string& key) const;
    void show_checklist(const Record& checklist);
    // The people and sample types landed, offered by the pick lists of `fields` that are built.
    void offer_lists(const std::vector<std::string>& fields);
    void show_sewer_total(const QString& text);
    QWidget* build_basic(QWidget* frame);
    QWidget* build_materials(QWidget* frame);
    QWidget* build_processes(QWidget* frame);
    QWidget* build_comment(QWidget* frame);
    // The entry of a text field, of the kind its field has, known by its key.
    QWidget* entry(QWidget* parent, const std::string& key);
    void fill(const domain::samples::SampleEditorValues& values, const std::vector<std::string>* only = nullptr);
    void request_lists();
    void lists_landed(SampleEditorLists lists);
    void update_style_suggestions();
    void apply_suggestion();
    void style_left();
    void show_thumbnail();
    void update_item_rows();
    void items_changed();
    void sewers_changed(int row, const QString& key);
    void sync_single_sewer();
    void update_row_buttons();
    std::string resolve_selected_style_code() const;
    std::vector<std::string> color_options() const;
    void set_busy(bool busy);
    void landed(const DetailSaveOutcome& outcome, const Record& built);
    void show_tab(const std::string& key);
    void stored_elsewhere(const Record& stored);

    MoravelApp& app_;
    WidgetHost& host_;
    Mode mode_;
    Record source_;        // the record opened, as loaded: the bases of an edit
    std::string record_id_;  // an edit's id, or the id a new or copied sample takes
    std::string proposed_number_;
    bool lists_ready_ = false;
    SampleEditorLists lists_;
    std::optional<domain::samples::SampleStyleOption> selected_;
    std::string image_;
    std::vector<std::string> colors_;
    std::vector<std::string> sewer_auto_;  // per sewer row: the quantity the editor filled in itself
    std::vector<std::string> item_styles_seen_;
    bool filling_ = false;
    int label_width_ = 0;
    QPointer<QWidget> busy_guard_;
    data::RecordStore::Subscription store_note_;

    DetailTabSet set_;
    QLabel* heading_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
    QLineEdit* style_ = nullptr;
    QListWidget* suggestions_ = nullptr;
    QLineEdit* image_entry_ = nullptr;
    QLabel* thumbnail_ = nullptr;
    RecordTableModel* items_ = nullptr;
    RecordTableModel* sewers_ = nullptr;
    QTableView* item_view_ = nullptr;
    QTableView* sewer_view_ = nullptr;
    QPushButton* item_add_ = nullptr;
    QPushButton* item_remove_ = nullptr;
    QPushButton* sewer_add_ = nullptr;
    QPushButton* sewer_remove_ = nullptr;
    QLineEdit* item_total_ = nullptr;
    QLineEdit* sewer_total_ = nullptr;
    SampleCoverTab* cover_ = nullptr;
    std::map<std::string, QWidget*> fields_;
    std::map<std::string, std::pair<QCheckBox*, QLineEdit*>> checklist_;
    std::vector<bool> tab_built_;
    // The texts of the fields whose tab is not built, and its checklist, as
    // the widgets would give them back.
    std::map<std::string, std::string> held_;
    Record held_checklist_ = Record::object();
    QString sewer_total_text_;
};

}  // namespace moravel::gui
