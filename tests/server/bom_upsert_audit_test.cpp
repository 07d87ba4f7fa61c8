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

// A single save and a field edit write their audit rows in their own
// transaction; an edit refused for a conflict stores neither item nor row.
TEST_P(BomUpsertAudit, ASingleSaveAndAnEditAreAuditedOnceWithTheSaveAndARefusedEditNot) {
    std::string user = user_with("ed@x.com", {"action.bom.new", "action.bom.edit"});
    Json item = generated_item("S-1", "Shell");
    item["item_id"] = "item-s1";
    auto saved = post("/api/bom/item", {{"item", item}}, user);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200) << saved->body;
    auto rows = bom_audit_rows(db_path_);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value("action", ""), "create");
    EXPECT_EQ(rows[0].value("entity_key", ""), "item-s1");
    EXPECT_EQ(rows[0].value("user_email", ""), "ed@x.com");
    EXPECT_EQ(rows[0].value("summary", ""), "Saved BOM item S-1");

    const struct {
        const char* name;
        const char* base;
        const char* value;
        int status;
        std::size_t rows;
    } cases[] = {{"the base as stored", "Shell", "Lining", 200, 2},
                 {"a base another user changed", "Shell", "Canvas", 409, 2}};
    for (const auto& c : cases) {
        Json cells = Json::array({{{"path", Json::array({"item_name"})}, {"base", c.base}, {"value", c.value}}});
        auto edited = post("/api/bom/item/edits", {{"item_id", "item-s1"}, {"cells", cells}}, user);
        ASSERT_TRUE(edited) << c.name;
        EXPECT_EQ(edited->status, c.status) << c.name << ": " << edited->body;
        EXPECT_EQ(bom_audit_rows(db_path_).size(), c.rows) << c.name;
    }
    rows = bom_audit_rows(db_path_);
    std::size_t updates = 0;
    for (const auto& row : rows)
        if (row.value("action", "") == "update") {
            ++updates;
            EXPECT_NE(row.dump().find("item_name"), std::string::npos) << row.dump();
        }
    EXPECT_EQ(updates, 1u);
}

MORAVEL_STORE_TEST_SUITE(BomUpsertAudit);
