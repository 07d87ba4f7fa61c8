/*
 * Checks how a stored sample gets the facts it does not hold itself, such as buyer, season,
 * parent, dates and latest user. These come in one SampleEnrichment, partly as ready tables and
 * partly as callbacks asked by style code. One path enriches a whole copy, the other reads a
 * single field straight from the stored record, and both must give the same values. Sorting is
 * checked last, on the keys made for each column.
 */
#include "domain/samples/enrich.h"

#include <gtest/gtest.h>

namespace moravel::domain::samples {
namespace {

TEST(SampleEnrichment, AddsTheStylesFactsFromKeptLinksOverACopy) {
    SampleEnrichment facts;
    facts.active_prefixes = {"ABC"};
    // The later date comes first here, so the expected text below shows that the dates are sorted
    // and not just joined.
    facts.po_links["ABC123"] = Json::array({Json{{"ihd", "2026-09-20"}, {"ex_fty_date_plan", "2026-08-11"}},
                                            Json{{"ihd", "2026-09-01"}, {"ex_fty_date_plan", "2026-07-23"}}});
    int parent_calls = 0;
    facts.parent_of = [&](const std::string& code) {
        ++parent_calls;
        return code == "ABC123" ? std::string("Lead") : std::string();
    };
    facts.season_of = [](const std::string& code) { return code == "ABC123" ? std::string("SS27") : std::string(); };
    facts.latest_users = {{"S1", "Lan"}};

    // The first row has only "abc-123" under "style" and must be reduced to ABC123 to find its
    // facts. Its blank total is summed from the quantities, 5 + 2.5 = 7.5, while the second row's
    // own total of 7 wins over its quantity of 1.
    const std::vector<Record> stored = {
        Record{{"record_id", "S1"}, {"style", "abc-123"}, {"quantity", "5 pcs\n2.5"}, {"total_quantity", ""}},
        Record{{"record_id", "S2"}, {"style_code", "XYZ9"}, {"total_quantity", "7"}, {"quantity", "1"}},
    };
    auto rows = enrich_sample_rows(stored, facts);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["buyer"], "Duvidu");
    EXPECT_EQ(rows[0]["parent_summary"], "Lead");
    EXPECT_EQ(rows[0]["season"], "SS27");
    EXPECT_EQ(rows[0]["ihd"], "1-Sep-2026\n20-Sep-2026");
    EXPECT_EQ(rows[0]["latest_user"], "Lan");
    EXPECT_EQ(rows[0]["total_quantity"], "7.5");
    EXPECT_EQ(rows[1]["buyer"], "");
    // Missing dates and users show as a dash, but a missing buyer stays empty.
    EXPECT_EQ(rows[1]["ihd"], "-");
    EXPECT_EQ(rows[1]["latest_user"], "-");
    EXPECT_EQ(rows[1]["total_quantity"], "7");
    EXPECT_FALSE(stored[0].contains("buyer"));  // the input stays as stored
    // One lookup per row, including the row whose code has no parent.
    EXPECT_EQ(parent_calls, 2);
}

// The list reads a stored record's fields without copying it: each gives what
// the enriched copy holds, so a row saved elsewhere shows as a loaded one does.
TEST(SampleEnrichment, ListValuesOfAStoredRecordEqualItsEnrichedCopy) {
    SampleEnrichment facts;
    facts.active_prefixes = {"ABC"};
    facts.po_links["ABC123"] = Json::array({Json{{"ihd", "2026-09-20"}, {"ex_fty_date_plan", "2026-08-11"}}});
    facts.parent_of = [](const std::string& code) { return code == "ABC123" ? std::string("Lead") : std::string(); };
    facts.season_of = [](const std::string&) { return std::string("SS27"); };
    facts.latest_users = {{"S1", "Lan"}};
    const Record stored{{"record_id", "S1"}, {"style", "abc-123"}, {"quantity", "5 pcs\n2.5"},
                        {"mr_pic", "Hoa"},   {"deadline", "03-Feb-2026"}, {"request_number", "202602-010"}};
    const Record enriched = enrich_sample_row(stored, facts);
    for (const char* field : {"buyer", "parent_summary", "season", "ihd", "ex_fty_date_plan", "latest_user",
                              "total_quantity", "request_number", "deadline"})
        EXPECT_EQ(sample_list_value(stored, field, facts), enriched[field]) << field;
    // A cell drops the units line by line, and an absent field shows a dash.
    EXPECT_EQ(sample_list_cell(stored, "quantity", facts), "5\n2.5");
    EXPECT_EQ(sample_list_cell(stored, "remark", facts), "-");
    EXPECT_NE(sample_list_value(stored, "pic_summary", facts).get<std::string>().find("Hoa"), std::string::npos);
    // The search text is in lower case and includes enriched facts: "Lead" is not in the stored
    // record.
    EXPECT_NE(sample_list_search_text(stored, facts).find("lead"), std::string::npos);

    struct Case {
        const char* key;
        Record a, b;  // a sorts before b
    };
    // In the third case the order must come from the dates, since as plain text "31-Dec-2025"
    // would sort after "2026-01-01".
    const Case cases[] = {
        {"quantity", Record{{"quantity", "10"}}, Record{{"quantity", "9"}}},  // text, not numbers
        {"deadline", Record{{"deadline", "bad"}}, Record{{"deadline", "2026-01-01"}}},  // no date sorts first
        {"deadline", Record{{"deadline", "31-Dec-2025"}}, Record{{"deadline", "2026-01-01"}}},
        {"created_at", Record{{"created_at", "2026-01-02 09:00:00"}}, Record{{"created_at", "2026-01-02 10:00:00"}}},
        {"request_number", Record{{"request_number", "B-1"}}, Record{{"request_number", "c-0"}}},  // case folded
    };
    for (const Case& c : cases)
        EXPECT_TRUE(sample_sort_value(c.a, c.key, facts) < sample_sort_value(c.b, c.key, facts)) << c.key;
}

}  // namespace
}  // namespace moravel::domain::samples
