#include "domain/samples/enrich.h"

#include <gtest/gtest.h>

namespace moravel::domain::samples {
namespace {

TEST(SampleEnrichment, AddsTheStylesFactsFromKeptLinksOverACopy) {
    SampleEnrichment facts;
    facts.active_prefixes = {"ABC"};
    facts.po_links["ABC123"] = Json::array({Json{{"ihd", "2026-09-20"}, {"ex_fty_date_plan", "2026-08-11"}},
                                            Json{{"ihd", "2026-09-01"}, {"ex_fty_date_plan", "2026-07-23"}}});
    int parent_calls = 0;
    facts.parent_of = [&](const std::string& code) {
        ++parent_calls;
        return code == "ABC123" ? std::string("Lead") : std::string();
    };
    facts.season_of = [](const std::string& code) { return code == "ABC123" ? std::string("SS27") : std::string(); };
    facts.latest_users = {{"S1", "Lan"}};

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
    EXPECT_EQ(rows[1]["ihd"], "-");
    EXPECT_EQ(rows[1]["latest_user"], "-");
    EXPECT_EQ(rows[1]["total_quantity"], "7");
    EXPECT_FALSE(stored[0].contains("buyer"));  // the input stays as stored
    EXPECT_EQ(parent_calls, 2);
}

}  // namespace
}  // namespace moravel::domain::samples
