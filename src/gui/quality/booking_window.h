#pragma once
// The booking window: books an inspection for production orders, or edits
// the booking of an inspection that has not started. The information fields,
// the progress table (each edited cell brought in step with its pair) and the
// AQL plan of the lot, recomputed at every edit. Its save runs on the app's
// runner through the server: a new booking under the id made when the window
// opened, an edit as the fields the user changed with the values the window
// opened with. The module takes the outcome, also after the window closed.
#include "core/record.h"
#include "core/record_edits.h"
#include "core/text_catalog.h"
#include "domain/quality/booking_form.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTableView;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class QaModule;

// The production orders of the window with their five editable cells.
class QaProgressModel : public QAbstractTableModel {
    Q_OBJECT
public:
    QaProgressModel(QaModule& module, std::vector<quality::QaProgressEntry> entries, QObject* parent);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A typed text: stored as the window stores it, then the row is brought in step.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    const std::vector<quality::QaProgressEntry>& entries() const { return entries_; }
    static const std::vector<std::string>& column_keys();
    void relabel() { emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1); }

signals:
    void edited();

private:
    QaModule& module_;
    std::vector<quality::QaProgressEntry> entries_;
};

struct QaBookingOpen {
    std::vector<Record> rows;      // the production orders (or an edit's lines as rows)
    std::vector<Record> factories; // the loaded factory list
    std::string style_group;
    std::optional<Record> existing;  // the inspection of an edit
};

class BookingWindow : public QWidget {
    Q_OBJECT
public:
    BookingWindow(MoravelApp& app, QaModule& module, QaBookingOpen open, QWidget* parent);

    bool edit_mode() const { return opened_.has_value(); }
    const std::string& inspection_id() const { return inspection_id_; }
    void translate();
    // Create inspection / Save.
    void save();
    // The save's failure, while the window is open: the input stays.
    void save_failed(const QString& text, const std::vector<EditConflict>& conflicts, const Json& current);

    // ---- widgets (tests drive them)
    QLineEdit* field(const std::string& key) const;
    QComboBox* chooser(const std::string& key) const;
    QaProgressModel* progress() const { return model_; }
    QTableView* progress_table() const { return table_; }
    QLabel* total_label() const { return total_; }
    QLabel* plan_value(const std::string& key) const;
    QComboBox* level_chooser() const { return level_; }
    QComboBox* aql_chooser() const { return aql_; }
    QPushButton* create_button() const { return create_; }
    QLabel* status_label() const { return status_; }
    QTabWidget* tabs() const { return tabs_; }
    QScrollArea* body() const { return body_; }
    QWidget* actions() const { return actions_; }

private:
    void build();
    void update_preview();
    void recompute();
    quality::QaBookingForm form() const;
    QString text(std::string_view key, std::string_view fallback, const TextValues& values = {}) const;

    MoravelApp& app_;
    QaModule& module_;
    std::vector<Record> rows_;
    std::map<std::string, std::string, std::less<>> factory_codes_;
    std::vector<std::string> factory_names_;
    std::string style_group_;
    std::optional<Record> opened_;
    std::string inspection_id_;  // the opened record's, else made now: a retried save books one inspection
    bool saving_ = false;

    QLabel* title_ = nullptr;
    QPushButton* close_top_ = nullptr;
    QScrollArea* body_ = nullptr;
    QWidget* information_ = nullptr;
    QLabel* information_title_ = nullptr;
    std::map<std::string, QLabel*> labels_;
    std::map<std::string, QLineEdit*> fields_;
    std::map<std::string, QComboBox*> choosers_;
    QTabWidget* tabs_ = nullptr;
    QTableView* table_ = nullptr;
    QaProgressModel* model_ = nullptr;
    QLabel* total_caption_ = nullptr;
    QLabel* total_ = nullptr;
    QLabel* standard_caption_ = nullptr;
    QComboBox* level_ = nullptr;
    QComboBox* aql_ = nullptr;
    QLabel* level_caption_ = nullptr;
    std::map<std::string, QLabel*> plan_labels_, plan_values_;
    QWidget* actions_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* create_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace moravel::gui
