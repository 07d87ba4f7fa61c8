#pragma once
// The list table of every module: a QTreeView over a flat model of the
// module's rows (never a widget per cell). Model column 0 is the image column
// "#0" (image in the decoration role), the data columns follow in their own
// order. Rows carry tags; the view colours a row by its tags.
#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

namespace moravel::gui {

inline const QString IMAGE_COLUMN = QStringLiteral("#0");

struct DataTableRow {
    QString iid;
    QString text;                 // text of the image column
    std::vector<QString> values;  // one per data column, in the table's own order
    QStringList tags;
    QPixmap image;
};

class DataTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Roles { RowTagsRole = Qt::UserRole + 1, RowIdRole };

    explicit DataTableModel(QStringList columns, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Cells the user may edit in place; `edit` gets the typed text (the owner stores it and redraws).
    using CellEditable = std::function<bool(int position, const QString& column)>;
    using CellEdit = std::function<void(int position, const QString& column, const QString& text)>;
    void set_cell_editing(CellEditable editable, CellEdit edit);

    const QStringList& columns() const { return columns_; }
    int column_index(const QString& column) const;  // model column; -1 when unknown
    QString heading(const QString& column) const;
    void set_heading(const QString& column, const QString& text);

    void set_rows(std::vector<DataTableRow> rows);
    // Shows `count` rows made on demand: `make(position)` is called the first
    // time a row is read (painted, looked up or changed) after this reset, so
    // a long list costs only the rows in view.
    using RowMaker = std::function<DataTableRow(int position)>;
    void set_row_source(int count, RowMaker make);
    // False for a row of a row source not read since the reset.
    bool row_made(int position) const {
        return position < 0 || static_cast<std::size_t>(position) >= unmade_.size() ||
               !unmade_[static_cast<std::size_t>(position)];
    }
    void append_row(DataTableRow row);
    void clear();
    int size() const { return static_cast<int>(rows_.size()); }
    const DataTableRow& row(int position) const { return made(static_cast<std::size_t>(position)); }
    int row_of(const QString& iid) const;  // -1 when absent
    QString value(int position, const QString& column) const;
    void set_value(int position, const QString& column, const QString& value);
    void set_tags(int position, const QStringList& tags);
    void set_image(int position, const QPixmap& image);

    // Gives every row the stripe tag of its position, keeping its other tags.
    void restripe();
    // Reorders the rows: new position i holds the row that was at order[i].
    void apply_order(const std::vector<int>& order);
    // Stable sort by a key computed once per row.
    template <class KeyFn>
    void sort_by_key(KeyFn key_of, bool descending) {
        using Key = std::decay_t<std::invoke_result_t<KeyFn&, const DataTableRow&>>;
        std::vector<std::pair<Key, int>> keys;
        keys.reserve(rows_.size());
        make_all();
        for (std::size_t i = 0; i < rows_.size(); ++i) keys.emplace_back(key_of(rows_[i]), static_cast<int>(i));
        if (descending) {
            std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return b.first < a.first; });
        } else {
            std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        }
        std::vector<int> order;
        order.reserve(keys.size());
        for (const auto& entry : keys) order.push_back(entry.second);
        apply_order(order);
    }

private:
    void rebuild_index() const;
    // The row at a position, made first when it comes from a row source.
    DataTableRow& made(std::size_t position) const;
    void make_all() const;

    QStringList columns_;
    QStringList headings_;  // index 0 is the image column's
    mutable std::vector<DataTableRow> rows_;
    RowMaker maker_;
    CellEditable editable_;
    CellEdit edit_;
    mutable std::vector<bool> unmade_;  // empty, or one flag per row of the source
    mutable QHash<QString, int> index_by_iid_;
    mutable bool index_valid_ = false;
};

struct TagStyle {
    QColor background;
    QColor foreground;
};

// Paints each row with the colours of its tags and gives rows their height.
class RowTagDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit RowTagDelegate(QObject* parent = nullptr);
    void set_row_height(int height) { row_height_ = height; }
    int row_height() const { return row_height_; }
    void tag_configure(const QString& tag, const TagStyle& style);
    const TagStyle* tag_style(const QString& tag) const;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    int row_height_ = 26;
    std::vector<std::pair<QString, TagStyle>> tags_;  // later entries win
};

struct DataTableOptions {
    std::vector<std::pair<QString, QString>> columns;  // key, heading
    bool show_image = false;
    QString image_heading{};
    int height_rows = 0;  // 0: as the layout gives
    QAbstractItemView::SelectionMode selection = QAbstractItemView::ExtendedSelection;
    QString style{};  // "" for the plain table style, or "Costing"
};

class DataTable : public QTreeView {
    Q_OBJECT
public:
    explicit DataTable(QWidget* parent, const DataTableOptions& options = {});

    DataTableModel* table_model() const { return model_; }
    RowTagDelegate* tag_delegate() const { return delegate_; }
    QStringList columns() const { return model_->columns(); }  // data columns

    bool shows_image_column() const;
    void set_show_image(bool show);
    QStringList display_columns() const;  // shown data columns in display order
    void set_display_columns(const QStringList& columns);

    QString heading_text(const QString& column) const { return model_->heading(column); }
    void set_heading(const QString& column, const QString& text) { model_->set_heading(column, text); }
    int column_width(const QString& column) const;
    void set_column_width(const QString& column, int width);
    // Widens every shown column whose heading does not fit; narrower ones stay.
    void widen_columns_to_headings();
    // Left edge of a column in viewport coordinates (moves with horizontal scrolling).
    int column_viewport_x(const QString& column) const;

    void tag_configure(const QString& tag, const QColor& background, const QColor& foreground = QColor());
    void set_table_style(const QString& style);
    QString table_style() const { return style_; }

    // Rows the user selected, in row order.
    std::vector<int> selected_rows() const;

    // Signals the layout change that footers and overlays follow.
    void notify_columns_changed() { emit columns_changed(); }

signals:
    void columns_changed();
    void heading_clicked(const QString& column);
    void resized();

protected:
    void resizeEvent(QResizeEvent* event) override;
    QSize sizeHint() const override;

private:
    DataTableModel* model_;
    RowTagDelegate* delegate_;
    QString style_;
    int height_rows_ = 0;
};

// Row colours of striped tables: the window's theme stripes, else the defaults.
void configure_striped_treeview(DataTable* tree);
inline QString stripe_tag(int position) { return position % 2 ? QStringLiteral("odd_row") : QStringLiteral("even_row"); }

}  // namespace moravel::gui
