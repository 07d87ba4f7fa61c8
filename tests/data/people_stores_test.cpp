// The employee and supplier stores over a real moravel-server (SQLite and
// PostgreSQL): a store's own load reads the server's list through the API on
// the runner, the cache's answer landing first, and a failed read keeps the
// rows held with a text for the user. The runner's jobs and the posts onto the
// user-interface thread are queues the test runs.
#include "data/hr/employee_store.h"
#include "data/hr_source.h"
#include "data/suppliers/supplier_store.h"
#include "data_fixture.h"
#include "domain/bom/suppliers.h"
#include "store/app_settings.h"
#include "store/bom.h"

#include <gtest/gtest.h>

#include <deque>

using namespace moravel;

namespace {

// The hooks of a store, run when the test says.
struct HeldRuntime {
    std::deque<data::RecordStore::Job> jobs, posts;
    data::StoreRuntime runtime(std::shared_ptr<data::DataContext> data) {
        return {[this](data::RecordStore::Job job) { jobs.push_back(std::move(job)); },
                [this](data::RecordStore::Job job) { posts.push_back(std::move(job)); }, std::move(data)};
    }
    void run_jobs() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
    // Runs the posts one at a time: false when none is left.
    bool run_one_post() {
        if (posts.empty()) return false;
        auto post = std::move(posts.front());
        posts.pop_front();
        post();
        return true;
    }
};

std::vector<std::string> people_store_texts(const data::RecordStore& store, const char* field) {
    std::vector<std::string> texts;
    for (const auto& row : store.snapshot()->rows) texts.push_back(json_text(row->value(field, Json(""))));
    return texts;
}

}  // namespace

class PeopleStores : public test::DataServerTest {
protected:
    std::shared_ptr<data::DataContext> context() {
        return std::make_shared<data::DataContext>(db_path_, test::server_settings_for(base_url()));
    }
};

TEST_P(PeopleStores, TheEmployeeStoreShowsTheCacheThenTheServersEmployeesByName) {
    data::create_hr_employee_in_source(ctx(), Record{{"employee_id", "NV1"}, {"full_name", "Xuan"}});
    data::create_hr_employee_in_source(ctx(), Record{{"employee_id", "NV2"}, {"full_name", "Anh"}});
    HeldRuntime held;
    data::hr::EmployeeStore employees(held.runtime(context()));
    int cache_reads = 0;
    employees.use_cached_read([&]() -> std::optional<std::vector<Record>> {
        ++cache_reads;
        return std::vector<Record>{Record{{"employee_id", "NV009"}, {"full_name", "Cached"}}};
    });
    std::vector<std::size_t> heard;
    for (int reader = 0; reader < 2; ++reader)
        employees.read([&heard](const data::Snapshot& rows) { heard.push_back(rows->rows.size()); });
    EXPECT_EQ(employees.load_count(), 1u);
    held.run_jobs();
    ASSERT_TRUE(held.run_one_post());  // the cache's answer
    EXPECT_TRUE(employees.loaded());
    EXPECT_TRUE(employees.loading());
    EXPECT_EQ(people_store_texts(employees, "employee_id"), std::vector<std::string>{"NV009"});
    EXPECT_EQ(heard, (std::vector<std::size_t>{1, 1}));  // the waiting readers go on with it
    while (held.run_one_post()) {
    }
    EXPECT_EQ(cache_reads, 1);
    EXPECT_EQ(people_store_texts(employees, "full_name"), (std::vector<std::string>{"Anh", "Xuan"}));
    EXPECT_EQ(employees.snapshot()->find("NV001")->value("full_name", ""), "Xuan");
    EXPECT_EQ(heard.size(), 2u);

    // A server that does not answer: the rows held stay, and the failure says why.
    auto refused = context();
    refused->set_server_settings(test::server_settings_for("http://127.0.0.1:" + std::to_string(test::closed_loopback_port())));
    data::hr::EmployeeStore offline(held.runtime(refused));
    offline.load();
    held.run_jobs();
    while (held.run_one_post()) {
    }
    EXPECT_FALSE(offline.loaded());
    EXPECT_NE(offline.load_error().find("Connection failed"), std::string::npos) << offline.load_error();
}

TEST_P(PeopleStores, TheSupplierStoreReadsTheServersListAndTakesAListReadElsewhere) {
    Json list = Json::array();
    for (const char* code : {"A1", "B2"}) {
        Record row = store::default_supplier_payload();
        row["supplier_id"] = std::string("id-") + code;
        row["supplier_code"] = code;
        row["supplier_name"] = std::string("Mill ") + code;
        list.push_back(row);
    }
    store::set_app_setting(db_path_, domain::bom::SUPPLIER_RECORDS_SETTING, list);
    HeldRuntime held;
    data::suppliers::SupplierStore suppliers(held.runtime(context()));
    EXPECT_FALSE(suppliers.from_server());
    suppliers.load();
    held.run_jobs();
    while (held.run_one_post()) {
    }
    EXPECT_TRUE(suppliers.load_error().empty()) << suppliers.load_error();
    EXPECT_TRUE(suppliers.from_server());
    EXPECT_EQ(people_store_texts(suppliers, "supplier_id"), (std::vector<std::string>{"id-A1", "id-B2"}));

    domain::bom::SupplierRows local;
    local.rows = {Record{{"supplier_id", "id-C3"}, {"supplier_code", "C3"}}};
    suppliers.replace_rows(local);
    EXPECT_FALSE(suppliers.from_server());  // an edit then has no server row to merge against
    EXPECT_EQ(people_store_texts(suppliers, "supplier_id"), std::vector<std::string>{"id-C3"});
    EXPECT_EQ(suppliers.load_count(), 1u);
}

MORAVEL_STORE_TEST_SUITE(PeopleStores);
