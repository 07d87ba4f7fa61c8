/*
 * Builds the grid tables of the detail window and carries their edits into the tab's registry. A
 * table gets its widths and delegate from configure_detail_columns, and an overlay widget hands
 * typed text to a callback. Beside the table, DetailGridEdits collects rows through begin_row and
 * add_cell, finish moves them into a RecordTableModel, and a later write reaches the registry
 * through that model's cell_written signal. Cells are found by row number, so the table and the
 * collected rows must be filled in the same order.
 */
#include "gui/techpack/detail_tree_table.h"

#include "core/paths.h"
#include "core/record.h"
#include "data/context.h"
#include "gui/shell/main_window.h"
#include "net/server_settings.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/table_columns.h"
#include "gui/widgets/widget_host.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyledItemDelegate>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace moravel::gui {

namespace {

// Dynamic property on the table that names its open editor. It is set when an editor opens and
// emptied when that editor finishes, so a table has at most one current editor.
constexpr const char* EDITOR_PROPERTY = "detailCellEditor";

// Keeps the column-preference host of a table built without an app (the tab
// tests): the app's WidgetHost serves every table otherwise. Made after the
// table in the same parent, so the parent destroys the table (and its column
// settings, which hold a reference to the host) first.
class DetailTableHost : public QObject {
public:
    explicit DetailTableHost(QObject* parent) : QObject(parent) {}
    WidgetHost host;
};

// Replaces the table's item delegate but still asks tag_delegate() for the row height and tag
// styles, so changes made there after installation keep working. The alignment list is indexed by
// model column, with the image column at 0.
class DetailCellDelegate : public QStyledItemDelegate {
public:
    DetailCellDelegate(DataTable* table, std::vector<Qt::Alignment> alignment)
        : QStyledItemDelegate(table), table_(table), alignment_(std::move(alignment)) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(table_->tag_delegate()->row_height());
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        if (index.column() != 0) return;
        const QVariant value = index.data(Qt::DecorationRole);
        if (!value.canConvert<QPixmap>()) return;
        const QPixmap image = value.value<QPixmap>();
        if (image.isNull()) return;
        const QRect box = option.rect.adjusted(1, 1, -1, -1);
        // Bounding the box by the image size means a picture is shrunk but never enlarged. In a
        // 100x72 cell the box is 98x70: a 400x200 image becomes 98x49 and starts 10 pixels below
        // the top of the box, while a 20x10 image keeps its size.
        const QSize size = image.size().scaled(box.size().boundedTo(image.size()), Qt::KeepAspectRatio);
        const QRect target(box.left() + (box.width() - size.width()) / 2, box.top() + (box.height() - size.height()) / 2,
                           size.width(), size.height());
        painter->drawPixmap(target, image);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const int column = index.column();
        // The base paint() would otherwise draw the decoration too, and the picture would appear
        // twice.
        if (column == 0) {
            // The picture is drawn centred by paint().
            option->features &= ~QStyleOptionViewItem::HasDecoration;
            option->icon = QIcon();
        }
        if (column >= 0 && column < static_cast<int>(alignment_.size()))
            option->displayAlignment = alignment_[static_cast<std::size_t>(column)] | Qt::AlignVCenter;
        option->features |= QStyleOptionViewItem::WrapText;
        const QStringList tags = index.data(DataTableModel::RowTagsRole).toStringList();
        // Tags are applied in order, so where two tags set the same colour the later one wins. A
        // tag without a style, or a style without a valid colour, leaves the option as it was.
        for (const QString& tag : tags) {
            if (const TagStyle* style = table_->tag_delegate()->tag_style(tag)) {
                if (style->background.isValid()) option->backgroundBrush = style->background;
                if (style->foreground.isValid()) option->palette.setColor(QPalette::Text, style->foreground);
            }
        }
        if (tags.contains(DETAIL_SECTION_TAG)) {
            QFont font(QStringLiteral("Segoe UI"));
            font.setPointSize(10);
            font.setBold(true);
            option->font = font;
        }
    }

private:
    DataTable* table_;
    std::vector<Qt::Alignment> alignment_;
};

// Commits or cancels the overlay editor on its keys and on leaving it.
class EditorKeys : public QObject {
public:
    EditorKeys(QWidget* editor, bool multi_line, std::function<void(bool)> finish)
        : QObject(editor), multi_line_(multi_line), finish_(std::move(finish)) {}

    // Handled keys return true so that the editor does not act on them as well; Ctrl+Enter would
    // otherwise still reach the text box after the commit. FocusOut returns false because the
    // widget needs that event for its own state. The reason for the focus loss is not looked at,
    // so each one commits.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape) {
                finish_(false);
                return true;
            }
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            if (enter && (!multi_line_ || (key->modifiers() & Qt::ControlModifier))) {
                finish_(true);
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            finish_(true);
        }
        return false;
    }

private:
    bool multi_line_;
    std::function<void(bool)> finish_;
};

}  // namespace

DataTable* create_detail_table(QWidget* parent, const TechPackDetailState& state, const QString& table_key,
                               const DataTableOptions& options) {
    if (MoravelApp* app = state.app) return create_data_tree(app->widget_host(), parent, table_key, options);
    // Starts without a parent on purpose: children are destroyed in the order they were added, and
    // the table has to be added first.
    auto* keeper = new DetailTableHost(nullptr);
    DataTable* table = create_data_tree(keeper->host, parent, table_key, options);
    keeper->setParent(parent);  // after the table: see DetailTableHost
    return table;
}

void configure_detail_columns(DataTable* table, const std::vector<DetailColumn>& columns) {
    DataTableModel* model = table->table_model();
    // Both lists have one entry per model column, not per entry of `columns`, so a column that is
    // not named keeps left alignment and a minimum of 0. The minimums are shared because the
    // resize handler reads them long after this function returns.
    std::vector<Qt::Alignment> alignment(static_cast<std::size_t>(model->columnCount()), Qt::AlignLeft);
    auto minimum = std::make_shared<std::vector<int>>(static_cast<std::size_t>(model->columnCount()), 0);
    for (const DetailColumn& column : columns) {
        const int section = model->column_index(column.key);
        // A key the model does not have is skipped, so the other columns are still configured.
        if (section < 0) continue;
        alignment[static_cast<std::size_t>(section)] = column.alignment;
        (*minimum)[static_cast<std::size_t>(section)] = column.minimum;
        table->header()->resizeSection(section, column.width);
    }
    table->setItemDelegate(new DetailCellDelegate(table, std::move(alignment)));
    QHeaderView* header = table->header();
    // Pushes a column back to its minimum. With a minimum of 60, dragging to 40 calls
    // resizeSection with 60; the signal this raises carries 60, which is not below the minimum, so
    // the recursion ends there. Size 0 is let through, which leaves room for hidden columns. The
    // widths set above come before this connection and are not checked by it.
    QObject::connect(header, &QHeaderView::sectionResized, table, [header, minimum](int section, int, int size) {
        if (section < 0 || section >= static_cast<int>(minimum->size())) return;
        const int least = (*minimum)[static_cast<std::size_t>(section)];
        if (size > 0 && size < least) header->resizeSection(section, least);
    });
}

bool open_detail_cell_editor(DataTable* table, const QModelIndex& index, const QString& text, bool multi_line,
                             std::function<void(const QString&)> commit) {
    if (!table || !index.isValid()) return false;
    const QRect cell = table->visualRect(index);
    // A partly visible cell is accepted and the editor then takes the cell's full rectangle; a
    // cell scrolled out of the viewport is refused before any open editor is touched.
    if (cell.isEmpty() || !table->viewport()->rect().intersects(cell)) return false;
    if (QWidget* open = detail_cell_editor(table)) open->clearFocus();  // leaving it commits it

    QWidget* editor = nullptr;
    std::function<QString()> read;
    if (multi_line) {
        auto* box = new QPlainTextEdit(table->viewport());
        QFont font(QStringLiteral("Segoe UI"));
        font.setPointSize(9);
        box->setFont(font);
        box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        box->setPlainText(text);
        box->selectAll();
        read = [box] { return box->toPlainText(); };
        editor = box;
    } else {
        auto* line = new QLineEdit(table->viewport());
        line->setText(text);
        line->selectAll();
        read = [line] { return line->text(); };
        editor = line;
    }
    editor->setObjectName(QStringLiteral("detail_cell_editor"));
    editor->setStyleSheet(QStringLiteral("border: 1px solid #333333; background: #ffffff;"));
    editor->setGeometry(cell);
    table->setProperty(EDITOR_PROPERTY, QVariant::fromValue<QObject*>(editor));

    // Shared by all copies of `finish`, so whichever of Enter, Escape or focus loss comes first
    // decides the outcome.
    auto done = std::make_shared<bool>(false);
    QPointer<QWidget> guard(editor);
    QPointer<DataTable> owner(table);
    auto finish = [done, guard, owner, read, commit = std::move(commit)](bool keep) {
        // The flag has to be set before hide() and setFocus(), since both can deliver a FocusOut
        // that calls this again with keep = true. Without it, Escape would end up committing the
        // text it was meant to drop.
        if (*done || !guard) return;
        *done = true;
        // Read while the widget is certain to exist; `read` holds a plain pointer to it, which the
        // guard check above covers.
        const QString value = read();
        if (owner && owner->property(EDITOR_PROPERTY).value<QObject*>() == guard.data())
            owner->setProperty(EDITOR_PROPERTY, QVariant());
        guard->hide();
        // Deleted later rather than now because this runs inside the editor's own event filter.
        guard->deleteLater();
        if (owner) owner->setFocus();
        // Last, so the callback finds the editor hidden, the property cleared and the focus back
        // on the table, and may itself open another editor.
        if (keep) commit(value);
    };
    editor->installEventFilter(new EditorKeys(editor, multi_line, finish));
    editor->show();
    editor->setFocus();
    return true;
}

QWidget* detail_cell_editor(const DataTable* table) {
    if (!table) return nullptr;
    return qobject_cast<QWidget*>(table->property(EDITOR_PROPERTY).value<QObject*>());
}

DetailCellRegistrar::DetailCellRegistrar(TechPackDetailCells& cells) : cells_(cells) {
    // Indexes the cells already registered, so a lookup needs no scan. Positions hold only while
    // nothing else inserts into or removes from the registry during the registrar's life.
    index_.reserve(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) index_.emplace(cells[i].first, i);
}

std::size_t DetailCellRegistrar::add(const std::string& key, const std::string& value) {
    // The size before appending is the new cell's position. With 5 cells registered, a new key
    // gets position 5; adding that key again returns 5 and ignores the new value.
    auto [it, inserted] = index_.emplace(key, cells_.size());
    if (inserted) cells_.emplace_back(key, TechPackDetailCell(value));
    return it->second;
}

TechPackDetailCell& detail_cell_at(TechPackDetailCells& cells, std::size_t position, const std::string& key) {
    // The position is only a shortcut: comparing the key catches a registry that was rebuilt or
    // reordered since the cell was registered, and the lookup by key takes over.
    if (position < cells.size() && cells[position].first == key) return cells[position].second;
    return TechPackDetailState::cell(cells, key, std::string());
}

DetailGridEdits::DetailGridEdits(QObject* owner, std::function<TechPackDetailCells&()> registry)
    : owner_(owner), cells_(std::make_shared<Cells>()) {
    cells_->registry = std::move(registry);
}

// Null stands both for a row out of range and for a column without a registered cell. The sign is
// tested before the cast, as a negative row would otherwise turn into a huge index.
const DetailGridEdits::Cell* DetailGridEdits::Cells::find(int row, const std::string& column_id) const {
    if (row < 0 || row >= static_cast<int>(rows.size())) return nullptr;
    const auto& row_cells = rows[static_cast<std::size_t>(row)];
    const auto found = row_cells.find(column_id);
    return found == row_cells.end() ? nullptr : &found->second;
}

int DetailGridEdits::rows() const { return static_cast<int>(cells_->rows.size()); }

// Both lists grow together, so entry n of filling_ describes the same row as entry n of the shared
// cells.
void DetailGridEdits::begin_row() {
    cells_->rows.emplace_back();
    filling_.push_back(Record::object());
}

void DetailGridEdits::add_cell(const std::string& column_id, std::size_t registry_position, const std::string& key,
                               const std::string& value, bool read_only) {
    if (cells_->rows.empty()) begin_row();
    // Column ids keep the order of their first use, which later gives the model's columns and the
    // order of cell_texts(). Rows may name different columns; the model gets the union.
    if (std::find(column_ids_.begin(), column_ids_.end(), column_id) == column_ids_.end())
        column_ids_.push_back(column_id);
    cells_->rows.back()[column_id] = Cell{registry_position, key, read_only};
    filling_.back()[column_id] = value;
}

void DetailGridEdits::finish() {
    // The model and its connection are made on the first call only, with the columns known at that
    // moment.
    if (!model_) {
        RecordTableOptions options;
        for (const std::string& id : column_ids_) options.columns.push_back(RecordColumn{id, id});
        // Only registered cells take an edit; the rest of a row is text to read.
        options.editable_in = [](const Record& row, const std::string& key) { return row.contains(key); };
        model_ = new RecordTableModel(std::move(options), owner_.data());
        model_->setObjectName(QStringLiteral("detail_grid_edits"));
        RecordTableModel* model = model_.data();
        // The handler captures the shared cells and not `this`, so it works even if this object
        // goes first; the model as context ends the connection with the model. It takes the text
        // from the model's row, which makes the model the source and the registry its follower.
        QObject::connect(model, &RecordTableModel::cell_written, model,
                         [model, cells = cells_](int row, const QString& key) {
                             const std::string id = key.toStdString();
                             const Cell* registered = cells->find(row, id);
                             if (!registered || !cells->registry || row >= model->rowCount()) return;
                             detail_cell_at(cells->registry(), registered->position, registered->key)
                                 .set(record_text(model->rows()[static_cast<std::size_t>(row)], id));
                         });
    }
    model_->set_rows(std::move(filling_));
    filling_.clear();
}

// Writes text and initial directly and rebases the model's field, so the model's base and the
// registry's initial value both move to the new text. Cells that are not registered are ignored.
void DetailGridEdits::load_value(int row, const std::string& column_id, const std::string& text) {
    const Cell* registered = cells_->find(row, column_id);
    if (!registered || !model_ || row >= model_->rowCount()) return;
    model_->rebase_field(row, column_id, text);
    if (!cells_->registry) return;
    TechPackDetailCell& cell = detail_cell_at(cells_->registry(), registered->position, registered->key);
    cell.text = text;
    cell.initial = text;
}

// The one place where read_only is honoured; write() and undo() both pass through here. It is
// false for every cell until finish() has made the model.
bool DetailGridEdits::editable(int row, const std::string& column_id) const {
    const Cell* registered = cells_->find(row, column_id);
    return registered && !registered->read_only && model_ && row < model_->rowCount();
}

std::string DetailGridEdits::text(int row, const std::string& column_id) const {
    if (!model_ || !cells_->find(row, column_id) || row >= model_->rowCount()) return {};
    return record_text(model_->rows()[static_cast<std::size_t>(row)], column_id);
}

bool DetailGridEdits::dirty(int row, const std::string& column_id) const {
    return model_ && cells_->find(row, column_id) && model_->cell_dirty(row, model_->column_of(column_id));
}

// False means the cell takes no edit; an unchanged text still counts as written.
bool DetailGridEdits::write(int row, const std::string& column_id, const std::string& text) {
    if (!editable(row, column_id)) return false;
    // The registry takes it through the model's cell_written, also when the text is the shown one.
    if (!model_->setData(model_->index(row, model_->column_of(column_id)), qtext(text), Qt::EditRole))
        emit model_->cell_written(row, qtext(column_id));
    return true;
}

void DetailGridEdits::undo(int row, const std::string& column_id) {
    if (editable(row, column_id)) model_->undo_cell(row, model_->column_of(column_id));
}

std::vector<domain::techpack::DetailCellText> DetailGridEdits::cell_texts() const {
    std::vector<domain::techpack::DetailCellText> out;
    if (!model_) return out;
    // Stops at the shorter of the two row counts, so a row without its counterpart is left out. A
    // row without a base reports an empty loaded text.
    for (int row = 0; row < std::min(rows(), model_->rowCount()); ++row) {
        const Record* base = model_->base_of(row);
        for (const std::string& id : column_ids_) {
            const Cell* registered = cells_->find(row, id);
            if (!registered) continue;
            out.push_back({registered->key, text(row, id), base ? record_text(*base, id) : std::string()});
        }
    }
    return out;
}

// The context is obtained here, in the caller's thread; the returned function only hands out that
// same shared pointer on each call and keeps it alive.
DetailWorkerContext detail_worker_context(const TechPackDetailState& state) {
    // Without an app: the server the app's settings name, as the app would use it.
    std::shared_ptr<data::DataContext> ctx =
        state.app ? state.app->data().snapshot()
                  : std::make_shared<data::DataContext>(runtime_paths().db_path,
                                                        net::load_server_settings(runtime_paths().server_settings_path));
    return [ctx] { return ctx; };
}

}  // namespace moravel::gui
