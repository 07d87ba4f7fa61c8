#pragma once
// Column order and hidden columns of a table, per account and table, with the
// column dialog, the header strip with its gear button and aligned footers.
#include "core/record.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/widget_host.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTreeWidget;

namespace moravel {
}

namespace moravel::gui {

struct ColumnLayout {
    std::vector<std::string> order;
    std::vector<std::string> hidden;
    Json to_json() const;
    bool operator==(const ColumnLayout&) const = default;
};

// Reconciles a stored layout with the table's columns.
ColumnLayout normalize_columns(const std::vector<std::string>& columns, const Json& saved);

// A table property (a QVariantMap of earlier key -> key) for columns that a
// stored layout may still name by an earlier key; set before the layout is read.
inline constexpr const char* EARLIER_COLUMN_KEYS_PROPERTY = "column_settings_earlier_keys";
// The stored layout with those keys renamed.
Json rename_saved_columns(Json saved, const std::map<std::string, std::string>& earlier_keys);

// data_dir/table_preferences/<sha256 of the account text>/<table key>.json
std::filesystem::path table_preferences_path(const std::filesystem::path& data_dir, const std::string& account_text,
                                             const std::string& table_key);

// Where a model/view table keeps its layout (a window's remembered state):
// `load` gives what `store` was last handed ({"order", "hidden"}), or null.
struct ColumnLayoutStore {
    std::function<Json()> load;
    std::function<void(const Json& layout)> store;
};

class TableColumnSettings : public QObject {
    Q_OBJECT
public:
    // Owned by the table; ends with it.
    TableColumnSettings(WidgetHost& host, DataTable* tree, const QString& table_key,
                        std::function<void()> on_layout = {});
    // A table over its own model: `columns` names the model's columns in
    // order, headings from the model; the layout is kept in `store`.
    TableColumnSettings(WidgetHost& host, QTreeView* view, std::vector<std::string> columns, ColumnLayoutStore store);
    ~TableColumnSettings() override;

    const std::vector<std::string>& columns() const { return columns_; }
    const std::filesystem::path& path() const { return path_; }
    bool has_image() const { return has_image_; }
    DataTable* tree() const { return tree_; }

    ColumnLayout state;
    ColumnLayout draft;

    void apply_layout();
    void save();
    void translate();
    void open();
    void render();
    QDialog* dialog() const { return dialog_; }
    QTreeWidget* dialog_list() const { return list_; }

    // Dialog actions on the working copy.
    void toggle(const std::string& column);
    void move_selected(int delta);
    void reset_draft();
    void apply_draft();
    void select(const std::string& column);
    std::string selected() const;

    // Waits for this table's handed-over writes (tests and shutdown).
    bool wait_for_writes(std::chrono::milliseconds timeout) const;

private:
    void build_dialog();
    bool list_event(QObject* watched, QEvent* event);
    void report_save_error();

    QString heading_of(const std::string& column) const;
    QWidget* table_widget() const;

    WidgetHost& host_;
    QPointer<DataTable> tree_;
    QPointer<QTreeView> view_;  // a table over its own model
    ColumnLayoutStore store_;
    QString table_key_;
    std::function<void()> on_layout_;
    std::vector<std::string> columns_;
    bool has_image_ = false;
    std::filesystem::path path_;
    QPointer<QDialog> dialog_;
    QTreeWidget* list_ = nullptr;
    std::string dragged_;
    bool closed_ = false;

    friend class ColumnListFilter;
};

// Waits until every handed-over preference write of the process has finished.
bool wait_for_table_preference_writes(std::chrono::milliseconds timeout);

// The controller and header strip that create_data_tree (or
// install_view_column_settings) left on a table.
TableColumnSettings* column_settings_of(const QTreeView* tree);
QWidget* column_settings_header_of(const QTreeView* tree);

// The header strip with the gear button above a table over its own model
// (in its parent's layout), and its controller.
TableColumnSettings* install_view_column_settings(WidgetHost& host, QTreeView* view, std::vector<std::string> columns,
                                                  ColumnLayoutStore store);

// Creates the table in `parent` at once; the header strip with the gear
// button and the stored column layout follow when the event loop is next idle.
DataTable* create_data_tree(WidgetHost& host, QWidget* parent, const QString& table_key,
                            const DataTableOptions& options);

// Ties a footer to the table: the widgets in `footer`'s grid at columns below
// the number of data columns become the cells of those columns and stay under
// them. Returns the layout action (already run once).
std::function<void()> align_column_footer(WidgetHost& host, DataTable* tree, QWidget* footer);

}  // namespace moravel::gui
