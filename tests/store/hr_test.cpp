// The employee and attendance tables as rows: what a record holds is the
// caller's rules, which the store runs on every row it reads and every record
// it writes (the HR rules themselves are tested in tests/domain/hr).
#include "store/hr.h"

#include "core/text.h"
#include "store/app_settings.h"
#include "store/migrations.h"
#include "schema_store_test.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace moravel;
using namespace moravel::store;

namespace {

// Rules that mark what they read, so a test sees that the store asked them:
// codes in upper case, a document holding "broken" unreadable, names
// required, lists by name from Z to A.
HrRecordRules marking_rules() {
    HrRecordRules rules;
    rules.employee_id = [](const Json& value) { return to_upper_ascii(trim(json_text(value))); };
    rules.employee = [](const Json& document) {
        if (document.contains("broken")) throw AppError("unreadable");
        Record employee = Record::object();
        employee["employee_id"] = to_upper_ascii(trim(json_text(document.value("employee_id", Json("")))));
        employee["user_email"] = to_lower_ascii(trim(json_text(document.value("user_email", Json("")))));
        employee["full_name"] = trim(json_text(document.value("full_name", Json(""))));
        employee["read_by_rules"] = true;
        return employee;
    };
    rules.sort_employees = [](std::vector<Record> employees) {
        std::sort(employees.begin(), employees.end(), [](const Record& a, const Record& b) {
            return a["full_name"].get<std::string>() > b["full_name"].get<std::string>();
        });
        return employees;
    };
    rules.checked_employee = [read = rules.employee](const Json& row) {
        Record employee = read(row);
        if (employee["full_name"].get<std::string>().empty()) throw AppError("Full Name is required.");
        employee.erase("read_by_rules");
        return employee;
    };
    rules.settings_employee = [read = rules.employee](const Json& row) -> std::optional<Record> {
        if (!row.is_object()) return std::nullopt;
        return read(row);
    };
    rules.settings_attendance = [](const Json&) -> std::optional<Record> { return std::nullopt; };
    return rules;
}

class HrRows : public test::SchemaStoreTest {
protected:
    HrRecordRules rules_ = marking_rules();
};

TEST_P(HrRows, EveryRowIsReadAndEveryWriteCheckedByTheCallersRules) {
    EXPECT_THROW(create_hr_employee(db_path_, rules_, {{"employee_id", "e1"}}), AppError);
    EXPECT_EQ(count("SELECT COUNT(*) FROM hr_employees"), 0);
    Record ann = create_hr_employee(db_path_, rules_, {{"employee_id", "e1"}, {"full_name", "Ann"}});
    EXPECT_EQ(ann["employee_id"], "E1");
    EXPECT_EQ(ann["read_by_rules"], true);
    create_hr_employee(db_path_, rules_, {{"employee_id", "e2"}, {"full_name", "Zed"}});
    EXPECT_THROW(create_hr_employee(db_path_, rules_, {{"employee_id", " e1 "}, {"full_name", "Copy"}}), HrRecordExists);
    // A document the rules cannot read is read from the row's columns alone.
    with_transaction(db_path_, [](Connection& conn) {
        conn.execute("UPDATE hr_employees SET employee_json = ? WHERE employee_id = 'E1'", {R"({"broken": 1})"});
    });
    auto employees = list_hr_employees(db_path_, rules_);
    ASSERT_EQ(employees.size(), 2u);
    EXPECT_EQ(employees[0]["full_name"], "Zed");  // the rules' order
    EXPECT_EQ(employees[1]["full_name"], "Ann");
    EXPECT_EQ(employees[1]["read_by_rules"], true);
    auto found = find_hr_employee(db_path_, rules_, " e2 ");
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["full_name"], "Zed");
    EXPECT_EQ(delete_hr_employee(db_path_, rules_, "e2"), 1);
}

TEST_P(HrRows, TheOlderSettingsStepWaitsForAStartThatHasTheRules) {
    with_transaction(db_path_, [](Connection& conn) {
        set_app_setting(conn, "hr_employees", Json::array({{{"employee_id", "s1"}, {"full_name", "From setting"}}}));
    });
    std::vector<StoreMigration> steps;
    for (const auto& step : store_migrations())
        if (step.version == "0007_hr_settings_into_tables") steps.push_back(step);
    ASSERT_EQ(steps.size(), 1u);
    auto run = [&](const InitDbOptions& options) {
        with_transaction(db_path_, [&](Connection& conn) { run_store_migrations(conn, options, steps); });
    };
    auto recorded = [&] {
        return count("SELECT COUNT(*) FROM schema_migrations WHERE version = '0007_hr_settings_into_tables'");
    };
    run(InitDbOptions{});
    EXPECT_EQ(recorded(), 0);
    EXPECT_FALSE(get_app_setting(db_path_, "hr_employees").is_null());
    InitDbOptions with_rules;
    with_rules.hr_rules = rules_;
    run(with_rules);
    EXPECT_EQ(recorded(), 1);
    EXPECT_TRUE(get_app_setting(db_path_, "hr_employees").is_null());
    auto employees = list_hr_employees(db_path_, rules_);
    ASSERT_EQ(employees.size(), 1u);
    EXPECT_EQ(employees[0]["employee_id"], "S1");
}

}  // namespace

MORAVEL_STORE_TEST_SUITE(HrRows);
