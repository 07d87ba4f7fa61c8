/*
 * Keeps a table's rows as flat data, shows them through a tree view and colours them by the tags
 * they carry. DataTable builds the model and the delegate; the view asks the model for cells, the
 * model gets the row through made(), which calls the row source on the first read, and the
 * delegate turns the row's tags into colours. Column 0 is the image column, so data column n sits
 * at model column n + 1 in headings, header sections and cells. Rows and the iid index are filled
 * in lazily from const methods, so a mere read can call the owner's row maker.
 */
#include "gui/widgets/data_table.h"

#include "gui/theme.h"

#include <QHeaderView>
#include <QResizeEvent>
#include <QScrollBar>

namespace moravel::gui {

// ---- model ----

DataTableModel::DataTableModel(QStringList columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {
    // headings_ is shifted by one against columns_, so a model column number indexes it directly;
    // slot 0 waits for the image column's heading.
    headings_.reserve(columns_.size() + 1);
    headings_.append(QString());
    for (const QString& column : columns_) headings_.append(column);
}

// A valid parent has no children: the model is flat, and the tree view must not find rows below a
// row.
int DataTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DataTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size()) + 1;
}

// Reading any role, even the tags, makes the row first. Column 0 gives the row's text, column n
// gives values[n - 1], and a row with fewer values than columns shows empty cells.
QVariant DataTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const DataTableRow& row = made(static_cast<std::size_t>(index.row()));
    const int column = index.column();
    switch (role) {
    case Qt::EditRole:
        if (!editable_) return {};
        [[fallthrough]];
    case Qt::DisplayRole:
        if (column == 0) return row.text;
        if (column - 1 < static_cast<int>(row.values.size())) return row.values[static_cast<std::size_t>(column - 1)];
        return QString();
    case Qt::DecorationRole:
        if (column == 0 && !row.image.isNull()) return row.image;
        return {};
    case RowTagsRole:
        return row.tags;
    case RowIdRole:
        return row.iid;
    default:
        return {};
    }
}

QVariant DataTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || section >= headings_.size()) return {};
    return headings_[section];
}

// The image column is never editable. For data columns the owner's predicate decides at each call,
// so the answer may differ from row to row and change without a reset.
Qt::ItemFlags DataTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (editable_ && index.isValid() && index.column() > 0 && editable_(index.row(), columns_.value(index.column() - 1)))
        flags |= Qt::ItemIsEditable;
    return flags;
}

// Hands the typed text to the owner's callback and leaves the row as it is, with no dataChanged.
// The cell shows the new text only once the owner puts it back, for example with set_value.
bool DataTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !edit_ || !(flags(index) & Qt::ItemIsEditable)) return false;
    const QString column = columns_.value(index.column() - 1);
    // The parameter hides the method of the same name, hence this->. Leaving an editor without a
    // change must not reach the owner as an edit.
    if (value.toString() == this->value(index.row(), column)) return false;  // nothing changed
    edit_(index.row(), column, value.toString());
    return true;
}

void DataTableModel::set_cell_editing(CellEditable editable, CellEdit edit) {
    editable_ = std::move(editable);
    edit_ = std::move(edit);
}

// Turns a column key into a model column: with columns {"a", "b"}, "#0" gives 0, "a" gives 1, "b"
// gives 2 and an unknown key gives -1.
int DataTableModel::column_index(const QString& column) const {
    if (column == IMAGE_COLUMN) return 0;
    const int position = columns_.indexOf(column);
    return position < 0 ? -1 : position + 1;
}

QString DataTableModel::heading(const QString& column) const {
    const int section = column_index(column);
    return section < 0 ? QString() : headings_[section];
}

void DataTableModel::set_heading(const QString& column, const QString& text) {
    const int section = column_index(column);
    if (section < 0 || headings_[section] == text) return;
    headings_[section] = text;
    emit headerDataChanged(Qt::Horizontal, section, section);
}

// The row source goes together with the old rows: a flag left in unmade_ would make made() call an
// empty maker and overwrite a given row.
void DataTableModel::set_rows(std::vector<DataTableRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    maker_ = nullptr;
    unmade_.clear();
    index_valid_ = false;
    endResetModel();
}

// A negative count is taken as 0. The rows exist at once as empty entries, with a flag in unmade_
// for each, and the maker runs only when made() meets a raised flag.
void DataTableModel::set_row_source(int count, RowMaker make) {
    beginResetModel();
    const auto rows = static_cast<std::size_t>(std::max(count, 0));
    // The short cut needs one flag per row. Sizes differ when rows were appended to a source of 0
    // rows, since append_row leaves an empty unmade_ empty; then all rows are built anew. Going
    // from 5 rows to 3 empties the made ones among the first 3, and the resize below drops the
    // other 2.
    if (maker_ && unmade_.size() == rows_.size()) {
        // Rows not made yet are empty already: only the made ones are emptied,
        // so a long list made again after each change is not built anew.
        for (std::size_t i = 0; i < std::min(rows, rows_.size()); ++i)
            if (!unmade_[i]) rows_[i] = DataTableRow{};
    } else {
        rows_.clear();
    }
    rows_.resize(rows);
    maker_ = std::move(make);
    // Without a maker no flag is raised, so made() returns the empty rows as they are.
    unmade_.assign(maker_ ? rows : 0, true);
    index_valid_ = false;
    endResetModel();
}

// Throws std::out_of_range past the end, so callers check the position first. The reference holds
// only until rows_ is changed in size or replaced.
DataTableRow& DataTableModel::made(std::size_t position) const {
    DataTableRow& row = rows_.at(position);
    if (position < unmade_.size() && unmade_[position]) {
        // The flag is lowered before the maker runs: a maker that reads this same row through the
        // model gets the empty row instead of calling itself without end.
        unmade_[position] = false;
        row = maker_(static_cast<int>(position));
    }
    return row;
}

void DataTableModel::make_all() const {
    for (std::size_t i = 0; i < unmade_.size(); ++i)
        if (unmade_[i]) made(i);
}

void DataTableModel::append_row(DataTableRow row) {
    const int position = static_cast<int>(rows_.size());
    beginInsertRows(QModelIndex(), position, position);
    // An appended row is complete, so its flag is false. For a table without a source the list
    // stays empty, which made() reads as all rows made.
    if (!unmade_.empty()) unmade_.push_back(false);
    rows_.push_back(std::move(row));
    // A valid index is extended rather than dropped, so appending many rows between lookups does
    // not rebuild it each time. A repeated iid then points to the newest row.
    if (index_valid_) index_by_iid_.insert(rows_.back().iid, position);
    endInsertRows();
}

void DataTableModel::clear() { set_rows({}); }

void DataTableModel::rebuild_index() const {
    index_by_iid_.clear();
    // The iids are known only once the rows are made, so the first lookup after a reset calls the
    // maker for every row still unmade. When two rows share an iid, the later position wins.
    make_all();
    index_by_iid_.reserve(static_cast<qsizetype>(rows_.size()));
    for (std::size_t i = 0; i < rows_.size(); ++i) index_by_iid_.insert(rows_[i].iid, static_cast<int>(i));
    index_valid_ = true;
}

int DataTableModel::row_of(const QString& iid) const {
    if (!index_valid_) rebuild_index();
    return index_by_iid_.value(iid, -1);
}

QString DataTableModel::value(int position, const QString& column) const {
    const int section = column_index(column);
    if (position < 0 || position >= size() || section < 0) return {};
    const DataTableRow& row = made(static_cast<std::size_t>(position));
    if (section == 0) return row.text;
    return section - 1 < static_cast<int>(row.values.size()) ? row.values[static_cast<std::size_t>(section - 1)]
                                                             : QString();
}

// Changes one cell without calling the edit callback, so an owner can use it to answer an edit. An
// unknown column or a position out of range is ignored.
void DataTableModel::set_value(int position, const QString& column, const QString& value) {
    const int section = column_index(column);
    if (position < 0 || position >= size() || section < 0) return;
    // The row is made before it is changed; otherwise the first paint would call the maker and
    // overwrite the new value.
    DataTableRow& row = made(static_cast<std::size_t>(position));
    if (section == 0) {
        row.text = value;
    } else {
        // Short rows grow to reach the column: with one value stored, writing model column 3
        // resizes to 3 and fills values[2], leaving values[1] empty.
        if (static_cast<int>(row.values.size()) < section) row.values.resize(static_cast<std::size_t>(section));
        row.values[static_cast<std::size_t>(section - 1)] = value;
    }
    const QModelIndex cell = index(position, section);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
}

void DataTableModel::set_tags(int position, const QStringList& tags) {
    if (position < 0 || position >= size()) return;
    made(static_cast<std::size_t>(position)).tags = tags;
    // Tags colour the whole row, so the change is announced from the first to the last column.
    emit dataChanged(index(position, 0), index(position, columnCount() - 1), {RowTagsRole});
}

void DataTableModel::set_image(int position, const QPixmap& image) {
    if (position < 0 || position >= size()) return;
    made(static_cast<std::size_t>(position)).image = image;
    const QModelIndex cell = index(position, 0);
    emit dataChanged(cell, cell, {Qt::DecorationRole});
}

// Run it again after rows were added or reordered, as the stripe follows the position: rows 0, 1,
// 2 get even, odd, even. Old stripe tags are removed first, so a row never carries both. It makes
// every row.
void DataTableModel::restripe() {
    if (rows_.empty()) return;
    make_all();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        QStringList& tags = rows_[i].tags;
        tags.removeAll(QStringLiteral("odd_row"));
        tags.removeAll(QStringLiteral("even_row"));
        tags.append(stripe_tag(static_cast<int>(i)));
    }
    emit dataChanged(index(0, 0), index(size() - 1, columnCount() - 1), {RowTagsRole});
}

// The order must hold each old position exactly once; only its length is checked here, and a wrong
// length leaves the table unchanged.
void DataTableModel::apply_order(const std::vector<int>& order) {
    if (order.size() != rows_.size()) return;
    // Flags in unmade_ belong to positions. Once all rows are made every flag is false, so the
    // flags need no reordering along with the rows.
    make_all();
    // Must come before the rows move: views answer it by saving selection and current row as
    // persistent indexes, which are remapped below.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> new_position(order.size());
    // Turns the order round: {2, 0, 1} gives new_position {1, 2, 0}, so a selected row 2 is found
    // again at row 0.
    for (std::size_t i = 0; i < order.size(); ++i) new_position[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
    std::vector<DataTableRow> sorted;
    sorted.reserve(rows_.size());
    for (int old : order) sorted.push_back(std::move(rows_[static_cast<std::size_t>(old)]));
    rows_ = std::move(sorted);
    index_valid_ = false;
    const QModelIndexList persistent = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (const QModelIndex& old : persistent) {
        moved.append(index(new_position[static_cast<std::size_t>(old.row())], old.column()));
    }
    changePersistentIndexList(persistent, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---- delegate ----

RowTagDelegate::RowTagDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// Configuring a known tag again replaces its colours but keeps its place, and so its priority; a
// new tag goes last and wins over the earlier ones.
void RowTagDelegate::tag_configure(const QString& tag, const TagStyle& style) {
    for (auto& entry : tags_) {
        if (entry.first == tag) {
            entry.second = style;
            return;
        }
    }
    tags_.emplace_back(tag, style);
}

// The pointer leads into tags_, so it must not be kept across a tag_configure that adds a tag. An
// unknown tag gives null.
const TagStyle* RowTagDelegate::tag_style(const QString& tag) const {
    for (const auto& entry : tags_) {
        if (entry.first == tag) return &entry.second;
    }
    return nullptr;
}

QSize RowTagDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(row_height_);
    return size;
}

void RowTagDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (tags_.empty()) return;
    const QStringList tags = index.data(DataTableModel::RowTagsRole).toStringList();
    if (tags.isEmpty()) return;
    // The tag configured last has the highest priority.
    const TagStyle* background = nullptr;
    const TagStyle* foreground = nullptr;
    // Background and text colour are settled separately: a stripe that sets only a background and
    // a later tag that sets only a text colour both take effect on the same row.
    for (const auto& entry : tags_) {
        if (!tags.contains(entry.first)) continue;
        if (entry.second.background.isValid()) background = &entry.second;
        if (entry.second.foreground.isValid()) foreground = &entry.second;
    }
    if (background) option->backgroundBrush = background->background;
    if (foreground) option->palette.setColor(QPalette::Text, foreground->foreground);
}

// ---- view ----

DataTable::DataTable(QWidget* parent, const DataTableOptions& options) : QTreeView(parent) {
    QStringList keys;
    for (const auto& column : options.columns) keys.append(column.first);
    model_ = new DataTableModel(keys, this);
    for (const auto& column : options.columns) model_->set_heading(column.first, column.second);
    model_->set_heading(IMAGE_COLUMN, options.image_heading);
    delegate_ = new RowTagDelegate(this);
    setModel(model_);
    setItemDelegate(delegate_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(0);
    // The view then measures one row and uses its height for all, so a long row source need not be
    // made just to lay out the list.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(options.selection);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setTextElideMode(Qt::ElideRight);
    height_rows_ = options.height_rows;

    QHeaderView* head = header();
    head->setStretchLastSection(false);
    head->setSectionsClickable(true);
    // This stops the user from dragging headings; set_display_columns still moves sections from
    // code.
    head->setSectionsMovable(false);
    head->setFirstSectionMovable(false);
    head->setHighlightSections(false);
    head->setDefaultSectionSize(120);
    head->setMinimumSectionSize(20);
    // Works only after setModel, as the header has no sections before that.
    head->setSectionHidden(0, !options.show_image);
    connect(head, &QHeaderView::sectionClicked, this, [this](int section) {
        if (section == 0) {
            emit heading_clicked(IMAGE_COLUMN);
        } else if (section - 1 < model_->columns().size()) {
            emit heading_clicked(model_->columns()[section - 1]);
        }
    });
    // Comes last because it needs the delegate for the row height.
    set_table_style(options.style);
}

bool DataTable::shows_image_column() const { return !header()->isSectionHidden(0); }

void DataTable::set_show_image(bool show) { header()->setSectionHidden(0, !show); }

QStringList DataTable::display_columns() const {
    QStringList shown;
    const QHeaderView* head = header();
    for (int visual = 0; visual < head->count(); ++visual) {
        const int logical = head->logicalIndex(visual);
        if (logical <= 0 || head->isSectionHidden(logical)) continue;
        shown.append(model_->columns()[logical - 1]);
    }
    return shown;
}

// Shows exactly the listed data columns in the given order and hides the others; unknown keys and
// "#0" are skipped without using up a place. It does not emit columns_changed itself.
void DataTable::set_display_columns(const QStringList& columns) {
    QHeaderView* head = header();
    int visual = 1;  // the image column stays first
    if (head->visualIndex(0) != 0) head->moveSection(head->visualIndex(0), 0);
    for (const QString& column : columns) {
        const int logical = model_->column_index(column);
        if (logical <= 0) continue;
        head->setSectionHidden(logical, false);
        // Read afresh each time, since every move shifts other sections. With a, b, c and the list
        // {c, a}, c moves from 3 to 1, which pushes a to 2, where it belongs, and b is hidden at
        // the end.
        const int from = head->visualIndex(logical);
        if (from != visual) head->moveSection(from, visual);
        ++visual;
    }
    for (int logical = 1; logical < model_->columnCount(); ++logical) {
        if (!columns.contains(model_->columns()[logical - 1])) head->setSectionHidden(logical, true);
    }
}

// Gives 0 for an unknown column and also for a hidden one, whose section size is 0.
int DataTable::column_width(const QString& column) const {
    const int logical = model_->column_index(column);
    return logical < 0 ? 0 : header()->sectionSize(logical);
}

void DataTable::set_column_width(const QString& column, int width) {
    const int logical = model_->column_index(column);
    if (logical >= 0) header()->resizeSection(logical, width);
}

void DataTable::widen_columns_to_headings() {
    QHeaderView* head = header();
    for (int logical = 1; logical < model_->columnCount(); ++logical) {
        if (head->isSectionHidden(logical)) continue;
        const int wanted = head->sectionSizeHint(logical);
        if (head->sectionSize(logical) < wanted) head->resizeSection(logical, wanted);
    }
}

int DataTable::column_viewport_x(const QString& column) const {
    const int logical = model_->column_index(column);
    return logical < 0 ? 0 : header()->sectionViewportPosition(logical);
}

void DataTable::tag_configure(const QString& tag, const QColor& background, const QColor& foreground) {
    delegate_->tag_configure(tag, TagStyle{background, foreground});
    // Tag colours live in the delegate, so no model signal would cause the repaint.
    viewport()->update();
}

// The property must be set before the widget is polished again, as style sheet rules that select
// on it are matched then. The row height must be set before the new layout, which measures the
// rows.
void DataTable::set_table_style(const QString& style) {
    style_ = style;
    setProperty(STYLE_PROPERTY, style);
    delegate_->set_row_height(style == QLatin1String("Costing") ? 92 : 26);
    this->style()->unpolish(this);
    this->style()->polish(this);
    doItemsLayout();
}

std::vector<int> DataTable::selected_rows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
    // The selection model lists rows by how they were selected: clicking row 5 and then adding row
    // 2 must still give {2, 5}.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void DataTable::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    emit resized();
}

QSize DataTable::sizeHint() const {
    QSize size = QTreeView::sizeHint();
    if (height_rows_ > 0) {
        // Ten rows of the plain style ask for 10 * 26 = 260 pixels, plus the heading and the frame
        // at top and bottom.
        size.setHeight(height_rows_ * delegate_->row_height() + header()->sizeHint().height() + 2 * frameWidth());
    }
    return size;
}

// Calling it again after a theme change replaces the colours in place. Configure the stripes
// before other tags, so that those win over them. No text colour is given, so stripes leave the
// text as it is.
void configure_striped_treeview(DataTable* tree) {
    if (!tree) return;
    const Json theme = window_desktop_theme(tree);
    QColor odd(QStringLiteral("#f7f9fc"));
    QColor even(QStringLiteral("#ffffff"));
    if (theme.is_object()) {
        odd = theme_color(theme, "tree_odd");
        even = theme_color(theme, "tree_even");
    }
    tree->tag_configure(QStringLiteral("odd_row"), odd);
    tree->tag_configure(QStringLiteral("even_row"), even);
}

}  // namespace moravel::gui
