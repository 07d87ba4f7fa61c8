// The inspection report's rules: check items, the defect result, the overall
// and record results, the titles, the library search and the printed content.
#include "domain/quality/report_content.h"
#include "domain/quality/report_layout.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::quality;

namespace {

// Builds a defect entry with just a type and a quantity. The quantity is Json, so a case can give
// a number, a numeric text such as "2.9" or an unreadable text such as "abc".
Json defect(const char* type, Json qty) { return Json{{"defect_type", type}, {"qty", std::move(qty)}}; }

// The names overlap on purpose. "Fabric" is the whole name of MAT-002 and also the start of
// "Fabric hole", which is listed first, so a ranked search has to reverse the two. "Skip stitch"
// and "Skipped bartack" share the prefix "ski". Changing a name here changes the expected results
// below.
std::vector<Record> library() {
    return {Record{{"defect_code", "MAT-001"}, {"defect_name", "Fabric hole"}, {"defect_name_vi", "Lỗ vải"}},
            Record{{"defect_code", "MAT-002"}, {"defect_name", "Fabric"}, {"defect_name_vi", "Vải"}},
            Record{{"defect_code", "WMS-001"}, {"defect_name", "Skip stitch"}, {"defect_name_vi", "Bỏ mũi"}},
            Record{{"defect_code", "WMS-002"}, {"defect_name", "Open seam"}, {"defect_name_vi", "Hở đường may"}},
            Record{{"defect_code", "WMS-003"}, {"defect_name", "Skipped bartack"}, {"defect_name_vi", "Thiếu bọ"}}};
}

// Keeps the order of the rows, so comparing the codes checks the ranking as well as which rows
// were found.
std::vector<std::string> codes(const std::vector<Record>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row["defect_code"]);
    return out;
}

}  // namespace

TEST(QaReportContent, CheckItemsAreTwentySevenInTableOrder) {
    struct Case {
        const char* name;
        Json stored;
        // The statuses expected under "Fabric / Vải" and "Others / Khác". An empty text means the
        // item is listed without a status.
        std::string fabric, others;
    } cases[] = {
        {"nothing", nullptr, "", ""},
        {"not a map", Json::array({1}), "", ""},
        {"English part only, any case", Json{{"FABRIC", "Accept"}, {"Others", "N/A"}}, "Accept", "N/A"},
        {"the later of one item wins", Json{{"Fabric / Vải", "Accept"}, {"fabric", "Reject"}}, "Reject", ""},
        {"unknown key dropped, odd status kept", Json{{"Zipper", "Accept"}, {"Fabric", "Maybe"}}, "Maybe", ""},
    };
    for (const auto& c : cases) {
        Record checks = _normalized_checks(c.stored);
        // The count must hold before begin() is used below, so a wrong size stops the test here.
        // It stays 27 even when nothing usable is stored, because the result is built from the
        // item table and not from the stored keys.
        ASSERT_EQ(checks.size(), 27u) << c.name;
        EXPECT_EQ(checks.begin().key(), "Fabric / Vải") << c.name;
        EXPECT_EQ(checks["Fabric / Vải"], c.fabric) << c.name;
        EXPECT_EQ(checks["Others / Khác"], c.others) << c.name;
        EXPECT_FALSE(checks.contains("Zipper")) << c.name;
    }
    // Stored keys are matched on the part before the first slash, trimmed and in lower case.
    // "FABRIC" and "Fabric / Vải" both become "fabric" and so meet on one item. A label with
    // several slashes keeps just its first part.
    EXPECT_EQ(_check_item_key("Lining / Padding / Lót / Đệm"), "lining");
}

TEST(QaReportContent, DefectResultAgainstTheAcceptanceNumber) {
    struct Case {
        const char* name;
        Json defects;
        // The acceptance number as Json, because it can be empty or unreadable text. Both then
        // count as 0, so a single minor defect is enough to fail.
        Json accept;
        std::string result;
        long long critical, major, minor;
    } cases[] = {
        {"2 major 1 minor, accept 3", Json::array({defect("Major", 2), defect("Minor", 1)}), "3", "Pass", 0, 2, 1},
        {"the same, accept 2", Json::array({defect("Major", 2), defect("Minor", 1)}), "2", "Fail", 0, 2, 1},
        {"one critical, accept 10", Json::array({defect("Critical", 1)}), "10", "Fail", 1, 0, 0},
        {"empty accept counts 0", Json::array({defect("Minor", 1)}), "", "Fail", 0, 0, 1},
        {"unreadable accept counts 0", Json::array({defect("Minor", "1")}), "abc", "Fail", 0, 0, 1},
        {"no defects pass", Json::array(), "", "Pass", 0, 0, 0},
        {"2.9 counts 2, -3 and abc 0", Json::array({defect("Major", "2.9"), defect("Major", "-3"), defect("Minor", "abc")}),
         "2", "Pass", 0, 2, 0},
        {"lower-case type counts nowhere", Json::array({defect("major", 5)}), "0", "Pass", 0, 0, 0},
        {"not a list", Json{{"a", 1}}, "0", "Pass", 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Major and minor defects are added together and may reach the acceptance number but not
        // pass it: 2 + 1 = 3 passes at 3 and fails at 2. A critical defect fails whatever the
        // number, as the case with 1 critical and accept 10 shows. A quantity is cut to a whole
        // number and a negative one counts 0, so "2.9" and "-3" total 2 and not -1.
        auto [result, totals] = calculate_defect_result(c.defects, c.accept);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(totals.critical, c.critical) << c.name;
        EXPECT_EQ(totals.major, c.major) << c.name;
        EXPECT_EQ(totals.minor, c.minor) << c.name;
    }
}

// An empty part leaves the overall result empty, a failing part makes it Fail, and a value chosen
// by the user wins over both. The third case matters because a derived Fail must not stick once
// packing passes again.
TEST(QaReportContent, OverallResultFollowsItsPartsUnlessTheUserChoseIt) {
    struct Case {
        const char* name;
        const char* chosen;
        const char* workmanship;
        const char* measurement;
        const char* packing;
        const char* expected;
    } cases[] = {
        {"packing not set yet", "", "Pass", "Pass", "", ""},
        {"packing fails", "", "Pass", "Pass", "Fail", "Fail"},
        {"packing back to pass: follows", "", "Pass", "Pass", "Pass", "Pass"},
        {"user chose Fail", "Fail", "Pass", "Pass", "Pass", "Fail"},
        {"user chose Pass over a failing part", "Pass", "Fail", "Pass", "Pass", "Pass"},
    };
    // The workmanship value is passed a second time as the last argument, so these cases do not
    // cover the two being different.
    for (const auto& c : cases)
        EXPECT_EQ(collected_overall_result(c.chosen, c.workmanship, c.measurement, c.packing, c.workmanship), c.expected)
            << c.name;
    // A stored value that its parts give was derived; another one was chosen.
    Json report{{"defects", Json::array()}, {"measurement_result", "Pass"}, {"packing_result", "Pass"}};
    // No defects against accept "0" give a Pass, and measurement and packing are Pass too, so the
    // parts derive Pass. A stored Pass therefore reads as derived, whoever entered it, since the
    // function sees just the report and the acceptance number.
    report["overall_result"] = "Pass";
    EXPECT_FALSE(overall_result_was_chosen(report, "0"));
    // Fail is not what the parts give, so it can only have been chosen and has to survive later
    // changes of the parts.
    report["overall_result"] = "Fail";
    EXPECT_TRUE(overall_result_was_chosen(report, "0"));
    // An empty value also differs from the derived Pass, yet it counts as not chosen. Otherwise a
    // report without an overall result would be held empty.
    report["overall_result"] = "";
    EXPECT_FALSE(overall_result_was_chosen(report, "0"));
}

TEST(QaReportContent, RecordResultsAndTitles) {
    // Blanks around the value are ignored but its case is not: " Fail " becomes Reject, while
    // "pass" gives no result at all.
    for (auto [overall, result] : std::vector<std::pair<const char*, const char*>>{
             {"Pass", "Pass"}, {" Fail ", "Reject"}, {"", ""}, {"pass", ""}})
        EXPECT_EQ(inspection_record_result(overall), result) << overall;
    // The type is compared without case or outer blanks, and "re final" equals "Re-Final". An
    // empty or unknown type takes the title of the final inspection.
    for (auto [type, title] : std::vector<std::pair<const char*, const char*>>{
             {"re final", "FQA RE-FINAL INSPECTION REPORT / BÁO CÁO TÁI KIỂM CUỐI"},
             {"Re-Final", "FQA RE-FINAL INSPECTION REPORT / BÁO CÁO TÁI KIỂM CUỐI"},
             {" Inline ", "FQA INLINE INSPECTION REPORT / BÁO CÁO KIỂM TRÊN CHUYỀN"},
             {"", "FQA FINAL INSPECTION REPORT / BÁO CÁO KIỂM CUỐI"},
             {"Pre-production", "FQA FINAL INSPECTION REPORT / BÁO CÁO KIỂM CUỐI"}})
        EXPECT_EQ(inspection_report_title(type), title) << type;
}

TEST(QaReportContent, LibrarySearchAndMatch) {
    const auto rows = library();
    struct Case {
        const char* name;
        const char* query;
        const char* language;
        // The codes in the order the search must return them: exact names first, then names that
        // start with the query, then names that contain it.
        std::vector<std::string> found;
        // The code of the one row the typed name stands for. It needs an exact name or a search
        // with a single result: "fabric" finds two rows but equals one of them, while "ski" finds
        // two and equals neither.
        const char* match;  // "" none
    } cases[] = {
        {"accent-free Vietnamese", "vai", "vi", {"MAT-002", "MAT-001"}, "MAT-002"},
        {"đ stays a letter", "duong", "vi", {}, ""},
        {"exact, then prefix, then contained", "fabric", "en", {"MAT-002", "MAT-001"}, "MAT-002"},
        {"prefix of two names: no match", "ski", "en", {"WMS-001", "WMS-003"}, ""},
        {"one result is the match", "open", "en", {"WMS-002"}, "WMS-002"},
        {"lỗ typed", "lỗ", "vi", {"MAT-001"}, "MAT-001"},
        {"empty lists the first rows and matches nothing", "", "en",
         {"MAT-001", "MAT-002", "WMS-001", "WMS-002", "WMS-003"}, ""},
    };
    for (const auto& c : cases) {
        // Accents are dropped for the comparison, so "vai" equals "Vải". The letter đ has no
        // accent that Unicode can split off, which is why "duong" does not find "Hở đường may".
        EXPECT_EQ(codes(search_defect_codes(c.query, rows, c.language)), c.found) << c.name;
        auto match = find_defect_library_match(c.query, rows, c.language);
        // No match is turned into an empty text so that it can be compared with the case's "".
        EXPECT_EQ(match ? match->value("defect_code", "") : std::string(), c.match) << c.name;
    }
    // The fourth argument caps the number of rows returned, here 2 of the 5 that an empty query
    // lists.
    EXPECT_EQ(search_defect_codes("", rows, "en", 2).size(), 2u);
    // A one-row library gives an empty name no match.
    EXPECT_FALSE(find_defect_library_match("", {rows[0]}, "en"));
    // A name of blanks counts as empty. Without that rule the single row would be the one result
    // and would be taken as the match.
    EXPECT_FALSE(find_defect_library_match("  ", {rows[0]}, "vi"));
}

TEST(QaReportContent, DescriptionsQuantitiesAndDefaults) {
    // Both parts are trimmed and joined by a line break. With one part missing there is no line
    // break either.
    EXPECT_EQ(bilingual_defect_description(Json{{"description", " Hole "}, {"description_vi", "Lỗ"}}), "Hole\nLỗ");
    EXPECT_EQ(bilingual_defect_description(Json{{"description_vi", "Lỗ"}}), "Lỗ");
    // A readable quantity is cut to a whole number and raised to at least 1: "2.5" gives 2, while
    // "0" and "-4" give 1.
    for (auto [text, qty] : std::vector<std::pair<const char*, long long>>{{"0", 1}, {"2.5", 2}, {" 3 ", 3}, {"-4", 1}})
        EXPECT_EQ(defect_qty_from_text(text), qty) << text;
    // Unreadable or empty text gives no quantity instead of 1, so the caller can tell it from a
    // real entry.
    EXPECT_FALSE(defect_qty_from_text("x"));
    EXPECT_FALSE(defect_qty_from_text(""));

    // The nested report has an inspector but no audit date, one defect entry that is not a map,
    // and a key the report does not know. Each of these takes a different path through the
    // defaults.
    Json inspection{{"inspection_date", "2026-03-04"},
                    {"inspection_report", {{"inspector", "Lan"}, {"defects", Json::array({1, defect("Major", 1)})}, {"extra", 1}}}};
    // The braces hold today's date, the user's name and the user's mail address. They are
    // fallbacks: the stored inspector "Lan" wins over "Editor", and the inspection date wins over
    // today.
    Record report = default_inspection_report(inspection, {"2026-12-17", "Editor", "e@x.com"});
    EXPECT_EQ(report["audit_date"], "2026-03-04");
    EXPECT_EQ(report["inspector"], "Lan");
    // The entry 1 is not a map and is dropped from the copy.
    EXPECT_EQ(report["defects"].size(), 1u);
    EXPECT_EQ(report["check_items"].size(), 27u);
    // Unknown keys are carried along, so opening and saving a report does not lose them.
    EXPECT_EQ(report["extra"], 1);
    EXPECT_EQ(inspection["inspection_report"]["defects"].size(), 2u) << "the record is not changed";
    for (const char* key : QA_REPORT_KEYS) EXPECT_TRUE(report.contains(key)) << key;
    // With nothing stored, the date falls back to today and the inspector to the mail address,
    // because the user's name is empty.
    Record fresh = default_inspection_report(Json::object(), {"2026-12-17", "", "e@x.com"});
    EXPECT_EQ(fresh["audit_date"], "2026-12-17");
    EXPECT_EQ(fresh["inspector"], "e@x.com");
}

TEST(QaReportContent, PrintedContent) {
    Json inspection{{"inspection_type", "Inline"}, {"report_number", "QA-1"}, {"style_summary", "AB100"},
                    {"total_qty", "1,200"}, {"accept", "3"}, {"reject", "4"}, {"po_summary", "PO-1\nPO-2"}};
    // The overall result is empty and the defects include a critical one, so the printed result
    // has to come from the defects. The check items are stored under their English names alone.
    Json report{{"check_items", {{"Fabric", "Accept"}, {"Others", "N/A"}}},
                {"defects", Json::array({Json{{"defect_type", "Critical"}, {"qty", 2}, {"description", "Hole"}},
                                         defect("Minor", 1)})},
                {"overall_result", ""},
                {"corrective_action", "A & <B>\nC"}};
    ReportContent content = inspection_report_content(inspection, report, {});
    // The lines below index up to table 7, so a smaller count has to stop the test here.
    ASSERT_EQ(content.tables.size(), 9u) << "no photo pages without a resolvable photo";
    EXPECT_EQ(content.tables[0].rows[0].cells[1].table->rows[0].cells[0].text,
              "FQA INLINE INSPECTION REPORT / BÁO CÁO KIỂM TRÊN CHUYỀN");
    const auto& orders = content.tables[1];
    ASSERT_EQ(orders.rows.size(), 2u);
    EXPECT_EQ(orders.rows[1].cells[1].text, "AB100");
    EXPECT_EQ(orders.rows[1].cells[3].text, "1,200");
    // Order numbers are stored one to a line and printed on a single line, separated by commas.
    EXPECT_EQ(content.tables[2].rows[3].cells[1].text, "PO-1, PO-2");
    const auto& right = *content.tables[3].rows[0].cells[1].table;
    // The 27 check items are split 14 to the left and 13 to the right. The right side gets one
    // empty row so that both sides have the same height.
    ASSERT_EQ(right.rows.size(), 15u) << "header and 14 rows, the last empty";
    // Row 13 on the right is the 27th item, "Others", whose N/A mark sits in the fourth column.
    // Row 1 on the left is "Fabric", marked under Accept in the second.
    EXPECT_EQ(right.rows[13].cells[3].text, "X");
    EXPECT_EQ(right.rows[14].cells[0].text, "");
    const auto& left = *content.tables[3].rows[0].cells[0].table;
    EXPECT_EQ(left.rows[1].cells[1].text, "X");
    EXPECT_EQ(left.rows[1].cells[2].text, "");
    const auto& defects = content.tables[4];
    ASSERT_EQ(defects.rows.size(), 3u);
    EXPECT_TRUE(defects.repeat_header);
    // The quantity stands in the column of the defect's own type, and the neighbouring type column
    // stays blank.
    EXPECT_EQ(defects.rows[1].cells[2].text, "2");
    EXPECT_EQ(defects.rows[1].cells[3].text, "");
    EXPECT_EQ(content.tables[5].rows[1].cells[1].text, "3");
    // The text passes through as typed, with & and <B> not escaped at this stage and its line
    // break kept.
    EXPECT_EQ(content.tables[6].rows[0].cells[0].text,
              "CORRECTIVE ACTION PLAN / KẾ HOẠCH HÀNH ĐỘNG KHẮC PHỤC:\nA & <B>\nC\n\n");
    EXPECT_EQ(content.tables[7].rows[1].cells[3].text, "Fail") << "the defect result stands in for an empty overall";

    // Three photos add two tables to the nine fixed ones, and the first of them starts a new page.
    ReportContent empty = inspection_report_content(Json::object(), Json{{"defects", Json::array()}}, {"a.png", "b.png", "c.png"});
    EXPECT_EQ(empty.tables[4].rows.size(), 2u) << "one empty defect row";
    EXPECT_EQ(empty.tables[5].rows[1].cells[1].text, "");
    ASSERT_EQ(empty.tables.size(), 11u);
    EXPECT_TRUE(empty.tables[9].page_break_before);
    EXPECT_EQ(empty.tables[10].rows.size(), 3u);
    // Zero and false print as a blank cell, while another number prints its digits.
    EXPECT_EQ(report_cell_text(0), "");
    EXPECT_EQ(report_cell_text(false), "");
    EXPECT_EQ(report_cell_text(3), "3");
}
