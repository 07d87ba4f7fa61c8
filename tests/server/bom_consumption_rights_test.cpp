// Who may write consumption lines: every BOM command that saves items runs the
// consumption rule, so each of their rights lets the rule's changes through.
#include "server_fixture.h"

#include "store/permissions_store.h"
#include "store/tech_packs.h"

#include <gtest/gtest.h>

#include <map>

using namespace moravel;
using moravel::test::ServerTest;

class BomConsumptionRights : public ServerTest {};

TEST_P(BomConsumptionRights, EachBomSavingRightMayWriteTheRulesLineChanges) {
    // This list gives both the rights to switch off and the users to create, so a BOM right added
    // here gets its own user and is denied to the others.
    const char* bom_actions[] = {"action.bom.new",        "action.bom.copy",
                                 "action.bom.edit",       "action.bom.approve",
                                 "action.bom.import_fds", "action.bom.generate_from_tech_pack",
                                 "action.bom.import_bulk_fabric", "action.bom.import_bulk_trims"};
    Json permissions = store::load_permission_settings_from_db(db_path_);
    // A user whose only write of consumption is one BOM right, and one with none.
    auto only = [&](const char* kept) {
        Json actions = Json::object();
        // A null kept switches off all eight, and the test for null comes first because a
        // std::string must not be built from it. For "action.bom.edit" that entry is true and the
        // other seven are false.
        for (const char* action : bom_actions) actions[action] = kept && std::string(action) == kept;
        // These rights are denied by name, so that a 200 cannot be owed to one of them instead of
        // the BOM right under test.
        for (const char* other : {"action.tech_pack.detail_save", "action.consumption.approve",
                                  "action.costing.edit_row", "action.production.edit"})
            actions[other] = false;
        return actions;
    };
    std::vector<std::pair<std::string, std::string>> users;
    for (const char* action : bom_actions) {
        std::string email = std::string(action).substr(std::string("action.bom.").size()) + "@x.com";
        permissions["user_overrides"][email] = {{"role_hint", "user"}, {"actions", only(action)}};
        users.emplace_back(action, email);
    }
    permissions["user_overrides"]["none@x.com"] = {{"role_hint", "user"}, {"actions", only(nullptr)}};
    store::save_permission_settings_to_db(db_path_, permissions);

    Json line = {{"line_id", "L1"}, {"bom_item_code", "AB12-MAT-001"}, {"uom", "YD"}};
    store::save_tech_pack_record(
        db_path_, Record{{"style_code", "AB12"},
                         {"consumption_versions",
                          Json::array({Json{{"version_type", "booking"}, {"lines", Json::array({line})}}})}});
    // The base must equal the stored unit, so the caller has to know what the last accepted change
    // left behind.
    auto unit_change = [](const char* from, const char* to) {
        return Json{{"style_code", "AB12"},
                    {"changes", Json::array({Json{{"version_type", "booking"},
                                                  {"op", "change"},
                                                  {"line_id", "L1"},
                                                  {"fields", {{"uom", to}}},
                                                  {"base", {{"uom", from}}}}})}};
    };
    // Follows the stored unit through the loops. Every accepted change flips it, YD to M and back,
    // so each user makes a real change; after a refusal it stays, and the next user's base still
    // matches.
    std::string unit = "YD";
    std::map<std::string, std::string> tokens;
    for (const auto& [action, email] : users) {
        std::string token = tokens[email] = seed_session(email, "user");
        std::string next = unit == "YD" ? "M" : "YD";
        auto res = post("/api/tech-pack/consumption-lines", unit_change(unit.c_str(), next.c_str()), token);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << action << ": " << res->body;
        if (res->status == 200) unit = next;
    }
    std::string none = seed_session("none@x.com", "user");
    // "KG" is a unit no permitted request writes, so a refused change that was stored after all
    // would show in the check of the record below.
    auto refused = post("/api/tech-pack/consumption-lines", unit_change(unit.c_str(), "KG"), none);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ((*store::get_tech_pack_record(db_path_, "AB12"))["consumption_versions"][0]["lines"][0]["uom"], unit);

    // The same rights for several styles' changes in one request.
    auto batch = [&](const char* from, const char* to) { return Json{{"styles", Json::array({unit_change(from, to)})}}; };
    for (const auto& [action, email] : users) {
        const std::string& token = tokens[email];
        std::string next = unit == "YD" ? "M" : "YD";
        auto res = post("/api/tech-pack/consumption-lines/batch", batch(unit.c_str(), next.c_str()), token);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << action << ": " << res->body;
        if (res->status == 200) {
            // The batch answers per style inside a 200, so the status alone would not prove that
            // the line was written.
            EXPECT_EQ(Json::parse(res->body)["items"][0]["result"], "stored") << action;
            unit = next;
        }
    }
    // Without any of the rights the request is refused as a whole with 403, not answered with a
    // refused entry per style.
    auto batch_refused = post("/api/tech-pack/consumption-lines/batch", batch(unit.c_str(), "KG"), none);
    ASSERT_TRUE(batch_refused);
    EXPECT_EQ(batch_refused->status, 403);
    EXPECT_EQ((*store::get_tech_pack_record(db_path_, "AB12"))["consumption_versions"][0]["lines"][0]["uom"], unit);
}

MORAVEL_STORE_TEST_SUITE(BomConsumptionRights);
