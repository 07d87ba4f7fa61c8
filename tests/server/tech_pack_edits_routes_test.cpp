// The detail-save and hidden-style change routes as a client sees them on the wire.
#include "server_fixture.h"

#include "store/tech_packs.h"

#include <gtest/gtest.h>

using namespace moravel;
using moravel::test::ServerTest;

namespace {
Json body_of(const httplib::Result& res) { return res ? Json::parse(res->body, nullptr, false) : Json(); }
}  // namespace

class TechPackEditRoutes : public ServerTest {};

TEST_P(TechPackEditRoutes, EditsMergeOrAnswer409AndMalformedBodiesAre400) {
    std::string boss = seed_session("boss@x.com", "admin");
    store::save_tech_pack_record(db_path_, Json::parse(R"({"style_code": "AB12", "bom_data": [{"items": [{"qty": 1}]}]})"));
    Json cell = {{"path", {"bom_data", 0, "items", 0, "qty"}}, {"base", 1}, {"value", 2}};
    auto saved = post("/api/tech-pack/record-edits",
                      {{"style_code", " ab12 "}, {"changes", {{"factory", "F"}}}, {"cells", Json::array({cell})}}, boss);
    ASSERT_EQ(saved->status, 200) << saved->body;
    EXPECT_EQ(body_of(saved)["item"]["bom_data"][0]["items"][0]["qty"], 2);
    EXPECT_EQ(body_of(saved)["item"]["factory"], "F");

    auto stale = post("/api/tech-pack/record-edits", {{"style_code", "AB12"}, {"cells", Json::array({cell})}}, boss);
    // The same value is already stored: nothing to refuse.
    EXPECT_EQ(stale->status, 200);
    cell["value"] = 3;
    stale = post("/api/tech-pack/record-edits", {{"style_code", "AB12"}, {"cells", Json::array({cell})}}, boss);
    EXPECT_EQ(stale->status, 409);
    EXPECT_NE(body_of(stale)["detail"].get<std::string>().find("bom_data[0].items[0].qty"), std::string::npos);

    Json malformed[] = {
        {{"cells", Json::array({cell})}},
        {{"style_code", "AB12"}, {"cells", "x"}},
        {{"style_code", "AB12"}, {"changes", "x"}},
        {{"style_code", "AB12"}, {"entries", Json::array({Json{{"op", "swap"}, {"path", Json::array({"a"})}}})}},
    };
    for (const auto& body : malformed) EXPECT_EQ(post("/api/tech-pack/record-edits", body, boss)->status, 400) << body.dump();
    EXPECT_EQ((*store::get_tech_pack_record(db_path_, "AB12"))["bom_data"][0]["items"][0]["qty"], 2);

    Json paths = body_of(client().Get("/openapi.json"))["paths"];
    EXPECT_TRUE(paths.contains("/api/tech-pack/record-edits"));
    EXPECT_TRUE(paths.contains("/api/tech-pack/hidden-styles/change"));
}

TEST_P(TechPackEditRoutes, HidingAndShowingAreCheckedSeparately) {
    std::string boss = seed_session("boss@x.com", "admin");
    std::string plain = seed_session("plain@x.com", "user");
    auto hidden = post("/api/tech-pack/hidden-styles/change", {{"hide", {"a1", "b2"}}}, boss);
    ASSERT_EQ(hidden->status, 200);
    EXPECT_EQ(body_of(hidden)["items"], Json({"A1", "B2"}));
    EXPECT_EQ(post("/api/tech-pack/hidden-styles/change", {{"hide", {"c3"}}}, plain)->status, 403);
    EXPECT_EQ(post("/api/tech-pack/hidden-styles/change", {{"hide", {"c3"}}, {"show", {"a1"}}}, plain)->status, 403);
    EXPECT_EQ(body_of(post("/api/tech-pack/hidden-styles/change", {{"show", {"a1"}}}, plain))["items"], Json({"B2"}));
    EXPECT_EQ(post("/api/tech-pack/hidden-styles/change", {{"hide", {"x1"}}, {"show", {"X1"}}}, boss)->status, 400);
    EXPECT_EQ(post("/api/tech-pack/hidden-styles/change", {{"hide", "x1"}}, boss)->status, 400);
    EXPECT_EQ(store::list_tech_pack_hidden_styles(db_path_), std::vector<std::string>{"B2"});
}

MORAVEL_STORE_TEST_SUITE(TechPackEditRoutes);
