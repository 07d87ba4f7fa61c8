#pragma once
// What the warehouse's document forms share: fields in a grid of two equal
// columns, each a label above its control; the values each showed, so that a
// save sends only the fields the user changed, each with the value the form
// was opened with; a new document stored under the id made at opening. The
// save runs on the application's runner (run_detail_save); the stored record
// goes to the kind's store, so every open list shows it at once. A conflict
// keeps the form open with the user's input and names the fields; any other
// failure is told and loses nothing.
#include "core/record.h"
#include "domain/materials/records.h"
#include "gui/shell/detail_tab.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QGridLayout;
class QVBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

// Message boxes of the warehouse's pages and forms; a test replaces them.
struct WarehouseDialogs {
    std::function<void(QWidget* owner, const QString& title, const QString& text)> warn;
    std::function<bool(QWidget* owner, const QString& title, const QString& text)> ask;
};
WarehouseDialogs& warehouse_dialogs();
void warehouse_warn(QWidget* owner, const QString& title, const QString& text);
bool warehouse_ask(QWidget* owner, const QString& title, const QString& text);

// The kind's store takes the records the server answered.
void warehouse_store_upsert(MoravelApp& app, domain::materials::MaterialKind kind, const Record& record);
void warehouse_store_remove(MoravelApp& app, domain::materials::MaterialKind kind, const std::string& id);

class WarehouseDocumentForm : public QDialog {
public:
    // Shown: read-only; Hidden: rides along unseen (an order line's id).
    enum class Control { Line, Date, Choice, Note, Shown, Hidden };
    struct Field {
        std::string key;
        QString label;
        Control control = Control::Line;
        int row = 0, column = 0;  // a note spans both columns
    };

    WarehouseDocumentForm(MoravelApp& app, domain::materials::MaterialKind kind, Record record, bool is_new,
                          QWidget* parent);

    bool is_new() const { return is_new_; }
    const Record& record() const { return record_; }
    std::string id() const;
    QLineEdit* line(const std::string& key) const;
    QComboBox* choice(const std::string& key) const;
    QPlainTextEdit* note() const { return note_; }
    QPushButton* save_button() const { return save_; }
    QPushButton* close_button() const { return close_; }
    // The text a field holds now, trimmed.
    std::string text(const std::string& key) const;
    void set_text(const std::string& key, const std::string& value);
    void set_choices(const std::string& key, const std::vector<std::string>& choices);
    bool has_edits() const;
    // Sends the changes; `accept_received`: the received figure of an over-receipt the user said yes to.
    void save(const std::string& accept_received = {});
    // The last save's outcome, for whoever waits for it.
    const DetailSaveOutcome& last_outcome() const { return last_outcome_; }
    std::function<void(const Record& saved)> after_save;

protected:
    // The form's title in bold at the top of `layout`, and the grid its fields go in.
    QGridLayout* heading_and_field_grid(QVBoxLayout* layout);
    // Lays the fields out in `grid` from row `first_row`; returns the next free row.
    int build_fields(QGridLayout* grid, const std::vector<Field>& fields, int first_row);
    // The buttons at the bottom right.
    QWidget* build_buttons(const QString& save_text, const QString& close_text);
    // Input refused before any request: the message; none when the input may go.
    virtual std::optional<QString> refusal() const;
    // A failure the form answers itself (an over-receipt question): true when taken.
    virtual bool take_failure(const DetailSaveOutcome& outcome) { return false; }
    // The value a field shows of a stored value (a date in the picker's form).
    virtual std::string shown_value(const std::string& key, const Record& from) const;
    virtual QString warning_title() const;
    void show_record(const Record& stored, const std::vector<EditConflict>* conflicts);
    MoravelApp& app_;
    domain::materials::MaterialKind kind_;

private:
    void landed(const DetailSaveOutcome& outcome);
    Record record_;
    bool is_new_ = false;
    std::vector<Field> fields_;
    std::map<std::string, QWidget*> controls_;
    std::map<std::string, std::string> shown_;
    QPlainTextEdit* note_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* close_ = nullptr;
    WindowDetailTab tab_;
    DetailSaveOutcome last_outcome_;
};

}  // namespace moravel::gui
