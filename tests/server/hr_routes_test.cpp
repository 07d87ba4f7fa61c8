// Two users of the HR page against the real server: what each saves holds,
// the same thing twice gives one of them the refusal, and every route checks
// its own right.
#include "server_fixture.h"

#include "core/timeutil.h"
#include "domain/hr/records.h"
#include "store/hr.h"
#include "store/permissions_store.h"

#include <gtest/gtest.h>

#include <future>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

// No response gives a null Json, and a body that does not parse gives a discarded value instead of
// an exception, because the last argument of parse turns exceptions off.
Json hr_body_of(const httplib::Result& res) { return res ? Json::parse(res->body, nullptr, false) : Json(); }

// Builds one cell of an edit request: the path to the field, the value the user started from and
// the value wanted. hr_cell("phone", "1", "2") asks to turn phone "1" into "2". The edit is
// refused as a conflict when the stored value no longer matches the base, so a test picks the base
// to choose between the two outcomes.
Json hr_cell(const char* key, Json base, Json value) {
    return Json{{"path", Json::array({key})}, {"base", std::move(base)}, {"value", std::move(value)}, {"label", key}};
}

}  // namespace

// Gives each test two admin sessions and one stored employee. The ID is sent as "NV7", but the
// tests address it as NV007, the padded form the server keeps.
class HrRoutes : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before anything is sent to the server.
        if (IsSkipped() || HasFatalFailure()) return;
        a_ = seed_session("a@x.com", "admin");
        b_ = seed_session("b@x.com", "admin");
        // The phone "1" stored here is the base that the later phone edit of NV007 relies on.
        ASSERT_EQ(post("/api/hr/employee/create", {{"item", {{"employee_id", "NV7"}, {"full_name", "Bay"}, {"phone", "1"}}}}, a_)
                      ->status,
                  200);
    }
    // Runs both calls on their own threads and returns the results in argument order, whichever
    // finished first. Which request the server handles first is left open, so callers must accept
    // either order.
    template <class A, class B>
    std::pair<httplib::Result, httplib::Result> at_once(A a, B b) {
        // std::launch::async is needed: the default policy may put a call off until get(), which
        // would run the two one after the other.
        auto first = std::async(std::launch::async, a);
        auto second = std::async(std::launch::async, b);
        return {first.get(), second.get()};
    }

    std::string a_, b_;
};

// The steps build on one database: NV050 from the first step and NV070 from the third are used
// again by the attendance steps, so their order matters.
TEST_P(HrRoutes, TwoUsersAtOnce) {
    // A adds NV050 while B deletes NV007: both hold.
    auto [added, deleted] = at_once(
        [&] { return post("/api/hr/employee/create", {{"item", {{"employee_id", "NV050"}}}}, a_); },
        [&] { return post("/api/hr/employee/delete", {{"employee_id", "NV007"}}, b_); });
    EXPECT_EQ(added->status, 200) << added->body;
    EXPECT_EQ(deleted->status, 200) << deleted->body;
    auto employees = store::list_hr_employees(db_path_, hr::hr_record_rules());
    // Fatal, since the next line reads the first element.
    ASSERT_EQ(employees.size(), 1u);
    EXPECT_EQ(employees[0]["employee_id"], "NV050");

    // Both add NV060: one gets the exists message.
    auto [one, two] = at_once(
        [&] { return post("/api/hr/employee/create", {{"item", {{"employee_id", "NV60"}, {"full_name", "A's"}}}}, a_); },
        [&] { return post("/api/hr/employee/create", {{"item", {{"employee_id", "nv 60"}, {"full_name", "B's"}}}}, b_); });
    // Either user may win, so the sum 609 is checked rather than each status. "NV60" and "nv 60"
    // collide because both come down to NV060.
    EXPECT_EQ(one->status + two->status, 200 + 409) << one->body << two->body;
    auto& refused = one->status == 409 ? one : two;
    EXPECT_EQ(hr_body_of(refused)["detail"], "This Employee ID already exists.");

    // Phone and department changed at once: both stay; the phone twice: the second gets the conflict.
    ASSERT_EQ(post("/api/hr/employee/create", {{"item", {{"employee_id", "NV70"}, {"phone", "1"}}}}, a_)->status, 200);
    // Both edits touch the same employee but different cells. Each is compared with its own base
    // only, so neither makes the other stale.
    auto [phone, department] = at_once(
        [&] { return post("/api/hr/employee/edit", {{"employee_id", "NV070"}, {"cells", {hr_cell("phone", "1", "2")}}}, a_); },
        [&] {
            // The employee was created without a department, and an empty base matches that.
            return post("/api/hr/employee/edit", {{"employee_id", "NV070"}, {"cells", {hr_cell("department", "", "Cut")}}}, b_);
        });
    EXPECT_EQ(phone->status, 200) << phone->body;
    EXPECT_EQ(department->status, 200) << department->body;
    // The base "1" is stale by now, as the phone was stored as "2" above. That makes the 409
    // certain, with no race needed.
    auto again = post("/api/hr/employee/edit", {{"employee_id", "NV070"}, {"cells", {hr_cell("phone", "1", "3")}}}, b_);
    ASSERT_EQ(again->status, 409) << again->body;
    Json conflict = hr_body_of(again);
    EXPECT_EQ(conflict["conflicts"][0]["stored"], "2");
    EXPECT_EQ(conflict["conflicts"][0]["mine"], "3");
    // The refusal also carries the current record, including the department the other user saved.
    EXPECT_EQ(conflict["item"]["department"], "Cut");
    auto stored = store::find_hr_employee(db_path_, hr::hr_record_rules(), "NV070");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["phone"], "2");
    EXPECT_EQ((*stored)["department"], "Cut");

    // A's quick attendance while B checks the employee in that day: the check-in stays.
    const std::string today = now_local_text().substr(0, 10);
    auto [quick, check_in] = at_once(
        [&] { return post("/api/hr/attendance/full-shift", {{"employee_id", "NV070"}, {"dates", {today}}}, a_); },
        [&] { return post("/api/hr/attendance/check-in", {{"employee_id", "NV070"}}, b_); });
    ASSERT_EQ(quick->status, 200) << quick->body;
    auto days = store::list_hr_attendance_period(db_path_, hr::hr_record_rules(), today, today, "NV070");
    // One record for the day in either order: the two requests must not each add their own.
    ASSERT_EQ(days.size(), 1u);
    if (check_in->status == 200) {
        // The check-in came first: the planned day did not replace it.
        EXPECT_EQ(hr_body_of(quick)["kept"].size(), 1u);
        EXPECT_EQ(days[0]["check_in_at"], hr_body_of(check_in)["item"]["check_in_at"]);
    } else {
        // The planned day came first: the check-in was told so and changed nothing.
        EXPECT_EQ(hr_body_of(check_in)["detail"], "This employee has already checked in today.");
        EXPECT_TRUE(hr::is_hr_full_shift_day(days[0]));
    }

    // Two records of one employee and day: one refused.
    auto [first_day, second_day] = at_once(
        [&] { return post("/api/hr/attendance/create", {{"item", {{"employee_id", "NV050"}, {"work_date", "2024-03-05"}}}}, a_); },
        [&] { return post("/api/hr/attendance/create", {{"item", {{"employee_id", "NV050"}, {"work_date", "2024-03-05"}}}}, b_); });
    EXPECT_EQ(first_day->status + second_day->status, 200 + 409) << first_day->body << second_day->body;
    auto& refused_day = first_day->status == 409 ? first_day : second_day;
    EXPECT_EQ(hr_body_of(refused_day)["detail"], "Attendance for this employee and work date already exists.");
}

TEST_P(HrRoutes, EachRouteChecksItsOwnRight) {
    // The attendance ID is given explicitly so that the edit and delete cases below can address
    // this record.
    ASSERT_EQ(post("/api/hr/attendance/create", {{"item", {{"attendance_id", "D1"}, {"employee_id", "NV007"}, {"work_date", "2024-03-05"}}}}, a_)
                  ->status,
              200);
    // The cases run in order and share the database: NV8 is created and later deleted as NV008,
    // NV007 is renamed to NV009 and used under that name from then on, and D1 is edited before it
    // is deleted. The edit route appears with two rights, as the cell being changed decides which
    // one is needed.
    struct Case {
        const char* action;
        const char* path;
        Json body;
    } cases[] = {
        {"action.hr.employee.new", "/api/hr/employee/create", {{"item", {{"employee_id", "NV8"}}}}},
        {"action.hr.employee.edit", "/api/hr/employee/edit", {{"employee_id", "NV007"}, {"cells", {hr_cell("phone", "1", "9")}}}},
        {"action.hr.employee.toggle_active", "/api/hr/employee/edit",
         {{"employee_id", "NV007"}, {"cells", {hr_cell("is_active", true, false)}}}},
        {"action.hr.employee.edit", "/api/hr/employee/rename", {{"employee_id", "NV007"}, {"new_employee_id", "NV9"}}},
        {"action.hr.employee.delete", "/api/hr/employee/delete", {{"employee_id", "NV008"}}},
        {"action.hr.attendance.new", "/api/hr/attendance/create", {{"item", {{"employee_id", "NV009"}, {"work_date", "2024-03-06"}}}}},
        {"action.hr.attendance.edit", "/api/hr/attendance/edit",
         {{"attendance_id", "D1"}, {"cells", {hr_cell("note", "", "late bus")}}}},
        {"action.hr.attendance.quick", "/api/hr/attendance/full-shift", {{"employee_id", "NV009"}, {"dates", {"2024-03-07"}}}},
        {"action.hr.attendance.delete", "/api/hr/attendance/delete", {{"attendance_id", "D1"}}},
    };
    // Iterates by reference because the index is worked out from the element's address within the
    // array.
    for (const auto& c : cases) {
        std::string token = user_with(std::string("u") + std::to_string(&c - cases) + "@x.com", {});
        // The same body is sent again below by a user holding the right. A refused create that had
        // stored something would make that second request fail.
        auto refused = post(c.path, c.body, token);
        EXPECT_EQ(refused->status, 403) << c.path << " " << refused->body;
        // This user is given the one action of the case and no other, so a pass shows that it is
        // enough.
        std::string holder = user_with(std::string("h") + std::to_string(&c - cases) + "@x.com", {c.action});
        auto passed = post(c.path, c.body, holder);
        EXPECT_EQ(passed->status, 200) << c.action << " " << c.path << " " << passed->body;
    }
    // The active switch alone changes nothing but the flag.
    std::string toggler = user_with("t@x.com", {"action.hr.employee.toggle_active"});
    // The employee is NV009 since the rename and its phone is "9" since the edit case, so the base
    // is current and the 403 comes from the missing right, not from a conflict.
    EXPECT_EQ(post("/api/hr/employee/edit", {{"employee_id", "NV009"}, {"cells", {hr_cell("phone", "9", "1")}}}, toggler)->status,
              403);
    // Reads need the HR module; the account choices the employee rights.
    std::string none = seed_session("none@x.com", "user");
    Json settings = store::load_permission_settings_from_db(db_path_);
    // Turns the HR module off for this one address; the other settings are saved back as loaded.
    settings["user_overrides"]["none@x.com"] = Json{{"role_hint", "user"}, {"modules", {{"hr", false}}}};
    store::save_permission_settings_to_db(db_path_, settings);
    EXPECT_EQ(client().Get("/api/hr/employees", auth(none))->status, 403);
    EXPECT_EQ(client().Get("/api/hr/attendance-records", auth(none))->status, 403);
    EXPECT_EQ(client().Get("/api/hr/account-choices", auth(none))->status, 403);
    auto choices = client().Get("/api/hr/account-choices", auth(a_));
    ASSERT_EQ(choices->status, 200);
    for (const auto& item : hr_body_of(choices)["items"]) EXPECT_EQ(item.size(), 2u) << item.dump();
    // The whole-list saves are gone.
    EXPECT_EQ(post("/api/hr/employees", {{"items", Json::array()}}, a_)->status, 404);
    // Sent as an admin, so the 404 speaks of the route and not of a missing right.
    EXPECT_EQ(post("/api/hr/attendance-records", {{"items", Json::array()}}, a_)->status, 404);
}

// Each body holds one fault, often just past the limit: 241 minutes where 240 is allowed, or a
// check-out at 8:59 after a check-in at 9:00. The message must therefore name that field.
TEST_P(HrRoutes, RefusalsNameTheirField) {
    struct Case {
        const char* path;
        Json body;
        const char* detail;
    } cases[] = {
        {"/api/hr/employee/create", {{"item", {{"employee_id", "NV1"}, {"join_date", "31-02-2024"}}}},
         "Join Date must be a date such as 2024-02-28."},
        {"/api/hr/employee/create", {{"item", {{"employee_id", "NV1"}, {"shift_start", "25:00"}}}},
         "Shift Start must be a time such as 8:00 or a date and time."},
        {"/api/hr/employee/create", {{"item", {{"employee_id", "NV1"}, {"grace_minutes", 241}}}},
         "Grace Minutes must be from 0 to 240."},
        {"/api/hr/attendance/create", {{"item", {{"employee_id", "NV7"}, {"work_date", "2024-02-30"}}}},
         "Work Date must be a date such as 2024-02-28."},
        {"/api/hr/attendance/create",
         {{"item", {{"employee_id", "NV7"}, {"work_date", "2024-02-28"}, {"check_in_at", "9:00"}, {"check_out_at", "8:59"}}}},
         "Check Out Time must not be before Check In Time."},
        {"/api/hr/attendance/full-shift", {{"employee_id", "NV7"}, {"dates", {"2024-13-01"}}},
         "Work Date must be a date such as 2024-02-28."},
        {"/api/hr/attendance/check-in", {{"employee_id", "NV404"}}, "Employee NV404 does not exist any more."},
    };
    for (const auto& c : cases) {
        auto res = post(c.path, c.body, a_);
        ASSERT_TRUE(res);
        // Both statuses are accepted, as the cases mix invalid values with an employee that does
        // not exist; the exact message tells them apart.
        EXPECT_TRUE(res->status == 400 || res->status == 404) << c.path << " " << res->body;
        EXPECT_EQ(hr_body_of(res)["detail"], c.detail) << c.path;
    }
    // The one employee is NV007 from SetUp. An NV1 stored despite its refusal would make it two.
    EXPECT_EQ(store::list_hr_employees(db_path_, hr::hr_record_rules()).size(), 1u);
    EXPECT_TRUE(store::list_hr_attendance_records(db_path_, hr::hr_record_rules()).empty());
}

// TEST_P bodies run only for a suite that is instantiated with parameters, so the fixture has to
// be named here.
MORAVEL_STORE_TEST_SUITE(HrRoutes);
