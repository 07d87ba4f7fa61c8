// The liquidation worksheet: cell values, formula values with "#DIV/0!", the
// order of material rows, the summary, sheet titles, the cache key and its
// cache, making room in the template's block, and what a save sends.
#include "domain/production/liquidation_rules.h"

#include "domain/production/builtin_templates.h"
#include "domain/production/detail_save.h"
#include "domain/production/record.h"

#include <gtest/gtest.h>

#include <regex>

using namespace moravel;
using namespace moravel::domain::production;

namespace {

// The waste percent starts at 0, so a line's required quantity is the order quantity times the
// consumption, as in 1000 x 1.2 = 1200 below. The costing id is derived from the line id and stays
// distinct as long as the line ids do.
Record liq_line(const char* id, const char* code, const char* name, const char* consumption, Json extra = Json::object()) {
    Record line{{"line_id", id},          {"costing_id", std::string("C-") + id}, {"bom_item_code", code},
                {"bom_item_name", name},  {"usage_scope", "All"},                 {"color", ""},
                {"consumption", consumption}, {"uom", "M"},                       {"waste_percent", "0"}};
    // Keys in the extra object replace the defaults above or add fields the defaults lack, such as
    // fabric_weight.
    line.update(extra);
    return line;
}

// Puts the same production lines in two places, the shared versions and the tech pack, while the
// settlement lines go into the tech pack alone. A test that wants a style without a production
// version therefore clears the shared versions itself. "Settlement" is capitalised and
// "production" is not, and the payload test needs both to be recognised.
LiquidationStyleInputs liq_inputs(Records lines, Records settlement = {}) {
    LiquidationStyleInputs inputs;
    Json production = Json::array(), settled = Json::array();
    for (auto& line : lines) production.push_back(line);
    for (auto& line : settlement) settled.push_back(line);
    inputs.shared.versions = {Record{{"version_type", "production"}, {"lines", production}}};
    inputs.tech_pack = Record{{"record_id", "tp1"},
                              {"updated_at", "2026-01-01 10:00:00"},
                              {"consumption_versions",
                               Json::array({Json{{"version_type", "production"}, {"lines", production}},
                                            Json{{"version_type", "Settlement"}, {"lines", settled}}})}};
    return inputs;
}

// The ship quantity starts equal to the order quantity and the actual cut is blank, so a test sees
// a difference or a cut value only where it passes one in the extra fields.
Record liq_order(const char* id, const char* po, const char* qty, Json extra = Json::object()) {
    Record order{{"record_id", id}, {"style", "ABC123"}, {"po_number", po},  {"order_qty", qty},
                 {"ship_qty", qty}, {"actual_cut_qty", ""}, {"factory", ""}, {"mr_pic", ""}};
    order.update(extra);
    return order;
}

// Gives a cell as one comparable text. A formula gets a leading "=", which the stored formula does
// not carry, so it can't be mistaken for a plain value. A cell that doesn't exist reads as "", the
// same as an empty one, so a check against "" accepts both.
std::string liq_cell_text(const docs::Sheet& sheet, const char* ref) {
    const docs::Cell* cell = sheet.find(ref);
    if (!cell) return "";
    if (cell->is_formula()) return "=" + cell->formula;
    return production_liquidation_cell_text(cell->value);
}

bool liq_has_merge(const docs::Sheet& sheet, const std::string& text) {
    for (const auto& range : sheet.merges)
        if (docs::range_text(range) == text) return true;
    return false;
}

}  // namespace

// A text that holds a number becomes a double, even with words around it: "about 12 pcs" gives 12.
// Decimals are rounded to four places, so 0.333333 gives 0.3333. A dash and a blank both become
// the empty value, while "0" stays a real zero, and a text without a number is kept as text.
TEST(ProductionLiquidation, CellValuesOfTexts) {
    struct Case {
        const char* text;
        docs::CellValue value;
    } cases[] = {
        {"1.25 M", 1.25},       {"n/a", std::string("n/a")}, {"-", std::monostate{}}, {"", std::monostate{}},
        {"0", 0.0},             {"1,250.5", 1250.5},         {"about 12 pcs", 12.0},  {"0.333333", 0.3333},
        {"  7 ", 7.0},
    };
    // The comparison covers the variant's type as well as its content, so a "7" left as a string
    // would fail against 7.0.
    for (const auto& c : cases) EXPECT_EQ(production_liquidation_number(Json(c.text)), c.value) << c.text;
    // Whole numbers are written without a decimal point, since later checks compare cell texts
    // such as "1500" literally.
    EXPECT_EQ(production_liquidation_cell_text(docs::CellValue(1200.0)), "1200");
    EXPECT_EQ(production_liquidation_cell_text(docs::CellValue(0.5)), "0.5");
}

// The numbers behind the cases: L is K / F / 1.03, so 103 / 1 / 1.03 = 100, and N takes M from it,
// 100 - 90 = 10. P is M - O. Q is K - M x G x 1.03, so 1000 - 927 = 73, and S takes R off that,
// 70. V is E x F x 1.03 = 515, and X is 600 - 515 = 85. W adds Y, Z, AA and AB, with "n/a" counted
// as nothing.
TEST(ProductionLiquidation, FormulaValuesInTheWindow) {
    struct Case {
        std::map<std::string, std::string> cells;
        const char* letter;
        const char* shown;
    } cases[] = {
        {{{"K", "103"}, {"F", "1"}}, "L", "100"},
        {{{"K", "103"}, {"F", "1"}, {"M", "90"}}, "N", "10"},
        {{{"K", "103"}, {"F", "0"}}, "L", "#DIV/0!"},
        {{{"K", "103"}, {"F", ""}, {"M", "5"}}, "N", "#DIV/0!"},
        {{{"K", "5"}, {"F", "-1"}}, "L", "#DIV/0!"},
        {{{"M", "950"}, {"O", "940"}}, "P", "10"},
        {{{"K", "1000"}, {"M", "900"}, {"G", "1"}}, "Q", "73"},
        {{{"K", "1000"}, {"M", "900"}, {"G", "1"}, {"R", "3"}}, "S", "70"},
        {{{"E", "1000"}, {"F", "0.5"}}, "V", "515"},
        {{}, "W", "0"},
        {{{"Y", "10"}, {"Z", "5"}, {"AA", "n/a"}, {"AB", "1"}}, "W", "16"},
        {{{"Y", "600"}, {"E", "1000"}, {"F", "0.5"}}, "X", "85"},
        {{{"D", "Navy"}}, "D", "Navy"},
    };
    for (const auto& c : cases) {
        // Columns a case leaves out are absent from the model rather than blank, so the formulas
        // have to cope with missing keys. The case with no cells at all still expects "0" for W. A
        // negative consumption is treated like a zero or blank one and shows "#DIV/0!".
        LiquidationRowModel model = c.cells;
        EXPECT_EQ(production_liquidation_ui_display_value(model, c.letter), c.shown) << c.letter;
    }
}

// The model holds cleaned texts, not the raw ones: the style is trimmed and upper-cased, the
// colour only trimmed, and numbers lose their commas and units, so "180 KG" gives "180". A text
// without a number, such as "n/a", survives as it is.
TEST(ProductionLiquidation, RowModelsTakeTheOrderAndMaterialTexts) {
    Record order = liq_order("r1", "PO1", "1,000", {{"actual_cut_qty", "-"}, {"style", " abc123 "}});
    Record material{{"item_name", ""}, {"item_code", "FAB01"}, {"color", " Navy "}, {"consumption", "1.25 M"},
                    {"settlement_consumption", "n/a"}, {"fabric_weight", "180 KG"}, {"required_qty", "1287.5"}};
    LiquidationRowModel model = production_liquidation_row_model(order, material, 9);
    EXPECT_EQ(model["A"], "ABC123");
    // The material has an empty name, so its code takes the name's place.
    EXPECT_EQ(model["B"], "FAB01");
    EXPECT_EQ(model["D"], "Navy");
    EXPECT_EQ(model["E"], "1000");
    EXPECT_EQ(model["F"], "1.25");
    EXPECT_EQ(model["G"], "n/a");
    EXPECT_EQ(model["J"], "180");
    // An actual cut of "-" counts as not entered and comes out blank, not as zero.
    EXPECT_EQ(model["M"], "");
    EXPECT_EQ(model["O"], "1000");
    // The caller passes the worksheet row, and the model carries it along as text.
    EXPECT_EQ(model["source_row"], "9");
}

// Sections compare without regard to case, so "Trims" and "trims" form one group in which Label
// comes before Zipper. A case-sensitive comparison would put Zipper first, because capitals sort
// before small letters.
TEST(ProductionLiquidation, FabricRowsFirstThenSectionAndName) {
    Records rows = {Record{{"item_name", "Zipper"}, {"section", "Trims"}},
                    Record{{"item_name", "Label"}, {"section", "trims"}},
                    Record{{"item_name", "Rib"}, {"section", "Knit"}},
                    Record{{"item_name", "Main fabric"}, {"section", ""}},
                    Record{{"item_name", "Button"}, {"type", "FABRIC"}, {"section", "a"}},
                    Record{{"item_name", "Care label"}, {"section", "Labels"}}};
    production_liquidation_sort_material_rows(rows);
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row["item_name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Main fabric", "Button", "Rib", "Care label", "Label", "Zipper"}));
}

// Duplicates are found after collapsing spaces and ignoring case, and the first spelling is the
// one kept: "Orlan  VN" and "orlan vn" leave "Orlan VN". Dashes and blanks are skipped. Past the
// limit only a count is given, so five values with a limit of 4 end in "+1".
TEST(ProductionLiquidation, JoiningTheSummaryTexts) {
    struct Case {
        std::vector<std::string> values;
        std::size_t limit;
        const char* joined;
    } cases[] = {
        {{"F1", "F2", "F3", "F4", "F5"}, 4, "F1, F2, F3, F4 +1"},
        {{"Orlan  VN", "orlan vn", "-", "", "Binh"}, 4, "Orlan VN, Binh"},
        {{}, 4, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(production_liquidation_join_unique(c.values, c.limit), c.joined);
    // The style is returned only when the selected orders share it. A selection with a second
    // style gives an empty text instead of the first one found.
    EXPECT_EQ(production_liquidation_selected_style({liq_order("1", "PO1", "1"), liq_order("2", "PO2", "1")}), "ABC123");
    EXPECT_EQ(production_liquidation_selected_style({liq_order("1", "PO1", "1"),
                                                     liq_order("2", "PO2", "1", {{"style", "XYZ9"}})}),
              "");
}

// Two orders share one style and one PO, which makes their titles collide and lets the summary add
// up quantities that can be checked by hand. The settlement version covers only the fabric line,
// so its consumption must be found through the item code and not through the line id, which
// differs (l1 against s1).
TEST(ProductionLiquidation, ThePayloadHasTheSummaryFirstAndOneTabPerOrder) {
    auto inputs = liq_inputs({liq_line("l1", "FAB01", "Main fabric", "1.2", {{"fabric_weight", "180"}, {"fabric_weight_uom", "kg"}}),
                              liq_line("l2", "TRM01", "Zipper", "1")},
                             {liq_line("s1", "FAB01", "Main fabric", "1.1")});
    Records orders = {liq_order("r1", "PO1", "1000", {{"factory", "F1"}}),
                      liq_order("r2", "PO1", "500", {{"factory", "F2"}})};
    // The context is built once from the tech pack and the versions and then serves both orders,
    // so nothing in it may depend on a single order.
    LiquidationContext context = production_liquidation_context(inputs.tech_pack, inputs.shared.versions, {}, {});
    LiquidationPayload payload = build_production_liquidation_payload(orders, inputs, context);
    ASSERT_EQ(payload.size(), 3u);
    EXPECT_EQ(payload[0].title, "Liquidation Summary");
    EXPECT_TRUE(payload[0].is_summary);
    EXPECT_EQ(payload[1].title, "Liquidation ABC123 PO1");
    // The second order with the same style and PO gets " 2" appended, which keeps the titles
    // distinct.
    EXPECT_EQ(payload[2].title, "Liquidation ABC123 PO1 2");
    ASSERT_EQ(payload[1].row_models.size(), 2u);
    EXPECT_EQ(payload[1].row_models[0].at("B"), "Main fabric");
    EXPECT_EQ(payload[1].row_models[0].at("G"), "1.1");  // the settlement version's, by item code
    // 1000 pieces x 1.2 with no waste. The 3 percent allowance is not part of K here.
    EXPECT_EQ(payload[1].row_models[0].at("K"), "1200");
    // Material rows start at worksheet row 7, right where the template's block begins.
    EXPECT_EQ(payload[1].row_models[0].at("source_row"), "7");
    // One summary row per line, the quantities and fabric weights added up.
    const Record& summary = payload[0].production_row;
    EXPECT_EQ(summary["order_qty"], "1500");
    // Differing texts are joined, while the PO number that both orders share appears once.
    EXPECT_EQ(summary["factory"], "F1, F2");
    EXPECT_EQ(summary["po_number"], "PO1");
    ASSERT_EQ(payload[0].row_models.size(), 2u);
    // 1000 x 1.2 + 500 x 1.2 = 1200 + 600. The weight below is 180 from each of the two orders.
    EXPECT_EQ(payload[0].row_models[0].at("K"), "1800");
    EXPECT_EQ(payload[0].row_models[0].at("J"), "360");
    EXPECT_EQ(payload[0].material_rows[0]["note"], "Liquidation summary");
    EXPECT_EQ(payload[0].footer_fields.size(), 6u);

    // A style without a production version gives no rows; zero consumption shows #DIV/0!.
    auto bare = liq_inputs({});
    // The tech pack still lists a production version, though one without lines, so this removes
    // only the shared one. The orders keep their tabs, and it is the rows on them that are
    // missing.
    bare.shared.versions.clear();
    LiquidationContext none = production_liquidation_context(bare.tech_pack, bare.shared.versions, {}, {});
    EXPECT_TRUE(build_production_liquidation_payload(orders, bare, none)[1].row_models.empty());
    auto zero = liq_inputs({liq_line("l1", "FAB01", "Main fabric", "0")});
    LiquidationContext zero_context = production_liquidation_context(zero.tech_pack, zero.shared.versions, {}, {});
    auto zero_payload = build_production_liquidation_payload(orders, zero, zero_context);
    ASSERT_EQ(zero_payload[1].row_models.size(), 1u);
    EXPECT_EQ(production_liquidation_ui_display_value(zero_payload[1].row_models[0], "L"), "#DIV/0!");
    // N is worked out from L, so the error carries over into it instead of turning into a number.
    EXPECT_EQ(production_liquidation_ui_display_value(zero_payload[1].row_models[0], "N"), "#DIV/0!");
}

// The key must change whenever the worksheet would look different and stay the same otherwise. The
// cases alter one input at a time: the order of the selection, the signature and a ship quantity.
TEST(ProductionLiquidation, CacheKeyAndTheSixPayloadsStoredLast) {
    Records orders = {liq_order("r1", "PO1", "1000"), liq_order("r2", "PO2", "500")};
    const std::string key = production_liquidation_ui_cache_key(orders, "sig");
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}"))) << key;
    EXPECT_EQ(production_liquidation_ui_cache_key({orders[1], orders[0]}, "sig"), key);  // selection order
    EXPECT_NE(production_liquidation_ui_cache_key(orders, "sig2"), key);
    // Works on a copy, so the orders behind the first key stay unchanged for the comparison.
    Records shipped = orders;
    shipped[0]["ship_qty"] = "1200";
    EXPECT_NE(production_liquidation_ui_cache_key(shipped, "sig"), key);
    // This record uses "id" and "modified_at" where other tech packs here have "record_id" and
    // "updated_at", so the signature must fall back to them. Its count is the number of lines over
    // the versions, 2 + 1 = 3, not the number of versions.
    Record tech_pack{{"id", "7"}, {"modified_at", "x"},
                     {"consumption_versions", Json::array({Json{{"lines", Json::array({1, 2})}}, Json{{"lines", Json::array({3})}}})}};
    EXPECT_EQ(production_liquidation_consumption_signature(&tech_pack),
              R"({"consumption_count":3,"record_id":"7","updated_at":"x"})");
    // Without a tech pack the signature is an empty text, and the null pointer is not followed.
    EXPECT_EQ(production_liquidation_consumption_signature(nullptr), "");
    // A context's stamp follows the tech pack's and its BOM items' update times.
    const std::string stamp = production_liquidation_context_stamp(tech_pack, {Record{{"item_code", "F1"}, {"updated_at", "a"}}});
    EXPECT_NE(production_liquidation_context_stamp(tech_pack, {Record{{"item_code", "F1"}, {"updated_at", "b"}}}), stamp);

    // Seven payloads go into a cache that keeps six, so storing k7 pushes one out. If a hit
    // renewed an entry's age, the lookup of k1 after k2 was stored would make k2 the oldest and k1
    // would survive. Expecting k1 to be gone pins removal by order of storing.
    LiquidationPayloadCache cache;
    for (int i = 1; i <= 7; ++i) {
        LiquidationPayload payload(1);
        payload[0].title = std::to_string(i);
        cache.store("k" + std::to_string(i), payload);
        if (i == 2) ASSERT_TRUE(cache.find("k1"));  // a hit keeps its age
    }
    EXPECT_EQ(cache.size(), 6u);
    EXPECT_FALSE(cache.find("k1"));
    ASSERT_TRUE(cache.find("k7"));
    EXPECT_EQ(cache.find("k7")->front().title, "7");
}

// The built-in block runs from row 7 to row 14 and holds eight materials. Three leave room and
// eight fit exactly, so the footer stays at row 16. Ten need two more rows, which moves the
// block's end to 16 and the footer to 18.
TEST(ProductionLiquidation, MakingRoomInTheTemplatesBlock) {
    struct Case {
        int rows;
        int last_row;      // of the block after filling
        int footer_row;    // where the first footer label is
    } cases[] = {{3, 14, 16}, {8, 14, 16}, {10, 16, 18}};
    for (const auto& c : cases) {
        docs::Workbook tmpl = build_builtin_liquidation_template();
        docs::Sheet& sheet = tmpl.sheets.front();
        // Row 14 is the last of the block and serves as the pattern for inserted rows. The unusual
        // height and fill make a copied row recognisable.
        sheet.row_info[14].height = 21;
        sheet.cell(14, 5).mutable_style().fill = docs::Fill{"solid", "FFEEDD", ""};
        Records materials;
        for (int i = 0; i < c.rows; ++i)
            materials.push_back(Record{{"item_name", "Item " + std::to_string(i)}, {"consumption", "1"}, {"required_qty", "10"}});
        fill_production_liquidation_sheet(sheet, liq_order("r1", "PO1", "1000"), materials);
        SCOPED_TRACE(c.rows);
        EXPECT_EQ(production_liquidation_material_bounds(sheet).second, c.last_row);
        EXPECT_EQ(liq_cell_text(sheet, ("A" + std::to_string(c.footer_row)).c_str()), "Deduction 1");
        // The footer's merged range has to move down together with its label. If it stayed behind,
        // it would cover material rows after an insertion.
        EXPECT_TRUE(liq_has_merge(sheet, "B" + std::to_string(c.footer_row) + ":P" + std::to_string(c.footer_row)));
        // The first material is on row 7, so ten of them end at row 16.
        const int last_material = 6 + c.rows;
        // The formula must refer to its own row, also in inserted rows, where a formula copied as
        // plain text would still point at row 14.
        EXPECT_EQ(liq_cell_text(sheet, ("L" + std::to_string(last_material)).c_str()),
                  "=K" + std::to_string(last_material) + "/F" + std::to_string(last_material) + "/1.03");
        // Rows of the block beyond the materials hold nothing.
        for (int r = last_material + 1; r <= c.last_row; ++r)
            for (const char* col : {"A", "E", "L", "N", "W"})
                EXPECT_EQ(liq_cell_text(sheet, (col + std::to_string(r)).c_str()), "") << col << r;
        // Inserted rows look like the block's last row.
        for (int r = 15; r <= c.last_row; ++r) {
            // Only the case with ten materials gets here, for rows 15 and 16. In the other two the
            // block ends at row 14 and the loop has nothing to check.
            EXPECT_DOUBLE_EQ(sheet.row_height(r), 21);
            EXPECT_EQ(sheet.find(r, 5)->style().fill.fg_color, "FFEEDD");
            EXPECT_TRUE(liq_has_merge(sheet, "B" + std::to_string(r) + ":C" + std::to_string(r)));
            EXPECT_TRUE(liq_has_merge(sheet, "T" + std::to_string(r) + ":U" + std::to_string(r)));
        }
    }
}

TEST(ProductionLiquidation, TheBlockOfATemplateWithoutItsMergesIsRowsSevenToFourteen) {
    docs::Sheet bare;
    // A value in row 30 makes the sheet reach well past the block, which shows that the fallback
    // is a fixed range and not taken from the sheet's extent.
    bare.cell(30, 1).value = std::string("end");
    EXPECT_EQ(production_liquidation_material_bounds(bare), std::make_pair(7, 14));
    docs::Sheet longer = build_builtin_liquidation_template().sheets.front();
    // Adds four rows directly below the block. They belong to it only once they carry the B:C and
    // T:U merges given to them next, since the bounds are read from those merges. The block then
    // ends at 14 + 4 = 18.
    longer.insert_rows(15, 4);
    for (int r = 15; r <= 18; ++r) {
        longer.merges.push_back(*docs::parse_range("B" + std::to_string(r) + ":C" + std::to_string(r)));
        longer.merges.push_back(*docs::parse_range("T" + std::to_string(r) + ":U" + std::to_string(r)));
    }
    EXPECT_EQ(production_liquidation_material_bounds(longer), std::make_pair(7, 18));
}

// Covers the path from the template sheet to a finished workbook. The summary and each order get a
// sheet of their own, named by the same rules as the payload titles.
TEST(ProductionLiquidation, TheWorkbookHasASummarySheetAndOneSheetPerOrder) {
    auto inputs = liq_inputs({liq_line("l1", "FAB01", "Main fabric", "1.25 M"), liq_line("l2", "TRM01", "Zipper", "n/a")});
    Records orders = {liq_order("r1", "PO1", "1000", {{"mr_pic", "Lan"}}), liq_order("r2", "PO1", "500")};
    docs::Workbook tmpl = build_builtin_liquidation_template();
    LiquidationWorkbook made = build_production_liquidation_workbook(tmpl.sheets.front(), orders, inputs);
    // These two checks stop the test on failure, because the lines below index the sheets
    // directly.
    ASSERT_EQ(made.sheets, 3);
    ASSERT_EQ(made.workbook.sheets.size(), 3u);
    EXPECT_EQ(made.workbook.sheets[0].name, "Liquidation Summary");
    EXPECT_EQ(made.workbook.sheets[2].name, "Liquidation ABC123 PO1 2");
    const docs::Sheet& first = made.workbook.sheets[1];
    EXPECT_EQ(liq_cell_text(first, "E4"), "ABC123");
    EXPECT_EQ(liq_cell_text(first, "G4"), "Lan");
    EXPECT_EQ(liq_cell_text(first, "F7"), "1.25");
    // "1.25 M" must arrive as a number and not as the text "1.25", so that the formulas dividing
    // by F7 can calculate. The "n/a" one row below stays text.
    EXPECT_TRUE(std::holds_alternative<double>(first.find("F7")->value));
    EXPECT_EQ(liq_cell_text(first, "F8"), "n/a");
    EXPECT_EQ(liq_cell_text(first, "S7"), "=SUM(Q7:Q7)-R7");
    // The three parts of the format apply to positive, negative and zero values, so a difference
    // of zero shows as 0.
    EXPECT_EQ(first.find("P7")->style().number_format, "#,##0;-#,##0;0");
    EXPECT_EQ(liq_cell_text(made.workbook.sheets[0], "E7"), "1500");
}

// The actual cut (M) and the ship quantity (O) belong to the order, though each material row shows
// them, so edits on different rows compete for one field. The last one committed wins: 950, 960,
// then 970 sends 970. A blank commit does not undo an earlier value, and a number equal to the
// opened one, "1,000" against "1000", is not sent.
TEST(ProductionLiquidation, ASaveSendsTheValueCommittedLastAndTheHeaderTexts) {
    Record opened = liq_order("r1", "PO1", "1000", {{"actual_cut_qty", "900"}, {"mr_pic", "Lan"}});
    struct Case {
        std::vector<LiquidationCellEdit> cells;
        std::map<std::string, std::string> header;
        std::map<std::string, std::string> sent;  // key -> value
    } cases[] = {
        {{}, {{"mr_pic", "Lan"}, {"factory", ""}}, {}},
        {{{"7", "M", "950"}, {"8", "O", "940"}}, {}, {{"actual_cut_qty", "950"}, {"ship_qty", "940"}}},
        {{{"7", "M", "950"}, {"8", "M", "960"}, {"7", "M", "970"}}, {}, {{"actual_cut_qty", "970"}}},
        {{{"7", "M", "950"}, {"7", "M", ""}}, {}, {{"actual_cut_qty", "950"}}},
        {{{"", "O", "1200"}, {"7", "O", "1200"}}, {{"factory", "F9"}}, {{"ship_qty", "1200"}, {"factory", "F9"}}},
        {{{"7", "O", "1,000"}, {"7", "R", "5"}}, {{"mr_pic", ""}}, {{"mr_pic", ""}}},
    };
    for (const auto& c : cases) {
        RecordEdits edits = production_liquidation_order_edits(opened, c.cells, c.header);
        std::map<std::string, std::string> sent;
        for (const auto& cell : edits.cells) {
            // A cleared field may be sent as null, so null and an empty text are treated alike
            // here. The first part of the path is the order field's key.
            sent[cell.path[0].get<std::string>()] = cell.value.is_null() ? "" : cell.value.get<std::string>();
            if (cell.path[0] == "ship_qty") {
                // The base is the value the order had when it was opened, not the one typed.
                EXPECT_EQ(cell.base, "1000");
                EXPECT_EQ(cell.label, "Ship Qty");
            }
        }
        EXPECT_EQ(sent, c.sent);
    }
    // M is stored with the order and doesn't count. R on row 7 was edited twice but is one cell,
    // and Y on row 8 is the second.
    EXPECT_EQ(production_liquidation_unstored_cells({{"7", "M", "1"}, {"7", "R", "5"}, {"7", "R", "6"}, {"8", "Y", "1"}}), 2u);
}

// The order a save answers is the stored overlay over the order the list
// holds, as the detail window's save gives it, and says what the user sees.
TEST(ProductionLiquidation, TheOrderAfterASaveIsTheOverlayOverTheListsOrder) {
    // The order is normalised first so that it has the form of a row in the list, which is what
    // the save's result is laid over.
    const Record order = *normalize_production_order_row(liq_order(
        "r1", "PO1", "1000",
        {{"production_order", "PROD-1"}, {"season", "Fall 26"}, {"factory", "Old"}, {"unit_per_carton", "50"},
         {"ship_date", "9/1/2026"}, {"status", "approved"}, {"updated_at", "2026-01-01 10:00:00"}}));
    // The batches ship 400 + 500 = 900 of the 1000 ordered, so the total must come out as 900 and
    // the difference as -100, whatever ship quantity the order held before.
    const std::string batches = R"([{"batch_no":"1","ship_qty":"400","carton_qty":"8"},{"batch_no":"2","ship_qty":"500","carton_qty":"10"}])";
    auto cell = [](const char* key, Json value) {
        CellEdit one;
        one.path = Json::array({key});
        one.value = std::move(value);
        return one;
    };
    // In the first case 1200 shipped of 1000 ordered is 200 or 20% over, and 1200 / 50 fills 24
    // cartons with none left over. In the second the overlay has no factory, so only the sent null
    // can clear "Old". A status is lower-cased, and one that isn't known becomes "draft".
    struct Case {
        const char* what;
        Record overlay;
        std::vector<CellEdit> sent;
        std::map<std::string, std::string> shown;
    } cases[] = {
        {"ship 1200 at 50 a carton",
         Record{{"record_id", "r1"}, {"ship_qty", "1200"}, {"carton_qty", "24"}, {"updated_at", "2026-02-01 09:00:00"}},
         {cell("ship_qty", "1200")},
         {{"ship_qty", "1200"}, {"over_short_ship_qty", "200"}, {"over_short_ship_percent", "20%"}, {"carton_qty", "24"},
          {"odd_carton_qty", "0"}, {"updated_at", "2026-02-01 09:00:00"}, {"factory", "Old"}}},
        {"an emptied factory and a colleague's notes and status",
         Record{{"record_id", "r1"}, {"notes", "rush"}, {"status", "Shipped"}, {"updated_at", "2026-02-01 09:00:01"}},
         {cell("factory", nullptr)},
         {{"factory", ""}, {"notes", "rush"}, {"status", "shipped"}, {"ship_qty", "1000"}}},
        {"batches give the totals",
         Record{{"record_id", "r1"}, {"ex_factory_schedule_json", batches}, {"mr_pic", "Lan"}},
         {cell("mr_pic", "Lan")},
         {{"ship_qty", "900"}, {"over_short_ship_qty", "-100"}, {"mr_pic", "Lan"}}},
        {"an unknown status", Record{{"record_id", "r1"}, {"status", "lost"}}, {}, {{"status", "draft"}}},
    };
    for (const auto& c : cases) {
        RecordEdits sent;
        sent.cells = c.sent;
        const Record fast = production_liquidation_order_after_save(order, c.overlay, sent);
        // Compares the whole record with the result of the detail window's function, so a
        // difference in a field that no case lists still fails. A change to one of the two
        // functions has to be matched in the other.
        EXPECT_EQ(fast, production_order_after_save(order, c.overlay, sent)) << c.what;
        for (const auto& [key, text] : c.shown) EXPECT_EQ(json_text(fast.value(key, Json())), text) << c.what << ": " << key;
    }
}
