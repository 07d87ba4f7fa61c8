// The detail-save and hidden-style change routes as a client sees them on the wire.
#include "server_fixture.h"

#include "store/app_settings.h"
#include "store/permissions_store.h"
#include "store/tech_pack_merge.h"
#include "store/tech_packs.h"

#include <gtest/gtest.h>

using namespace moravel;
using moravel::test::ServerTest;

namespace {
// A request that got no response gives a null value. Text that is not JSON gives a discarded value
// instead of throwing at the parse, because exceptions are switched off there.
Json body_of(const httplib::Result& res) { return res ? Json::parse(res->body, nullptr, false) : Json(); }
}  // namespace

class TechPackEditRoutes : public ServerTest {};

TEST_P(TechPackEditRoutes, EditsMergeOrAnswer409AndMalformedBodiesAre400) {
    // The session is an administrator's, so the refusals below come from the content of the
    // requests and not from missing rights.
    std::string boss = seed_session("boss@x.com", "admin");
    store::save_tech_pack_record(db_path_, Json::parse(R"({"style_code": "AB12", "bom_data": [{"items": [{"qty": 1}]}]})"));
    // A cell edit names one value by its path, with the value the client started from (base) and
    // the one it wants (value). Here qty goes from 1 to 2.
    Json cell = {{"path", {"bom_data", 0, "items", 0, "qty"}}, {"base", 1}, {"value", 2}};
    // The padded lower-case code has to reach the record AB12. The request also mixes both forms
    // of edit: a whole field under "changes" and a single value deep in the record under "cells".
    auto saved = post("/api/tech-pack/record-edits",
                      {{"style_code", " ab12 "}, {"changes", {{"factory", "F"}}}, {"cells", Json::array({cell})}}, boss);
    // The body is read only after the status is known to be 200, and the body is printed when it
    // is not.
    ASSERT_EQ(saved->status, 200) << saved->body;
    EXPECT_EQ(body_of(saved)["item"]["bom_data"][0]["items"][0]["qty"], 2);
    EXPECT_EQ(body_of(saved)["item"]["factory"], "F");

    // The cell's base is now out of date: it says 1 while the store holds 2. Its value is also 2,
    // though, so what the client wants and what is stored agree.
    auto stale = post("/api/tech-pack/record-edits", {{"style_code", "AB12"}, {"cells", Json::array({cell})}}, boss);
    // The same value is already stored: nothing to refuse.
    EXPECT_EQ(stale->status, 200);
    // With 3 all three differ: base 1, stored 2, wanted 3. That is a real conflict, and the same
    // request that passed a moment ago must now be refused.
    cell["value"] = 3;
    stale = post("/api/tech-pack/record-edits", {{"style_code", "AB12"}, {"cells", Json::array({cell})}}, boss);
    EXPECT_EQ(stale->status, 409);
    // This cell carries no label, so the message falls back to the path, written with list
    // positions in brackets.
    EXPECT_NE(body_of(stale)["detail"].get<std::string>().find("bom_data[0].items[0].qty"), std::string::npos);

    // In turn: no style code, cells that are no list, changes that are no object, and an entry
    // with an operation the route does not know. Each has to be told apart from a conflict, hence
    // 400 and not 409.
    Json malformed[] = {
        {{"cells", Json::array({cell})}},
        {{"style_code", "AB12"}, {"cells", "x"}},
        {{"style_code", "AB12"}, {"changes", "x"}},
        {{"style_code", "AB12"}, {"entries", Json::array({Json{{"op", "swap"}, {"path", Json::array({"a"})}}})}},
    };
    for (const auto& body : malformed) EXPECT_EQ(post("/api/tech-pack/record-edits", body, boss)->status, 400) << body.dump();
    // The value is still the 2 of the first save, so neither the refused 3 nor a malformed request
    // left a trace.
    EXPECT_EQ((*store::get_tech_pack_record(db_path_, "AB12"))["bom_data"][0]["items"][0]["qty"], 2);

    // Both routes must also appear in the API description that the server publishes.
    Json paths = body_of(client().Get("/openapi.json"))["paths"];
    EXPECT_TRUE(paths.contains("/api/tech-pack/record-edits"));
    EXPECT_TRUE(paths.contains("/api/tech-pack/hidden-styles/change"));
}

TEST_P(TechPackEditRoutes, HidingAndShowingAreCheckedSeparately) {
    std::string boss = seed_session("boss@x.com", "admin");
    std::string plain = seed_session("plain@x.com", "user");
    // Codes are sent in lower case and come back in upper case, and the answer is the whole list
    // after the change.
    auto hidden = post("/api/tech-pack/hidden-styles/change", {{"hide", {"a1", "b2"}}}, boss);
    ASSERT_EQ(hidden->status, 200);
    EXPECT_EQ(body_of(hidden)["items"], Json({"A1", "B2"}));
    // The plain user lacks the right to hide but has the one to show, as the accepted request two
    // lines down proves.
    EXPECT_EQ(post("/api/tech-pack/hidden-styles/change", {{"hide", {"c3"}}}, plain)->status, 403);
    // A request that does both needs both rights; the part that would be allowed alone does not
    // carry the other.
    EXPECT_EQ(post("/api/tech-pack/hidden-styles/change", {{"hide", {"c3"}}, {"show", {"a1"}}}, plain)->status, 403);
    EXPECT_EQ(body_of(post("/api/tech-pack/hidden-styles/change", {{"show", {"a1"}}}, plain))["items"], Json({"B2"}));
    // The two spellings are one style once normalised, so the request asks to hide and show the
    // same style. Even an administrator gets 400 for that.
    EXPECT_EQ(post("/api/tech-pack/hidden-styles/change", {{"hide", {"x1"}}, {"show", {"X1"}}}, boss)->status, 400);
    // A bare string is not taken as a list of one.
    EXPECT_EQ(post("/api/tech-pack/hidden-styles/change", {{"hide", "x1"}}, boss)->status, 400);
    // Read from the store itself: of all the requests only the first hide and the one accepted
    // show had an effect, so c3 and x1 are absent.
    EXPECT_EQ(store::list_tech_pack_hidden_styles(db_path_), std::vector<std::string>{"B2"});
}

TEST_P(TechPackEditRoutes, TwoClientsEditingOneStyleByIdentity) {
    std::string first = seed_session("first@x.com", "admin");
    std::string second = seed_session("second@x.com", "admin");
    // The two overview fields serve the edits by name; the two BOM items serve the edit that must
    // find its item again after the list has moved.
    store::save_tech_pack_record(db_path_, Json::parse(R"({"style_code": "AB12",
        "overview_data": {"request_no": "R-1", "factory": "F1"},
        "bom_data": [{"section": "TRIMS", "items": [{"code": "Z1", "name": "Zipper"}, {"code": "B1", "name": "Button"}]}]})"));
    // The label is the name a user sees for the field. The server repeats it in the conflict
    // message in place of the path.
    auto cell = [](Json path, Json base, Json value, const char* label) {
        return Json{{"path", std::move(path)}, {"base", std::move(base)}, {"value", std::move(value)}, {"label", label}};
    };
    // All cells go in one request, so they are accepted or refused together.
    auto save = [&](const std::string& token, Json cells) {
        return post("/api/tech-pack/record-edits", {{"style_code", "AB12"}, {"cells", std::move(cells)}}, token);
    };

    // Different fields: both stay, and each answer is the stored record with both.
    auto one = save(first, Json::array({cell({"overview_data", "request_no"}, "R-1", "R-2", "Request No")}));
    ASSERT_EQ(one->status, 200) << one->body;
    // The record has changed since this client read it, but its base F1 is still what is stored in
    // this field. Conflicts are judged value by value, not by whether the record as a whole moved
    // on.
    auto two = save(second, Json::array({cell({"overview_data", "factory"}, "F1", "F2", "Factory")}));
    ASSERT_EQ(two->status, 200) << two->body;
    EXPECT_EQ(body_of(two)["item"]["overview_data"]["request_no"], "R-2");
    EXPECT_EQ(body_of(two)["item"]["overview_data"]["factory"], "F2");

    // The same field: the second gets 409 naming it with both values, and nothing is stored.
    auto clash = save(second, Json::array({cell({"overview_data", "request_no"}, "R-1", "R-3", "Request No"),
                                           cell({"overview_data", "factory"}, "F2", "F3", "Factory")}));
    ASSERT_EQ(clash->status, 409);
    Json body = body_of(clash);
    EXPECT_EQ(body["detail"], "Another user changed these values meanwhile: Request No. Nothing was saved.");
    // Only the clashing cell is listed; the factory cell, good in itself, is not reported.
    ASSERT_EQ(body["conflicts"].size(), 1u);
    EXPECT_EQ(body["conflicts"][0], Json({{"path", {"overview_data", "request_no"}},
                                          {"label", "Request No"},
                                          {"base", "R-1"},
                                          {"stored", "R-2"},
                                          {"mine", "R-3"}}));
    // Read from the store and not from the answer. Factory must still be F2: an F3 here would mean
    // the request was stored in part.
    Record stored = *store::get_tech_pack_record(db_path_, "AB12");
    EXPECT_EQ(stored["overview_data"]["request_no"], "R-2");
    EXPECT_EQ(stored["overview_data"]["factory"], "F2");

    // Another user's re-import puts an item before the zipper; the comment stays on the zipper.
    Record reimported = stored;
    // Label takes position 0, so the zipper moves from 0 to 1 and the button from 1 to 2.
    reimported["bom_data"][0]["items"].insert(reimported["bom_data"][0]["items"].begin(), Json{{"code", "L1"}, {"name", "Label"}});
    store::save_tech_pack_record(db_path_, reimported);
    // Steps with "match" pick a list element by its fields instead of its position. "at" is where
    // the client last saw the zipper; position 0 now holds the label, so following it would put
    // the comment on the wrong item.
    Json zipper = {"bom_data", {{"match", {{"section", "TRIMS"}}}}, "items",
                   {{"match", {{"code", "Z1"}, {"name", "Zipper"}}}, {"at", 0}}, "comments"};
    // The zipper has no comments field yet, and a null base is how a client says that it saw none.
    auto commented = save(first, Json::array({cell(zipper, nullptr, "check teeth", "Zipper comments")}));
    ASSERT_EQ(commented->status, 200) << commented->body;
    const Json items = (*store::get_tech_pack_record(db_path_, "AB12"))["bom_data"][0]["items"];
    // All three items are checked: the comment is on the zipper at its new place, and neither
    // neighbour got it.
    EXPECT_EQ(items[1]["name"], "Zipper");
    EXPECT_EQ(items[1]["comments"], "check teeth");
    EXPECT_FALSE(items[0].contains("comments"));
    EXPECT_FALSE(items[2].contains("comments"));
}

TEST_P(TechPackEditRoutes, AConsumptionLineChangedByOneAndRemovedByTheOtherIsAConflict) {
    std::string first = seed_session("first@x.com", "admin");
    std::string second = seed_session("second@x.com", "admin");
    // The line as both users first saw it. The second user keeps using this copy after the first
    // has changed the stored one.
    Json line = {{"line_id", "L1"}, {"bom_item_code", "FAB-1"}, {"consumption", "1.2"}};
    store::save_tech_pack_record(
        db_path_, Record{{"style_code", "AB12"},
                         {"consumption_versions", Json::array({Json{{"version_type", "booking"}, {"lines", Json::array({line})}}})}});
    // A change sends just the fields it touches, each with its value before: consumption goes from
    // 1.2 to 1.5.
    auto change = post("/api/tech-pack/consumption-lines",
                       {{"style_code", "AB12"},
                        {"changes", Json::array({Json{{"version_type", "booking"}, {"op", "change"}, {"line_id", "L1"},
                                                      {"fields", {{"consumption", "1.5"}}}, {"base", {{"consumption", "1.2"}}}}})}},
                       first);
    ASSERT_EQ(change->status, 200) << change->body;
    // A removal gives the whole line as its base. This one still says 1.2, so going ahead would
    // throw away the 1.5 that its sender never saw.
    Json removal = {{"style_code", "AB12"},
                    {"changes", Json::array({Json{{"version_type", "booking"}, {"op", "remove"}, {"line_id", "L1"}, {"base", line}}})}};
    auto removed = post("/api/tech-pack/consumption-lines", removal, second);
    ASSERT_EQ(removed->status, 409) << removed->body;
    // The label is put together from the version type and the item code of the line. "mine" is
    // null because a removal has no new value to show.
    Json conflict = body_of(removed)["conflicts"][0];
    EXPECT_EQ(conflict["label"], "Booking FAB-1");
    EXPECT_EQ(conflict["base"]["consumption"], "1.2");
    EXPECT_EQ(conflict["stored"]["consumption"], "1.5");
    EXPECT_TRUE(conflict["mine"].is_null());
    // The refused removal left the line in place, with the first user's value.
    EXPECT_EQ((*store::get_tech_pack_record(db_path_, "AB12"))["consumption_versions"][0]["lines"][0]["consumption"], "1.5");

    // A removal without the line as seen is refused; with the stored line it goes.
    removal["changes"][0].erase("base");
    EXPECT_EQ(post("/api/tech-pack/consumption-lines", removal, second)->status, 400);
    // Taken afresh from the store, so the base matches the line field for field, including
    // whatever the server may have added to it.
    Json seen = (*store::get_tech_pack_record(db_path_, "AB12"))["consumption_versions"][0]["lines"][0];
    removal["changes"][0]["base"] = seen;
    ASSERT_EQ(post("/api/tech-pack/consumption-lines", removal, second)->status, 200);
    EXPECT_TRUE((*store::get_tech_pack_record(db_path_, "AB12"))["consumption_versions"][0]["lines"].empty());
}

TEST_P(TechPackEditRoutes, GroupLinesOfAVersionAreReplacedAsASet) {
    std::string boss = seed_session("boss@x.com", "admin");
    // This source marks a line as part of the approved-consumption group. It is what sets G1 apart
    // from L1, which has no payload and must survive every replacement.
    const std::string payload = R"({"source": "bom-approved-consumption-group-v1"})";
    Json own = {{"line_id", "L1"}, {"bom_item_code", "FAB-1"}, {"consumption", "1"}};
    Json group = {{"line_id", "G1"}, {"bom_item_code", "TRIM"}, {"consumption", "2"}, {"source_payload_json", payload}};
    store::save_tech_pack_record(
        db_path_, Record{{"style_code", "AB12"},
                         {"consumption_versions",
                          Json::array({Json{{"version_type", "production"}, {"lines", Json::array({own, group})}}})}});
    Json fresh = {{"line_id", "G2"}, {"bom_item_code", "TRIM"}, {"consumption", "3"}, {"source_payload_json", payload}};
    // The base is the set of group lines the client believes to be stored; the new set is always
    // the single line G2.
    auto replace = [&](Json base) {
        return post("/api/tech-pack/consumption-lines",
                    {{"style_code", "AB12"},
                     {"changes", Json::array({Json{{"version_type", "production"}, {"op", "replace_group_lines"},
                                                   {"base", std::move(base)}, {"lines", Json::array({fresh})}}})}},
                    boss);
    };
    // An empty base claims there are no group lines yet, while G1 is stored, so the request is
    // refused.
    auto stale = replace(Json::array());
    ASSERT_EQ(stale->status, 409) << stale->body;
    // The conflict shows the stored group lines only. L1 is left out, as the operation does not
    // concern it.
    EXPECT_EQ(body_of(stale)["conflicts"][0]["stored"], Json::array({group}));
    auto done = replace(Json::array({group}));
    ASSERT_EQ(done->status, 200) << done->body;
    // G2 has taken the place of G1, and L1 stands untouched before it.
    EXPECT_EQ((*store::get_tech_pack_record(db_path_, "AB12"))["consumption_versions"][0]["lines"], Json::array({own, fresh}));
}

TEST_P(TechPackEditRoutes, EverySettingKeyHasItsRight) {
    std::string boss = seed_session("boss@x.com", "admin");
    std::string plain = seed_session("plain@x.com", "user");
    std::string no_bom = seed_session("nobom@x.com", "user");
    Json permissions = store::load_permission_settings_from_db(db_path_);
    // Overrides for one account: every action listed is taken away from it, while the other plain
    // user keeps what the role gives. Any difference between the two columns below thus comes from
    // these actions.
    Json denied = Json::object();
    for (const char* action : {"action.bom.new", "action.bom.copy", "action.bom.edit", "action.bom.approve",
                               "action.bom.import_fds", "action.bom.import_bulk_fabric", "action.bom.import_bulk_trims",
                               "action.bom.generate_from_tech_pack", "action.tech_pack.detail_save"})
        denied[action] = false;
    permissions["user_overrides"]["nobom@x.com"] = {{"role_hint", "user"}, {"actions", denied}};
    store::save_permission_settings_to_db(db_path_, permissions);
    // Only the status matters here, so every key is written with the same small value.
    auto write = [&](const char* key, const std::string& token) {
        return post("/api/app-setting", {{"key", key}, {"value", {{"n", 1}}}}, token)->status;
    };
    // The expected status for each of the two plain users. The administrator has no column because
    // every key answers 200 for that role.
    struct Case {
        const char* key;
        int plain, no_bom;
    } cases[] = {
        {"color_code_library", 200, 403},
        {"size_code_library", 200, 403},
        {"bom_item_detail_ui_state", 200, 403},
        {"bom_item_color_sub_codes:I1", 200, 403},
        {"bom_item_consumption:I1", 200, 403},
        {"tech_pack_pom_translations", 403, 403},
        {"entity_history_rows", 403, 403},
        {"entity_latest_users", 403, 403},
        {"some_unlisted_key", 403, 403},
        {"bom_item_consumption", 200, 403},
    };
    // Keys that end in ":I1" belong to one item and follow the same rule as the library keys. A
    // key the server has no rule for is closed to plain users, not open by default.
    for (const auto& c : cases) {
        EXPECT_EQ(write(c.key, plain), c.plain) << c.key;
        EXPECT_EQ(write(c.key, no_bom), c.no_bom) << c.key;
        EXPECT_EQ(write(c.key, boss), 200) << c.key;
    }
    // The value is put in the store directly and differs from what write() sends. If a refused
    // write were stored all the same, the last check would find {"n": 1} in its place.
    store::set_app_setting(db_path_, "color_code_library", Json{{"RED", "01"}});
    EXPECT_EQ(write("color_code_library", no_bom), 403);
    EXPECT_EQ(store::get_app_setting(db_path_, "color_code_library"), Json({{"RED", "01"}}));
}

MORAVEL_STORE_TEST_SUITE(TechPackEditRoutes);
