// Inspection records: number texts, the normaliser, the booking merge and the
// status tests, as tables of cases.
#include "domain/quality/records.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace moravel;
using namespace moravel::quality;

TEST(QaRecords, NumberTexts) {
    struct Case {
        Json value;
        const char* text;
    } cases[] = {
        {"1,234.5", "1,234.5"}, {"12%", "12"},       {"abc", "0"},         {"nan", "0"},
        {"inf", "0"},           {1234, "1,234"},     {0, "0"},             {-5, "-5"},
        {"2.5", "2.5"},         {"1234.567", "1,234.57"}, {"0.001", "0"}, {" 1,000,000 ", "1,000,000"},
        {nullptr, "0"},         {"-1234.5", "-1,234.5"},  {"", "0"},       {"2.50", "2.5"},
    };
    // Text that is no finite number reads as 0, with nan and inf among it. The result has grouped
    // thousands and at most two decimals without trailing zeros: 1234.567 gives 1,234.57, 2.50
    // gives 2.5 and 0.001 gives 0.
    for (const auto& c : cases) EXPECT_EQ(_number_text(c.value), c.text) << c.value.dump();
    EXPECT_DOUBLE_EQ(_number("1,234.5"), 1234.5);
}

TEST(QaRecords, NumbersIgnoreTheDecimalCommaOfTheLocale) {
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    // A later setlocale call may overwrite the string it returned, so the name is copied before
    // the locale changes.
    std::string saved = before ? before : "C";
    // The German locale is tried only if the Vietnamese one is missing. A failed call leaves the
    // locale as it was, so a skip has nothing to restore.
    if (!std::setlocale(LC_NUMERIC, "vi_VN.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma";
    // A parser that follows the locale would stop at the point and read 2.
    EXPECT_DOUBLE_EQ(_number("2.5"), 2.5);
    EXPECT_EQ(_number_text("1234.5"), "1,234.5");
    // The locale belongs to the whole process and would reach later tests. The checks above are
    // EXPECTs, which do not return early, so this line still runs.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(QaRecords, Normaliser) {
    // No lines: total 0, empty summaries, style from the group, the plan of a lot of 1.
    Record empty = *normalize_qa_inspection(Json{{"style_group", "abc-123"}});
    EXPECT_EQ(empty["total_qty"], "0");
    EXPECT_EQ(empty["po_summary"], "");
    // The group is put in upper case and loses its hyphen, as style codes do in the summaries.
    EXPECT_EQ(empty["style_summary"], "ABC123");
    EXPECT_EQ(empty["sample_size"], "1");
    EXPECT_EQ(empty["status"], "Booked");
    EXPECT_EQ(empty["inspection_type"], "Final");
    EXPECT_EQ(empty["aql_plan_version"], QA_AQL_PLAN_VERSION);
    EXPECT_EQ(empty["inspection_id"].get<std::string>().size(), 32u);

    // An older record: the legacy AQL, lines of 1,200, no level: General I at 2.5.
    Json older = {{"inspection_id", " X1 "},
                  {"minor_aql", "2.5"},
                  {"production_orders",
                   {{{"inspection_qty", "1,000"}, {"po_number", "PO1"}, {"style", "ab 1"}, {"season", "FA26"}},
                    {{"inspection_qty", 150}, {"production_order", "MO2"}, {"style", "AB1"}, {"season", ""}},
                    "not a line",
                    {{"inspection_qty", "50"}, {"style", "cd2"}, {"season", "FA26"}},
                    {{"season", "SP27"}, {"image_path", " pic.png "}}}}};
    Record plan = *normalize_qa_inspection(older);
    EXPECT_EQ(plan["inspection_id"], "X1");
    // The quantities come as grouped text, as a number and as plain text: 1,000 + 150 + 50. The
    // last line has none and adds nothing.
    EXPECT_EQ(plan["total_qty"], "1,200");
    EXPECT_EQ(plan["aql_value"], "2.5");
    EXPECT_EQ(plan["code_letter"], "G");
    EXPECT_EQ(plan["sample_size"], "32");
    EXPECT_EQ(plan["accept"], "2");
    EXPECT_EQ(plan["reject"], "3");
    // The level assumed for the plan is not written into the record.
    EXPECT_FALSE(plan.contains("inspection_level"));
    // Seasons are listed once each in order of appearance, and the blank one is left out.
    EXPECT_EQ(plan["season"], "FA26\nSP27");
    EXPECT_EQ(plan["image_path"], "pic.png");
    // Unlike the seasons, this summary keeps one entry for each line, blank ones too: the last two
    // lines have no number and leave the two line breaks at the end. The second line's number
    // comes from production_order.
    EXPECT_EQ(plan["po_summary"], "PO1\nMO2\n\n");
    // "ab 1" and "AB1" become the same code and are listed once.
    EXPECT_EQ(plan["style_summary"], "AB1\nCD2");
    EXPECT_EQ(plan["production_orders"].size(), 4u);
    EXPECT_EQ(plan["minor_aql"], "2.5");

    // The current version keeps its stored plan whatever the lines say now.
    Json current = {{"aql_plan_version", QA_AQL_PLAN_VERSION}, {"code_letter", "J"}, {"sample_size", "80"},
                    {"accept", "5"}, {"reject", "6"}, {"production_orders", {{{"inspection_qty", "3"}}}}};
    // The quantity of 3 would lead to another plan, but the version matches, so letter and sizes
    // stay; the total is still worked out from the lines.
    Record kept = *normalize_qa_inspection(current);
    EXPECT_EQ(kept["code_letter"], "J");
    EXPECT_EQ(kept["sample_size"], "80");
    EXPECT_EQ(kept["total_qty"], "3");

    // No id: a new one at every read.
    EXPECT_NE(normalize_qa_inspection(Json::object())->at("inspection_id"),
              normalize_qa_inspection(Json::object())->at("inspection_id"));
    // Input that is not an object gives an empty result, so callers must test it before use.
    EXPECT_FALSE(normalize_qa_inspection(Json::array()));
    // Objects are kept even when empty; the number and the text are dropped.
    EXPECT_EQ(_normalize_qa_rows(Json{{{"a", 1}}, 3, "x", Json::object()}).size(), 2u);
    EXPECT_TRUE(_normalize_qa_rows(Json::object()).empty());
}

TEST(QaRecords, BookingMergeKeepsTheStoredReport) {
    Json report = {{"defects", Json::array()}};
    struct Case {
        Json latest;
        Json payload;
        bool report_after;
    } cases[] = {
        {{{"status", "Booked"}, {"inspection_report", report}, {"inspection_started_by", "a"}},
         {{"status", "Confirmed"}, {"inspection_report", {{"other", 1}}}},
         true},
        {{{"status", "Booked"}}, {{"status", "Confirmed"}, {"inspection_report", {{"other", 1}}}}, false},
        {{{"status", "Booked"}, {"inspection_report", "text"}}, {{"status", "Confirmed"}}, false},
    };
    for (const auto& c : cases) {
        // The report in the payload is never taken. The stored one survives only if it is an
        // object: the text in the third case is dropped.
        Record merged = merge_qa_booking_update(c.latest, c.payload);
        EXPECT_EQ(merged["status"], "Confirmed");
        EXPECT_EQ(merged.contains("inspection_report"), c.report_after) << c.latest.dump();
        if (c.report_after) EXPECT_EQ(merged["inspection_report"], report);
    }
    // Other stored fields that the payload does not name are kept too.
    EXPECT_EQ(merge_qa_booking_update(cases[0].latest, cases[0].payload)["inspection_started_by"], "a");
}

TEST(QaRecords, StatusTests) {
    // Started and editable are not opposites: a cancelled booking is neither. Outer spaces are
    // ignored but case is not, so "booked" counts as no known status.
    struct Case {
        const char* status;
        bool started;
        bool editable;
    } cases[] = {{"Booked", false, true},      {" Booked ", false, true},    {"Confirmed", false, true},
                 {"In Progress", true, false}, {"Completed", true, false},  {"Cancelled", false, false},
                 {"booked", false, false},     {"", false, false}};
    for (const auto& c : cases) {
        Json record = {{"status", c.status}};
        EXPECT_EQ(qa_inspection_has_started(record), c.started) << c.status;
        EXPECT_EQ(qa_inspection_booking_is_editable(record), c.editable) << c.status;
    }
}
