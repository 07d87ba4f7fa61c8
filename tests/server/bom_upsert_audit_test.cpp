// A batch of BOM items through the real server leaves one audit row per item
// it created or changed, in the name of the session that sent it; a single
// save or field edit leaves one, written by the server inside the save and
// answered with it, and a save whose row cannot be written stores nothing.
#include "server_fixture.h"

#include "data/bom/source.h"
#include "data/data_fixture.h"
#include "data/entity_history.h"
#include "domain/bom/generation.h"
#include "net/server_api.h"
#include "store/bom.h"
#include "store/connection.h"
#include "store/entity_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

// Style AB1 and version TP are fixed, so within a test the item code alone tells items apart.
// Sending a known code again with another name changes the stored item: TP-1 as "Shell" and then
// as "Lining" gives a create followed by an update.
Json generated_item(const std::string& code, const std::string& name) {
    return {{"item_code", code}, {"item_name", name}, {"bom_version", "TP"}, {"style_code", "AB1"}};
}

// Reads the history straight from the store, so the counts do not depend on any server answer.
// Rows of other scopes are dropped, and the store's order, newest first, is kept.
std::vector<Record> bom_audit_rows(const std::filesystem::path& db) {
    std::vector<Record> rows;
    for (auto& row : store::list_entity_history_rows(db, std::nullopt, 100))
        if (row.value("scope", "") == "bom") rows.push_back(row);
    return rows;
}

}  // namespace

class BomUpsertAudit : public ServerTest {};

TEST_P(BomUpsertAudit, StoredItemsOfABatchAreAudited) {
    // The session holds just the right to generate from a tech pack, which goes with the
    // "tech_pack" origin in the request. The body names no user, so the address expected in the
    // rows can only come from the session.
    std::string user = user_with("gen@x.com", {"action.bom.generate_from_tech_pack"});
    auto first = post("/api/bom/items/upsert",
                      {{"origin", "tech_pack"}, {"items", Json::array({generated_item("TP-1", "Shell"), generated_item("TP-2", "Button")})}},
                      user);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    auto rows = bom_audit_rows(db_path_);
    // An assertion, because the loop below would pass without checking anything if no row had been
    // written.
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
    // Two rows from the first batch and one for TP-1, whose name went from Shell to Lining. TP-2
    // was sent again unchanged and adds nothing.
    ASSERT_EQ(rows.size(), 3u);
    // The update is found by its action, not by its position. Without this count the test would
    // pass even if no row were an update, since the checks inside the loop would never run.
    std::size_t updates = 0;
    for (const auto& row : rows)
        if (row.value("action", "") == "update") {
            ++updates;
            EXPECT_EQ(row.value("entity_label", ""), "TP-1");
            EXPECT_NE(row.dump().find("item_name"), std::string::npos) << row.dump();
        }
    EXPECT_EQ(updates, 1u);
}

// A batch's rows hold what a single save's row would for the same item and
// change, field by field: one time for the batch, an id of its own each.
TEST_P(BomUpsertAudit, ABatchsRowsHoldWhatASingleSavesWouldForEachItem) {
    std::string user = user_with("gen@x.com", {"action.bom.generate_from_tech_pack"});
    // The expected rows are built for this actor. The display name is among the compared keys, so
    // the server's rows have to agree with the empty one given here.
    const Record actor{{"email", "gen@x.com"}, {"display_name", ""}};
    // Each round's items and, for an update, the item as it was.
    auto send = [&](const Json& items) {
        auto res = post("/api/bom/items/upsert", {{"origin", "tech_pack"}, {"items", items}}, user);
        // An expectation, because a fatal assertion needs a function returning void and this
        // lambda returns a list. Without an answer the list comes back empty, and the caller's
        // size check ends the test.
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : std::string("no answer"));
        std::vector<Record> answered;
        if (!res) return answered;
        const Json reply = Json::parse(res->body);
        for (const auto& entry : reply.value("items", Json::array())) answered.push_back(entry.value("item", Json()));
        return answered;
    };
    Json first_items = Json::array({generated_item("TP-1", "Shell"), generated_item("TP-2", "Button"),
                                    generated_item("TP-3", "Zip")});
    // A line break and trailing spaces, sent in the same form in both rounds. If the stored text
    // did not compare equal to the text sent again, TP-2 would count as changed and six rows would
    // be stored instead of five.
    first_items[1]["description"] = "Horn\n4 holes  ";
    const std::vector<Record> created = send(first_items);
    ASSERT_EQ(created.size(), 3u);
    Json second_items = Json::array({generated_item("TP-1", "Lining"), generated_item("TP-2", "Button"),
                                     generated_item("TP-3", "Zip")});
    second_items[1]["description"] = "Horn\n4 holes  ";
    second_items[2]["color"] = "Black";
    const std::vector<Record> updated = send(second_items);
    // The unchanged TP-2 is answered too, so the indexes of this list still follow the order of
    // the request.
    ASSERT_EQ(updated.size(), 3u);

    // An empty "before" marks a created item; otherwise it holds the item as the earlier round
    // answered it.
    struct Case {
        const char* name;
        Record item;
        std::optional<Record> before;
    };
    // The order matters: case i is compared with the i-th oldest stored row. updated[1] is left
    // out because TP-2 did not change in the second round and has no row.
    const Case cases[] = {
        {"a new item", created[0], std::nullopt},
        {"a new item with a line break", created[1], std::nullopt},
        {"a third new item", created[2], std::nullopt},
        {"a changed name", updated[0], created[0]},
        {"a colour set", updated[2], created[2]},
    };
    std::vector<Record> stored = bom_audit_rows(db_path_);  // newest first
    ASSERT_EQ(stored.size(), 5u);
    // Oldest first now, so indexes 0 to 2 are the first batch's creates and 3 to 4 the second
    // batch's updates, in the order of the cases.
    std::reverse(stored.begin(), stored.end());
    std::set<std::string> ids;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // The expected row is computed from the answered item as a batch of one, so the test
        // compares the server's stored row with the domain function's result instead of with fixed
        // texts.
        store::BomUpsertOutcome outcome{"stored", c.item, "", c.before};
        const std::vector<Record> expected = domain::bom::bom_batch_audit_rows({outcome}, actor);
        ASSERT_EQ(expected.size(), 1u);
        // The id and the time are not in this list, as they differ from run to run; they are
        // checked on their own below.
        for (const char* key : {"scope", "entity_key", "entity_label", "action", "user_email", "user_display_name",
                                "summary", "details"})
            EXPECT_EQ(stored[i].value(key, Json()), expected[0].value(key, Json())) << key;
        const std::string id = stored[i].value("history_id", "");
        EXPECT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        // insert reports false for an id that is already in the set, so a repeated id fails here.
        EXPECT_TRUE(ids.insert(id).second) << id;
    }
    // A fixed count, because the comparison above would still pass if both sides lost the same
    // detail.
    EXPECT_EQ(stored[0].value("details", Json::array()).size(), 8u);
    // Rows 0 and 2 are the ends of the first batch, 3 and 4 the whole second one. Nothing is
    // expected between the two batches' times.
    EXPECT_EQ(stored[0]["changed_at"], stored[2]["changed_at"]);
    EXPECT_EQ(stored[3]["changed_at"], stored[4]["changed_at"]);
    EXPECT_NE(stored[3].dump().find("item_name: Shell -> Lining"), std::string::npos) << stored[3].dump();
    // The dash stands for the colour that TP-3 did not have before.
    EXPECT_NE(stored[4].dump().find("color: - -> Black"), std::string::npos) << stored[4].dump();
}

// The server writes a single save's audit row and answers it beside the item;
// the data layer's save, its audit hook set, adds none of its own.
TEST_P(BomUpsertAudit, EachSingleSaveGetsOneAuditRowWrittenByTheServer) {
    std::string user = user_with("editor@x.com", {"action.bom.new", "action.bom.edit"});
    Json item = {{"style_code", "AB1"}, {"bom_version", "V1"}, {"item_code", "F-1"}, {"item_name", "Shell"}};
    auto created = post("/api/bom/item", {{"item", item}}, user);
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;
    Json reply = Json::parse(created->body);
    // A reply without "history" counts as an empty list and fails with the whole reply printed.
    ASSERT_EQ(reply.value("history", Json::array()).size(), 1u) << reply.dump();
    EXPECT_EQ(reply["history"][0]["action"], "create");
    EXPECT_EQ(reply["history"][0]["user_email"], "editor@x.com");
    EXPECT_EQ(bom_audit_rows(db_path_).size(), 1u);
    const std::string id = reply["item"]["item_id"];

    // "base" is the value the editor started from and "value" the one to store.
    struct Case {
        const char* name;
        const char* base;
        const char* value;
        std::size_t answered;  // rows in the answer
    };
    // The second case repeats the first edit. Its base "Shell" is out of date by then, but the
    // stored value is already "Lining", so the server accepts it and has nothing to record.
    const Case cases[] = {
        {"a field changed", "Shell", "Lining", 1},
        {"the value stored already", "Shell", "Lining", 0},
    };
    std::size_t rows = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json cells = Json::array({{{"path", {"item_name"}}, {"base", c.base}, {"value", c.value}}});
        auto res = post("/api/bom/item/edits", {{"item_id", id}, {"cells", cells}}, user);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        Json answer = Json::parse(res->body);
        ASSERT_EQ(answer.value("history", Json::array()).size(), c.answered) << answer.dump();
        if (c.answered) {
            EXPECT_EQ(answer["history"][0]["action"], "update");
            EXPECT_NE(answer["history"][0].dump().find("item_name"), std::string::npos);
        }
        // The running total goes from 1 to 2 with the first case and stays at 2 with the second.
        rows += c.answered;
        EXPECT_EQ(bom_audit_rows(db_path_).size(), rows);
        // Keeps the latest answer, so the item loaded below is the one now stored, named "Lining".
        reply = answer;
    }

    // The data layer's saves with the client's audit hook: one row each, the server's.
    net::set_session_token(user);
    data::DataContext ctx(db_path_, test::server_settings_for("http://127.0.0.1:" + std::to_string(port_)));
    data::EntityHistory history(ctx, Record{{"email", "client@x.com"}, {"display_name", "Client"}});
    data::bom::BomSourceHooks hooks;
    hooks.history = &history;
    Record loaded = reply["item"];
    Record edited = loaded;
    edited["item_name"] = "Canvas";
    EXPECT_EQ(data::bom::save_bom_item_edits_to_source(ctx, loaded, edited, hooks).value("item_name", ""), "Canvas");
    // Three rows after the edit and four after the new item below; a row from the hook as well
    // would give one more.
    EXPECT_EQ(bom_audit_rows(db_path_).size(), rows + 1);
    Json second = {{"style_code", "AB1"}, {"bom_version", "V1"}, {"item_code", "F-2"}, {"item_name", "Pocket"}};
    EXPECT_FALSE(data::bom::save_bom_item_to_source(ctx, second, hooks).empty());
    EXPECT_EQ(bom_audit_rows(db_path_).size(), rows + 2);
    for (const auto& row : bom_audit_rows(db_path_)) EXPECT_EQ(row.value("user_email", ""), "editor@x.com");
    // The token outlives the test body, so it is emptied for whatever runs next in this process.
    net::set_session_token("");
}

// The item and its audit row commit together: where the row cannot be
// written (its table gone), neither a new item nor a field edit is stored.
TEST_P(BomUpsertAudit, ASaveWhoseAuditRowFailsStoresNothing) {
    std::string user = user_with("editor@x.com", {"action.bom.new", "action.bom.edit"});
    Json item = {{"style_code", "AB1"}, {"bom_version", "V1"}, {"item_code", "F-1"}, {"item_name", "Shell"}};
    auto created = post("/api/bom/item", {{"item", item}}, user);
    ASSERT_EQ(created->status, 200) << created->body;
    const std::string id = Json::parse(created->body)["item"]["item_id"];
    auto items = [&] { return store::list_bom_items(db_path_); };

    // Renaming the table makes writes to it fail while its rows are kept, so the first save's row
    // is there again once the name is restored.
    store::with_transaction(db_path_, [](store::Connection& conn) {
        conn.execute("ALTER TABLE entity_history RENAME TO entity_history_away");
    });
    Json other = {{"style_code", "AB1"}, {"bom_version", "V1"}, {"item_code", "F-2"}, {"item_name", "Pocket"}};
    auto refused_new = post("/api/bom/item", {{"item", other}}, user);
    ASSERT_TRUE(refused_new);
    // A server error is expected here. A status in the 400s would mean the request was turned down
    // before the audit row was tried.
    EXPECT_GE(refused_new->status, 500) << refused_new->body;
    Json cells = Json::array({{{"path", {"item_name"}}, {"base", "Shell"}, {"value", "Lining"}}});
    auto refused_edit = post("/api/bom/item/edits", {{"item_id", id}, {"cells", cells}}, user);
    ASSERT_TRUE(refused_edit);
    EXPECT_GE(refused_edit->status, 500) << refused_edit->body;
    // The name has to be restored before the checks below, because bom_audit_rows reads this
    // table.
    store::with_transaction(db_path_, [](store::Connection& conn) {
        conn.execute("ALTER TABLE entity_history_away RENAME TO entity_history");
    });

    auto stored = items();
    // F-2 is missing and F-1 still has its old name, so both writes were undone along with their
    // audit rows.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].value("item_code", ""), "F-1");
    EXPECT_EQ(stored[0].value("item_name", ""), "Shell");
    EXPECT_EQ(bom_audit_rows(db_path_).size(), 1u);
    // With the table back the same edit is stored with its row.
    auto edited = post("/api/bom/item/edits", {{"item_id", id}, {"cells", cells}}, user);
    ASSERT_EQ(edited->status, 200) << edited->body;
    // The same cells go through now: their base "Shell" still matches, since the failed attempt
    // changed nothing.
    EXPECT_EQ(items()[0].value("item_name", ""), "Lining");
    EXPECT_EQ(bom_audit_rows(db_path_).size(), 2u);
}

// Parameterised tests need to be instantiated to run; this line does it for the suite.
MORAVEL_STORE_TEST_SUITE(BomUpsertAudit);
