// The data table's rows made on demand: only rows that are read are made, and
// every model operation sees the same rows as a table filled at once.
#include "gui/widgets/data_table.h"
#include "gui_app.h"

using namespace moravel;
using namespace moravel::gui;

class DataTableSource : public test::GuiTest {};

TEST_F(DataTableSource, RowsAreMadeWhenReadAndActLikeFilledRows) {
    DataTableOptions options;
    options.columns = {{"code", "Code"}, {"qty", "Qty"}};
    DataTable table(nullptr, options);
    table.resize(500, 300);
    table.show();
    DataTableModel* model = table.table_model();
    int made = 0;
    auto make = [&made](int position) {
        ++made;
        DataTableRow row;
        row.iid = QStringLiteral("id%1").arg(position);
        row.values = {QStringLiteral("C%1").arg(position), QString::number((position * 7) % 10)};
        row.tags = {stripe_tag(position)};
        return row;
    };
    model->set_row_source(1000, make);
    QCoreApplication::processEvents();  // the view lays out its rows after the reset
    table.viewport()->repaint();
    EXPECT_EQ(model->size(), 1000);
    EXPECT_GT(made, 0);
    EXPECT_LT(made, 60);  // the rows in view, not the list

    EXPECT_FALSE(model->row_made(500));
    EXPECT_EQ(model->value(500, "code"), "C500");
    EXPECT_TRUE(model->row_made(500));
    model->set_value(700, "qty", "x");
    EXPECT_EQ(model->value(700, "qty"), "x");  // a change to a made row stays
    EXPECT_EQ(model->data(model->index(701, 1), Qt::DisplayRole).toString(), "C701");
    EXPECT_EQ(model->data(model->index(3, 0), DataTableModel::RowIdRole).toString(), "id3");

    EXPECT_EQ(model->row_of("id999"), 999);
    EXPECT_EQ(made, 1000);  // a look-up by id makes every row once
    model->sort_by_key([](const DataTableRow& row) { return row.values[1]; }, true);
    EXPECT_EQ(model->value(0, "qty"), "x");
    EXPECT_EQ(model->value(999, "qty"), "0");
    EXPECT_EQ(model->value(998, "code"), "C980");  // equal keys keep their order
    EXPECT_EQ(made, 1000);

    // A filled table after a source is not made again.
    model->set_rows({make(5)});
    const int before = made;
    EXPECT_EQ(model->size(), 1);
    EXPECT_TRUE(model->row_made(0));
    EXPECT_EQ(model->value(0, "code"), "C5");
    EXPECT_EQ(made, before);
    model->set_row_source(0, make);
    EXPECT_EQ(model->size(), 0);
}

TEST_F(DataTableSource, ColumnsTooNarrowForTheirHeadingAreWidenedOthersKeepTheirWidth) {
    DataTableOptions options;
    options.columns = {{"dept", "Dept Number"}, {"qty", "Qty"}, {"note", "Note"}};
    DataTable table(nullptr, options);
    table.resize(600, 200);
    table.show();
    table.set_column_width("dept", 40);
    table.set_column_width("qty", 120);
    table.set_column_width("note", 30);
    table.header()->setSectionHidden(table.table_model()->column_index("note"), true);
    table.widen_columns_to_headings();
    const int heading = table.header()->fontMetrics().horizontalAdvance(QStringLiteral("Dept Number"));
    EXPECT_GE(table.column_width("dept"), heading);
    EXPECT_EQ(table.column_width("qty"), 120);  // wide enough already: not narrowed
    table.header()->setSectionHidden(table.table_model()->column_index("note"), false);
    EXPECT_EQ(table.column_width("note"), 30);  // hidden: left alone
}
