// Many costing forms saved in one request through the real moravel-server,
// on SQLite and on PostgreSQL: each form judged as a single save, a form
// another client changed meanwhile reported and not stored, the rights of the
// single save, and single saves against a server without the batch.
#include "data/costing_form_source.h"
#include "data/data_fixture.h"
#include "data/costing/costing_sync.h"
#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"
#include "net/operations_costing_forms.h"
#include "store/costing_form_records.h"

#include <gtest/gtest.h>

#include <functional>

namespace moravel::domain::costing {
using namespace moravel::data::costing;
namespace {

Record batch_line(const char* code, const char* price) { return Record{{"item_code", code}, {"price", price}}; }

class CostingFormBatch : public test::DataServerTest {
protected:
    // A second client: its own context and its own form cache.
    data::DataContext& other() {
        if (!other_) other_ = std::make_unique<data::DataContext>(db_path_, test::server_settings_for(base_url()));
        return *other_;
    }

    Record batch_form(const char* style, const Record& changes = Record::object()) {
        Record form = empty_stored_costing_form(style, "1");
        for (const auto& [key, value] : changes.items()) form[key] = value;
        return form;
    }

    // Forwards every call to the real server; `batch` false answers the batch
    // route 404, as a server from before it.
    // `batch_answers` takes the batch route's answers.
    void forward_through(test::TinyPeer& peer, bool batch, const std::function<void()>& before_batch = {},
                         std::vector<Json>* batch_answers = nullptr) {
        for (const char* path : {net::COSTING_FORMS_PATH, net::COSTING_FORM_SAVE_PATH, net::COSTING_FORM_SAVE_BATCH_PATH}) {
            if (!batch && std::string(path) == net::COSTING_FORM_SAVE_BATCH_PATH) continue;
            const std::string method = std::string(path) == net::COSTING_FORMS_PATH ? "GET" : "POST";
            const bool is_batch = std::string(path) == net::COSTING_FORM_SAVE_BATCH_PATH;
            peer.on(method, path, [this, method, is_batch, before_batch, batch_answers](const httplib::Request& req,
                                                                                        httplib::Response& res) {
                if (is_batch && before_batch) before_batch();
                httplib::Client real = client();
                httplib::Headers headers;
                if (req.has_header("Authorization")) headers.emplace("Authorization", req.get_header_value("Authorization"));
                auto answer = method == "GET" ? real.Get(req.target, headers)
                                              : real.Post(req.path, headers, req.body, "application/json");
                res.status = answer ? answer->status : 502;
                res.set_content(answer ? answer->body : std::string(), "application/json");
                if (is_batch && batch_answers && answer) batch_answers->push_back(Json::parse(answer->body));
            });
        }
    }

    std::string stored_price(const char* style) {
        auto forms = store::list_costing_forms(db_path_, style);
        if (forms.empty()) return "none";
        return json_text(forms[0]["material_lines"][0]["price"]);
    }

    // Client A stores S1..S3 and keeps them in its cache; client B changes the
    // price of S2 meanwhile. A's batch stores S1, S3 and a new S4 and reports S2,
    // whose price stays B's; the forms travel in one request.
    void run_two_client_batch(data::DataContext& a, CostingFormCache& cache_a, data::DataContext& b,
                              CostingFormCache& cache_b) {
        for (const char* style : {"S1", "S2", "S3"})
            ASSERT_FALSE(save_costing_form_record_to_source(
                             a, cache_a, batch_form(style, {{"material_lines", Json::array({batch_line("A", "1")})}}))
                             .empty());
        get_costing_form_records_for_style(a, cache_a, "S1");  // A reads the list before B's change
        Record theirs = get_costing_form_record_for_style(b, cache_b, "S2");
        theirs["material_lines"][0]["price"] = "2.5";
        save_costing_form_record_to_source(b, cache_b, theirs);

        std::vector<CostingFormBatchSave> saves;
        for (const char* style : {"S1", "S2", "S3"}) {
            Record mine = get_costing_form_record_for_style(a, cache_a, style);  // S2 as A read it, before B's change
            mine["material_lines"][0]["price"] = "9";
            mine["qty"] = "10";
            saves.push_back({mine, nullptr});
        }
        saves.push_back({batch_form("S4", {{"qty", "4"}}), nullptr});
        saves.push_back({Record{{"qty", "1"}}, nullptr});  // no style code: not sent
        auto results = save_costing_form_records_batch_to_source(a, cache_a, saves);
        ASSERT_EQ(results.size(), 5u);
        EXPECT_EQ(results[0].stored.value("qty", Json()), "10");
        EXPECT_TRUE(results[1].stored.empty());
        EXPECT_TRUE(results[1].conflict);
        EXPECT_NE(results[1].refusal.find("Price"), std::string::npos) << results[1].refusal;
        EXPECT_EQ(results[2].stored["material_lines"][0]["price"], "9");
        EXPECT_EQ(results[3].stored.value("qty", Json()), "4");
        EXPECT_TRUE(results[4].stored.empty());
        EXPECT_TRUE(results[4].refusal.empty());

        EXPECT_EQ(stored_price("S1"), "9");
        EXPECT_EQ(stored_price("S2"), "2.5");
        EXPECT_EQ(json_text(store::list_costing_forms(db_path_, "S2")[0]["qty"]), "");
        EXPECT_EQ(stored_price("S3"), "9");
        EXPECT_EQ(json_text(store::list_costing_forms(db_path_, "S4")[0]["qty"]), "4");
        // A's cache holds what the batch stored, with no read of the list.
        EXPECT_EQ(get_costing_form_record_for_style(a, cache_a, "S4")["qty"], "4");
        EXPECT_EQ(get_costing_form_record_for_style(a, cache_a, "S1")["material_lines"][0]["price"], "9");
    }

    std::unique_ptr<data::DataContext> other_;
    CostingFormCache cache_a_;
    CostingFormCache cache_b_;
};

TEST_P(CostingFormBatch, OneRequestStoresEveryFormButTheOneAnotherClientChangedMeanwhile) {
    test::TinyPeer peer;
    forward_through(peer, true);
    use_server(peer.base_url());
    run_two_client_batch(ctx(), cache_a_, other(), cache_b_);
    EXPECT_EQ(peer.bodies("POST", net::COSTING_FORM_SAVE_BATCH_PATH).size(), 1u);
    // The three single saves that set up the forms, none from the batch.
    EXPECT_EQ(peer.bodies("POST", net::COSTING_FORM_SAVE_PATH).size(), 3u);
}

// A form stored just as the client said it would be comes back as a mark, not
// the whole form; one that another client changed elsewhere meanwhile (merged,
// no conflict) comes back whole. Either way the client's form equals the store's.
TEST_P(CostingFormBatch, AFormStoredAsSentComesBackAsAMarkAndAMergedOneWhole) {
    std::vector<Json> answers;
    test::TinyPeer peer;
    forward_through(peer, true, {}, &answers);
    use_server(peer.base_url());
    for (const char* style : {"S1", "S2"})
        ASSERT_FALSE(save_costing_form_record_to_source(
                         ctx(), cache_a_, batch_form(style, {{"material_lines", Json::array({batch_line("A", "1")})}}))
                         .empty());
    Record theirs = get_costing_form_record_for_style(other(), cache_b_, "S2");
    theirs["qty"] = "7";
    save_costing_form_record_to_source(other(), cache_b_, theirs);

    std::vector<CostingFormBatchSave> saves;
    for (const char* style : {"S1", "S2"}) {
        Record mine = get_costing_form_record_for_style(ctx(), cache_a_, style);  // S2 without their quantity
        mine["material_lines"][0]["price"] = "9";
        mine["material_lines"].push_back(batch_line("B", "2"));  // a new line: its id is the client's
        saves.push_back({mine, nullptr});
    }
    saves.push_back({batch_form("S3", {{"material_lines", Json::array({batch_line("C", "3")})}}), nullptr});
    auto results = save_costing_form_records_batch_to_source(ctx(), cache_a_, saves);
    ASSERT_EQ(answers.size(), 1u);
    const Json& items = answers[0]["items"];
    ASSERT_EQ(items.size(), 3u);
    struct Case {
        const char* style;
        bool whole;
    };
    const Case cases[] = {{"S1", false}, {"S2", true}, {"S3", false}};
    for (std::size_t at = 0; at < 3; ++at) {
        SCOPED_TRACE(cases[at].style);
        EXPECT_EQ(items[at]["result"], "stored");
        EXPECT_EQ(items[at].contains("item"), cases[at].whole) << items[at].dump();
        EXPECT_EQ(items[at].value("as_expected", false), !cases[at].whole);
        Record stored = store::list_costing_forms(db_path_, cases[at].style).at(0);
        EXPECT_EQ(results[at].stored, stored);
        EXPECT_EQ(get_costing_form_record_for_style(ctx(), cache_a_, cases[at].style), stored);
    }
    EXPECT_EQ(results[1].stored["qty"], "7");
    EXPECT_EQ(results[1].stored["material_lines"][0]["price"], "9");
}

TEST_P(CostingFormBatch, AServerWithoutTheBatchGetsSingleSavesJudgedTheSameWay) {
    test::TinyPeer peer;
    forward_through(peer, false);
    use_server(peer.base_url());
    run_two_client_batch(ctx(), cache_a_, other(), cache_b_);
    EXPECT_EQ(peer.bodies("POST", net::COSTING_FORM_SAVE_BATCH_PATH).size(), 1u);  // answered 404
    EXPECT_EQ(peer.bodies("POST", net::COSTING_FORM_SAVE_PATH).size(), 3u + 4u);
}

TEST_P(CostingFormBatch, WithoutAServerTheLocalStoreJudgesTheBatchAlike) {
    use_local_server();
    CostingFormCache cache_b;
    run_two_client_batch(ctx(), cache_a_, ctx(), cache_b);
}

// The production consumption of two styles reaches their forms in one batch.
// S1 was saved by someone else after the run read it: rebuilt over the stored
// form and sent again, the import's consumption wins (saved last) and the
// other user's quantity stays. S2 is changed again before the second send:
// reported, and the other user's value stays.
TEST_P(CostingFormBatch, AConsumptionSyncRebuildsAFormSavedMeanwhileAndReportsASecondClash) {
    auto change_stored = [this](const char* style, const char* consumption, const char* qty) {
        Record base = store::list_costing_forms(db_path_, style).at(0);
        Record mine = base;
        mine["actual_lines"][0]["consumption"] = consumption;
        if (qty) mine["qty"] = qty;
        store::save_costing_form_edits(db_path_, style, "1", costing_form_edits(base, mine),
                                       costing_form_record_shape());
    };
    int batches = 0;
    test::TinyPeer peer;
    forward_through(peer, true, [&] {
        ++batches;
        change_stored("S2", batches == 1 ? "7" : "8", nullptr);
    });
    use_server(peer.base_url());
    Record fabric{{"item_code", "F-1"}, {"color", "Navy"}, {"consumption", "1"}};
    for (const char* style : {"S1", "S2"})
        save_costing_form_record_to_source(ctx(), cache_a_, batch_form(style, {{"actual_lines", Json::array({fabric})}}));
    CostingSyncContext sync(ctx(), &cache_a_);
    get_costing_form_records_for_style(ctx(), cache_a_, "S1");  // the run reads the forms
    change_stored("S1", "7", "9");

    Json versions = Json::array({Json{{"version_type", "production"},
                                      {"lines", Json::array({Json{{"line_id", "p1"}, {"bom_item_code", "F-1"},
                                                                  {"color", "Navy"}, {"consumption", "1.5"}}})}}});
    auto results = sync_costing_form_materials_from_consumption_batch(sync, {{"S1", versions}, {"S2", versions}});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(batches, 2);
    EXPECT_FALSE(results[0].stored.empty());
    EXPECT_TRUE(results[1].conflict);
    EXPECT_FALSE(results[1].refusal.empty());
    Record s1 = store::list_costing_forms(db_path_, "S1").at(0);
    EXPECT_EQ(s1["actual_lines"][0]["consumption"], "1.5");
    EXPECT_EQ(s1["qty"], "9");
    EXPECT_EQ(store::list_costing_forms(db_path_, "S2").at(0)["actual_lines"][0]["consumption"], "8");
    // What the sync stored is in its changed forms for the page.
    ASSERT_EQ(sync.changed_forms.size(), 1u);
    EXPECT_EQ(sync.changed_forms[0]["style_code"], "S1");
}

// Each line of a rebuilt form takes its item from the run's item list as the
// single sync does: the first item of its code whose style list holds the
// style, else the first of its code; other codes and later items change nothing.
TEST_P(CostingFormBatch, ABatchLooksEachLineUpInTheItemListAsTheSingleSyncDoes) {
    use_local_server();
    auto item = [](const char* code, const char* styles, const char* name, const char* price) {
        return Record{{"item_id", std::string(code) + name}, {"item_code", code}, {"style_code", styles},
                      {"item_name", name}, {"item_type", "Fabric"}, {"standard_price", price}};
    };
    Json lines = Json::array();
    for (const char* code : {"F-1", "F-3", "F-4"})
        lines.push_back(Json{{"line_id", std::string("p-") + code}, {"bom_item_code", code}, {"consumption", "1.5"}});
    Json versions = Json::array({Json{{"version_type", "production"}, {"lines", lines}}});
    CostingFormCache single_cache;
    CostingSyncContext batch(ctx(), &cache_a_), single(ctx(), &single_cache);
    for (CostingSyncContext* sync : {&batch, &single})
        sync->bom_items = {item("F-1", "S9", "Elsewhere", "1"), item("F-2", "S1, S2", "Other code", "2"),
                           item("F-1", "S1, S2", "Right", "4"),  item("F-3", "S7", "First of its code", "5"),
                           item("F-3", "S8", "Second of its code", "6"), item("F-1", "S1", "Later", "7")};
    auto results = sync_costing_form_materials_from_consumption_batch(batch, {{"S1", versions}, {"S2", versions}});
    ASSERT_EQ(results.size(), 2u);
    Record alone = sync_costing_form_materials_from_consumption(single, Json("S2"), versions);
    struct Expected {
        const char* name;
        const char* price;
    };
    const Expected expected[] = {{"Right", "4"}, {"First of its code", "5"}, {"", ""}};
    for (const Record& form : {results[0].stored, results[1].stored, alone}) {
        ASSERT_EQ(form["actual_lines"].size(), 3u) << dump_json(form);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(json_text(form["actual_lines"][i]["name"]), expected[i].name) << i;
            EXPECT_EQ(json_text(form["actual_lines"][i]["price"]), expected[i].price) << i;
        }
    }
}

TEST_P(CostingFormBatch, TheBatchTakesTheSingleSavesRightsFormByForm) {
    // A clerk may edit costing rows but not approve them.
    std::string clerk = user_with("clerk@x.com", {"action.costing.edit_row"});
    std::string reader = user_with("reader@x.com", {"action.bom.edit"});
    Record base = empty_stored_costing_form("S1", "1");
    Record approved = base;
    approved["status"] = "approved";
    Record draft = empty_stored_costing_form("S2", "1");
    draft["qty"] = "5";
    Json forms = Json::array({
        Json{{"style_code", "S1"}, {"option", "1"}, {"edits", costing_form_edits(base, approved)}},
        Json{{"style_code", "S2"}, {"option", "1"}, {"edits", costing_form_edits(empty_stored_costing_form("S2", "1"), draft)}},
        Json{{"style_code", "S3"}, {"option", "1"}, {"edits", Json{{"cells", "not a list"}}}},
    });
    auto res = post(net::COSTING_FORM_SAVE_BATCH_PATH, Json{{"forms", forms}}, reader);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_TRUE(store::list_costing_forms(db_path_).empty());

    res = post(net::COSTING_FORM_SAVE_BATCH_PATH, Json{{"forms", forms}}, clerk);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    Json items = Json::parse(res->body)["items"];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["result"], "refused");
    EXPECT_EQ(items[0]["detail"], "Permission denied.");
    EXPECT_EQ(items[1]["result"], "stored");
    EXPECT_EQ(items[1]["item"]["qty"], "5");
    EXPECT_EQ(items[2]["result"], "refused");
    EXPECT_EQ(items[2]["detail"], "`cells` must be a list.");
    auto stored = store::list_costing_forms(db_path_);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["style_code"], "S2");

    // The administrator approves; the style's approved option 2 goes back to checking and is answered.
    Record second = empty_stored_costing_form("S1", "2");
    second["status"] = "approved";
    ASSERT_FALSE(save_costing_form_record_to_source(ctx(), cache_a_, second).empty());
    res = post(net::COSTING_FORM_SAVE_BATCH_PATH, Json{{"forms", Json::array({forms[0]})}}, token_);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    items = Json::parse(res->body)["items"];
    EXPECT_EQ(items[0]["result"], "stored");
    ASSERT_EQ(items[0]["others"].size(), 1u);
    EXPECT_EQ(items[0]["others"][0]["option"], "2");
    EXPECT_EQ(items[0]["others"][0]["status"], "checking");

    res = post(net::COSTING_FORM_SAVE_BATCH_PATH, Json{{"forms", "none"}}, token_);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
}

MORAVEL_STORE_TEST_SUITE(CostingFormBatch);

}  // namespace
}  // namespace moravel::domain::costing
