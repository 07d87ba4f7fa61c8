#pragma once
// The Tools page: the tool home with a button per tool, the report builder
// (which columns, in which order, each report workbook takes) and the place of
// the download tool. The three views are built once and only shown and
// hidden, so each keeps its content; the view shown is kept in the UI state.
//
// The builder's templates are read once at start on the runner and stored
// through the data source, all six scopes at once. The exports ask the module
// for a scope's fields (ReportTemplatesSource), so they take its unsaved edits.
#include "domain/admin/report_builder.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/report_export.h"
#include "gui/shell/shell_module.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QListView;
class QStringListModel;
class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class AdjustThemeDialog;
class DownloadTool;

class ToolModule : public QObject, public ShellModule, public ReportTemplatesSource {
    Q_OBJECT
public:
    explicit ToolModule(MoravelApp& app);
    ~ToolModule() override;

    std::string_view key() const override { return "tool"; }
    ModuleDescriptor descriptor() const override;
    void build_page(QWidget* content) override;
    void translate() override;

    // ---- views
    void show_tool_home();
    // Nothing without the right to use the builder.
    void show_tool_report_builder();
    // Nothing without the right to use the download tool.
    void show_tool_download_tech_pack();
    const std::string& tool_view() const { return view_; }
    void open_adjust_theme_dialog();
    AdjustThemeDialog* theme_dialog() const;

    // ---- the builder
    std::optional<std::vector<std::string>> set_report_scope(const std::string& scope) override;
    const domain::ReportBuilderState& builder_state() const { return state_; }
    // The stored templates have been read.
    bool templates_loaded() const { return loaded_; }
    // A store write of the builder or the theme is under way.
    bool saving() const { return saving_; }
    void update_report_target_summary();
    void add_report_field();
    void add_all_report_fields();
    void remove_report_field();
    void remove_all_report_fields();
    void move_report_field_up();
    void move_report_field_down();
    void save_report_template_action();
    void reset_report_template();
    // "Export Combine": the ticked rows of every list with the fields of "all".
    void export_combine();
    ReportFileChooser choose_save_file;

    // ---- parts, for the tests
    QWidget* home_view() const { return home_; }
    QWidget* builder_view() const { return builder_; }
    QWidget* download_view() const { return download_; }
    // The download tool's form, log and run.
    DownloadTool* download_tool() const { return download_tool_; }
    QListView* saved_templates_list() const { return saved_list_; }
    QListView* available_list() const { return available_list_; }
    QListView* selected_list() const { return selected_list_; }
    QComboBox* scope_choice() const { return scope_box_; }
    QLabel* target_summary() const { return summary_; }
    QPushButton* button(const std::string& text_key) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool allowed(std::string_view action_key) const;
    void show_view(const std::string& view);
    void begin_loading_templates();
    void refresh_report_listboxes(std::optional<std::size_t> selected_line = std::nullopt);
    void refresh_saved_templates_listbox();
    void show_scope_texts();
    void apply_edit(domain::ReportFieldEdit edit);
    // Stores every scope's list on the runner; `done` says what landed.
    void store_templates(const char* title_key, const char* message_key);
    void update_builder_buttons();
    const QString& field_label(const std::string& field);
    void report_targets_changed();

    MoravelApp& app_;
    domain::ReportBuilderState state_;
    bool loaded_ = false;
    bool loading_ = false;
    bool saving_ = false;
    std::uint64_t save_request_ = 0;
    std::string view_ = "home";
    // The lists were changed while the builder was hidden: its summary is
    // refreshed once when it shows.
    bool summary_stale_ = true;
    bool summary_queued_ = false;
    bool targets_watched_ = false;

    QWidget* home_ = nullptr;
    QWidget* builder_ = nullptr;
    QWidget* download_ = nullptr;
    QLabel* home_title_ = nullptr;
    QLabel* home_hint_ = nullptr;
    QLabel* builder_title_ = nullptr;
    QLabel* builder_subtitle_ = nullptr;
    QLabel* saved_caption_ = nullptr;
    QLabel* available_caption_ = nullptr;
    QLabel* selected_caption_ = nullptr;
    QLabel* target_label_ = nullptr;
    QLabel* scope_label_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* download_title_ = nullptr;
    QLabel* download_subtitle_ = nullptr;
    DownloadTool* download_tool_ = nullptr;  // a child of the download view
    QListView* saved_list_ = nullptr;
    QListView* available_list_ = nullptr;
    QListView* selected_list_ = nullptr;
    QStringListModel* saved_model_ = nullptr;
    QStringListModel* available_model_ = nullptr;
    QStringListModel* selected_model_ = nullptr;
    // The label of each field in the current language, made when first shown.
    std::map<std::string, QString, std::less<>> labels_;
    QComboBox* scope_box_ = nullptr;
    std::vector<std::pair<QPointer<QPushButton>, std::string>> buttons_;
    QPointer<AdjustThemeDialog> theme_dialog_;
};

}  // namespace moravel::gui
