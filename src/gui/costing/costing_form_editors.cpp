/*
 * Shapes material lines and charges into record rows, describes their columns and shows each kind
 * in a table with buttons below it. Stored lines come in through the models' set_lines, while
 * picked or blank items are appended one at a time; material lines go through the same normalizing
 * call on each of these ways in. The buttons act on the model and then move the view's current
 * index to the affected row. Add and Link BOM only emit signals, and a picked item comes back
 * through add_bom_item. The mark under COSTING_NEW_BOM_ITEM_KEY decides which cells of a material
 * row may be edited, so code that builds such rows has to carry it.
 */
#include "gui/costing/costing_form_editors.h"

#include "core/text.h"
#include "domain/costing/form_editor.h"
#include "domain/costing/form_record.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/record_table_delegates.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace moravel::gui {

namespace costing = domain::costing;

namespace {

template <std::size_t N>
std::vector<std::string> texts_of(const std::array<const char*, N>& values) {
    return {values.begin(), values.end()};
}

// The line id and the new-item mark are copied from the raw line after normalizing, so they reach
// the row whatever the normalizer does with keys outside its own set. The mark is copied only when
// its text is exactly "1"; a line holding "0" there gets no mark from here.
Record line_row(const Json& line) {
    Record row = costing::normalize_costing_form_line(line);
    if (line.is_object()) {
        if (auto it = line.find(costing::COSTING_FORM_LINE_ID_KEY); it != line.end()) row[costing::COSTING_FORM_LINE_ID_KEY] = *it;
        if (auto it = line.find(costing::COSTING_NEW_BOM_ITEM_KEY); it != line.end() && json_text(*it) == "1")
            row[costing::COSTING_NEW_BOM_ITEM_KEY] = "1";
    }
    return row;
}

bool line_is_new(const Record& row) {
    auto it = row.find(costing::COSTING_NEW_BOM_ITEM_KEY);
    return it != row.end() && json_text(*it) == "1";
}

RecordColumn text_column(const char* key, const char* header) { return {.key = key, .header_key = header}; }

RecordColumn number_column(const char* key, const char* header) {
    return {.key = key, .header_key = header, .kind = RecordColumn::Kind::Number};
}

RecordColumn choice_column(const char* key, const char* header, std::vector<std::string> choices, bool upper_own_value) {
    return {.key = key, .header_key = header, .kind = RecordColumn::Kind::Choice, .choices = std::move(choices),
            .upper_own_value = upper_own_value};
}

RecordTableOptions line_options() {
    RecordTableOptions options;
    // The section list starts empty because it depends on the form: CostingLineEditor supplies the
    // choices later through set_column_choices. Free text is switched on for this column alone.
    RecordColumn section = choice_column("section", "costing_form_section", {}, false);
    section.free_text = true;
    options.columns = {text_column("item_code", "costing_form_item_code"),
                       text_column("name", "costing_form_name"),
                       choice_column("type", "costing_form_type", texts_of(costing::COSTING_FORM_LINE_TYPE_OPTIONS), false),
                       std::move(section),
                       number_column("consumption", "costing_form_consumption"),
                       choice_column("uom", "costing_form_uom", texts_of(costing::COSTING_FORM_UOM_OPTIONS), true),
                       number_column("loss_percent", "costing_form_waste"),
                       number_column("price", "costing_form_price"),
                       choice_column("currency", "costing_form_currency", texts_of(costing::COSTING_FORM_CURRENCY_OPTIONS), true),
                       text_column("note", "costing_form_note"),
                       choice_column("usage_scope", "costing_form_usage_scope",
                                     texts_of(costing::COSTING_FORM_USAGE_SCOPE_OPTIONS), false)};
    // Decides per row, not per column. In a row without the mark, "price" is not an identity key
    // and can be edited, while "name" is and stays locked; in a marked row both are open. A new
    // column that belongs to the BOM item has to be added to this test.
    options.editable_in = [](const Record& row, const std::string& key) {
        bool identity = key == "item_code" || key == "name" || key == "type" || key == "section";
        return !identity || line_is_new(row);
    };
    return options;
}

RecordTableOptions charge_options(const std::vector<std::string>& units) {
    RecordTableOptions options;
    options.columns = {text_column("name", "costing_form_charge_name"),
                       number_column("costing_value", "costing_form_charge_costing"),
                       number_column("actual_value", "costing_form_charge_actual"),
                       choice_column("unit", "costing_form_charge_unit", units, true),
                       text_column("note", "costing_form_charge_note")};
    return options;
}

// The parent owns the view, and setModel does not take ownership of the model, which is why the
// editors create their models with themselves as parent. The delegates are set last, from the same
// model the view shows.
QTableView* editor_table(QWidget* parent, RecordTableModel* model) {
    auto* view = new QTableView(parent);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    view->verticalHeader()->setVisible(false);
    // In Stretch mode the columns share the available width and the user cannot drag them; the
    // minimum of 60 pixels keeps them from shrinking away in a narrow window.
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    view->horizontalHeader()->setMinimumSectionSize(60);
    set_record_delegates(view, *model);
    return view;
}

}  // namespace

// ---------------------------------------------------------------- models

CostingLineModel::CostingLineModel(QObject* parent) : RecordTableModel(line_options(), parent) {
    // Narrows the general cell signal to the one column whose change matters outside this table.
    // The row number is dropped, so a receiver has to look at the rows itself.
    connect(this, &RecordTableModel::cell_written, this, [this](int, const QString& key) {
        if (key == QLatin1String("usage_scope")) emit scope_written();
    });
}

void CostingLineModel::set_lines(const std::vector<Record>& lines) {
    std::vector<Record> rows;
    rows.reserve(lines.size());
    for (const auto& line : lines) rows.push_back(line_row(line));
    set_rows(std::move(rows));
}

Record CostingLineModel::row_of(const Json& line) { return line_row(line); }

bool CostingLineModel::row_is_new(int row) const {
    // The range test comes before the cast: a row of -1, as an invalid index gives, would
    // otherwise turn into a huge unsigned position.
    return row >= 0 && row < rowCount() && line_is_new(rows()[static_cast<std::size_t>(row)]);
}

// The base class is initialized before units_, so charge_options has copied the units into its
// column before they are moved away here.
CostingChargeModel::CostingChargeModel(std::vector<std::string> units, QObject* parent)
    : RecordTableModel(charge_options(units), parent), units_(std::move(units)) {}

// Writes a key for each column, so a blank row has the same shape as one made from a stored line.
// Without units on offer the unit stays blank as well.
Record CostingChargeModel::empty_row() const {
    Record row = Record::object();
    for (const auto& column : columns()) row[column.key] = "";
    row["unit"] = units_.empty() ? "" : units_.front();
    return row;
}

void CostingChargeModel::set_lines(const std::vector<Record>& lines) {
    std::vector<Record> rows;
    for (const auto& line : lines) {
        Record row = Record::object();
        for (const auto& column : columns()) row[column.key] = trim(json_text(line.value(column.key, Json())));
        // With units {"USD", "VND"}, a stored " vnd " was trimmed above and becomes "VND", and a
        // blank one becomes "USD". A unit that is not on offer is kept in upper case, not
        // replaced.
        std::string unit = to_upper_text(json_text(row["unit"]));
        row["unit"] = unit.empty() && !units_.empty() ? units_.front() : unit;
        // The id travels in the row without a column of its own, since it is what ties the row to
        // its stored line when changes are worked out.
        if (auto it = line.find(costing::COSTING_FORM_LINE_ID_KEY); it != line.end()) row[costing::COSTING_FORM_LINE_ID_KEY] = *it;
        rows.push_back(std::move(row));
    }
    if (rows.empty()) rows.push_back(empty_row());
    set_rows(std::move(rows));
}

void CostingChargeModel::append_empty() { append(empty_row()); }

// ---------------------------------------------------------------- editors

Record costing_line_from_selected_bom_item(const Record& item) {
    // A missing key is read as null and turned into text, so the item may lack fields without a
    // check at each use.
    auto text = [&](const char* key) { return trim(json_text(item.value(key, Json()))); };
    // The fallback is chosen after trimming: with purchase_uom "  " and uom "YD" the result is
    // "YD".
    auto first = [&](const char* a, const char* b) {
        std::string value = text(a);
        return value.empty() ? text(b) : value;
    };
    // Maps the BOM item's names to the line's: item_name to name, waste_percent to loss_percent,
    // standard_price to price. Consumption starts blank because it belongs to this costing, not to
    // the item. Neither a line id nor the new-item mark is set here.
    Record line{{"item_code", text("item_code")},  {"name", text("item_name")},
                {"type", first("item_type", "section")}, {"section", text("section")},
                {"color", text("color")},          {"uom", first("purchase_uom", "uom")},
                {"loss_percent", text("waste_percent")}, {"price", text("standard_price")},
                {"currency", to_upper_text(text("currency"))}, {"consumption", ""},
                {"note", ""},                      {"usage_scope", "All"}};
    return costing::normalize_costing_form_line(line);
}

CostingLineEditor::CostingLineEditor(QWidget* parent, const std::string& version_type)
    : QWidget(parent), version_type_(version_type), model_(new CostingLineModel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = editor_table(this, model_);
    // Passed as a function rather than a finished list, so section_choices is read when the
    // choices are asked for and the owner may fill it after construction.
    model_->set_column_choices("section", [this] {
        std::vector<std::string> values = {"MATERIAL", "TRIM", "LABELS", "PACKAGING", "ARTWORK", "Shell", "Label", "Other"};
        // The fixed sections come first, and the form's own are added when no entry matches them
        // without regard to case. With section_choices {"shell", "Lining", "LINING"} only "Lining"
        // is added, because each added value joins the list that the next one is checked against.
        for (const auto& s : section_choices) {
            bool seen = false;
            for (const auto& v : values)
                if (to_lower_ascii(v) == to_lower_ascii(s)) seen = true;
            if (!seen && !trim(s).empty()) values.push_back(s);
        }
        return values;
    });
    layout->addWidget(view_, 1);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    // The first text is both the object name and the key for button(), so the lookups below must
    // use the same spelling. Only the "costing" version gets a Link BOM button; for the others
    // button("link") returns null, hence the check before its connect.
    std::vector<std::pair<const char*, const char*>> specs = {{"up", "Up"}, {"down", "Down"}, {"remove", "-"},
                                                              {"add", "Add"}, {"new", "New"}};
    if (version_type_ == "costing") specs.emplace_back("link", "Link BOM");
    for (const auto& [name, text] : specs) {
        auto* push = new QPushButton(QString::fromUtf8(text), this);
        push->setObjectName(QString::fromLatin1(name));
        buttons_.emplace_back(name, push);
        bar->addWidget(push);
    }
    bar->addStretch(1);
    layout->addLayout(bar);
    connect(button("up"), &QPushButton::clicked, this, [this] { move_current(-1); });
    connect(button("down"), &QPushButton::clicked, this, [this] { move_current(1); });
    connect(button("remove"), &QPushButton::clicked, this, [this] { remove_current(); });
    connect(button("add"), &QPushButton::clicked, this, [this] { emit add_requested(); });
    connect(button("new"), &QPushButton::clicked, this, [this] { add_new_bom_item(); });
    if (QPushButton* link = button("link")) connect(link, &QPushButton::clicked, this, [this] { emit link_requested(); });
}

// Returns null for a name that has no button, so callers asking for an optional one must check.
QPushButton* CostingLineEditor::button(const std::string& name) const {
    for (const auto& [key, push] : buttons_)
        if (key == name) return push;
    return nullptr;
}

void CostingLineEditor::add_new_bom_item() {
    Record row = costing::normalize_costing_form_line(Record{{"type", "Other"}, {"section", "Other"}, {"uom", "EA"},
                                                             {"currency", "USD"}, {"usage_scope", "All"}});
    // Set after normalizing, so the mark is sure to be in the row. It is what unlocks item code,
    // name, type and section for typing.
    row[costing::COSTING_NEW_BOM_ITEM_KEY] = "1";
    model_->append(std::move(row));
    view_->setCurrentIndex(model_->index(model_->rowCount() - 1, 0));
}

void CostingLineEditor::add_bom_item(const Record& item) {
    model_->append(costing_line_from_selected_bom_item(item));
    view_->setCurrentIndex(model_->index(model_->rowCount() - 1, 0));
}

void CostingLineEditor::move_current(int by) {
    QModelIndex current = view_->currentIndex();
    if (!current.isValid()) return;
    // The selection follows the moved line, so repeated clicks keep moving the same one: Up on row
    // 3 selects row 2. When the model refuses the move, the selection stays where it was.
    if (model_->move(current.row(), by)) view_->setCurrentIndex(model_->index(current.row() + by, current.column()));
}

void CostingLineEditor::remove_current() {
    QModelIndex current = view_->currentIndex();
    if (!current.isValid()) return;
    int row = current.row();
    if (!model_->remove(row)) return;
    // After a removal the same row number holds the next line, so it stays current. Removing row 4
    // of 5 leaves 4 rows, and min(4, 3) selects the new last row. An emptied table gets no current
    // index.
    if (model_->rowCount() > 0) view_->setCurrentIndex(model_->index(std::min(row, model_->rowCount() - 1), current.column()));
}

CostingChargeEditor::CostingChargeEditor(QWidget* parent, std::vector<std::string> units)
    : QWidget(parent), model_(new CostingChargeModel(units, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = editor_table(this, model_);
    layout->addWidget(view_, 1);
    auto* bar = new QHBoxLayout;
    add_ = new QPushButton(QStringLiteral("+"), this);
    add_->setObjectName(QStringLiteral("add"));
    bar->addWidget(add_);
    bar->addStretch(1);
    layout->addLayout(bar);
    connect(add_, &QPushButton::clicked, this, [this] { model_->append_empty(); });
}

}  // namespace moravel::gui
