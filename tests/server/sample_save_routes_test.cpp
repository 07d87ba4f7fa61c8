// One sample at a time against the real server (SQLite and PostgreSQL):
// creates under the id the editor made (a retry stores nothing twice, two
// creates at once get two numbers), edits by fields with their bases (two
// users' fields both kept, the same field a 409 naming it), the right of each
// command, the fields the server derives, the audit row in the same
// transaction, and a delete of many that keeps what changed since.
#include "server_fixture.h"

#include "store/entity_history.h"
#include "store/samples.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

Json sample_reply(const httplib::Result& res) {
    return res ? Json::parse(res->body, nullptr, false) : Json();
}

Json sample_payload(const std::string& id, const std::string& number) {
    return Json{{"record_id", id},          {"request_number", number}, {"style_code", "AB2"},
                {"sample_item_styles", "AB2\nZZ9"}, {"quantity", "2\n3"},   {"color", "Red\nBlue"},
                {"size", "M\nL"},           {"quantity_unit", "pcs\npcs"},
                {"sewer_assignments", "[{\"sewer\":\"Lan\",\"quantity\":\"5\"}]"}};
}

Json sample_cell(const std::string& field, const Json& base, const Json& value, const std::string& label) {
    return Json{{"path", Json::array({field})}, {"base", base}, {"value", value}, {"label", label}};
}

}  // namespace

class SampleSaveRoutes : public ServerTest {
protected:
    Json create(const std::string& token, const Json& item, bool proposed = true, const std::string& mode = "new") {
        auto res = post("/api/samples/record/create", {{"item", item}, {"mode", mode}, {"number_proposed", proposed}}, token);
        EXPECT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
        return sample_reply(res).value("item", Json());
    }
    std::vector<Record> audit_rows_of(const std::string& id) {
        std::vector<Record> rows;
        for (const auto& row : store::list_entity_history_rows(db_path_, std::nullopt, 1000))
            if (row.value("scope", "") == "samples" && row.value("entity_key", "") == id) rows.push_back(row);
        return rows;
    }
    std::size_t audit_rows(const std::string& id) { return audit_rows_of(id).size(); }
};

TEST_P(SampleSaveRoutes, ACreateTakesTheNextFreeNumberOnceAndDerivesItsFields) {
    std::string admin = seed_session("boss@x.com", "admin");
    Json first = create(admin, sample_payload("A", "202612001"));
    EXPECT_EQ(first["request_number"], "202612001");
    EXPECT_EQ(first["total_quantity"], "5");
    EXPECT_EQ(first["baby_styles"], "ZZ9");
    EXPECT_EQ(first["sewer_pic"], "Lan: 5");
    // Another client proposed the same number: it gets the next one.
    Json second = create(admin, sample_payload("B", "202612001"));
    EXPECT_EQ(second["request_number"], "202612002");
    // A typed number stays, even when taken.
    Json typed = create(admin, sample_payload("C", "202612001"), false);
    EXPECT_EQ(typed["request_number"], "202612001");
    // A retry of a create answers the stored record and stores nothing twice.
    Json again = create(admin, sample_payload("B", "202612001"));
    EXPECT_EQ(again["request_number"], "202612002");
    EXPECT_EQ(store::list_sample_records(db_path_).size(), 3u);
    EXPECT_EQ(audit_rows("B"), 1u);
}

TEST_P(SampleSaveRoutes, CreatesAtOnceGetTwoNumbers) {
    std::string admin = seed_session("boss@x.com", "admin");
    std::vector<std::string> numbers(6);
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", port_);
            auto res = c.Post("/api/samples/record/create", auth(admin),
                              Json{{"item", sample_payload("T" + std::to_string(i), "202612001")}, {"number_proposed", true}}.dump(),
                              "application/json");
            if (res && res->status == 200) numbers[i] = sample_reply(res)["item"].value("request_number", "");
        });
    for (auto& t : threads) t.join();
    std::set<std::string> distinct(numbers.begin(), numbers.end());
    EXPECT_EQ(distinct.size(), 6u);
    EXPECT_FALSE(distinct.count(""));
}

TEST_P(SampleSaveRoutes, TwoEditorsKeepEachOthersFieldsAndTheSameFieldConflicts) {
    std::string admin = seed_session("boss@x.com", "admin");
    Json stored = create(admin, sample_payload("A", "202612001"));
    auto edit = [&](const Json& cells) { return post("/api/samples/record/edits", {{"record_id", "A"}, {"cells", cells}}, admin); };

    auto a = edit(Json::array({sample_cell("deadline", "", "05-Dec-2026", "Deadline")}));
    ASSERT_EQ(a->status, 200) << a->body;
    auto b = edit(Json::array({sample_cell("remark", "", "from B", "Remark")}));
    ASSERT_EQ(b->status, 200) << b->body;
    Json both = sample_reply(b)["item"];
    EXPECT_EQ(both["deadline"], "05-Dec-2026");
    EXPECT_EQ(both["remark"], "from B");

    // The same field from the value both opened with: the second is told, nothing stored.
    auto late = edit(Json::array({sample_cell("deadline", "", "09-Dec-2026", "Deadline")}));
    ASSERT_EQ(late->status, 409) << late->body;
    Json conflict = sample_reply(late);
    EXPECT_NE(conflict.value("detail", "").find("Deadline"), std::string::npos);
    EXPECT_EQ(conflict["conflicts"][0]["stored"], "05-Dec-2026");
    EXPECT_EQ(conflict["item"]["deadline"], "05-Dec-2026");

    // The item fields: the server makes the total again.
    auto items = edit(Json::array({sample_cell("quantity", "2\n3", "4\n3", "Style / Color / Size / Quantity / Unit")}));
    ASSERT_EQ(items->status, 200) << items->body;
    EXPECT_EQ(sample_reply(items)["item"]["total_quantity"], "7");
    EXPECT_EQ(audit_rows("A"), 4u);  // the create and three edits

    // A sample deleted meanwhile: the editor is told.
    ASSERT_EQ(post("/api/samples/records/delete",
                   {{"items", Json::array({{{"record_id", "A"}, {"updated_at", sample_reply(items)["item"]["updated_at"]}}})}}, admin)
                  ->status,
              200);
    auto gone = edit(Json::array({sample_cell("remark", "from B", "late", "Remark")}));
    EXPECT_EQ(gone->status, 404) << gone->body;
}

TEST_P(SampleSaveRoutes, EachCommandNeedsItsOwnRight) {
    std::string admin = seed_session("boss@x.com", "admin");
    create(admin, sample_payload("A", "202612001"));
    // The right to import reports alone replaces no sample.
    std::string importer = user_with("importer@x.com", {"module.samples", "action.samples.import_report"});

    struct Case {
        std::string path;
        Json body;
    };
    const Case cases[] = {
        {"/api/samples/record/create", {{"item", sample_payload("N", "")}, {"mode", "new"}}},
        {"/api/samples/record/create", {{"item", sample_payload("N", "")}, {"mode", "copy"}}},
        {"/api/samples/record/edits", {{"record_id", "A"}, {"cells", Json::array({sample_cell("remark", "", "x", "Remark")})}}},
        {"/api/samples/records/delete", {{"items", Json::array({{{"record_id", "A"}, {"updated_at", ""}}})}}},
    };
    for (const auto& c : cases) {
        auto res = post(c.path, c.body, importer);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403) << c.path << " " << c.body.dump();
    }
    EXPECT_EQ(store::list_sample_records(db_path_).size(), 1u);
}

TEST_P(SampleSaveRoutes, ADeleteOfManyKeepsWhatChangedSince) {
    std::string admin = seed_session("boss@x.com", "admin");
    Json a = create(admin, sample_payload("A", "202612001"));
    Json b = create(admin, sample_payload("B", "202612002"));
    Json c = create(admin, sample_payload("C", "202612003"));
    // B changes after the list showed it.
    ASSERT_EQ(post("/api/samples/record/edits",
                   {{"record_id", "B"}, {"cells", Json::array({sample_cell("remark", "", "meanwhile", "Remark")})}}, admin)
                  ->status,
              200);
    auto res = post("/api/samples/records/delete",
                    {{"items", Json::array({{{"record_id", "A"}, {"updated_at", a["updated_at"]}},
                                            {{"record_id", "B"}, {"updated_at", b["updated_at"]}},
                                            {{"record_id", "GONE"}, {"updated_at", "x"}}})}},
                    admin);
    ASSERT_EQ(res->status, 200) << res->body;
    Json answer = sample_reply(res);
    EXPECT_EQ(answer["deleted"], Json::array({"A", "GONE"}));
    ASSERT_EQ(answer["changed"].size(), 1u);
    EXPECT_EQ(answer["changed"][0]["request_number"], "202612002");
    std::set<std::string> left;
    for (const auto& record : store::list_sample_records(db_path_)) left.insert(record.value("record_id", ""));
    EXPECT_EQ(left, (std::set<std::string>{"B", "C"}));
    // Created and deleted: the deletion's row names the sample and who deleted it, as a create's does.
    std::vector<Record> rows = audit_rows_of("A");
    ASSERT_EQ(rows.size(), 2u);
    const Record& deleted = rows[0]["action"] == "delete" ? rows[0] : rows[1];
    const Record& created = rows[0]["action"] == "delete" ? rows[1] : rows[0];
    EXPECT_EQ(deleted["action"], "delete");
    EXPECT_EQ(deleted["entity_label"], "202612001");
    EXPECT_EQ(deleted["summary"], "Deleted sample 202612001");
    EXPECT_EQ(deleted["user_email"], "boss@x.com");
    EXPECT_EQ(deleted["user_display_name"], created["user_display_name"]);
    EXPECT_FALSE(deleted.value("changed_at", "").empty());
    EXPECT_EQ(deleted["details"], Json::array());
    EXPECT_EQ(deleted.value("history_id", "").size(), 32u);
    EXPECT_NE(deleted["history_id"], created["history_id"]);
    EXPECT_EQ(audit_rows("B"), 2u);  // created and edited: kept, no deletion row
}

// Hundreds at once, each deletion with its own audit row and id.
TEST_P(SampleSaveRoutes, ADeleteOfHundredsWritesAnAuditRowForEach) {
    std::string admin = seed_session("boss@x.com", "admin");
    constexpr int COUNT = 1200;
    std::vector<Record> records;
    for (int i = 0; i < COUNT; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "2026%02d%03d", i % 12 + 1, i / 12 + 1);
        Json record = sample_payload("S" + std::to_string(i), number);
        if (i % 2) record["request_number"] = "";
        records.push_back(store::normalize_sample_record(record));
    }
    store::save_sample_records(db_path_, records);
    Json items = Json::array();
    for (const auto& record : store::list_sample_records(db_path_))
        items.push_back({{"record_id", record["record_id"]}, {"updated_at", record["updated_at"]}});
    auto res = post("/api/samples/records/delete", {{"items", items}}, admin);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(sample_reply(res)["deleted"].size(), std::size_t(COUNT));
    EXPECT_TRUE(store::list_sample_records(db_path_).empty());
    std::set<std::string> ids, keys;
    for (const auto& row : store::list_entity_history_rows(db_path_, std::nullopt, 2 * COUNT)) {
        if (row.value("scope", "") != "samples") continue;
        EXPECT_EQ(row["action"], "delete");
        ids.insert(row.value("history_id", ""));
        const std::string key = row.value("entity_key", "");
        keys.insert(key);
        // A sample without a request number is named by its style.
        const bool numbered = std::stoi(key.substr(1)) % 2 == 0;
        EXPECT_EQ(row.value("entity_label", "").empty(), false) << key;
        if (!numbered) EXPECT_EQ(row["entity_label"], "AB2") << key;
        EXPECT_EQ(row["summary"], "Deleted sample " + row.value("entity_label", "")) << key;
    }
    EXPECT_EQ(keys.size(), std::size_t(COUNT));
    EXPECT_EQ(ids.size(), std::size_t(COUNT));
}

MORAVEL_STORE_TEST_SUITE(SampleSaveRoutes);
