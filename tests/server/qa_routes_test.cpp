// Two clients of the quality tab against the real server: bookings of one
// base get distinct numbers, two Finals of one order never both pass, booking
// fields merge by their bases, a started booking is locked, a completed
// inspection is a record of fact, and every route checks its own right.
#include "server_fixture.h"

#include "domain/quality/defect_changes.h"
#include "store/entity_history.h"
#include "store/permissions_store.h"
#include "store/qa_inspections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

// A request that got no answer gives a null Json, and a body that does not parse gives a discarded
// value instead of an exception. A wrong answer then shows up as a failed comparison in the test
// that reads a field from it.
Json qa_body_of(const httplib::Result& res) { return res ? Json::parse(res->body, nullptr, false) : Json(); }

// One field change as the edit and report routes take it. The base is the value the client had
// loaded and is compared with the stored one; the label comes back in the conflict, which is how
// the tests tell which field clashed.
Json qa_cell(Json path, Json base, Json value, const char* label) {
    return Json{{"path", std::move(path)}, {"base", std::move(base)}, {"value", std::move(value)}, {"label", label}};
}

// Builds a booking whose id the client chooses, with one line of 1,200 pieces per production id.
// Style, factory and booking date are the same by default, so two bookings made here compete for
// one report number base, ABC123-F01-20260305.
Json qa_booking(const std::string& id, const char* type, std::initializer_list<const char*> production_ids,
                const char* style = "ABC123") {
    Json lines = Json::array();
    // The quantity is text with a thousands separator, as a user types it, so the server has to
    // read "1,200" as 1200 before it can add up the lines and choose a plan.
    for (const char* p : production_ids)
        lines.push_back({{"production_record_id", p}, {"style", style}, {"po_number", std::string("PO-") + p},
                         {"inspection_qty", "1,200"}, {"season", "FA26"}});
    return Json{{"inspection_id", id},
                {"inspection_type", type},
                {"style_group", style},
                {"factory_code", "F01"},
                {"factory_name", "Factory One"},
                {"booking_date", "2026-03-05"},
                {"inspection_date", "2026-03-09"},
                {"inspection_level", "General II"},
                {"aql_value", "2.5"},
                // A client's plan is not taken.
                {"code_letter", "A"},
                {"sample_size", "2"},
                {"aql_plan_version", "ansi-z14-2008-v2"},
                {"created_by", "someone else"},
                {"production_orders", lines}};
}

}  // namespace

// The quality routes run with two administrators, so that a refusal in a test comes from the state
// of the data and not from a missing right. Tests about rights make further users of their own.
class QaRoutes : public ServerTest {
protected:
    void SetUp() override {
        // A skip or fatal failure in the base SetUp returns from that function alone. Without the
        // check on the next line the sessions would be seeded although the base had given up.
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        a_ = seed_session("a@x.com", "admin");
        b_ = seed_session("b@x.com", "admin");
    }
    template <class A, class B>
    std::pair<httplib::Result, httplib::Result> at_once(A a, B b) {
        // The launch policy forces a thread for each request; the default one may defer a call
        // until get(), and the two would then run one after the other. Which request reaches the
        // store first stays open, so callers accept either winner. Both results are fetched before
        // returning, so lambdas may capture the caller's locals by reference.
        auto first = std::async(std::launch::async, a);
        auto second = std::async(std::launch::async, b);
        return {first.get(), second.get()};
    }
    // Books and returns the item as the server answered it, with its number and plan. The check is
    // an EXPECT because GoogleTest's ASSERT macros return without a value and cannot stand in a
    // function that returns one; the calling test goes on after a failure.
    Json create(const Json& item, const std::string& token) {
        auto res = post("/api/qa/inspection/create", {{"item", item}}, token);
        EXPECT_EQ(res->status, 200) << res->body;
        return qa_body_of(res)["item"];
    }
    std::string a_, b_;
};

// The steps build on each other: the report numbers and the count of stored inspections carry over
// from the concurrent bookings to the repeated create and then to the delete.
TEST_P(QaRoutes, TwoClientsBookingOneBaseGetTwoNumbersAndTwoFinalsOfOneOrderOneRefusal) {
    // The bookings are for different production orders, so neither excludes the other; what they
    // compete for is the number. Had both read the same highest number before writing, they would
    // end up with the same one.
    auto [one, two] = at_once([&] { return post("/api/qa/inspection/create", {{"item", qa_booking("I1", "Inline", {"P1"})}}, a_); },
                              [&] { return post("/api/qa/inspection/create", {{"item", qa_booking("I2", "Inline", {"P2"})}}, b_); });
    ASSERT_EQ(one->status, 200) << one->body;
    ASSERT_EQ(two->status, 200) << two->body;
    // Compared as a set, because either client may have come first and taken the number without a
    // suffix.
    std::set<std::string> numbers = {qa_body_of(one)["item"]["report_number"], qa_body_of(two)["item"]["report_number"]};
    EXPECT_EQ(numbers, (std::set<std::string>{"ABC123-F01-20260305", "ABC123-F01-20260305-02"}));
    Json item = qa_body_of(one)["item"];
    // The server's plan and creator: 1,200 pieces, General II, AQL 2.5.
    EXPECT_EQ(item["code_letter"], "J");
    // The booking was sent with letter A and sample size 2, so J and 80 can come only from the
    // server's own calculation. It also shows that the comma was read: a quantity cut off at "1"
    // would be a far smaller lot.
    EXPECT_EQ(item["sample_size"], "80");
    EXPECT_EQ(item["accept"], "5");
    EXPECT_EQ(item["created_by"], "a@x.com");
    EXPECT_EQ(item["status"], "Booked");

    // F1 covers P7 and F2 covers P8 and P7, so they overlap in one order although their lists
    // differ. The check of the order's history and the insert must act as one step, or both would
    // see P7 without a Final and pass.
    auto [final_a, final_b] =
        at_once([&] { return post("/api/qa/inspection/create", {{"item", qa_booking("F1", "Final", {"P7"})}}, a_); },
                [&] { return post("/api/qa/inspection/create", {{"item", qa_booking("F2", "Final", {"P8", "P7"})}}, b_); });
    // The sum accepts either winner: 200 + 409 = 609. Two accepted Finals would give 400, two
    // refused ones 818.
    EXPECT_EQ(final_a->status + final_b->status, 200 + 409) << final_a->body << final_b->body;
    auto& refused = final_a->status == 409 ? final_a : final_b;
    EXPECT_EQ(qa_body_of(refused)["detail"], "The inspection type is not valid for the selected PO history.");
    // I1, I2 and the Final that won. The refused one left no record, not even for P8, which had no
    // Final of its own.
    EXPECT_EQ(store::list_qa_inspections(db_path_).size(), 3u);

    // The same create again stores nothing new.
    auto again = post("/api/qa/inspection/create", {{"item", qa_booking("I1", "Inline", {"P1"})}}, b_);
    // The inspection id makes a create repeatable: a client that lost the first answer may send it
    // again and gets the stored item with its number. This holds even when another user sends it,
    // as B does here with A's booking.
    ASSERT_EQ(again->status, 200);
    EXPECT_EQ(qa_body_of(again)["item"]["report_number"], item["report_number"]);
    EXPECT_EQ(store::list_qa_inspections(db_path_).size(), 3u);

    // A deleted booking's number stays taken.
    ASSERT_EQ(post("/api/qa/inspection/delete", {{"inspection_id", "I2"}}, a_)->status, 200);
    // I1 and I2 took the plain number and -02, the Final that won took -03, so the next is -04.
    // Counting the bookings still stored, or filling the gap I2 left, would give out a number that
    // may already stand on a report.
    Json next = create(qa_booking("I3", "Inline", {"P3"}), a_);
    EXPECT_EQ(next["report_number"], "ABC123-F01-20260305-04");
}

// Follows one Final from booking to completion. Each stage narrows what may change, so the order
// of the requests matters: the edits have to come before the start, and the history check at the
// end relies on the changes made on the way.
TEST_P(QaRoutes, BookingFieldsMergeByTheirBasesAndAStartedBookingIsLocked) {
    create(qa_booking("I1", "Final", {"P1", "P2"}), a_);
    // Two cells of one record with different paths. Each is checked against its own base, so
    // neither request undoes the other even though both clients loaded the booking as it was
    // before.
    auto [date, status] = at_once(
        [&] {
            return post("/api/qa/inspection/edit",
                        {{"inspection_id", "I1"},
                         {"cells", {qa_cell({"inspection_date"}, "2026-03-09", "2026-03-10", "Inspection Date")}}},
                        a_);
        },
        [&] {
            return post("/api/qa/inspection/edit",
                        {{"inspection_id", "I1"}, {"cells", {qa_cell({"status"}, "Booked", "Confirmed", "Status")}}}, b_);
        });
    ASSERT_EQ(date->status, 200) << date->body;
    ASSERT_EQ(status->status, 200) << status->body;
    // Read from the store and not from an answer, since each answer may have been built before the
    // other request was written. The copy is used again below, where its first line is the base
    // for removing P1.
    auto stored = *store::find_qa_inspection(db_path_, "I1");
    EXPECT_EQ(stored["inspection_date"], "2026-03-10");
    EXPECT_EQ(stored["status"], "Confirmed");

    // Both change the date from what they loaded: the second hears of the first.
    auto clash = post("/api/qa/inspection/edit",
                      {{"inspection_id", "I1"},
                       {"cells", {qa_cell({"inspection_date"}, "2026-03-09", "2026-03-11", "Inspection Date")}}},
                      b_);
    // B still sends 2026-03-09 as the base while 2026-03-10 is stored. The difference between base
    // and stored value makes the conflict, not the fact that A saved earlier.
    ASSERT_EQ(clash->status, 409) << clash->body;
    EXPECT_EQ(qa_body_of(clash)["conflicts"][0]["label"], "Inspection Date");
    // The conflict carries the stored value, so a client can show what the other user entered
    // without loading the record again.
    EXPECT_EQ(qa_body_of(clash)["conflicts"][0]["stored"], "2026-03-10");

    // A line changes by its production order; the plan follows the new total.
    Json line_path = Json::array({"production_orders", {{"match", {{"production_record_id", "P2"}}}}, "inspection_qty"});
    // One request changes the quantity of P2 and removes the line of P1. The path finds a line by
    // its production_record_id, so P2 is still the one meant when P1 before it goes. The removal
    // sends the whole line as its base, which lets the server notice a line changed since it was
    // loaded.
    auto line = post("/api/qa/inspection/edit",
                     {{"inspection_id", "I1"}, {"cells", {qa_cell(line_path, "1,200", "300", "Inspection Qty")}},
                      {"entries", {{{"op", "remove"},
                                    {"path", {"production_orders", {{"match", {{"production_record_id", "P1"}}}}}},
                                    {"base", stored["production_orders"][0]}}}}},
                     a_);
    ASSERT_EQ(line->status, 200) << line->body;
    Json edited = qa_body_of(line)["item"];
    EXPECT_EQ(edited["total_qty"], "300");
    // The total went from two lines of 1,200 to a single line of 300, and the letter was worked
    // out again from that. A plan kept from the booking would have the inspector draw a sample for
    // the wrong lot size.
    EXPECT_EQ(edited["code_letter"], "H");
    EXPECT_EQ(edited["production_orders"].size(), 1u);
    // The number was given at booking and stays through edits, since the history and the report
    // refer to the inspection by it.
    EXPECT_EQ(edited["report_number"], "ABC123-F01-20260305");
    // The report is no booking field.
    EXPECT_EQ(post("/api/qa/inspection/edit",
                   {{"inspection_id", "I1"}, {"cells", {qa_cell({"inspection_report"}, nullptr, Json::object(), "Report")}}}, a_)
                  ->status,
              400);

    // B starts it; A's edit is then refused and nothing is stored.
    ASSERT_EQ(post("/api/qa/inspection/start", {{"inspection_id", "I1"}}, b_)->status, 200);
    // The lock is checked against the stored status when the edit arrives, so it also stops a
    // client that loaded the booking before B started it. The base is null because the booking has
    // no buyer yet.
    auto locked = post("/api/qa/inspection/edit",
                       {{"inspection_id", "I1"}, {"cells", {qa_cell({"buyer"}, nullptr, "Buyer X", "Buyer")}}}, a_);
    ASSERT_EQ(locked->status, 409);
    EXPECT_EQ(qa_body_of(locked)["detail"], "Booking information is locked after the inspection starts.");
    EXPECT_FALSE(store::find_qa_inspection(db_path_, "I1")->contains("buyer"));

    // The report saves and completes; a completed inspection changes no more.
    Json report = {{"defects", Json::array({{{"defect_code", "MAT-001"}, {"qty", 1}}})}};
    ASSERT_EQ(post("/api/qa/inspection/report", {{"inspection_id", "I1"}, {"inspection_report", report}, {"result", "Pass"}}, b_)->status,
              200);
    // This form sends the whole report with the report the client last loaded as report_base. The
    // two are equal here, so only the result changes, from Pass to Reject, and the history below
    // must show that step.
    ASSERT_EQ(post("/api/qa/inspection/complete",
                   {{"inspection_id", "I1"}, {"inspection_report", report}, {"result", "Reject"}, {"report_base", report}}, b_)
                  ->status,
              200);
    // Both routes send an empty report and the result Pass. If either got through, the comparison
    // with the stored record below would find the report or the result replaced.
    for (const char* path : {"/api/qa/inspection/report", "/api/qa/inspection/complete"}) {
        auto refused = post(path, {{"inspection_id", "I1"}, {"inspection_report", Json::object()}, {"result", "Pass"}}, a_);
        EXPECT_EQ(refused->status, 409) << path;
    }
    EXPECT_EQ(post("/api/qa/inspection/start", {{"inspection_id", "I1"}}, a_)->status, 409);
    auto fact = *store::find_qa_inspection(db_path_, "I1");
    EXPECT_EQ(fact["status"], "Completed");
    EXPECT_EQ(fact["result"], "Reject");
    EXPECT_EQ(fact["inspection_report"], report);

    // The list holds no reports; one record by id holds its report.
    auto page = client().Get("/api/qa/inspections", auth(a_));
    ASSERT_EQ(page->status, 200);
    // Reports can be large, so the list leaves them out and a client asks for one record when it
    // needs its report. A missing report in a list row therefore does not mean that none was
    // saved.
    Json items = qa_body_of(page)["items"];
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items[0].contains("inspection_report"));
    auto one = client().Get("/api/qa/inspection?inspection_id=I1", auth(a_));
    EXPECT_EQ(qa_body_of(one)["item"]["inspection_report"], report);

    // Every change is in the history with its fields.
    auto rows = store::list_entity_history_rows(db_path_, std::nullopt, 50);
    // The lines of the history rows are gathered into one list and searched, so the test does not
    // depend on the order of the rows or on which changes share a row.
    std::vector<std::string> details;
    for (const auto& row : rows) {
        EXPECT_EQ(row["scope"], "qa");
        EXPECT_EQ(row["entity_key"], "I1");
        EXPECT_EQ(row["entity_label"], "ABC123-F01-20260305");
        for (const auto& line_text : row["details"]) details.push_back(line_text);
    }
    // Lines of a list are named by their key, as in production_orders[P2], and not by position. An
    // index would point at another line once P1 was removed.
    for (const char* expected : {"inspection_date: 2026-03-09 -> 2026-03-10", "status: Booked -> Confirmed",
                                 "production_orders[P2].inspection_qty: 1,200 -> 300", "production_orders[P1]: removed",
                                 "status: Confirmed -> In Progress", "result: Pass -> Reject"})
        EXPECT_NE(std::find(details.begin(), details.end(), expected), details.end()) << expected;
}

TEST_P(QaRoutes, EachRouteChecksItsRightAndOnlyAnAdministratorDeletesAStartedInspection) {
    // I1 stays booked so that it can be edited and then started by the cases below; I2 is started
    // at once because a report can be saved only after the start.
    create(qa_booking("I1", "Inline", {"P1"}), a_);
    create(qa_booking("I2", "Inline", {"P2"}), a_);
    ASSERT_EQ(post("/api/qa/inspection/start", {{"inspection_id", "I2"}}, a_)->status, 200);
    // The cases run in order and lean on each other: the first one creates I3, which the last one
    // deletes, and I1 is edited before it is started because a started booking is locked. Moving a
    // case can turn its 200 into a 409.
    struct Case {
        const char* action;
        const char* path;
        Json body;
    } cases[] = {
        {"action.production.booking_inspection", "/api/qa/inspection/create", {{"item", qa_booking("I3", "Inline", {"P3"})}}},
        {"action.qa.edit", "/api/qa/inspection/edit",
         {{"inspection_id", "I1"}, {"cells", {qa_cell({"buyer"}, nullptr, "W", "Buyer")}}}},
        {"action.qa.inspection", "/api/qa/inspection/start", {{"inspection_id", "I1"}}},
        {"action.qa.inspection", "/api/qa/inspection/report",
         {{"inspection_id", "I2"}, {"inspection_report", Json::object()}, {"result", ""}}},
        {"action.qa.edit", "/api/qa/defect-codes/changes",
         {{"changes", {{{"op", "add"}, {"row", {{"defect_code", "MAT-015"}, {"defect_name", "Wet"}}}}}}}},
        {"action.qa.delete", "/api/qa/inspection/delete", {{"inspection_id", "I3"}}},
    };
    for (const auto& c : cases) {
        std::string token = user_with(std::string("u") + std::to_string(&c - cases) + "@x.com", {});
        // The same body goes first to a user without actions and then to one holding the named
        // action. The 200 of the second shows that the 403 was about the right and not about the
        // request, and that this one action is enough.
        auto refused = post(c.path, c.body, token);
        EXPECT_EQ(refused->status, 403) << c.path << " " << refused->body;
        std::string holder = user_with(std::string("h") + std::to_string(&c - cases) + "@x.com", {c.action});
        auto passed = post(c.path, c.body, holder);
        EXPECT_EQ(passed->status, 200) << c.action << " " << c.path << " " << passed->body;
    }
    // A moderator who may delete inspections deletes a booked one, not a started one.
    std::string moderator = seed_session("m@x.com", "moderate");
    // The delete right is added to the loaded settings, which keeps what the users made above were
    // given. With it the moderator passes the check of the action, so the 403 that follows is due
    // to the inspection having been started.
    Json settings = store::load_permission_settings_from_db(db_path_);
    settings["user_overrides"]["m@x.com"] = Json{{"role_hint", "moderate"}, {"actions", {{"action.qa.delete", true}}}};
    store::save_permission_settings_to_db(db_path_, settings);
    auto started = post("/api/qa/inspection/delete", {{"inspection_id", "I2"}}, moderator);
    EXPECT_EQ(started->status, 403) << started->body;
    EXPECT_TRUE(store::find_qa_inspection(db_path_, "I2"));
    EXPECT_EQ(post("/api/qa/inspection/delete", {{"inspection_id", "I2"}}, a_)->status, 200);
    EXPECT_FALSE(store::find_qa_inspection(db_path_, "I2"));
    // The older whole-list setting is no longer written.
    EXPECT_EQ(post("/api/app-setting", {{"key", "qa_inspection_records"}, {"value", Json::array()}}, a_)->status, 410);
}

TEST_P(QaRoutes, TheDefectLibraryChangesCodeByCode) {
    // Reads through the route each time, so the test sees what a client would load after a change.
    auto read = [&] { return qa_body_of(client().Get("/api/qa/defect-codes", auth(a_)))["items"]; };
    Json library = read();
    ASSERT_EQ(library.size(), 71u);
    Json hole = library[0];
    Json changed = hole;
    changed["defect_name"] = "Hole in fabric";
    // A code is the key of its row, so a rename travels as a delete of the old row and an add of
    // the new one. Both are in one request, which keeps the library from being left with neither.
    Json renamed = library[1];
    renamed["defect_code"] = "MAT-099";
    // A changes the first code while B moves the second. Neither touches the other's row, so both
    // must hold although both started from the same loaded library.
    auto [a, b] = at_once(
        [&] { return post("/api/qa/defect-codes/changes", {{"changes", {{{"op", "change"}, {"row", changed}, {"base", hole}}}}}, a_); },
        [&] {
            return post("/api/qa/defect-codes/changes",
                        {{"changes",
                          {{{"op", "delete"}, {"base", library[1]}}, {{"op", "add"}, {"row", renamed}}}}},
                        b_);
        });
    ASSERT_EQ(a->status, 200) << a->body;
    ASSERT_EQ(b->status, 200) << b->body;
    Json stored = read();
    // B's delete and add cancel out: 71 - 1 + 1 = 71. A changed row keeps its place at the front,
    // while an added code goes to the end, which is why the renamed one is found last.
    EXPECT_EQ(stored.size(), 71u);
    EXPECT_EQ(stored[0]["defect_name"], "Hole in fabric");
    EXPECT_EQ(stored.back()["defect_code"], "MAT-099");
    // A change from the row as first loaded now meets the other user's: 409 naming the code.
    Json mine = hole;
    mine["defect_name"] = "Pinhole";
    // The base is the row from before A's change, so it no longer equals the stored one. The check
    // is per row: the other changes in the library since then would not have refused it.
    auto stale = post("/api/qa/defect-codes/changes", {{"changes", {{{"op", "change"}, {"row", mine}, {"base", hole}}}}}, b_);
    ASSERT_EQ(stale->status, 409) << stale->body;
    EXPECT_EQ(qa_body_of(stale)["detail"], "Another user changed these defect codes meanwhile: MAT-001. Nothing was saved.");
    EXPECT_EQ(read()[0]["defect_name"], "Hole in fabric");
}

TEST_P(QaRoutes, ABookingEditSetsNoStatusThatBelongsToTheReport) {
    create(qa_booking("I1", "Final", {"P1"}), a_);
    // The refused statuses come first, while the booking is still Booked, so their 400 comes from
    // the status asked for. After them Confirmed goes back to Booked, and Cancelled is the last
    // step.
    struct Case {
        const char* status;
        int answer;
    } cases[] = {{"In Progress", 400}, {"Completed", 400}, {"Confirmed", 200}, {"Booked", 200}, {"Cancelled", 200}};
    std::string now = "Booked";
    for (const auto& c : cases) {
        // The base is the status the test believes is stored. It moves on only after a 200, so a
        // refused status that was stored after all would show both in the check below and as a
        // conflict in the next case.
        auto res = post("/api/qa/inspection/edit",
                        {{"inspection_id", "I1"}, {"cells", {qa_cell({"status"}, now, c.status, "Status")}}}, a_);
        ASSERT_EQ(res->status, c.answer) << c.status << ": " << res->body;
        if (c.answer == 200) now = c.status;
        EXPECT_EQ((*store::find_qa_inspection(db_path_, "I1"))["status"], now) << c.status;
    }
}

// GoogleTest expands parameterised tests when it starts up, not where the suite is instantiated,
// so the TEST_P blocks below this line belong to the suite as well and need no second
// instantiation.
MORAVEL_STORE_TEST_SUITE(QaRoutes);

// Uses the route that takes a list of ids. I1 and I3 stay booked and I2 is completed, so that a
// single request can mix records the moderator may delete with one he may not.
TEST_P(QaRoutes, ADeleteOfSeveralIsOneTransactionAndAStartedOneNeedsAnAdministrator) {
    create(qa_booking("I1", "Inline", {"P1"}), a_);
    create(qa_booking("I2", "Inline", {"P2"}), a_);
    create(qa_booking("I3", "Inline", {"P3"}), a_);
    ASSERT_EQ(post("/api/qa/inspection/start", {{"inspection_id", "I2"}}, a_)->status, 200);
    ASSERT_EQ(post("/api/qa/inspection/complete",
                   {{"inspection_id", "I2"}, {"inspection_report", Json::object()}, {"result", "Pass"}}, a_)
                  ->status,
              200);
    std::string moderator = seed_session("m@x.com", "moderate");
    Json settings = store::load_permission_settings_from_db(db_path_);
    settings["user_overrides"]["m@x.com"] = Json{{"role_hint", "moderate"}, {"actions", {{"action.qa.delete", true}}}};
    store::save_permission_settings_to_db(db_path_, settings);
    const std::string plain = user_with("u@x.com", {});
    // Counts the deletions in the history. It is read after the refusals as well as at the end, so
    // an audit row written for a delete that did not happen would be noticed.
    auto delete_rows = [&] {
        std::size_t count = 0;
        for (const auto& row : store::list_entity_history_rows(db_path_, std::nullopt, 100))
            count += row["action"] == "delete" ? 1 : 0;
        return count;
    };

    // Refused: nothing goes, not even the booked one beside the completed one.
    struct Refusal {
        const char* who;
        std::string token;
        Json ids;
    } refusals[] = {
        {"a plain user", plain, {"I1"}},
        {"a moderator, a completed one among them", moderator, {"I1", "I2"}},
    };
    // In the second case I1 alone would be allowed and stands before I2. It must survive, so the
    // rights have to be settled for the whole list before the first record goes.
    for (const auto& refusal : refusals) {
        auto res = post("/api/qa/inspections/delete", {{"inspection_ids", refusal.ids}}, refusal.token);
        EXPECT_EQ(res->status, 403) << refusal.who << " " << res->body;
        for (const char* id : {"I1", "I2", "I3"}) EXPECT_TRUE(store::find_qa_inspection(db_path_, id)) << refusal.who << " " << id;
        EXPECT_EQ(delete_rows(), 0u) << refusal.who;
    }

    // The moderator deletes a booked one; an administrator the completed one, a booked one and one already gone.
    auto booked = post("/api/qa/inspections/delete", {{"inspection_ids", {"I3"}}}, moderator);
    ASSERT_EQ(booked->status, 200) << booked->body;
    EXPECT_EQ(qa_body_of(booked)["deleted_ids"], Json({"I3"}));
    // The ids are sent as I2, I1, I3 and answered in sorted order. I3 went with the moderator's
    // request, yet it is answered as deleted: the caller wanted it gone, and it is.
    auto res = post("/api/qa/inspections/delete", {{"inspection_ids", {"I2", "I1", "I3"}}}, a_);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(qa_body_of(res)["deleted_ids"], Json({"I1", "I2", "I3"}));
    for (const char* id : {"I1", "I2", "I3"}) EXPECT_FALSE(store::find_qa_inspection(db_path_, id)) << id;
    // One audit row per deletion, each with the whole record as it was.
    std::map<std::string, std::string> records;
    for (const auto& row : store::list_entity_history_rows(db_path_, std::nullopt, 100))
        if (row["action"] == "delete") {
            // The text of a deletion is a single line, "record: " followed by the record as JSON.
            // The map below is keyed by inspection, so a second row for the same one would be
            // hidden there; the count at the end of the test catches that.
            ASSERT_EQ(row["details"].size(), 1u);
            records[row["entity_key"]] = row["details"][0].get<std::string>();
        }
    ASSERT_EQ(records.size(), 3u);
    // The prefix "record: " is 8 characters long and has to come off before parsing; the check of
    // I1 below cuts the same 8.
    const Json completed = Json::parse(records["I2"].substr(std::string("record: ").size()));
    EXPECT_EQ(completed["status"], "Completed");
    EXPECT_EQ(completed["result"], "Pass");
    // The audit row must come from the full record. A copy taken from the list, which leaves
    // reports out, would lose the report for good once the inspection is deleted.
    EXPECT_TRUE(completed.contains("inspection_report"));
    EXPECT_EQ(Json::parse(records["I1"].substr(8))["production_orders"][0]["production_record_id"], "P1");
    EXPECT_EQ(delete_rows(), 3u);

    // A list that is not a list of ids is refused.
    EXPECT_EQ(post("/api/qa/inspections/delete", {{"inspection_ids", "I1"}}, a_)->status, 400);
}

namespace {

// Puts the report's key in front, for fields directly inside the report. Deeper ones, such as a
// single check item, need their whole path and use qa_cell.
Json qa_report_cell(const char* key, Json base, Json value, const char* label) {
    return qa_cell(Json::array({"inspection_report", key}), std::move(base), std::move(value), label);
}

// An append carries no base, since it replaces nothing; that is why two users can add a defect at
// the same moment and both stay. The name goes into the description, by which the test later finds
// the entry again.
Json qa_defect_append(const char* name, const char* type, int qty) {
    return Json{{"op", "append"},
                {"path", {"inspection_report", "defects"}},
                {"value", {{"image_path", ""}, {"description", name}, {"description_vi", ""}, {"defect_code", ""},
                           {"defect_type", type}, {"qty", qty}, {"corrective_action", ""}}}};
}

}  // namespace

// Takes R1 through its life with changes sent by field and entry instead of as a whole report. R2
// is there only to be cancelled, to show that such a booking cannot be started.
TEST_P(QaRoutes, ReportChangesMergeByFieldAndEntryAndTheServerWorksOutTheResults) {
    Json booking = qa_booking("R1", "Final", {"P1"});
    create(booking, a_);
    create(qa_booking("R2", "Inline", {"P2"}), a_);
    ASSERT_EQ(post("/api/qa/inspection/edit", {{"inspection_id", "R2"}, {"cells", {qa_cell({"status"}, "Booked", "Cancelled", "Status")}}}, a_)->status, 200);

    // Saving before the start is refused, naming the stored status.
    auto early = post("/api/qa/inspection/report",
                      {{"inspection_id", "R1"}, {"cells", {qa_report_cell("inspector", nullptr, "Lan", "Inspector")}}}, a_);
    // The field's base is null, as it is not set yet, so the base itself gives no cause for a
    // conflict. The refusal comes from the status.
    ASSERT_EQ(early->status, 409) << early->body;
    EXPECT_EQ(qa_body_of(early)["detail"], "The inspection is Booked: start it before saving its report.");

    // Start: cancelled refused by name; a second start leaves the first one's fields.
    auto cancelled = post("/api/qa/inspection/start", {{"inspection_id", "R2"}}, a_);
    ASSERT_EQ(cancelled->status, 409);
    EXPECT_EQ(qa_body_of(cancelled)["detail"], "Inspection cannot be started from status Cancelled.");
    auto started = post("/api/qa/inspection/start", {{"inspection_id", "R1"}}, a_);
    ASSERT_EQ(started->status, 200) << started->body;
    auto again = post("/api/qa/inspection/start", {{"inspection_id", "R1"}}, b_);
    ASSERT_EQ(again->status, 200) << again->body;
    // A second start answers 200 but changes nothing, so two inspectors opening the same
    // inspection both go on and the first one stays on record. Writing the fields again would
    // credit B with A's start.
    EXPECT_EQ(qa_body_of(again)["item"]["inspection_started_by"], qa_body_of(started)["item"]["inspection_started_by"]);
    EXPECT_EQ(qa_body_of(again)["item"]["inspection_started_at"], qa_body_of(started)["item"]["inspection_started_at"]);

    // A and B each add a defect and mark a check item at the same time: both stay.
    auto [one, two] = at_once(
        [&] {
            return post("/api/qa/inspection/report",
                        {{"inspection_id", "R1"},
                         {"cells", {qa_cell({"inspection_report", "check_items", "Fabric / Vải"}, nullptr, "Accept", "Fabric / Vải")}},
                         {"entries", {qa_defect_append("Hole", "Major", 1)}}},
                        a_);
        },
        [&] {
            return post("/api/qa/inspection/report",
                        {{"inspection_id", "R1"},
                         {"cells", {qa_cell({"inspection_report", "check_items", "Thread / Chỉ"}, nullptr, "Reject", "Thread / Chỉ")}},
                         {"entries", {qa_defect_append("Skip stitch", "Minor", 2)}}},
                        b_);
        });
    ASSERT_EQ(one->status, 200) << one->body;
    ASSERT_EQ(two->status, 200) << two->body;
    // The reference below points into this copy, so it must live as long as the reference is used.
    // It is also left as it is on purpose: further down its first defect serves as the outdated
    // base.
    Json stored = *store::find_qa_inspection(db_path_, "R1");
    const Json& report = stored["inspection_report"];
    EXPECT_EQ(report["defects"].size(), 2u);
    // The label is a single path element, so the slash in it is part of the key and does not split
    // the path.
    EXPECT_EQ(report["check_items"]["Fabric / Vải"], "Accept");
    EXPECT_EQ(report["check_items"]["Thread / Chỉ"], "Reject");
    // The clients sent two items; the others were filled in by the server, so a report has its
    // full list of items however few were marked.
    EXPECT_EQ(report["check_items"].size(), 27u);
    // The server's own result: 3 defects against the plan's acceptance number.
    const std::string expected = std::stoi(stored["accept"].get<std::string>()) >= 3 ? "Pass" : "Fail";
    // Quantities are added up over both defects, 1 + 2 = 3, and compared with the stored
    // acceptance number. With 5, as a booking of 1,200 got in the first test, the result is Pass;
    // with 2 it would be Fail. Neither client sent a result.
    EXPECT_EQ(report["workmanship_result"], expected);

    // Both change the corrective action from the same base: the second is told, by its label.
    ASSERT_EQ(post("/api/qa/inspection/report",
                   {{"inspection_id", "R1"}, {"cells", {qa_report_cell("corrective_action", nullptr, "Re-check", "Corrective Action Plan")}}}, a_)
                  ->status,
              200);
    auto clash = post("/api/qa/inspection/report",
                      {{"inspection_id", "R1"}, {"cells", {qa_report_cell("corrective_action", nullptr, "Rework", "Corrective Action Plan")}}}, b_);
    ASSERT_EQ(clash->status, 409) << clash->body;
    EXPECT_EQ(qa_body_of(clash)["conflicts"][0]["label"], "Corrective Action Plan");
    EXPECT_EQ(qa_body_of(clash)["conflicts"][0]["stored"], "Re-check");
    // The refusal also returns the record as stored, so B's client can go on from the current
    // report without another request.
    EXPECT_EQ(qa_body_of(clash)["item"]["inspection_report"]["corrective_action"], "Re-check");

    // A defect removed as B saw it after A changed it: a conflict; as it is stored: removed.
    Json first = report["defects"][0];
    // Defects have no id, so an entry is found by its description and type together with its
    // position. The quantity is left out of the match, which lets the entry still be found after A
    // changes it.
    Json match{{"description", first["description"]}, {"defect_type", first["defect_type"]}};
    Json changed_path = Json::array({"inspection_report", "defects", {{"match", match}, {"at", 0}}, "qty"});
    // Which defect is first depends on who saved first, so the base is taken from the stored
    // entry, 1 or 2. The new quantity 5 differs from both and makes the base of B's removal out of
    // date in either case.
    ASSERT_EQ(post("/api/qa/inspection/report", {{"inspection_id", "R1"}, {"cells", {qa_cell(changed_path, first["qty"], 5, "Qty")}}}, a_)->status, 200);
    Json remove{{"op", "remove"}, {"path", {"inspection_report", "defects", {{"match", match}, {"at", 0}}}}, {"base", first}};
    EXPECT_EQ(post("/api/qa/inspection/report", {{"inspection_id", "R1"}, {"entries", {remove}}}, b_)->status, 409);

    // Completion with an empty overall result records Reject; then nothing changes any more.
    auto done = post("/api/qa/inspection/complete",
                     {{"inspection_id", "R1"}, {"cells", {qa_report_cell("packing_result", nullptr, "Pass", "Packing")}}}, a_);
    ASSERT_EQ(done->status, 200) << done->body;
    EXPECT_EQ(qa_body_of(done)["item"]["status"], "Completed");
    EXPECT_EQ(qa_body_of(done)["item"]["result"], "Reject");
    auto late = post("/api/qa/inspection/report",
                     {{"inspection_id", "R1"}, {"cells", {qa_report_cell("inspector", nullptr, "Lan", "Inspector")}}}, b_);
    ASSERT_EQ(late->status, 409);
    EXPECT_EQ(qa_body_of(late)["detail"], store::QA_INSPECTION_COMPLETED);
    // A field outside the report is no report change.
    EXPECT_EQ(post("/api/qa/inspection/report", {{"inspection_id", "R1"}, {"cells", {qa_cell({"status"}, nullptr, "Booked", "Status")}}}, a_)->status, 400);

    std::vector<std::string> details;
    for (const auto& row : store::list_entity_history_rows(db_path_, std::nullopt, 50))
        for (const auto& line_text : row["details"]) details.push_back(line_text);
    // An empty old value leaves two spaces before the arrow. A change of the list of defects is
    // written as its number of entries: whichever user came first made the step from 0 to 1, so
    // this line holds for either order.
    for (const char* expected_line : {"inspection_report.corrective_action:  -> Re-check", "inspection_report.defects: 0 -> 1 entries",
                                      "inspection_report.packing_result:  -> Pass", "status: In Progress -> Completed"})
        EXPECT_NE(std::find(details.begin(), details.end(), expected_line), details.end()) << expected_line;
}

// A change of the library writes and answers the codes it names: the first
// one writes the built-in library, each later one only its rows, and every
// answer lists the stored codes, so that a client sees the other user's
// additions and deletions without the whole library.
TEST_P(QaRoutes, ALibraryChangeAnswersTheCodesItChangedAndKeepsTheOtherUsers) {
    auto read = [&] { return qa_body_of(client().Get("/api/qa/defect-codes", auth(a_)))["items"]; };
    // Finds a row by its code, since positions shift when codes are added or deleted. A missing
    // code gives a null Json, which the checks for deleted codes rely on.
    auto row_of = [](const Json& rows, const std::string& code) {
        for (const auto& row : rows)
            if (row["defect_code"] == code) return row;
        return Json();
    };
    const Json built_in = read();
    ASSERT_EQ(built_in.size(), 71u);
    // The first change writes the built-in library with it.
    Json first = row_of(built_in, "MAT-002");
    first["defect_name"] = "Slub";
    auto res = post("/api/qa/defect-codes/changes",
                    {{"changes", Json::array({Json{{"op", "change"}, {"row", first}, {"base", row_of(built_in, "MAT-002")}}})}}, a_);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(qa_body_of(res)["codes"].size(), 71u);

    // Read again after the first change, so that the bases of the cases below are rows as they are
    // now stored.
    const Json library = read();
    Json wms = row_of(library, "WMS-003");
    Json renamed_wms = wms;
    renamed_wms["defect_name"] = "Open seam at the side";
    Json stain = row_of(library, "FIN-001");
    Json moved = row_of(library, "PAK-001");
    Json moved_to = moved;
    moved_to["defect_code"] = "PAK-090";
    const Json lining = {{"defect_code", "MAT-015"}, {"category", "MAT"}, {"defect_name", "Wrong lining"},
                         {"defect_name_vi", "Sai vải lót"}};
    // Each case says which rows and deleted codes the answer must name and by how much the library
    // grows. MAT-015 is added first because each answer is checked for it, which shows B the code
    // that A added.
    struct Case {
        const char* who;
        std::string token;
        Json changes;
        std::vector<std::string> answered, deleted;
        int grows;
    } cases[] = {
        {"A adds MAT-015", a_, Json::array({Json{{"op", "add"}, {"row", lining}}}), {"MAT-015"}, {}, 1},
        {"B renames WMS-003", b_, Json::array({Json{{"op", "change"}, {"row", renamed_wms}, {"base", wms}}}), {"WMS-003"}, {}, 0},
        {"B deletes FIN-001", b_, Json::array({Json{{"op", "delete"}, {"base", stain}}}), {}, {"FIN-001"}, -1},
        {"A moves PAK-001 to PAK-090", a_,
         Json::array({Json{{"op", "delete"}, {"base", moved}}, Json{{"op", "add"}, {"row", moved_to}}}), {"PAK-090"}, {"PAK-001"}, 0},
    };
    std::size_t count = library.size();
    for (const auto& c : cases) {
        auto answer = post("/api/qa/defect-codes/changes", {{"changes", c.changes}}, c.token);
        ASSERT_EQ(answer->status, 200) << c.who << ": " << answer->body;
        const Json body = qa_body_of(answer);
        std::vector<std::string> answered, codes;
        for (const auto& row : body["items"]) answered.push_back(row["defect_code"]);
        for (const auto& code : body["codes"]) codes.push_back(code);
        EXPECT_EQ(answered, c.answered) << c.who;
        EXPECT_EQ(body["deleted"].get<std::vector<std::string>>(), c.deleted) << c.who;
        // From 71 codes the count goes to 72, stays there for the rename, falls to 71 with the
        // delete and stays there for the move. The sum is done in int because a delete counts as
        // -1.
        count = std::size_t(int(count) + c.grows);
        EXPECT_EQ(codes.size(), count) << c.who;
        EXPECT_NE(std::find(codes.begin(), codes.end(), "MAT-015"), codes.end()) << c.who << ": the other user's code";
    }
    // Both users' changes are stored; an added code comes after the others.
    const Json stored = read();
    EXPECT_EQ(stored.size(), count);
    EXPECT_EQ(row_of(stored, "MAT-002")["defect_name"], "Slub");
    EXPECT_EQ(row_of(stored, "MAT-015")["defect_name_vi"], "Sai vải lót");
    EXPECT_EQ(row_of(stored, "WMS-003")["defect_name"], "Open seam at the side");
    EXPECT_TRUE(row_of(stored, "FIN-001").is_null());
    EXPECT_TRUE(row_of(stored, "PAK-001").is_null());
    EXPECT_EQ(stored[stored.size() - 2]["defect_code"], "MAT-015");
    EXPECT_EQ(stored.back()["defect_code"], "PAK-090");
    // A move keeps what the row held besides its code, because the client sends the whole row
    // again with the add.
    EXPECT_EQ(stored.back()["description_vi"], moved["description_vi"]);
    // A change from a row another user changed since is refused, naming it, and stores nothing.
    Json stale = wms;
    stale["defect_name"] = "Seam open";
    // The second change, adding MAT-016, would be fine by itself. It is sent along to show that a
    // single stale row refuses the request as a whole: the library read afterwards must equal the
    // one before, without MAT-016.
    auto refused = post("/api/qa/defect-codes/changes",
                        {{"changes", Json::array({Json{{"op", "change"}, {"row", stale}, {"base", wms}},
                                                  Json{{"op", "add"}, {"row", {{"defect_code", "MAT-016"}, {"defect_name", "Odd"},
                                                                               {"defect_name_vi", "Lạ"}}}}})}},
                        a_);
    ASSERT_EQ(refused->status, 409) << refused->body;
    EXPECT_EQ(qa_body_of(refused)["detail"], "Another user changed these defect codes meanwhile: WMS-003. Nothing was saved.");
    EXPECT_EQ(read(), stored);
}

// A client that names the codes it expects after its change by their digest
// hears only its own rows while those are the stored codes; when another user
// added or deleted a code meanwhile, the answer lists every stored code.
TEST_P(QaRoutes, ALibraryChangeNamingItsCodesAnswersTheChangedRowsAlone) {
    auto read = [&] { return qa_body_of(client().Get("/api/qa/defect-codes", auth(a_)))["items"]; };
    // Keeps the codes in the order the library lists them, as a client would hold them when it
    // works out its digest.
    auto codes_of = [](const Json& rows) {
        std::vector<std::string> codes;
        for (const auto& row : rows) codes.push_back(row["defect_code"]);
        return codes;
    };
    // The first change writes the built-in library.
    Json library = read();
    Json first = library[0];
    first["defect_name"] = "First";
    ASSERT_EQ(post("/api/qa/defect-codes/changes",
                   {{"changes", Json::array({Json{{"op", "change"}, {"row", first}, {"base", library[0]}}})}}, a_)
                  ->status,
              200);
    // The bases and the expected codes of the cases come from this second reading, after the
    // built-in library was stored with its first row changed.
    library = read();
    const Json lining = {{"defect_code", "MAT-015"}, {"category", "MAT"}, {"defect_name", "Wrong lining"},
                         {"defect_name_vi", "Sai vải lót"}};
    std::vector<std::string> a_codes = codes_of(library);  // what A loaded
    Json renamed = library[1];
    renamed["defect_name"] = "Renamed by A";
    // held says whether the client's expected codes match the stored ones after its change. The
    // cases run in order: B's addition in the second is what makes A's expectation wrong in the
    // third.
    struct Case {
        const char* what;
        std::string token;
        Json changes;
        std::vector<std::string> expected_codes;  // as the client expects them after its change
        bool held;
    } cases[] = {
        {"A changes one code", a_, Json::array({Json{{"op", "change"}, {"row", renamed}, {"base", library[1]}}}), a_codes, true},
        {"B adds MAT-015", b_, Json::array({Json{{"op", "add"}, {"row", lining}}}), [&] {
             // B expects its own new code at the end, where the server puts added codes.
             auto codes = a_codes;
             codes.push_back("MAT-015");
             return codes;
         }(), true},
        // A still expects the codes it loaded: B's addition comes back with every code.
        {"A changes it back, not knowing MAT-015", a_,
         Json::array({Json{{"op", "change"}, {"row", library[1]}, {"base", renamed}}}), a_codes, false},
    };
    for (const auto& c : cases) {
        // The digest is worked out by the same function the domain code offers, over the codes
        // after the change and not before it. B therefore has to count its own addition, or its
        // answer would list the codes as if someone else had changed them.
        auto res = post("/api/qa/defect-codes/changes",
                        {{"changes", c.changes}, {"codes_digest", quality::qa_defect_codes_digest(c.expected_codes)}}, c.token);
        ASSERT_EQ(res->status, 200) << c.what << ": " << res->body;
        const Json body = qa_body_of(res);
        EXPECT_EQ(body["items"].size(), 1u) << c.what;
        // The third change is still accepted, because the row it names is as A left it; only the
        // set of codes differs. The answer then lists 71 + 1 = 72 codes, from which A learns of
        // MAT-015.
        EXPECT_EQ(body.contains("codes"), !c.held) << c.what;
        EXPECT_EQ(body.value("codes_held", false), c.held) << c.what;
        if (!c.held) EXPECT_EQ(body["codes"].size(), a_codes.size() + 1) << c.what;
    }
    EXPECT_EQ(read().size(), a_codes.size() + 1);
}

// A delete of more targets than one statement takes removes exactly the
// stored ones named; the others stay, and ids already gone count as deleted.
TEST_P(QaRoutes, ADeleteOfManyRemovesExactlyTheTargets) {
    // The pointer from c_str() is valid until the end of the statement, and the booking copies the
    // text before that, so the temporary string is enough.
    for (int n = 0; n < 6; ++n)
        create(qa_booking("K" + std::to_string(n), "Inline", {("Q" + std::to_string(n)).c_str()}), a_);
    Json ids = Json::array();
    // 520 ids that were never stored, GONE1000 to GONE1519, come before the three real ones. A
    // delete that handled just the first part of the list would miss K0, K2 and K5.
    for (int n = 0; n < 520; ++n) ids.push_back("GONE" + std::to_string(1000 + n));
    for (const char* id : {"K0", "K2", "K5"}) ids.push_back(id);
    auto res = post("/api/qa/inspections/delete", {{"inspection_ids", ids}}, a_);
    ASSERT_EQ(res->status, 200) << res->body;
    // 520 + 3 = 523: the answer counts ids that are gone, not rows removed. A caller cannot tell
    // from it how many inspections were there.
    EXPECT_EQ(qa_body_of(res)["deleted_count"], 523);
    for (int n = 0; n < 6; ++n) {
        const std::string id = "K" + std::to_string(n);
        EXPECT_EQ(store::find_qa_inspection(db_path_, id).has_value(), n == 1 || n == 3 || n == 4) << id;
    }
    std::set<std::string> audited;
    for (const auto& row : store::list_entity_history_rows(db_path_, std::nullopt, 100))
        if (row["action"] == "delete") audited.insert(row["entity_key"].get<std::string>());
    // The ids that matched nothing leave no audit row, so the history shows three deletions
    // although the answer counted 523.
    EXPECT_EQ(audited, (std::set<std::string>{"K0", "K2", "K5"}));
}
