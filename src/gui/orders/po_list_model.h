#pragma once
// The purchase-order list as a Qt model over the module's list state: one
// model row per shown row, cell texts and row tags made when the row is first
// painted and kept until the next reset. Column 0 is the table's hidden image
// column.
#include "domain/orders/list_state.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>

#include <optional>
#include <vector>

namespace moravel::gui {

class DataTableModel;

class PoListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Headings are read from `headings`, the data table's own model.
    PoListModel(const domain::orders::OrderListState& list, DataTableModel* headings, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The list state's shown rows changed (filter, sort, reload).
    void reset_rows();
    // Tick marks changed: only the export column is repainted.
    void refresh_export_column();
    // The list item id of a model row.
    QString item_id(int row) const;
    int row_of_item(const QString& item_id) const;
    int row_of_order(std::int64_t order_id) const;

private:
    struct Row {
        std::vector<QString> texts;
        QStringList tags;
    };
    const Row& row_cache(int row) const;

    const domain::orders::OrderListState& list_;
    QPointer<DataTableModel> headings_;
    mutable std::vector<std::optional<Row>> rows_;
};

}  // namespace moravel::gui
