#pragma once
// The costing form's line and charge editors: tables over models that hold
// the rows' values, with choice lists as delegates, so that moving, removing
// and adding rows changes the model, never a widget per cell.
#include "core/record.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QPushButton;
class QTableView;

namespace moravel::gui {

// A material line row per model row: item code, name, type, section,
// consumption, UOM, waste %, price, currency, note and usage scope, with the
// row's colour, line id and new-item mark carried along.
class CostingLineModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static const std::vector<std::string>& columns();

    explicit CostingLineModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    const std::vector<Record>& rows() const { return rows_; }
    // Replaces every row (a line is new only when it carries the mark "1").
    void set_lines(const std::vector<Record>& lines);
    // A stored line as a row of this model; needs no widget, so a worker may
    // make the rows of a large form for set_rows.
    static Record row_of(const Json& line);
    void set_rows(std::vector<Record> rows);
    void append(Record row);
    bool move(int row, int by);
    bool remove(int row);
    // Sets one field without the user (the scope alignment).
    void set_field(int row, const std::string& key, const std::string& value);
    bool row_is_new(int row) const;
    void set_headings(std::vector<QString> headings);
    const std::vector<QString>& headings() const { return headings_; }

signals:
    // A costing row's usage scope was written.
    void scope_written();

private:
    std::vector<Record> rows_;
    std::vector<QString> headings_;
};

// A charge row per model row: name, costing value, actual value, unit, note.
class CostingChargeModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static const std::vector<std::string>& columns();

    CostingChargeModel(std::vector<std::string> units, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    const std::vector<Record>& rows() const { return rows_; }
    // One row per line, or one empty row without lines; a row's unit is its
    // stored unit in upper case, else the first unit on offer.
    void set_lines(const std::vector<Record>& lines);
    void append_empty();
    const std::vector<std::string>& units() const { return units_; }
    void set_headings(std::vector<QString> headings);

private:
    std::vector<std::string> units_;
    std::vector<Record> rows_;
    std::vector<QString> headings_;
};

// A read-only choice list as a cell editor; the cell's own value is offered
// first when the list lacks it. An editable one takes typed text too.
class CostingChoiceDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using Choices = std::function<std::vector<std::string>(const QModelIndex& index)>;
    CostingChoiceDelegate(Choices choices, bool editable, bool upper_own_value, QObject* parent = nullptr);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

    // The choices the cell offers, its own value first when missing.
    std::vector<std::string> offered(const QModelIndex& index) const;

private:
    Choices choices_;
    bool editable_;
    bool upper_own_value_;
};

// The material line editor: the table and its buttons (Up, Down, "-" on the
// current row; Add, New and, for the costing lines, Link BOM).
class CostingLineEditor : public QWidget {
    Q_OBJECT
public:
    CostingLineEditor(QWidget* parent, const std::string& version_type);
    CostingLineModel* model() const { return model_; }
    QTableView* view() const { return view_; }
    const std::string& version_type() const { return version_type_; }
    QPushButton* button(const std::string& name) const;
    // New: a row marked new with type and section "Other", UOM "EA", currency "USD", scope "All".
    void add_new_bom_item();
    // Add: a row from a picked BOM item, not marked new.
    void add_bom_item(const Record& item);
    void move_current(int by);
    void remove_current();
    // The BOM sections offered for a new row's section (besides its own value).
    std::vector<std::string> section_choices;

signals:
    void add_requested();
    void link_requested();

private:
    std::string version_type_;
    CostingLineModel* model_;
    QTableView* view_;
    std::vector<std::pair<std::string, QPushButton*>> buttons_;
};

class CostingChargeEditor : public QWidget {
    Q_OBJECT
public:
    CostingChargeEditor(QWidget* parent, std::vector<std::string> units);
    CostingChargeModel* model() const { return model_; }
    QTableView* view() const { return view_; }
    QPushButton* add_button() const { return add_; }

private:
    CostingChargeModel* model_;
    QTableView* view_;
    QPushButton* add_;
};

// A line from a picked BOM item.
Record costing_line_from_selected_bom_item(const Record& item);

}  // namespace moravel::gui
