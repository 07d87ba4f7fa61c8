/*
 * Shows a tech pack's consumption lines as one editable card per version and turns the user's
 * edits into the changes a save sends to the store. A reload builds display lines from the row,
 * the library record and the BOM items, keeps each raw stored line beside its built line, and
 * fills one table model per version. The cards are only views over those models, so adding,
 * copying or removing a line changes a model and then draws all cards anew. When the window saves,
 * the shown lines are compared with the loaded ones: line changes run before the style is stored,
 * units and costing after it. Once the save has ended the versions are read again, and after a
 * conflict the user's changes that no conflict names are put back. Edit mode is read from the
 * shared detail state at the moment it is needed.
 */
#include "gui/techpack/detail_consumption_tab.h"

#include "core/ids.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/costing/costing_sync.h"
#include "data/techpack/tech_pack_store.h"
#include "domain/techpack/consumption.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/bom_item_picker.h"
#include "gui/techpack/detail_tabs.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/record_table_model.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

namespace moravel::gui {

namespace dtp = domain::techpack;

namespace {

// The table's height is reckoned as row count times this value, so the vertical header must keep
// exactly this fixed section size or lines would be cut off.
constexpr int ROW_HEIGHT = 30;
constexpr int CELL_GAP = 6;  // space right of and below every cell
const QString CONSUMPTION_TAB_TITLE = QStringLiteral("Consumption");
const QString INTRO_TEXT = QStringLiteral(
    "Manage consumption by version. Use + to add one BOM item with Item Code, then type the consumption value "
    "manually.");

// One table column: its heading, the line field it shows and its base width, counted in digits of
// the cell font.
struct LineColumn {
    const char* title;
    const char* key;
    int chars;
};
// The order has to agree with the CONSUMPTION_..._COLUMN indexes: the model and the delegate
// choose a column's behaviour by index but take its field from here. The entry with an empty title
// and key is the button column, and fit() knows it by that empty title.
constexpr LineColumn LINE_COLUMNS[CONSUMPTION_COLUMN_COUNT] = {
    {"Costing ID", "costing_id", 20},     {"Item Code", "bom_item_code", 18}, {"Item Name", "bom_item_name", 30},
    {"Type", "fabric_type", 18},          {"Section", "section", 14},         {"Length", "length_value", 14},
    {"Width", "width_value", 14},         {"GSM", "gsm_value", 12},           {"Waste (%)", "waste_percent", 10},
    {"Fabric Weight", "fabric_weight", 12}, {"Usage Scope", "usage_scope", 14}, {"Consumption", "consumption", 14},
    {"UOM", "uom", 10},                   {"", "", 3}};

// The fields a saved line keeps, in order.
constexpr const char* STORED_LINE_FIELDS[] = {
    "line_id",      "costing_id",   "bom_item_id",   "bom_item_code", "bom_item_name",  "fabric_type",
    "section",      "color",        "trim_size_um",  "length_value",  "width_value",    "gsm_value",
    "waste_percent", "usage_scope", "fabric_weight", "fabric_weight_uom", "uom",        "consumption"};

// The raw stored line a built line came from, kept beside the base lines.
const char* const STORED_LINE_KEY = "stored_line";

// Nothing is trimmed here. A value that is not a string comes out as its JSON text, so the number
// 0.5 reads as "0.5", and null reads as empty.
std::string consumption_text_of(const Json& value) {
    if (value.is_null()) return {};
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// A missing key, a null value and a map that is no object all read as empty, so callers cannot
// tell absent from blank. The text is trimmed; where spaces matter, consumption_text_of() is used
// directly.
std::string field(const Json& map, const char* key) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    return it == map.end() ? std::string() : trim(consumption_text_of(*it));
}

// Shared by painting, the editors and the column width reckoning, so that the measured widths fit
// the text that is drawn.
QFont cell_font() { return QFont(QStringLiteral("Segoe UI"), 9); }

// Returns a copy, or an empty array when there is no line list, so callers may loop over the
// result or alter it without touching the version.
Json lines_of(const Json& version) {
    return version.is_object() && version.contains("lines") && version["lines"].is_array() ? version["lines"]
                                                                                          : Json::array();
}

// A line as the store keeps it: the stored fields, trimmed.
Json stored_line(const Json& line) {
    // Fields outside the list are dropped, the raw line kept under STORED_LINE_KEY among them, and
    // absent ones become empty strings. Two converted lines therefore hold the same keys and can
    // be compared field by field.
    Json out = Json::object();
    for (const char* key : STORED_LINE_FIELDS) out[key] = field(line, key);
    // A blank id is filled with a new one on each call, so converting the same line twice gives
    // two different ids. A save therefore has to carry one converted list through all its steps.
    if (out["line_id"].get_ref<const std::string&>().empty()) out["line_id"] = new_hex_id();
    // stored_line_field() applies the same default when two values are compared; if the two
    // differed, a blank scope would count as a change against "All".
    if (out["usage_scope"].get_ref<const std::string&>().empty()) out["usage_scope"] = "All";
    return out;
}

// The order of the versions is kept, because line_changes() pairs this list with the tab's
// versions by position. A version without an id takes its type instead, so a blank id with type
// "booking" is stored as "booking".
Json stored_versions(const std::vector<Record>& versions) {
    Json out = Json::array();
    for (const Record& version : versions) {
        if (!version.is_object()) continue;
        std::string type = field(version, "version_type");
        std::string id = field(version, "version_id");
        Json lines = Json::array();
        for (const Json& line : lines_of(version))
            if (line.is_object()) lines.push_back(stored_line(line));
        out.push_back(Json{{"version_id", id.empty() ? type : id},
                           {"version_type", type},
                           {"version_name", field(version, "version_name")},
                           {"lines", std::move(lines)}});
    }
    return out;
}

// The stored version list a row's versions are read from (the library's
// record when the row has none of its own).
Json raw_stored_versions(const Record& row, const std::vector<Record>& library) {
    // An empty list in the row counts as none and the library is asked. In the library the first
    // record that has a list wins, even when that list is empty.
    if (row.contains("consumption_versions") && row["consumption_versions"].is_array() &&
        !row["consumption_versions"].empty())
        return row["consumption_versions"];
    for (const Record& record : library)
        if (record.contains("consumption_versions") && record["consumption_versions"].is_array())
            return record["consumption_versions"];
    return Json::array();
}

// The stored lines of one version type, maps only, in stored order (the
// read takes the last version of a type).
std::vector<Json> raw_lines_of(const Json& stored, const std::string& type) {
    // The loop runs on after a match so that the last version of the type wins. Only the stored
    // side is put in lower case, so "Booking" is found for "booking" but the caller must pass
    // `type` in lower case.
    const Json* found = nullptr;
    for (const Json& version : stored)
        if (version.is_object() && to_lower_ascii(field(version, "version_type")) == type) found = &version;
    std::vector<Json> lines;
    if (!found) return lines;
    // reload() pairs this result with the built lines by index, so the order kept here and the
    // entries skipped decide which stored line each shown line gets.
    for (const Json& line : lines_of(*found))
        if (line.is_object()) lines.push_back(line);
    return lines;
}

// The style's record in the tech-pack store, when it holds one.
std::vector<Record> library_records_of(MoravelApp* app, const std::string& style) {
    // The result holds one record or none, in the list form the version read takes. The record is
    // copied out, so it does not depend on the snapshot taken here.
    std::vector<Record> out;
    if (!app || style.empty()) return out;
    const data::Snapshot records = app->records<data::techpack::TechPackStore>().snapshot();
    if (const Record* record = data::techpack::TechPackStore::find_style(records, style)) out.push_back(*record);
    return out;
}

std::vector<Record> bom_items_of(const TechPackDetailState& state) {
    return state.app ? tech_pack_bom_items(*state.app) : std::vector<Record>{};
}

// ---- the line table of one card ----------------------------------------------------------

// A version's lines: the table's rows (each line as loaded its own base),
// shown as the card draws them; consumption and unit typed in edit mode.
class ConsumptionLinesModel : public RecordTableModel {
public:
    explicit ConsumptionLinesModel(const TechPackDetailState& state) : RecordTableModel(line_options()), state_(state) {}

    // Points into the model's own rows, so it must be used before a line is appended or removed. A
    // row outside the table gives null.
    const Json* line(int row) const {
        return row >= 0 && row < rowCount() ? &rows()[static_cast<std::size_t>(row)] : nullptr;
    }

    // The choices depend on the line's type and its present unit, so they are worked out for each
    // row when asked. The drop-down is filled from this list and setData() checks against it,
    // which keeps the two in step.
    std::vector<std::string> uom_options(int row) const {
        const Json* at = line(row);
        return at ? dtp::consumption_uom_options_for_item_type(field(*at, "fabric_type"), field(*at, "uom"))
                  : std::vector<std::string>{};
    }

    QVariant data(const QModelIndex& index, int role) const override {
        const Json* at = line(index.row());
        if (!at || index.column() < 0 || index.column() >= CONSUMPTION_COLUMN_COUNT) return {};
        // All three roles give the same text: an editor opens with what the cell shows, and the
        // tooltip has the whole text where the cell cuts it short.
        if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole) {
            // This column has no field behind it, so it has to be answered before the lookup by
            // key, which would find nothing and leave the cell blank.
            if (index.column() == CONSUMPTION_REMOVE_COLUMN)
                return role == Qt::ToolTipRole ? QVariant() : QVariant(QStringLiteral("-"));
            const std::string key = LINE_COLUMNS[index.column()].key;
            // The typed value as it stands; the save trims it.
            const Json value = at->value(key, Json(""));
            return qs(index.column() == CONSUMPTION_VALUE_COLUMN ? consumption_text_of(value) : trim(consumption_text_of(value)));
        }
        return RecordTableModel::data(index, role);
    }

    // Headings are aligned left here to stand over the cell text, which the delegate draws from
    // the left as well.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= CONSUMPTION_COLUMN_COUNT) return {};
        if (role == Qt::TextAlignmentRole) return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
        return RecordTableModel::headerData(section, orientation, role);
    }

    // Edit mode is asked for on each call, so switching it takes effect without resetting the
    // model. Outside edit mode no cell can be opened, and inside it only consumption and unit can.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags flags = Qt::ItemIsEnabled;
        if (state_.edit_mode && (index.column() == CONSUMPTION_VALUE_COLUMN || index.column() == CONSUMPTION_UOM_COLUMN))
            flags |= Qt::ItemIsEditable | Qt::ItemIsSelectable;
        return flags;
    }

    // Consumption text is handed on without a check here, and stored_line() trims it at the save.
    // A unit must equal one of the options exactly, letter case included; otherwise the call
    // returns false and the line keeps the unit it had.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (index.column() == CONSUMPTION_UOM_COLUMN) {
            // Only a unit of the line's list.
            const auto options = uom_options(index.row());
            if (std::find(options.begin(), options.end(), value.toString().toStdString()) == options.end()) return false;
        }
        return RecordTableModel::setData(index, value, role);
    }

private:
    // Runs while the base class is being constructed, before state_ is bound, so it has to stay
    // static and read nothing but the column table.
    static RecordTableOptions line_options() {
        RecordTableOptions options;
        for (int i = 0; i < CONSUMPTION_COLUMN_COUNT; ++i)
            options.columns.push_back(RecordColumn{.key = LINE_COLUMNS[i].key,
                                                   .header_key = LINE_COLUMNS[i].title,
                                                   .editable = i == CONSUMPTION_VALUE_COLUMN || i == CONSUMPTION_UOM_COLUMN});
        return options;
    }

    // Held by reference so that the current edit mode is seen; the state must outlive the model.
    const TechPackDetailState& state_;
};

// Draws the cells as boxed fields and supplies the editors of the two columns that take input.
// Painting and editor placement both go through box_of(), so an open editor covers the drawn box
// exactly.
class ConsumptionCellDelegate : public QStyledItemDelegate {
public:
    ConsumptionCellDelegate(TechPackDetailState& state, QObject* parent) : QStyledItemDelegate(parent), state_(state) {}

    // A cell of 100 by 30 gives a box of 94 by 24 at the same top left corner.
    static QRect box_of(const QRect& cell) { return cell.adjusted(0, 0, -CELL_GAP, -CELL_GAP); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect box = box_of(option.rect);
        const int column = index.column();
        const bool editing = state_.edit_mode;
        painter->save();
        // The remove button is only painted, so a table needs no widget per row; the click arrives
        // through the view's clicked signal. Its width stops at 30 because this last column also
        // takes the table's left-over pixels and the button should not stretch with it.
        if (column == CONSUMPTION_REMOVE_COLUMN) {
            QStyleOptionButton button;
            button.rect = QRect(box.topLeft(), QSize(std::min(box.width(), 30), box.height()));
            button.text = QStringLiteral("-");
            button.state = QStyle::State_Raised | (editing ? QStyle::State_Enabled : QStyle::State_None);
            const QWidget* widget = option.widget;
            QStyle* style = widget ? widget->style() : QApplication::style();
            style->drawControl(QStyle::CE_PushButton, &button, painter, widget);
            painter->restore();
            return;
        }
        // The consumption box is white in both modes, so its colour does not tell whether it can
        // be typed in. The unit box turns white only while a unit can be chosen.
        const bool white = column == CONSUMPTION_VALUE_COLUMN || (column == CONSUMPTION_UOM_COLUMN && editing);
        painter->fillRect(box, white ? QColor(0xff, 0xff, 0xff) : QColor(0xed, 0xed, 0xed));
        painter->setPen(QColor(0xa9, 0xb3, 0xbf));
        // A one pixel pen draws the right and bottom edges just outside the given rectangle, so it
        // is made one smaller to keep the border inside the box.
        painter->drawRect(box.adjusted(0, 0, -1, -1));
        QRect text_box = box.adjusted(5, 0, -5, 0);
        if (column == CONSUMPTION_UOM_COLUMN) {
            // The choice's drop-down mark; grey while it cannot be opened.
            const QPoint centre(box.right() - 9, box.center().y() + 1);
            QPolygon arrow;
            arrow << centre + QPoint(-4, -2) << centre + QPoint(4, -2) << centre + QPoint(0, 3);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(editing ? QColor(0x33, 0x33, 0x33) : QColor(0x9a, 0xa4, 0xae));
            painter->drawPolygon(arrow);
            // Keeps the text clear of the mark: the arrow's points lie 13 to 5 pixels left of the
            // box's right edge, and the text now ends 19 pixels before it.
            text_box.setRight(text_box.right() - 14);
        }
        painter->setFont(cell_font());
        painter->setPen(QColor(0x33, 0x33, 0x33));
        const QString text = index.data(Qt::DisplayRole).toString();
        painter->drawText(text_box, Qt::AlignLeft | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(text, Qt::ElideRight, text_box.width()));
        painter->restore();
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
        // Returning null makes the view open no editor, which also holds for columns other than
        // consumption and unit.
        if (!state_.edit_mode) return nullptr;
        if (index.column() == CONSUMPTION_VALUE_COLUMN) {
            auto* entry = new QLineEdit(parent);
            entry->setObjectName(QStringLiteral("tech_pack_consumption_value_editor"));
            entry->setFont(cell_font());
            return entry;
        }
        if (index.column() == CONSUMPTION_UOM_COLUMN) {
            // The cast needs the view to use the lines model directly; with a proxy model in
            // between, the index would belong to a different class.
            const auto* model = static_cast<const ConsumptionLinesModel*>(index.model());
            auto* combo = new QComboBox(parent);
            combo->setObjectName(QStringLiteral("tech_pack_consumption_uom_editor"));
            combo->setFont(cell_font());
            for (const std::string& option : model->uom_options(index.row())) combo->addItem(qs(option));
            // Signals cannot be emitted from this const method without lifting the const.
            // `activated` comes only from a choice by the user, so filling the list does not set
            // it off. The commit has to come before the close, as closing alone would drop the
            // choice; without this handler the unit would wait in the open editor until it lost
            // the focus.
            auto* self = const_cast<ConsumptionCellDelegate*>(this);
            connect(combo, &QComboBox::activated, self, [self, combo] {
                emit self->commitData(combo);
                emit self->closeEditor(combo);
            });
            return combo;
        }
        return nullptr;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        const QString text = index.data(Qt::EditRole).toString();
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            const QSignalBlocker block(combo);
            // findText() gives -1 for a unit that is not in the list, and the editor then opens on
            // the first option.
            combo->setCurrentIndex(std::max(0, combo->findText(text)));
        } else if (auto* entry = qobject_cast<QLineEdit*>(editor)) {
            entry->setText(text);
            entry->selectAll();
        }
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor))
            model->setData(index, combo->currentText(), Qt::EditRole);
        else if (auto* entry = qobject_cast<QLineEdit*>(editor))
            model->setData(index, entry->text(), Qt::EditRole);
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
        editor->setGeometry(box_of(option.rect));
    }

private:
    TechPackDetailState& state_;
};

// A card's table: as tall as its lines (the tab scrolls, not the table), the
// spare width shared evenly among the columns.
class ConsumptionLinesView : public QTableView {
public:
    explicit ConsumptionLinesView(QWidget* parent) : QTableView(parent) {
        const int char_width = QFontMetrics(cell_font()).horizontalAdvance(QLatin1Char('0'));
        // With digits 7 pixels wide, a column of 12 characters gets 84 + 6 + 10 = 100 pixels; the
        // last two parts are the gap between cells and room for the padding inside the box.
        for (const LineColumn& column : LINE_COLUMNS) base_.push_back(column.chars * char_width + CELL_GAP + 10);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setShowGrid(false);
        setSelectionMode(QAbstractItemView::NoSelection);
        setFocusPolicy(Qt::ClickFocus);
        setFrameShape(QFrame::NoFrame);
        // CurrentChanged opens a cell as soon as it becomes the current one, so a single click or
        // an arrow key is enough to start typing.
        setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                        QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::AnyKeyPressed);
        verticalHeader()->hide();
        verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
        // The user cannot drag the columns; fit() alone sets their widths and would overwrite a
        // dragged one at the next resize.
        horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        horizontalHeader()->setHighlightSections(false);
        horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        viewport()->setAutoFillBackground(false);
    }

    // Sets the column widths first and the height after them, since the height needs room for the
    // horizontal scroll bar when the columns still do not fit. It is run from resizeEvent() and
    // itself changes the height, but its result depends on width and row count alone, so the
    // second pass finds the same values and it settles.
    void fit() {
        int total = 0;
        for (int width : base_) total += width;
        const int available = viewport()->width();
        const int spare = std::max(0, available - total);
        // Whole pixels only: 100 spare pixels over 14 columns give 7 each, and the 2 left over go
        // to the last column below.
        const int share = spare / CONSUMPTION_COLUMN_COUNT;
        // A narrower window first narrows the titled columns, none below its title,
        // taking the most from the widest; then it scrolls. The button column keeps its width.
        std::vector<int> floor(CONSUMPTION_COLUMN_COUNT);
        int slack = 0;
        for (int i = 0; i < CONSUMPTION_COLUMN_COUNT; ++i) {
            const QString title = QString::fromUtf8(LINE_COLUMNS[i].title);
            const int title_width = horizontalHeader()->fontMetrics().horizontalAdvance(title) + 2 * CELL_GAP;
            // A column whose title is wider than its base width keeps the base as its floor, so no
            // column adds negative slack.
            floor[i] = title.isEmpty() ? base_[i] : std::min(base_[i], title_width);
            slack += base_[i] - floor[i];
        }
        const int excess = std::max(0, total - available);
        // The part of its slack that each column gives up. An excess of 60 against a slack of 240
        // gives 0.25: a column of 100 with floor 40 loses 15, one of 60 with floor 40 loses 5.
        // When the excess is larger than the slack the part stops at 1, the columns stand at their
        // floors and the table scrolls sideways.
        const double taken = slack > 0 ? std::min(1.0, double(excess) / slack) : 0.0;
        int used = 0;
        for (int i = 0; i < CONSUMPTION_COLUMN_COUNT; ++i) {
            // Cuts are rounded up so that together they cover the whole excess. Rounded down, the
            // table could end a few pixels too wide and bring up the scroll bar for them.
            int width = excess > 0 ? base_[i] - int(std::ceil((base_[i] - floor[i]) * taken)) : base_[i] + share;
            if (i == CONSUMPTION_COLUMN_COUNT - 1 && used + width < available) width = available - used;
            setColumnWidth(i, width);
            used += width;
        }
        total = used;
        // The view can be resized before it has a model. Adding or removing lines does not lead
        // here by itself; the tab builds new views after such a change, and their first resize
        // sets the height.
        const int rows = model() ? model()->rowCount() : 0;
        int height = horizontalHeader()->sizeHint().height() + rows * ROW_HEIGHT + 2 * frameWidth() + 2;
        if (total > available) height += horizontalScrollBar()->sizeHint().height();
        setFixedHeight(height);
    }

    // Lets the card become narrower than its columns, which fit() then squeezes before the table
    // scrolls on its own; the tab around it has no horizontal scroll bar.
    QSize minimumSizeHint() const override { return {200, QTableView::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QTableView::resizeEvent(event);
        fit();
    }

private:
    // One width per entry of LINE_COLUMNS, in the same order, from which fit() widens or narrows.
    std::vector<int> base_;
};

// ---- the tab ---------------------------------------------------------------------------

class ConsumptionTab : public QObject {
public:
    // A child of `frame`, so it is deleted together with the page. The scroll area, the
    // introduction and the closing stretch are made once here; later changes replace only the
    // block of cards between them.
    ConsumptionTab(QWidget* frame, const Record& row, TechPackDetailState& state)
        : QObject(frame), frame_(frame), state_(state) {
        auto* outer = new QVBoxLayout(frame);
        outer->setContentsMargins(0, 0, 0, 0);
        scroll_ = new QScrollArea(frame);
        scroll_->setObjectName(QStringLiteral("tech_pack_consumption_scroll"));
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setWidgetResizable(true);
        // Kept visible so that the cards' width, and with it the column widths, does not jump when
        // the lines outgrow the page.
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: #ffffff; }"));
        outer->addWidget(scroll_);
        content_ = new QWidget;
        content_->setObjectName(QStringLiteral("tech_pack_consumption_content"));
        content_->setStyleSheet(QStringLiteral("#tech_pack_consumption_content { background: #ffffff; }"));
        layout_ = new QVBoxLayout(content_);
        layout_->setContentsMargins(8, 10, 8, 12);
        layout_->setSpacing(12);
        auto* intro = new QLabel(INTRO_TEXT, content_);
        intro->setObjectName(QStringLiteral("tech_pack_consumption_intro"));
        intro->setStyleSheet(QStringLiteral("color: #5f6b7a;"));
        intro->setWordWrap(true);
        intro->setMaximumWidth(1080);
        layout_->addWidget(intro);
        layout_->addStretch(1);
        scroll_->setWidget(content_);

        state_.consumption().versions.clear();
        // The callbacks are stored in the detail state and may still be called after this object
        // is gone, so they hold it weakly and then do nothing.
        QPointer<ConsumptionTab> self(this);
        // Reads the state's current row and not the one given to the constructor, so it sees what
        // show_stored() has just put there.
        state_.consumption().reload = [self] {
            if (self && self->state_.row) self->reload(*self->state_.row);
        };
        // Draws the cards from the models as they stand and so keeps the user's edits, where
        // `reload` replaces the models and drops them.
        state_.consumption().redraw_lines = [self] {
            if (self) self->rebuild();
        };
        reload(row);
    }

    // Versions read again from `row`: their lines become the tables' rows and bases.
    void reload(const Record& row) {
        style_ = normalize_style_identifier(row.value("style_code", Json()));
        const std::vector<Record> library = library_records_of(state_.app, style_);
        const std::vector<Record> bom = bom_items_of(state_);
        const std::vector<Record> versions = dtp::get_tech_pack_consumption_versions(row, bom, library);
        // Taken from the same row and library as the built versions, which no longer tell a stored
        // value from one filled in for display.
        const Json raw = raw_stored_versions(row, library);
        std::vector<Record> loaded;
        for (const Record& version : versions) {
            const std::string type = field(version, "version_type");
            // Each line keeps its stored form beside it: a changed field
            // travels with the value the store holds, not the one the BOM
            // item filled in for the display.
            Json lines = lines_of(version);
            // Pairing by index holds as long as the built lines keep the stored order. A built
            // line beyond the end of the stored list gets no stored form, and its changes then
            // keep the loaded values as their base.
            const std::vector<Json> stored = raw_lines_of(raw, type);
            for (std::size_t i = 0; i < lines.size() && i < stored.size(); ++i) lines[i][STORED_LINE_KEY] = stored[i];
            loaded.push_back(Record{{"version_id", field(version, "version_id")},
                                    {"version_type", type},
                                    {"version_name", field(version, "version_name")},
                                    {"lines", std::move(lines)}});
        }
        // This drops the models the present cards are showing, so the cards have to be replaced
        // straight after it.
        state_.consumption().load_versions(loaded);
        rebuild();
    }

    void rebuild() {
        // Has to come before the old cards go: it finds their buttons by pointer, and it clears
        // the probe so that add_card() picks a new one from the new cards.
        forget_widgets();
        if (cards_) {
            // Out of the tab at once; deleted once the click that got here has returned.
            cards_->hide();
            cards_->setParent(nullptr);
            cards_->deleteLater();
        }
        cards_ = new QWidget(content_);
        cards_->setObjectName(QStringLiteral("tech_pack_consumption_cards"));
        auto* cards_layout = new QVBoxLayout(cards_);
        cards_layout->setContentsMargins(0, 0, 0, 0);
        cards_layout->setSpacing(12);
        for (std::size_t v = 0; v < state_.consumption().versions.size(); ++v) add_card(cards_layout, v);
        // Index 1 is the place between the introduction and the closing stretch, so the order in
        // which the constructor fills the layout matters here.
        layout_->insertWidget(1, cards_);
    }

    // Installed on the viewport of each table for the wheel, and on one "+" button to notice a
    // switch of edit mode.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel && scroll_) {
            // The cards' tables never scroll up or down: the tab does.
            auto* wheel = static_cast<QWheelEvent*>(event);
            // A purely sideways wheel movement has no vertical part and goes on to the table,
            // which may scroll horizontally.
            if (wheel->angleDelta().y() != 0) {
                QScrollBar* bar = scroll_->verticalScrollBar();
                // A notch counts 120 and is negative when turned down, so with a single step of 20
                // one notch down moves the bar by 60.
                bar->setValue(bar->value() - wheel->angleDelta().y() / 120 * bar->singleStep() * 3);
                return true;
            }
        }
        // The cards' buttons are switched together, so watching one is enough. Qt also sends this
        // event when a parent widget is enabled or disabled, which is why the mode itself is asked
        // before the editors are closed.
        if (event->type() == QEvent::EnabledChange && watched == edit_probe_) {
            // Edit mode switched: an open editor gives its value back, and the
            // unit marks and remove buttons redraw in the new state.
            if (!state_.edit_mode) take_live_values();
            for (const auto& view : views_)
                if (view) view->viewport()->update();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void status(const QString& text) {
        if (state_.app) state_.app->set_status(text);
    }

    // The buttons of the rows now shown leave the window's edit-mode list.
    void forget_widgets() {
        auto& entries = state_.consumption().entries;
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const auto& entry) {
                                         // An entry whose widget has already been deleted reads as
                                         // null and is dropped along with the buttons of the
                                         // present cards.
                                         if (!entry.first) return true;
                                         for (const auto& button : buttons_)
                                             if (button == entry.first) return true;
                                         return false;
                                     }),
                      entries.end());
        buttons_.clear();
        views_.clear();
        edit_probe_ = nullptr;
    }

    // A button is noted twice: in buttons_, so that forget_widgets() can find it again, and in the
    // window's list, which switches it with edit mode. It starts in the current mode, because a
    // rebuild in the middle of editing is not followed by a switch.
    QPushButton* card_button(QWidget* parent, const QString& text, const QString& name) {
        auto* button = new QPushButton(text, parent);
        button->setObjectName(name);
        button->setEnabled(state_.edit_mode);
        buttons_.emplace_back(button);
        state_.consumption().entries.emplace_back(button, false);
        return button;
    }

    // The handlers capture the version's type and neither `entry` nor its index, because a reload
    // replaces the versions. They look the model up again when clicked.
    void add_card(QVBoxLayout* cards_layout, std::size_t v) {
        const TechPackConsumptionTab::Version& entry = state_.consumption().versions[v];
        const Record& version = entry.heading;
        const std::string type = field(version, "version_type");
        const std::string name = field(version, "version_name");
        const QString key = qs(type);
        auto* card = new QGroupBox(name.empty() ? QStringLiteral("Version") : qs(name), cards_);
        card->setObjectName(QStringLiteral("tech_pack_consumption_card_") + key);
        auto* card_layout = new QVBoxLayout(card);
        card_layout->setContentsMargins(8, 6, 8, 8);
        card_layout->setSpacing(6);

        auto* header = new QHBoxLayout;
        auto* type_label = new QLabel(qs(dtp::consumption_version_title(type)), card);
        type_label->setStyleSheet(QStringLiteral("color: #5f6b7a;"));
        header->addWidget(type_label);
        header->addStretch(1);
        std::string source;
        // Copying goes one step forward along booking, production and settlement; a booking card,
        // or one of another type, gets no copy button.
        if (type == "production") source = "booking";
        if (type == "settlement") source = "production";
        if (!source.empty()) {
            QPushButton* copy = card_button(card, QStringLiteral("Copy from ") + qs(dtp::consumption_version_title(source)),
                                            QStringLiteral("tech_pack_consumption_copy_") + key);
            connect(copy, &QPushButton::clicked, this, [this, source, type] { copy_lines(source, type); });
            header->addWidget(copy);
        }
        QPushButton* add = card_button(card, QStringLiteral("+"), QStringLiteral("tech_pack_consumption_add_") + key);
        add->setFixedWidth(QFontMetrics(add->font()).horizontalAdvance(QLatin1Char('0')) * 3 + 18);
        connect(add, &QPushButton::clicked, this, [this, type, add] { add_line(type, add); });
        header->addWidget(add);
        card_layout->addLayout(header);
        if (!edit_probe_) {
            edit_probe_ = add;
            add->installEventFilter(this);
        }

        auto* view = new ConsumptionLinesView(card);
        view->setObjectName(QStringLiteral("tech_pack_consumption_lines_") + key);
        // Neither setModel() nor setItemDelegate() takes ownership: the model stays with the
        // version in the state, and the delegate is a child of the view.
        view->setModel(entry.lines.get());
        view->setItemDelegate(new ConsumptionCellDelegate(state_, view));
        // Qt delivers wheel events to the viewport and not to the table around it, so the filter
        // belongs there.
        view->viewport()->installEventFilter(this);
        // A painted button cannot refuse a click while it is drawn as disabled, so the edit mode
        // check is made in remove_line().
        connect(view, &QAbstractItemView::clicked, this, [this, type](const QModelIndex& index) {
            if (index.column() == CONSUMPTION_REMOVE_COLUMN) remove_line(type, index.row());
        });
        views_.emplace_back(view);
        card_layout->addWidget(view);
        if (entry.lines->rowCount() == 0) {
            auto* empty = new QLabel(QStringLiteral("No consumption line yet."), card);
            empty->setObjectName(QStringLiteral("tech_pack_consumption_empty_") + key);
            empty->setStyleSheet(QStringLiteral("color: #7a8698; padding: 2px 4px 4px 4px;"));
            card_layout->addWidget(empty);
        }
        cards_layout->addWidget(card);
    }

    // An editor still open writes its value into its line first.
    void take_live_values() {
        // Losing the focus makes the delegate commit and close the editor, which is how the text
        // reaches the model. Without this step, adding, copying or removing a line would rebuild
        // the cards and lose what is being typed.
        if (QWidget* focused = QApplication::focusWidget())
            for (const auto& view : views_)
                if (view && view->isAncestorOf(focused)) focused->clearFocus();
    }

    void add_line(const std::string& type, QWidget* anchor) {
        if (!state_.edit_mode) {
            status(QStringLiteral("Enable edit mode before adding consumption lines."));
            return;
        }
        take_live_values();
        if (!state_.app) return;
        // The tab may be deleted while the dialog is open, so it is tested before a member is
        // touched again.
        QPointer<ConsumptionTab> self(this);
        std::optional<Record> item = open_select_tech_pack_consumption_bom_item_dialog(*state_.app, style_, anchor, type);
        if (!self || !item) return;
        // Looked up only after the dialog has closed, since a reload in the meantime would have
        // replaced the model.
        RecordTableModel* lines = state_.consumption().lines(type);
        if (!lines) return;
        // The last argument is the new line's position counted from one: with 3 lines in the table
        // it is 4.
        lines->append(dtp::build_consumption_line_from_bom(*item, style_, type, static_cast<long long>(lines->rowCount()) + 1));
        rebuild();
    }

    void copy_lines(const std::string& source, const std::string& target) {
        if (!state_.edit_mode) {
            status(QStringLiteral("Enable edit mode before copying consumption lines."));
            return;
        }
        take_live_values();
        // The copy is worked out on a separate list, so a refusal leaves the tables untouched. It
        // must be taken after the open editor has been closed, or the value being typed would be
        // missing from it.
        std::vector<Record> versions = state_.consumption().versions_state();
        const dtp::ConsumptionCopy copy =
            dtp::copy_consumption_lines(versions, source, target, style_, bom_items_of(state_));
        if (!copy.copied) {
            QMessageBox::information(frame_, CONSUMPTION_TAB_TITLE, qs(copy.refusal));
            return;
        }
        // The copies take the target's place: its lines go, the copies are added.
        RecordTableModel* lines = state_.consumption().lines(target);
        if (!lines) return;
        while (lines->rowCount() > 0) lines->remove(lines->rowCount() - 1);
        for (const Record& version : versions)
            if (field(version, "version_type") == target)
                for (Json line : lines_of(version)) {
                    // A copy is a new line of the target version. If it kept the source's stored
                    // form, that form would pass for its own when a later change or removal looks
                    // up its base.
                    line.erase(STORED_LINE_KEY);
                    lines->append(std::move(line));
                }
        rebuild();
    }

    void remove_line(const std::string& type, int row) {
        if (!state_.edit_mode) {
            status(QStringLiteral("Enable edit mode before removing consumption lines."));
            return;
        }
        take_live_values();
        RecordTableModel* lines = state_.consumption().lines(type);
        if (!lines || !lines->remove(row)) return;
        rebuild();
    }

    // These widgets belong to their Qt parents. The weak pointers turn null when a parent deletes
    // them, which the loops and the event filter test for.
    QPointer<QWidget> frame_;
    TechPackDetailState& state_;
    std::string style_;
    QPointer<QScrollArea> scroll_;
    QPointer<QWidget> content_;
    QPointer<QVBoxLayout> layout_;
    QPointer<QWidget> cards_;
    std::vector<QPointer<QWidget>> buttons_;
    std::vector<QPointer<QTableView>> views_;
    // The "+" button of the first card built, whose enabled state tells of a switch of edit mode;
    // null while there are no cards.
    QPointer<QWidget> edit_probe_;
};

}  // namespace

// The tab object is owned by `frame` as its child, so the pointer need not be kept.
void build_tech_pack_consumption_tab(QWidget* frame, const Record& row, TechPackDetailState& state) {
    new ConsumptionTab(frame, row, state);
}

// Gathers copies of all that the save needs, so that its later steps on the worker read no table
// model. When `refusal` is set, no changes have been worked out.
TechPackConsumptionSave prepare_tech_pack_consumption_save(const TechPackConsumptionTab& tab,
                                                           std::vector<Record> bom_items) {
    TechPackConsumptionSave save;
    save.bom_items = std::move(bom_items);
    // Kept unconverted beside loaded_versions, because stored_versions() drops the raw stored
    // lines that the bases are looked up from below.
    const std::vector<Record> loaded = tab.versions_base();
    save.versions = stored_versions(tab.versions_state());
    save.loaded_versions = stored_versions(loaded);
    // The first line without an item code, by version and then by line, ends the preparation. The
    // refused line's ids are passed along so that it can be pointed out to the user, while the
    // message itself is worked out from all versions.
    for (const Json& version : save.versions)
        for (const Json& line : version["lines"])
            if (field(line, "bom_item_code").empty()) {
                save.refusal = dtp::consumption_versions_save_refusal(save.versions);
                save.refused_version = field(version, "version_type");
                save.refused_line = Json{{"line_id", field(line, "line_id")},
                                         {"costing_id", field(line, "costing_id")},
                                         {"bom_item_id", field(line, "bom_item_id")},
                                         {"bom_item_code", ""}};
                return save;
            }
    // Must get the very list that is saved: a second conversion would give lines without an id
    // other ids than those in save.versions.
    save.changes = tab.line_changes(save.versions);
    // A changed field carries the value the store holds for it, a removed
    // line the line as stored.
    for (Json& change : save.changes) {
        const std::string op = field(change, "op");
        // Other kinds of change, such as additions, name no earlier value of a line and pass
        // through as they are.
        if ((op != "change" && op != "remove") || !change.contains("base")) continue;
        const std::string type = field(change, "version_type");
        const std::string id = field(change, "line_id");
        for (const Record& version : loaded) {
            if (field(version, "version_type") != type) continue;
            for (const Json& line : lines_of(version)) {
                if (field(line, "line_id") != id || !line.contains(STORED_LINE_KEY)) continue;
                if (op == "remove") {
                    change["base"] = line[STORED_LINE_KEY];
                    continue;
                }
                // Only the keys that changed are looked up. Say the store holds a blank unit and
                // the display was filled in with "KGS": a change to "MTR" arrives here with base
                // "KGS" and leaves with base "", which is what the store will find.
                for (auto it = change["base"].begin(); it != change["base"].end(); ++it)
                    it.value() = field(line[STORED_LINE_KEY], it.key().c_str());
            }
        }
    }
    return save;
}

// ---- the tab's part of the window's save ----------------------------------------------------

namespace {

// The path a conflict of the line store names for one line change.
Json consumption_change_path(const Json& change) {
    // For line "a1" of the booking version the path reads consumption_versions, match version_type
    // booking, lines, id a1. An added line is named by its own new id. A change that names no
    // single line ends at "lines" and so stands for the whole list.
    Json path = Json::array({"consumption_versions", Json{{"match", {{"version_type", field(change, "version_type")}}}},
                             "lines"});
    const std::string id = field(change, "line_id");
    if (!id.empty()) path.push_back(Json{{"id", id}});
    if (field(change, "op") == "add" && change.contains("line")) path.push_back(Json{{"id", field(change["line"], "line_id")}});
    return path;
}

// Applies one line change of the user's to the lines shown.
void reapply_consumption_change(const TechPackConsumptionTab& tab, const Json& change) {
    // The lines may have been read again since the change was made, so each kind allows for a line
    // that is already there or no longer there, and an unknown version type is passed over.
    RecordTableModel* lines = tab.lines(field(change, "version_type"));
    if (!lines) return;
    const std::string op = field(change, "op");
    auto row_of = [lines](const std::string& id) {
        for (int row = 0; row < lines->rowCount(); ++row)
            if (field(lines->rows()[static_cast<std::size_t>(row)], "line_id") == id) return row;
        return -1;
    };
    if (op == "add" && change.contains("line")) {
        // A line whose id is already shown is not added again, which would leave two rows with one
        // id.
        if (row_of(field(change["line"], "line_id")) < 0) lines->append(change["line"]);
    } else if (op == "change" && change.contains("fields") && change["fields"].is_object()) {
        if (int row = row_of(field(change, "line_id")); row >= 0)
            for (auto it = change["fields"].begin(); it != change["fields"].end(); ++it)
                lines->set_field(row, it.key(), it.value());
    } else if (op == "remove") {
        // Goes from the last row up, because removing a row moves the ones after it and a forward
        // loop would skip some.
        for (int row = lines->rowCount() - 1; row >= 0; --row)
            if (field(lines->rows()[static_cast<std::size_t>(row)], "line_id") == field(change, "line_id")) lines->remove(row);
    } else if (op == "replace_group_lines" && change.contains("lines") && change["lines"].is_array()) {
        // All group lines now in the table make way, also those the change did not know of, and
        // the new set goes to the end of the table.
        for (int row = lines->rowCount() - 1; row >= 0; --row)
            if (dtp::consumption_line_is_bom_group(lines->rows()[static_cast<std::size_t>(row)])) lines->remove(row);
        for (const Json& line : change["lines"]) lines->append(line);
    }
}

// The line's field as stored: trimmed, a blank scope read as "All".
std::string stored_line_field(const Json& value, const std::string& key) {
    std::string text = trim(consumption_text_of(value));
    if (key == "usage_scope" && text.empty()) return "All";
    return text;
}

bool is_stored_line_field(const std::string& key) {
    for (const char* stored : STORED_LINE_FIELDS)
        if (key == stored) return true;
    return false;
}

}  // namespace

Json stored_consumption_lines(const std::vector<Record>& lines) {
    Json out = Json::array();
    for (const Record& line : lines)
        if (line.is_object()) out.push_back(stored_line(line));
    return out;
}

// `stored_lines` must be the shown rows converted by stored_line(), in row order. While the ids
// name each line clearly, the model's own edits are translated into changes; otherwise loaded and
// shown lines are compared as two sets. On the first way removals come first, then changed and
// added lines in row order.
Json consumption_line_changes(const std::string& version_type, const RecordTableModel& lines,
                              const Json& stored_lines) {
    const RecordEdits edits = lines.changes(Json::array({"lines"}));
    const Json loaded = stored_consumption_lines(lines.bases());
    // Lines named by their ids, each once: the edits map onto the store's
    // changes. Else (the lines moved, an id twice or taken again) the two
    // sets are compared by line id.
    bool by_id = stored_lines.is_array() && stored_lines.size() == static_cast<std::size_t>(lines.rowCount());
    std::set<std::string> loaded_ids, shown_ids;
    for (const Json& line : loaded) by_id = by_id && loaded_ids.insert(field(line, "line_id")).second;
    for (int row = 0; by_id && row < lines.rowCount(); ++row) {
        const std::string id = field(stored_lines[static_cast<std::size_t>(row)], "line_id");
        // An added row that takes the id of a loaded line would give a removal and an addition
        // under the same id, so that case is left to the comparison.
        by_id = shown_ids.insert(id).second && (!lines.row_added(row) || !loaded_ids.count(id));
    }
    // A removed line without an id gets a new one from stored_line(), which does not match the id
    // in its path, so it goes to the comparison too.
    for (const EntryEdit& entry : edits.entries)
        by_id = by_id && entry.kind != EntryEdit::Kind::ReplaceSet &&
                (entry.kind != EntryEdit::Kind::Remove ||
                 field(entry.path.back(), "id") == field(stored_line(entry.base), "line_id"));
    // A cell's path has three parts: "lines", the line's id and the field. An edit of the id
    // itself cannot be named that way, since the id is what finds the line.
    for (const CellEdit& cell : edits.cells)
        by_id = by_id && cell.path.size() == 3 && loaded_ids.count(field(cell.path[1], "id")) &&
                cell.path[2] != Json("line_id");
    // The comparison takes version lists, so each set of lines is wrapped as a single version of
    // this type.
    if (!by_id) {
        auto as_versions = [&version_type](const Json& version_lines) {
            return Json::array({Json{{"version_type", version_type}, {"lines", version_lines}}});
        };
        return dtp::build_consumption_line_changes(as_versions(loaded), as_versions(stored_lines));
    }

    Json changes = Json::array();
    // Removals come from the last loaded line: the store takes them in loaded order.
    for (auto it = edits.entries.rbegin(); it != edits.entries.rend(); ++it) {
        // Additions are not taken from the edits but from the rows below, which already hold
        // whatever was typed into a new line after it was added.
        if (it->kind != EntryEdit::Kind::Remove) continue;
        const Json base = stored_line(it->base);
        changes.push_back(
            Json{{"version_type", version_type}, {"op", "remove"}, {"line_id", field(base, "line_id")}, {"base", base}});
    }
    // The changed stored fields of each kept line, by key.
    std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> fields_of;
    for (const CellEdit& cell : edits.cells) {
        const std::string key = cell.path[2].is_string() ? cell.path[2].get<std::string>() : std::string();
        // Fields kept for display only, which the store does not hold, produce no change.
        if (key == "line_id" || !is_stored_line_field(key)) continue;
        std::string before = stored_line_field(cell.base, key), after = stored_line_field(cell.value, key);
        // Both sides are compared as they would be stored, so going from "1.2" to " 1.2 ", or from
        // a blank scope to "All", is no change.
        if (before != after) fields_of[field(cell.path[1], "id")][key] = {std::move(before), std::move(after)};
    }
    for (int row = 0; row < lines.rowCount(); ++row) {
        const Json& line = stored_lines[static_cast<std::size_t>(row)];
        // An added line travels whole, so edits made to its single cells need no change of their
        // own.
        if (lines.row_added(row)) {
            changes.push_back(Json{{"version_type", version_type}, {"op", "add"}, {"line", line}});
            continue;
        }
        const std::string id = field(line, "line_id");
        auto found = fields_of.find(id);
        if (found == fields_of.end()) continue;
        // Both objects hold the same keys; prepare_tech_pack_consumption_save() goes through those
        // of `base` to put in the values the store holds.
        Json fields = Json::object(), base = Json::object();
        for (const auto& [key, values] : found->second) {
            fields[key] = values.second;
            base[key] = values.first;
        }
        changes.push_back(
            Json{{"version_type", version_type}, {"op", "change"}, {"line_id", id}, {"fields", fields}, {"base", base}});
    }
    return changes;
}

void TechPackConsumptionTab::load_versions(const std::vector<Record>& loaded) {
    versions.clear();
    for (const Record& version : loaded) {
        Version entry;
        entry.heading = version;
        // The lines live in the model alone. A second copy in the heading would go stale with the
        // first edit; versions_state() and versions_base() put the two together again.
        entry.heading.erase("lines");
        entry.lines = std::make_shared<ConsumptionLinesModel>(state_);
        std::vector<Record> rows;
        for (const Json& line : lines_of(version))
            if (line.is_object()) rows.push_back(line);
        // What is set here is what later edits are measured against, while lines appended
        // afterwards count as added.
        entry.lines->set_rows(std::move(rows));
        versions.push_back(std::move(entry));
    }
}

// Gives null for a type that no version has. The model belongs to its version, so the pointer must
// not be kept across load_versions().
RecordTableModel* TechPackConsumptionTab::lines(const std::string& type) const {
    for (const Version& version : versions)
        if (field(version.heading, "version_type") == type) return version.lines.get();
    return nullptr;
}

// The rows as shown now, edits included. They still carry their raw stored form, so they go
// through stored_versions() before they are saved or compared.
std::vector<Record> TechPackConsumptionTab::versions_state() const {
    std::vector<Record> out;
    for (const Version& version : versions) {
        Record shown = version.heading;
        shown["lines"] = Json(version.lines->rows());
        out.push_back(std::move(shown));
    }
    return out;
}

// The same headings with the lines as loaded: a removed line is still among them and an added one
// is not.
std::vector<Record> TechPackConsumptionTab::versions_base() const {
    std::vector<Record> out;
    for (const Version& version : versions) {
        Record loaded = version.heading;
        loaded["lines"] = Json(version.lines->bases());
        out.push_back(std::move(loaded));
    }
    return out;
}

// `stored` has to be this tab's own state run through stored_versions(), because versions are
// paired by position; whichever list is shorter ends the loop.
Json TechPackConsumptionTab::line_changes(const Json& stored) const {
    Json changes = Json::array();
    for (std::size_t v = 0; v < versions.size() && v < stored.size(); ++v)
        for (Json& change : consumption_line_changes(field(versions[v].heading, "version_type"), *versions[v].lines,
                                                     lines_of(stored[v])))
            changes.push_back(std::move(change));
    return changes;
}

// Compares values and does not rely on a mark set by typing, so a value typed over and then put
// back leaves nothing to save.
bool TechPackConsumptionTab::has_edits() const {
    if (versions.empty()) return false;
    return !line_changes(stored_versions(versions_state())).empty();
}

DetailChangeSet TechPackConsumptionTab::change_set(const Record& base) const {
    DetailChangeSet change = TechPackDetailTab::change_set(base);
    // One object is shared by both steps and by pending_: the step after the store collects the
    // changed BOM items in it, and show_stored() reads them there later. A refusal returns before
    // the steps are set and before pending_ is replaced.
    auto save = std::make_shared<TechPackConsumptionSave>(
        prepare_tech_pack_consumption_save(*this, bom_items_of(state_)));
    if (!save->refusal.empty()) {
        change.refusal = save->refusal;
        change.refusal_icon = QMessageBox::Warning;
        return change;
    }
    // The lines go first, by line id; the units follow once the style is stored.
    const std::string style = state_.row ? trim(record_text(*state_.row, "style_code")) : std::string();
    // Both steps capture the save and the style code by value, so they do not read the tab while
    // they run.
    change.before = [save, style](const data::DataContext& ctx) { store_tech_pack_consumption_lines(ctx, style, *save); };
    change.after = [save, style](const data::DataContext& ctx, const Record&) {
        sync_tech_pack_consumption_save(ctx, style, *save);
    };
    pending_ = save;
    return change;
}

void TechPackConsumptionTab::show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) {
    // The user's line changes that no conflict names stay on the lines read again.
    Json kept = Json::array();
    // Has to be collected before `reload` runs, because that replaces the models the edits are in.
    // Without conflicts nothing is kept, as the edits are part of what was stored.
    if (conflicts)
        for (const Json& line_change : line_changes(stored_versions(versions_state())))
            if (!detail_path_conflicts(consumption_change_path(line_change), *conflicts)) kept.push_back(line_change);
    // The row is replaced first because `reload` reads the versions from it.
    if (state_.row) *state_.row = stored;
    state_.stale_tabs.erase(key());
    state_.tabs.set_base(key(), stored);
    // Comes before `reload`, so that the lines are built with the items as just stored. Taking
    // pending_ out also clears it, so the same items are not merged a second time; after a
    // conflict it is left alone.
    if (!conflicts) {
        // After a save: the items the worker stored join the list others may have changed meanwhile.
        if (auto save = std::exchange(pending_, nullptr); save && state_.app)
            take_stored_tech_pack_bom_items(*state_.app, save->changed_bom_items);
    }
    if (reload) reload();
    if (kept.empty()) return;
    for (const Json& line_change : kept) reapply_consumption_change(*this, line_change);
    // `reload` has already drawn the cards without the kept changes, so they are drawn once more
    // for heights and empty notices to match the rows.
    if (redraw_lines) redraw_lines();
}

}  // namespace moravel::gui
