// The detail window's rules as tables of cases: colour groups and summaries,
// the colour map, packing, batch cells, dates and quantities, and what a
// save sends.
#include "core/record_edits.h"
#include "domain/production/detail_colors.h"
#include "domain/production/detail_save.h"
#include "domain/production/materials_rules.h"
#include "domain/production/overlays.h"
#include "domain/production/record.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain::production;

namespace {

// Pack and units go in as JSON numbers, while the order records below hold their quantities as
// text, so the summary code has to read both kinds.
Record detail_line_item(const char* color, const char* size, double pack, double units) {
    return Record{{"mfg_color", color}, {"size_desc", size}, {"pack_qty", pack}, {"total_units", units}};
}

// Wraps the label lookup in a plain function returning std::string, so that it can be handed to
// production_detail_edits as its labelling callback.
std::string detail_label(std::string_view key) { return production_field_english_label(key); }

// Finds the cell whose path is exactly the one key; a path that goes deeper, such as a material
// row's, does not match. The first match is returned as a pointer into edits.cells, so it is good
// only while that vector lives unchanged. nullptr means the field was not sent, which several
// checks below rely on.
const CellEdit* detail_cell_of(const RecordEdits& edits, const std::string& key) {
    for (const auto& cell : edits.cells)
        if (cell.path == Json::array({key})) return &cell;
    return nullptr;
}

}  // namespace

// Five items fall into three groups: "Navy" and "navy" together, "Black" alone, and the two items
// without a usable colour under "No Color".
TEST(ProductionDetailColors, LineItemsGroupByColourWithoutRegardToCase) {
    std::vector<Record> items = {detail_line_item("Navy", "S", 1, 10), detail_line_item("navy", "M", 1, 10),
                                 detail_line_item("Black", "S", 1, 10), Record{{"color", "Red "}, {"mfg_color", "   "}}};
    // This record has no colour key whatever. It must land beside the item with the blank
    // mfg_color, which makes the two "No Color" items counted below.
    items.push_back(Record{{"sku", "1"}});
    auto groups = production_group_line_items_by_color(items);
    ASSERT_EQ(groups.size(), 3u);
    // Groups come sorted by label, not in the order met: Black was third in the input. "No Color"
    // also sorts after "Navy" by its letters, so this test does not tell whether it has a last
    // place of its own.
    EXPECT_EQ(groups[0].label, "Black");
    EXPECT_EQ(groups[1].label, "Navy");
    // The merged group takes the spelling met first, "Navy", as its label and keeps its items in
    // input order, so the second item is the "navy" one of size M.
    ASSERT_EQ(groups[1].items.size(), 2u);
    EXPECT_EQ(groups[1].items[1]["size_desc"], "M");
    // Blanks in the first colour key give "No Color", even with a colour beside it.
    EXPECT_EQ(groups[2].label, "No Color");
    EXPECT_EQ(groups[2].items.size(), 2u);

    // The storage key trims the label, folds runs of spaces to one and lowers the case. An empty
    // label and a literal "No Color" get the same key, so a stored quantity is found from either.
    struct Case {
        const char* label;
        const char* key;
    } keys[] = {{"  Navy  Blue ", "navy blue"}, {"", "no color"}, {"No Color", "no color"}, {"BLACK", "black"}};
    for (const auto& c : keys) EXPECT_EQ(production_color_storage_key(c.label), c.key) << c.label;
}

TEST(ProductionDetailColors, SummaryOfAColour) {
    // The sizes come in out of order on purpose of the checks: S-M-L-XL has to be sorted from XL,
    // M, S, L, and the scale 1-2-2-1 has to follow the sorted sizes. The last item has no size and
    // must stay out of the totals: 100+200+100+200 gives 600 ordered and 1+2+2+1 gives 6 a pack,
    // without its 999 units or its pack of 5.
    std::vector<Record> items = {detail_line_item("Navy", "XL", 1, 100), detail_line_item("Navy", "M", 2, 200),
                                 detail_line_item("Navy", "S", 1, 100), detail_line_item("Navy", "L", 2, 200),
                                 detail_line_item("Navy", "", 5, 999)};
    // Each case is a stored colour map and the shipped figures it must give against 600 ordered.
    // With 630 shipped the difference is 630-600 = 30, and 30/600 is 5%. A map that does not parse
    // or does not name navy falls back to the order quantity, so the difference is 0.
    struct Case {
        const char* stored;
        const char* ship;
        const char* over;
        const char* percent;
    } cases[] = {
        {"", "600", "0", "0%"},
        {R"({"navy":{"ship_qty":"630"}})", "630", "30", "5%"},
        {R"({"navy":{"ship_qty":"570"}})", "570", "-30", "-5%"},
        {R"({"navy":{"ship_qty":"0"}})", "600", "0", "0%"},  // 0 reads as the order quantity
        {R"({"navy":{"ship_qty":0}})", "600", "0", "0%"},
        {"not json", "600", "0", "0%"},
        {R"({"black":{"ship_qty":"5"}})", "600", "0", "0%"},
    };
    for (const auto& c : cases) {
        // The map goes in as raw text, just as the order stores it, so the unreadable case passes
        // through the same parsing as the good ones.
        Record row{{"color_quantity_json", c.stored}};
        ProductionColorSummary summary = production_color_summary_from_items("Navy", items, row);
        // The size and order figures come from the items alone, so they must be the same in each
        // case whatever the stored map holds.
        EXPECT_EQ(summary.size_range, "S-M-L-XL");
        EXPECT_EQ(summary.size_scale, "1-2-2-1");
        EXPECT_EQ(summary.unit_per_pack, "6");
        EXPECT_EQ(summary.order_qty, "600");
        EXPECT_EQ(summary.ship_qty, c.ship) << c.stored;
        EXPECT_EQ(summary.over_short_ship_qty, c.over) << c.stored;
        EXPECT_EQ(summary.over_short_ship_percent, c.percent) << c.stored;
    }
    // Shipped comes first, ordered second. With nothing ordered the difference still stands, 5-0 =
    // 5, but the percentage is left empty because there is nothing to divide by.
    EXPECT_EQ(production_over_short("5", "0"), std::make_pair(std::string("5"), std::string()));
    // An empty order without line items gives no summaries, rather than one for a missing colour.
    EXPECT_TRUE(production_color_summaries(Record::object(), {}).empty());
}

TEST(ProductionDetailColors, ColourMapIsWrittenCompactAndReadForgivingly) {
    Json map = Json::object();
    // Quantities are trimmed when written, so " 630 " is stored as "630".
    map["navy"] = Json{{"ship_qty", " 630 "}};
    // A colour with a blank quantity is dropped when written. A save relies on this to remove a
    // colour the user emptied.
    map["black"] = Json{{"ship_qty", ""}};
    // An entry that is not an object is dropped as well, without failing the rest of the map.
    map["bad"] = "text";
    map["đỏ"] = Json{{"ship_qty", "5"}};
    EXPECT_EQ(dump_production_color_quantity_map(map), R"({"navy":{"ship_qty":"630"},"đỏ":{"ship_qty":"5"}})");
    // An empty map is written as an empty text, not as "{}", so an order without shipped
    // quantities stores a blank.
    EXPECT_EQ(dump_production_color_quantity_map(Json::object()), "");
    // Reading turns a null quantity into an empty text and leaves out "b", whose value is a number
    // and not an object. That is why one entry remains.
    Record read = load_production_color_quantity_map(Record{{"color_quantity_json", R"({"a":{"ship_qty":null},"b":3})"}});
    EXPECT_EQ(read.size(), 1u);
    EXPECT_EQ(read["a"]["ship_qty"], "");
}

// The colours' quantities are summed first, then divided into full cartons and a rest. 50+25 = 75
// at 12 a carton gives 6 cartons and 3 over; 3 is less than half of 12, so the odd carton is the
// low one, 15 high. "1,250" at 100 gives 12 and 50 over, exactly half, hence 25 high.
TEST(ProductionDetailColors, PackingFromShipQuantityAndUnitsPerCarton) {
    // An odd quantity of "0" means the cartons came out even and has no dimension. Empty figures
    // mean that nothing could be worked out, for want of either units per carton or quantities.
    struct Case {
        std::vector<std::string> colors;
        const char* per_carton;
        const char* cartons;
        const char* odd;
        const char* odd_dimension;
    } cases[] = {
        {{"50", "25"}, "12", "6", "3", "60 x 48 x 15 (cm)"},
        {{"75"}, "10", "7", "5", "60 x 48 x 25 (cm)"},  // exactly half takes the large carton
        {{"75"}, "25", "3", "0", ""},
        {{"75"}, "", "", "", ""},
        {{}, "12", "", "", ""},
        {{"1,250"}, "100", "12", "50", "60 x 48 x 25 (cm)"},
    };
    for (const auto& c : cases) {
        // The sum passes between the two calls as text, so an empty colour list arrives as a
        // missing quantity and not as 0 cartons.
        ProductionPacking packing = production_packing_of(production_colors_ship_qty(c.colors), c.per_carton);
        EXPECT_EQ(packing.carton_qty, c.cartons) << c.per_carton;
        EXPECT_EQ(packing.odd_carton_qty, c.odd) << c.per_carton;
        EXPECT_EQ(packing.odd_carton_dimension, c.odd_dimension) << c.per_carton;
    }
}

TEST(ProductionDetailSave, DatesAndQuantitiesAsTheWindowTakesThem) {
    struct Case {
        const char* key;
        const char* typed;
        // No value means the typed text is refused; an empty text is accepted and clears the cell.
        // The two must stay apart, or a bad entry would wipe a stored value.
        std::optional<std::string> stored;
    } cases[] = {
        {"ship_qty", "1,250", "1250"},
        {"ship_qty", " 12.50 ", "12.5"},
        {"ship_qty", "", ""},
        {"ship_qty", "abc", std::nullopt},
        {"ship_qty", "-3", std::nullopt},
        {"cbm", "1.2.3", std::nullopt},
        // A date cell committed without change stores the ISO date, never its display form.
        {"ex_fty_date_plan", "5-Mar-2026", "2026-03-05"},
        {"actual_ex_fty", "2026-03-05", "2026-03-05"},
        {"final_inspection_date", "tomorrow", std::nullopt},
        {"color", "  Navy ", "Navy"},
    };
    // The key decides how the text is read: as a quantity, a date or plain text. Quantities lose
    // their thousands comma and trailing zeros, so "1,250" becomes "1250" and " 12.50 " becomes
    // "12.5", while negative ones are refused.
    for (const auto& c : cases) EXPECT_EQ(production_batch_cell_value(c.key, c.typed), c.stored) << c.key << " " << c.typed;
    EXPECT_EQ(production_detail_date_display("2026-03-05"), "5-Mar-2026");
    // With slashes the month comes first: 04/15/2024 is the 15th of April.
    EXPECT_EQ(production_detail_date_display("04/15/2024"), "15-Apr-2024");
    // Text that is no date is shown as it stands, so a stored value is never hidden from the user.
    EXPECT_EQ(production_detail_date_display("soon"), "soon");
    // Display and reading have to undo each other. If they did not, a date shown and saved
    // untouched would look like a change.
    EXPECT_EQ(production_detail_date_value(production_detail_date_display("2026-12-31")), "2026-12-31");
}

TEST(ProductionDetailSave, ASaveSendsOnlyTheFieldsChangedWithTheirBases) {
    // The normalizer returns an optional, dereferenced here without a check, so the row must be
    // one it accepts. The order holds a ship date but no stored schedule, and has no mr_pic; both
    // absences matter for the null bases checked below.
    Record order = *normalize_production_order_row(Json{{"record_id", "R1"},
                                                        {"production_order", "PROD-1"},
                                                        {"ship_date", "2026-09-10"},
                                                        {"style", "MS1"},
                                                        {"factory", "Orlan VN"},
                                                        {"notes", "first"},
                                                        {"color_quantity_json", R"({"navy":{"ship_qty":"630"}})"}});
    // Navy has a stored shipped quantity of 630 against 600 ordered, while Black has none stored
    // and so shows its 400 ordered.
    std::vector<Record> items = {detail_line_item("Navy", "S", 1, 600), detail_line_item("Black", "S", 1, 400)};
    auto summaries = production_color_summaries(order, items);
    // This state is the baseline that each edited copy below is compared with, so it has to stay
    // as it was when the order was opened.
    const ProductionDetailState opened = production_detail_state_of(order, &summaries);
    ASSERT_EQ(opened.colors.size(), 2u);

    // Nothing changed: nothing is sent (the colours' order quantities are not stored as shipped).
    auto none = production_detail_edits(order, opened, opened, detail_label);
    EXPECT_TRUE(none.edits.empty());
    EXPECT_TRUE(none.problems.empty());

    // Starting from a copy means that a field not set below equals the opened one and must not be
    // sent.
    ProductionDetailState now = opened;
    now.fields["factory"] = "Orlan SZ";
    now.fields["mr_pic"] = "Lan";
    // Typed as a user would, with a comma. The cell sent must hold "1000", the same reading a
    // batch cell gets.
    now.fields["unit_per_carton"] = "1,000";
    now.fields["final_inspection_date"] = "5-Mar-2026";
    now.fields["buyer"] = "typed over";  // the purchase order's: never sent
    now.fields["carton_qty"] = "99";      // derived: never sent
    // Colours are in label order, so index 0 is Black and index 1 is Navy, although the items list
    // Navy first.
    now.colors[0].ship_qty = "410";       // Black
    auto made = production_detail_edits(order, opened, now, detail_label);
    ASSERT_TRUE(made.problems.empty());
    const CellEdit* factory = detail_cell_of(made.edits, "factory");
    ASSERT_NE(factory, nullptr);
    // The base is the value the order was loaded with and travels beside the new one.
    EXPECT_EQ(factory->base, "Orlan VN");
    EXPECT_EQ(factory->value, "Orlan SZ");
    ASSERT_NE(detail_cell_of(made.edits, "mr_pic"), nullptr);
    // The order never held mr_pic, so its base is null and not an empty text.
    EXPECT_TRUE(detail_cell_of(made.edits, "mr_pic")->base.is_null());
    EXPECT_EQ(detail_cell_of(made.edits, "unit_per_carton")->value, "1000");
    EXPECT_EQ(detail_cell_of(made.edits, "final_inspection_date")->value, "2026-03-05");
    EXPECT_EQ(detail_cell_of(made.edits, "buyer"), nullptr);
    EXPECT_EQ(detail_cell_of(made.edits, "carton_qty"), nullptr);
    // The order does hold notes, "first", but the user left them alone.
    EXPECT_EQ(detail_cell_of(made.edits, "notes"), nullptr);
    const CellEdit* colors = detail_cell_of(made.edits, "color_quantity_json");
    ASSERT_NE(colors, nullptr);
    // The base is the stored text character for character, not a map read and written again.
    EXPECT_EQ(colors->base, R"({"navy":{"ship_qty":"630"}})");
    // Navy keeps its stored value; only Black, which the user changed, is added.
    EXPECT_EQ(colors->value, R"({"navy":{"ship_qty":"630"},"black":{"ship_qty":"410"}})");
    // The whole map travels in one cell, yet its label names just the colour that changed.
    EXPECT_EQ(colors->label, "Ship Qty (Black)");
    // The order had batches made from its plan date: the colours do not make its ship quantity.
    EXPECT_EQ(detail_cell_of(made.edits, "ship_qty"), nullptr);

    // Without batches the colours make up the ship quantity; an emptied colour counts 0 and is not stored.
    ProductionDetailState bare_opened = opened, bare_now = now;
    // Both states lose their batches. Clearing one alone would make the batches differ and add a
    // cell for the schedule.
    bare_opened.batches.clear();
    bare_now.batches.clear();
    // Index 1 is Navy. Its stored 630 goes out of the map, and the ship quantity becomes 410 for
    // Black plus 0 for Navy.
    bare_now.colors[1].ship_qty = "";
    auto bare = production_detail_edits(order, bare_opened, bare_now, detail_label);
    EXPECT_EQ(detail_cell_of(bare.edits, "color_quantity_json")->value, R"({"black":{"ship_qty":"410"}})");
    ASSERT_NE(detail_cell_of(bare.edits, "ship_qty"), nullptr);
    EXPECT_EQ(detail_cell_of(bare.edits, "ship_qty")->value, "410");

    // Batches travel as one cell, dates stored ISO.
    ProductionDetailState batched = opened;
    // A second batch is added to a copy of the opened state, so the schedule is the one thing that
    // differs.
    batched.batches.push_back(Record{{"batch_no", "2"}, {"ship_qty", "1250"}, {"actual_ex_fty", "2026-03-05"}});
    auto with_batch = production_detail_edits(order, opened, batched, detail_label);
    const CellEdit* batches = detail_cell_of(with_batch.edits, "ex_factory_schedule_json");
    ASSERT_NE(batches, nullptr);
    // The opened state shows batches, but the order has no schedule stored, and the base follows
    // the order.
    EXPECT_TRUE(batches->base.is_null());
    // The schedule is searched as text for fragments, so the check holds whatever else the list
    // contains, such as the batch already there.
    EXPECT_NE(json_text(batches->value).find(R"("actual_ex_fty":"2026-03-05")"), std::string::npos);
    EXPECT_NE(json_text(batches->value).find(R"("ship_qty":"1250")"), std::string::npos);
}

TEST(ProductionDetailSave, BadQuantitiesAreRefusedNamingTheField) {
    Record order = *normalize_production_order_row(Json{{"record_id", "R1"}, {"style", "MS1"}});
    std::vector<Record> items = {detail_line_item("Navy", "S", 1, 600)};
    auto summaries = production_color_summaries(order, items);
    const ProductionDetailState opened = production_detail_state_of(order, &summaries);
    // Each case is a key, the text typed and the field name the problem must give. "color" is no
    // field here: it marks the case that types into the colour's ship quantity.
    struct Case {
        const char* key;
        const char* typed;
        const char* field;
    } cases[] = {
        {"unit_per_carton", "twelve", "Unit per carton"},
        {"cbm", "-1", "CBM"},
        {"actual_cut_qty", "12 pcs", "Actual Cut Qty"},
        {"color", "abc", "Ship Qty (Navy)"},
    };
    for (const auto& c : cases) {
        ProductionDetailState now = opened;
        // Navy is the one colour of this order, so index 0 is the entry the label "Ship Qty
        // (Navy)" refers to.
        if (std::string(c.key) == "color") now.colors[0].ship_qty = c.typed;
        else now.fields[c.key] = c.typed;
        now.fields["factory"] = "Orlan SZ";  // a good field beside it is not sent either
        auto made = production_detail_edits(order, opened, now, detail_label);
        // Exactly one problem: the valid factory change beside it must not add another.
        ASSERT_EQ(made.problems.size(), 1u) << c.key;
        EXPECT_EQ(made.problems[0].field, c.field);
        // The problem repeats the text as typed, so the user can find it again in the window.
        EXPECT_EQ(made.problems[0].text, c.typed);
        EXPECT_TRUE(made.edits.empty()) << c.key;
    }
}

TEST(ProductionDetailSave, TheOrdersCopyOfItsMaterialsTravelsOnlyWhenTheRowsChanged) {
    // The last two keys stand for values worked out for the screen. consumption_display holds two
    // lines, and the final check shows it does not reach the stored text.
    const Record row{{"line_id", "P1"}, {"item_code", "FAB01"}, {"consumption", "1.5"}, {"required_qty", "135"},
                     {"consumption_display", "1.5\n1.5"}, {"material_color_warning", ""}};
    const std::string stored = production_dump_materials_json({row});
    Record edited = row;
    edited["consumption"] = "1.6";
    // Base and value matter only where a cell is sent. Removing the last row sends null, not an
    // empty list, and a blank copy with no rows counts as unchanged.
    struct Case {
        const char* name;
        Json copy;  // the order's materials_json as loaded
        std::vector<Record> rows;
        bool sent;
        Json base, value;
    } cases[] = {
        {"a first copy", Json(), {row}, true, Json(), Json(stored)},
        {"the same rows", Json(stored), {row}, false, {}, {}},
        {"a changed row", Json(stored), {edited}, true, Json(stored), Json(production_dump_materials_json({edited}))},
        {"no rows left", Json(stored), {}, true, Json(stored), Json()},
        {"none and none", Json(""), {}, false, {}, {}},
    };
    for (const auto& c : cases) {
        Record order{{"record_id", "R1"}, {"style", "MS1"}};
        // For a first copy the key is left out of the order altogether, so the null base below
        // comes from a missing field.
        if (!c.copy.is_null()) order["materials_json"] = c.copy;
        auto cell = production_detail_materials_cell(order, c.rows, "Materials");
        ASSERT_EQ(cell.has_value(), c.sent) << c.name;
        // A case that sends nothing has no cell to look into; the check above has already settled
        // it.
        if (!cell) continue;
        EXPECT_EQ(cell->path, Json::array({"materials_json"})) << c.name;
        EXPECT_EQ(cell->base, c.base) << c.name;
        EXPECT_EQ(cell->value, c.value) << c.name;
        EXPECT_EQ(cell->label, "Materials") << c.name;
    }
    // The stored form keeps the row's own values, never its display lines.
    EXPECT_EQ(stored.find("consumption_display"), std::string::npos);
}

// The copy as rows by line id where the copy as loaded allows it: what the
// rows sent make of that copy is the copy the rows give.
TEST(ProductionDetailSave, OnlyTheChangedMaterialRowsTravelWhenTheCopyHoldsTheSameLines) {
    const Record row{{"line_id", "P1"}, {"item_code", "FAB01"}, {"consumption", "1.5"}, {"required_qty", "135"},
                     {"consumption_display", "1.5\n1.5"}, {"material_color_warning", ""}};
    const Record zip{{"line_id", "P2"}, {"item_code", "ZIP01"}, {"consumption", "1"}};
    // A row without a line id cannot be addressed on its own, so a change beside it has to send
    // the whole copy.
    const Record bare{{"item_code", "OLD"}, {"consumption", "2"}};
    Record edited = row, edited_zip = zip, edited_bare = bare, twin = zip;
    edited["consumption"] = "1.6";
    edited_zip["consumption"] = "3";
    edited_bare["consumption"] = "4";
    // The twin is the zip row under P1's id. Two rows with one id make a path by id ambiguous,
    // which again calls for the whole copy.
    twin["line_id"] = "P1";
    auto text = [](const std::vector<Record>& rows) { return production_dump_materials_json(rows); };
    // The single cell that replaces the copy as a whole. Its path has one step, which the loop
    // below uses to tell it from a row's cell.
    auto whole = [](Json base, Json value) {
        return std::vector<Json>{Json{{"path", {"materials_json"}}, {"base", base}, {"value", value}}};
    };
    // The cell of one row: the path steps into the copy and then to the row with this id. Base and
    // value are rows in their stored form, matching what the copy holds.
    auto entry = [](const char* id, const Record& base, const Record& value) {
        return Json{{"path", Json::array({"materials_json", {{"id", id}}})},
                    {"base", production_stored_material_row(base)},
                    {"value", production_stored_material_row(value)}};
    };
    // Rows travel singly when the copy and the rows hold the same unique line ids in the same
    // order. An added row, another order, a missing id or a repeated one sends the copy whole. An
    // indented copy still allows rows, because the comparison is by content and not by text.
    struct Case {
        const char* name;
        Json copy;  // the order's materials_json as loaded
        std::vector<Record> rows;
        std::vector<Json> cells;  // path, base, value of each cell sent
    } cases[] = {
        {"a first copy", Json(), {row}, whole(Json(), text({row}))},
        {"the same rows", Json(text({row})), {row}, {}},
        {"a changed row", Json(text({row})), {edited}, {entry("P1", row, edited)}},
        {"one of two rows changed", Json(text({row, zip})), {row, edited_zip}, {entry("P2", zip, edited_zip)}},
        {"both rows changed", Json(text({row, zip})), {edited, edited_zip},
         {entry("P1", row, edited), entry("P2", zip, edited_zip)}},
        {"a row added", Json(text({row})), {row, zip}, whole(text({row}), text({row, zip}))},
        {"the rows in another order", Json(text({row, zip})), {edited_zip, row},
         whole(text({row, zip}), text({edited_zip, row}))},
        {"rows without a line id", Json(text({row, bare})), {row, edited_bare},
         whole(text({row, bare}), text({row, edited_bare}))},
        {"two rows of one line", Json(text({row, twin})), {edited, twin}, whole(text({row, twin}), text({edited, twin}))},
        {"a copy stored in another form", Json(Json::parse(text({row, zip})).dump(1)), {row, edited_zip},
         {entry("P2", zip, edited_zip)}},
        {"no rows left", Json(text({row})), {}, whole(text({row}), Json())},
        {"none and none", Json(""), {}, {}},
    };
    for (const auto& c : cases) {
        Record order{{"record_id", "R1"}, {"style", "MS1"}};
        if (!c.copy.is_null()) order["materials_json"] = c.copy;
        auto cells = production_detail_materials_cells(order, c.rows, "Materials");
        ASSERT_EQ(cells.size(), c.cells.size()) << c.name;
        // Gathers the cells as one save, to be applied together further down.
        RecordEdits edits;
        for (std::size_t at = 0; at < cells.size(); ++at) {
            EXPECT_EQ(cells[at].path, c.cells[at]["path"]) << c.name;
            EXPECT_EQ(cells[at].base, c.cells[at]["base"]) << c.name;
            EXPECT_EQ(cells[at].value, c.cells[at]["value"]) << c.name;
            EXPECT_EQ(cells[at].label, "Materials") << c.name;
            edits.cells.push_back(cells[at]);
        }
        // Nothing sent, or the copy sent whole, leaves no rows to merge, so the rest is for cells
        // by line id.
        if (cells.empty() || cells[0].path.size() == 1) continue;
        // The rows sent over the copy as loaded give the copy the rows make.
        Json copy{{"materials_json", Json::parse(json_text(c.copy))}};
        // The copy was parsed first because a path by id has to step into a real list, not into
        // its text. The bases are the rows as loaded, so no conflict may arise.
        AppliedRecordEdits applied = apply_record_cell_edits(copy, edits);
        ASSERT_TRUE(applied.conflicts.empty()) << c.name;
        // Compared as text: merging the rows must give the very form that storing the whole copy
        // would.
        EXPECT_EQ(dump_json(applied.record["materials_json"]), text(c.rows)) << c.name;
    }
    // The stored form keeps the row's own values, never its display lines.
    EXPECT_EQ(text({row}).find("consumption_display"), std::string::npos);
}

TEST(ProductionDetailSave, TheListShowsTheMergedOrderAndSiblingsTheSharedValues) {
    Record order = *normalize_production_order_row(
        Json{{"record_id", "R1"}, {"style", "MS1"}, {"season", "Fall-26"}, {"mr_pic", "Old"}, {"order_qty", "100"}});
    RecordEdits sent;
    // The user emptied mr_pic, and the overlay below does not mention it. The blank can therefore
    // come only from the cells sent, and must win over the "Old" in the order.
    sent.cells.push_back(CellEdit{Json::array({"mr_pic"}), "Old", "", "MR P.I.C"});
    Record overlay{{"record_id", "R1"}, {"ship_qty", "110"}, {"unit_per_carton", "20"}, {"updated_at", "2026-12-17 10:00:00"}};
    Record after = production_order_after_save(order, overlay, sent);
    EXPECT_EQ(after["mr_pic"], "");
    EXPECT_EQ(after["ship_qty"], "110");
    // Derived again from the merged values: 110 shipped at 20 a carton makes 5 full cartons, and
    // 110 less 100 ordered is 10 over.
    EXPECT_EQ(after["carton_qty"], "5");
    EXPECT_EQ(after["over_short_ship_qty"], "10");
    EXPECT_EQ(after["updated_at"], "2026-12-17 10:00:00");

    Record sibling = *normalize_production_order_row(Json{{"record_id", "R2"}, {"style", "MS1"}, {"ship_qty", "45"}});
    Record shared = production_sibling_after_save(
        sibling, Record{{"record_id", "R2"}, {"factory", "Orlan BD"}, {"unit_per_carton", "20"},
                        {"updated_at", "2026-12-17 10:00:00"}});
    EXPECT_EQ(shared["factory"], "Orlan BD");
    // The sibling keeps its own 45 shipped and takes the shared 20 a carton: 2 full cartons, with
    // 5 left over.
    EXPECT_EQ(shared["carton_qty"], "2");
    EXPECT_EQ(shared["updated_at"], "2026-12-17 10:00:00");
}

TEST(ProductionDetailSave, ASiblingTakesTheSharedValuesAsTheWholeRuleWorksThemOut) {
    const std::string batches = R"([{"batch_no":"1","ship_qty":"40","carton_qty":"4"}])";
    // The cases vary which shared values the overlay names and whether it carries a stamp. The
    // batches one gives the sibling a schedule with its own carton count beside new units per
    // carton.
    struct Case {
        const char* what;
        Json row;
        Json overlay;
    } cases[] = {
        {"factory alone", Json{{"record_id", "R1"}, {"style", "MS1"}, {"ship_qty", "45"}, {"unit_per_carton", "20"}},
         Json{{"factory", "Orlan BD"}, {"unit_per_carton", "20"}, {"updated_at", "2026-12-17 10:00:00"}}},
        {"merchandiser emptied", Json{{"record_id", "R2"}, {"style", "MS1"}, {"mr_pic", "Lan"}, {"factory", "Old"}},
         Json{{"factory", "Orlan BD"}, {"updated_at", "2026-12-17 10:00:00"}}},
        {"units per carton", Json{{"record_id", "R3"}, {"style", "MS1"}, {"ship_qty", "45"}},
         Json{{"unit_per_carton", "20"}, {"updated_at", "2026-12-17 10:00:00"}}},
        {"with batches", Json{{"record_id", "R4"}, {"style", "MS1"}, {"ex_factory_schedule_json", batches}},
         Json{{"factory", "Orlan BD"}, {"unit_per_carton", "6"}}},
        {"no stamp", Json{{"record_id", "R5"}, {"style", "MS1"}, {"updated_at", "2026-01-01 08:00:00"}},
         Json{{"mr_pic", "Minh"}}},
    };
    for (const auto& c : cases) {
        const Record row = *normalize_production_order_row(c.row);
        // The expected row is built by the full rule: shared fields read from the overlay, then
        // applied. A missing stamp is passed as an empty text, the same way in the three calls
        // here.
        const Record whole = apply_production_shared_fields(row, production_shared_fields_from_row(c.overlay),
                                                            json_text(c.overlay.value("updated_at", Json(""))));
        EXPECT_EQ(production_sibling_after_save(row, Record(c.overlay)), whole) << c.what;
        // Told only the values the overlay names: the same row, but a shared
        // value it does not name stays as the row shows it.
        Json named = Json::object();
        // Copies just the shared keys the overlay really has, so that a key it lacks stays absent
        // instead of turning blank.
        for (const auto& key : PRODUCTION_STYLE_SEASON_SHARED_KEYS())
            if (c.overlay.contains(key)) named[key] = c.overlay[key];
        // Starts from the row's own shared values and lays the named ones over them. For R2,
        // mr_pic stays "Lan" while the factory becomes "Orlan BD".
        Record kept = production_shared_fields_from_row(row);
        for (const auto& [key, value] : named.items()) kept[key] = value;
        const Record partial = apply_production_shared_fields(row, kept, json_text(c.overlay.value("updated_at", Json(""))));
        EXPECT_EQ(production_sibling_taking(row, named, json_text(c.overlay.value("updated_at", Json("")))), partial) << c.what;
    }
}

TEST(ProductionDetailSave, TheServerDerivesCartonsAndBatchTotalsOverTheMergedOverlay) {
    const auto& rules = production_overlay_rules();
    // The derive rule is a callable that may be unset, so it is checked before the loop calls it.
    ASSERT_TRUE(rules.derive);
    // The merged overlay lies over the order, and the derived figures go into the overlay. 130
    // merged at the order's 12 a carton gives 10 cartons. With batches their totals win: 40+20 =
    // 60 shipped and 4 cartons, where 100 at 12 would give 8.
    struct Case {
        Json merged;
        Json order;
        const char* cartons;
        const char* ship;
    } cases[] = {
        // My ship quantity and a colleague's units per carton.
        {Json{{"ship_qty", "130"}}, Json{{"ship_qty", "100"}, {"unit_per_carton", "12"}}, "10", "130"},
        {Json{{"unit_per_carton", "10"}}, Json{{"ship_qty", "100"}}, "10", ""},
        {Json{{"ex_factory_schedule_json",
               R"([{"batch_no":"1","ship_qty":"40","carton_qty":"4"},{"batch_no":"2","ship_qty":"20"}])"}},
         Json{{"ship_qty", "100"}, {"unit_per_carton", "12"}}, "4", "60"},
        {Json{{"notes", "n"}}, Json{{"ship_qty", ""}}, "", ""},
        // The order's schedule where none is merged (a blank one counts as none).
        {Json::object(), Json{{"ex_factory_schedule_json", R"([{"ship_qty":"7","carton_qty":"1"}])"}, {"ship_qty", "100"}},
         "1", "7"},
        {Json{{"ex_factory_schedule_json", "  "}},
         Json{{"ex_factory_schedule_json", R"([{"ship_qty":"7","carton_qty":"1"}])"}, {"ship_qty", "100"}}, "1", "7"},
        // A schedule whose batches hold nothing, an empty one, or no list: the
        // figures stand, the order's shipped quantity where none is merged.
        {Json{{"ex_factory_schedule_json", R"([{"batch_no":"1"}])"}}, Json{{"ship_qty", "100"}, {"unit_per_carton", "12"}},
         "", "100"},
        {Json{{"ex_factory_schedule_json", R"([{"batch_no":"1"}])"}, {"ship_qty", " 30 "}, {"carton_qty", "2"}},
         Json{{"ship_qty", "100"}}, "2", "30"},
        {Json{{"ex_factory_schedule_json", " [] "}}, Json{{"ship_qty", "100"}}, "", "100"},
        {Json{{"ex_factory_schedule_json", R"({"ship_qty":"5"})"}}, Json{{"ship_qty", "100"}}, "", "100"},
        // A batch holding a date only: every figure totals nothing.
        {Json{{"ex_factory_schedule_json", R"([{"ex_fty_date_plan":"2026-01-01"}])"}}, Json{{"ship_qty", "100"}}, "0",
         "0"},
    };
    for (const auto& c : cases) {
        // derive writes into its first argument, so it works on a copy and the failure message can
        // still show the overlay as it went in.
        Record merged = c.merged;
        rules.derive(merged, c.order);
        // A missing key reads as an empty text, so an expected "" covers both a figure that is
        // absent and one that is blank.
        EXPECT_EQ(json_text(merged.value("carton_qty", Json(""))), c.cartons) << c.merged.dump();
        EXPECT_EQ(json_text(merged.value("ship_qty", Json(""))), c.ship) << c.merged.dump();
    }
}
