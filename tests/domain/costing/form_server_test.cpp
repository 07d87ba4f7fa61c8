// Two clients saving costing forms through the real moravel-server, on SQLite
// and on PostgreSQL.
#include "data/data_fixture.h"
#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"
#include "net/operations_costing_forms.h"
#include "store/app_settings.h"
#include "store/costing_form_records.h"
#include "store/permissions_store.h"

#include <gtest/gtest.h>

#include <thread>

namespace moravel::domain::costing {
using namespace moravel::data::costing;
namespace {

// Gives each test two independent clients of the same server and store: ctx() with cache_a_, and
// other() with cache_b_. The clients share only what is stored, while each cache holds what its
// own client has read or saved. A test therefore has to load into cache_a_ again before it looks
// there for something the second client, or a direct request, has written.
class CostingFormsThroughServer : public test::DataServerTest {
protected:
    // A second client: its own context and its own form cache.
    data::DataContext& other() {
        // Built on the first call and kept for the rest of the test. The creation is not locked,
        // so in a test with threads only one thread may call other() first.
        if (!other_) other_ = std::make_unique<data::DataContext>(db_path_, test::server_settings_for(base_url()));
        return *other_;
    }

    // Starts from the empty stored form, so fields that a test does not name keep their defaults.
    // Changes replace whole top-level values: a given material_lines array becomes the complete
    // list and is not joined to the one already there.
    Record new_form(const char* style, const char* option, const Record& changes = Record::object()) {
        Record form = empty_stored_costing_form(style, option);
        for (const auto& [key, value] : changes.items()) form[key] = value;
        return form;
    }

    std::unique_ptr<data::DataContext> other_;
    CostingFormCache cache_a_;
    CostingFormCache cache_b_;
};

Record server_line(const char* code, const char* price) { return Record{{"item_code", code}, {"price", price}}; }

TEST_P(CostingFormsThroughServer, FormsOfDifferentStylesSavedAtOnceBothStay) {
    // Each round saves two new styles at the same moment. Each thread has its own context and
    // cache, so the store is the only place where the two saves meet.
    for (int round = 0; round < 5; ++round) {
        std::string a = "A" + std::to_string(round), b = "B" + std::to_string(round);
        std::thread first([&] { save_costing_form_record_to_source(ctx(), cache_a_, new_form(a.c_str(), "1", {{"qty", "1"}})); });
        std::thread second([&] { save_costing_form_record_to_source(other(), cache_b_, new_form(b.c_str(), "1", {{"qty", "2"}})); });
        // Both threads hold references to a and b, so they must be joined before the round ends
        // and the strings go away.
        first.join();
        second.join();
    }
    // cache_a_ has seen only its own saves, so the list is read again. Five rounds of two forms
    // make 10; a save that wrote back an older list would leave fewer.
    Records all = load_costing_form_records_from_source(ctx(), cache_a_);
    EXPECT_EQ(all.size(), 10u);
    // Only the B forms were given the quantity 2, so this also shows that the forms were not mixed
    // up.
    EXPECT_EQ(get_costing_form_records_for_style(ctx(), cache_a_, "B4").at(0)["qty"], "2");
}

TEST_P(CostingFormsThroughServer, DifferentFieldsOfOneFormBothStayAndTheSameFieldGives409) {
    Record stored = save_costing_form_record_to_source(
        ctx(), cache_a_, new_form("S1", "1", {{"material_lines", Json::array({server_line("A", "1")})}}));
    // Both clients open the form as stored.
    Record window_a = get_costing_form_record_for_style(ctx(), cache_a_, "S1", "1");
    Record window_b = get_costing_form_record_for_style(other(), cache_b_, "S1", "1");
    // The merge below means something only if both windows start from the same state.
    ASSERT_EQ(window_a, window_b);

    window_a["material_lines"][0]["price"] = "1.25";
    window_b["qty"] = "300";
    // The first client saves first, so the stored price moves to 1.25 while window_b still carries
    // 1.
    save_costing_form_record_to_source(ctx(), cache_a_, window_a);
    // window_b differs from the form its client opened only in qty. Its old price of 1 is no edit
    // and must not overwrite 1.25.
    Record merged = save_costing_form_record_to_source(other(), cache_b_, window_b);
    EXPECT_EQ(merged["qty"], "300");
    EXPECT_EQ(merged["material_lines"][0]["price"], "1.25");

    // The second client still holds the first state of the price.
    Record late = window_b;
    late["material_lines"][0]["price"] = "9";
    try {
        // With window_b as the base, the only edit is the price from 1 to 9. The store holds 1.25,
        // which is neither of them, so this one field conflicts; qty is 300 on all sides and does
        // not.
        save_costing_form_record_to_source(other(), cache_b_, late, window_b);
        // Reached only when the save did not throw.
        FAIL() << "the same field was saved over another user's change";
    } catch (const net::ApiStatusError& conflict) {
        EXPECT_EQ(conflict.status(), 409);
        ASSERT_EQ(conflict.conflicts().size(), 1u);
        // The label names the line by its item code, so a user can tell which of several lines is
        // meant.
        EXPECT_EQ(conflict.conflicts()[0].label, "Material line A: Price");
        EXPECT_EQ(conflict.conflicts()[0].stored, "1.25");
        EXPECT_EQ(conflict.conflicts()[0].mine, "9");
        // The shared conflict body carries the stored form for a reload.
        EXPECT_EQ(net::edit_conflicts_of(conflict)->size(), 1u);
        EXPECT_EQ(net::edit_conflict_stored_record(conflict)["material_lines"][0]["price"], "1.25");
    }
    // The window's edit is still its own to keep; the store holds the first one's.
    EXPECT_EQ(late["material_lines"][0]["price"], "9");
    // The read goes to the server again and shows that the refused save wrote nothing.
    EXPECT_EQ(load_costing_form_records_from_source(ctx(), cache_a_).at(0)["material_lines"][0]["price"], "1.25");
}

TEST_P(CostingFormsThroughServer, ApprovingOption2TurnsApprovedOption1ToChecking) {
    save_costing_form_record_to_source(ctx(), cache_a_, new_form("S1", "1", {{"status", "approved"}}));
    // The second client approves option 2 without having opened option 1, so the change to option
    // 1 cannot depend on that client's own edits.
    save_costing_form_record_to_source(other(), cache_b_, new_form("S1", "2", {{"status", "approved"}}));
    EXPECT_EQ(get_costing_form_option_summary(other(), cache_b_, "S1"), "1, 2 Approved");
    load_costing_form_records_from_source(ctx(), cache_a_);
    // Without an option the lookup gives the approved form, here option 2, although option 1 comes
    // first in the style.
    EXPECT_EQ(get_costing_form_record_for_style(ctx(), cache_a_, "S1")["option"], "2");
    EXPECT_EQ(get_costing_form_records_for_style(ctx(), cache_a_, "S1").at(0)["status"], "checking");
    // "2" and "02" name the same option, so the two pairs delete one form and the count is 1.
    EXPECT_EQ(delete_costing_form_options_from_source(ctx(), cache_a_, {{"S1", "2"}, {"S1", "02"}}), 1);
    EXPECT_EQ(get_costing_form_option_summary(ctx(), cache_a_, "S1"), "1");
}

TEST_P(CostingFormsThroughServer, ASaveAnswersItsFormAndTheFormsItsApprovalChangedAndTheCacheKeepsTheRest) {
    save_costing_form_record_to_source(ctx(), cache_a_, new_form("S1", "1", {{"status", "approved"}}));
    save_costing_form_record_to_source(ctx(), cache_a_, new_form("S1", "3", {{"qty", "7"}}));
    ASSERT_EQ(get_costing_form_option_summary(ctx(), cache_a_, "S1"), "1 Approved, 3");

    // Option 2 is not stored yet, so its edits are taken against the empty form and hold just the
    // status.
    Record base = empty_stored_costing_form("S1", "2");
    Record approved = base;
    approved["status"] = "approved";
    // Posted directly and not through the client, so the raw reply can be checked. cache_a_ knows
    // nothing of option 2 until it is loaded again below.
    auto res = post(net::COSTING_FORM_SAVE_PATH,
                    Json{{"style_code", "S1"}, {"option", "2"}, {"edits", costing_form_edits(base, approved)}}, token_);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    Json reply = Json::parse(res->body);
    EXPECT_EQ(reply["item"]["option"], "2");
    EXPECT_EQ(reply["item"]["status"], "approved");
    // Option 1 lost its approval and is reported. Option 3 was not approved, so the save leaves it
    // alone and the reply does not list it.
    ASSERT_EQ(reply["changed"].size(), 1u);
    EXPECT_EQ(reply["changed"][0]["option"], "1");
    EXPECT_EQ(reply["changed"][0]["status"], "checking");
    EXPECT_FALSE(reply.contains("items"));

    // The client's cache takes the saved form and the changed ones and keeps
    // the style's other forms.
    load_costing_form_records_from_source(ctx(), cache_a_);
    Record third = get_costing_form_record_for_style(ctx(), cache_a_, "S1", "3");
    third["qty"] = "8";
    third["status"] = "approved";
    // This approval turns option 2 to checking, while option 1 is checking already. The cache must
    // take over the change to option 2 and still hold option 1 afterwards.
    Record saved = save_costing_form_record_to_source(ctx(), cache_a_, third);
    EXPECT_EQ(saved["qty"], "8");
    EXPECT_EQ(get_costing_form_option_summary(ctx(), cache_a_, "S1"), "1, 2, 3 Approved");
    Records forms = get_costing_form_records_for_style(ctx(), cache_a_, "S1");
    ASSERT_EQ(forms.size(), 3u);
    EXPECT_EQ(forms[0]["status"], "checking");
    EXPECT_EQ(forms[1]["status"], "checking");
    EXPECT_EQ(forms[2]["qty"], "8");
    // What the cache holds is what is stored.
    CostingFormCache fresh;
    // An empty cache has to read from the server, so equality shows that cache_a_ missed no change
    // and kept nothing outdated.
    EXPECT_EQ(get_costing_form_records_for_style(other(), fresh, "S1"), forms);
}

TEST_P(CostingFormsThroughServer, ApprovingNeedsTheApproveRightAndEditingTheEditRight) {
    std::string token = seed_session("clerk@x.com", "user");
    Json settings = store::load_permission_settings_from_db(db_path_);
    // The override gives the clerk the right to edit and says nothing of approving or deleting.
    settings["user_overrides"]["clerk@x.com"] =
        Json{{"role_hint", "user"}, {"actions", Json{{"action.costing.edit_row", true}}}};
    store::save_permission_settings_to_db(db_path_, settings);

    Record base = empty_stored_costing_form("S1", "1");
    Record approved = base;
    approved["status"] = "approved";
    auto res = post(net::COSTING_FORM_SAVE_PATH,
                    Json{{"style_code", "S1"}, {"option", "1"}, {"edits", costing_form_edits(base, approved)}}, token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    // The refusal covers the whole save: no draft of the form is left behind.
    EXPECT_TRUE(store::list_costing_forms(db_path_).empty());

    Record draft = base;
    draft["qty"] = "5";
    // The same session may save a quantity, so the 403 above came from the approval and not from
    // the login.
    res = post(net::COSTING_FORM_SAVE_PATH,
               Json{{"style_code", "S1"}, {"option", "1"}, {"edits", costing_form_edits(base, draft)}}, token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    res = post(net::COSTING_FORM_DELETE_PATH, Json{{"pairs", Json::array({Json{{"style_code", "S1"}, {"option", "1"}}})}},
               token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);

    std::string reader = seed_session("reader@x.com", "user");
    // The reader has no override, and even a save with no edits is refused. The one form counted
    // below is the clerk's draft.
    res = post(net::COSTING_FORM_SAVE_PATH, Json{{"style_code", "S2"}, {"option", "1"}, {"edits", Json::object()}}, reader);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(store::list_costing_forms(db_path_).size(), 1u);

    // The whole list is no longer written as a setting, by anyone.
    res = post("/api/app-setting", Json{{"key", "costing_form_records"}, {"value", Json::array()}}, token_);
    ASSERT_TRUE(res);
    // The status 410 means gone: the key itself is retired, which is different from a missing
    // right.
    EXPECT_EQ(res->status, 410);
    EXPECT_TRUE(store::get_app_setting(db_path_, "costing_form_records").is_null());
}

TEST_P(CostingFormsThroughServer, TheLocalServerMergesAndAFailedReadOrWriteSaysSoAndKeepsTheCache) {
    use_local_server();
    Record stored = save_costing_form_record_to_source(ctx(), cache_a_, new_form("L1", "1", {{"status", "approved"}}));
    save_costing_form_record_to_source(ctx(), cache_a_, new_form("L1", "2", {{"status", "approved"}}));
    // The first save answered with status approved, but approving option 2 has since turned the
    // stored form to checking. Changing approved to draft on that old base is therefore a
    // conflict.
    Record stale = stored;
    stale["status"] = "draft";
    EXPECT_THROW(save_costing_form_record_to_source(ctx(), cache_a_, stale, stored), net::ApiStatusError);

    // The store file is not read instead of the server: the failure is raised and the cache stays as it was.
    CostingFormCache fresh;
    // Filled while the server still answers, so that there is something to keep when the next read
    // fails.
    ASSERT_EQ(load_costing_form_records_from_source(ctx(), fresh).size(), 2u);
    use_refused_server();
    EXPECT_THROW(load_costing_form_records_from_source(ctx(), fresh), net::ServerUnreachableError);
    ASSERT_TRUE(fresh.snapshot());
    const auto* kept = fresh.snapshot()->find("L1");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 2u);
    EXPECT_THROW(save_costing_form_record_to_source(ctx(), fresh, new_form("L2", "1")), net::ServerUnreachableError);
    // Read straight from the store: still L1 with its two options, so the failed save of L2 did
    // not fall back to writing the file.
    EXPECT_EQ(store::list_costing_forms(db_path_).size(), 2u);
}

// A form as a window or an import may hand it over: spelled loosely, lines
// without ids, an actual line whose scope the material line decides.
Record loose_form(const char* style) {
    Record line{{"item_code", " M1 "}, {"item_name", "Shell"}, {"fabric_type", "Woven"}, {"color", "Navy"},
                {"consumption", 1.5},  {"waste_percent", "3"}, {"standard_price", "2.5"}, {"currency", "usd"},
                {"usage_scope", "Body"}};
    Record actual = line;
    actual["usage_scope"] = "";
    return Record{{"style_code", style},        {"option", "1"},
                  {"qty", 1200},                {"status", "Draft"},
                  {"season", " FALL "},         {"not_a_form_field", "x"},
                  {"material_lines", Json::array({line})}, {"actual_lines", Json::array({actual})}};
}

TEST_P(CostingFormsThroughServer, TheSavedFormComesBackAsTheClientShapesItAndALooseBaseMergesAsTheCachedOne) {
    for (bool server : {true, false}) {
        SCOPED_TRACE(server ? "through the server" : "the local store");
        if (!server) use_local_server();
        // Both passes use the same store, so each needs its own style; with one style the second
        // pass would meet the form left by the first.
        const char* style = server ? "N1" : "N2";
        CostingFormCache cache;
        load_costing_form_records_from_source(ctx(), cache);
        Record saved = save_costing_form_record_to_source(ctx(), cache, loose_form(style));
        // The client keeps the answer as it is: it must be the form as shaped.
        EXPECT_EQ(normalize_stored_costing_form_record(saved), saved);
        EXPECT_EQ(saved["material_lines"][0]["currency"], "USD");
        EXPECT_EQ(saved["actual_lines"][0]["usage_scope"], "Body");
        EXPECT_FALSE(saved.contains("not_a_form_field"));
        EXPECT_FALSE(json_text(saved["material_lines"][0]["line_id"]).empty());
        EXPECT_EQ(get_costing_form_record_for_style(ctx(), cache, style, "1"), saved);
        CostingFormCache fresh;
        // The cached answer and a new read must agree, or a window would show something other than
        // what is stored.
        EXPECT_EQ(get_costing_form_record_for_style(ctx(), fresh, style, "1"), saved);

        // The window's own copy of the stored form, spelled loosely, is the
        // base: the user's change of a loosely spelled field is no conflict.
        Record base = saved;
        // The stored quantity is the text 1200 and the stored currency is USD. The base spells
        // them as a number and in lower case, which must not count as a change made by someone
        // else.
        base["qty"] = 1200;
        base["material_lines"][0]["currency"] = "usd";
        Record mine = base;
        mine["material_lines"][0]["currency"] = "EUR";
        mine["buyer_target"] = "4.1";
        // Only the currency and buyer_target differ between base and mine. The quantity is the
        // same number in both and comes back as text.
        Record again = save_costing_form_record_to_source(ctx(), cache, mine, base);
        EXPECT_EQ(again["material_lines"][0]["currency"], "EUR");
        EXPECT_EQ(again["buyer_target"], "4.1");
        EXPECT_EQ(again["qty"], "1200");
        CostingFormCache reread;
        EXPECT_EQ(get_costing_form_record_for_style(ctx(), reread, style, "1"), again);
    }
}

// Creates the runs of the parameterised tests for the stores; without it gtest has no parameters
// to run them with.
MORAVEL_STORE_TEST_SUITE(CostingFormsThroughServer);

}  // namespace
}  // namespace moravel::domain::costing
