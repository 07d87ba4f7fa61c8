// The sample room's report workbook read into records, the changes a
// re-import makes, the month's weeks and attendance, the report data and the
// performance workbook read back from a real file.
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "docs/xlsx/zip_archive.h"
#include "domain/samples/attendance_rules.h"
#include "domain/samples/editor.h"
#include "domain/samples/performance_workbook.h"
#include "domain/samples/report_data.h"
#include "domain/samples/report_import.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace moravel::domain::samples {
namespace {

// The position in this list is the column that test rows fill, so inserting or moving a header
// shifts the data of the tests below. The two spaces in the last header are deliberate input for
// the loose header match.
const std::vector<std::string> REPORT_HEADERS = {"NO.",  "Style#", "Description", "Person in charge", "Type",
                                                 "Color", "Size",  "Requested Quantity", "Sample Complete Deadline",
                                                 "Finishing date", "Product  status"};

// Builds a sheet with the headers in row 1 and the data from row 2. Numbers and strings keep their
// cell type, which matters because the import reads 7.9 and "12" by different routes. Any other
// value, such as null, leaves its cell unset, and a short row leaves its remaining columns unset.
docs::Sheet report_sheet(const std::string& title, const std::vector<std::vector<Json>>& rows) {
    docs::Sheet sheet;
    sheet.name = title;
    for (std::size_t col = 0; col < REPORT_HEADERS.size(); ++col)
        sheet.set_text(1, static_cast<int>(col) + 1, REPORT_HEADERS[col]);
    int r = 2;
    for (const auto& row : rows) {
        for (std::size_t col = 0; col < row.size(); ++col) {
            const Json& value = row[col];
            if (value.is_number()) sheet.set_number(r, static_cast<int>(col) + 1, value.get<double>());
            else if (value.is_string()) sheet.set_text(r, static_cast<int>(col) + 1, value.get<std::string>());
        }
        // The row number moves on even when nothing was written, so an empty input row leaves a
        // real gap in the sheet.
        ++r;
    }
    return sheet;
}

// The reference data the import matches against: one known style with its name and picture, and
// the people of each role. "Lan" is listed both as sewer and under ie_pic, so tests can show which
// role wins.
SampleReportLookups lookups() {
    std::map<std::string, std::vector<std::string>, std::less<>> people = {
        {"mr_pic", {"Mai Anh"}}, {"pattern_pic", {"Tuan"}}, {"sewer_pic", {"Lan", "Hoa"}}, {"ie_pic", {"Lan"}}};
    return build_sample_report_lookups({{"AB12", "Known style", "AB12 Known", "/pics/ab12.png", ""}}, people);
}

TEST(SampleReportImport, SheetTitles) {
    // A title needs a known month name, white space and a four-digit year; case and the kind of
    // white space don't matter. "SEPT" is accepted but "AUGU" isn't, so a name can't be cut off at
    // any length.
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"AUG 2026", "202608"}, {"Aug  2026", "202608"}, {" jul\t2026 ", "202607"}, {"SEPT 2025", "202509"},
        {"September 2025", "202509"}, {"Summary", std::nullopt}, {"AUG", std::nullopt}, {"AUGU 2026", std::nullopt},
        {"AUG 26", std::nullopt}, {"ÄUG 2026", std::nullopt}, {"AUG-2026", std::nullopt}};
    for (const auto& [title, prefix] : cases) EXPECT_EQ(sample_report_sheet_prefix(title), prefix) << title;
    // The key only tidies white space and keeps the letters' case. It is the name under which
    // import choices are listed and selected.
    EXPECT_EQ(sample_report_sheet_key("  Aug   2026 "), "Aug 2026");
}

TEST(SampleReportImport, NumbersStylesAndSkippedRows) {
    const docs::Sheet sheet = report_sheet("Aug  2026", {
        {7, "ab-12\nsecond", "Dress"},             // 007, the first style line normalised
        {7.9, "CD3"},                              // cut toward zero: 007 again
        {"12", "EF4"},                             // a number as text
        {"x", "GH5"},                              // not a number: skipped
        {Json(), Json(), Json(), Json(), Json()},  // empty: skipped
        {3, "  \n "},                              // no style: skipped
        {"1e400", "KL1"},                          // out of range: skipped
    });
    // The title gives the prefix "202608" and the first column the counter, so 7 becomes
    // 202608007.
    const std::vector<Record> rows = parse_sample_report_sheet_rows(sheet, "2026-08-01 10:00:00", lookups());
    // Stops the test when the count is wrong, because the lines below index the rows directly.
    // Three of the seven rows qualify.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["request_number"], "202608007");
    EXPECT_EQ(rows[0]["style_code"], "AB12");
    // For a known style the stored name wins over the sheet's description "Dress".
    EXPECT_EQ(rows[0]["style_name"], "Known style");
    EXPECT_EQ(rows[0]["image"], "/pics/ab12.png");
    // Checks only the length, 36 characters as in the text form of a UUID, because the value
    // itself isn't predictable.
    EXPECT_EQ(rows[0]["record_id"].get<std::string>().size(), 36u);
    // Two rows may carry the same request number: 7 and 7.9 both end as 007, and the parser keeps
    // both.
    EXPECT_EQ(rows[1]["request_number"], "202608007");
    EXPECT_EQ(rows[1]["style_name"], "");  // unknown style without a description
    EXPECT_EQ(rows[2]["request_number"], "202608012");
    // The optional filter compares complete request numbers, prefix included; without it, every
    // usable row is returned.
    const std::set<std::string> only = {"202608012"};
    EXPECT_EQ(parse_sample_report_sheet_rows(sheet, "s", lookups(), &only).size(), 1u);
    // The row is usable in itself, but without a month in the title there is no prefix for its
    // number, so the sheet gives nothing.
    EXPECT_TRUE(parse_sample_report_sheet_rows(report_sheet("Summary", {{1, "AB12"}}), "s", lookups()).empty());
}

TEST(SampleReportImport, ColourSizeAndQuantityLines) {
    struct Case {
        const char *color, *size, *quantity;
        // In order: colours, sizes, quantities, their total and the number of lines. The first
        // three are line lists of equal length, so two rows without a size appear as a single line
        // break.
        ReportItemLines expected;
    };
    // Quantities may sit in the colour, size or quantity column. "4\n6" has a line for both sizes
    // and so replaces their 1 and 2, total 10. A lone "10" doesn't match two sizes, so 1 and 2
    // stay and the total is 3. One colour against two sizes is repeated for both, and "2.50" is
    // shortened to "2.5".
    const std::vector<Case> cases = {
        {"Red = 2\nBlue = 3", "", "", {"Red\nBlue", "\n", "2\n3", "5", 2}},
        {"Navy", "S (2 pcs)\nM (1 pcs)", "", {"Navy\nNavy", "S\nM", "2\n1", "3", 2}},
        {"", "S = 1\nM = 2", "4\n6", {"\n", "S\nM", "4\n6", "10", 2}},
        {"", "S = 1\nM = 2", "10", {"\n", "S\nM", "1\n2", "3", 2}},
        {"Red, 2.50 PCS", "", "", {"Red", "", "2.5", "2.5", 1}},
        {"Red 5.0 pieces", "M", "", {"Red", "M", "5", "5", 1}},
        {"Red 5", "M", "7", {"Red 5", "M", "7", "7", 1}},  // a number without its unit word is part of the value
        {"", "", "", {"", "", "", "", 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_sample_report_items(c.color, c.size, c.quantity), c.expected)
            << c.color << " | " << c.size << " | " << c.quantity;
    // A hostile line ends in bounded time as a value without quantity.
    const std::string long_line(200000, '=');
    EXPECT_EQ(split_sample_report_quantity_line(long_line).quantity, "");
}

TEST(SampleReportImport, PeopleDatesAndCarriedFields) {
    // The person cell mixes roles: its lines are compared with the lookups without regard to case,
    // a quantity after the name is cut off, and the unknown "Nobody" is left out.
    docs::Sheet sheet = report_sheet("AUG 2026", {{1, "AB12", "Dress", "mai anh\nLan: 5\nNobody\nHoa = 2", "Proto",
                                                   "Red", "M", "2", "8/5/2026", "2026-8-9 text", "Sewing"}});
    const std::vector<Record> rows = parse_sample_report_sheet_rows(sheet, "stamp", lookups());
    ASSERT_EQ(rows.size(), 1u);
    const Record& row = rows[0];
    // The spelling comes from the lookup, not from the sheet's "mai anh".
    EXPECT_EQ(row["mr_pic"], "Mai Anh");
    EXPECT_EQ(row["sewer_pic"], "Lan");  // Lan is a sewer first; Hoa comes after the sewer was found
    // "Lan" is also listed under this role, but a name already used for the sewer isn't used
    // again.
    EXPECT_EQ(row["ie_pic"], "");
    // The 5 in "Lan: 5" isn't taken over; the assignment is created with an empty quantity.
    EXPECT_EQ(row["sewer_assignments"], R"([{"sewer":"Lan","quantity":""}])");
    // The import reads slashes month first, so 8/5 is 5 August. The deadline parser and the report
    // data read them day first, so the formats must not be mixed up.
    EXPECT_EQ(row["deadline"], "2026-08-05");
    // The date at the start is padded to two digits and the text after it is kept.
    EXPECT_EQ(row["finishing_date"], "2026-08-09 text");
    EXPECT_EQ(row["product_status"], "Sewing");  // found by its loose header
    EXPECT_EQ(row["sample_item_styles"], "AB12");
    // The import lists here which fields the sheet really supplied. A re-import depends on it to
    // tell an empty value in the report from a field the report says nothing about.
    const Json carried = row[SAMPLE_REPORT_CARRIED_KEY];
    for (const char* key : {"deadline", "mr_pic", "sewer_pic", "color", "product_status", "description"})
        EXPECT_NE(std::find(carried.begin(), carried.end(), Json(key)), carried.end()) << key;
    // Four of these have no column in the sheet. "pattern_pic" is missing because no name in the
    // person cell belongs to that role, so a stored value wouldn't be overwritten with an empty
    // one.
    for (const char* key : {"remark", "material_checklist", "pattern_pic", "sample_quality", "material_date"})
        EXPECT_EQ(std::find(carried.begin(), carried.end(), Json(key)), carried.end()) << key;
}

TEST(SampleReportImport, ReImportChangesOnlyWhatTheReportCarries) {
    const docs::Sheet sheet = report_sheet("AUG 2026", {{1, "AB12", "Dress", "Lan", "Proto", "Red", "M", "2",
                                                          "2026-08-20", "", ""}});
    // Checked access makes a missing row fail the test with an exception instead of reading past
    // the end.
    const Record imported = parse_sample_report_sheet_rows(sheet, "stamp", lookups()).at(0);
    // The stored record starts as a completed copy of the import, so the differences below are
    // exactly the ones set by hand.
    Record stored = complete_sample_record(imported);
    // The list of carried fields must come from the imported side alone.
    stored.erase(SAMPLE_REPORT_CARRIED_KEY);
    // The import made its own id for this row; a different id must not count as a change.
    stored["record_id"] = "kept";
    stored["remark"] = "typed in the editor";
    stored["material_checklist"] = R"({"label":{"checked":true,"comment":""}})";
    // The report's own assignment has an empty quantity, so this and the display text below differ
    // from the import although the sewer is the same.
    stored["sewer_assignments"] = R"([{"sewer":"Lan","quantity":"2"}])";
    stored["sewer_pic"] = "Lan: 2";
    stored["sample_quality"] = "Approved";
    // Equal: nothing to change, and the sewer's quantity typed in the editor stays.
    EXPECT_TRUE(sample_report_import_changes(stored, imported).empty()) << sample_report_import_changes(stored, imported);
    // The deadline moved: only it changes.
    Record moved = imported;
    // Only this field is altered, and the comparison below is on the whole result, so any edited
    // field that leaked in would fail it.
    moved["deadline"] = "2026-08-25";
    EXPECT_EQ(sample_report_import_changes(stored, moved), (Record{{"deadline", "2026-08-25"}}));
    // Another sewer: the sewer and its assignment follow.
    Record other = imported;
    // The display text and the structured assignment describe the same sewer and are moved
    // together, as a real import would deliver them.
    other["sewer_pic"] = "Hoa";
    other["sewer_assignments"] = R"([{"sewer":"Hoa","quantity":""}])";
    const Record changes = sample_report_import_changes(stored, other);
    // Reading with a default turns a missing key into a plain mismatch; indexing a constant record
    // with a missing key isn't defined.
    EXPECT_EQ(changes.value("sewer_pic", ""), "Hoa");
    EXPECT_FALSE(changes.contains("remark"));
}

TEST(SampleRoomAttendance, WeeksKeysAndNames) {
    // Weeks run from Sunday to Saturday and are cut at the month's edges. 1 August 2026 is a
    // Saturday, so the first week is a single day and the month has six. February 2026 starts on a
    // Sunday and has exactly four, and the leap year 2024 ends on the 29th.
    const std::vector<std::tuple<int, int, std::vector<MonthWeek>>> cases = {
        {2026, 8, {{1, 1}, {2, 8}, {9, 15}, {16, 22}, {23, 29}, {30, 31}}},
        {2026, 2, {{1, 7}, {8, 14}, {15, 21}, {22, 28}}},
        {2024, 2, {{1, 3}, {4, 10}, {11, 17}, {18, 24}, {25, 29}}},
    };
    for (const auto& [year, month, weeks] : cases) EXPECT_EQ(sample_room_month_weeks(year, month), weeks) << month;
    const auto august = sample_room_month_weeks(2026, 8);
    // Weeks count from 1, which leaves 0 free to mean a day outside the month.
    EXPECT_EQ(sample_room_week_index(1, august), 1);
    EXPECT_EQ(sample_room_week_index(2, august), 2);
    EXPECT_EQ(sample_room_week_index(32, august), 0);
    EXPECT_EQ(sample_room_attendance_setting_key(2026, 8), "sample_room_performance_attendance_202608");
    EXPECT_EQ(normalize_sample_room_worker_name("  Lan: 5\nx"), "Lan");
    // With nothing before the colon, the text stays whole instead of giving an empty name.
    EXPECT_EQ(normalize_sample_room_worker_name(":5"), ":5");
    // Quantities are cut off before names are compared, so "Lan: 2" and "lan" are one worker under
    // the first spelling.
    EXPECT_EQ(sample_room_report_worker_options({"Lan: 2", "lan", "Hoa", ""}), (std::vector<std::string>{"Lan", "Hoa"}));
    EXPECT_EQ(sample_room_month_of_search("202608"), std::make_pair(2026, 8));
    // Six digits aren't enough: month 13 is refused, and so is year 0 below.
    EXPECT_EQ(sample_room_month_of_search("202613"), std::nullopt);
    EXPECT_EQ(sample_room_month_of_search("000008"), std::nullopt);
}

TEST(SampleRoomAttendance, DayCountsAndTheirRefusals) {
    // The comma is a decimal sign here, so "4,5" is four and a half days, whereas the sample
    // quantity parser treats a comma as a thousands separator.
    const std::vector<std::pair<const char*, double>> numbers = {
        {"4,5", 4.5}, {"4.5", 4.5}, {" 5 days", 5}, {"", 0}, {"none", 0}, {"-2", 2}};
    for (const auto& [text, number] : numbers) EXPECT_DOUBLE_EQ(sample_room_attendance_number(text), number) << text;
    EXPECT_EQ(sample_room_attendance_entry_error("Worker 1", 2, 0, "4,5"), std::nullopt);
    // No value means the entry is accepted, and an empty cell is acceptable too.
    EXPECT_EQ(sample_room_attendance_entry_error("Worker 1", 2, 0, ""), std::nullopt);
    // The arguments are worker, week, column and typed text, where column 0 is named "Working" and
    // 1 "Sat" in the message. 8 is over the limit of 7 days.
    EXPECT_EQ(sample_room_attendance_entry_error("Worker 1", 2, 0, "8"), "Worker 1 W2 Working: a week has at most 7 days.");
    // The number parser alone would turn such text into 0, so the entry check has to refuse it
    // before it is counted as no attendance.
    EXPECT_EQ(sample_room_attendance_entry_error("Worker 1", 3, 1, "abc"), "Worker 1 W3 Sat: please type a number of days.");
}

TEST(SampleRoomAttendance, MergeKeepsOthersAndNamesConflicts) {
    // Stored attendance nests worker, then week as text, then field. A change in the calls below
    // lists worker, week, field, the text loaded and the text typed.
    const Json stored = {{"year", 2026}, {"month", 8},
                         {"rows", {{"Worker 1", {{"2", {{"working_day", "5"}}}}}, {"Worker 2", {{"1", {{"leave", "1"}}}}}}}};
    // A loaded Worker 1's week 2 as "5" and types 4; B's Worker 2 entry is untouched.
    AttendanceMerge merge = merge_sample_room_attendance(stored, 2026, 8, {{"Worker 1", "2", "working_day", "5", "4"}});
    // The loaded "5" still equals the stored value, so nobody changed the cell in between and the
    // 4 may be written.
    EXPECT_TRUE(merge.conflicts.empty());
    EXPECT_EQ(merge.month["rows"]["Worker 1"]["2"]["working_day"], "4");
    EXPECT_EQ(merge.month["rows"]["Worker 2"]["1"]["leave"], "1");
    // The same cell loaded empty by another: a conflict naming it.
    merge = merge_sample_room_attendance(stored, 2026, 8, {{"Worker 1", "2", "working_day", "", "3"}});
    // The cell was loaded empty but now holds 5, and 3 differs from both, so writing it would lose
    // the other person's entry. The cell is named the way the entry errors name it.
    EXPECT_EQ(merge.conflicts, (std::vector<std::string>{"Worker 1 W2 Working"}));
    // The same text typed by both is no conflict.
    merge = merge_sample_room_attendance(stored, 2026, 8, {{"Worker 1", "2", "working_day", "", "5"}});
    EXPECT_TRUE(merge.conflicts.empty());
    // A change for week 9 throws instead of being skipped or moved to another week.
    EXPECT_THROW(attendance_changes_from_json(Json::array({{{"worker", "A"}, {"week", "9"}, {"field", "leave"}}})),
                 std::invalid_argument);
    // Lays the stored entries over a blank grid for the listed workers. "New" has nothing stored
    // but still gets empty cells, so a caller can read a cell without first testing that it
    // exists.
    const Record grid = sample_room_attendance_for_workers(2026, 8, {"Worker 1", "New"}, stored);
    EXPECT_EQ(grid["rows"]["Worker 1"]["2"]["working_day"], "5");
    EXPECT_EQ(grid["rows"]["New"]["6"]["saturday"], "");
    // Six entries, matching the six weeks of August 2026 checked above.
    EXPECT_EQ(grid["rows"]["New"].size(), 6u);
}

// Builds a finished sample for the report tests. The date and sewer texts go in unchecked, so a
// test can pass "soon" or an empty sewer. The defaults put a sample under the buyer Duvidu and the
// type FIT unless a test says otherwise.
Record finished(const std::string& number, const std::string& date, const std::string& total, const std::string& sewers,
                const std::string& buyer = "Duvidu", const std::string& type = "FIT") {
    return Record{{"request_number", number}, {"style_code", "ST" + number}, {"finishing_date", date},
                  {"total_quantity", total},  {"sewer_pic", sewers},         {"buyer", buyer},
                  {"sample_type", type},      {"size", "S\nM"},               {"remark", "r"}};
}

TEST(SampleRoomReportData, DatesBucketsAndWarnings) {
    // Slashes are read day first, and month first when the second number can't be a month, as in
    // 12/31. A time after the date is ignored, and 30 February gives no date.
    const std::vector<std::pair<const char*, std::optional<CalendarDate>>> dates = {
        {"05/08/2026", CalendarDate{2026, 8, 5}}, {"12/31/2026", CalendarDate{2026, 12, 31}},
        {"2026-08-05 10:11", CalendarDate{2026, 8, 5}}, {"2026-08-05T10:11:12+07:00", CalendarDate{2026, 8, 5}},
        {"2026-8-5", CalendarDate{2026, 8, 5}}, {"", std::nullopt}, {"soon", std::nullopt}, {"2026-02-30", std::nullopt}};
    for (const auto& [text, date] : dates) EXPECT_EQ(parse_sample_report_date_value(text), date) << text;
    // Several types share a bucket: "TOP" and "AD sample" both count as TOP-AD, and "SHIPPING"
    // counts as PP. Case and extra text don't matter, so "fit 2" is FIT.
    const std::vector<std::pair<const char*, const char*>> types = {
        {"SHIPPING", "PP"}, {"Test", "Test - Shipping"}, {"Bulk", "Other"}, {"fit 2", "FIT"}, {"Proto", "Proto"},
        {"TOP", "TOP-AD"}, {"AD sample", "TOP-AD"}};
    for (const auto& [type, bucket] : types) EXPECT_EQ(sample_room_report_type_bucket(type), bucket) << type;
    EXPECT_EQ(sample_room_buyer_bucket(" duviDU "), "Duvidu");
    EXPECT_EQ(sample_room_buyer_bucket("npg"), "NPG");
    EXPECT_EQ(sample_room_buyer_bucket(""), "Other brand");

    const std::vector<Record> samples = {
        finished("1", "2026-08-01", "10", "A"),             // week 1, the whole total
        finished("2", "2026-08-02", "10", "A: 4\nB"),        // needs allocation: A 4, B 0, 6 unassigned
        finished("3", "2026-08-09", "10", "A: 6\nB: 6"),     // differs: 12 and 10
        finished("4", "2026-08-10", "5", "C: 5", "npg"),     // not in the report: unassigned, warned
        finished("5", "2026-08-11", "0", "", "", "Bulk"),    // no sewer, total 0
        finished("6", "2026-07-31", "9", "A"),               // another month
        finished("7", "soon", "9", "A"),                     // no date
    };
    // Only A and B are report workers, so what belongs to C or to nobody has to end up under
    // "Unassigned".
    const SampleRoomReportData data = build_sample_room_report_data(2026, 8, {"A", "B"}, Json::object(), samples);
    // Warnings follow the order of the samples. They don't stop the calculation: sample 3 is
    // reported for 12 against 10, yet both sewers keep the 6 that was entered.
    EXPECT_EQ(data.warnings, (std::vector<std::string>{"2: multiple Sewer P.I.C rows need quantity allocation.",
                                                       "3: sewer quantity total 12 differs from sample total 10.",
                                                       "4: Sewer P.I.C 'C' is not included in this report.",
                                                       "5: missing Sewer P.I.C."}));
    // "Unassigned" is added at the end because samples 2 and 4 left a quantity there.
    EXPECT_EQ(data.report_workers, (std::vector<std::string>{"A", "B", "Unassigned"}));
    EXPECT_DOUBLE_EQ(data.week_quantity(1, "A"), 10);
    EXPECT_DOUBLE_EQ(data.week_quantity(2, "A"), 4);
    // Sample 2 has a total of 10 and A's share is 4, so the remaining 6 go here while B stays at
    // 0.
    EXPECT_DOUBLE_EQ(data.week_quantity(2, "Unassigned"), 6);
    EXPECT_DOUBLE_EQ(data.week_quantity(3, "B"), 6);
    EXPECT_DOUBLE_EQ(data.week_quantity(3, "Unassigned"), 5);
    EXPECT_DOUBLE_EQ(data.month_total("A"), 20);
    // The sum over the workers: A 20, B 6 and Unassigned 11. The sample totals would give 35; the
    // 2 extra come from sample 3, whose sewer quantities exceed its total.
    EXPECT_DOUBLE_EQ(data.total_quantity(), 37);
    std::vector<std::pair<std::string, double>> rows;
    for (const auto& row : data.query_rows) rows.emplace_back(row.request_number + " " + row.worker, row.quantity);
    // Sample 4 appears twice, once under the name C and once as "Unassigned", so these rows add up
    // to 42. The total therefore can't be taken from them and must come from the worker figures.
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, double>>{{"1 A", 10}, {"2 A", 4}, {"2 B", 0}, {"2 Unassigned", 6},
                                                                  {"3 A", 6}, {"3 B", 6}, {"4 C", 5}, {"4 Unassigned", 5},
                                                                  {"5 Unassigned", 0}}));
    // Samples 1 to 3 belong to the first buyer. The second is NPG with the 5 of sample 4, and the
    // third counts sample 5, which has no buyer.
    EXPECT_EQ(data.buyer_summary[0].styles, 3);
    EXPECT_DOUBLE_EQ(data.buyer_summary[1].qty, 5);
    EXPECT_EQ(data.buyer_summary[2].styles, 1);
    EXPECT_EQ(data.type_summary.size(), 5u);  // "Other" only for a Duvidu sample
    EXPECT_EQ(sample_room_review_line(data), "9 sample rows, total qty 37, warnings 4.");
    // Without sewers and with total 0: no "Unassigned" worker.
    const SampleRoomReportData lone =
        build_sample_room_report_data(2026, 8, {"A"}, Json::object(), {finished("9", "2026-08-03", "0", "")});
    EXPECT_EQ(lone.report_workers, (std::vector<std::string>{"A"}));
}

std::string formula_at(const docs::Sheet& sheet, const std::string& ref) {
    const docs::Cell* cell = sheet.find(ref);
    return cell ? cell->formula : std::string("<none>");
}
// Returns -1 for a missing cell or one without a number. The figures compared in these tests are
// zero or more, so -1 can't pass for one of them.
double value_at(const docs::Sheet& sheet, const std::string& ref) {
    const docs::Cell* cell = sheet.find(ref);
    return cell && cell->number() ? *cell->number() : -1;
}

TEST(SampleRoomPerformanceWorkbook, ThreeSheetsReadBackWithTheirFigures) {
    // The row numbers checked below depend on nine workers plus "Unassigned", which appears
    // because sewer "Z" of sample 3 isn't among them.
    std::vector<std::string> workers;
    for (int i = 1; i <= 9; ++i) workers.push_back("W" + std::to_string(i));
    const Json attendance = sample_room_attendance_for_workers(
        2026, 8, workers,
        Json{{"rows", {{"W1", {{"1", {{"working_day", "5"}, {"saturday", "1"}}}, {"2", {{"working_day", "4,0"}}}}}}}});
    // 1 August falls in week 1, and the 5th and 6th in week 2. W1 made 10 and then 6, and the 3 of
    // Z make the month's total 19.
    const std::vector<Record> samples = {finished("1", "2026-08-01", "10", "W1"), finished("2", "2026-08-05", "6", "W1"),
                                         finished("3", "2026-08-06", "3", "Z", "NPG")};
    const SampleRoomReportData data = build_sample_room_report_data(2026, 8, workers, attendance, samples);
    const std::string picture_png = [] {
        // A 1 x 1 PNG.
        const unsigned char bytes[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49,
                                       0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06,
                                       0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44,
                                       0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00,
                                       0x01, 0xFF, 0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E,
                                       0x44, 0xAE, 0x42, 0x60, 0x82};
        // The length has to be passed along, because the picture contains zero bytes and a string
        // built from the pointer alone would end at the first one.
        return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }();
    Record with_image = samples[0];
    // Only this record names a picture, so the pictured workbook is expected to hold exactly one.
    with_image["image"] = "pic";
    const SampleRoomReportData pictured = build_sample_room_report_data(2026, 8, workers, attendance, {with_image});
    test::TempDir dir;
    const auto path = dir.path() / "report.xlsx";
    docs::write_xlsx(build_sample_room_performance_workbook(
                         data, [&](const std::string&) { return ScaledPicture{picture_png, 1, 1}; }),
                     path);
    // The checks run on the file read back from disk, so they cover the writer and the reader as
    // well as the layout.
    const docs::Workbook back = docs::read_xlsx(path);
    ASSERT_EQ(back.sheets.size(), 3u);
    EXPECT_EQ(back.sheets[0].name, "Query");
    EXPECT_EQ(back.sheets[1].name, "Weekly");
    EXPECT_EQ(back.sheets[2].name, "Tracking performance by month");
    const docs::Sheet& weekly = back.sheets[1];
    // Ten workers (nine and "Unassigned"): the first worker's row of week 2 is row 16.
    EXPECT_EQ(formula_at(weekly, "F16"), "SUM(C4,C16)");
    // Working days add up from the month's start: 5 in week 1 and "4,0" in week 2 make 9. The
    // Saturday entry of week 1 isn't included.
    EXPECT_DOUBLE_EQ(value_at(weekly, "F16"), 9);
    EXPECT_DOUBLE_EQ(value_at(weekly, "D16"), 6);
    // The running quantity, 10 from week 1 plus the 6 of week 2 in D16; divided by the 9 days it
    // gives about 1.78.
    EXPECT_DOUBLE_EQ(value_at(weekly, "E16"), 16);
    EXPECT_NEAR(value_at(weekly, "G16"), 16.0 / 9.0, 1e-9);
    // Without the error guard, a worker with no days would show a division by zero instead of the
    // 0 checked below.
    EXPECT_EQ(formula_at(weekly, "G16"), "IFERROR(E16/F16,0)");
    // A worker without attendance: empty C, F giving 0, G 0.
    EXPECT_EQ(weekly.find("C5")->text(), "");
    EXPECT_DOUBLE_EQ(value_at(weekly, "F5"), 0);
    EXPECT_DOUBLE_EQ(value_at(weekly, "G5"), 0);
    // Ten workers fill rows 4 to 13, so the added worker stands in the last row of the first
    // block.
    EXPECT_EQ(weekly.find("B13")->text(), "Unassigned");
    const int s = sample_room_weekly_summary_row(data);
    // Five blocks of 12 rows, ten worker rows and two rows of offset 3 give 76. Changing the
    // number of workers or of weeks moves the summary and the cells below that are addressed from
    // it.
    EXPECT_EQ(s, 3 + 5 * 12 + 10 + 3);  // two empty rows below the sixth block
    EXPECT_EQ(weekly.find(docs::cell_ref_text(s, 13))->text(), "Tên");
    EXPECT_NEAR(value_at(weekly, docs::cell_ref_text(s + 1, 15)), 16.0 / 9.0, 1e-9);
    EXPECT_DOUBLE_EQ(value_at(weekly, docs::cell_ref_text(s + 1, 16)), 1);
    // The row after the header and the ten workers holds the total: 16 and 3 make 19.
    EXPECT_DOUBLE_EQ(value_at(weekly, docs::cell_ref_text(s + 11, 14)), 19);
    // The cell stores the plain fraction 16/19, and the percent sign comes from the number format
    // alone.
    EXPECT_EQ(weekly.find(docs::cell_ref_text(s + 2, 21))->style().number_format, "0.0%");
    EXPECT_NEAR(value_at(weekly, docs::cell_ref_text(s + 2, 21)), 16.0 / 19.0, 1e-9);

    const docs::Sheet& query = back.sheets[0];
    EXPECT_EQ(query.find("J2")->text(), "W1");
    // The date must be a real date cell and not text that looks like one.
    EXPECT_TRUE(query.find("A2")->is_date());
    EXPECT_EQ(query.frozen_rows, 1);

    const docs::Sheet& month = back.sheets[2];
    // Column A holds the names and B is January, so a month's column is its number plus one:
    // August is I, and N after December holds the sum.
    EXPECT_DOUBLE_EQ(value_at(month, "I2"), 16);       // August: the month's total
    EXPECT_EQ(month.find("D2")->text(), "");           // March: blank
    EXPECT_DOUBLE_EQ(value_at(month, "N12"), 19);      // the total row
    // The reader leaves charts out: the chart part itself holds the ten series.
    docs::ZipArchive zip(path);
    // Relationship parts have similar names inside the archive, so they are excluded; otherwise
    // one could replace the chart's content here.
    std::string chart;
    for (const auto& name : zip.names())
        if (name.find("charts/chart") != std::string::npos && name.find(".rels") == std::string::npos) chart = zip.read(name);
    ASSERT_FALSE(chart.empty());
    EXPECT_NE(chart.find("Tracking performance by monthly"), std::string::npos);
    std::size_t series = 0;
    // The search moves on by one character after a hit, or it would find the same tag for ever.
    for (std::size_t at = chart.find("<c:ser>"); at != std::string::npos; at = chart.find("<c:ser>", at + 1)) ++series;
    EXPECT_EQ(series, 10u);

    const auto pictured_path = dir.path() / "pictured.xlsx";
    docs::write_xlsx(build_sample_room_performance_workbook(
                         pictured, [&](const std::string&) { return ScaledPicture{picture_png, 1, 1}; }),
                     pictured_path);
    const docs::Workbook pictured_back = docs::read_xlsx(pictured_path);
    ASSERT_EQ(pictured_back.sheets[0].images.size(), 1u);
    // Row 2 is the first sample's row below the header, and the picture is anchored there in the
    // second column.
    EXPECT_EQ(pictured_back.sheets[0].images[0].anchor, (docs::CellRef{2, 2}));

    // A baseline figure of the report month wins over its total; July shows its baseline only.
    const SampleRoomReportData july = build_sample_room_report_data(2026, 7, {"W1"}, Json::object(), {});
    docs::Workbook baseline_book;
    // The baseline maps a worker to figures by month number: 42 for July and 3 for January. They
    // land in columns H and B, and the row's sum is 45. This part is checked in memory, without a
    // file.
    write_sample_room_report_month_sheet(baseline_book.add_sheet("M"), july, {{"W1", {{7, 42}, {1, 3}}}});
    EXPECT_DOUBLE_EQ(value_at(baseline_book.sheets[0], "H2"), 42);
    EXPECT_DOUBLE_EQ(value_at(baseline_book.sheets[0], "B2"), 3);
    EXPECT_DOUBLE_EQ(value_at(baseline_book.sheets[0], "N2"), 45);
}

TEST(SampleReportImport, WorkbookChoicesFromARealFile) {
    docs::Workbook workbook;
    // Two month sheets and one without a month in its title, so the choices must list two sheets
    // in workbook order.
    workbook.sheets.push_back(report_sheet("JUL 2026", {{1, "AB12", "Top", "", "Proto"}, {2, "CD3"}}));
    workbook.sheets.push_back(report_sheet("Aug  2026", {{5, "EF4"}}));
    workbook.sheets.push_back(report_sheet("Summary", {{1, "AB12"}}));
    test::TempDir dir;
    const auto path = dir.path() / "report.xlsx";
    docs::write_xlsx(workbook, path);
    const docs::Workbook back = read_sample_report_workbook(path);
    const auto choices = collect_sample_report_import_choices(back, "s", lookups());
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].sheet, "JUL 2026");
    EXPECT_EQ(choices[0].rows[0], (SampleReportChoiceRow{"202607001", "AB12", "Proto", "Top"}));
    // The title was "Aug  2026" with two spaces. The tidied form is shown, and a selection has to
    // use it as its key.
    EXPECT_EQ(choices[1].sheet, "Aug 2026");
    // The selection maps a sheet to the request numbers wanted. August isn't named, so its row is
    // left out, and of July only the second row is returned.
    const auto rows = sample_report_selected_rows(back, "s", lookups(), {{"JUL 2026", {"202607002"}}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["style_code"], "CD3");

    // A damaged file and a file that is no workbook: a reason, never a crash.
    const auto broken = dir.path() / "broken.xlsx";
    // The first four bytes are a ZIP signature, so a check of the file's start alone wouldn't
    // notice the damage. The temporary stream closes at the end of the statement, so the text is
    // on disk before the file is read.
    std::ofstream(broken, std::ios::binary) << "PK\x03\x04 not really";
    EXPECT_THROW(read_sample_report_workbook(broken), docs::WorkbookError);
    const auto text = dir.path() / "notes.xlsx";
    std::ofstream(text) << "hello";
    EXPECT_THROW(read_sample_report_workbook(text), docs::WorkbookError);
    // Past the read budget: refused with the reason, before it is read whole.
    docs::ZipLimits small;
    // Far below the default limit: a single entry over 512 bytes is enough for the same workbook
    // that was read above to be refused.
    small.max_entry_size = 512;
    // Caught by hand instead of with EXPECT_THROW, because the message must be checked as well: it
    // has to give a reason.
    try {
        read_sample_report_workbook(path, small);
        ADD_FAILURE() << "a workbook past the budget was read";
    } catch (const docs::WorkbookError& error) {
        EXPECT_FALSE(std::string(error.what()).empty());
    }
}

}  // namespace
}  // namespace moravel::domain::samples
