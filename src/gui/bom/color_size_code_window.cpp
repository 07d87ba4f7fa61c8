/*
 * Shows a colour code library and a size code library for editing, and stores the differences
 * through a shared library object on a background runner. `loaded_` holds the last state received
 * and `colors_` the rows being edited, while `shown_` maps table rows to positions in `colors_`
 * under the current search. Edits touch only memory; Save and Clean compute a change set against
 * `loaded_`, send it to a worker, and the state it returns replaces everything through
 * `apply_libraries`. The constructor builds the widgets but loads nothing, so `start_load` has to
 * be called before editing opens up. `read_ok_`, `load_finished_` and `busy_` together decide
 * which controls are live.
 */
#include "gui/bom/color_size_code_window.h"

#include "core/record_edits.h"
#include "core/text.h"
#include "domain/bom/record.h"
#include "gui/shell/moravel_app.h"
#include "gui/theme.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/table_columns.h"
#include "gui/widgets/window_fit.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace moravel::gui {

namespace dbom = domain::bom;

namespace {

// What a load step or a write hands the window: the libraries, or the failure.
struct CodeLibraryResult {
    // Stays false when the work threw; `state` is then default-made and must not be applied.
    bool ok = false;
    dbom::BomCodeLibraryState state;
    QString status;
    QString error;
    // Filled by Clean alone: the count taken before the write travels with the result so the
    // status line can report it.
    int cleaned = 0;
};

// Serves both the first payload and a learning step that changed nothing.
QString loaded_counts_text(const dbom::BomCodeLibraryState& state) {
    return QStringLiteral("Loaded %1 colors | %2 sizes").arg(state.colors.size()).arg(state.sizes.size());
}

// Zero counts are left out: 2 added colours, 0 updated codes and 1 added size give "PO sync: 2 new
// colors, 1 new sizes". With all three at zero the plain library totals are shown instead.
QString learning_text(const dbom::BomCodeLibraryLearning& counts, const dbom::BomCodeLibraryState& state) {
    QStringList parts;
    if (counts.added_colors > 0) parts << QStringLiteral("%1 new colors").arg(counts.added_colors);
    if (counts.updated_color_codes > 0) parts << QStringLiteral("%1 color codes").arg(counts.updated_color_codes);
    if (counts.added_sizes > 0) parts << QStringLiteral("%1 new sizes").arg(counts.added_sizes);
    if (parts.isEmpty()) return loaded_counts_text(state);
    return QStringLiteral("PO sync: ") + parts.join(QStringLiteral(", "));
}

// The code, upper-cased, contains the search text (already upper case); no copy per row.
bool code_contains(const std::string& code, const std::string& search) {
    // Only a to z are folded, so the bytes of multi-byte UTF-8 characters are compared unchanged
    // and no locale is involved.
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return std::search(code.begin(), code.end(), search.begin(), search.end(),
                       [&](char a, char b) { return upper(a) == b; }) != code.end();
}

// Width of the given number of "0" digits in the widget's own font, plus 16 pixels of room. With a
// digit 8 pixels wide, 12 characters come to 8 * 12 + 16 = 112.
int char_width(const QWidget* widget, int chars) {
    return QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('0')) * chars + 16;
}

// The code column's cells, centred.
class CentredCodeDelegate : public RowTagDelegate {
public:
    using RowTagDelegate::RowTagDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        // The base fills the option first; setting the alignment before this call could let the
        // base overwrite it.
        RowTagDelegate::initStyleOption(option, index);
        option->displayAlignment = Qt::AlignCenter;
    }
};

QPushButton* narrow_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // The width never drops below the hinted height, so a one-character button does not end up
    // taller than it is wide at that height.
    button->setFixedWidth(std::max(char_width(button, 3), button->sizeHint().height()));
    return button;
}

}  // namespace

BomColorSizeCodeWindow::BomColorSizeCodeWindow(MoravelApp& app, std::shared_ptr<data::bom::BomCodeLibraries> libraries,
                                               bool can_write, QWidget* parent)
    : QWidget(parent, Qt::Window), app_(app), libraries_(std::move(libraries)), can_write_(can_write) {
    // Closing deletes the object, so the window must live on the heap and outside holders need a
    // `QPointer`, as `start_load` uses for its posted step.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("bom_color_size_code_window"));
    build();
    fit_window(this, QSize(820, 560));
}

// `shown_` and `colors_` are destroyed before the QWidget base deletes the child table, while the
// table's row source still captures `this`. Swapping in a source of zero rows keeps a late layout
// from reading the dead vectors.
BomColorSizeCodeWindow::~BomColorSizeCodeWindow() {
    // The table outlives the rows it draws from: closing the window lays it out once more.
    if (table_) table_->table_model()->set_row_source(0, [](int) { return DataTableRow(); });
}

// Returns null for an unknown name and also for a button already deleted, since the map holds
// `QPointer`s. Callers have to check.
QPushButton* BomColorSizeCodeWindow::button(const QString& name) const {
    auto it = buttons_.find(name);
    return it == buttons_.end() ? nullptr : it->second.data();
}

// A set `show_message` replaces the box entirely. Without it the box is modal and returns only
// once dismissed, so callers put their state in order before calling.
void BomColorSizeCodeWindow::message(const QString& title, const QString& text, bool warning) {
    if (show_message) return show_message(title, text, warning);
    if (warning)
        QMessageBox::warning(this, title, text);
    else
        QMessageBox::critical(this, title, text);
}

// Runs once, from the constructor. The last three calls depend on everything above them:
// `rebuild_sizes` needs the size layout with its heading and stretch in place, and
// `update_enabled` looks the buttons up by the names registered here.
void BomColorSizeCodeWindow::build() {
    setWindowTitle(QStringLiteral("Color/Size Code"));
    setMinimumSize(700, 460);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 14, 14, 14);
    outer->setSpacing(12);

    auto* header = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("Color/Size Code"), this);
    set_named_style(title, QStringLiteral("Section"));
    header->addWidget(title);
    header->addStretch(1);
    auto add_header_button = [&](const QString& name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(text) + 24);
        header->addWidget(b);
        // The key is what `button()` and `update_enabled` look up; renaming it here without
        // changing the lists there leaves the button out of the enabling rules.
        buttons_[name] = b;
        return b;
    };
    connect(add_header_button(QStringLiteral("clean"), QStringLiteral("Clean duplicate codes")), &QPushButton::clicked,
            this, [this] { clean_duplicate_codes(); });
    connect(add_header_button(QStringLiteral("save"), QStringLiteral("Save")), &QPushButton::clicked, this,
            [this] { save(); });
    connect(add_header_button(QStringLiteral("close"), app_.t("close")), &QPushButton::clicked, this,
            [this] { close(); });
    outer->addLayout(header);

    read_only_ = new QLabel(QStringLiteral("View only: changing the libraries needs a permission that writes BOM items."),
                            this);
    read_only_->setObjectName(QStringLiteral("read_only_line"));
    read_only_->setWordWrap(true);
    read_only_->setVisible(!can_write_);
    outer->addWidget(read_only_);

    tabs_ = new QTabWidget(this);
    outer->addWidget(tabs_, 1);

    // ---- colours
    auto* color_tab = new QWidget(tabs_);
    auto* color_layout = new QVBoxLayout(color_tab);
    color_layout->setContentsMargins(10, 10, 10, 10);
    color_layout->setSpacing(8);
    auto* search_row = new QHBoxLayout();
    search_row->addWidget(new QLabel(QStringLiteral("Search Color"), color_tab));
    search_ = new QLineEdit(color_tab);
    search_->setObjectName(QStringLiteral("search_color"));
    search_row->addWidget(search_, 1);
    auto* clear = new QPushButton(QStringLiteral("Clear"), color_tab);
    clear->setObjectName(QStringLiteral("clear_search"));
    buttons_[QStringLiteral("clear_search")] = clear;
    search_row->addWidget(clear);
    color_layout->addLayout(search_row);
    // Each keystroke filters again from the whole of `colors_`, so shortening the search brings
    // rows back. Clear works through this same signal.
    connect(search_, &QLineEdit::textChanged, this, [this] { show_colors(); });
    connect(clear, &QPushButton::clicked, this, [this] { search_->clear(); });

    auto* edit_row = new QHBoxLayout();
    edit_row->addWidget(new QLabel(QStringLiteral("Color"), color_tab));
    edit_color_ = new QLineEdit(color_tab);
    edit_color_->setObjectName(QStringLiteral("edit_color"));
    edit_row->addWidget(edit_color_, 1);
    edit_row->addWidget(new QLabel(QStringLiteral("Color Code"), color_tab));
    edit_code_ = new QLineEdit(color_tab);
    edit_code_->setObjectName(QStringLiteral("edit_color_code"));
    edit_code_->setFixedWidth(char_width(edit_code_, 12));
    edit_row->addWidget(edit_code_);
    auto* plus = narrow_button(QStringLiteral("+"), color_tab);
    auto* save_row_button = new QPushButton(QStringLiteral("Save row"), color_tab);
    auto* minus = narrow_button(QStringLiteral("-"), color_tab);
    for (auto [name, b] : {std::pair{QStringLiteral("new_row"), plus}, std::pair{QStringLiteral("save_row"), save_row_button},
                           std::pair{QStringLiteral("remove_row"), minus}}) {
        b->setObjectName(name);
        buttons_[name] = b;
        edit_row->addWidget(b);
    }
    connect(plus, &QPushButton::clicked, this, [this] { new_row(); });
    connect(save_row_button, &QPushButton::clicked, this, [this] { save_row(); });
    connect(minus, &QPushButton::clicked, this, [this] { remove_row(); });
    color_layout->addLayout(edit_row);

    DataTableOptions options;
    options.columns = {{QStringLiteral("color"), QStringLiteral("Color")},
                       {QStringLiteral("color_code"), QStringLiteral("Color Code")}};
    options.selection = QAbstractItemView::SingleSelection;
    table_ = create_data_tree(app_.widget_host(), color_tab, QStringLiteral("bom_color_library"), options);
    table_->setObjectName(QStringLiteral("bom_color_library_table"));
    table_->set_column_width(QStringLiteral("color"), 420);
    table_->set_column_width(QStringLiteral("color_code"), 120);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The colour stretches; the code keeps its width, centred.
    const int color_column = table_->table_model()->column_index(QStringLiteral("color"));
    const int code_column = table_->table_model()->column_index(QStringLiteral("color_code"));
    table_->header()->setStretchLastSection(false);
    table_->header()->setSectionResizeMode(color_column, QHeaderView::Stretch);
    table_->header()->setSectionResizeMode(code_column, QHeaderView::Fixed);
    // A column delegate takes the place of the table's own tag delegate for that column, so the
    // row height of 24 is set on both. With uniform row heights the view measures one row and uses
    // it for the rest, so the two must agree.
    auto* centred = new CentredCodeDelegate(table_);
    centred->set_row_height(24);
    table_->setItemDelegateForColumn(code_column, centred);
    table_->setUniformRowHeights(true);
    table_->tag_delegate()->set_row_height(24);
    color_layout->addWidget(table_, 1);
    // Copies the row that became current into the edit fields. The index is a table row, so it
    // goes through `shown_` to reach `colors_`. Clearing the current index arrives here as an
    // invalid index and leaves the fields as they are.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        if (!current.isValid()) return;
        int shown = current.row();
        if (shown < 0 || static_cast<std::size_t>(shown) >= shown_.size()) return;
        const auto& row = colors_[static_cast<std::size_t>(shown_[static_cast<std::size_t>(shown)])];
        edit_color_->setText(qs(dbom::normalize_bom_color_library_key(row.color)));
        edit_code_->setText(qs(dbom::normalize_bom_color_code_value(row.color_code)));
    });
    tabs_->addTab(color_tab, QStringLiteral("Color code"));

    // ---- sizes
    auto* size_tab = new QWidget(tabs_);
    auto* size_outer = new QVBoxLayout(size_tab);
    size_outer->setContentsMargins(10, 10, 10, 10);
    auto* scroll = new QScrollArea(size_tab);
    scroll->setObjectName(QStringLiteral("size_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    size_rows_ = new QWidget(scroll);
    size_layout_ = new QVBoxLayout(size_rows_);
    size_layout_->setContentsMargins(0, 0, 0, 0);
    size_layout_->setSpacing(6);
    auto* size_head = new QHBoxLayout();
    size_head->addWidget(new QLabel(QStringLiteral("Size"), size_rows_), 1);
    size_add_ = narrow_button(QStringLiteral("+"), size_rows_);
    size_add_->setObjectName(QStringLiteral("add_size"));
    buttons_[QStringLiteral("add_size")] = size_add_;
    size_head->addWidget(size_add_);
    size_layout_->addLayout(size_head);
    // This stretch must remain the last item of the layout, because `add_size_entry` inserts just
    // before the last item.
    size_layout_->addStretch(1);
    connect(size_add_, &QPushButton::clicked, this, [this] { add_size_entry(); });
    scroll->setWidget(size_rows_);
    size_outer->addWidget(scroll);
    tabs_->addTab(size_tab, QStringLiteral("Size code"));

    status_ = new QLabel(QStringLiteral("Opening Color/Size Code..."), this);
    status_->setObjectName(QStringLiteral("status_line"));
    status_->setFrameShape(QFrame::Panel);
    status_->setFrameShadow(QFrame::Sunken);
    status_->setMargin(6);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    outer->addWidget(status_);

    // An empty list still produces one blank entry, disabled until the load has finished.
    rebuild_sizes({});
    show_colors();
    update_enabled();
}

// ---- showing ---------------------------------------------------------------------

void BomColorSizeCodeWindow::show_colors() {
    if (!table_) return;
    // Read before `shown_` is cleared, since the selected table row can be turned into a `colors_`
    // position only through the old mapping.
    int remembered = selected_position();
    std::string search = dbom::normalize_bom_color_library_key(search_ ? search_->text().toStdString() : std::string());
    shown_.clear();
    shown_.reserve(colors_.size());
    for (std::size_t i = 0; i < colors_.size(); ++i) {
        const auto& row = colors_[i];
        // The colour needs no case folding because the rows already hold normalized keys, as the
        // search does. A row stays when either its colour or its code matches.
        if (!search.empty() && row.color.find(search) == std::string::npos && !code_contains(row.color_code, search))
            continue;
        shown_.push_back(static_cast<int>(i));
    }
    // Rows are made as they come into view: a long library costs what shows.
    table_->table_model()->set_row_source(static_cast<int>(shown_.size()), [this](int position) {
        int at = shown_[static_cast<std::size_t>(position)];
        const auto& row = colors_[static_cast<std::size_t>(at)];
        DataTableRow made;
        // The id is the position in `colors_`, not the table row, so it does not depend on the
        // filter but does shift when an earlier row is removed.
        made.iid = QString::number(at);
        made.values = {qs(row.color), qs(row.color_code)};
        return made;
    });
    if (remembered >= 0) select_position(remembered);
}

// Takes a position in `colors_`, not a table row. When the search hides that position nothing
// happens and the selection stays as it was.
void BomColorSizeCodeWindow::select_position(int position) {
    auto found = std::find(shown_.begin(), shown_.end(), position);
    if (found == shown_.end()) return;
    QModelIndex index = table_->table_model()->index(static_cast<int>(found - shown_.begin()), 0);
    table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table_->scrollTo(index);
    table_->setFocus();
}

// The reverse of `select_position`: table row to position in `colors_`, or -1 with no selection or
// a row outside `shown_`. The answer is right only while `shown_` still matches what the table
// displays.
int BomColorSizeCodeWindow::selected_position() const {
    if (!table_ || !table_->selectionModel()) return -1;
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return -1;
    int shown = rows.front().row();
    if (shown < 0 || static_cast<std::size_t>(shown) >= shown_.size()) return -1;
    return shown_[static_cast<std::size_t>(shown)];
}

// Drops the present entries and makes one per text. Deleting the parent row widget takes the line
// edit and its minus button together; the deletion is deferred, but the lists are emptied at once,
// so `size_texts` no longer sees the old rows.
void BomColorSizeCodeWindow::rebuild_sizes(const std::vector<std::string>& sizes) {
    for (auto& entry : size_entries_)
        if (entry) entry->parentWidget()->deleteLater();
    size_entries_.clear();
    size_buttons_.clear();
    std::vector<std::string> texts = sizes;
    // The tab keeps at least one entry to type into, even for an empty library.
    if (texts.empty()) texts.push_back({});
    for (const auto& text : texts) add_size_entry(qs(text));
}

void BomColorSizeCodeWindow::add_size_entry(const QString& text) {
    auto* row = new QWidget(size_rows_);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* entry = new QLineEdit(text, row);
    entry->setObjectName(QStringLiteral("size_entry"));
    auto* minus = narrow_button(QStringLiteral("-"), row);
    minus->setObjectName(QStringLiteral("remove_size"));
    layout->addWidget(entry, 1);
    layout->addWidget(minus);
    // Before the stretch that keeps the rows at the top.
    size_layout_->insertWidget(size_layout_->count() - 1, row);
    size_entries_.push_back(entry);
    size_buttons_.push_back(minus);
    // The index is looked up at click time by pointer. One captured at creation would go wrong as
    // soon as an earlier row was removed.
    connect(minus, &QPushButton::clicked, this, [this, entry] {
        for (std::size_t i = 0; i < size_entries_.size(); ++i)
            if (size_entries_[i] == entry) return remove_size_entry(static_cast<int>(i));
    });
    // The same rule as `update_enabled`, repeated because a row added by the plus button is not
    // followed by a call to it.
    bool editable = can_write_ && load_finished_ && !busy_;
    entry->setEnabled(editable);
    minus->setEnabled(editable);
}

// An index out of range is ignored. Removing the last remaining entry puts a blank one back.
void BomColorSizeCodeWindow::remove_size_entry(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= size_entries_.size()) return;
    if (QLineEdit* entry = size_entries_[static_cast<std::size_t>(index)]) {
        QWidget* row = entry->parentWidget();
        // This usually runs inside a click on the row's own minus button, so the row is hidden now
        // and deleted later, once the click has been handled.
        row->hide();
        row->deleteLater();
    }
    // The two lists are parallel: `update_enabled` reads both with one index, so they have to
    // shrink together.
    size_entries_.erase(size_entries_.begin() + index);
    size_buttons_.erase(size_buttons_.begin() + index);
    if (size_entries_.empty()) add_size_entry();
}

// The texts exactly as typed, blanks included and in display order; `rows_state` does the
// normalizing.
std::vector<std::string> BomColorSizeCodeWindow::size_texts() const {
    std::vector<std::string> texts;
    for (const auto& entry : size_entries_)
        if (entry) texts.push_back(entry->text().toStdString());
    return texts;
}

QString BomColorSizeCodeWindow::status_text() const { return status_ ? status_->text() : QString(); }

void BomColorSizeCodeWindow::set_status(const QString& text) {
    if (status_) status_->setText(text);
}

// Editing needs the write right, a finished load and no write under way. Storing also needs
// `read_ok_`: if the very first read fails, `load_finished_` is true but `loaded_` was never
// filled, so the fields open while Save and Clean stay off. Search, Clear and Close are not
// affected.
void BomColorSizeCodeWindow::update_enabled() {
    // Edits wait for the learning's payload, which would replace them.
    bool editable = can_write_ && load_finished_ && !busy_;
    bool storable = editable && read_ok_;
    for (const char* name : {"save", "clean"})
        if (QPushButton* b = button(QString::fromLatin1(name))) b->setEnabled(storable);
    for (const char* name : {"new_row", "save_row", "remove_row", "add_size"})
        if (QPushButton* b = button(QString::fromLatin1(name))) b->setEnabled(editable);
    if (edit_color_) edit_color_->setEnabled(editable);
    if (edit_code_) edit_code_->setEnabled(editable);
    for (std::size_t i = 0; i < size_entries_.size(); ++i) {
        if (size_entries_[i]) size_entries_[i]->setEnabled(editable);
        if (size_buttons_[i]) size_buttons_[i]->setEnabled(editable);
    }
}

// Makes a received state both the displayed rows and the new baseline for changes. Whatever the
// user had typed is replaced, which is why the inputs are disabled while a load or a write is
// pending.
void BomColorSizeCodeWindow::apply_libraries(const dbom::BomCodeLibraryState& state, const QString& status) {
    loaded_ = state;
    colors_.clear();
    for (const auto& entry : state.colors)
        colors_.push_back({dbom::normalize_bom_color_library_key(entry.color),
                           dbom::normalize_bom_color_code_value(entry.color_code)});
    // Without this, `show_colors` would carry the old selection over by position and could select
    // an unrelated colour in the new list.
    if (table_) table_->clearSelection();
    show_colors();
    rebuild_sizes(state.sizes);
    set_status(status);
    read_ok_ = true;
    update_enabled();
}

// ---- loading ---------------------------------------------------------------------

void BomColorSizeCodeWindow::start_load() {
    // Lets the worker hand over the first payload while it carries on with the slower learning
    // step.
    auto post = app_.runner().poster(this);
    QPointer<BomColorSizeCodeWindow> self(this);
    app_.runner().run(
        this,
        [libraries = libraries_, post, self]() -> CodeLibraryResult {
            CodeLibraryResult result;
            try {
                dbom::BomCodeLibraryState first = libraries->read_bom_code_libraries();
                // Shows the stored libraries early. `load_finished_` is still false at this point,
                // so the rows can be seen but not edited.
                post([self, first] {
                    if (self) self->apply_libraries(first, loaded_counts_text(first));
                });
                dbom::BomCodeLibraryLearning counts = libraries->ensure_bom_color_size_code_library_from_purchase_orders();
                // Both lists are read again after the learning, so the state includes what it
                // added.
                result.state = {libraries->load_bom_color_code_library_rows(), libraries->load_bom_size_code_library()};
                result.status = learning_text(counts, result.state);
                result.ok = true;
            } catch (const std::exception& error) {
                dbom::append_bom_debug_log(std::string("color-size-library load warning=") + error.what());
                result.error = QStringLiteral("Could not load Color/Size Code: ") + QString::fromStdString(error.what());
            }
            return result;
        },
        [this](CodeLibraryResult result) {
            // Set for success and failure alike, and before `apply_libraries`, whose new size
            // entries and `update_enabled` read it.
            load_finished_ = true;
            if (result.ok) apply_libraries(result.state, result.status);
            else set_status(result.error);  // the rows of the first payload stay
            update_enabled();
        });
}

// ---- edit row ----------------------------------------------------------------------

void BomColorSizeCodeWindow::save_row() {
    std::string color = dbom::normalize_bom_color_library_key(edit_color_->text().toStdString());
    std::string code = dbom::normalize_bom_color_code_value(edit_code_->text().toStdString());
    // The normalized text is written back first, so the user sees what will be kept even when the
    // colour turns out empty.
    edit_color_->setText(qs(color));
    edit_code_->setText(qs(code));
    if (color.empty()) {
        message(app_.t("warning_box_title"), app_.t("color_required"), true);
        return;
    }
    int selected = selected_position();
    int target = -1;
    if (selected >= 0) {
        colors_[static_cast<std::size_t>(selected)] = {color, code};
        target = selected;
    } else {
        for (std::size_t i = 0; i < colors_.size() && target < 0; ++i)
            if (colors_[i].color == color) target = static_cast<int>(i);
        if (target >= 0) {
            colors_[static_cast<std::size_t>(target)].color_code = code;
        } else {
            colors_.push_back({color, code});
            target = static_cast<int>(colors_.size()) - 1;
        }
    }
    // `shown_` has to be rebuilt before selecting, as an appended row has no place in it yet.
    show_colors();
    select_position(target);
}

void BomColorSizeCodeWindow::new_row() {
    table_->clearSelection();
    // Clearing the selection does not clear the current index. If it stayed, clicking the same row
    // again would not count as a change of row and the edit fields would not be filled.
    table_->selectionModel()->clearCurrentIndex();
    edit_color_->clear();
    edit_code_->clear();
    edit_color_->setFocus();
}

// Removes the selected row from memory. While other rows remain, the edit fields keep their text;
// they are emptied only when the list runs out.
void BomColorSizeCodeWindow::remove_row() {
    int selected = selected_position();
    if (selected < 0) return;
    colors_.erase(colors_.begin() + selected);
    // Has to precede `show_colors`. After removing position 2 of 5 unfiltered rows, the old
    // mapping would still answer 2, which now holds the next colour, and that row would become
    // selected.
    table_->clearSelection();
    table_->selectionModel()->clearCurrentIndex();
    if (colors_.empty()) {
        edit_color_->clear();
        edit_code_->clear();
    }
    show_colors();
}

// ---- Save and Clean ----------------------------------------------------------------

dbom::BomCodeLibraryState BomColorSizeCodeWindow::rows_state() const {
    dbom::BomCodeLibraryState state;
    std::vector<Record> rows;
    rows.reserve(colors_.size());
    for (const auto& row : colors_) rows.push_back(Record{{"color", row.color}, {"color_code", row.color_code}});
    state.colors = dbom::bom_color_code_library_entries_of(rows);
    Json sizes = Json::array();
    for (const auto& text : size_texts()) sizes.push_back(Json{{"size", text}});
    state.sizes = dbom::normalize_bom_size_code_library_payload(sizes);
    return state;
}

// The conditions are checked again here because the method is public and can be called without the
// button. The change set is computed before the worker starts, which then needs nothing from the
// window.
void BomColorSizeCodeWindow::save() {
    if (busy_ || !read_ok_ || !load_finished_ || !can_write_) return;
    Json changes = dbom::bom_code_library_changes_between(loaded_, rows_state());
    // Locks the inputs until the reply, since `apply_libraries` would otherwise replace anything
    // typed meanwhile.
    busy_ = true;
    update_enabled();
    set_status(QStringLiteral("Saving Color/Size Code..."));
    app_.runner().run(
        this,
        [libraries = libraries_, changes]() -> CodeLibraryResult {
            CodeLibraryResult result;
            try {
                result.state = libraries->save_bom_code_library_changes(changes);
                result.ok = true;
            } catch (const std::exception& error) {
                result.error = QString::fromStdString(error.what());
            }
            return result;
        },
        [this](CodeLibraryResult result) {
            // Cleared before `apply_libraries`, which ends in `update_enabled` and would otherwise
            // leave the controls locked. On failure `loaded_` is untouched, so the next Save
            // computes the same differences again.
            busy_ = false;
            if (!result.ok) {
                // The rows stay as the user left them.
                set_status(QStringLiteral("Could not save Color/Size Code."));
                update_enabled();
                message(app_.t("error_title"), QStringLiteral("Could not save Color/Size Code.\n") + result.error, false);
                return;
            }
            apply_libraries(result.state, QStringLiteral("Saved %1 colors | %2 sizes")
                                              .arg(result.state.colors.size())
                                              .arg(result.state.sizes.size()));
        },
        BackgroundRunner::AtClose::Finish);
}

// Works on the colours as edited, not as last loaded, so unsaved colour edits take part in the
// search for duplicates. The dedupe call alters the copy in `cleaned`, and the rows on screen
// change only when the stored state comes back.
void BomColorSizeCodeWindow::clean_duplicate_codes() {
    if (busy_ || !read_ok_ || !load_finished_ || !can_write_) return;
    dbom::BomCodeLibraryState cleaned = loaded_;
    cleaned.colors = rows_state().colors;
    int count = dbom::dedupe_bom_color_code_library_rows(cleaned.colors);
    // Nothing is written in this case, so pending colour edits stay pending.
    if (count == 0) {
        set_status(QStringLiteral("No duplicate color codes found."));
        return;
    }
    // The pending colour edits go with it; size edits are not stored.
    Json changes = dbom::bom_code_library_changes_between(loaded_, cleaned);
    // Keeps the write to colours alone, whatever the size entries hold. The reply rebuilds those
    // entries from the returned state.
    changes["sizes"] = Json::array();
    busy_ = true;
    update_enabled();
    app_.runner().run(
        this,
        [libraries = libraries_, changes, count]() -> CodeLibraryResult {
            CodeLibraryResult result;
            try {
                result.state = libraries->save_bom_code_library_changes(changes);
                result.cleaned = count;
                result.ok = true;
            } catch (const std::exception& error) {
                result.error = QString::fromStdString(error.what());
            }
            return result;
        },
        [this](CodeLibraryResult result) {
            // On failure the rows, the baseline and the status line stay as they were; only the
            // lock is lifted before the message appears.
            busy_ = false;
            if (!result.ok) {
                update_enabled();
                message(app_.t("error_title"), QStringLiteral("Could not clean duplicate color codes.\n") + result.error,
                        false);
                return;
            }
            apply_libraries(result.state, QStringLiteral("Cleaned %1 duplicate color codes.").arg(result.cleaned));
        },
        BackgroundRunner::AtClose::Finish);
}

}  // namespace moravel::gui
