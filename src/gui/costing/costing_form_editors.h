#pragma once
// The costing form's line and charge editors: tables over record table models
// (gui/widgets/record_table_model.h) with the shared choice and number
// delegates, so that moving, removing and adding rows changes the model,
// never a widget per cell.
#include "core/record.h"

#include "gui/widgets/record_table_model.h"

#include <QWidget>

#include <string>
#include <vector>

class QPushButton;
class QTableView;

namespace moravel::gui {

// A material line row per model row: item code, name, type, section,
// consumption, UOM, waste %, price, currency, note and usage scope, with the
// row's colour, line id and new-item mark carried along. Item code, name,
// type and section belong to the BOM item unless the row makes a new one.
class CostingLineModel : public RecordTableModel {
    Q_OBJECT
public:
    explicit CostingLineModel(QObject* parent = nullptr);
    // Replaces every row (a line is new only when it carries the mark "1").
    void set_lines(const std::vector<Record>& lines);
    // A stored line as a row of this model; needs no widget, so a worker may
    // make the rows of a large form for set_rows.
    static Record row_of(const Json& line);
    bool row_is_new(int row) const;

signals:
    // A costing row's usage scope was written.
    void scope_written();
};

// A charge row per model row: name, costing value, actual value, unit, note.
class CostingChargeModel : public RecordTableModel {
    Q_OBJECT
public:
    CostingChargeModel(std::vector<std::string> units, QObject* parent = nullptr);
    // One row per line, or one empty row without lines; a row's unit is its
    // stored unit in upper case, else the first unit on offer.
    void set_lines(const std::vector<Record>& lines);
    void append_empty();
    const std::vector<std::string>& units() const { return units_; }

private:
    Record empty_row() const;
    std::vector<std::string> units_;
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
