// The costing form editor's rules without a window: read-out, item-code
// positions, summary figures, scope alignment, total units, worksheet row
// requests, the option a Copy takes and the save's status line.
#include "domain/costing/form_editor.h"

#include <gtest/gtest.h>

namespace moravel::domain::costing {
namespace {

// The type is "Other" and the scope empty in each row built here, so a row with four empty texts
// also shows that a type alone does not make a line.
Record editor_row(const char* code, const char* name, const char* consumption, const char* price, const char* note = "") {
    return Record{{"item_code", code}, {"name", name}, {"consumption", consumption}, {"price", price}, {"note", note},
                  {"type", "Other"}, {"usage_scope", ""}};
}

// Three rows cover the combinations: marked as new but untouched, marked and filled, and unmarked
// with an id. A unit and a currency on the first are not enough to make it count.
TEST(CostingFormEditor, ReadOutKeepsCountingRowsAndTheirIds) {
    Record untouched_new = editor_row("", "", "", "");
    untouched_new[COSTING_NEW_BOM_ITEM_KEY] = "1";
    untouched_new["uom"] = "EA";
    untouched_new["currency"] = "usd";
    Record filled_new = editor_row("N1", "Button", "2", "");
    filled_new[COSTING_NEW_BOM_ITEM_KEY] = "1";
    filled_new["currency"] = "usd";
    // The spaces around the code are there to be trimmed, while the id must come back unchanged.
    Record kept = editor_row(" A1 ", "", "", "");
    kept[COSTING_FORM_LINE_ID_KEY] = "line-7";
    Records lines = collect_line_vars({untouched_new, filled_new, kept});
    ASSERT_EQ(lines.size(), 2u);  // the untouched New row does not count
    EXPECT_EQ(lines[0]["currency"], "USD");
    // An empty scope is read out as "All".
    EXPECT_EQ(lines[0]["usage_scope"], "All");
    // The marker serves the editor only and must not travel with the line.
    EXPECT_FALSE(lines[0].contains(COSTING_NEW_BOM_ITEM_KEY));
    EXPECT_EQ(lines[1]["item_code"], "A1");
    EXPECT_EQ(lines[1][COSTING_FORM_LINE_ID_KEY], "line-7");
    // A row has to pass two tests here, carrying the marker and counting as a line. The first row
    // fails the second test and the kept row fails the first.
    Records marked = collect_new_bom_line_vars({untouched_new, filled_new, kept});
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked[0]["item_code"], "N1");

    // A name alone or a value alone makes a charge count, so "Duty Rate" without figures stays,
    // and so does the nameless row with " 3 ".
    Records charges = collect_charge_vars({Record{{"name", ""}, {"costing_value", ""}, {"unit", "USD"}},
                                           Record{{"name", "Duty Rate"}, {"costing_value", ""}, {"unit", "%"}},
                                           Record{{"name", ""}, {"actual_value", " 3 "}, {"unit", "vnd"}}});
    ASSERT_EQ(charges.size(), 2u);  // a row with only a unit does not count
    EXPECT_EQ(charges[0]["unit"], "%");
    EXPECT_EQ(charges[1]["actual_value"], "3");
    EXPECT_EQ(charges[1]["unit"], "VND");
}

// Positions start at 1 and are counted after the rows that are no lines have been dropped, so they
// can be lower than the row's place in the editor. A note, a consumption or a price alone is
// enough to make a row count and so to need a code.
TEST(CostingFormEditor, LinesWithoutItemCodeAreNamedByTheirPositionAmongCountingLines) {
    struct Case {
        Records rows;
        std::vector<int> positions;
    } cases[] = {
        // Empty rows do not count: the row without a code is the second line.
        {{editor_row("", "", "", ""), editor_row("A", "x", "1", "1"), editor_row("", "Zip", "", "")}, {2}},
        {{editor_row("", "", "", "", "a note"), editor_row("B", "", "", "")}, {1}},
        {{editor_row("C", "", "", "")}, {}},
        {{editor_row("", "", "1", ""), editor_row("", "", "", "2"), editor_row("D", "", "", "")}, {1, 2}},
    };
    // The positions are only right on lines that were read out first, since raw rows would count
    // the empty ones too.
    for (const auto& c : cases) EXPECT_EQ(missing_item_code_rows(collect_line_vars(c.rows)), c.positions);
    // The first list belongs to the material rows and the second to the production rows. A part
    // without positions is left out, and two empty lists give an empty text, which means that
    // nothing blocks the save.
    EXPECT_EQ(missing_item_code_message({2, 5}, {1}),
              "Item Code is required before saving: Material Cost row 2, 5; Production Actual row 1");
    EXPECT_EQ(missing_item_code_message({}, {3}), "Item Code is required before saving: Production Actual row 3");
    EXPECT_EQ(missing_item_code_message({}, {}), "");
}

// The first case in numbers: material is 2 x 1.05 x 3 = 6.3, and labour of 1.7 makes FOB 8.
// Logistics of 10 per cent of 8 adds 0.8, and 8.8 x 1.025 gives DDP 9.02. Each Included figure
// raises DDP by its percentage, so Included 5 is 9.02 x 1.05 = 9.471.
TEST(CostingFormEditor, SummaryFigures) {
    struct Case {
        Records material;
        Records labour;
        Records logistics;
        std::vector<std::string> shown;  // FOB, DDP, Included 5, 10, 15, 20
    } cases[] = {
        {{Record{{"consumption", "2"}, {"loss_percent", "5"}, {"price", "3"}}},
         {Record{{"costing_value", "1.7"}, {"unit", "USD"}}},
         {Record{{"costing_value", "10"}, {"unit", "%"}}},
         {"8", "9.02", "9.471", "9.922", "10.373", "10.824"}},
        // A waste of 1 is 100 per cent.
        {{Record{{"consumption", "2"}, {"loss_percent", "1"}, {"price", "3"}}}, {}, {}, {"12", "12.3", "12.915", "13.53",
                                                                                          "14.145", "14.76"}},
        // VND labour is added unchanged; a logistics value in VND is taken as it is.
        {{}, {Record{{"costing_value", "25,000"}, {"unit", "VND"}}}, {Record{{"costing_value", "10"}, {"unit", "VND"}}},
         {"25000", "25635.25", "26917.0125", "28198.775", "29480.5375", "30762.3"}},
        {{Record{{"consumption", "2"}, {"price", "1"}}}, {Record{{"costing_value", "-"}}}, {}, {"2", "2.05", "2.1525",
                                                                                            "2.255", "2.3575", "2.46"}},
    };
    for (const auto& c : cases) {
        CostingFormSummary s = costing_form_summary(c.material, c.labour, c.logistics);
        // Comparing formatted texts keeps binary rounding noise out of the expectations, as the
        // format stops at four decimals.
        std::vector<std::string> shown = {_costing_format_number(s.fob), _costing_format_number(s.ddp)};
        for (double v : s.included) shown.push_back(_costing_format_number(v));
        EXPECT_EQ(shown, c.shown);
        // The editor's rows give the same figures.
        CostingFormSummary rows = costing_form_rows_summary(c.material, c.labour, c.logistics);
        EXPECT_EQ(_costing_format_number(rows.fob), c.shown[0]);
        EXPECT_EQ(_costing_format_number(rows.ddp), c.shown[1]);
    }
}

// There are two ways to the same total, one straight from the editor's rows and one through the
// read-out lines. They must not drift apart, or the figures shown while editing would differ from
// those of the collected lines.
TEST(CostingFormEditor, SummaryOfEditorRowsCountsTheRowsThatAreLines) {
    // Rows as the editor holds them: a blank one, one that reads through the
    // other names of its fields, one with only a type (not a line), one with text around its values.
    Records rows = {Record{{"item_code", ""}, {"consumption", " "}, {"price", ""}},
                    Record{{"item_name", "Jersey"}, {"consumption", "2"}, {"waste_percent", "5%"}, {"standard_price", "$3"}},
                    Record{{"type", "Fabric"}, {"loss_percent", "50"}},
                    Record{{"item_code", "B"}, {"consumption", " 1,000 "}, {"price", "0.01"}}};
    CostingFormSummary from_rows = costing_form_rows_summary(rows, {}, {});
    CostingFormSummary from_lines = costing_form_summary(collect_line_vars(rows), {}, {});
    EXPECT_EQ(_costing_format_number(from_rows.material_total), "16.3");  // 2 x 1.05 x 3 + 1000 x 0.01
    // Unlike the formatted checks, this compares the raw doubles, so both ways have to do the same
    // arithmetic in the same order.
    EXPECT_EQ(from_rows.material_total, from_lines.material_total);
    EXPECT_EQ(from_rows.fob, from_lines.fob);
    // Row 1 has its figures under waste_percent and standard_price. The cost of a normalised line
    // must equal the cost read from the raw row, 2 x 1.05 x 3 = 6.3.
    EXPECT_EQ(costing_normalised_line_cost(normalize_costing_form_line(rows[1])), _costing_line_cost(rows[1]));
}

// The production rows are changed in place, and the result lists the indexes of the rows whose
// scope changed.
TEST(CostingFormEditor, ProductionRowsTakeTheScopeOfTheirCostingRow) {
    Records costing = {Record{{"item_code", "A"}, {"color", "Red"}, {"usage_scope", "By Size"}},
                       Record{{"item_code", "A"}, {"color", "Blue"}, {"usage_scope", "By PO"}},
                       Record{{"name", "Thread"}, {"type", "Trims"}, {"usage_scope", ""}}};
    // The rows match in different ways: by code and colour, by code alone, not at all, and by name
    // and type for want of a code.
    Records production = {Record{{"item_code", "A"}, {"color", "Red"}, {"usage_scope", "All"}},
                          Record{{"item_code", "A"}, {"color", "Green"}, {"usage_scope", "All"}},
                          Record{{"item_code", "Z"}, {"usage_scope", "Manual"}},
                          Record{{"name", "Thread"}, {"type", "Trims"}, {"usage_scope", "By Color"}}};
    // Index 2 is missing because code Z has no costing row, so its scope stays.
    EXPECT_EQ(align_actual_row_scopes(costing, production), (std::vector<std::size_t>{0, 1, 3}));
    EXPECT_EQ(production[0]["usage_scope"], "By Size");
    EXPECT_EQ(production[1]["usage_scope"], "By Size");  // the first costing row of the code
    EXPECT_EQ(production[2]["usage_scope"], "Manual");
    // The costing row's empty scope counts as "All" and replaces "By Color".
    EXPECT_EQ(production[3]["usage_scope"], "All");
    // A second run finds nothing to change, so a caller can use the result to refresh only the
    // rows that need it.
    EXPECT_TRUE(align_actual_row_scopes(costing, production).empty());
}

// Thousands commas are dropped and text that is no number adds 0: 1200 + 300.7 + 0 + 5 = 1505.7,
// which is cut to 1505 and not rounded up.
TEST(CostingFormEditor, TotalUnitsAndColour) {
    Json variants = Json::array({Record{{"total_units", "1,200"}}, Record{{"total_units", "300.7"}},
                                 Record{{"total_units", "many"}}, Record{{"total_units", 5}}});
    EXPECT_EQ(costing_variants_total_units(variants), 1505);
    EXPECT_EQ(costing_variants_total_units(Json::array()), 0);
    // An empty mfg_color is passed over, and manf_color goes before the label, which serves only
    // as the last resort here.
    EXPECT_EQ(costing_variant_color(Record{{"mfg_color", ""}, {"manf_color", "NAVY"}, {"color_label", "Color 1"}}), "NAVY");
    EXPECT_EQ(costing_variant_color(Record{{"color_label", "Color 1"}}), "Color 1");
}

// The row is Json so that a test can pass a number, a numeric text or a text that is no number.
// The workbook is the same for each variant, which leaves sheet and row number to tell them apart.
Record ws_variant(const char* sheet, Json row, const char* kind = "worksheet") {
    return Record{{"source_kind", kind}, {"source_workbook", "/wb/a.xlsx"}, {"source_sheet", sheet}, {"source_row_number", row}};
}

// Common updates go to each worksheet row of the item, while colour updates go only to the row of
// the selected variant.
TEST(CostingFormEditor, WorksheetRowRequests) {
    Record common{{"collection", "BASICS"}, {"style_code", "ST1"}};
    Record colour{{"mfg_color", "RED"}, {"total_units", "10"}};
    Record item{{"variants", Json::array({ws_variant("BFL", 10), ws_variant("BFL", "11"), ws_variant("BFL", 12)})}};

    // The second variant is selected, so three requests come back and only index 1 carries the
    // colour fields.
    auto requests = build_costing_ws_row_requests(item, item["variants"][1], common, colour, "checking", false);
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].updates["collection"], "BASICS");
        EXPECT_EQ(requests[i].updates["status"], "checking");
        EXPECT_EQ(requests[i].updates["is_active"], false);
        // Comparing with i == 1 checks both directions, the colour present on the selected row and
        // absent on the others.
        EXPECT_EQ(requests[i].updates.contains("mfg_color"), i == 1) << i;
    }
    // The row number given as the text "11" arrives as the number 11.
    EXPECT_EQ(requests[1].source_row_number, 11);
    EXPECT_EQ(requests[1].source_sheet, "BFL");

    // A line-sheet product selected: no worksheet row is touched.
    EXPECT_TRUE(build_costing_ws_row_requests(item, ws_variant("", "", "pdf"), common, colour, "draft", true).empty());

    // A row number that is no whole number: one request for the selected variant, all updates.
    Record odd{{"variants", Json::array({ws_variant("BFL", "12a"), ws_variant("BFL", 13)})}};
    // The variant with "12a" is not selected here, yet it is enough to turn the request for all
    // rows into one for the selected row 13.
    requests = build_costing_ws_row_requests(odd, odd["variants"][1], common, colour, "draft", true);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].source_row_number, 13);
    EXPECT_EQ(requests[0].updates["mfg_color"], "RED");
    // With the odd row itself selected, its text is passed on as it stands, both in the request
    // and in the label.
    requests = build_costing_ws_row_requests(odd, odd["variants"][0], common, colour, "draft", true);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].source_row_number, "12a");
    EXPECT_EQ(requests[0].label, "BFL row 12a");

    // A row without variants: the selected variant alone; an empty row number is 0.
    requests = build_costing_ws_row_requests(Record::object(), ws_variant("BLS", ""), common, colour, "draft", true);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].source_row_number, 0);
}

// The next option is one above the highest number in use, counting both the stored forms and the
// one given as taken. Gaps are not filled: options 1 and 3 give 4. Nothing follows 5, so a lone
// option 5 leaves no room although 1 to 4 are free. An empty list or an empty option counts as
// option 1, which makes the copy option 2.
TEST(CostingFormEditor, CopyTakesTheNextOption) {
    auto forms = [](std::vector<const char*> options) {
        Records out;
        for (const char* option : options) out.push_back(Record{{"option", option}});
        return out;
    };
    struct Case {
        Records forms;
        std::string after;
        // An empty optional means that no option is left for a copy.
        std::optional<std::string> next;
    } cases[] = {
        {{}, "", "2"},
        {forms({"1", "3"}), "", "4"},
        {forms({"5"}), "", std::nullopt},
        {forms({"1", "2", "3", "4", "5"}), "", std::nullopt},
        {forms({"1"}), "2", "3"},  // option 2 was taken meanwhile
        {forms({"1"}), "4", "5"},
        {forms({""}), "", "2"},
    };
    for (const auto& c : cases) EXPECT_EQ(next_costing_form_option(c.forms, c.after), c.next);

    // The source differs from a fresh form in status, quantity, creation time and lines, so the
    // checks below can tell what is carried over from what is reset.
    Record source = normalize_costing_form_record(
        Record{{"style_code", "S1"}, {"option", "1"}, {"status", "approved"}, {"qty", "10"}, {"created_at", "2020-01-01 00:00:00"},
               {"material_lines", Json::array({Record{{"item_code", "A"}, {"line_id", "x"}}})}});
    // Content such as the quantity and the lines is carried over. Option, option name, status and
    // both times are set anew, so the copy of an approved form starts as a draft.
    Record copy = build_costing_form_copy(source, "3", "2026-12-15 10:00:00");
    EXPECT_EQ(copy["option"], "3");
    EXPECT_EQ(copy["option_name"], "Option 3");
    EXPECT_EQ(copy["status"], "draft");
    EXPECT_EQ(copy["qty"], "10");
    EXPECT_EQ(copy["created_at"], "2026-12-15 10:00:00");
    EXPECT_EQ(copy["updated_at"], "2026-12-15 10:00:00");
    EXPECT_EQ(copy["material_lines"][0]["item_code"], "A");
    // Without the old id, a line of the copy cannot be mistaken for the line it came from.
    EXPECT_FALSE(copy["material_lines"][0].contains("line_id"));
}

// Warnings after the third are dropped without a hint that there were more. With none at all, the
// message stands alone and gets no "Warning:" part.
TEST(CostingFormEditor, StatusLineShowsAtMostThreeWarnings) {
    EXPECT_EQ(costing_save_status_text("Costing row updated.", {}), "Costing row updated.");
    EXPECT_EQ(costing_save_status_text("Costing row updated.", {"a", "b", "c", "d"}),
              "Costing row updated. Warning: a | b | c");
}

}  // namespace
}  // namespace moravel::domain::costing
