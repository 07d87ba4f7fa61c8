/*
 * Edits the lists of a BOM item: colours and per-style consumption in tables, trim sizes as one
 * line of widgets per row. In each section rows_ holds the data: an edit changes rows_, then
 * draw() or rebuild() brings the widgets in line with it. The tables show only the rows that pass
 * the search, so a table row must go through BomRowsModel to find its place in rows_, and those
 * positions are stale from a change of rows_ until the next draw(). Sub-codes are derived from an
 * item code and worked out again when it changes. set_rows() loads a list and collect() gives it
 * back.
 */
#include "gui/bom/bom_item_sections.h"

#include "core/style_code.h"
#include "core/text.h"
#include "domain/bom/item_window_rules.h"
#include "data/bom/item_window_rules.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/record_table_delegates.h"

#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace moravel::gui {

namespace dbom = domain::bom;

namespace {

std::string section_utf8(const QString& text) { return text.toStdString(); }

// Runs parallel to BOM_ITEM_CONSUMPTION_VERSION_TYPES: the loops below are bounded by that list
// and read the caption at the same index. A type added there needs its caption here at the same
// place, or the read goes past the end.
const char* const VERSION_CAPTIONS[] = {"bom_item_version_costing", "bom_item_version_sample", "bom_item_version_booking",
                                       "bom_item_version_production", "bom_item_version_settlement"};

RecordColumn shown_column(const char* key, const char* header_key) {
    return {.key = key, .header_key = header_key, .editable = false, .alignment = Qt::Alignment(Qt::AlignCenter)};
}

QTreeView* make_rows_table(QWidget* parent, BomRowsModel* model) {
    auto* table = new QTreeView(parent);
    // The view gets its selection model here, and the sections connect to that object afterwards.
    // Setting another model later would replace it and leave their selectionChanged handlers on
    // the old one.
    table->setModel(model);
    table->setRootIsDecorated(false);
    // Lets the view take one row's height for all of them instead of measuring each; it holds only
    // while every row is equally high.
    table->setUniformRowHeights(true);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->header()->setDefaultAlignment(Qt::AlignCenter);
    table->header()->setStretchLastSection(false);
    return table;
}

QPushButton* small_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // Wide enough for three digits plus 16 pixels, but at least 32: digits of 30 pixels give 46,
    // digits of 12 give 28 and so 32.
    int width = button->fontMetrics().horizontalAdvance(QStringLiteral("000")) + 16;
    button->setFixedWidth(std::max(width, 32));
    return button;
}

// Turns the selected table rows into positions in the section's list, in the order they stand on
// screen. With shown() = {0, 3, 5} and table rows 2 and 0 selected, the result is {0, 5}. Rows
// beyond shown() are skipped, because show_positions() replaces that list before it replaces the
// table's rows.
std::vector<std::size_t> selected_in(QTreeView* table, BomRowsModel* model) {
    std::vector<std::pair<int, std::size_t>> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        if (index.row() >= 0 && static_cast<std::size_t>(index.row()) < model->shown().size())
            rows.emplace_back(index.row(), model->position(index.row()));
    // The selection model promises no order, so sort by table row; callers take the first entry as
    // the topmost selected row.
    std::sort(rows.begin(), rows.end());
    std::vector<std::size_t> out;
    for (const auto& [row, position] : rows) out.push_back(position);
    return out;
}

// The choices in one call, the line's own size first when it is not among them.
void fill_size_box(QComboBox* box, const std::vector<std::string>& options, const std::string& own_size) {
    QStringList items;
    for (const auto& option : options) items << qs(option);
    const QString own = qs(own_size);
    // Without this entry the box would show some other size than the row holds. With options S, M
    // and own size L the box lists L, S, M and selects 0; with own size M it keeps S, M and
    // selects 1. An empty own size is treated the same way and gives a blank entry.
    if (!items.contains(own)) items.prepend(own);
    box->addItems(items);
    box->setCurrentIndex(static_cast<int>(items.indexOf(own)));
}

// Starts without text; the section's translate() fills it.
QLabel* caption_label(QWidget* parent) {
    auto* label = new QLabel(parent);
    return label;
}

}  // namespace

// ---- model -------------------------------------------------------------------------------

BomRowsModel::BomRowsModel(RecordTableOptions options, std::function<Record(std::size_t)> row_of, QObject* parent)
    : RecordTableModel(std::move(options), parent), row_of_(std::move(row_of)) {}

// Keeps the positions and builds one record for each, in the given order, so table row n is always
// shown_[n]. The positions must be valid in the section's list at this moment: both sections read
// it with at(), which throws on a position past the end.
void BomRowsModel::show_positions(std::vector<std::size_t> positions) {
    shown_ = std::move(positions);
    std::vector<Record> rows;
    rows.reserve(shown_.size());
    for (std::size_t at : shown_) rows.push_back(row_of_(at));
    set_rows(std::move(rows));
}

// ---- shared inputs -----------------------------------------------------------------------

QComboBox* make_bom_type_ahead(QWidget* parent, QStringListModel*& choices) {
    auto* box = new QComboBox(parent);
    // Enter would otherwise add the typed text to the box's items, which must hold just the
    // choices given by set_bom_type_ahead_choices().
    box->setInsertPolicy(QComboBox::NoInsert);
    // Owned by the box, so the pointer handed back to the caller is good for as long as the box
    // lives. The completer searches this model and not the box's own items, so the two have to be
    // filled together.
    choices = new QStringListModel(box);
    auto* completer = new QCompleter(choices, box);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    // The box is made editable by its line edit, not setEditable: that would
    // make the list pop-up at once, which most boxes never open. The line edit
    // has the completer already, so the box makes no default one.
    auto* edit = new QLineEdit(box);
    edit->setPalette(box->palette());
    edit->setCompleter(completer);
    box->setLineEdit(edit);
    box->setCompleter(completer);
    // The style is asked as if for an editable box, with the flag set by hand. view() makes the
    // list pop-up, so it is called only for a style that wants a menu-like one.
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = true;
    if (box->style()->styleHint(QStyle::SH_ComboBox_Popup, &option, box))
        box->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return box;
}

// Replaces the choices in both the completer's model and the box without disturbing what the user
// is typing.
void set_bom_type_ahead_choices(QComboBox* box, QStringListModel* model, const std::vector<std::string>& choices) {
    QStringList list;
    for (const auto& choice : choices) list << qs(choice);
    // This runs on keystrokes, so an unchanged list is left alone; resetting it would disturb an
    // open completion pop-up for nothing.
    if (model->stringList() == list) return;
    // clear() empties the edit text and addItems() may select the first item, so the text and the
    // cursor are saved here and put back afterwards.
    const QString text = box->currentText();
    const int cursor = box->lineEdit() ? box->lineEdit()->cursorPosition() : 0;
    model->setStringList(list);
    // Hides these in-between states from whoever listens to the box. The line edit is a separate
    // object and its signals are not blocked.
    box->blockSignals(true);
    box->clear();
    box->addItems(list);
    box->setEditText(text);
    if (box->lineEdit()) box->lineEdit()->setCursorPosition(std::min(cursor, static_cast<int>(text.size())));
    box->blockSignals(false);
}

// ---- colours -----------------------------------------------------------------------------

BomItemColorSection::BomItemColorSection(QWidget* parent, SectionText text) : QGroupBox(parent), text_(std::move(text)) {
    setObjectName(QStringLiteral("bom_item_colors_section"));
    auto* layout = new QVBoxLayout(this);
    auto* search_line = new QHBoxLayout;
    auto* search_caption = caption_label(this);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("bom_item_color_search"));
    clear_ = new QPushButton(this);
    search_line->addWidget(search_caption);
    search_line->addWidget(search_, 1);
    search_line->addWidget(clear_);
    layout->addLayout(search_line);
    auto* edit_line = new QHBoxLayout;
    auto* color_caption = caption_label(this);
    color_ = make_bom_type_ahead(this, color_choices_);
    color_->setObjectName(QStringLiteral("bom_item_color_field"));
    color_->setMinimumWidth(200);
    auto* code_caption = caption_label(this);
    code_ = new QLineEdit(this);
    code_->setObjectName(QStringLiteral("bom_item_color_code_field"));
    code_->setFixedWidth(code_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 18 + 12);
    auto* plus = small_button(QStringLiteral("+"), this);
    auto* minus = small_button(QStringLiteral("-"), this);
    plus->setObjectName(QStringLiteral("bom_item_color_add"));
    minus->setObjectName(QStringLiteral("bom_item_color_remove"));
    edit_line->addWidget(color_caption);
    edit_line->addWidget(color_, 1);
    edit_line->addWidget(code_caption);
    edit_line->addWidget(code_);
    edit_line->addWidget(plus);
    edit_line->addWidget(minus);
    layout->addLayout(edit_line);
    RecordTableOptions columns;
    columns.columns = {shown_column("color", "bom_item_color"), shown_column("color_code", "bom_item_color_code"),
                       shown_column("sub_code", "bom_item_sub_code")};
    columns.match_keys = {"color", "color_code"};
    // Called by show_positions() for each shown row; `at` is a position in rows_, not a table row.
    model_ = new BomRowsModel(std::move(columns), [this](std::size_t at) {
        const auto& row = rows_.at(at);
        return Record{{"color", row.color}, {"color_code", row.color_code}, {"sub_code", row.sub_code}};
    }, this);
    table_ = make_rows_table(this, model_);
    table_->setObjectName(QStringLiteral("bom_item_colors"));
    layout->addWidget(table_, 1);
    // translate() reads these by index, so the order must stay search, colour, code, and the list
    // must be filled before the call below.
    captions_ = {search_caption, color_caption, code_caption};
    translate();
    table_->header()->resizeSection(0, 260);
    table_->header()->resizeSection(1, 140);
    table_->header()->resizeSection(2, 220);

    connect(search_, &QLineEdit::textChanged, this, [this] { draw(); });
    connect(clear_, &QPushButton::clicked, search_, &QLineEdit::clear);
    connect(plus, &QPushButton::clicked, this, [this] { add_or_update(); });
    connect(minus, &QPushButton::clicked, this, [this] { remove_selected(); });
    connect(color_, &QComboBox::activated, this, [this] { apply_library(); });
    // Typing and leaving the field are handled in eventFilter(), while the activated signal above
    // covers a choice picked from the list.
    color_->lineEdit()->installEventFilter(this);
    // Copies the topmost selected row into the fields for editing. When nothing is selected the
    // fields stay as they are, so typed text is not lost.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        auto selected = selected_positions();
        if (selected.empty()) return;
        const auto& row = rows_.at(selected.front());
        color_->setEditText(qs(row.color));
        code_->setText(qs(row.color_code));
    });
}

void BomItemColorSection::translate() {
    setTitle(text_("bom_item_colors_section"));
    static_cast<QLabel*>(captions_[0])->setText(text_("bom_item_search_color"));
    static_cast<QLabel*>(captions_[1])->setText(text_("bom_item_color"));
    static_cast<QLabel*>(captions_[2])->setText(text_("bom_item_color_code"));
    clear_->setText(text_("bom_item_clear"));
    model_->translate(text_);
}

// Watches the colour field and never swallows an event: each one goes on to the base class.
bool BomItemColorSection::eventFilter(QObject* watched, QEvent* event) {
    if (watched == color_->lineEdit()) {
        // By the key's release the line edit has handled its press, so currentText() already holds
        // the new text. The library is applied only once the text names a known colour, so a
        // half-typed name is not rewritten under the user's hands; leaving the field applies it in
        // any case.
        if (event->type() == QEvent::KeyRelease) {
            rebuild_choices();
            std::string key = dbom::normalize_bom_color_library_key(section_utf8(color_->currentText()));
            if (lookup_.count(key)) apply_library();
        } else if (event->type() == QEvent::FocusOut) {
            apply_library();
        }
    }
    return QGroupBox::eventFilter(watched, event);
}

void BomItemColorSection::rebuild_choices() {
    set_bom_type_ahead_choices(color_, color_choices_, dbom::bom_color_choices(library_colors_, section_utf8(color_->currentText())));
}

// Brings the typed colour into library form and fills in its code. A text that differs from its
// key is only replaced by the key in this call; the code is looked up when a call finds the text
// already in that form. add_or_update() does its own lookup if the code field is still empty by
// then.
void BomItemColorSection::apply_library() {
    const QString text = color_->currentText();
    std::string key = dbom::normalize_bom_color_library_key(section_utf8(text));
    if (section_utf8(text) != key) {
        color_->setEditText(qs(key));
        return;
    }
    std::string code = dbom::resolve_bom_color_code(lookup_, key);
    // A code already in the field wins over the library's.
    if (!code.empty() && code_->text().trimmed().isEmpty()) code_->setText(qs(code));
}

// Normalizes colour and code and drops the incoming sub-codes, since draw() derives them from
// item_code_. An empty list becomes one blank row.
void BomItemColorSection::set_rows(std::vector<dbom::BomColorSubCodeRow> rows) {
    rows_.clear();
    for (auto& row : rows)
        rows_.push_back({dbom::normalize_bom_color_library_key(row.color), dbom::normalize_bom_color_code_value(row.color_code), ""});
    if (rows_.empty()) rows_.push_back({});
    draw();
}

void BomItemColorSection::set_item_code(const std::string& item_code) {
    item_code_ = item_code;
    draw();
}

// The choices and the lookup come from the same entries and must be replaced together, or the
// field would offer colours whose codes cannot be found. Rows already in the list keep their
// codes.
void BomItemColorSection::set_library(const std::vector<dbom::ColorCodeLibraryEntry>& entries) {
    library_colors_.clear();
    for (const auto& entry : entries) library_colors_.push_back(entry.color);
    lookup_ = dbom::bom_color_code_lookup(entries);
    rebuild_choices();
}

// Hands over all of rows_, including rows the search hides, and uses the caller's item code
// instead of item_code_.
std::vector<dbom::BomColorSubCodeRow> BomItemColorSection::collect(const std::string& item_code) const {
    return dbom::collect_bom_color_rows(rows_, item_code);
}

std::vector<std::size_t> BomItemColorSection::selected_positions() const { return selected_in(table_, model_); }

// Takes the row from the two fields. A colour without a code gets the library's code, and a code
// without a colour is accepted; only when both are empty is the row refused with a warning and the
// list left as it was.
void BomItemColorSection::add_or_update() {
    std::string color = dbom::normalize_bom_color_library_key(section_utf8(color_->currentText()));
    std::string code = dbom::normalize_bom_color_code_value(section_utf8(code_->text()));
    code_->setText(qs(code));
    if (!color.empty() && code.empty()) {
        code = dbom::resolve_bom_color_code(lookup_, color);
        code_->setText(qs(code));
    }
    if (color.empty() && code.empty()) {
        emit warning(text_("bom_item_color_required"));
        return;
    }
    dbom::BomColorSubCodeRow row{color, code, dbom::build_bom_sub_code(item_code_, code)};
    // The selection is read before the list changes, while the table's positions still match
    // rows_.
    if (dbom::add_or_update_bom_color_row(rows_, selected_positions(), row)) {
        // A search left in place could hide the row just entered. Its signal is blocked because
        // draw() follows anyway and would otherwise run twice.
        search_->blockSignals(true);
        search_->clear();
        search_->blockSignals(false);
    }
    draw();
}

void BomItemColorSection::remove_selected() {
    auto selected = selected_positions();
    // Erase from the highest position down, so the positions still to come stay right. For {1, 3},
    // erasing 1 first would move row 3 to place 2 and the second erase would hit the wrong row.
    std::sort(selected.rbegin(), selected.rend());
    for (std::size_t at : selected)
        if (at < rows_.size()) rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(at));
    draw();
}

// Has to follow each change of rows_, the item code or the search text. If rows 1 and 3 of four
// pass the search, the model gets {1, 3} and table row 0 stands for rows_[1].
void BomItemColorSection::draw() {
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // Done for hidden rows as well and before the search test, so no row keeps a sub-code of
        // an earlier item code.
        rows_[i].sub_code = dbom::build_bom_sub_code(item_code_, rows_[i].color_code);
        if (dbom::bom_color_row_passes_search(rows_[i], section_utf8(search_->text()))) shown.push_back(i);
    }
    model_->show_positions(std::move(shown));
}

// ---- trim sizes --------------------------------------------------------------------------

BomItemTrimSizeSection::BomItemTrimSizeSection(QWidget* parent, SectionText text)
    : QGroupBox(parent), text_(std::move(text)) {
    setObjectName(QStringLiteral("bom_item_trim_sizes_section"));
    auto* layout = new QVBoxLayout(this);
    lines_ = new QWidget(this);
    grid_ = new QGridLayout(lines_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(8);
    layout->addWidget(lines_);
    // The lines are made by set_rows, once.
    setTitle(text_("bom_item_trim_sizes_section"));
}

// The captions above the lines are made in rebuild(), so a new language makes all the lines again.
// The chosen sizes survive because they live in rows_.
void BomItemTrimSizeSection::translate() {
    setTitle(text_("bom_item_trim_sizes_section"));
    rebuild();
}

// The blank row for an empty list matters: "+" exists only on a line, so with no line there would
// be no way to add one.
void BomItemTrimSizeSection::set_rows(std::vector<dbom::BomTrimSizeSubCodeRow> rows) {
    rows_.clear();
    for (auto& row : rows) rows_.push_back({dbom::normalize_trim_size_option(row.trim_size), ""});
    if (rows_.empty()) rows_.push_back({});
    rebuild();
}

// Only the sub-code texts change, so the lines and the pointers to their widgets stay.
void BomItemTrimSizeSection::set_item_code(const std::string& item_code) {
    item_code_ = item_code;
    refresh_sub_codes();
}

// Refills the boxes in place. boxes_ and rows_ match by index, as each insert or removal ends in
// rebuild(); before the first set_rows() there are no boxes and the options are just stored.
void BomItemTrimSizeSection::set_options(std::vector<std::string> options) {
    if (options == options_) return;
    options_ = std::move(options);
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        QComboBox* box = boxes_[i];
        // clear() changes the current text, and the handler set in rebuild() would write that
        // empty text into rows_[i] before fill_size_box() reads the size from it. Blocking the
        // signals keeps the chosen size.
        box->blockSignals(true);
        box->clear();
        fill_size_box(box, options_, rows_[i].trim_size);
        box->blockSignals(false);
    }
}

// Blank lines are left out, and the sub-codes are built from the caller's item code, not taken
// from the stored ones.
std::vector<dbom::BomTrimSizeSubCodeRow> BomItemTrimSizeSection::collect(const std::string& item_code) const {
    std::vector<dbom::BomTrimSizeSubCodeRow> out;
    for (const auto& row : rows_)
        if (!row.trim_size.empty()) out.push_back({row.trim_size, dbom::build_bom_sub_code(item_code, row.trim_size)});
    return out;
}

void BomItemTrimSizeSection::insert_after(std::size_t at) {
    // Capped at the end of the list: with two rows, at = 0 inserts at index 1, while at = 5 gives
    // min(6, 2) = 2 and appends.
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1, rows_.size())), dbom::BomTrimSizeSubCodeRow{});
    rebuild();
}

// Removing the last line leaves a blank one in its place, for the same reason as in set_rows(). A
// position past the end removes nothing.
void BomItemTrimSizeSection::remove_at(std::size_t at) {
    if (at < rows_.size()) rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(at));
    if (rows_.empty()) rows_.push_back({});
    rebuild();
}

// Null when there is no such line. The pointer is good only until the next rebuild(), which
// replaces the widgets; the same goes for sub_code_field().
QComboBox* BomItemTrimSizeSection::size_box(std::size_t at) const { return at < boxes_.size() ? boxes_[at] : nullptr; }

QLineEdit* BomItemTrimSizeSection::sub_code_field(std::size_t at) const {
    return at < sub_codes_.size() ? sub_codes_[at] : nullptr;
}

// Throws away all lines and makes them again from rows_, so size_box() and sub_code_field() must
// be asked anew afterwards.
void BomItemTrimSizeSection::rebuild() {
    while (QLayoutItem* item = grid_->takeAt(0)) {
        // Not deleted at once: a click on "+" or "-" leads here, and the button is still sending
        // its signal. The buttons are children of lines_ and not of their layout, so the inner
        // loop has to take each one out itself.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        if (QLayout* buttons = item->layout())
            while (QLayoutItem* button = buttons->takeAt(0)) {
                if (QWidget* widget = button->widget()) widget->deleteLater();
                delete button;
            }
        delete item;
    }
    boxes_.clear();
    sub_codes_.clear();
    auto* size_caption = new QLabel(text_("bom_item_trim_size"), lines_);
    auto* code_caption = new QLabel(text_("bom_item_sub_code"), lines_);
    grid_->addWidget(size_caption, 0, 0);
    grid_->addWidget(code_caption, 0, 1);
    grid_->addWidget(new QLabel(QString(), lines_), 0, 2);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // Grid row 0 holds the captions, so rows_[0] is drawn in grid row 1.
        int line = static_cast<int>(i) + 1;
        auto* box = new QComboBox(lines_);
        box->setObjectName(QStringLiteral("bom_item_trim_size_%1").arg(i));
        // Filled before the handler is connected, so setting the first text does not write back
        // into rows_.
        fill_size_box(box, options_, rows_[i].trim_size);
        auto* sub_code = new QLineEdit(lines_);
        sub_code->setReadOnly(true);
        auto* button_line = new QHBoxLayout;
        button_line->setContentsMargins(0, 0, 0, 0);
        button_line->setSpacing(4);
        auto* plus = small_button(QStringLiteral("+"), lines_);
        auto* minus = small_button(QStringLiteral("-"), lines_);
        button_line->addWidget(plus);
        button_line->addWidget(minus);
        button_line->addStretch(1);
        grid_->addWidget(box, line, 0);
        grid_->addWidget(sub_code, line, 1);
        grid_->addLayout(button_line, line, 2);
        // The index is captured by value and stays right because no row moves without the lines
        // being made again.
        connect(box, &QComboBox::currentTextChanged, this, [this, i](const QString& text) {
            if (i < rows_.size()) rows_[i].trim_size = dbom::normalize_trim_size_option(section_utf8(text));
            refresh_sub_codes();
        });
        connect(plus, &QPushButton::clicked, this, [this, i] { insert_after(i); });
        connect(minus, &QPushButton::clicked, this, [this, i] { remove_at(i); });
        boxes_.push_back(box);
        sub_codes_.push_back(sub_code);
    }
    grid_->setColumnStretch(0, 1);
    grid_->setColumnStretch(1, 1);
    refresh_sub_codes();
}

void BomItemTrimSizeSection::refresh_sub_codes() {
    // Bounded by both lists, since an item code may arrive before the first lines are made.
    for (std::size_t i = 0; i < rows_.size() && i < sub_codes_.size(); ++i) {
        rows_[i].sub_code = dbom::build_bom_sub_code(item_code_, rows_[i].trim_size);
        sub_codes_[i]->setText(qs(rows_[i].sub_code));
    }
}

// ---- consumption ---------------------------------------------------------------------------

BomItemConsumptionSection::BomItemConsumptionSection(QWidget* parent, SectionText text,
                                                     std::function<QString()> purchase_uom)
    : QWidget(parent), text_(std::move(text)), purchase_uom_(std::move(purchase_uom)) {
    setObjectName(QStringLiteral("bom_item_consumption_section"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* search_line = new QHBoxLayout;
    auto* search_caption = caption_label(this);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("bom_item_style_search"));
    auto* clear = new QPushButton(this);
    search_line->addWidget(search_caption);
    search_line->addWidget(search_, 1);
    search_line->addWidget(clear);
    layout->addLayout(search_line);
    auto* edit_line = new QHBoxLayout;
    auto* style_caption = caption_label(this);
    style_ = make_bom_type_ahead(this, style_choices_);
    style_->setObjectName(QStringLiteral("bom_item_style_field"));
    style_->setFixedWidth(style_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 24 + 30);
    edit_line->addWidget(style_caption);
    edit_line->addWidget(style_);
    // Pairs each widget with its text key, so translate() does not depend on their order; the loop
    // below adds the version captions.
    captions_ = {{search_caption, "bom_item_search_style"}, {clear, "bom_item_clear"}, {style_caption, "bom_item_style_code"}};
    for (std::size_t v = 0; v < dbom::BOM_ITEM_CONSUMPTION_VERSION_TYPES.size(); ++v) {
        auto* caption = caption_label(this);
        auto* value = new QLineEdit(this);
        value->setObjectName(QStringLiteral("bom_item_consumption_%1").arg(QLatin1String(dbom::BOM_ITEM_CONSUMPTION_VERSION_TYPES[v])));
        value->setFixedWidth(value->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10 + 12);
        set_number_input(value);
        edit_line->addWidget(caption);
        edit_line->addWidget(value);
        // values_[v], row.values[v] and version type v belong together by index throughout this
        // section.
        values_.push_back(value);
        captions_.emplace_back(caption, VERSION_CAPTIONS[v]);
    }
    auto* plus = small_button(QStringLiteral("+"), this);
    auto* minus = small_button(QStringLiteral("-"), this);
    plus->setObjectName(QStringLiteral("bom_item_consumption_add"));
    minus->setObjectName(QStringLiteral("bom_item_consumption_remove"));
    edit_line->addWidget(plus);
    edit_line->addWidget(minus);
    edit_line->addStretch(1);
    layout->addLayout(edit_line);
    RecordTableOptions columns;
    columns.columns = {shown_column("style_code", "bom_item_style_code"),
                       shown_column("purchase_uom", "bom_item_field_purchase_uom")};
    for (std::size_t v = 0; v < dbom::BOM_ITEM_CONSUMPTION_VERSION_TYPES.size(); ++v)
        columns.columns.push_back(shown_column(dbom::BOM_ITEM_CONSUMPTION_VERSION_TYPES[v], VERSION_CAPTIONS[v]));
    columns.match_keys = {"style_code"};
    // The unit is the item's purchase unit as the window shows it now.
    columns.display = [this](int, const std::string& key) -> std::optional<QString> {
        // Just this column is computed here; the records made below carry no purchase_uom entry.
        if (key != "purchase_uom") return std::nullopt;
        return purchase_uom_ ? purchase_uom_() : QString();
    };
    model_ = new BomRowsModel(std::move(columns), [this](std::size_t at) {
        const auto& row = rows_.at(at);
        Record record{{"style_code", row.style_code}};
        for (std::size_t v = 0; v < row.values.size(); ++v)
            record[dbom::BOM_ITEM_CONSUMPTION_VERSION_TYPES[v]] = dbom::safe_float_text(row.values[v]);
        return record;
    }, this);
    table_ = make_rows_table(this, model_);
    table_->setObjectName(QStringLiteral("bom_item_consumption"));
    layout->addWidget(table_, 1);
    translate();
    table_->header()->resizeSection(0, 260);
    // Columns 1 to 6 are the unit and the five versions; column 0, the style, takes the remaining
    // width.
    for (int c = 1; c < 7; ++c) table_->header()->resizeSection(c, 120);
    table_->header()->setSectionResizeMode(0, QHeaderView::Stretch);

    connect(search_, &QLineEdit::textChanged, this, [this] { draw(); });
    connect(clear, &QPushButton::clicked, search_, &QLineEdit::clear);
    connect(plus, &QPushButton::clicked, this, [this] { add_or_update(); });
    connect(minus, &QPushButton::clicked, this, [this] { remove_selected(); });
    // textEdited fires for the user's typing but not for text set by code, so the text put back by
    // set_bom_type_ahead_choices() does not start another rebuild.
    connect(style_->lineEdit(), &QLineEdit::textEdited, this, [this] { rebuild_choices(); });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        auto selected = selected_positions();
        if (selected.empty()) return;
        const auto& row = rows_.at(selected.front());
        style_->setEditText(qs(row.style_code));
        for (std::size_t v = 0; v < values_.size(); ++v) values_[v]->setText(qs(dbom::safe_float_text(row.values[v])));
    });
}

// The cast picks the right setText(), as captions_ holds both labels and a button.
void BomItemConsumptionSection::translate() {
    for (auto& [widget, key] : captions_) {
        if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(text_(key));
        else if (auto* button = qobject_cast<QPushButton*>(widget)) button->setText(text_(key));
    }
    model_->translate(text_);
}

// Takes the rows as given. The choices are renewed too, because the styles of the rows are among
// them.
void BomItemConsumptionSection::set_rows(std::vector<dbom::BomItemConsumptionRow> rows) {
    rows_ = std::move(rows);
    rebuild_choices();
    draw();
}

void BomItemConsumptionSection::set_style_sources(std::vector<std::string> styles) {
    outside_styles_ = std::move(styles);
    rebuild_choices();
}

// Offers the outside styles, the text now in the field and the styles of the rows.
void BomItemConsumptionSection::rebuild_choices() {
    std::vector<std::string> styles = outside_styles_;
    styles.push_back(normalize_style_text(section_utf8(style_->currentText())));
    for (const auto& row : rows_) styles.push_back(row.style_code);
    // unique() drops only neighbouring duplicates, so sorting comes first: B2, A1, B2 and an empty
    // text end up as A1, B2.
    std::sort(styles.begin(), styles.end());
    styles.erase(std::unique(styles.begin(), styles.end()), styles.end());
    styles.erase(std::remove(styles.begin(), styles.end(), std::string()), styles.end());
    set_bom_type_ahead_choices(style_, style_choices_, styles);
}

std::vector<dbom::BomItemConsumptionRow> BomItemConsumptionSection::collect() const {
    return dbom::collect_bom_consumption_rows(rows_);
}

std::vector<std::size_t> BomItemConsumptionSection::selected_positions() const { return selected_in(table_, model_); }

// Builds a row from the fields. A style is required, and without one the list stays untouched; the
// values are passed through safe_float_text() and may be left blank.
void BomItemConsumptionSection::add_or_update() {
    std::string style = normalize_style_text(section_utf8(style_->currentText()));
    if (style.empty()) {
        emit warning(text_("bom_item_style_required"));
        return;
    }
    dbom::BomItemConsumptionRow row;
    row.style_code = style;
    for (std::size_t v = 0; v < values_.size(); ++v) row.values[v] = dbom::safe_float_text(section_utf8(values_[v]->text()));
    // As with the colours, the selection is read before the list changes. On true the fields are
    // emptied for the next entry, but the search stays.
    if (dbom::add_or_update_bom_consumption_row(rows_, selected_positions(), row)) {
        style_->setEditText(QString());
        for (auto* value : values_) value->clear();
    }
    // Comes after the fields are cleared because the typed text is itself a choice. It is called
    // by hand since setEditText() does not fire textEdited.
    rebuild_choices();
    draw();
}

void BomItemConsumptionSection::remove_selected() {
    auto selected = selected_positions();
    // Highest position first, as in the colour section, so that earlier erases do not shift the
    // later ones.
    std::sort(selected.rbegin(), selected.rend());
    for (std::size_t at : selected)
        if (at < rows_.size()) rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(at));
    draw();
}

void BomItemConsumptionSection::draw() {
    std::vector<std::size_t> shown;
    const std::string search = section_utf8(search_->text());
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (dbom::bom_consumption_row_passes_search(rows_[i], search)) shown.push_back(i);
    model_->show_positions(std::move(shown));
    // Sent once the table holds the new rows, so a listener can read them from the model. It also
    // fires on each change of the search text, and a listener must not call draw() in answer, or
    // the two would call each other without end.
    emit drawn();
}

}  // namespace moravel::gui
