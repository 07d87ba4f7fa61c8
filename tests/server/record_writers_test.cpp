// Writers of records at the same time, through the real server: what each
// write is judged against and what it keeps, and that writers of different
// records do not wait for each other on PostgreSQL.
#include "server_fixture.h"

#include "core/timeutil.h"
#include "store/bom.h"
#include "store/connection.h"
#include "domain/hr/records.h"
#include "store/hr.h"
#include "store/purchase_orders.h"
#include "store/samples.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

using namespace moravel;
using moravel::test::ServerTest;

namespace {
Json body_of(const httplib::Result& res) { return res ? Json::parse(res->body, nullptr, false) : Json(); }

Json sample(const std::string& id) { return {{"record_id", id}, {"style", "ST-" + id}}; }
}  // namespace

class RecordWriters : public ServerTest {};

// A plain user's whole-list save that would drop a record added meanwhile by
// someone else is refused, not stored over it: the check sees the stored rows.
TEST_P(RecordWriters, AWholeListSaveIsJudgedAgainstTheRowsStoredWhenItRuns) {
    std::string user = seed_session("u@x.com", "user");
    std::string boss = seed_session("boss@x.com", "admin");
    Json base = Json::array();
    for (int i = 0; i < 40; ++i) base.push_back(sample("BASE" + std::to_string(i)));
    ASSERT_EQ(post("/api/samples/records", {{"items", base}}, boss)->status, 200);

    std::atomic<bool> adding{true};
    std::vector<std::string> added;
    std::thread adder([&] {
        for (int i = 0; i < 60; ++i) {
            std::string id = "NEW" + std::to_string(i);
            auto res = post("/api/samples/record", {{"item", sample(id)}}, boss);
            if (res && res->status == 200) added.push_back(id);
        }
        adding = false;
    });
    int saved = 0, refused = 0, other = 0;
    while (adding) {
        auto res = post("/api/samples/records", {{"items", base}}, user);
        if (!res) ++other;
        else if (res->status == 200) ++saved;
        else if (res->status == 403) ++refused;
        else ++other;
    }
    adder.join();
    EXPECT_EQ(other, 0);
    EXPECT_GT(refused, 0);
    std::set<std::string> stored;
    for (const auto& row : store::list_sample_records(db_path_)) stored.insert(record_text(row, "record_id"));
    ASSERT_EQ(added.size(), 60u);
    for (const auto& id : added) EXPECT_TRUE(stored.count(id)) << id << " was removed without the delete right";
    (void)saved;
}

// Of two check-ins of one employee at the same moment exactly one passes;
// the other is told the employee has checked in, whether a record of the day
// was stored before or not.
TEST_P(RecordWriters, TwoCheckInsAtOnceCheckInOnce) {
    std::string boss = seed_session("boss@x.com", "admin");
    for (int n = 0; n < 12; ++n) {
        Json employee = {{"employee_id", "E" + std::to_string(n)}, {"full_name", "Worker " + std::to_string(n)}};
        ASSERT_EQ(post("/api/hr/employee/create", {{"item", employee}}, boss)->status, 200);
        if (n % 2 == 0) {
            // A day record without a check-in, as an edit leaves it.
            Json day = {{"attendance_id", "DAY" + std::to_string(n)}, {"employee_id", employee["employee_id"]},
                        {"work_date", now_local_text().substr(0, 10)}, {"note", "early"}};
            ASSERT_EQ(post("/api/hr/attendance/create", {{"item", day}}, boss)->status, 200);
        }
        auto check_in = [&] {
            return post("/api/hr/attendance/check-in", {{"employee_id", employee["employee_id"]}}, boss);
        };
        auto first = std::async(std::launch::async, check_in);
        auto second = std::async(std::launch::async, check_in);
        std::vector<httplib::Result> results;
        results.push_back(first.get());
        results.push_back(second.get());
        int passed = 0;
        for (auto& res : results) {
            ASSERT_TRUE(res);
            if (res->status == 200) ++passed;
            else EXPECT_EQ(body_of(res).value("detail", ""), "This employee has already checked in today.") << res->body;
        }
        EXPECT_EQ(passed, 1) << n;
    }
    for (const auto& row : store::list_hr_attendance_records(db_path_, hr::hr_record_rules()))
        if (record_text(row, "employee_id") == "E0") EXPECT_EQ(record_text(row, "note"), "early");
}

// Items of one new BOM saved at once share one header; the same order
// imported twice at once is stored once.
TEST_P(RecordWriters, WritersOfOneBomOrOrderAtOnceMakeOneOfIt) {
    std::string boss = seed_session("boss@x.com", "admin");
    std::vector<std::future<httplib::Result>> saves;
    for (int i = 0; i < 6; ++i) {
        Json item = {{"style_code", "BOMSTYLE"}, {"bom_version", "V1"}, {"item_code", "F" + std::to_string(i)},
                     {"item_name", "Fabric " + std::to_string(i)}};
        saves.push_back(std::async(std::launch::async, [&, item] { return post("/api/bom/item", {{"item", item}}, boss); }));
    }
    for (auto& save : saves) {
        auto res = save.get();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
    }
    std::set<std::string> headers;
    auto items = store::list_bom_items(db_path_);
    EXPECT_EQ(items.size(), 6u);
    for (const auto& item : items) headers.insert(record_text(item, "bom_id"));
    EXPECT_EQ(headers.size(), 1u);
    EXPECT_EQ(store::list_bom_headers(db_path_).size(), 1u);

    Json order = {{"po_number", "PO-77"}, {"po_date", "2026-01-02"}, {"simple_domestic_pt", "PT1"},
                  {"source_pdf", "/files/po77.pdf"},
                  {"items", Json::array({{{"mfg_style", "BOMSTYLE"}, {"description", "Shirt"}, {"quantity", 10}}})}};
    auto import = [&] { return post("/api/orders/import", {{"order", order}}, boss); };
    auto a = std::async(std::launch::async, import);
    auto b = std::async(std::launch::async, import);
    Json first = body_of(a.get()), second = body_of(b.get());
    ASSERT_TRUE(first.contains("order_id")) << first.dump();
    ASSERT_TRUE(second.contains("order_id")) << second.dump();
    EXPECT_EQ(first["order_id"], second["order_id"]);
    EXPECT_EQ(store::list_order_records(db_path_).size(), 1u);
}

// While one record is being written (its lock held), writes of other records
// of the same kinds go through at once; only a writer of the same record waits.
TEST_P(RecordWriters, WritersOfOtherRecordsDoNotWait) {
    if (!store::using_postgres()) GTEST_SKIP() << "SQLite has one writer per file";
    std::string boss = seed_session("boss@x.com", "admin");
    auto held_reply = post("/api/hr/employee/create", {{"item", {{"employee_id", "HELD"}, {"full_name", "Held"}}}}, boss);
    ASSERT_EQ(held_reply->status, 200);
    const std::string held_id = body_of(held_reply)["item"]["employee_id"];
    ASSERT_EQ(post("/api/hr/employee/create", {{"item", {{"employee_id", "FREE"}, {"full_name", "Free"}}}}, boss)->status,
              200);
    std::promise<void> locked, release;
    std::thread holder([&] {
        store::with_record_transaction(db_path_, "hr_employees", held_id, [&](store::Connection&) {
            locked.set_value();
            release.get_future().wait();
        });
    });
    locked.get_future().wait();
    struct Case {
        const char* path;
        Json body;
    } cases[] = {
        {"/api/hr/employee/edit",
         {{"employee_id", "FREE"}, {"cells", {{{"path", {"full_name"}}, {"base", "Free"}, {"value", "Free again"}}}}}},
        {"/api/hr/attendance/create",
         {{"item", {{"attendance_id", "A1"}, {"employee_id", "FREE"}, {"work_date", "2026-02-03"}}}}},
        {"/api/hr/attendance/check-in", {{"employee_id", "FREE"}}},
        {"/api/bom/item",
         {{"item", {{"style_code", "S1"}, {"bom_version", "V1"}, {"item_code", "F1"}, {"item_name", "Fabric"}}}}},
        {"/api/orders/import",
         {{"order", {{"po_number", "PO-1"}, {"items", Json::array({{{"mfg_style", "S1"}, {"quantity", 1}}})}}}}},
        {"/api/samples/record", {{"item", sample("S1")}}},
    };
    for (const auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        auto res = post(c.path, c.body, boss);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, 200) << c.path << ": " << res->body;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.path;
    }
    // A writer of the held record waits for it and then goes on.
    auto same = std::async(std::launch::async, [&] {
        return post("/api/hr/employee/edit",
                    {{"employee_id", "HELD"}, {"cells", {{{"path", {"full_name"}}, {"base", "Held"}, {"value", "Held again"}}}}},
                    boss);
    });
    bool waited = same.wait_for(std::chrono::milliseconds(500)) == std::future_status::timeout;
    release.set_value();
    holder.join();
    auto res = same.get();
    EXPECT_TRUE(waited) << res->body;
    EXPECT_EQ(res->status, 200) << res->body;
}

MORAVEL_STORE_TEST_SUITE(RecordWriters);
