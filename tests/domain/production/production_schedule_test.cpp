// The shipment schedule reader and the import plan as tables of cases:
// headers, carried factory and PIC, skipped lines, match and colour keys,
// batches and colour quantities; bad workbooks give the reader's text. And
// the production report's rows, headings, widths and cell kinds.
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/production/detail_colors.h"
#include "domain/production/record.h"
#include "domain/production/report_rows.h"
#include "domain/production/schedule_import.h"
#include "support/biff8_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace moravel;
using namespace moravel::domain::production;

namespace {

// The order is part of the test data: schedule_book puts header c in column c + 1 and the cells of
// each line by the same index, so every line literal below is positional.
// BadWorkbooksGiveTheReadersText also edits this list by index (1 for PIC, 2 for the style, 4 for
// the PO), so a header inserted or moved here means changing those indexes and the lines too.
const std::vector<std::string> SCHEDULE_HEADERS = {"FTY",        "PIC",      "Style #",       "Color",
                                                    "PO",         "Order QTY", "Shipped QTY",  "Ex-Fty PLAN",
                                                    "FINAL INS",  "ACTUAL EX-FTY", "CARTON QTY", "ODD CARTON QTY",
                                                    "CBM",        "NET WEIGHT", "G.WEIGHT"};

// A schedule sheet: headers in row 2, then the lines (an empty text leaves the cell out).
docs::Workbook schedule_book(const std::vector<std::vector<Json>>& lines,
                             const std::vector<std::string>& headers = SCHEDULE_HEADERS) {
    docs::Workbook book;
    // A sheet placed ahead of TOTAL makes the reader find its sheet by name; taking the first
    // sheet would fail here.
    book.add_sheet("Notes").set_text(1, 1, "x");
    docs::Sheet& sheet = book.add_sheet("TOTAL");
    sheet.set_text(1, 1, "Shipment schedule");
    // Sheet rows and columns count from 1 while the vectors count from 0, hence the + 1 here and
    // the + 3 for lines, which start below the title and header rows.
    for (std::size_t c = 0; c < headers.size(); ++c) sheet.set_text(2, int(c) + 1, headers[c]);
    docs::CellStyle date_style;
    // A date in a workbook is a plain number, and only the number format marks it as a date.
    // Without this style the serial would reach the reader as an ordinary quantity.
    date_style.number_format = "yyyy-mm-dd";
    for (std::size_t r = 0; r < lines.size(); ++r) {
        for (std::size_t c = 0; c < lines[r].size(); ++c) {
            const Json& value = lines[r][c];
            const int row = int(r) + 3, col = int(c) + 1;
            // The JSON type of a value picks the kind of cell. A null matches no branch and leaves
            // no cell, as does a line that ends early, while an empty string gives a cell holding
            // three blanks. Both forms of emptiness therefore reach the reader.
            if (value.is_number()) {
                sheet.set_number(row, col, value.get<double>());
            } else if (value.is_object()) {  // {"date": serial}
                sheet.set_number(row, col, value["date"].get<double>());
                sheet.cell(row, col).set_style(date_style);
            } else if (value.is_string() && !value.get<std::string>().empty()) {
                sheet.set_text(row, col, value.get<std::string>());
            } else if (value.is_string()) {
                sheet.set_text(row, col, "   ");  // a blank text counts as empty
            }
        }
    }
    return book;
}

// The serial is wrapped in an object so that schedule_book can tell a date from a quantity; a bare
// number would be written without the date style.
Json serial(int year, int month, int day) { return Json{{"date", docs::datetime_to_serial({year, month, day})}}; }

// Builds an order through the same normalisation that production rows get, so the keys are tested
// on normalised fields. A row that the normaliser rejects becomes an empty object, which shows up
// as a failed expectation instead of an exception.
Record order_row(const std::string& id, const std::string& po, const std::string& style, const std::string& color,
                 const std::string& order_qty = "") {
    auto row = normalize_production_order_row(Json{{"record_id", id}, {"po_number", po}, {"style", style},
                                                   {"color", color}, {"order_qty", order_qty}});
    return row.value_or(Record::object());
}

}  // namespace

TEST(ProductionSchedule, HeadersAreRecognisedWithTheirBlanksCollapsedAndCaseKept) {
    // The expected maps go from field name to the column number, counted from 1. In the second
    // case the lower-case "style #" must be ignored: since a repeated header takes its last
    // column, accepting it would give style 2 instead of 1. "Cbm" in the last case is left out for
    // the same reason of case.
    struct Case {
        std::vector<std::string> headers;
        std::map<std::string, int> expected;
    } cases[] = {
        {{"Style  #", "PIC"}, {{"style", 1}, {"mr_pic", 2}}},
        {{" Style\t# ", "style #"}, {{"style", 1}}},
        {{"FTY", "Color", "FTY"}, {{"factory", 3}, {"color", 2}}},  // the last of a repeated header counts
        {{"G.WEIGHT", "NET  WEIGHT", "Cbm"}, {{"gross_weight", 1}, {"net_weight", 2}}},
    };
    for (const auto& c : cases) EXPECT_EQ(production_shipment_header_map(c.headers), c.expected) << c.headers[0];
}

TEST(ProductionSchedule, KeysOfStylesColoursAndOrders) {
    // A key is PO, style and colour, each normalised its own way: the PO is upper-cased with its
    // blanks collapsed, the style loses its blanks and a bracketed suffix, and the colour is
    // lower-cased, collapsed and also loses its suffix. Empty parts stay empty and do not void the
    // key.
    struct Case {
        const char* po;
        const char* style;
        const char* color;
        ShipmentMatchKey key;
    } cases[] = {
        {" po  123 ", "ABC123 (REPEAT)", "Navy (NVY)", {"PO 123", "ABC123", "navy"}},
        {"P1", "BLUE SHIRT 2", "  Light   Blue ", {"P1", "BLUESHIRT2", "light blue"}},
        {"P1", "", "", {"P1", "", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(production_shipment_match_key(c.po, c.style, c.color), c.key) << c.style;

    // An order with two colours matches each; one without a style matches nothing.
    auto keys = production_shipment_row_match_keys(order_row("1", "P1", "ABC123", "RED, NAVY / Black;"));
    // Four keys are the whole colour text plus its three parts, split at the comma, the slash and
    // the semicolon. The trailing semicolon adds no empty part. The count is asserted first
    // because the lines below index into the result.
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0], (ShipmentMatchKey{"P1", "ABC123", "red, navy / black;"}));
    EXPECT_EQ(keys[1], (ShipmentMatchKey{"P1", "ABC123", "red"}));
    EXPECT_EQ(keys[3], (ShipmentMatchKey{"P1", "ABC123", "black"}));
    EXPECT_TRUE(production_shipment_row_match_keys(Json{{"po_number", "P1"}, {"color", "RED"}}).empty());

    // The mark may stand in the style or in the colour, in either letter case, and as part of a
    // longer word.
    EXPECT_TRUE(production_shipment_row_is_cancelled("ABC Cancelled", ""));
    EXPECT_TRUE(production_shipment_row_is_cancelled("ABC", "Red CANCEL"));
    EXPECT_FALSE(production_shipment_row_is_cancelled("ABC", "Red"));
}

TEST(ProductionSchedule, LinesAreCarriedSkippedAndGroupedAsTheSheetHasThem) {
    // FTY, PIC, Style #, Color, PO, Order QTY, Shipped QTY, Ex-Fty PLAN, FINAL INS, ACTUAL EX-FTY, CARTON, ODD, CBM, NET, G
    auto book = schedule_book({
        {"Orlan VN", "Lan", "ABC123 (REPEAT)", "Navy (NVY)", "PO1", 250, 120, serial(2026, 9, 15), "15/09/2026", "",
         "-", 1, 1.25, "1,200", "50%"},
        {"", "", "ABC123", "Navy (NVY)", "PO1", 250, 130},  // carried factory and PIC: batch 2 of one group
        {"", "", "", "", "", "", ""},                         // blank: passed over
        {"", "", "TOTAL", "", "", "", 250},                  // a total line
        {"Estimate cbm", "", "", "", "", "", ""},             // a total line, whose factory is carried on
        {"", "Minh", "XYZ9", "Red", "PO2", 100, 100},         // factory carried from the total line
        {"Orlan CN", "", "XYZ9", "Red Cancelled", "PO2", 100, 1},
        {"Orlan CN", "", "", "Red", "PO2", 100, 1},           // no style
        {"GRAND TOTAL", "", "", "", "", "", 350},
    });
    ShipmentSchedule schedule = read_production_shipment_schedule(book);
    const ShipmentScheduleStats& s = schedule.stats;
    // The nine lines divide into 3 importable, 3 totals, 1 cancelled, 1 without a style and 1
    // blank line that no counter records.
    EXPECT_EQ(s.importable, 3);
    EXPECT_EQ(s.skipped_total, 3);
    // The three are the second navy line, the cancelled line and the line without a style. The
    // blank line and the totals also lack a PIC but are not counted, so those must be recognised
    // before the PIC is carried.
    EXPECT_EQ(s.carried_blank_pic, 3);  // counted before the cancelled and incomplete lines are skipped
    EXPECT_EQ(s.skipped_blank_pic, 0);
    EXPECT_EQ(s.skipped_cancelled, 1);
    EXPECT_EQ(s.skipped_missing_required, 1);
    ASSERT_EQ(schedule.groups.size(), 2u);
    const auto& navy = schedule.groups[0];
    EXPECT_EQ(navy.key, (ShipmentMatchKey{"PO1", "ABC123", "navy"}));
    EXPECT_EQ(navy.factory, "Orlan VN");
    EXPECT_EQ(navy.mr_pic, "Lan");
    EXPECT_EQ(navy.order_qty, "250");
    // Lines with the same key become batches of one group in sheet order, and the second line adds
    // to the group although its factory and PIC cells are blank.
    ASSERT_EQ(navy.batches.size(), 2u);
    const ShipmentBatch& first = navy.batches[0];
    EXPECT_EQ(first["ex_fty_date_plan"], "2026-09-15");
    EXPECT_EQ(first["final_inspection_date"], "15/09/2026");  // typed text stays as typed
    EXPECT_EQ(first["carton_qty"], "");                       // a lone hyphen
    EXPECT_EQ(first["cbm"], "1.25");
    // The thousands comma is dropped from typed text, so "1,200" is stored as 1200.
    EXPECT_EQ(first["net_weight"], "1200");
    // Only the percent sign is dropped; the value is not divided by 100.
    EXPECT_EQ(first["gross_weight"], "50");
    EXPECT_EQ(navy.batches[1]["ship_qty"], "130");
    // The reader has to remember the factory before it skips a total line. Skipping first would
    // leave "Orlan VN" here.
    EXPECT_EQ(schedule.groups[1].factory, "Estimate cbm");
    EXPECT_EQ(schedule.groups[1].mr_pic, "Minh");

    // Dates typed as text: trimmed, and a zero date is none.
    auto typed = read_production_shipment_schedule(
        schedule_book({{" F1 ", "Lan", "QQ1", " Red ", "PO5", "7", " 5 ", " 2026-10-01 ", "0", " 00:00:00 "}}));
    ASSERT_EQ(typed.groups.size(), 1u);
    EXPECT_EQ(typed.groups[0].factory, "F1");
    EXPECT_EQ(typed.groups[0].order_qty, "7");
    const ShipmentBatch& typed_batch = typed.groups[0].batches.at(0);
    // The batch keeps the colour as written, only trimmed; the lower-case form belongs to the
    // group's key.
    EXPECT_EQ(typed_batch["color"], "Red");
    EXPECT_EQ(typed_batch["ship_qty"], "5");
    EXPECT_EQ(typed_batch["ex_fty_date_plan"], "2026-10-01");
    EXPECT_EQ(typed_batch["final_inspection_date"], "");
    EXPECT_EQ(typed_batch["actual_ex_fty"], "");

    // No PIC anywhere yet: the line is skipped as such.
    auto no_pic = read_production_shipment_schedule(schedule_book({{"F", "", "A1", "Red", "P", 1}}));
    EXPECT_EQ(no_pic.stats.skipped_blank_pic, 1);
    EXPECT_TRUE(no_pic.groups.empty());
}

TEST(ProductionSchedule, BadWorkbooksGiveTheReadersText) {
    std::vector<std::string> without_pic = SCHEDULE_HEADERS;
    without_pic.erase(without_pic.begin() + 1);
    std::vector<std::string> lower = SCHEDULE_HEADERS;
    // Headers that differ only in letter case count as absent. The message names po_number before
    // style although the style column comes first in the sheet, so its order does not follow the
    // columns.
    lower[2] = "style #";
    lower[4] = "Po";
    struct Case {
        docs::Workbook book;
        std::string message;
    } cases[] = {
        {schedule_book({}, without_pic), "Shipment schedule is missing required column(s): mr_pic"},
        {schedule_book({}, lower), "Shipment schedule is missing required column(s): po_number, style"},
    };
    docs::Workbook other;
    // The name differs from TOTAL in letter case and by a trailing blank, so a lookup that forgave
    // both would find this sheet and not throw.
    other.add_sheet("Total ").set_text(2, 1, "FTY");
    try {
        read_production_shipment_schedule(other);
        // Reached only when nothing was thrown. The try block is used instead of a plain throw
        // check because the text itself is compared.
        ADD_FAILURE() << "read a workbook without TOTAL";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Sheet 'TOTAL' was not found.");
    }
    for (auto& c : cases) {
        try {
            read_production_shipment_schedule(c.book);
            ADD_FAILURE() << c.message;
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }

    // Files: cut in half, an old-format workbook renamed: the reader's own text, never a crash.
    test::TempDir dir;
    docs::write_xlsx(schedule_book({{"F", "P", "A1", "Red", "PO", 1}}), dir / "whole.xlsx");
    // The whole file is read first, which shows that a failure on the half comes from the cut and
    // not from the workbook.
    EXPECT_EQ(read_production_shipment_schedule_file(dir / "whole.xlsx").groups.size(), 1u);
    std::string bytes = test::read_file_text(dir / "whole.xlsx");
    // An xlsx file is a zip archive with its directory at the end, so the first half has lost the
    // index of its entries.
    test::write_file(dir / "half.xlsx", bytes.substr(0, bytes.size() / 2));
    // The contents are in the old binary format and only the name says xlsx.
    test::write_biff8_xls(dir / "old.xlsx", {{"TOTAL", {{2, 1, std::string("FTY")}}}});
    for (const char* name : {"half.xlsx", "old.xlsx"}) {
        try {
            read_production_shipment_schedule_file(dir / name);
            ADD_FAILURE() << name;
        } catch (const std::exception& error) {
            EXPECT_FALSE(std::string(error.what()).empty()) << name;
        }
    }
}

TEST(ProductionSchedule, GroupsMatchOrdersAndSetBatchesColoursAndOrderQuantity) {
    auto book = schedule_book({
        {"F1", "Lan", "ABC123", "Red", "PO1", 300, 100},
        {"F3", "Kim", "ABC123", "Navy (NVY)", "PO1", 300, 40},
        {"F3", "Kim", "ABC123", "Navy (NVY)", "PO1", 300, 60},
        {"F2", "Hoa", "ABC123", "Red", "PO1", 300, 5},  // same key as the first line: its batch 2
        {"F1", "Lan", "ZZZ1", "Red", "PO9", 10, 10},    // no order
    });
    // The lines form three groups in order of first appearance: red with 100 and 5, navy with 40
    // and 60, and the PO9 group.
    ShipmentSchedule schedule = read_production_shipment_schedule(book);
    Record both = order_row("o1", "PO1", "ABC123", "RED, NAVY");
    Record again = order_row("o2", "PO1", "ABC123", "RED");  // the first order keeps the key
    Record empty_qty = order_row("o3", "PO1", "ABC123", "Navy");
    // The order of the pointers decides who gets a key. The first order lists both colours and so
    // claims the red and navy groups, leaving the other two orders without an entry.
    ShipmentImportPlan plan = plan_production_shipment_import(schedule, {&both, &again, &empty_qty});
    EXPECT_EQ(plan.unmatched, 1);
    // Counts batches, not groups or orders: two from red and two from navy.
    EXPECT_EQ(plan.imported, 4);
    ASSERT_EQ(plan.entries.size(), 1u);
    const ShipmentImportEntry& entry = plan.entries[0];
    EXPECT_EQ(entry.record_id, "o1");
    // The red group keeps F1 from its first line despite its later F2 line; the navy group is
    // applied after it and leaves F3.
    EXPECT_EQ(entry.changes["factory"], "F3");  // the last group's; a group's is its first line's
    EXPECT_EQ(entry.order_qty, "300");
    Json batches = Json::parse(json_text(entry.changes["ex_factory_schedule_json"]));
    // Numbering runs on across the groups of an order: red 100 and 5 become batches 1 and 2, navy
    // 40 and 60 become 3 and 4.
    ASSERT_EQ(batches.size(), 4u);
    EXPECT_EQ(batches[0]["batch_no"], "1");
    EXPECT_EQ(batches[1]["ship_qty"], "5");
    EXPECT_EQ(batches[3]["batch_no"], "4");
    // The reader's stored forms taken as they are give the text that reading each value again gives.
    std::vector<Json> read_again;
    for (const auto& group : schedule.groups)
        if (std::get<0>(group.key) == "PO1")
            for (const auto& batch : group.batches) {
                Record fields = Record::object();
                // batch_no is left out because the dump numbers the batches itself; the expected
                // text already carries 1 to 4.
                for (const auto& key : PRODUCTION_EX_FACTORY_SCHEDULE_COLUMNS())
                    if (key != "batch_no") fields[key] = batch[key];
                read_again.push_back(fields);
            }
    EXPECT_EQ(entry.changes["ex_factory_schedule_json"], dump_production_ex_factory_schedule(read_again));
    Record colors = load_production_color_quantity_map(Json{{"color_quantity_json", entry.changes["color_quantity_json"]}});
    // The quantities are summed per colour, 100 + 5 for red and 40 + 60 for navy. These keys are
    // lower-cased but keep the bracketed suffix, unlike the match key, where the same colour is
    // just "navy".
    EXPECT_EQ(colors["red"]["ship_qty"], "105");
    EXPECT_EQ(colors["navy (nvy)"]["ship_qty"], "100");

    // The body carries only the matched order, and the list shows the overlay over it.
    Json body = production_shipment_import_body(plan);
    ASSERT_EQ(body["items"].size(), 1u);
    EXPECT_EQ(body["items"][0]["order"]["style"], "ABC123");
    Record overlay = entry.changes;
    overlay["record_id"] = "o1";
    // The plan holds the order quantity beside the changes, not among them, so the overlay has to
    // be given it along with the record id.
    overlay["order_qty"] = "300";
    Record shown = production_order_after_import(both, overlay);
    // The sum of all four batches: 100 + 5 + 40 + 60.
    EXPECT_EQ(shown["ship_qty"], "205");
    EXPECT_EQ(shown["order_qty"], "300");
    EXPECT_EQ(shown["mr_pic"], "Kim");
}

// The loader and the totals function supply the expected values, so no sum is written by hand and
// a new text can be added to the list as it is. Malformed texts are held to the same rule: the row
// must end up as the loader's reading of them implies.
TEST(ProductionSchedule, BatchTotalsOfAnyScheduleTextAreThoseOfItsLoadedBatches) {
    // Plain texts are summed in place; every other text the general way: both give the loaded batches' totals.
    const std::vector<std::string> texts = {
        R"([{"batch_no":"1","color":"Red","ex_fty_date_plan":"2026-09-15","ship_qty":"100","cbm":"1.25"},)"
        R"({"batch_no":"2","color":"Red","ex_fty_date_plan":"2026-09-20","ship_qty":"007","cbm":"0.5"}])",
        R"( [ { "ship_qty" : " 40 " , "carton_qty":"1,200", "net_weight":"50%", "gross_weight":"-5" } ,
              {"ship_qty":"abc","odd_carton_qty":"","actual_ex_fty":"00:00:00","final_inspection_date":"0"} ] )",
        R"([{"ship_qty":"10","ship_qty":"25","color":"  "},{},{"color":"","ship_qty":""},{"color":"Navy"}])",
        R"([{"color":"Red \"A\"","ship_qty":"5"},{"color":"Đỏ","ship_qty":"6","cbm":"0.33333"}])",
        R"([{"ship_qty":12,"cbm":1.5},{"ship_qty":"3","extra":{"x":"1"}}])",
        R"([{"ship_qty":"3","ex_fty_date_plan":"15/09/2026"},{"ship_qty":"4","ex_fty_date_plan":" 2026-01-02 "}])",
        R"([{"ship_qty":"1234567890123456789","cbm":"1e3"}])",
        R"([{"cbm":"1.25","net_weight":"0.1","gross_weight":"12.3456","carton_qty":"2.50","ship_qty":"  "},)"
        R"({"cbm":"0.0000","net_weight":"1.23456","gross_weight":".5","carton_qty":"5.","odd_carton_qty":"  7.75  "},)"
        R"({"cbm":"99999999999.9999","net_weight":"1.2.3","gross_weight":"1. 5","carton_qty":"0.3","ship_qty":"-2.5"}])",
        R"(  [{"cbm":"0.7"},{"cbm":"0.1"},{"cbm":"0.2"}]  )",
        R"([])", R"([{"ship_qty":"3"},])", R"([{"ship_qty":"3"})", R"({"ship_qty":"3"})", R"([{"ship_qty":"3"}] x)",
        R"(["3"])", R"([{"ship_qty":"3"}][])",
    };
    for (const auto& text : texts) {
        // The row starts with a quantity and a date that none of the texts contain, so it shows
        // whether each was replaced or left alone.
        Record row{{"ex_factory_schedule_json", text}, {"ship_qty", "999"}, {"actual_ex_fty", "2020-01-01"}};
        Record expected = row;
        // When the loader finds no batches, as for "[]", the expected row stays equal to the
        // original and 999 must survive.
        if (auto batches = load_production_ex_factory_schedule(row); !batches.empty()) {
            Record totals = production_ex_factory_schedule_totals(batches);
            // Numeric totals replace the row's values even when they are empty, whereas the dates
            // below replace them only when a batch supplies one. The first text has no
            // actual_ex_fty, so 2020-01-01 stays while ship_qty changes.
            for (const auto& key : PRODUCTION_EX_FACTORY_SCHEDULE_NUMERIC_KEYS()) expected[key] = totals[key];
            for (const char* key : {"ex_fty_date_plan", "actual_ex_fty", "final_inspection_date"})
                if (!json_text(totals[key]).empty()) expected[key] = totals[key];
        }
        // Changes the row in place, so the expected copy has to be built before this call.
        apply_production_ex_factory_schedule_totals(row);
        EXPECT_EQ(row, expected) << text;
    }
}

TEST(ProductionReport, RowsHeadingsWidthsAndCells) {
    const auto& columns = PRODUCTION_REPORT_COLUMNS();
    ASSERT_EQ(columns.size(), 33u);
    EXPECT_EQ(columns[0], (std::pair<std::string, std::string>{"image_path", "Image"}));
    EXPECT_EQ(columns[1].second, "Export");
    EXPECT_EQ(columns[32].second, "Latest User");
    // The widths fit the heading's length plus 2, kept between 12 and 28: 21 characters give 23,
    // the 5 of "Buyer" are raised to 12, and the 40 of the long heading are cut to 28.
    struct Width {
        const char* heading;
        double width;
    } widths[] = {{"Final inspection date", 23}, {"Buyer", 12}, {"Image", 12}, {"Over/Short ship qty", 21},
                  {"An exceedingly long heading for a column", 28}};
    for (const auto& w : widths) EXPECT_EQ(production_report_column_width(w.heading), w.width) << w.heading;

    // 10 shown, 3 of them ticked and 2 more ticked but hidden: 3 rows in shown order.
    std::vector<Record> all;
    // The vector is filled completely before any address is taken, since a later push_back could
    // move the records and leave the pointers in shown dangling.
    for (int i = 0; i < 12; ++i) all.push_back(Record{{"record_id", "r" + std::to_string(i)}});
    std::vector<const Record*> shown;
    // Shown runs from r9 down to r0, which leaves r10 and r11 hidden and makes the shown order
    // differ from the order of the ticks.
    for (int i = 9; i >= 0; --i) shown.push_back(&all[std::size_t(i)]);
    auto ticked = production_report_rows(shown, {"r2", "r7", "r5", "r10", "r11"});
    ASSERT_EQ(ticked.size(), 3u);
    // Compared by address: the rows returned are the caller's own records, not copies. The ticks
    // r2, r7, r5 come back as r7, r5, r2.
    EXPECT_EQ(ticked[0], &all[7]);
    EXPECT_EQ(ticked[2], &all[2]);
    // With only a hidden record ticked, the report falls back to all ten shown rows.
    EXPECT_EQ(production_report_rows(shown, {"r11"}).size(), 10u);

    // Each value tries a different way from stored text to cell: numbers that read and one that
    // does not, an ISO date, a date with slashes, a percentage and a date with a time.
    Record row{{"image_path", "/p/a.png"}, {"order_qty", "250"}, {"ship_qty", "abc"}, {"ex_fty_date_plan", "2026-09-15"},
               {"po_date", "15/09/2026"}, {"over_short_ship_percent", "-2.5%"}, {"updated_at", "2026-09-15 10:00:00"},
               {"cbm", "1.25"}};
    test::TempDir dir;
    write_production_report_workbook(dir / "report.xlsx", {row});
    docs::Workbook back = docs::read_xlsx(dir / "report.xlsx");
    const docs::Sheet* sheet = back.sheet("Production");
    // Stops the test here if the sheet is absent, because the lambda below dereferences the
    // pointer.
    ASSERT_NE(sheet, nullptr);
    // Finds a cell of the single data row, row 2, by field name, so the checks do not depend on
    // column positions. A field that is not among the columns gives null.
    auto at = [&](const char* field) -> const docs::Cell* {
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (columns[c].first == field) return sheet->find(2, int(c) + 1);
        return nullptr;
    };
    EXPECT_EQ(sheet->find(1, 1)->text(), "Image");
    EXPECT_EQ(sheet->column_width(1), 12);
    EXPECT_EQ(at("image_path")->text(), "/p/a.png");
    // Text that reads as a number is stored as a real numeric cell, which a spreadsheet can add
    // up.
    EXPECT_EQ(at("order_qty")->number(), 250);
    EXPECT_EQ(at("cbm")->number(), 1.25);
    EXPECT_EQ(at("ship_qty")->text(), "abc");  // does not read: as stored
    // Asserted because the next line dereferences the number and the converted date, which need a
    // date cell.
    ASSERT_TRUE(at("ex_fty_date_plan")->is_date());
    EXPECT_EQ(docs::date_text(*docs::serial_to_datetime(*at("ex_fty_date_plan")->number())), "2026-09-15");
    // Only the plain ISO date became a date cell. The date with slashes, the percentage and the
    // timestamp stay as text, even though the timestamp begins with an ISO date.
    EXPECT_EQ(at("po_date")->text(), "15/09/2026");
    EXPECT_EQ(at("over_short_ship_percent")->text(), "-2.5%");
    EXPECT_EQ(at("updated_at")->text(), "2026-09-15 10:00:00");
    EXPECT_EQ(at("select_flag"), nullptr);
}
