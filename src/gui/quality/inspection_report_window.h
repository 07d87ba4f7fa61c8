#pragma once
// The inspection report window: an inspector starts a booked inspection,
// marks the check items, adds measurement photos and defects, sets the
// results, follows a preview of the PDF, saves drafts, completes it and
// exports the PDF. It opens at once and reads the inspection by its id and
// the defect library in the background. Its six tabs give what the user
// changed by the edit protocol; every save goes through the server, whose
// answer the inspection store takes, so the quality tab shows it at once.
#include "core/record.h"
#include "core/text_catalog.h"
#include "gui/shell/detail_tab.h"

#include <QPointer>
#include <QWidget>

#include <array>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTableView;
class QTemporaryDir;
class QVBoxLayout;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class QaModule;
class MeasurementView;
class DefectListModel;
class DefectEditor;
class CheckItemModel;

class InspectionReportWindow : public QWidget {
    Q_OBJECT
public:
    // `inspection`: the quality tab's copy, with its lead style's picture.
    InspectionReportWindow(MoravelApp& app, QaModule& module, Record inspection, QWidget* parent);
    ~InspectionReportWindow() override;

    // Every text in the language now chosen (the shell calls it at a change).
    void translate();
    void start_inspection();
    void save_report(bool complete);
    void export_pdf();
    void refresh_preview();
    // The form as a report (the overall result derived where the user chose none);
    // without `lists`, its fields alone (no marks, photos or defects).
    Record collect(bool lists = true);

    bool loaded() const { return loaded_; }
    bool started() const { return started_; }
    bool editable() const { return editable_; }
    bool busy() const { return running_ > 0; }
    const Record& inspection() const { return inspection_; }
    const std::vector<Record>& library() const { return library_; }
    // The check item's status as the form holds it.
    std::string check_status(const std::string& label) const;
    void toggle_check(const std::string& label, const std::string& status);
    void add_measurement_images(const std::vector<std::string>& paths);
    // Opens the editor (tests drive it) for a new entry or the selected one.
    DefectEditor* open_defect_editor(bool edit_selected);
    void delete_selected_defect();
    const std::vector<Json>& defects() const;
    int preview_generation() const { return preview_generation_; }
    int preview_pages() const { return preview_pages_; }
    bool preview_running() const { return preview_jobs_ > 0; }
    std::string preview_folder() const;

    // Where Export asks for its file and Add image for photos (tests answer them).
    std::function<QString(const QString& proposed)> choose_export_path;
    std::function<QStringList()> choose_images;

    // ---- widgets
    QTabWidget* tabs() const { return tabs_; }
    QLabel* status_line() const { return status_; }
    QPushButton* start_button() const { return start_; }
    QPushButton* save_button() const { return save_; }
    QPushButton* complete_button() const { return complete_; }
    QPushButton* export_button() const { return export_; }
    QLineEdit* field(const std::string& key) const;
    QComboBox* result_choice(const std::string& key) const;
    QPlainTextEdit* corrective_action() const { return action_; }
    MeasurementView* measurement() const { return measurement_; }
    QTableView* defect_table() const { return defect_table_; }
    QTableView* check_table(int which) const { return check_tables_[which]; }
    QLabel* defect_result_line() const { return defect_result_; }
    QLabel* status_value() const { return status_value_; }
    QPushButton* zoom_button(const char* which) const;
    QPushButton* measurement_button(const char* which) const;
    QPushButton* defect_button(const char* which) const;
    QWidget* preview_pages_widget() const { return preview_inner_; }
    QWidget* action_bar() const { return actions_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Outcome;
    // A text of the window's that follows the language.
    struct Label {
        QPointer<QWidget> widget;
        std::string key;
        std::string fallback;
        bool colon = false;
    };
    template <class W>
    W* labelled(W* widget, std::string key, std::string fallback, bool colon = false) {
        labels_.push_back({widget, std::move(key), std::move(fallback), colon});
        apply_label(labels_.back());
        return widget;
    }
    void apply_label(const Label& label);
    // The status lines, kept as their text keys so that a change of language says the same.
    void show_status(std::string key = {}, std::string fallback = {}, TextValues values = {});
    void show_preview_status(std::string key = {}, std::string fallback = {}, TextValues values = {});
    void show_defect_totals(const std::string& result);
    void build();
    QWidget* build_basic();
    QWidget* build_checks();
    QWidget* build_measurement();
    QWidget* build_defects();
    QWidget* build_overall();
    QWidget* build_preview();
    void load();
    void loaded(const Record& stored, std::vector<Record> library, const std::string& error);
    // `lists`: where the defects and measurement photos are read (the report itself when null).
    void fill_form(const Record& report, const Json* lists = nullptr);
    void apply_access();
    void set_form_editable(bool editable);
    void redraw_defects();
    void label_orders();
    void update_overall();
    void show_record(Record stored);
    void landed_save(struct DetailSaveOutcome& outcome, bool complete);
    void reload_after_conflict(const Record& stored, const std::vector<EditConflict>& conflicts);
    void hand_to_store(const Record& stored);
    void error_box(const QString& text);
    RecordEdits report_edits() const;
    QString text(std::string_view key, std::string_view fallback, const TextValues& values = {}) const;
    void add_tab(const char* key, QWidget* page, std::function<RecordEdits(const Record& base)> edits);

    MoravelApp& app_;
    QaModule& module_;
    Record inspection_;
    std::string inspection_id_;
    // What every tab's changes are made against: the report as stored, held
    // once for the six tabs (a report of many defects is costly to copy).
    Record base_ = Record{{"inspection_report", Record::object()}};
    Record checks_ = Record::object();  // the report as stored when the form was filled
    std::vector<std::optional<std::size_t>> defect_origins_;  // each row's entry in the base, if any
    std::vector<Record> library_;
    bool loaded_ = false;
    bool started_ = false;
    bool editable_ = false;
    bool overall_chosen_ = false;
    bool filling_ = false;
    int running_ = 0;
    int preview_generation_ = 0;
    int preview_pages_ = 0;
    int preview_jobs_ = 0;
    std::string season_;
    std::vector<Label> labels_;
    std::string status_key_, status_fallback_, preview_status_key_, preview_status_fallback_;
    TextValues status_values_, preview_status_values_;
    std::array<long long, 3> defect_totals_ = {0, 0, 0};
    mutable std::optional<Record> collected_;  // the form's report while a change set is made
    Json shown_orders_;
    QString shown_orders_language_;
    std::string shown_picture_;
    std::shared_ptr<QTemporaryDir> preview_dir_;
    DetailTabSet tab_set_;

    QLabel* title_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* complete_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* close_top_ = nullptr;
    QWidget* actions_ = nullptr;
    QLabel* status_value_ = nullptr;
    QLabel* style_photo_ = nullptr;
    std::vector<std::pair<QLabel*, QLabel*>> info_pairs_;
    std::map<std::string, QLineEdit*> fields_;
    std::map<std::string, QComboBox*> results_;
    QPlainTextEdit* action_ = nullptr;
    QTableView* order_table_ = nullptr;
    CheckItemModel* check_models_[2] = {nullptr, nullptr};
    QTableView* check_tables_[2] = {nullptr, nullptr};
    MeasurementView* measurement_ = nullptr;
    QLabel* zoom_label_ = nullptr;
    std::map<std::string, QPushButton*> zoom_buttons_, measurement_buttons_, defect_buttons_;
    DefectListModel* defect_model_ = nullptr;
    QTableView* defect_table_ = nullptr;
    QLabel* defect_result_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QLabel* preview_status_ = nullptr;
    QScrollArea* preview_area_ = nullptr;
    QWidget* preview_inner_ = nullptr;
    QVBoxLayout* preview_layout_ = nullptr;
    std::vector<QWidget*> form_widgets_;
};

}  // namespace moravel::gui
