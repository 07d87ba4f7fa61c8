// Two people editing the shared lists against the real server: changes of
// different groups both hold, the same group gives the second a 409 naming it,
// and only those who manage the lists write them.
#include "server_fixture.h"

#include "store/app_settings.h"
#include "store/shared_lists.h"

#include <gtest/gtest.h>

#include <future>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

// No response gives null and a body that isn't JSON gives a discarded value, so the parsing itself
// doesn't throw.
Json shared_list_body(const httplib::Result& res) { return res ? Json::parse(res->body, nullptr, false) : Json(); }

// Builds one entry of a "changes" list: "add", "mr" and {"member": "Vy"} give {"op": "add",
// "group": "mr", "member": "Vy"}. The fields come by value, so the caller's object stays as it
// was.
Json shared_list_op(const char* kind, const char* group, Json fields = Json::object()) {
    fields["op"] = kind;
    fields["group"] = group;
    return fields;
}

}  // namespace

// Changes go through the server's route, while the outcome is read from the store, so a reply that
// claims more than was saved is noticed. Two accounts with different roles, both allowed to write
// the lists, stand ready for each test.
class SharedListRoutes : public ServerTest {
protected:
    // A skip or failure in the base SetUp doesn't end this function, so it is tested before
    // accounts are seeded.
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        a_ = seed_session("a@x.com", "admin");
        b_ = seed_session("b@x.com", "moderate");
    }
    httplib::Result change(const Json& ops, const std::string& token) { return post("/api/shared-lists/change", {{"changes", ops}}, token); }

    std::string a_, b_;
};

TEST_P(SharedListRoutes, TwoPeopleAtOnce) {
    // Both read the lists, then A adds to "mr" while B removes from "sewer": both stay.
    auto read = client().Get("/api/shared-lists", auth(b_));
    ASSERT_EQ(read->status, 200);
    EXPECT_EQ(shared_list_body(read), store::default_shared_list_state());
    // The two requests may run in either order or overlap. They touch different groups, so the
    // expected state is the same each time.
    auto first = std::async(std::launch::async,
                            [&] { return change(Json::array({shared_list_op("add", "mr", {{"member", "Vy"}})}), a_); });
    auto second = std::async(std::launch::async, [&] {
        return change(Json::array({shared_list_op("remove", "sewer", {{"member", "Lan"}})}), b_);
    });
    // Both answers are awaited before the state is read, or the read could miss the slower change.
    auto added = first.get();
    auto removed = second.get();
    EXPECT_EQ(added->status, 200) << added->body;
    EXPECT_EQ(removed->status, 200) << removed->body;
    Json state = store::read_shared_lists(db_path_);
    // The expected members are the default ones with Vy added at the end, so a change to the
    // defaults needs a change here.
    EXPECT_EQ(state["groups"]["mr"]["members"], Json::array({"Linh", "Trang", "Mai", "Vy"}));
    EXPECT_EQ(state["groups"]["sewer"]["members"],
              Json::array({"Hoa", "Thu", "Hanh", "Nga", "Huong", "Yen", "Dung"}));
    EXPECT_EQ(shared_list_body(added)["order"], state["order"]);

    // Both rename "mr" from the name they read: the second gets the conflict, with its other change unsaved.
    auto rename = [](const char* name) {
        // Both renames carry the same base, the label their writer started from. Once A's rename
        // is stored that base is out of date, and B's is a conflict.
        return shared_list_op("set", "mr", {{"field", "label"}, {"base", ""}, {"value", name}});
    };
    ASSERT_EQ(change(Json::array({rename("Merch A")}), a_)->status, 200);
    // The addition to "ie" comes first and would succeed alone. It shows that a request is saved
    // whole or not at all: "ie" is still empty afterwards.
    auto refused = change(Json::array({shared_list_op("add", "ie", {{"member", "Kim"}}), rename("Merch B")}), b_);
    ASSERT_EQ(refused->status, 409) << refused->body;
    Json conflict = shared_list_body(refused);
    ASSERT_EQ(conflict["conflicts"].size(), 1u);
    EXPECT_EQ(conflict["conflicts"][0]["path"], Json::array({"groups", "mr"}));
    EXPECT_EQ(conflict["conflicts"][0]["stored"], "Merch A");
    // The text names the group by its label as now stored, not by its key "mr" or the label B
    // wanted.
    EXPECT_EQ(conflict["detail"], "Another user changed these groups meanwhile: Merch A. Nothing was saved.");
    Json after = store::read_shared_lists(db_path_);
    EXPECT_EQ(after["groups"]["mr"]["label"], "Merch A");
    EXPECT_EQ(after["groups"]["ie"]["members"], Json::array());
}

TEST_P(SharedListRoutes, OnlyThoseWhoManageTheListsWriteThem) {
    std::string plain = seed_session("u@x.com", "user");
    std::string manager = user_with("m@x.com", {"action.hr.manage_shared_lists"});
    std::string other = user_with("o@x.com", {"action.hr.employee.new"});
    const Json before = store::read_shared_lists(db_path_);
    Json add = Json::array({shared_list_op("add", "mr", {{"member", "Vy"}})});
    // The first three cases send a valid change, so only the account can be the reason for
    // refusal. The last three come from the manager, so only the body can be.
    struct Case {
        const char* name;
        std::string token;
        Json body;
        int status;
    } cases[] = {
        {"a plain user", plain, {{"changes", add}}, 403},
        {"a right of HR but not this one", other, {{"changes", add}}, 403},
        {"no session", "", {{"changes", add}}, 401},
        {"without its list", manager, Json::object(), 400},
        {"an unknown operation", manager, {{"changes", Json::array({shared_list_op("jump", "mr")})}}, 400},
        {"a member without a name", manager, {{"changes", Json::array({shared_list_op("add", "mr", {{"member", " "}})})}}, 400},
    };
    for (const auto& c : cases) {
        auto res = post("/api/shared-lists/change", c.body, c.token);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    }
    // One comparison after the loop covers all six refusals: had any of them stored something, the
    // state would differ.
    EXPECT_EQ(store::read_shared_lists(db_path_), before);
    // Reads stay open to every signed-in account.
    EXPECT_EQ(client().Get("/api/shared-lists", auth(plain))->status, 200);
    EXPECT_EQ(client().Get("/api/shared-lists")->status, 401);
    // The same change that was refused to the others, now accepted: the body was never the
    // obstacle.
    EXPECT_EQ(change(add, manager)->status, 200);
    // The old whole-list settings are written no more, and a plain user still reads 403.
    for (const char* key : {"shared_lists", "shared_list_group_meta"}) {
        // The manager gets 410 and the plain user 403 for the same request, so the right is judged
        // before the key's retirement is told.
        EXPECT_EQ(post("/api/app-setting", {{"key", key}, {"value", Json::object()}}, manager)->status, 410) << key;
        EXPECT_EQ(post("/api/app-setting", {{"key", key}, {"value", Json::object()}}, plain)->status, 403) << key;
        // The posted value was an object, so null here means that nothing was stored.
        EXPECT_TRUE(store::get_app_setting(db_path_, key).is_null()) << key;
    }
}

MORAVEL_STORE_TEST_SUITE(SharedListRoutes);
