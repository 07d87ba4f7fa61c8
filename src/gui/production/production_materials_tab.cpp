/*
 * Shows the order's material rows in a table and lets a consumption or fabric weight be changed in
 * place. A load builds the rows on the runner from snapshots, then fills the model, with earlier
 * edits laid over the new rows. The rows as built stay beside the model's rows, and comparing the
 * two by position is how an edit is recognised, so both must keep the same order. A committed
 * consumption also recomputes the required quantities from the production line as read and the
 * base quantity fixed at construction. When the order has no rows, the model holds one placeholder
 * row that is neither edited nor handed out.
 */
#include "gui/production/production_materials_tab.h"

#include "core/display.h"
#include "core/text.h"
#include "data/orders/order_store.h"
#include "data/production/materials_source.h"
#include "data/production/order_store.h"
#include "domain/production/materials_rules.h"
#include "domain/production/record.h"
#include "gui/shell/moravel_app.h"
#include "gui/production/production_cell_entry.h"
#include "gui/theme.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/record_table_model.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

namespace moravel::gui {

namespace dprod = domain::production;

namespace {

// One table column: the row key it reads, the catalog key of its heading, and the least width it
// starts with.
struct MaterialColumnSpec {
    const char* key;
    const char* text_key;
    int width;
    bool stretches;
};

// The position in this list is the view's column number: the constructor fills the model in this
// order, and the double click turns a column back into its key by the same index.
const std::vector<MaterialColumnSpec>& production_material_columns() {
    static const std::vector<MaterialColumnSpec> columns = {
        {"item_code", "production_material_item_code_column", 140, false},
        {"item_name", "production_material_name_column", 220, true},
        {"type", "production_material_type_column", 100, false},
        {"section", "production_material_section_column", 110, false},
        {"color_size", "production_material_color_size_column", 150, true},
        {"sub_codes", "production_material_sub_codes_column", 170, true},
        {"consumption", "production_material_consumption_column", 110, false},
        {"uom", "production_material_uom_column", 70, false},
        {"waste_percent", "production_material_waste_column", 90, false},
        {"required_qty", "production_material_required_qty_column", 110, false},
        {"fabric_weight", "production_material_fabric_weight_column", 120, false},
        {"note", "production_material_note_column", 190, true},
        {"usage_scope", "production_material_usage_scope_column", 120, false},
        {"material_color_warning", "production_material_warning_column", 100, false}};
    return columns;
}

// The key whose value a cell shows: the row's display key where it has one.
std::string material_display_key(const Record& row, const std::string& key) {
    static const std::map<std::string, std::string> display_keys = {{"consumption", "consumption_display"},
                                                                    {"uom", "uom_display"},
                                                                    {"waste_percent", "waste_percent_display"},
                                                                    {"required_qty", "required_qty_display"}};
    // Display keys hold text of several lines, the plain key the single value behind it. A row
    // with consumption 1.2 for three sizes may show 1.2 on three lines, while an edit and the
    // comparison with the built rows use the plain consumption.
    auto it = display_keys.find(key);
    if (it != display_keys.end() && row.is_object() && row.contains(it->second)) return it->second;
    return key;
}

// Splits a field into its trimmed lines and drops the blank ones, so "S", a blank line and "M"
// count as two labels. That count decides how many times a changed consumption is repeated.
std::vector<std::string> material_lines_of(const Record& row, const char* key) {
    std::vector<std::string> out;
    for (const auto& part : split(record_text(row, key), '\n'))
        if (!trim(part).empty()) out.push_back(trim(part));
    return out;
}

// The rows with the warning rows drawn in their colours; a row is as high as its lines.
class ProductionMaterialsModel : public RecordTableModel {
public:
    using RecordTableModel::RecordTableModel;
    // Answers the colour, tip and height roles itself and leaves the rest to the base model. The
    // tip asks the base for the display text, so it follows the same display rule as the cell.
    QVariant data(const QModelIndex& index, int role) const override {
        if (index.isValid() && index.row() < int(rows().size())) {
            const Record& row = rows()[std::size_t(index.row())];
            const bool warned = !record_trimmed(row, "material_color_warning").empty();
            if (warned && role == Qt::ForegroundRole) return QBrush(QColor(QStringLiteral("#7a0000")));
            if (warned && role == Qt::BackgroundRole) return QBrush(QColor(QStringLiteral("#ffd6d6")));
            // A narrow column cuts a long note or warning: the tip shows it whole.
            if (role == Qt::ToolTipRole) return RecordTableModel::data(index, Qt::DisplayRole);
            if (role == Qt::SizeHintRole) {
                // As high as the cell of most lines, with room between rows.
                int lines = 1;
                // The tallest cell sets the height for the whole row, so each column gives the
                // same answer. A text with two line breaks counts as three lines; at a line
                // spacing of 16 the row is 16 * 3 + 8 = 56 high.
                for (int column = 0; column < columnCount(); ++column)
                    lines = std::max<int>(
                        lines, int(RecordTableModel::data(this->index(index.row(), column), Qt::DisplayRole)
                                       .toString()
                                       .count(QLatin1Char('\n'))) + 1);
                return QSize(-1, QFontMetrics(QApplication::font()).lineSpacing() * lines + 8);
            }
        }
        return RecordTableModel::data(index, role);
    }
};

}  // namespace

// Builds the widgets but reads nothing: the rows come with load(). The order is copied, so the tab
// does not depend on the caller's record staying alive.
ProductionMaterialsTab::ProductionMaterialsTab(MoravelApp& app, const Record& order, bool read_only, QWidget* parent)
    : QWidget(parent), app_(app), order_(order), read_only_(read_only) {
    setObjectName(QStringLiteral("production_materials_tab"));
    // Taken when the window opens: a ship quantity typed in another tab does not move it.
    base_ = dprod::production_order_base_qty(order_);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(14, 14, 14, 14);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);

    auto* source_row = new QHBoxLayout;
    source_row->addWidget(new QLabel(tr_key("production_materials_source_label"), this));
    source_ = new QLabel(QStringLiteral("-"), this);
    source_->setObjectName(QStringLiteral("production_materials_source"));
    source_->setFrameShape(QFrame::StyledPanel);
    source_->setFrameShadow(QFrame::Sunken);
    source_->setContentsMargins(8, 3, 8, 3);
    source_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    source_row->addWidget(source_, 1);
    grid->addLayout(source_row, 0, 0);

    auto* heading = new QLabel(tr_key("production_materials_section"), this);
    heading->setObjectName(QStringLiteral("section_heading"));
    set_named_style(heading, QStringLiteral("Section"));
    grid->addWidget(heading, 1, 0);

    // The message and Retry share one widget, so a successful load hides both at once. Retry
    // starts a plain load() with no dropped lines.
    status_ = new QWidget(this);
    auto* status_row = new QHBoxLayout(status_);
    status_row->setContentsMargins(0, 0, 0, 0);
    message_ = new QLabel(status_);
    message_->setObjectName(QStringLiteral("production_materials_message"));
    message_->setStyleSheet(QStringLiteral("color: #5f6b7a;"));
    message_->setWordWrap(true);
    retry_ = new QPushButton(tr_key("production_detail_retry"), status_);
    retry_->setObjectName(QStringLiteral("production_materials_retry"));
    retry_->hide();
    connect(retry_, &QPushButton::clicked, this, [this] { load(); });
    status_row->addWidget(message_, 1);
    status_row->addWidget(retry_);
    grid->addWidget(status_, 2, 0);

    RecordTableOptions options;
    for (const auto& column : production_material_columns())
        options.columns.push_back(RecordColumn{column.key, column.text_key, false, RecordColumn::Kind::Text, {}, {},
                                               false, false, Qt::AlignLeft | Qt::AlignTop});
    // The lambda reads through model_, which is assigned after the options are handed over, so it
    // must not run before that assignment. The placeholder row is shown as it stands; other rows
    // go through display_value, except the warning, which is trimmed.
    options.display = [this](int row, const std::string& key) -> std::optional<QString> {
        const Record& record = model_->rows()[std::size_t(row)];
        if (record_trimmed(record, "record_id") == "empty") return qs(record_text(record, key));
        if (key == "material_color_warning") return qs(record_trimmed(record, key));
        return qs(display_value(record.value(material_display_key(record, key), Json())));
    };
    model_ = new ProductionMaterialsModel(std::move(options), this);
    model_->translate([this](const char* key) { return tr_key(key); });

    table_ = new QTreeView(this);
    table_->setObjectName(QStringLiteral("production_materials_table"));
    table_->setRootIsDecorated(false);
    table_->setItemsExpandable(false);
    // Rows differ in height with their number of lines. With uniform heights Qt would measure one
    // row and use its height for the others, cutting the longer cells.
    table_->setUniformRowHeights(false);
    table_->setAlternatingRowColors(true);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setModel(model_);
    table_->header()->setStretchLastSection(false);
    const QFontMetrics metrics(table_->header()->font());
    for (int i = 0; i < int(production_material_columns().size()); ++i) {
        const auto& column = production_material_columns()[std::size_t(i)];
        // The heading may be longer in another language, so the wider of the two wins: a column of
        // 70 whose heading measures 65 starts at 65 + 20 = 85.
        const int needed = metrics.horizontalAdvance(model_->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString()) + 20;
        table_->setColumnWidth(i, std::max(column.width, needed));
    }
    table_->setMinimumHeight(table_->fontMetrics().lineSpacing() * 8 + 40);
    // Stays hidden until show_rows has something to put in it, the placeholder row included.
    table_->hide();
    grid->addWidget(table_, 3, 0);
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(0, 1);
    // Any cell may be double clicked; edit_cell turns away those that cannot be edited.
    connect(table_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        if (!index.isValid() || index.column() >= int(production_material_columns().size())) return;
        edit_cell(index.row(), production_material_columns()[std::size_t(index.column())].key);
    });

    // One entry serves every cell and is moved over the one being edited. It is given the viewport
    // because visualRect answers in viewport coordinates. The last callback tells whether a cell
    // is open, which is the case while cell_row_ is not negative.
    cell_entry_ = make_production_cell_entry(this, table_->viewport(), QStringLiteral("production_materials_cell"),
                                             {[this] { commit_cell(); }, [this] { cancel_cell(); },
                                              [this] { return cell_row_ >= 0; }});
}

QString ProductionMaterialsTab::tr_key(std::string_view key, const TextValues& values) const { return app_.t(key, values); }

void ProductionMaterialsTab::load(const std::set<std::string>& dropped_lines) {
    // Edits typed before a reload stay on their lines, but those the reload was for.
    std::map<std::string, Record> kept = edited_by_line();
    for (const auto& line : dropped_lines) kept.erase(line);
    // The open entry refers to a row number, which may mean another line once the new rows arrive.
    // Text not yet committed is dropped with it.
    cancel_cell();
    loading_ = true;
    message_->setText(tr_key("production_materials_loading"));
    retry_->hide();
    status_->show();
    struct Read {
        std::vector<Record> rows;
        std::vector<Record> versions;
        Record tech_pack = Record::object();
        std::string error;
    };
    // The first lambda works on snapshots and copies and does not touch the tab; widgets and
    // members are changed in the second one. An exception is turned into the error text, so a
    // failed read ends in the message with Retry.
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), order = order_,
         orders = app_.records<data::orders::PurchaseOrderStore>().snapshot(), pool = &app_.runner().tasks()] {
            Read read;
            try {
                data::production::ProductionMaterialRead inputs =
                    data::production::load_production_material_inputs(*ctx, order, orders, pool);
                // A read that failed would give rows without its part: they are not shown as the order's.
                if (!inputs.notes.empty()) {
                    // Several notes become one message, as in "first; second". Returning here
                    // leaves the rows empty and the error set, and the error is what the second
                    // lambda tests first.
                    read.error = join(inputs.notes, "; ");
                    return read;
                }
                read.rows = dprod::build_production_material_rows(inputs.inputs);
                read.versions = inputs.inputs.versions;
                read.tech_pack = inputs.tech_pack;
            } catch (const std::exception& error) {
                read.error = error.what();
            }
            return read;
        },
        [this, kept = std::move(kept)](Read read) {
            loading_ = false;
            if (!read.error.empty()) return show_failed(read.error);
            show_rows(std::move(read.rows), read.tech_pack, read.versions, kept);
        });
}

// Leaves the rows and loaded_ alone: after a failed reload the earlier table stays in place below
// the message, and after a failed first load rows() is still empty.
void ProductionMaterialsTab::show_failed(const std::string& error) {
    message_->setText(tr_key("production_materials_failed", {{"error", error}}));
    retry_->show();
    status_->show();
}

void ProductionMaterialsTab::show_rows(std::vector<Record> rows, const Record& tech_pack,
                                       const std::vector<Record>& versions, const std::map<std::string, Record>& kept) {
    // Lines of an earlier read must go, or apply_consumption could compute with a line that the
    // tech pack no longer has.
    lines_.clear();
    if (const Json* version = dprod::production_consumption_version(versions))
        if (version->contains("lines") && (*version)["lines"].is_array())
            for (const auto& line : (*version)["lines"])
                if (line.is_object()) lines_[record_trimmed(line, "line_id")] = line;
    // Taken before the record ids are added, since those belong to the table and not to the
    // material row. rows() strips them again for the same reason.
    built_ = rows;
    tech_pack_ = std::make_shared<const Record>(tech_pack);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i]["record_id"] = std::to_string(i + 1);
    loaded_ = true;
    status_->hide();
    table_->show();
    // built_ is empty here although the model gets one row. That is why rows(), edited_by_line()
    // and edit_cell() test built_ and not the model's row count.
    if (rows.empty()) {
        source_->setText(tr_key("production_materials_no_lines"));
        Record placeholder = Record::object();
        for (const auto& column : production_material_columns()) placeholder[column.key] = "";
        placeholder["record_id"] = "empty";
        placeholder["item_name"] = tr_key("production_materials_placeholder").toStdString();
        model_->set_rows({placeholder});
        emit rows_changed();
        return;
    }
    source_->setText(tr_key("production_materials_source_text", {{"base", dprod::production_format_number(base_)}}));
    model_->set_rows(std::move(rows));
    // The edits typed before a reload, on the rows of the same lines.
    for (int row = 0; row < model_->rowCount(); ++row) {
        // Matches by line id and not by row number, because the rows read may be in another order.
        // An edit whose line is gone finds no row and falls away.
        auto it = kept.find(record_trimmed(model_->rows()[std::size_t(row)], "line_id"));
        if (it == kept.end()) continue;
        if (it->second.contains("fabric_weight"))
            model_->set_field(row, "fabric_weight", it->second["fabric_weight"]);
        // Goes through apply_consumption so that the quantities follow from the line just read;
        // setting the field alone would leave the required quantity of the old consumption. A
        // consumption cleared to empty is kept too, since the test is for the key and not its
        // value.
        if (it->second.contains("consumption")) apply_consumption(row, record_text(it->second, "consumption"));
    }
    emit rows_changed();
}

std::vector<Record> ProductionMaterialsTab::rows() const {
    if (!loaded_ || built_.empty()) return {};
    std::vector<Record> out = model_->rows();
    for (auto& row : out) row.erase("record_id");
    return out;
}

// Compares trimmed text, not numbers: 1.5 retyped as 1.50 counts as an edit, while added spaces do
// not. Just the changed keys are recorded, so an edit of the fabric weight does not carry the old
// consumption over a reload.
std::map<std::string, Record> ProductionMaterialsTab::edited_by_line() const {
    std::map<std::string, Record> out;
    if (!loaded_ || built_.empty()) return out;
    const std::vector<Record>& now = model_->rows();
    for (std::size_t i = 0; i < now.size() && i < built_.size(); ++i) {
        Record changed = Record::object();
        for (const char* key : {"consumption", "fabric_weight"})
            if (record_trimmed(now[i], key) != record_trimmed(built_[i], key)) changed[key] = record_trimmed(now[i], key);
        if (!changed.empty()) out[record_trimmed(built_[i], "line_id")] = std::move(changed);
    }
    return out;
}

bool ProductionMaterialsTab::has_edits() const { return !edited_by_line().empty(); }

void ProductionMaterialsTab::take_as_stored(const Record& tech_pack) {
    // With the base equal to the rows now shown, has_edits() turns false until the next change.
    built_ = rows();
    // An empty record keeps the one already held. A new one replaces the pointer and not the
    // record behind it, so a save that still holds the earlier record goes on reading it
    // unchanged.
    if (tech_pack.is_object() && !tech_pack.empty()) tech_pack_ = std::make_shared<const Record>(tech_pack);
}

std::set<std::string> ProductionMaterialsTab::conflict_lines(const std::vector<EditConflict>& conflicts) {
    std::set<std::string> out;
    // The line is named by an object at the end of the path: a path ending in {"id": "7"} gives
    // "7". Paths ending in anything else name no line and are passed over. The result has the form
    // load() takes as its dropped lines.
    for (const auto& conflict : conflicts)
        if (conflict.path.is_array() && !conflict.path.empty() && conflict.path.back().is_object())
            out.insert(json_text(conflict.path.back().value("id", Json())));
    return out;
}

// ---- editing --------------------------------------------------------------------------------

QLineEdit* ProductionMaterialsTab::edit_cell(int row, const std::string& key) {
    // A null answer means no entry was opened: a read-only window, rows not loaded, the
    // placeholder, a row out of range or a column that is not editable.
    if (read_only_ || !loaded_ || built_.empty() || row < 0 || row >= model_->rowCount()) return nullptr;
    if (key != "consumption" && key != "fabric_weight") return nullptr;
    const int column = model_->column_of(key);
    if (column < 0) return nullptr;
    cell_row_ = row;
    cell_key_ = key;
    const QModelIndex index = model_->index(row, column);
    // Scrolling comes first, because the cell's rectangle depends on the scroll position.
    table_->scrollTo(index);
    const QRect cell = table_->visualRect(index);
    // In a row of several lines the entry keeps its own height: over a cell 56 high with a hint of
    // 22 it covers the top 22.
    cell_entry_->setGeometry(cell.x(), cell.y(), cell.width(), std::min(cell.height(), cell_entry_->sizeHint().height()));
    // The stored value, not the lines shown.
    std::string text = record_trimmed(model_->rows()[std::size_t(row)], key);
    // A lone dash opens as an empty entry, so it is not committed back as a value.
    if (text == "-") text.clear();
    cell_entry_->setText(qs(text));
    // Clears the red marking that a refused consumption may have left on this shared entry.
    cell_entry_->setStyleSheet(QString());
    cell_entry_->show();
    cell_entry_->selectAll();
    cell_entry_->setFocus();
    return cell_entry_;
}

// True means the value was taken into the model and rows_changed was sent. False covers three
// cases: no cell open, a row that no longer exists (the entry closes), and a consumption that is
// no number (the entry stays open). An empty consumption is accepted and clears the value; the
// fabric weight is taken as typed.
bool ProductionMaterialsTab::commit_cell() {
    if (cell_row_ < 0) return false;
    // Copied because cancel_cell below resets cell_row_ before the value is written.
    const int row = cell_row_;
    const std::string key = cell_key_;
    const std::string typed = trim(cell_entry_->text().toStdString());
    if (row >= model_->rowCount()) {
        cancel_cell();
        return false;
    }
    // The tech pack takes a number: a consumption that reads as none is refused in place.
    if (key == "consumption" && !typed.empty() && !parse_record_number(typed)) {
        cell_entry_->setStyleSheet(QStringLiteral("background: #fdeaea; color: #b04a4a;"));
        app_.set_status(tr_key("production_detail_bad_quantity",
                               {{"field", tr_key("production_material_consumption_column").toStdString()}, {"value", typed}}));
        return false;
    }
    cancel_cell();
    if (key == "consumption") apply_consumption(row, typed);
    else model_->set_field(row, key, typed);
    emit rows_changed();
    return true;
}

void ProductionMaterialsTab::cancel_cell() {
    // Reset before hiding: a focused entry loses focus when hidden, and a commit called from there
    // then finds no open cell and returns at once.
    cell_row_ = -1;
    if (cell_entry_) cell_entry_->hide();
}

// Writes the new consumption and all that follows from it: the total required quantity, the
// repeated display text and the quantities for each size or colour. It works on copies of the row
// and the line, so lines_ stays as read for the next edit.
void ProductionMaterialsTab::apply_consumption(int row, const std::string& text) {
    Record record = model_->rows()[std::size_t(row)];
    record["consumption"] = text;
    // The line as read, with the new consumption: the builder's rule, cones included.
    Record line = Record::object();
    if (auto it = lines_.find(record_trimmed(record, "line_id")); it != lines_.end()) line = it->second;
    line["consumption"] = text;
    // The waste comes from the row, even where the line has its own, while the row's unit just
    // fills in for a line without one.
    line["waste_percent"] = record_text(record, "waste_percent");
    if (!line.contains("uom")) line["uom"] = record_text(record, "uom");
    const double consumption = dprod::production_float_value(Json(text));
    // Without a consumption or a base quantity there is nothing to multiply, and the field becomes
    // empty rather than 0.
    record["required_qty"] = consumption != 0.0 && base_ != 0.0
                                 ? dprod::production_format_number(dprod::production_required_qty_for_line(line, base_))
                                 : std::string();
    if (record.contains("consumption_display")) {
        const std::vector<std::string> labels = material_lines_of(record, "color_size");
        // One copy of the text for each label: S, M and L with 1.2 give three lines of 1.2. A row
        // without labels still gets one line.
        std::vector<std::string> shown(std::max<std::size_t>(labels.size(), 1), text);
        record["consumption_display"] = join(shown, "\n");
        // Size quantities come first; the colour quantities are used when the row has none by
        // size.
        std::string base_text = record_text(record, "size_base_qty_values");
        if (trim(base_text).empty()) base_text = record_text(record, "color_base_qty_values");
        const std::vector<std::string> bases =
            trim(base_text).empty() ? std::vector<std::string>() : split(base_text, '\n');
        if (!labels.empty() && !bases.empty()) {
            std::vector<std::string> required;
            // Quantities are paired with labels by position, up to the shorter list. Bases of 100,
            // 0 and 50 for S, M and L give a quantity, a blank line and a quantity: the blank
            // keeps the third figure beside L.
            for (std::size_t i = 0; i < bases.size() && i < labels.size(); ++i) {
                const double base = dprod::production_float_value(Json(trim(bases[i])));
                const double qty = base == 0.0 ? 0.0 : dprod::production_required_qty_for_line(line, base);
                required.push_back(qty == 0.0 ? std::string() : dprod::production_format_number(qty));
            }
            record["required_qty_display"] = join(required, "\n");
        }
    }
    // The loop runs over the copy, so changing the model's row cannot disturb it.
    for (auto it = record.begin(); it != record.end(); ++it) model_->set_field(row, it.key(), it.value());
}

}  // namespace moravel::gui
