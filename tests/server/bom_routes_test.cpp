// BOM items through the real server: rights, field edits of two clients,
// item codes, and batches of one origin written at the same time.
#include "server_fixture.h"

#include "data/data_fixture.h"
#include "net/operations_bom.h"
#include "net/server_api.h"
#include "store/bom.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <vector>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

// No response gives a null value, so the checks that follow fail on their content instead of
// dereferencing an empty result.
Json bom_reply(const httplib::Result& res) { return res ? Json::parse(res->body, nullptr, false) : Json(); }

// Fields in extra win over the defaults: {"bom_version", "TP"} replaces "V1". An item made without
// extra has no item_id, so saving it asks for a new item.
Json bom_item(const std::string& code, Json extra = Json::object()) {
    Json item = {{"item_code", code}, {"item_name", "Item " + code}, {"bom_version", "V1"}, {"style_code", "AB1"}};
    for (const auto& [key, value] : extra.items()) item[key] = value;
    return item;
}

// One field edit as a client sends it: where the field is, the value the client saw, and the value
// it wants. The server compares the base with the stored value to find clashes.
Json bom_cell(const char* field, const Json& base, const Json& value) {
    return {{"path", Json::array({field})}, {"base", base}, {"value", value}};
}

}  // namespace

class BomRoutes : public ServerTest {
protected:
    // Checks for a 200 and returns the item the server answered with, or an empty record when
    // there is none. Some callers ignore the return value and use it just for the check.
    Record saved(const httplib::Result& res) {
        EXPECT_TRUE(res);
        if (!res) return Record::object();
        EXPECT_EQ(res->status, 200) << res->body;
        return bom_reply(res).value("item", Record::object());
    }
};

TEST_P(BomRoutes, RightsOfSavesApprovalsAndDeletes) {
    std::string user = seed_session("u@x.com", "user");
    std::string boss = seed_session("boss@x.com", "admin");
    Record item = saved(post("/api/bom/item", {{"item", bom_item("F1")}}, user));
    std::string id = item["item_id"];
    // A plain user may edit, not approve, whether by a whole save or by a field edit.
    Json approve = {{"item_id", id}, {"cells", Json::array({bom_cell("status", "draft", "approved")})}};
    // The item was sent without a status and is stored as "draft", so the base is correct and the
    // refusal concerns the right to approve.
    EXPECT_EQ(post("/api/bom/item/edits", approve, user)->status, 403);
    // The same step tried as a whole save. With the item_id it addresses the stored item, so it
    // must be refused as an approval and not as a duplicate code.
    EXPECT_EQ(post("/api/bom/item", {{"item", bom_item("F1", {{"item_id", id}, {"status", "approved"}})}}, user)->status,
              403);
    EXPECT_EQ(store::list_bom_items(db_path_)[0]["status"], "draft");
    // Repeats the very edit the user was refused. Its base "draft" still fits, because neither
    // refusal changed the item.
    EXPECT_EQ(saved(post("/api/bom/item/edits", approve, boss))["status"], "approved");
    // Saving an item stored approved, its status unchanged, needs no approval right.
    Json rename = {{"item_id", id}, {"cells", Json::array({bom_cell("item_name", "Item F1", "Shell")})}};
    EXPECT_EQ(saved(post("/api/bom/item/edits", rename, user))["item_name"], "Shell");
    EXPECT_EQ(post("/api/bom/item/delete", {{"item_id", id}}, user)->status, 403);
    EXPECT_EQ(bom_reply(post("/api/bom/item/delete", {{"item_id", id}}, boss))["deleted_count"], 1);
    // The item is already deleted, yet the answer is 401 and not the 409 of a missing item: the
    // session is checked before the item is looked up.
    EXPECT_EQ(post("/api/bom/item/edits", rename)->status, 401);
}

TEST_P(BomRoutes, TwoClientsEditingOneItemKeepBothFieldsAndClashOnTheSameOne) {
    std::string first = seed_session("a@x.com", "admin");
    std::string second = seed_session("b@x.com", "admin");
    Record item = saved(post("/api/bom/item", {{"item", bom_item("F1", {{"color", "Red"}, {"moq", "10"}})}}, first));
    std::string id = item["item_id"];
    // Both opened the item as stored; each changes its own field.
    saved(post("/api/bom/item/edits", {{"item_id", id}, {"cells", Json::array({bom_cell("color", "Red", "Navy")})}}, first));
    // The base "" stands for a field the item was never given. The colour stored in between does
    // not matter, since the comparison is made per field and not per item.
    Record both = saved(post("/api/bom/item/edits",
                             {{"item_id", id}, {"cells", Json::array({bom_cell("composition", "", "Cotton")})}}, second));
    EXPECT_EQ(both["color"], "Navy");
    EXPECT_EQ(both["composition"], "Cotton");
    // The second one also changed the colour it saw as Red: a conflict, nothing stored.
    auto clash = post("/api/bom/item/edits",
                      {{"item_id", id},
                       {"cells", Json::array({bom_cell("color", "Red", "Black"), bom_cell("moq", "10.0", "20")})}},
                      second);
    ASSERT_TRUE(clash);
    EXPECT_EQ(clash->status, 409);
    Json body = bom_reply(clash);
    // The edit of moq had a matching base, so the colour is the one conflict listed. It still
    // blocks the whole request: moq keeps its old value in the check below.
    ASSERT_EQ(body["conflicts"].size(), 1u) << clash->body;
    // The conflict carries the three values a user needs to decide: Red as first seen, Navy as
    // stored meanwhile, Black as wanted now.
    EXPECT_EQ(body["conflicts"][0],
              (Json{{"path", Json::array({"color"})}, {"label", "Color"}, {"base", "Red"}, {"stored", "Navy"}, {"mine", "Black"}}));
    EXPECT_FALSE(body["detail"].get<std::string>().empty());
    auto stored = store::list_bom_items(db_path_);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["color"], "Navy");
    EXPECT_EQ(stored[0]["moq"], "10.0");  // stored in the record's number form by the first edit
    // An item deleted meanwhile is a conflict too; a malformed edit is refused.
    auto gone = post("/api/bom/item/edits", {{"item_id", "nope"}, {"cells", Json::array({bom_cell("color", "", "X")})}}, first);
    EXPECT_EQ(gone->status, 409);
    // The base is correct, so this is refused for the field itself: the id is not open to field
    // edits. That is a 400, since reloading the item would not help.
    auto bad = post("/api/bom/item/edits", {{"item_id", id}, {"cells", Json::array({bom_cell("item_id", id, "X")})}}, first);
    EXPECT_EQ(bad->status, 400);
}

TEST_P(BomRoutes, ASecondItemOfOneCodeIsAConflictOnEveryDatabase) {
    std::string boss = seed_session("boss@x.com", "admin");
    saved(post("/api/bom/item", {{"item", bom_item("F1")}}, boss));
    // Same style, version and code but no item_id, so this is a second item and not an update of
    // the first.
    auto twice = post("/api/bom/item", {{"item", bom_item("F1")}}, boss);
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->status, 409);
    EXPECT_EQ(bom_reply(twice)["detail"], "Item code F1 already exists in this BOM.");
    Record other = saved(post("/api/bom/item", {{"item", bom_item("F2")}}, boss));
    // A rename reaches the same rule by another way: F2 exists under its own id, and taking the
    // code F1 must give the same text as inserting it.
    auto renamed = post("/api/bom/item/edits",
                        {{"item_id", other["item_id"]}, {"cells", Json::array({bom_cell("item_code", "F2", "F1")})}}, boss);
    EXPECT_EQ(renamed->status, 409);
    EXPECT_EQ(bom_reply(renamed)["detail"], "Item code F1 already exists in this BOM.");
}

TEST_P(BomRoutes, ConcurrentBatchesOfOneKeyLeaveOneItemUnderOneHeader) {
    std::string boss = seed_session("boss@x.com", "admin");
    std::vector<std::future<httplib::Result>> batches;
    for (int i = 0; i < 20; ++i) {
        // The names differ from "Shell 0" to "Shell 19" while the key stays the same, so the
        // batches have different content for one and the same item.
        Json item = bom_item("TP-MAT-001", {{"bom_version", "TP"}, {"item_name", "Shell " + std::to_string(i)}});
        // The item is copied into the task because it ends with the loop step; the session token
        // and the fixture outlive the tasks and are taken by reference.
        batches.push_back(std::async(std::launch::async, [&, item] {
            return post("/api/bom/items/upsert", {{"origin", "tech_pack"}, {"items", Json::array({item})}}, boss);
        }));
    }
    for (auto& batch : batches) {
        auto res = batch.get();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
        // Losing the race is no reason for a refusal: a batch that finds the item already there
        // has to update it.
        EXPECT_NE(bom_reply(res)["items"][0]["result"], "refused") << res->body;
    }
    auto items = store::list_bom_items(db_path_);
    // Two rows, or two headers, would mean that two batches both looked, found nothing and
    // inserted.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(store::list_bom_headers(db_path_).size(), 1u);
}

TEST_P(BomRoutes, ABatchKeepsPurchasingFieldsAndReportsEachItem) {
    std::string user = seed_session("u@x.com", "user");
    Json first = Json::array({bom_item("TP-1", {{"bom_version", "TP"}}), bom_item("TP-2", {{"bom_version", "TP"}})});
    Json reply = bom_reply(post("/api/bom/items/upsert", {{"origin", "tech_pack"}, {"items", first}}, user));
    ASSERT_EQ(reply["items"].size(), 2u);
    EXPECT_EQ(reply["items"][0]["result"], "stored");
    std::string id = reply["items"][0]["item"]["item_id"];
    // A user's price on the generated item survives the next generation.
    saved(post("/api/bom/item/edits", {{"item_id", id}, {"cells", Json::array({bom_cell("standard_price", "", "3.5")})}}, user));
    // No item_id is sent, so TP-1 has to be recognised by its key. It brings a new name and no
    // price, TP-2 is the same as before, and the third has no code.
    Json again = Json::array({bom_item("TP-1", {{"bom_version", "TP"}, {"item_name", "Renamed"}}),
                              bom_item("TP-2", {{"bom_version", "TP"}}), bom_item("", {{"bom_version", "TP"}})});
    reply = bom_reply(post("/api/bom/items/upsert", {{"origin", "tech_pack"}, {"items", again}}, user));
    EXPECT_EQ(reply["items"][0]["result"], "stored");
    // The same id and the kept price show an update in place: the new name is taken over, while a
    // purchasing field the batch did not send is left alone.
    EXPECT_EQ(reply["items"][0]["item"]["item_id"], id);
    EXPECT_EQ(reply["items"][0]["item"]["standard_price"], "3.5");
    EXPECT_EQ(reply["items"][0]["item"]["item_name"], "Renamed");
    EXPECT_EQ(reply["items"][1]["result"], "unchanged");
    // An item without a code is refused by itself, and the two before it are still processed; the
    // count of two shows that it left no row.
    EXPECT_EQ(reply["items"][2]["result"], "refused");
    EXPECT_EQ(store::list_bom_items(db_path_).size(), 2u);

    // The batch route does not accept this origin, although the items themselves are valid.
    EXPECT_EQ(post("/api/bom/items/upsert", {{"origin", "manual"}, {"items", first}}, user)->status, 400);
    // Here the origin passes and the items are missing, which must be an error and not an empty
    // batch.
    EXPECT_EQ(post("/api/bom/items/upsert", {{"origin", "fds"}}, user)->status, 400);
}

// The batch's reply is written as text: each item as the store holds it,
// whatever its texts, and a refused one empty with the reason.
TEST_P(BomRoutes, ABatchAnswersEachItemAsStored) {
    std::string user = seed_session("u@x.com", "user");
    // Quotes, a backslash, a tab, a line end, a control character and text outside ASCII: each
    // would break or alter a JSON reply that was put together without proper escaping.
    Json items = Json::array({bom_item("TP-1", {{"bom_version", "TP"}, {"description", "Vải \"chính\"\\ tab\tline\nend"}}),
                              bom_item("TP-2", {{"bom_version", "TP"}, {"color", "Đỏ 😀"}, {"item_name", "\x01 ctrl"}}),
                              bom_item("", {{"bom_version", "TP"}})});
    auto res = post("/api/bom/items/upsert", {{"origin", "tech_pack"}, {"items", items}}, user);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    // Parsed with exceptions on, unlike bom_reply, so a reply that is not valid JSON ends the test
    // at this point.
    Json reply = Json::parse(res->body);
    ASSERT_EQ(reply.size(), 1u);
    ASSERT_EQ(reply["items"].size(), 3u);
    std::map<std::string, Record> stored;
    for (auto& row : store::list_bom_items(db_path_)) stored[record_text(row, "item_id")] = row;
    ASSERT_EQ(stored.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const Json& row = reply["items"][static_cast<std::size_t>(i)];
        // A stored row has the result and the item and nothing else; the reason appears on the
        // refused one.
        EXPECT_EQ(row.size(), 2u);
        EXPECT_EQ(row["result"], "stored");
        // Compares the entire record with the row read from the store, so a field that is missing,
        // extra or changed on the way is caught.
        EXPECT_EQ(row["item"], stored.at(row["item"]["item_id"].get<std::string>())) << row.dump();
    }
    EXPECT_EQ(reply["items"][0]["item"]["description"], "Vải \"chính\"\\ tab\tline\nend");
    EXPECT_EQ(reply["items"][1]["item"]["color"], "Đỏ 😀");
    const Json& refused = reply["items"][2];
    EXPECT_EQ(refused, Json({{"result", "refused"}, {"item", Json::object()},
                             {"detail", "BOM version, item code and item name are required."}}));
}

// The client asks for the compact reply and rebuilds each item from the one it
// sent: what it gets is the item as stored, key for key, with every field the
// server decided (ids, times, normalised texts, the stored fields an unchanged
// item keeps), and a refused item stays empty with its reason.
TEST_P(BomRoutes, ACompactBatchReplyRebuildsEachItemAsStored) {
    // The client functions take no token argument; they use the one set here, which therefore has
    // to be set before the first call and cleared at the end.
    net::set_session_token(seed_session("u@x.com", "user"));
    const Record settings = test::server_settings_for("http://127.0.0.1:" + std::to_string(port_));
    // The inputs are chosen to differ from what is stored: a unit and a status in another case,
    // and a field the store does not keep. A rebuild that merely echoed the sent item would fail.
    net::RecordList items = {
        bom_item("CP-1", {{"bom_version", "TP"}, {"uom", "pcs"}, {"qty_per_garment", "2"}, {"status", "Draft"}}),
        bom_item("CP-2", {{"bom_version", "TP"}, {"color", "Đỏ 😀"}, {"extra_field", "not stored"}}),
        bom_item("", {{"bom_version", "TP"}})};
    auto stored_by_id = [&] {
        std::map<std::string, Record> stored;
        for (auto& row : store::list_bom_items(db_path_)) stored[record_text(row, "item_id")] = row;
        return stored;
    };
    net::RecordList first = net::upsert_bom_items(settings, "tech_pack", items);
    ASSERT_EQ(first.size(), 3u);
    auto stored = stored_by_id();
    ASSERT_EQ(stored.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const Record& row = first[static_cast<std::size_t>(i)];
        EXPECT_EQ(row["result"], "stored");
        EXPECT_EQ(row["item"], stored.at(record_text(row["item"], "item_id"))) << row.dump();
    }
    // "pcs" comes back as "PCS" and "Draft" as "draft", so the server's normalised texts must win
    // over the ones the client sent.
    EXPECT_EQ(first[0]["item"]["uom"], "PCS");
    EXPECT_EQ(first[0]["item"]["status"], "draft");
    EXPECT_FALSE(first[0]["item"].contains("extra_field"));
    EXPECT_EQ(first[2], Record({{"result", "refused"}, {"item", Json::object()},
                                {"detail", "BOM version, item code and item name are required."}}));

    // Sent again with less: the unchanged items come back whole, as stored.
    net::RecordList again = {bom_item("CP-1", {{"bom_version", "TP"}, {"item_id", first[0]["item"]["item_id"]}})};
    // This item carries its id but not the unit, quantity or status sent the first time. Those
    // values have to come from the server's answer, as the client cannot rebuild them from what it
    // sent.
    net::RecordList second = net::upsert_bom_items(settings, "tech_pack", again);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]["item"], stored_by_id().at(record_text(first[0]["item"], "item_id"))) << second[0].dump();
    // Clears the token so that later client calls in this process do not go on using this test's
    // session.
    net::set_session_token("");
}

// Asked for the changes alone, the reply leaves out the blank fields the sent
// item lacks; the compact reply of older clients still answers them.
TEST_P(BomRoutes, TheChangesReplyLeavesOutBlanksTheSentItemLacks) {
    std::string user = seed_session("u@x.com", "user");
    struct Case {
        const char* reply;
        bool blanks_answered;
    };
    for (const Case& c : {Case{"compact", true}, Case{"changes", false}}) {
        SCOPED_TRACE(c.reply);
        // The code contains the reply form, giving "CH-compact" and "CH-changes". Both cases thus
        // insert a new item; with a shared code the second would meet the first one's row.
        Json items = Json::array({bom_item(std::string("CH-") + c.reply, {{"bom_version", "TP"}, {"uom", "pcs"}})});
        auto res = post("/api/bom/items/upsert", {{"origin", "tech_pack"}, {"reply", c.reply}, {"items", items}}, user);
        ASSERT_EQ(res->status, 200) << res->body;
        Json reply = Json::parse(res->body);
        const Json& changed = reply["items"][0]["changed"];
        EXPECT_EQ(changed["uom"], "PCS");  // normalised
        // The id is new to the client, so it must be answered in both forms; value with a default
        // keeps a missing key from throwing.
        EXPECT_FALSE(changed.value("item_id", "").empty());
        // Neither this field nor purchase_note was sent, and both are blank in the store. The
        // compact form lists them and the changes form omits them, so a client using the latter
        // must treat an absent field as blank.
        EXPECT_EQ(changed.contains("moq"), c.blanks_answered);
        EXPECT_EQ(changed.contains("purchase_note"), c.blanks_answered);
        EXPECT_FALSE(changed.contains("item_code"));  // sent as stored
    }
}

MORAVEL_STORE_TEST_SUITE(BomRoutes);
