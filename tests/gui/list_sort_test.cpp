/*
 * Drives a sort control through a table's heading clicks and through its own two choosers, and
 * checks that one sort state, a key and an order, stays behind both. A click goes from the header
 * through heading_clicked to on_heading_click, and the sort_changed signal that follows makes
 * sort_table_rows reorder the rows by controls.sort(). Both connections must stand before the
 * first click, or the rows would not follow. The chooser test needs no table and counts the
 * signals instead.
 */
#include "gui/widgets/list_sort.h"
#include "gui_app.h"

#include <QHeaderView>

using namespace moravel;
using namespace moravel::gui;

namespace {
// The last two options share one label key, so the shown text alone cannot tell vendor from
// ship_date. season is left out, which the last heading click relies on.
const ListOptions KEYS = {{"po_number", "po_label"}, {"total_cost", "cost_label"}, {"vendor", "same_label"},
                          {"ship_date", "same_label"}};

// A key without a case comes back as it is, so total_cost is expected to show as "cost_label".
std::string label_of(const ListOption& option) {
    if (option.text_key == "ascending") return "Ascending";
    if (option.text_key == "descending") return "Descending";
    if (option.text_key == "same_label") return "Twice";
    return std::string(option.text_key);
}

QStringList column_values(DataTable* table, const QString& column) {
    QStringList values;
    for (int i = 0; i < table->table_model()->size(); ++i) values.append(table->table_model()->value(i, column));
    return values;
}
}  // namespace

class ListSorting : public test::GuiTest {};

TEST_F(ListSorting, HeadingClicksSortByTheColumnsSortKeys) {
    QWidget page;
    DataTableOptions options;
    options.columns = {{"po_number", "PO"}, {"total_cost", "Cost"}, {"vendor", "Vendor"}, {"season", "Season"}};
    auto* table = new DataTable(&page, options);
    std::vector<DataTableRow> rows;
    // Plain text order would put PO-100 before PO-9; the expected ascending order 9, 10, 100 needs
    // the digits compared as numbers.
    const char* data[][3] = {{"PO-100", "$1,234.50", "beta"}, {"PO-9", "$12", "Alpha"}, {"PO-10", "", "gamma"}};
    for (int i = 0; i < 3; ++i) rows.push_back({QString::number(i), {}, {data[i][0], data[i][1], data[i][2], "SS25"}, {}, {}});
    table->table_model()->set_rows(rows);
    ListSortControls controls(&page, KEYS, label_of, {"po_number", "asc"});
    QObject::connect(table, &DataTable::heading_clicked, &controls, &ListSortControls::on_heading_click);
    QObject::connect(&controls, &ListSortControls::sort_changed, table,
                     [&] { sort_table_rows(table, controls.sort()); });
    page.resize(600, 300);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    auto click_heading = [&](int section) {
        QHeaderView* head = table->header();
        // The section position is relative to the viewport, so the click goes there too. Data
        // columns start at section 1: PO is 1, Cost 2 and Season 4.
        const int x = head->sectionViewportPosition(section) + head->sectionSize(section) / 2;
        QTest::mouseClick(head->viewport(), Qt::LeftButton, {}, QPoint(x, head->height() / 2));
    };
    click_heading(1);  // the current key: flips to descending
    EXPECT_EQ(controls.sort(), (ListSort{"po_number", "desc"}));
    EXPECT_EQ(column_values(table, "po_number"), QStringList({"PO-100", "PO-10", "PO-9"}));
    EXPECT_EQ(controls.order_chooser()->currentText(), QString("Descending"));
    click_heading(1);
    EXPECT_EQ(column_values(table, "po_number"), QStringList({"PO-9", "PO-10", "PO-100"}));

    click_heading(2);  // another column: ascending, a missing amount first
    EXPECT_EQ(controls.sort(), (ListSort{"total_cost", "asc"}));
    EXPECT_EQ(column_values(table, "total_cost"), QStringList({"", "$12", "$1,234.50"}));
    EXPECT_EQ(controls.key_chooser()->currentText(), QString("cost_label"));
    // The row tags follow the new positions, so the stripes still alternate after a sort.
    EXPECT_EQ(table->table_model()->row(0).tags, QStringList({"even_row"}));
    EXPECT_EQ(table->table_model()->row(1).tags, QStringList({"odd_row"}));

    click_heading(4);  // a column that is no sort option shows its key
    EXPECT_EQ(controls.sort(), (ListSort{"season", "asc"}));
    EXPECT_EQ(controls.key_chooser()->currentIndex(), -1);
    EXPECT_EQ(controls.key_chooser()->placeholderText(), QString("season"));
}

TEST_F(ListSorting, ChoosersKeepTheKeyOfThePickedItemEvenWithARepeatedLabel) {
    QWidget page;
    ListSortControls controls(&page, KEYS, label_of, {"po_number", "asc"});
    int changes = 0;
    QObject::connect(&controls, &ListSortControls::sort_changed, &page, [&] { ++changes; });
    OptionChooser* keys = controls.key_chooser();
    keys->setCurrentIndex(3);  // "Twice" of ship_date
    // Qt sends activated only for a user's pick, not for setCurrentIndex, so the test sends it
    // itself.
    emit keys->activated(3);
    EXPECT_EQ(controls.sort().key, "ship_date");
    emit controls.order_chooser()->activated(1);
    EXPECT_EQ(controls.sort().order, "desc");
    EXPECT_EQ(changes, 2);
    keys->set_internal_key("total_cost");
    keys->retranslate();
    EXPECT_EQ(keys->currentText(), QString("cost_label"));
    EXPECT_EQ(keys->internal_key(), "total_cost");
}
