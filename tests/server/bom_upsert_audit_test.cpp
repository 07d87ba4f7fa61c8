// A batch of BOM items through the real server leaves one audit row per item
// it created or changed, in the name of the session that sent it.
#include "server_fixture.h"

#include "store/entity_history.h"

#include <gtest/gtest.h>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

Json generated_item(const std::string& code, const std::string& name) {
    return {{"item_code", code}, {"item_name", name}, {"bom_version", "TP"}, {"style_code", "AB1"}};
}

std::vector<Record> bom_audit_rows(const std::filesystem::path& db) {
    std::vector<Record> rows;
    for (auto& row : store::list_entity_history_rows(db, std::nullopt, 100))
        if (row.value("scope", "") == "bom") rows.push_back(row);
    return rows;
}

}  // namespace

class BomUpsertAudit : public ServerTest {};

TEST_P(BomUpsertAudit, StoredItemsOfABatchAreAudited) {
    std::string user = user_with("gen@x.com", {"action.bom.generate_from_tech_pack"});
    auto first = post("/api/bom/items/upsert",
                      {{"origin", "tech_pack"}, {"items", Json::array({generated_item("TP-1", "Shell"), generated_item("TP-2", "Button")})}},
                      user);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    auto rows = bom_audit_rows(db_path_);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.value("action", ""), "create");
        EXPECT_EQ(row.value("user_email", ""), "gen@x.com");
    }
    // Changed: one more row, an update naming the field; unchanged: none.
    auto second = post("/api/bom/items/upsert",
                       {{"origin", "tech_pack"}, {"items", Json::array({generated_item("TP-1", "Lining"), generated_item("TP-2", "Button")})}},
                       user);
    ASSERT_EQ(second->status, 200) << second->body;
    rows = bom_audit_rows(db_path_);
    ASSERT_EQ(rows.size(), 3u);
    std::size_t updates = 0;
    for (const auto& row : rows)
        if (row.value("action", "") == "update") {
            ++updates;
            EXPECT_EQ(row.value("entity_label", ""), "TP-1");
            EXPECT_NE(row.dump().find("item_name"), std::string::npos) << row.dump();
        }
    EXPECT_EQ(updates, 1u);
}

MORAVEL_STORE_TEST_SUITE(BomUpsertAudit);
