// A production order's material edit in one request: the lines change, and
// in the same transaction the costing form and the BOM items' consumption
// rows follow with just the changed lines; the answer carries what was stored.
#include "server_fixture.h"

#include "domain/bom/item_lists.h"
#include "store/app_settings.h"
#include "store/bom.h"
#include "store/connection.h"
#include "store/costing_form_records.h"
#include "store/tech_packs.h"

#include <gtest/gtest.h>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

// The consumption is kept as text, so a test can compare the very string it seeded or sent: "1.2"
// is expected back as "1.2". No fabric weight is seeded on a line, which the rights test below
// relies on when it sends "" as the weight seen before.
Record pme_line(const char* id, const char* code, const char* consumption) {
    return Record{{"line_id", id}, {"bom_item_code", code}, {"bom_item_name", std::string(code) + " name"},
                  {"usage_scope", "All"}, {"consumption", consumption}, {"uom", "M"}, {"waste_percent", "0"}};
}

// The fields hold the new values and the base holds what the caller believes is stored. A base
// that no longer matches is what the tests use to provoke a conflict: base "1.2" against a stored
// "1.5" has to answer 409.
Json pme_change(const char* type, const char* id, Json fields, Json base) {
    return Json{{"version_type", type}, {"op", "change"}, {"line_id", id}, {"fields", fields}, {"base", base}};
}

// Walks every version of the given type until the line id matches. A missing line gives "(no
// line)" while a line without the key gives "", so a failed check tells the two apart. A matching
// version must have its lines, because a const lookup cannot add a missing key.
std::string pme_line_value(const Json& record, const char* type, const char* id, const char* key) {
    for (const auto& version : record.value("consumption_versions", Json::array()))
        if (version.value("version_type", "") == type)
            for (const auto& line : version["lines"])
                if (line.value("line_id", "") == id) return line.value(key, "");
    return "(no line)";
}

// The production value of one style in an item's stored consumption rows.
std::string pme_item_consumption(const std::filesystem::path& db, const std::string& item_id, const char* style) {
    // The setting is keyed by the item's id, not its code, and is passed through the domain's
    // normalizer before it is read. An item with nothing stored falls back to an empty array and
    // ends as "(no row)".
    auto rows = domain::bom::normalize_bom_item_consumption_rows(
        store::get_app_setting(db, domain::bom::bom_item_consumption_key(item_id), Json::array()));
    // The first row of the style decides. Slot 3 is the production value: after P1 is saved as 1.5
    // the tests expect "1.5" here, while the costing line of the same item still says 1.1.
    for (const auto& row : rows)
        if (row.style_code == style) return row.values[3];
    return "(no row)";
}

}  // namespace

class ProductionMaterialEditsRoute : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // A skip or a fatal failure in the base set-up only returns from that function, not from
        // this one. Without this check the seeding would go on with a database that may not be
        // there.
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* code : {"FAB01", "ZIP01"})
            store::save_bom_item(db_path_, Record{{"item_code", code}, {"item_name", std::string(code) + " name"},
                                                  {"bom_version", "V1"}, {"style_code", "MS1"}});
        // The seeded items carry no id of their own, so the ids are read back after saving.
        // Looking up a code that was not seeded would quietly add an empty id to the map.
        for (const auto& item : store::list_bom_items(db_path_)) ids_[item.value("item_code", "")] = item.value("item_id", "");
        // The order matters: production is the second version and P1 its first line, and the stamp
        // test reads that line back by the positions 1 and 0.
        store::save_tech_pack_record(
            db_path_,
            Record{{"style_code", "MS1"},
                   {"consumption_versions",
                    Json::array({Json{{"version_type", "costing"}, {"lines", Json::array({pme_line("C1", "FAB01", "1.1")})}},
                                 Json{{"version_type", "production"},
                                      {"lines", Json::array({pme_line("P1", "FAB01", "1.2"), pme_line("P2", "ZIP01", "1")})}}})}});
    }
    // The style is sent in lower case while it is stored as MS1, so each request built here also
    // needs the route to find a style whatever the case of its code.
    Json body(Json changes) const { return Json{{"style_code", "ms1"}, {"changes", changes}}; }
    std::map<std::string, std::string> ids_;
};

// Three requests run on one record, each building on what the last one left: P1 goes from 1.2 to
// 1.5, then a repeat from 1.2 is refused, then a mixed request is refused as a whole. Moving a
// step changes which base values are stale.
TEST_P(ProductionMaterialEditsRoute, OneRequestStoresTheLinesTheFormAndTheItemsRowsOfJustTheChangedLine) {
    const std::string token = seed_session("a@x.com", "admin");
    auto res = post("/api/tech-pack/production-material-edits",
                    body(Json::array({pme_change("production", "P1", {{"consumption", "1.5"}},
                                                 {{"consumption", "1.2"}, {"bom_item_code", "FAB01"}})})),
                    token);
    // An empty result means no answer came at all. The test has to stop here, as the next line
    // reads through it.
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const Json reply = Json::parse(res->body);
    EXPECT_EQ(pme_line_value(reply["item"], "production", "P1", "consumption"), "1.5");
    // An empty object means neither follow-up failed; a failed one leaves its reason under its own
    // key, as the costing test below shows.
    EXPECT_EQ(reply["warnings"], Json::object());
    // The form takes the changed line alone: P2, unchanged, does not move into it.
    ASSERT_EQ(reply["costing_forms"].size(), 1u) << res->body;
    // This refers into the reply, which lives to the end of the test, so the stored forms can
    // still be compared with it after the later requests.
    const Json& actual = reply["costing_forms"][0]["actual_lines"];
    ASSERT_EQ(actual.size(), 1u) << actual.dump();
    EXPECT_EQ(actual[0]["item_code"], "FAB01");
    EXPECT_EQ(actual[0]["consumption"], "1.5");
    ASSERT_EQ(reply["bom_items"].size(), 1u);
    EXPECT_EQ(reply["bom_items"][0]["item_code"], "FAB01");
    EXPECT_EQ(reply["bom_consumption"][0]["item_id"], ids_["FAB01"]);
    // What the answer says is what is stored.
    EXPECT_EQ(pme_line_value(*store::get_tech_pack_record(db_path_, "MS1"), "production", "P1", "consumption"), "1.5");
    // C1 has the same item code as the edited line, yet stays at 1.1: the edit goes by version
    // type and line id.
    EXPECT_EQ(pme_line_value(*store::get_tech_pack_record(db_path_, "MS1"), "costing", "C1", "consumption"), "1.1");
    auto forms = store::list_costing_forms(db_path_, "MS1");
    ASSERT_EQ(forms.size(), 1u);
    // The whole array is compared, so a field that differs between the answer and the stored form
    // fails even if it is not named above.
    EXPECT_EQ(forms[0]["actual_lines"], actual);
    EXPECT_EQ(pme_item_consumption(db_path_, ids_["FAB01"], "MS1"), "1.5");
    // ZIP01 does have a production line, P2 at 1, but it was not in the request, so no row may be
    // written for it.
    EXPECT_EQ(pme_item_consumption(db_path_, ids_["ZIP01"], "MS1"), "(no row)");

    // The same line from the value seen before: a conflict naming the line, and nothing moves.
    auto again = post("/api/tech-pack/production-material-edits",
                      body(Json::array({pme_change("production", "P1", {{"consumption", "1.7"}},
                                                   {{"consumption", "1.2"}, {"bom_item_code", "FAB01"}})})),
                      token);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409) << again->body;
    EXPECT_FALSE(Json::parse(again->body).value("conflicts", Json::array()).empty()) << again->body;
    EXPECT_EQ(pme_line_value(*store::get_tech_pack_record(db_path_, "MS1"), "production", "P1", "consumption"), "1.5");
    EXPECT_EQ(store::list_costing_forms(db_path_, "MS1")[0]["actual_lines"], actual);
    EXPECT_EQ(pme_item_consumption(db_path_, ids_["FAB01"], "MS1"), "1.5");

    // Beside a line that could change, the stale one refuses the request: the
    // record that comes back is the one stored, neither line changed in it.
    const Record before = *store::get_tech_pack_record(db_path_, "MS1");
    // P2 comes first and its base is right, 1 against a stored 1. Changes applied one by one would
    // already have moved P2 to 3 when the stale P1 is met, so this order shows that nothing is
    // kept from a refused request.
    auto both = post("/api/tech-pack/production-material-edits",
                     body(Json::array({pme_change("production", "P2", {{"consumption", "3"}},
                                                  {{"consumption", "1"}, {"bom_item_code", "ZIP01"}}),
                                       pme_change("production", "P1", {{"consumption", "1.8"}},
                                                  {{"consumption", "1.2"}, {"bom_item_code", "FAB01"}})})),
                     token);
    ASSERT_TRUE(both);
    ASSERT_EQ(both->status, 409) << both->body;
    const Json refused = Json::parse(both->body);
    // Just the stale P1 is reported; P2, whose base matched, is not listed as a conflict.
    ASSERT_EQ(refused["conflicts"].size(), 1u) << both->body;
    EXPECT_EQ(pme_line_value(refused["item"], "production", "P2", "consumption"), "1") << both->body;
    EXPECT_EQ(pme_line_value(refused["item"], "production", "P1", "consumption"), "1.5") << both->body;
    // Comparing the whole record also catches a refused request that only moved the record's
    // update stamp.
    EXPECT_EQ(*store::get_tech_pack_record(db_path_, "MS1"), before);
}

// The cases share one database and run in order. All but the last are refused, so the values read
// after the loop can only come from the last one, and its base of 1 for P2 holds only if the
// refusals wrote nothing.
TEST_P(ProductionMaterialEditsRoute, OnlyTheMaterialFieldsOfProductionLinesAndOnlyWithTheRight) {
    const std::string production = user_with("prod@x.com", {"action.production.edit"});
    const std::string nobody = user_with("none@x.com", {});
    const std::string admin = seed_session("a@x.com", "admin");
    struct Case {
        const char* what;
        std::string token;
        Json changes;
        int status;
    };
    // The costing line appears twice on purpose: 403 for the caller without the right, 400 for the
    // admin, since this route takes no costing line from anybody. In the last case the weight's
    // base is "" although the seeded line has no weight key, so a missing key has to count as
    // empty.
    const std::vector<Case> cases = {
        {"no right", nobody, Json::array({pme_change("production", "P2", {{"consumption", "2"}}, {{"consumption", "1"}})}), 403},
        {"costing line, production right", production,
         Json::array({pme_change("costing", "C1", {{"consumption", "2"}}, {{"consumption", "1.1"}})}), 403},
        {"unit, production right", production,
         Json::array({pme_change("production", "P2", {{"uom", "YD"}}, {{"uom", "M"}})}), 403},
        {"costing line, every right", admin,
         Json::array({pme_change("costing", "C1", {{"consumption", "2"}}, {{"consumption", "1.1"}})}), 400},
        {"nothing sent", admin, Json::array(), 400},
        {"weight and consumption, production right", production,
         Json::array({pme_change("production", "P2", {{"consumption", "2.5"}, {"fabric_weight", "180"}, {"fabric_weight_uom", "KG"}},
                                 {{"consumption", "1"}, {"fabric_weight", ""}, {"fabric_weight_uom", ""}})}),
         200},
    };
    for (const auto& c : cases) {
        auto res = post("/api/tech-pack/production-material-edits", body(c.changes), c.token);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
    }
    const Record stored = *store::get_tech_pack_record(db_path_, "MS1");
    EXPECT_EQ(pme_line_value(stored, "costing", "C1", "consumption"), "1.1");
    EXPECT_EQ(pme_line_value(stored, "production", "P2", "uom"), "M");
    EXPECT_EQ(pme_line_value(stored, "production", "P2", "consumption"), "2.5");
    EXPECT_EQ(pme_line_value(stored, "production", "P2", "fabric_weight"), "180");
    // The follow-ups are the server's rule after the allowed edit, not the caller's.
    EXPECT_EQ(pme_item_consumption(db_path_, ids_["ZIP01"], "MS1"), "2.5");
    // Exactly one form exists: the accepted request made it, though its caller holds only the
    // production right, and the refused ones added none.
    EXPECT_EQ(store::list_costing_forms(db_path_, "MS1").size(), 1u);
}

TEST_P(ProductionMaterialEditsRoute, AFollowUpThatFailsLeavesTheLinesStoredAndSaysWhy) {
    const std::string token = seed_session("a@x.com", "admin");
    // The forms cannot be read or written: the costing follow-up fails in its savepoint.
    store::with_transaction(db_path_, [](store::Connection& conn) {
        // Renaming the table makes any statement on costing_forms fail while the tables for the
        // lines and the BOM rows stay usable. It is done in a transaction of its own, finished
        // before the request is sent.
        conn.execute("ALTER TABLE costing_forms RENAME TO costing_forms_away");
    });
    auto res = post("/api/tech-pack/production-material-edits",
                    body(Json::array({pme_change("production", "P1", {{"consumption", "1.6"}}, {{"consumption", "1.2"}})})),
                    token);
    ASSERT_TRUE(res);
    // The answer is still 200, because the lines themselves were saved; the failed follow-up is
    // told only through the warnings.
    ASSERT_EQ(res->status, 200) << res->body;
    const Json reply = Json::parse(res->body);
    // Only the presence of a reason is checked, not its wording, which comes from the failure
    // itself.
    EXPECT_NE(reply["warnings"].value("costing", ""), "") << res->body;
    EXPECT_FALSE(reply["warnings"].contains("bom")) << res->body;
    EXPECT_TRUE(reply["costing_forms"].empty());
    EXPECT_EQ(pme_line_value(reply["item"], "production", "P1", "consumption"), "1.6");
    EXPECT_EQ(pme_line_value(*store::get_tech_pack_record(db_path_, "MS1"), "production", "P1", "consumption"), "1.6");
    // The BOM rows follow even though the costing form could not: one follow-up failing must not
    // undo or stop the other.
    EXPECT_EQ(pme_item_consumption(db_path_, ids_["FAB01"], "MS1"), "1.6");
}

// The stamp sent as base_updated_at only picks the shape of the answer. If it equals the stored
// one, the client's copy was current and the changed lines with new stamps are enough; otherwise
// the full record comes back.
TEST_P(ProductionMaterialEditsRoute, TheClientsStampStillStoredAnswersTheChangedLinesAndStampsElseTheRecord) {
    const std::string token = seed_session("a@x.com", "admin");
    const std::string held = store::get_tech_pack_record(db_path_, "MS1")->value("updated_at", "");
    // An empty stamp would not be put into the request further down, and the stale case would then
    // silently repeat the case without a stamp.
    ASSERT_NE(held, "");
    struct Case {
        const char* name;
        std::string base;
        const char* value;
        const char* from;
        bool lines_only;
    };
    // Each case starts from the value the one before it stored: 1.2 to 1.3, 1.3 to 1.4, 1.4 to
    // 1.5. The stale stamp was read before the first save, so that save is what makes it old, yet
    // the request still succeeds because the line's own base matches.
    const Case cases[] = {{"no stamp sent", "", "1.3", "1.2", false},
                          {"stale stamp", held, "1.4", "1.3", false},
                          {"the stored stamp", "", "1.5", "1.4", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json request = body(Json::array({pme_change("production", "P1", {{"consumption", c.value}}, {{"consumption", c.from}})}));
        std::string base = c.base;
        // The current stamp has to be read right before the request, since the earlier cases in
        // this loop have moved it.
        if (c.lines_only) base = store::get_tech_pack_record(db_path_, "MS1")->value("updated_at", "");
        if (!base.empty()) request["base_updated_at"] = base;
        auto res = post("/api/tech-pack/production-material-edits", request, token);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        const Json reply = Json::parse(res->body);
        const Record stored = *store::get_tech_pack_record(db_path_, "MS1");
        if (c.lines_only) {
            EXPECT_FALSE(reply.contains("item")) << res->body;
            ASSERT_EQ(reply["lines"].size(), 1u) << res->body;
            EXPECT_EQ(reply["lines"][0], stored["consumption_versions"][1]["lines"][0]);
            // With only the lines sent back, the client needs the new stamps to bring its own copy
            // up to date.
            EXPECT_EQ(reply["stamps"]["updated_at"], stored["updated_at"]);
            EXPECT_EQ(reply["stamps"]["created_at"], stored["created_at"]);
        } else {
            EXPECT_FALSE(reply.contains("lines")) << res->body;
            EXPECT_EQ(reply["item"], stored);
        }
        EXPECT_EQ(pme_line_value(stored, "production", "P1", "consumption"), c.value);
        // The changed items are in the answer in both shapes, so leaving out the record does not
        // leave out the follow-ups.
        EXPECT_EQ(reply["bom_items"].size(), 1u) << res->body;
    }
}

// The order's own fields sent along: stored after the lines in the same
// transaction; an order refused leaves the lines stored and answers why; a
// refused line or a missing right stores neither.
TEST_P(ProductionMaterialEditsRoute, TheOrdersFieldsGoAlongAndARefusedOrderLeavesTheLinesStored) {
    const std::string admin = seed_session("a@x.com", "admin");
    const std::string costing = user_with("cost@x.com", {"action.costing.edit_row"});
    const Json order{{"record_id", "po-1-MS1"}, {"style", "MS1"}, {"season", "Fall 26"}, {"production_order", "PROD-1"}};
    // A null base says the client saw no stored value for the field. The label is sent empty, so
    // the one expected in a conflict further down has to come from the server.
    auto cell = [](const char* key, Json base, Json value) {
        return Json{{"path", Json::array({key})}, {"base", std::move(base)}, {"value", std::move(value)}, {"label", ""}};
    };
    // Reads the stored overlay afresh on each call. The check inside must be an EXPECT, because a
    // fatal ASSERT returns without a value and cannot be used in a lambda that returns one.
    // Without a stored overlay the empty object reads as "" for every field.
    auto overlay = [&] {
        auto res = client().Get("/api/production/overlays", auth(admin));
        EXPECT_EQ(res->status, 200) << res->body;
        const Json listed = Json::parse(res->body);
        for (const auto& item : listed["items"])
            if (item.value("record_id", "") == "po-1-MS1") return item;
        return Json(Json::object());
    };
    struct Case {
        const char* what;
        std::string token;
        const char* line_base;  // the consumption the client saw on P1
        Json cells;
        int status;
        const char* line_after;     // P1's stored consumption afterwards
        const char* mr_pic_after;   // the overlay's stored value afterwards
        int order_status;           // 200: the order answered stored; else its refusal
    };
    // P1 moves 1.2, 1.3, 1.4, 1.5 over the first three cases, even where the order is refused. The
    // second case claims "Minh" while "Lan" is stored, hence the order's 409. The fourth sends a
    // stale line base, 1.0 against 1.5. The last has the right base, 1.5, so its 403 cannot be
    // mistaken for a conflict. An order status of 0 is never compared.
    const std::vector<Case> cases = {
        {"both stored", admin, "1.2", Json::array({cell("mr_pic", nullptr, "Lan"), cell("factory", nullptr, "Orlan VN")}),
         200, "1.3", "Lan", 200},
        {"the order's field moved on", admin, "1.3", Json::array({cell("mr_pic", "Minh", "Hoa")}), 200, "1.4", "Lan", 409},
        {"a field no save changes", admin, "1.4", Json::array({cell("po_number", nullptr, "PO9")}), 200, "1.5", "Lan", 400},
        {"a line moved on", admin, "1.0", Json::array({cell("mr_pic", "Lan", "Hoa")}), 409, "1.5", "Lan", 0},
        {"without the order's right", costing, "1.5", Json::array({cell("mr_pic", "Lan", "Hoa")}), 403, "1.5", "Lan", 0},
    };
    std::string value = "1.2";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string next = c.line_after;
        // Where a refusal is expected the request sends 1.9, a value no case expects to find, so a
        // line stored by mistake would be seen.
        const std::string sent = c.status == 200 ? next : "1.9";
        Json request = body(Json::array({pme_change("production", "P1", {{"consumption", sent}}, {{"consumption", c.line_base}})}));
        // The second order has the same style and season, and the "changes" answer is checked
        // below as a list of ids with the values they share.
        request["production_order"] = Json{{"record_id", order["record_id"]}, {"order", order}, {"cells", c.cells},
                                           {"siblings", Json::array({Json{{"record_id", "po-2-MS1"}, {"style", "MS1"},
                                                                          {"season", "Fall 26"}}})},
                                           {"siblings_answer", "changes"}};
        auto res = post("/api/tech-pack/production-material-edits", request, c.token);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, c.status) << res->body;
        EXPECT_EQ(pme_line_value(*store::get_tech_pack_record(db_path_, "MS1"), "production", "P1", "consumption"),
                  c.line_after);
        EXPECT_EQ(overlay().value("mr_pic", ""), c.mr_pic_after);
        if (c.status != 200) continue;
        // The follow-ups went with the lines, the order's answer beside them.
        EXPECT_EQ(pme_item_consumption(db_path_, ids_["FAB01"], "MS1"), c.line_after);
        const Json answer = Json::parse(res->body)["production_order"];
        if (c.order_status == 200) {
            EXPECT_EQ(answer["item"]["mr_pic"], "Lan") << res->body;
            EXPECT_EQ(answer["sibling_changes"]["ids"], Json::array({"po-2-MS1"})) << res->body;
            EXPECT_EQ(answer["sibling_changes"]["values"]["factory"], "Orlan VN") << res->body;
            continue;
        }
        // The order's refusal has a status of its own inside a 200 answer, since the outer status
        // speaks for the lines.
        EXPECT_EQ(answer["error"]["status"], c.order_status) << res->body;
        EXPECT_FALSE(answer.contains("item")) << res->body;
        if (c.order_status == 409) {
            ASSERT_EQ(answer["error"]["conflicts"].size(), 1u) << res->body;
            // The request left the label empty, so this text shows that the server names the field
            // for the user.
            EXPECT_EQ(answer["error"]["conflicts"][0]["label"], "MR P.I.C") << res->body;
            // The refusal brings back the stored value, "Lan", not the "Hoa" that was sent, so the
            // client can show what is there now.
            EXPECT_EQ(answer["error"]["item"]["mr_pic"], "Lan") << res->body;
        }
    }
    // The other order of the style and season took the shared factory once, with the first save.
    auto res = client().Get("/api/production/overlays", auth(admin));
    bool sibling = false;
    const Json listed = Json::parse(res->body);
    // The flag stays false both when the second order has no overlay and when its factory differs,
    // so either one fails the test.
    for (const auto& item : listed["items"])
        if (item.value("record_id", "") == "po-2-MS1") sibling = item.value("factory", "") == "Orlan VN";
    EXPECT_TRUE(sibling) << res->body;
}

MORAVEL_STORE_TEST_SUITE(ProductionMaterialEditsRoute);
