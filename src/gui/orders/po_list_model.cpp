/*
 * Serves the shown purchase orders to a Qt view straight from an OrderListState. data() fills a
 * per-row cache on first use through row_cache(), which turns cell texts and row marks into Qt
 * strings and tag names; later reads of that row come from the cache. reset_rows() has to follow a
 * change in the shown rows, because the cache gets its length there, while refresh_export_column()
 * rewrites one text in rows already cached. The id lookups bypass the cache and scan the list.
 */
#include "gui/orders/po_list_model.h"

#include "gui/widgets/data_table.h"

#include <QBrush>
#include <QColor>

namespace moravel::gui {

namespace {

const QString MISSING_TAG = QStringLiteral("missing_data");

QString status_tag(const std::string& status) { return QString::fromStdString("status_" + status); }

}  // namespace

PoListModel::PoListModel(const domain::orders::OrderListState& list, DataTableModel* headings, QObject* parent)
    : QAbstractTableModel(parent), list_(list), headings_(headings) {
    // A null headings model is accepted: nothing is forwarded then, and headerData() answers with
    // an empty value.
    if (headings) {
        connect(headings, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    }
}

int PoListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(list_.shown_count());
}

int PoListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(domain::orders::PO_TREE_COLUMNS.size()) + 1;
}

const PoListModel::Row& PoListModel::row_cache(int row) const {
    // The index is not checked, so rows_ must have been sized by reset_rows() for the row asked
    // for.
    auto& slot = rows_[static_cast<std::size_t>(row)];
    if (!slot) {
        Row made;
        const auto values = list_.cell_texts(static_cast<std::size_t>(row));
        made.texts.reserve(values.size());
        for (const auto& value : values) made.texts.push_back(QString::fromStdString(value));
        const auto marks = list_.row_marks(static_cast<std::size_t>(row));
        made.tags = QStringList{stripe_tag(row)};
        made.tags.append(status_tag(marks.status));
        // The missing-data mark wins over the status colour.
        if (marks.missing) made.tags.append(MISSING_TAG);
        slot = std::move(made);
    }
    return *slot;
}

QVariant PoListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole: {
        if (column == 0) return QString();
        const auto& texts = row_cache(index.row()).texts;
        // Column 0 has no text, so table column 1 reads texts[0] and column 5 reads texts[4]; a
        // column beyond the texts gives an empty string.
        const auto at = static_cast<std::size_t>(column - 1);
        return at < texts.size() ? texts[at] : QString();
    }
    case Qt::TextAlignmentRole:
        if (column == 1) return int(Qt::AlignCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case DataTableModel::RowTagsRole:
        return row_cache(index.row()).tags;
    case DataTableModel::RowIdRole:
        return item_id(index.row());
    default:
        return {};
    }
}

QVariant PoListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (headings_) return headings_->headerData(section, orientation, role);
    return {};
}

void PoListModel::reset_rows() {
    beginResetModel();
    rows_.assign(list_.shown_count(), std::nullopt);
    endResetModel();
}

void PoListModel::refresh_export_column() {
    // With no rows the last index below would be built from row -1.
    if (list_.shown_count() == 0) return;
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        auto& slot = rows_[row];
        // Rows not cached yet are passed over, as their texts are still to be made by row_cache().
        if (slot && !slot->texts.empty())
            slot->texts.front() = QString::fromStdString(list_.export_flag_value(
                domain::orders::po_base_order_id(list_.shown_row(row))));
    }
    emit dataChanged(index(0, 1), index(rowCount() - 1, 1), {Qt::DisplayRole});
}

QString PoListModel::item_id(int row) const {
    if (row < 0 || row >= rowCount()) return {};
    return QString::fromStdString(domain::orders::po_tree_item_display_id(list_.shown_row(static_cast<std::size_t>(row))));
}

int PoListModel::row_of_item(const QString& item_id) const {
    const std::string wanted = item_id.toStdString();
    // Walks the shown rows from the top, so a row that is filtered out gives -1 and the first
    // match wins.
    for (int row = 0; row < rowCount(); ++row)
        if (domain::orders::po_tree_item_display_id(list_.shown_row(static_cast<std::size_t>(row))) == wanted)
            return row;
    return -1;
}

int PoListModel::row_of_order(std::int64_t order_id) const {
    for (int row = 0; row < rowCount(); ++row) {
        const auto& shown = list_.shown_row(static_cast<std::size_t>(row));
        if (domain::orders::po_tree_item_order_id(domain::orders::po_tree_item_display_id(shown)) == order_id)
            return row;
    }
    return -1;
}

}  // namespace moravel::gui
