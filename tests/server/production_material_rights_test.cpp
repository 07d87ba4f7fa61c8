// Holding only the production right, a caller changes the consumption and
// fabric weight of production lines and nothing else; the style record and
// the items of a few codes are read on their own, the record only with the
// tech-pack page, production or the PLM download.
#include "server_fixture.h"

#include "store/app_settings.h"
#include "store/bom.h"
#include "store/permissions_store.h"
#include "store/tech_packs.h"

#include <gtest/gtest.h>

#include <set>

using namespace moravel;
using moravel::test::ServerTest;

// Nothing is seeded here; each test stores its own style, items and permissions before it sends a
// request.
class ProductionMaterialRights : public ServerTest {};

TEST_P(ProductionMaterialRights, ProductionRightChangesOnlyTheMaterialFieldsOfProductionLines) {
    Json permissions = store::load_permission_settings_from_db(db_path_);
    Json actions = Json::object();
    // The other rights are switched off one by one rather than left out, so the refusals below do
    // not hang on what the role gives by default.
    for (const char* action : {"action.tech_pack.detail_save", "action.consumption.approve", "action.costing.edit_row",
                               "action.bom.edit", "action.bom.approve", "action.bom.new", "action.bom.copy",
                               "action.bom.import_fds", "action.bom.generate_from_tech_pack",
                               "action.bom.import_bulk_fabric", "action.bom.import_bulk_trims"})
        actions[action] = false;
    actions["action.production.edit"] = true;
    // The override is added to the settings just loaded and the whole is saved back, so the other
    // settings stay as they were.
    permissions["user_overrides"]["prod@x.com"] = {{"role_hint", "user"}, {"actions", actions}};
    store::save_permission_settings_to_db(db_path_, permissions);
    // Both versions get the same line with the same id L1, so only the version type tells them
    // apart, and an edit reaching the wrong one would show in the final checks.
    Json line = {{"line_id", "L1"}, {"bom_item_code", "AB12-MAT-001"}, {"consumption", "1"}, {"uom", "M"}};
    store::save_tech_pack_record(
        db_path_, Record{{"style_code", "AB12"},
                         {"consumption_versions", Json::array({Json{{"version_type", "costing"}, {"lines", Json::array({line})}},
                                                               Json{{"version_type", "production"}, {"lines", Json::array({line})}}})}});
    std::string token = seed_session("prod@x.com", "user");
    // Builds a whole request for one change to L1. An added line is sent complete, as L9; the
    // other kinds send fields, which are empty for a removal.
    auto change = [](const char* type, const char* op, Json fields) {
        Json entry{{"version_type", type}, {"op", op}, {"line_id", "L1"}};
        if (std::string(op) == "add") entry["line"] = Json{{"line_id", "L9"}, {"bom_item_code", "X"}};
        else entry["fields"] = fields;
        Json base = Json::object();
        // The base is "1" for the consumption and "" for any other field, which fits the weight
        // but not the unit, stored as "M". The unit case therefore has a stale base and must still
        // answer 403: the right is decided before any conflict.
        for (auto it = fields.begin(); it != fields.end(); ++it) base[it.key()] = it.key() == "consumption" ? "1" : "";
        if (std::string(op) == "remove") entry["base"] = Json{{"line_id", "L1"}};
        else entry["base"] = base;
        return Json{{"style_code", "AB12"}, {"changes", Json::array({entry})}};
    };
    struct Case {
        const char* what;
        Json body;
        int status;
    };
    // The four refusals come first and must leave L1 alone, or the last case would no longer match
    // its base of "1".
    const std::vector<Case> cases = {
        {"costing consumption", change("costing", "change", {{"consumption", "2"}}), 403},
        {"production unit", change("production", "change", {{"uom", "YD"}}), 403},
        {"production line added", change("production", "add", Json::object()), 403},
        {"production line removed", change("production", "remove", Json::object()), 403},
        {"production consumption and weight",
         change("production", "change", {{"consumption", "2"}, {"fabric_weight", "180"}, {"fabric_weight_uom", "KG"}}), 200},
    };
    for (const auto& c : cases) {
        auto res = post("/api/tech-pack/consumption-lines", c.body, token);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
        // The same body goes to the batch route, so that the limits of the production right cannot
        // be passed by sending the change in a batch.
        auto batch = post("/api/tech-pack/consumption-lines/batch", Json{{"styles", Json::array({c.body})}}, token);
        ASSERT_TRUE(batch);
        // The batch status is checked only for refusals. In the accepted case the single request
        // has just stored 2, so the batch repeats it from a base of "1" that is already out of
        // date.
        if (c.status == 403) EXPECT_EQ(batch->status, 403) << c.what << ": " << batch->body;
    }
    Record stored = *store::get_tech_pack_record(db_path_, "AB12");
    EXPECT_EQ(stored["consumption_versions"][0]["lines"][0]["consumption"], "1");
    EXPECT_EQ(stored["consumption_versions"][1]["lines"][0]["consumption"], "2");
    // Still one line: neither the added L9 nor the removal of L1 went through.
    EXPECT_EQ(stored["consumption_versions"][1]["lines"].size(), 1u);
}

TEST_P(ProductionMaterialRights, OneStyleRecordAndTheItemsOfAFewCodes) {
    store::save_tech_pack_record(db_path_, Record{{"style_code", "AB12"}, {"style_name", "Jacket"}});
    // One code is stored in lower case and asked for in upper case, another the other way round,
    // so the lookup has to ignore case on both sides. BTN01 is stored but never asked for.
    for (const char* code : {"FAB01", "zip01", "BTN01"})
        store::save_bom_item(db_path_, Record{{"item_code", code}, {"item_name", code}, {"bom_version", "V1"},
                                              {"style_code", "AB12"}});
    std::string token = seed_session("a@x.com", "admin");
    auto one = client().Get("/api/tech-pack/record?style_code=ab12", auth(token));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->status, 200) << one->body;
    EXPECT_EQ(Json::parse(one->body)["item"]["style_name"], "Jacket");
    auto missing = client().Get("/api/tech-pack/record?style_code=NONE", auth(token));
    ASSERT_TRUE(missing);
    // An unknown style is answered with a null item, which the client has to check before reading
    // fields.
    EXPECT_TRUE(Json::parse(missing->body)["item"].is_null());
    auto items = post("/api/bom/items/by-codes", Json{{"codes", Json::array({"ZIP01", "fab01", "NOPE"})}}, token);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->status, 200) << items->body;
    std::set<std::string> codes;
    const Json reply = Json::parse(items->body);
    for (const auto& item : reply["items"]) codes.insert(item["item_code"].get<std::string>());
    // The codes come back as stored, "zip01" and not "ZIP01", and the unknown NOPE is simply left
    // out. A set is used so that the order of the answer does not matter.
    EXPECT_EQ(codes, (std::set<std::string>{"FAB01", "zip01"}));

    // Items used per colour: their own sub-code lists, the older whole store
    // and the colour-code library come in the same answer.
    std::string fab_id;
    // The sub-code setting is keyed by item id, so the id has to be taken from the first answer
    // before the list can be stored.
    for (const auto& item : reply["items"])
        if (item["item_code"] == "FAB01") fab_id = item["item_id"].get<std::string>();
    const Json sub_codes = Json::array({Json{{"color", "NAVY"}, {"sub_code", "01"}}});
    store::set_app_setting(db_path_, "bom_item_color_sub_codes:" + fab_id, sub_codes);
    const Json library = Json::array({Json{{"color", "NAVY"}, {"code", "NV"}}});
    store::set_app_setting(db_path_, "color_code_library", library);
    // Both items are asked for, but sub-codes only for FAB01, so the two lists in the request can
    // be told apart in the answer.
    auto with_lists = post("/api/bom/items/by-codes",
                           Json{{"codes", Json::array({"FAB01", "ZIP01"})}, {"color_sub_codes_of", Json::array({"FAB01"})},
                                {"color_code_library", true}},
                           token);
    ASSERT_TRUE(with_lists);
    ASSERT_EQ(with_lists->status, 200) << with_lists->body;
    const Json lists = Json::parse(with_lists->body);
    EXPECT_EQ(lists["items"].size(), 2u);
    // The lists are keyed by item id, not by code, and hold FAB01 alone. The extra parentheses
    // keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(lists["color_sub_codes"], (Json{{fab_id, sub_codes}})) << with_lists->body;
    // Nothing was stored in the older form in this test, so it comes as an empty object rather
    // than being left out.
    EXPECT_EQ(lists["color_sub_codes_store"], Json::object());
    EXPECT_EQ(lists["color_code_library"], library);
    // Not asked: not sent.
    EXPECT_FALSE(reply.contains("color_code_library"));
}

TEST_P(ProductionMaterialRights, OneStyleRecordIsReadWithTheTechPackPageProductionOrTheDownloadRight) {
    store::save_tech_pack_record(db_path_, Record{{"style_code", "AB12"}, {"style_name", "Jacket"}});
    struct Case {
        const char* email;
        bool tech_pack;
        bool production;
        bool download;
        int status;
    };
    // Each of the three rights is given alone once, which shows that any one of them is enough;
    // the first caller has none and is refused.
    const Case cases[] = {
        {"none@x.com", false, false, false, 403},
        {"library@x.com", true, false, false, 200},
        {"floor@x.com", false, true, false, 200},
        {"plm@x.com", false, false, true, 200},
    };
    Json permissions = store::load_permission_settings_from_db(db_path_);
    // Rights not given are written as false, not left out, so each caller differs from the refused
    // one in exactly one switch.
    for (const Case& c : cases)
        permissions["user_overrides"][c.email] = {
            {"role_hint", "user"},
            {"modules", {{"tech_pack", c.tech_pack}, {"production", c.production}}},
            {"actions", {{"action.tool.download_tech_pack", c.download}}}};
    store::save_permission_settings_to_db(db_path_, permissions);
    for (const Case& c : cases) {
        const std::string token = seed_session(c.email, "user");
        auto res = client().Get("/api/tech-pack/record?style_code=AB12", auth(token));
        ASSERT_TRUE(res) << c.email;
        EXPECT_EQ(res->status, c.status) << c.email << ": " << res->body;
        // A refusal is searched as plain text, so the style's name may not turn up anywhere in it,
        // not even in an error message.
        if (c.status == 200) EXPECT_EQ(Json::parse(res->body)["item"]["style_name"], "Jacket") << c.email;
        else EXPECT_EQ(res->body.find("Jacket"), std::string::npos) << c.email;
    }
}

MORAVEL_STORE_TEST_SUITE(ProductionMaterialRights);
