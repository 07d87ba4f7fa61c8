// The costing form's line and charge tables as record tables: which cells a
// row lets the user change, what their choice and number cells take, and the
// charge rows a form without lines starts with.
#include "domain/costing/form_editor.h"
#include "gui/costing/costing_form_editors.h"
#include "gui/gui_app.h"

#include <QSignalSpy>

#include <string>

using namespace moravel;
using namespace moravel::gui;

class CostingLineTable : public moravel::test::GuiTest {};

TEST_F(CostingLineTable, CellsTakeWhatTheirColumnAllows) {
    CostingLineModel lines;
    Record from_bom{{"item_code", "F-1"}, {"name", "Jersey"}, {"type", "Fabric"}, {"uom", "PCS"}, {"price", "2"},
                    {"usage_scope", "All"}, {"line_id", "L1"}};
    // Both rows start from the same record, so any difference in what they accept comes from the
    // flag set on the copy. "type" = "Trims" shows it: refused on row 0, taken on row 1.
    Record made_here = from_bom;
    made_here["line_id"] = "L2";
    made_here[domain::costing::COSTING_NEW_BOM_ITEM_KEY] = "1";
    lines.set_lines({from_bom, made_here});
    struct Case {
        int row;
        const char* key;
        const char* text;
        bool taken;
    };
    const Case cases[] = {
        {0, "item_code", "F-9", false},  // the BOM item's own
        {0, "name", "Rib", false},
        {0, "type", "Trims", false},
        {1, "item_code", "F-9", true},  // a row that makes a new item
        {1, "type", "Trims", true},
        {1, "type", "Leather", false},  // off the list
        {1, "section", "Lining", true},  // typed text is a section too
        {0, "uom", "KG", true},
        {0, "uom", "LITRE", false},
        {0, "currency", "EUR", false},
        {0, "usage_scope", "By Color", true},
        {0, "price", "$3.10", true},
        {0, "price", "abc", false},
        {0, "loss_percent", "5%", true},
        {0, "consumption", "1,250.5", true},
        {0, "note", "anything", true},
    };
    // Each case undoes its own edit before the next one runs, so several cases can share a cell,
    // as the three on row 1's "type" and "uom" do on row 0, without depending on their order.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.text);
        const QModelIndex at = lines.index(c.row, lines.column_of(c.key));
        // The null default covers keys the record never had, such as "note" or "currency", so a
        // missing value can be compared before the edit and after the undo.
        const Json before = lines.rows()[static_cast<std::size_t>(c.row)].value(c.key, Json());
        EXPECT_EQ(lines.setData(at, QString::fromUtf8(c.text), Qt::EditRole), c.taken);
        // A taken number cell keeps the text as typed: "$3.10" is stored as that string, not as
        // 3.1. A refused one keeps its old value, so price is still "2" after "abc".
        EXPECT_EQ(lines.rows()[static_cast<std::size_t>(c.row)].value(c.key, Json()), c.taken ? Json(c.text) : before);
        EXPECT_TRUE(lines.cell_dirty(c.row, at.column()) == c.taken);
        // Undo also runs after a refused edit, where it must leave the value as it was.
        lines.undo_cell(c.row, at.column());
        EXPECT_EQ(lines.rows()[static_cast<std::size_t>(c.row)].value(c.key, Json()), before);
    }
    // A unit loaded off the list is offered first, upper-cased.
    EXPECT_EQ(lines.offered(0, lines.column_of("uom")).front(), "PCS");
    EXPECT_FALSE(lines.has_edits());
}

TEST_F(CostingLineTable, OnlyTheUsersScopeEditAsksForTheScopeRule) {
    CostingLineModel lines;
    lines.set_lines({Record{{"item_code", "F-1"}, {"usage_scope", "All"}}});
    QSignalSpy written(&lines, &CostingLineModel::scope_written);
    // set_field changes the row without emitting scope_written, while setData, the path of a
    // user's edit, does emit it. A handler that writes the scope back through set_field therefore
    // doesn't set itself off again.
    lines.set_field(0, "usage_scope", "By Size");  // the rule's own write
    EXPECT_EQ(written.count(), 0);
    lines.setData(lines.index(0, lines.column_of("usage_scope")), QStringLiteral("By Color"), Qt::EditRole);
    EXPECT_EQ(written.count(), 1);
    // An edit in another column goes through setData too, but the count stays at 1.
    lines.setData(lines.index(0, lines.column_of("price")), QStringLiteral("4"), Qt::EditRole);
    EXPECT_EQ(written.count(), 1);
}

TEST_F(CostingLineTable, ChargeRowsTakeTheirUnitInUpperCaseOrTheFirstOnOffer) {
    CostingChargeModel charges({"%", "USD", "VND"});
    // An empty list still gives one row to type in, its unit preset to the first on offer, "%".
    charges.set_lines({});
    // Stops the test here if there is no row, since the next line indexes row 0.
    ASSERT_EQ(charges.rowCount(), 1);
    EXPECT_EQ(charges.rows()[0]["unit"], "%");
    // Loading tidies the values: " Freight " loses its outer spaces and "usd" becomes "USD", while
    // line_id is kept. The second record has no unit, so it falls back to "%".
    charges.set_lines({Record{{"name", " Freight "}, {"costing_value", "2"}, {"unit", "usd"}, {"line_id", "C1"}},
                       Record{{"name", "Duty"}}});
    ASSERT_EQ(charges.rowCount(), 2);
    EXPECT_EQ(charges.rows()[0]["name"], "Freight");
    EXPECT_EQ(charges.rows()[0]["unit"], "USD");
    EXPECT_EQ(charges.rows()[0]["line_id"], "C1");
    EXPECT_EQ(charges.rows()[1]["unit"], "%");
    EXPECT_FALSE(charges.setData(charges.index(0, charges.column_of("unit")), QStringLiteral("EUR"), Qt::EditRole));
    EXPECT_TRUE(charges.setData(charges.index(0, charges.column_of("unit")), QStringLiteral("VND"), Qt::EditRole));
    // The new row lands at index 2, after the two loaded ones, and counts as added.
    charges.append_empty();
    EXPECT_TRUE(charges.row_added(2));
    EXPECT_EQ(charges.rows()[2]["unit"], "%");
}
