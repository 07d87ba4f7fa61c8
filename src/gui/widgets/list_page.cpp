/*
 * Builds a list screen out of a toolbar, a filter bar, a table, a footer and a status line, and
 * keeps the table in step with an index over the rows. The rows lie in a vector held here, behind
 * a row source callback, or in a snapshot of a record store; the index reads them by row number
 * through callbacks set in the constructor. A change of rows alters the storage first, then tells
 * the index, then applies the filters and the sort, and redraw() hands the table a fresh row
 * source whose cells make_row() fills on demand. The index also holds the selection and the ticks,
 * which are found again by id when rows move. When the language changes, the index texts are
 * remade on a background worker and taken over only if their token is still the current one.
 */
#include "gui/widgets/list_page.h"

#include "gui/widgets/background_runner.h"
#include "gui/widgets/flow_layout.h"
#include "gui/widgets/table_columns.h"
#include "gui/widgets/tick_delegate.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace moravel::gui {

namespace {

QString page_qs(const std::string& text) { return QString::fromStdString(text); }

// The page's status line: one framed line holding the status text and, beside
// it when there is one, the shell's message, the two sharing the width. The
// line places its two labels itself: in a layout, each new text (an import
// says one per file) and each message shown or hidden laid out the whole
// window above the line, every page of its stack measured anew, several
// milliseconds of the window's thread a text. Here a text lays out nothing;
// the line asks its parent again only when the height of a line changes.
class StatusLine : public QFrame {
public:
    static constexpr int MARGIN = 8;
    static constexpr int SPACING = 16;

    explicit StatusLine(QWidget* parent) : QFrame(parent) {}
    // Has to run before place() or a resize event, because text_height() dereferences both labels;
    // size_for() alone copes with a message that is not set yet.
    void hold(QLabel* message, QLabel* status) {
        message_ = message;
        status_ = status;
        line_height_ = text_height();
    }
    // The hint and the minimum are the same, so the parent layout has no room to squeeze the line
    // below its text. Both use the remembered height and measure no label.
    QSize sizeHint() const override { return size_for(line_height_); }
    QSize minimumSizeHint() const override { return size_for(line_height_); }
    // After a text changed or the message was shown or hidden.
    void place() {
        const int height = text_height();
        // updateGeometry() makes the parent layout run again, so it is kept for a real change of
        // height; a new text of the same height skips it.
        if (height != line_height_) {
            line_height_ = height;
            updateGeometry();
        }
        const QRect area = contentsRect().adjusted(MARGIN, MARGIN, -MARGIN, -MARGIN);
        // Centres the labels when the line is taller than its text: an area 20 high with a line
        // height of 16 puts them 2 pixels below its top.
        const int top = area.top() + (area.height() - line_height_) / 2;
        // isVisibleTo() also answers rightly while the window itself is not shown yet, where
        // isVisible() would be false and the message would get no room.
        if (message_->isVisibleTo(this)) {
            // An odd pixel goes to the status: with a width of 617 the message gets (617 - 16) / 2
            // = 300 and the status 617 - 300 - 16 = 301.
            const int half = (area.width() - SPACING) / 2;
            message_->setGeometry(area.left(), top, half, line_height_);
            status_->setGeometry(area.left() + half + SPACING, top, area.width() - half - SPACING, line_height_);
        } else {
            status_->setGeometry(area.left(), top, area.width(), line_height_);
        }
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // No layout manages the two labels, so they keep their old geometry after a resize until
        // place() moves them.
        QFrame::resizeEvent(event);
        place();
    }

private:
    // As a row of the two labels would be: the taller of those shown.
    int text_height() const {
        int height = status_->sizeHint().height();
        if (message_->isVisibleTo(this)) height = std::max(height, message_->sizeHint().height());
        return height;
    }
    QSize size_for(int line_height) const {
        // The frame's own border counts as contents margin. With a border of 1 on each side and a
        // line height of 16 the line asks for 16 + 2 * 8 + 1 + 1 = 34 pixels. The width leaves out
        // the texts altogether, so a long text cannot widen the window.
        const QMargins frame = contentsMargins();
        const int spacing = message_ && message_->isVisibleTo(this) ? SPACING : 0;
        return {2 * MARGIN + spacing + frame.left() + frame.right(), line_height + 2 * MARGIN + frame.top() + frame.bottom()};
    }

    QLabel* message_ = nullptr;
    QLabel* status_ = nullptr;
    // The height that the size hints last reported; place() compares against it to tell whether
    // the parent must lay out again.
    int line_height_ = 0;
};

}  // namespace

ListPage::ListPage(WidgetHost& host, QWidget* parent, ListPageOptions options)
    : QWidget(parent), host_(host), options_(std::move(options)) {
    // The callbacks go through row_at() and the current options each time they are called, so the
    // same reader serves whichever storage the rows lie in and need not be set again when that
    // changes.
    ListIndexReader reader;
    // With source_ids_ the id comes straight from the owner of the rows, without fetching the
    // record.
    reader.id = [this](std::size_t row) { return source_ids_ ? source_ids_(row) : id_of(row_at(row)); };
    reader.value = [this](std::size_t row, std::string_view field) { return value_of(row_at(row), field); };
    // The optional callbacks are set only when the option has a function. A wrapper round an empty
    // one would look callable to the index and throw std::bad_function_call when used.
    if (options_.sort_value)
        reader.sort_key = [this](std::size_t row, std::string_view key) { return options_.sort_value(row_at(row), key); };
    if (options_.tick_id_of) reader.tick_id = [this](std::size_t row) { return options_.tick_id_of(row_at(row)); };
    if (options_.match)
        reader.match = [this](std::size_t row, const ListFilter& filter) { return options_.match(row_at(row), filter); };
    if (options_.search_text) reader.search_text = [this](std::size_t row) { return options_.search_text(row_at(row)); };
    reader.search_fields = index_search_fields();
    reader.date_fields = options_.bar.date_fields;
    index_.set_reader(std::move(reader));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    toolbar_ = new QWidget(this);
    new FlowLayout(toolbar_, 8, 6);
    layout->addWidget(toolbar_);

    bar_ = new FilterSortBar(host_, this, options_.bar);
    layout->addWidget(bar_);
    connect(bar_, &FilterSortBar::filters_committed, this, [this] { refresh(); });
    connect(bar_, &FilterSortBar::sort_changed, this, [this] { refresh(); });

    title_ = new QLabel(this);
    QFont bold = title_->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() + 1);
    title_->setFont(bold);
    title_->setContentsMargins(0, 0, 0, 8);
    title_->setWordWrap(true);  // a long title takes a second line instead of being cut
    layout->addWidget(title_);

    DataTableOptions table_options;
    // The tick column goes in front unless the options list it among their own columns, in which
    // case it keeps the place they give it. make_row() has to put its values in this same order.
    if (options_.ticks && !tick_listed()) table_options.columns.emplace_back(TICK_COLUMN, QString());
    for (const ListColumn& column : options_.columns) table_options.columns.emplace_back(page_qs(column.key), QString());
    table_options.selection = options_.selection;
    table_options.show_image = bool(options_.image.of);
    table_options.style = options_.table_style;
    table_ = create_data_tree(host_, this, page_qs(options_.table_key), table_options);
    configure_striped_treeview(table_);
    if (!options_.earlier_column_keys.empty()) {
        QVariantMap earlier;
        for (const auto& [old_key, key] : options_.earlier_column_keys) earlier.insert(page_qs(old_key), page_qs(key));
        table_->setProperty(EARLIER_COLUMN_KEYS_PROPERTY, earlier);
    }
    for (const auto& [tag, style] : options_.tag_styles) table_->tag_delegate()->tag_configure(tag, style);
    // Otherwise Qt gives the last column all the spare width instead of the width set for it
    // below.
    table_->header()->setStretchLastSection(false);
    if (options_.image.of) table_->header()->resizeSection(0, options_.image.width);
    for (const ListColumn& column : options_.columns) table_->set_column_width(page_qs(column.key), column.width);
    if (options_.ticks) {
        // The delegate asks the page for the state of a box and reports a toggle back by row id,
        // so the index stays the one place where ticks are kept.
        ticks_ = new TickDelegate([this](const QString& id) { return is_row_ticked(id.toStdString()); },
            [this](const QString& id) { toggle_tick(id); }, table_);
        copy_tag_styles(ticks_);
        ticks_->attach(table_, table_->table_model()->column_index(TICK_COLUMN));
        // A listed tick column has already got its width from its own entry in the loop above.
        if (!tick_listed()) table_->set_column_width(TICK_COLUMN, 64);
    }
    layout->addWidget(table_, 1);
    connect(table_, &DataTable::heading_clicked, this, [this](const QString& column) {
        // The heading of the tick column toggles the ticks and never sorts, even where heading
        // clicks sort.
        if (options_.ticks && column == TICK_COLUMN) {
            toggle_shown_ticks();
        } else if (options_.heading_click_sorts) {
            bar_->on_heading_click(column);
        }
    });
    // A click that reaches the view as its signal (the check box takes the mouse itself).
    connect(table_, &QAbstractItemView::clicked, this, [this](const QModelIndex& at) {
        if (options_.ticks && at.isValid() && at.column() == table_->table_model()->column_index(TICK_COLUMN))
            toggle_tick(at.data(DataTableModel::RowIdRole).toString());
    });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // With several rows selected the first one counts. An empty selection leaves the index's
        // selected id alone, so the row can be found again at the next redraw. The redraw itself
        // blocks this signal.
        const std::vector<int> selected = table_->selected_rows();
        if (selected.empty() || std::size_t(selected.front()) >= index_.shown_count()) return;
        index_.select(index_.shown_id(std::size_t(selected.front())));
        emit selection_changed();
    });
    connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& at) {
        if (!at.isValid() || std::size_t(at.row()) >= index_.shown_count()) return;
        // Two quick clicks on a check box are two toggles and must not open the row as well.
        if (options_.ticks && at.column() == table_->table_model()->column_index(TICK_COLUMN)) return;
        if (at.flags() & Qt::ItemIsEditable) return;  // the double click edits the cell
        if (activated_) activated_(shown_row(std::size_t(at.row())));
    });

    // Needs the table, its columns and its tag styles, all set up above, because the editing
    // delegate copies the styles as they are now.
    if (!options_.editing.columns.empty()) build_editing();
    if (!options_.empty_text_key.empty() || !options_.no_match_text_key.empty()) {
        QWidget* viewport = table_->viewport();
        // A widget can have only one layout, so one that the viewport already has is used again.
        auto* over = viewport->layout() ? viewport->layout() : new QVBoxLayout(viewport);
        empty_label_ = new QLabel(viewport);
        empty_label_->setObjectName(QStringLiteral("list_empty_text"));
        // The label lies over the table's viewport; without this it would swallow the clicks and
        // wheel turns meant for the table.
        empty_label_->setAttribute(Qt::WA_TransparentForMouseEvents);
        empty_label_->setAlignment(Qt::AlignCenter);
        empty_label_->setWordWrap(true);
        empty_label_->setStyleSheet(QStringLiteral("color: #5f6b7a;"));
        // Stays hidden until update_empty_text() finds that rows were loaded and none is shown.
        empty_label_->hide();
        over->addWidget(empty_label_);
    }

    footer_ = new QWidget(this);
    auto* footer_layout = new QHBoxLayout(footer_);
    footer_layout->setContentsMargins(0, 4, 0, 4);
    layout->addWidget(footer_);

    auto* status_line = new StatusLine(this);
    status_line->setObjectName(QStringLiteral("list_page_status_line"));
    status_line->setFrameShape(QFrame::StyledPanel);  // one even border; a sunken panel loses its light edges on white
    // One line of fixed height, as a window's status bar: a new text lays out
    // nothing, never the table above it. A text too long for the line is cut
    // and shows whole in its tool tip.
    message_ = new QLabel(status_line);
    message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Hidden explicitly, so isVisibleTo() is false from the start and the status has the whole
    // line.
    message_->hide();
    status_ = new QLabel(status_line);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    status_line->hold(message_, status_);
    status_line_ = status_line;
    layout->addWidget(status_line);
}

// The table reads its rows through the page: it goes while the page is whole.
ListPage::~ListPage() { delete table_.data(); }

// The text key is kept beside the button so that translate() can set the label again. An empty run
// is allowed and makes the click do nothing; add_menu() relies on that.
QPushButton* ListPage::add_action(std::string text_key, std::function<void()> run, const QString& object_name) {
    auto* button = new QPushButton(toolbar_);
    if (!object_name.isEmpty()) button->setObjectName(object_name);
    button->setText(host_.t(text_key));
    connect(button, &QPushButton::clicked, this, [run = std::move(run)] {
        if (run) run();
    });
    toolbar_->layout()->addWidget(button);
    actions_.emplace_back(button, std::move(text_key));
    return button;
}

QPushButton* ListPage::add_menu(std::string text_key, std::vector<ListMenuEntry> entries, const QString& object_name) {
    // The callback is left empty because the button's work is to open the menu set on it below.
    QPushButton* button = add_action(std::move(text_key), {}, object_name);
    auto* menu = new QMenu(button);
    for (ListMenuEntry& entry : entries) {
        QAction* action = menu->addAction(host_.t(entry.text_key));
        if (!entry.object_name.isEmpty()) action->setObjectName(entry.object_name);
        connect(action, &QAction::triggered, this, [run = std::move(entry.run)] {
            if (run) run();
        });
        menu_actions_.emplace_back(action, std::move(entry.text_key));
    }
    button->setMenu(menu);
    return button;
}

// Sets each visible label again from its key, then deals with the texts held in the index. The
// headings come before the widening of the columns, which has to see the new texts.
void ListPage::translate() {
    for (const auto& [button, text_key] : actions_)
        if (button) button->setText(host_.t(text_key));
    for (const auto& [action, text_key] : menu_actions_)
        if (action) action->setText(host_.t(text_key));
    bar_->translate();
    title_->setText(host_.t(options_.title_key));
    // A listed tick column gets its heading from its own text key in the loop over the columns.
    if (options_.ticks && !tick_listed()) table_->set_heading(TICK_COLUMN, host_.t(options_.tick_text_key));
    if (options_.image.of) table_->set_heading(IMAGE_COLUMN, host_.t(options_.image.text_key));
    for (const ListColumn& column : options_.columns) table_->set_heading(page_qs(column.key), host_.t(column.text_key));
    table_->widen_columns_to_headings();
    if (auto* settings = column_settings_of(table_)) settings->translate();
    update_empty_text();
    remake_texts();
}

// Remakes the index's language dependent texts without blocking the window. It does nothing when
// no language reader is given or there are no rows. Until the result arrives, the filters and the
// sort keep working on the old texts.
void ListPage::remake_texts() {
    if (!options_.language_reader || index_.size() == 0) return;
    // The rows stay where they are; their cells take the new labels at once.
    redraw();
    // remake_pending_ tells drop_remake() that a result is on its way. remake_again_ starts out
    // false, so only something that happens during this run can ask for another.
    remake_pending_ = true;
    remake_again_ = false;
    // Each start has its own number, which makes earlier results stale: if run 5 is under way and
    // drop_remake() raises the token to 6, the result of run 5 is thrown away when it arrives.
    const std::uint64_t token = ++remake_token_;
    // The reader, the row count and the wanted texts are captured here, on the calling thread,
    // before the job starts. The job works from these captures and names no member of the page.
    host_.background().run(
        this,
        [reader = options_.language_reader(), count = index_.size(), needed = wants()]() mutable {
            ListIndex made(std::move(reader));
            made.reset(count);
            made.make(needed);
            // Handed back without the reader: the copies it holds are freed here, on the worker.
            ListIndex texts;
            // Sized to the same count before the texts are taken over, as it is done wherever
            // take_texts() is used here.
            texts.reset(count);
            texts.take_texts(std::move(made));
            return texts;
        },
        [this, token](ListIndex made) {
            if (token != remake_token_) return;  // new rows came meanwhile, read in the language now
            // The rows changed while the worker was reading, so its texts may not fit them. A new
            // run starts with the present row count and a new token.
            if (remake_again_) return remake_texts();
            remake_pending_ = false;
            index_.take_texts(std::move(made));
            // A full refresh, since translated texts can change both which rows match and their
            // order.
            refresh();
            emit texts_remade();
        });
}

// The bar's filters come first and the module's own are added after them. refresh(),
// refresh_rows() and wants() all use this one list, so the texts prepared by a worker fit the
// filters that are applied later.
std::vector<ListFilter> ListPage::filters_in_force() const {
    std::vector<ListFilter> filters = bar_->active_filters();
    if (options_.module_filters)
        for (ListFilter& own : options_.module_filters()) filters.push_back(std::move(own));
    return filters;
}

ListIndexWants ListPage::wants() const { return index_.wants(filters_in_force(), bar_->sort()); }

void ListPage::update_empty_text() {
    if (!empty_label_) return;
    // Until rows have been loaded an empty table shows no text, so the user is not told that there
    // is nothing while a load is still to come.
    const bool none = fed_ && index_.shown_count() == 0;
    if (none) {
        // With 40 rows, none shown and both keys set, the text for no match is used; with 0 rows
        // it is the one for an empty list. If only one of the keys is set, that one serves both
        // cases.
        const bool hidden_by_filters = index_.size() > 0 && !options_.no_match_text_key.empty();
        const std::string& key = hidden_by_filters || options_.empty_text_key.empty() ? options_.no_match_text_key
                                                                                       : options_.empty_text_key;
        empty_label_->setText(host_.t(key));
    }
    empty_label_->setVisible(none);
}

void ListPage::set_status(const QString& text) {
    own_status_ = text;
    // The flag decides, not the text: an empty status set here still counts as the page's own and
    // keeps the message out of the status place.
    has_own_status_ = true;
    update_status_line();
}

void ListPage::show_message(const QString& text) {
    message_text_ = text;
    update_status_line();
}

void ListPage::update_status_line() {
    // With no status of its own the page shows the message in the status place. With status "3
    // rows" and message "Saved" both show side by side; if the two texts are equal, the text shows
    // once.
    const QString own = has_own_status_ ? own_status_ : message_text_;
    status_->setText(own);
    status_->setToolTip(own);
    const bool beside = has_own_status_ && !message_text_.isEmpty() && message_text_ != own_status_;
    message_->setText(beside ? message_text_ : QString());
    message_->setToolTip(message_->text());
    // Asks whether the label would show within the page, so the comparison also holds while the
    // page itself is hidden.
    if (message_->isVisibleTo(this) != beside) message_->setVisible(beside);
    // Comes last, because the geometry depends on both texts and on whether the message shows. The
    // cast holds because the constructor stores a StatusLine here.
    static_cast<StatusLine*>(status_line_.data())->place();
}

// ---- rows ---------------------------------------------------------------------------

std::vector<std::string> ListPage::index_search_fields() const {
    // With no search fields given, the listed columns are searched, except the tick column, whose
    // cell is no data of the row.
    std::vector<std::string> fields = options_.search_fields;
    if (fields.empty())
        for (const ListColumn& column : options_.columns)
            if (page_qs(column.key) != TICK_COLUMN) fields.push_back(column.key);
    return fields;
}

// A record without an id, or with a null one, gives an empty string; upsert_rows() then appends
// such a row instead of replacing one.
std::string ListPage::id_of(const Record& row) const {
    if (options_.id_of) return options_.id_of(row);
    const auto it = row.is_object() ? row.find("id") : row.end();
    return it == row.end() || it->is_null() ? std::string() : json_text(*it);
}

bool ListPage::tick_listed() const {
    return std::any_of(options_.columns.begin(), options_.columns.end(),
                       [](const ListColumn& column) { return page_qs(column.key) == TICK_COLUMN; });
}

// A field_value option takes over completely. Otherwise a missing field, or a record that is no
// object, gives a null value instead of an error.
Json ListPage::value_of(const Record& row, std::string_view field) const {
    if (options_.field_value) return options_.field_value(row, field);
    if (!row.is_object()) return Json();
    const auto it = row.find(field);
    return it == row.end() ? Json() : *it;
}

// Null when the id is not in the list. The pointer leads into the row storage, so use it at once
// and do not keep it across a change of rows.
const Record* ListPage::row(std::string_view id) const {
    const auto at = index_.row_of(id);
    return at ? &row_at(*at) : nullptr;
}

// Null when no shown row is selected, because the position is one among the shown rows.
const Record* ListPage::selected_row() const {
    const auto position = index_.selected_position();
    return position ? &shown_row(*position) : nullptr;
}

void ListPage::set_rows(std::vector<Record> rows) {
    // The store's subscription has to end first, or a later change of the store would be applied
    // to rows that are not its own.
    end_store_view();
    fed_ = true;
    drop_remake();
    // Without a source the rows are read from rows_, so both callbacks of an earlier source are
    // dropped before the index is reset.
    source_ = nullptr;
    source_ids_ = nullptr;
    rows_ = std::move(rows);
    index_.reset(rows_.size());
    refresh();
}

std::vector<Record> ListPage::set_rows(std::vector<Record> rows, ListIndex made) {
    end_store_view();
    fed_ = true;
    drop_remake();
    source_ = nullptr;
    source_ids_ = nullptr;
    // The old rows are handed back instead of being destroyed here, which leaves it to the caller
    // when and on which thread a long list is freed.
    std::vector<Record> replaced = std::exchange(rows_, std::move(rows));
    index_.reset(rows_.size());
    // Between reset() and refresh(), so that the filters and the sort already find the prepared
    // texts.
    index_.take_texts(std::move(made));
    refresh();
    return replaced;
}

// Call this on the window's thread, as it reads the filter bar. The result holds copies and no
// pointer to the page, so make() can run on a worker. It prepares for the filters and the sort of
// this moment.
ListPage::IndexMaker ListPage::index_maker() const {
    IndexMaker maker;
    maker.wants = wants();
    // The ids are asked for in any case, whatever the filters and the sort need.
    maker.wants.ids = true;
    // Copies of the page's own readings (its reader's), over the worker's rows.
    struct Readings {
        // These fields are initialised by position below, so their order has to match the list of
        // values there.
        std::function<std::string(const Record&)> id_of;
        std::function<Json(const Record&, std::string_view)> field_value;
        std::function<SortKey(const Record&, std::string_view)> sort_value;
        std::function<std::string(const Record&)> tick_id_of;
        std::function<std::optional<bool>(const Record&, const ListFilter&)> match;
        std::function<std::string(const Record&)> search_text;
        std::vector<std::string> search_fields;
        std::set<std::string, std::less<>> date_fields;
    } readings{options_.id_of, options_.field_value, options_.sort_value, options_.tick_id_of, options_.match,
               options_.search_text, index_search_fields(), options_.bar.date_fields};
    maker.reader = [readings = std::move(readings)](const std::vector<Record>& rows) {
        // The callbacks capture this pointer by value. Capturing the rows themselves would copy
        // the whole vector into each one, so the vector has to outlive the reader instead.
        const std::vector<Record>* all = &rows;
        ListIndexReader reader;
        // Has to give the same ids as id_of(); if the two drift apart, an index made on a worker
        // would not find the rows by the ids the page uses.
        reader.id = [all, id_of = readings.id_of](std::size_t row) {
            const Record& record = (*all)[row];
            if (id_of) return id_of(record);
            const auto it = record.is_object() ? record.find("id") : record.end();
            return it == record.end() || it->is_null() ? std::string() : json_text(*it);
        };
        // The counterpart of value_of(), to be kept in step with it for the same reason.
        reader.value = [all, field_value = readings.field_value](std::size_t row, std::string_view field) -> Json {
            const Record& record = (*all)[row];
            if (field_value) return field_value(record, field);
            if (!record.is_object()) return Json();
            const auto it = record.find(field);
            return it == record.end() ? Json() : *it;
        };
        if (readings.sort_value)
            reader.sort_key = [all, sort_value = readings.sort_value](std::size_t row, std::string_view key) {
                return sort_value((*all)[row], key);
            };
        if (readings.tick_id_of)
            reader.tick_id = [all, tick_id_of = readings.tick_id_of](std::size_t row) { return tick_id_of((*all)[row]); };
        if (readings.match)
            reader.match = [all, match = readings.match](std::size_t row, const ListFilter& filter) {
                return match((*all)[row], filter);
            };
        if (readings.search_text)
            reader.search_text = [all, search_text = readings.search_text](std::size_t row) { return search_text((*all)[row]); };
        reader.search_fields = readings.search_fields;
        reader.date_fields = readings.date_fields;
        return reader;
    };
    return maker;
}

// Works only from the maker's copies and the given rows, so the calling thread does not matter.
// The result has the size of rows, which view_store() checks before it uses such an index.
ListIndex ListPage::IndexMaker::make(const std::vector<Record>& rows) const {
    ListIndex made(reader(rows));
    made.reset(rows.size());
    made.make(wants);
    // Handed on without the reader, which points at these rows.
    ListIndex index;
    index.reset(rows.size());
    index.take_texts(std::move(made));
    return index;
}

// Called when the whole list is replaced: the texts on their way belong to the old rows. Raising
// the token makes the arriving result drop itself, as the job is not stopped here.
void ListPage::drop_remake() {
    if (!remake_pending_) return;
    remake_pending_ = false;
    ++remake_token_;
}

// Replaces a row whose id is already in the list, at its place, and appends the others at the end.
// Only the rows touched are filtered and sorted anew.
void ListPage::upsert_rows(std::vector<Record> rows) {
    if (source_) return;  // a row source's owner changes its rows and says which (rows_changed)
    fed_ = true;
    remake_after_changes();
    std::vector<std::size_t> touched;
    touched.reserve(rows.size());
    for (Record& fresh : rows) {
        const std::string id = id_of(fresh);
        // An empty id names no particular row, so records without one are appended even if the
        // index finds a row for the empty string.
        if (const auto at = index_.row_of(id); at && !id.empty()) {
            rows_[*at] = std::move(fresh);
            index_.row_changed(*at);
            touched.push_back(*at);
        } else {
            // Taken before the append, when the size is the position the new row will get: with 3
            // rows it is 3.
            touched.push_back(rows_.size());
            rows_.push_back(std::move(fresh));
            index_.row_appended();
        }
    }
    refresh_rows(std::move(touched));
}

// Ids that are not in the list are passed over. With a row source nothing happens, since its owner
// removes the rows and calls rows_removed().
void ListPage::remove_rows(const std::vector<std::string>& ids) {
    if (source_) return;
    remake_after_changes();
    // Every row found first, then all removed in one pass: hundreds of deleted
    // rows of a long list do not shift the rows and the index once each.
    std::vector<std::size_t> gone;
    for (const std::string& id : ids)
        if (const auto at = index_.row_of(id)) gone.push_back(*at);
    if (!gone.empty()) {
        // Marking the rows makes the order of gone and an id given twice harmless for the pass
        // below.
        std::vector<char> removed(rows_.size(), 0);
        for (std::size_t row : gone)
            if (row < removed.size()) removed[row] = 1;
        // The kept rows move up over the gaps: from A B C D without row 1, A stays, C moves to 1,
        // D to 2, and the resize cuts the list to 3.
        std::size_t kept = 0;
        for (std::size_t row = 0; row < rows_.size(); ++row)
            if (!removed[row]) {
                // The test spares the rows before the first gap from being moved onto themselves.
                if (kept != row) rows_[kept] = std::move(rows_[row]);
                ++kept;
            }
        rows_.resize(kept);
        // The index gets the positions as they were before the removal, the same ones used to mark
        // the rows.
        index_.rows_removed(std::move(gone));
    }
    refresh_rows({});  // the others keep their order
}

void ListPage::set_row_source(std::size_t count, RowSource source, MadeSortKeys sort_keys) {
    end_store_view();
    rows_.clear();
    source_ = std::move(source);
    source_ids_ = nullptr;
    source_fed(count, std::move(sort_keys));
}

// This form also takes a reader of ids, which lets the index learn an id without asking the source
// for the record.
void ListPage::set_row_source(std::size_t count, RowSource source, RowIds ids) {
    end_store_view();
    rows_.clear();
    source_ = std::move(source);
    source_ids_ = std::move(ids);
    source_fed(count, {});
}

void ListPage::source_fed(std::size_t count, MadeSortKeys sort_keys) {
    // rows_replaced() sets fed_ and brings the empty text up to date with it, so the old value is
    // put back afterwards and the text is settled again.
    const bool fed = fed_;
    rows_replaced(count, std::move(sort_keys));
    fed_ = fed;  // the source alone is no load
    update_empty_text();
}

// For the owner of a row source, after its rows were exchanged as a whole. Without a source the
// count is ignored and the size of rows_ counts.
void ListPage::rows_replaced(std::size_t count, MadeSortKeys sort_keys) {
    fed_ = true;
    drop_remake();
    index_.reset(source_ ? count : rows_.size());
    // Keys made beforehand go in after the reset and before the refresh, so that the sort can use
    // them.
    for (auto& [key, keys] : sort_keys) index_.set_sort_keys(key, std::move(keys));
    refresh();
}

void ListPage::rows_replaced(std::size_t count, ListIndex made) {
    fed_ = true;
    drop_remake();
    index_.reset(source_ ? count : rows_.size());
    index_.take_texts(std::move(made));
    refresh();
}

// The numbers are positions in the storage, not in the shown order. The owner must have changed
// the rows before the call, because the index and the table read them again from here on.
void ListPage::rows_changed(const std::vector<std::size_t>& rows) {
    remake_after_changes();
    for (std::size_t row : rows) index_.row_changed(row);
    refresh_rows(rows);
}

void ListPage::rows_appended(std::size_t count) {
    fed_ = true;
    remake_after_changes();
    std::vector<std::size_t> added;
    added.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The index grows by one in each round, so with 10 rows and a count of 2 the new positions
        // are 10 and 11.
        added.push_back(index_.size());
        index_.row_appended();
    }
    refresh_rows(std::move(added));
}

void ListPage::rows_removed(std::vector<std::size_t> rows) {
    remake_after_changes();
    // The last first, so that the positions of the others still hold.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    // A position given twice must be removed once: from 2, 5, 5 come 5 and 2. A second removal at
    // 5 would hit the row that has just moved up into that place.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (std::size_t row : rows) index_.row_removed(row);
    refresh();
}

// Joins a record store's loading to the background runner: jobs run on the runner and may be
// broken off at closing, while posted work goes through the receiver's poster. The runner is
// captured by reference and has to outlive the returned object.
data::RecordStore::Loading runner_loading(BackgroundRunner& runner, QObject* receiver,
                                          std::function<data::RecordStore::Rows()> read,
                                          std::function<std::optional<data::RecordStore::Rows>()> cached) {
    data::RecordStore::Loading loading;
    loading.run = [&runner](data::RecordStore::Job job) { runner.run(std::move(job), BackgroundRunner::AtClose::BreakOff); };
    loading.post = runner.poster(receiver);
    loading.read = std::move(read);
    loading.cached = std::move(cached);
    return loading;
}

// Ends the subscription before the snapshot its callback works on is released. A source set by
// view_store() reads through that snapshot, so each caller here sets another source, or none,
// straight afterwards.
void ListPage::end_store_view() {
    store_view_.reset();
    store_rows_.reset();
}

void ListPage::view_store(data::RecordStore& store) { view_store(store, ListIndex()); }

void ListPage::view_store(data::RecordStore& store, ListIndex made) {
    end_store_view();
    rows_.clear();
    store_rows_ = store.snapshot();
    // Reads through the member and not through a captured snapshot, so take_store_change() only
    // has to exchange store_rows_ and the source follows.
    source_ = [this](std::size_t row) -> const Record& { return *store_rows_->rows[row]; };
    source_ids_ = nullptr;
    const bool loaded = store_rows_->loaded;
    // An index made beforehand is used only if it covers the same number of rows. The size is all
    // that is compared; the caller has to make it from the same rows in the same order.
    if (loaded && made.size() == store_rows_->rows.size())
        rows_replaced(store_rows_->rows.size(), std::move(made));
    else if (loaded)
        rows_replaced(store_rows_->rows.size());
    else
        source_fed(store_rows_->rows.size(), {});
    // Subscribed after the snapshot was taken; take_store_change() compares versions, so a change
    // that the snapshot already holds is not applied twice.
    store_view_ = store.subscribe(
        [this](const data::RecordChange& change, const data::Snapshot& after) { take_store_change(change, after); });
    // Asked for after subscribing, so that the loaded rows reach this page as a change. Until then
    // source_fed() has left the list marked as not loaded.
    if (!loaded) store.read({});
}

// Works out the change between the snapshot held and a newer one and applies it as if the store
// had reported it. From a, b, c to a, new b, c, d it finds b changed and d added. Fewer rows, or
// another id at an old place, count as a reload, so the list of removed ids stays empty.
void ListPage::catch_up_store(const data::Snapshot& now) {
    if (!store_rows_ || !now || now->version <= store_rows_->version) return;
    const data::RecordSnapshot& before = *store_rows_;
    data::RecordChange change;
    // take_store_change() rebuilds the whole list unless this is the version of the snapshot held.
    change.from = before.version;
    change.reloaded = now->rows.size() < before.rows.size();
    for (std::size_t i = 0; i < before.rows.size() && !change.reloaded; ++i) {
        // Compares the handles of the records, not their contents, so an unchanged row costs next
        // to nothing and its id is not read.
        if (now->rows[i] == before.rows[i]) continue;
        const std::string id = id_of(*now->rows[i]);
        if (id != id_of(*before.rows[i])) change.reloaded = true;
        else change.changed.push_back(id);
    }
    for (std::size_t i = before.rows.size(); i < now->rows.size() && !change.reloaded; ++i)
        change.added.push_back(id_of(*now->rows[i]));
    take_store_change(change, now);
}

void ListPage::take_store_change(const data::RecordChange& change, const data::Snapshot& after) {
    if (!store_rows_ || after->version <= store_rows_->version) return;  // taken with the snapshot already
    const data::Snapshot before = std::exchange(store_rows_, after);
    // A change that starts from another version than the one held means that steps in between were
    // missed. With version 4 held and a change from 5 to 6, the list is rebuilt from the new
    // snapshot.
    if (change.reloaded || change.from != before->version) {
        rows_replaced(after->rows.size());
        return;
    }
    fed_ = true;
    remake_after_changes();
    // The store keeps the order of the rows that stay and puts new ones last, as the index does.
    std::vector<std::size_t> gone;
    // Removed ids are looked up in the old snapshot, as the new one no longer has them; changed
    // ids are looked up in the new one.
    for (const std::string& id : change.removed)
        if (const auto at = before->positions.find(id)) gone.push_back(*at);
    // The removal comes first: after it the index numbers the remaining rows as the new snapshot
    // does, which the positions in the next loop rely on.
    index_.rows_removed(std::move(gone));
    std::vector<std::size_t> touched;
    for (const std::string& id : change.changed)
        if (const auto at = after->positions.find(id)) {
            index_.row_changed(*at);
            touched.push_back(*at);
        }
    // New rows are counted, not looked up: with 5 rows before, one removed and 6 after, the index
    // goes from 5 to 4 and then takes in rows 4 and 5.
    while (index_.size() < after->rows.size()) {
        touched.push_back(index_.size());
        index_.row_appended();
    }
    refresh_rows(std::move(touched));
}

// ---- drawing ------------------------------------------------------------------------

void ListPage::refresh() {
    // Applies the filters and the sort to the whole list; refresh_rows() is the shorter way when
    // the touched rows are known.
    index_.apply(filters_in_force(), bar_->sort());
    redraw();
}

void ListPage::refresh_rows(std::vector<std::size_t> rows) {
    index_.apply_rows(filters_in_force(), bar_->sort(), std::move(rows));
    redraw();
}

// Builds what the table shows at one position of the filtered and sorted list. The model calls it
// when it needs the row, so the tick read here is the one of that moment; update_tick_cells()
// corrects rows made earlier.
DataTableRow ListPage::make_row(int position) const {
    DataTableRow drawn;
    // A position outside the shown rows gives an empty row instead of a read past the index.
    if (position < 0 || std::size_t(position) >= index_.shown_count()) return drawn;
    const Record& row = shown_row(std::size_t(position));
    drawn.iid = page_qs(index_.shown_id(std::size_t(position)));
    // The tick cell's value says whether the row is ticked; its check box is painted over it.
    const QString tick_value = options_.ticks && index_.is_row_ticked(index_.shown_row(std::size_t(position))) ? TICKED_CELL : QString();
    if (options_.ticks && !tick_listed()) drawn.values.push_back(tick_value);
    const std::vector<std::string> texts = options_.cells ? options_.cells(row) : std::vector<std::string>{};
    std::size_t next = 0;
    for (const ListColumn& column : options_.columns) {
        // The tick column takes no text from the cells option. With columns name, tick, size and
        // cells "a" and "9", the row becomes "a", the tick, "9". Texts that are missing at the end
        // become empty cells.
        if (page_qs(column.key) == TICK_COLUMN)
            drawn.values.push_back(tick_value);
        else if (options_.cells)
            drawn.values.push_back(next < texts.size() ? page_qs(texts[next++]) : QString());
        else
            drawn.values.push_back(page_qs(display_value(value_of(row, column.key))));
    }
    if (options_.image.of) drawn.image = options_.image.of(row);
    // The stripes count from 1, so the first shown row is passed as 1. They follow the shown
    // position and not the record, which keeps them alternating after a sort.
    drawn.tags = QStringList{stripe_tag(position + 1)};
    if (options_.row_tags) drawn.tags += options_.row_tags(row);
    return drawn;
}

void ListPage::redraw() {
    ++redraws_;
    // The ticks are settled before the table gets its new rows, so that the cells made from here
    // on show the ticks that remain.
    if (options_.untick_hidden)
        index_.keep_shown_ticks();
    else
        index_.prune_ticks();
    DataTableModel* model = table_->table_model();
    {
        // Setting the source can disturb the table's selection. Without the block the handler in
        // the constructor would take that for a choice of the user and announce it.
        const QSignalBlocker block(table_->selectionModel());
        model->set_row_source(int(index_.shown_count()), [this](int position) { return make_row(position); });
    }
    // The selection stays with its row; else the first row.
    std::optional<std::size_t> position = index_.selected_position();
    // A selected row that is still shown stays selected. If its id has left the list altogether
    // and the option asks for it, the selection is cleared. In the other cases, such as a row
    // merely hidden by a filter, the first shown row is selected.
    if (!position && options_.drop_lost_selection && !index_.selected_id().empty() &&
        !index_.row_of(index_.selected_id())) {
        index_.select({});
        const QSignalBlocker block(table_->selectionModel());
        table_->selectionModel()->clearSelection();
        table_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
    } else if (!position && index_.shown_count()) {
        position = 0;
        index_.select(index_.shown_id(0));
    }
    if (position) {
        // Blocked as well, so a selection moved by a redraw gives no selection_changed().
        // Listeners learn of it through shown_changed() and can then ask selected_row().
        const QSignalBlocker block(table_->selectionModel());
        table_->selectionModel()->setCurrentIndex(model->index(int(*position), 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    update_empty_text();
    emit shown_changed();
}

// Returns false and changes nothing when the id is unknown or its row is not among those shown.
bool ListPage::select_id(const std::string& id) {
    const auto position = index_.shown_position(id);
    if (!position) return false;
    // The index learns of the selection first, because the table's signal is not blocked here and
    // its listeners may ask for the selected row at once.
    index_.select(id);
    const QModelIndex at = table_->table_model()->index(int(*position), 0);
    table_->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table_->scrollTo(at);
    return true;
}

// ---- ticks --------------------------------------------------------------------------

std::vector<std::string> ListPage::ticked_ids() const {
    return {index_.ticked_ids().begin(), index_.ticked_ids().end()};
}

// Takes a row id, not a tick id. The answer goes through the row, as several rows can share one
// tick.
bool ListPage::is_row_ticked(std::string_view row_id) const {
    const auto row = index_.row_of(row_id);
    return row && index_.is_row_ticked(*row);
}

void ListPage::update_tick_cells() {
    // A tick may stand for a group of rows: every tick cell made so far follows (the others are made when read).
    DataTableModel* model = table_->table_model();
    // Bounded by both sizes, so that neither the model nor the index is read past its end if they
    // differ.
    for (int position = 0; position < model->size() && std::size_t(position) < index_.shown_count(); ++position) {
        if (!model->row_made(position)) continue;
        const QString text = index_.is_row_ticked(index_.shown_row(std::size_t(position))) ? TICKED_CELL : QString();
        if (model->value(position, TICK_COLUMN) != text) model->set_value(position, TICK_COLUMN, text);
    }
    // Each changed cell told the view already; the check boxes in view are
    // painted again (a signal over all 20,000 rows cost the view more than the ticks).
    const int column = model->column_index(TICK_COLUMN);
    if (model->size() > 0) {
        // Finds the rows in view by looking just inside the top and bottom edges. With rows 40 to
        // 55 in view only those are announced. If the list ends above the bottom edge, nothing is
        // found there and the last row is taken.
        const QModelIndex top = table_->indexAt(QPoint(1, 1));
        const QModelIndex bottom = table_->indexAt(QPoint(1, table_->viewport()->height() - 2));
        const int first = top.isValid() ? top.row() : 0;
        const int last = bottom.isValid() ? bottom.row() : model->size() - 1;
        if (first <= last) emit model->dataChanged(model->index(first, column), model->index(last, column));
    }
}

void ListPage::toggle_tick(const QString& row_id) {
    const auto row = index_.row_of(row_id.toStdString());
    if (!row) return;
    // The row's tick id is what gets toggled, so a click on one row of a group changes the whole
    // group.
    index_.toggle_tick(index_.tick_id_of(*row));
    update_tick_cells();
    emit ticks_changed();
}

// Takes a tick id, unlike toggle_tick(), which takes a row id. The signal goes out even if the
// tick already had this state.
void ListPage::set_ticked(std::string_view tick_id, bool ticked) {
    index_.set_ticked(tick_id, ticked);
    update_tick_cells();
    emit ticks_changed();
}

void ListPage::set_ticks(const std::vector<std::string>& tick_ids, bool ticked) {
    if (tick_ids.empty()) return;
    // All the ids are set before the cells are updated, so a long list of them costs one pass over
    // the table and one signal.
    for (const auto& id : tick_ids) index_.set_ticked(id, ticked);
    update_tick_cells();
    emit ticks_changed();
}

void ListPage::clear_ticks() {
    // With nothing ticked there is no change to announce, so listeners are not called.
    if (index_.ticked_ids().empty()) return;
    index_.clear_ticks();
    update_tick_cells();
    emit ticks_changed();
}

void ListPage::toggle_shown_ticks() {
    index_.toggle_shown_ticks();
    update_tick_cells();
    emit ticks_changed();
}

// ---- cell editing -------------------------------------------------------------------

namespace {

// A chooser where the cell has choices, else a text entry; the row keeps its colours.
class ListCellDelegate : public RowTagDelegate {
public:
    using Choices = std::function<QStringList(const QModelIndex& index)>;
    ListCellDelegate(Choices choices, QObject* parent) : RowTagDelegate(parent), choices_(std::move(choices)) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // An empty list, or no callback at all, means that the cell has no choices and gets the
        // usual editor.
        const QStringList choices = choices_ ? choices_(index) : QStringList();
        if (choices.isEmpty()) return RowTagDelegate::createEditor(parent, option, index);
        auto* chooser = new QComboBox(parent);
        chooser->addItems(choices);
        // A pick is the change: it is handed on at once.
        auto* self = const_cast<ListCellDelegate*>(this);
        QObject::connect(chooser, &QComboBox::activated, self, [self, chooser] {
            // The value is committed before the editor is closed, because the view may dispose of
            // the chooser once it is closed.
            emit self->commitData(chooser);
            emit self->closeEditor(chooser);
        });
        return chooser;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* chooser = qobject_cast<QComboBox*>(editor)) {
            // findText() gives -1 for a text that is not among the choices; the chooser then
            // starts at the first entry instead of showing none.
            chooser->setCurrentIndex(std::max(0, chooser->findText(index.data(Qt::DisplayRole).toString())));
            return;
        }
        RowTagDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        if (auto* chooser = qobject_cast<QComboBox*>(editor)) {
            model->setData(index, chooser->currentText(), Qt::EditRole);
            return;
        }
        RowTagDelegate::setModelData(editor, model, index);
    }

private:
    Choices choices_;
};

}  // namespace

// A delegate set for one column takes the place of the table's own there, so without these copies
// that column would lose the stripes, the tag colours and the row height. Styles configured later
// are not carried over.
void ListPage::copy_tag_styles(RowTagDelegate* to) const {
    to->set_row_height(table_->tag_delegate()->row_height());
    std::vector<QString> tags = {QStringLiteral("odd_row"), QStringLiteral("even_row")};
    for (const auto& entry : options_.tag_styles) tags.push_back(entry.first);
    // A tag for which the table's delegate has no style is passed over.
    for (const QString& tag : tags)
        if (const TagStyle* style = table_->tag_delegate()->tag_style(tag)) to->tag_configure(tag, *style);
}

void ListPage::build_editing() {
    const ListCellEditing& editing = options_.editing;
    DataTableModel* model = table_->table_model();
    auto listed = [this](const QString& column) {
        const std::string key = column.toStdString();
        return std::find(options_.editing.columns.begin(), options_.editing.columns.end(), key) !=
               options_.editing.columns.end();
    };
    model->set_cell_editing(
        [this, listed](int position, const QString& column) {
            if (!listed(column) || position < 0 || std::size_t(position) >= index_.shown_count()) return false;
            // Without an allowed callback each cell of a listed column can be edited; with one, it
            // decides for the row and the column.
            return !options_.editing.allowed || options_.editing.allowed(shown_row(std::size_t(position)), column.toStdString());
        },
        [this](int position, const QString& column, const QString& text) {
            // Handed on once the editor has closed, by id: the module's store may redraw the list.
            const std::string id = index_.shown_id(std::size_t(position));
            QMetaObject::invokeMethod(
                this,
                [this, id, key = column.toStdString(), text] {
                    // Looked up anew by id; if the row was removed in the meantime, the edit is
                    // dropped.
                    const Record* edited = row(id);
                    if (edited && options_.editing.edited) options_.editing.edited(*edited, key, text);
                },
                Qt::QueuedConnection);
        });
    auto* delegate = new ListCellDelegate(
        [this](const QModelIndex& at) {
            if (!options_.editing.choices || std::size_t(at.row()) >= index_.shown_count()) return QStringList();
            // Column 0 of the view is the image column, which is not in columns(), hence the
            // shift: view column 3 is entry 2. For column 0 the index is -1 and value() gives an
            // empty name instead of failing.
            const QString column = table_->table_model()->columns().value(at.column() - 1);
            return options_.editing.choices(shown_row(std::size_t(at.row())), column.toStdString());
        },
        table_);
    copy_tag_styles(delegate);
    for (const std::string& column : editing.columns)
        table_->setItemDelegateForColumn(model->column_index(page_qs(column)), delegate);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                            QAbstractItemView::EditKeyPressed);
}

}  // namespace moravel::gui
