#pragma once
// The Factory List window of the Production page (one at a time): a list page
// of the factories with ticks by factory id, the filter and sort bar, the
// Basic Information panel, and the dialog that adds or edits one factory.
// Reads and writes run on the app's runner; the server refuses a code another
// factory holds and a delete of a factory changed since the list read it.
#include "core/list_helpers.h"
#include "core/record.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class ListPage;
class ProductionFactoryDialog;

// Filter fields ("__all__" first), sort keys, search fields and date fields of the list.
const ListOptions& PRODUCTION_FACTORY_FILTER_FIELD_OPTIONS();
const ListOptions& PRODUCTION_FACTORY_SORT_KEY_OPTIONS();
const std::vector<std::string>& PRODUCTION_FACTORY_SEARCH_FIELDS();
// The sort key of a factory: the field's value (a date field as its date and
// time, an unreadable one first), then the factory code, both lower-cased.
SortKey production_factory_sort_value(const Record& row, std::string_view key);

class ProductionFactoryListWindow : public QWidget {
    Q_OBJECT
public:
    ProductionFactoryListWindow(MoravelApp& app, QWidget* anchor);

    // Reads the list on the runner; `select_after` is selected when shown.
    void refresh_production_factory_list_window(std::string select_after = {});
    void open_new_production_factory_dialog();
    void edit_selected_production_factory_row();
    void delete_selected_production_factory_row();
    ProductionFactoryDialog* open_production_factory_detail_window(const Record& row);
    // The factories as stored after a save or delete: shown at once.
    void take_factories(const Json& factories, const std::string& select_after = {});
    void translate();

    ListPage* page() const { return page_; }
    int loads_done() const { return loads_done_; }
    bool busy() const { return loading_ || deleting_; }
    QString panel_text(const std::string& key) const;
    QPushButton* button(const std::string& name) const;
    ProductionFactoryDialog* last_dialog() const { return last_dialog_; }

    // Message boxes: (title, text, warning?); tests collect them.
    std::function<void(const QString& title, const QString& text, bool warning)> show_message;
    // The delete question; tests put their own answer.
    std::function<bool(const QString& question)> confirm_delete;
    void message(const QString& title, const QString& text, bool warning);

private:
    void build();
    void show_panel();
    void show_counts();

    MoravelApp& app_;
    QPointer<ListPage> page_;
    std::map<std::string, QPointer<QLabel>> panel_;
    std::map<std::string, QPointer<QLabel>> captions_;
    std::map<std::string, QPointer<QPushButton>> buttons_;
    QPointer<QLabel> heading_;
    QPointer<QGroupBox> panel_box_;
    QPointer<ProductionFactoryDialog> last_dialog_;
    bool loading_ = false;
    bool deleting_ = false;
    int loads_done_ = 0;
};

class ProductionFactoryDialog : public QDialog {
    Q_OBJECT
public:
    // `row`: the factory to edit as the list loaded it; empty: a new one.
    ProductionFactoryDialog(MoravelApp& app, QPointer<ProductionFactoryListWindow> list, const Record& row,
                            QWidget* parent);

    void save();
    void translate();
    bool is_new() const { return base_.is_null(); }
    bool saving() const { return saving_; }
    QLineEdit* entry(const std::string& key) const;
    QComboBox* status_box() const { return status_; }
    QPlainTextEdit* note() const { return note_; }
    QPushButton* save_button() const { return save_; }

    // Message boxes: (title, text, warning?); tests collect them.
    std::function<void(const QString& title, const QString& text, bool warning)> show_message;

private:
    void message(const QString& title, const QString& text, bool warning);

    MoravelApp& app_;
    QPointer<ProductionFactoryListWindow> list_;
    Record row_;
    Json base_;
    bool saving_ = false;
    std::map<std::string, QPointer<QLineEdit>> entries_;
    std::map<std::string, QPointer<QLabel>> captions_;
    QPointer<QLabel> heading_;
    QPointer<QPushButton> close_;
    QPointer<QComboBox> status_;
    QPointer<QPlainTextEdit> note_;
    QPointer<QPushButton> save_;
};

}  // namespace moravel::gui
