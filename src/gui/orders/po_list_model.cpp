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

const std::vector<QString>& PoListModel::cells(int row) const {
    auto& slot = cells_[static_cast<std::size_t>(row)];
    if (!slot) {
        std::vector<QString> texts;
        const auto values = list_.cell_texts(static_cast<std::size_t>(row));
        texts.reserve(values.size());
        for (const auto& value : values) texts.push_back(QString::fromStdString(value));
        slot = std::move(texts);
    }
    return *slot;
}

QVariant PoListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole: {
        if (column == 0) return QString();
        const auto& row = cells(index.row());
        const auto at = static_cast<std::size_t>(column - 1);
        return at < row.size() ? row[at] : QString();
    }
    case Qt::TextAlignmentRole:
        if (column == 1) return int(Qt::AlignCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case DataTableModel::RowTagsRole: {
        const auto marks = list_.row_marks(static_cast<std::size_t>(index.row()));
        QStringList tags{stripe_tag(index.row())};
        tags.append(status_tag(marks.status));
        // The missing-data mark wins over the status colour.
        if (marks.missing) tags.append(MISSING_TAG);
        return tags;
    }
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
    cells_.assign(list_.shown_count(), std::nullopt);
    endResetModel();
}

void PoListModel::refresh_export_column() {
    if (list_.shown_count() == 0) return;
    for (auto& slot : cells_) {
        if (slot) slot.reset();
    }
    emit dataChanged(index(0, 1), index(rowCount() - 1, 1), {Qt::DisplayRole});
}

QString PoListModel::item_id(int row) const {
    if (row < 0 || row >= rowCount()) return {};
    return QString::fromStdString(domain::orders::po_tree_item_display_id(list_.shown_row(static_cast<std::size_t>(row))));
}

int PoListModel::row_of_item(const QString& item_id) const {
    for (int row = 0; row < rowCount(); ++row)
        if (this->item_id(row) == item_id) return row;
    return -1;
}

int PoListModel::row_of_order(std::int64_t order_id) const {
    for (int row = 0; row < rowCount(); ++row) {
        if (domain::orders::po_tree_item_order_id(item_id(row).toStdString()) == order_id) return row;
    }
    return -1;
}

}  // namespace moravel::gui
