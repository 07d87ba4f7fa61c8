/*
 * Runs the server operations against a scripted peer on this machine and checks both directions of
 * the exchange. A table compares what the operations put on the wire, character for character; the
 * tests after it script replies and check what the caller gets back, as a value, an empty result
 * or an exception. A scripted reply belongs to a method and path and stays in force until another
 * is set for the same pair, so the order of the reply calls within a test matters. The peer's list
 * of requests keeps growing during a test, which is why several tests take a count first and
 * compare against it. The session token lives outside the settings, so the fixture clears it
 * around the test body.
 */
#include "api_peer.h"
#include "net_test_env.h"

#include "core/fileutil.h"
#include "net/server_operations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using namespace moravel;
using namespace moravel::net;
using moravel::test::ApiPeer;
using moravel::test::PeerReply;
using ::testing::ElementsAre;

namespace {

// GoogleTest builds a new fixture object for each test, so the peer starts without recorded
// requests and no scripted reply carries over from another test.
class OperationsTest : public moravel::test::NetTest {
protected:
    ApiPeer peer;
    // Initialised from `peer`, so it has to stay declared after it: members are built in the order
    // of their declaration.
    Record settings = peer.settings();
};

// What each operation sends: method, target (path and query as sent) and the
// exact JSON body ("" for none).
struct Wire {
    // Streamed into the checks of the loop, since a failure there would otherwise not tell which
    // row of the table it came from.
    const char* name;
    // Gets the settings as an argument, so the table needs no access to the fixture. What the
    // operation returns is dropped; the tests further down look at results.
    std::function<void(const Record&)> call;
    const char* method;
    // Compared in its encoded form: a space shows as +, a plus sign as %2B, @ as %40 and a slash
    // inside a value as %2F.
    std::string target;
    // Compared as text and not as parsed JSON, so the order of the keys and the absence of blanks
    // between them are part of the check. An empty body also means that no Content-Type may be
    // sent.
    std::string body;
};

TEST_F(OperationsTest, EachOperationSendsItsRequest) {
    // The keys are deliberately not in alphabetical order: the expected bodies have style_code
    // before qty, so they also check that a Record is written in the order in which it was filled.
    // The lambdas capture a copy.
    Record row = {{"style_code", "AB1"}, {"qty", 3}};
    Record employee = {{"employee_id", "E001"}};
    // Several rows differ in just one argument to pin a default or a limit. A blank role becomes
    // "user" and a blank approval status "pending", and both are written in lower case. The order
    // limit is held between 1 and 5000, so 0 is sent as 1 and 20000 as 5000. Job ids are trimmed
    // and blank ones dropped, so " j1 ", "", "j2" gives j1%2Cj2; when none is left, the whole
    // query disappears. An empty folder path, on the other hand, is still sent as "path=".
    const Wire cases[] = {
        {"login", [](const Record& s) { authenticate_user(s, " a@b.c ", " pw ", false); }, "POST", "/api/auth/login",
         R"({"email":"a@b.c","password":" pw ","device_id":"device-1","device_name":"Office PC","client_type":"desktop","force_takeover":false})"},
        {"heartbeat", [](const Record& s) { heartbeat_user_session(s, " a@b.c ", " tok "); }, "POST",
         "/api/auth/session/heartbeat", R"({"email":"a@b.c","device_id":"device-1","session_token":"tok"})"},
        {"logout", [](const Record& s) { logout_user_session(s, "a@b.c", "tok"); }, "POST", "/api/auth/logout",
         R"({"email":"a@b.c","device_id":"device-1","session_token":"tok"})"},
        {"register", [](const Record& s) { register_user(s, " n@b.c ", "p w", " Ann ", ""); }, "POST",
         "/api/auth/register", R"({"email":"n@b.c","password":"p w","display_name":"Ann","role":"user"})"},
        {"register role", [](const Record& s) { register_user(s, "n@b.c", "p", "", " Moderate "); }, "POST",
         "/api/auth/register", R"({"email":"n@b.c","password":"p","display_name":"","role":"moderate"})"},
        {"reset token", [](const Record& s) { create_password_reset_token(s, " a@b.c ", " 2026-01-01 10:00:00 "); },
         "POST", "/api/auth/password-reset-token", R"({"email":"a@b.c","expires_at":"2026-01-01 10:00:00"})"},
        {"get reset token", [](const Record& s) { get_password_reset_token(s, " t k+1 "); }, "GET",
         "/api/auth/password-reset-token?token=t+k%2B1", ""},
        {"reset password", [](const Record& s) { update_password_with_token(s, " tk ", " new "); }, "POST",
         "/api/auth/password-reset", R"({"token":"tk","password":" new "})"},
        {"users", [](const Record& s) { fetch_users(s); }, "GET", "/api/users", ""},
        {"user", [](const Record& s) { fetch_user_by_email(s, " a+b@c.d "); }, "GET", "/api/user?email=a%2Bb%40c.d", ""},
        {"role", [](const Record& s) { update_user_role(s, " a@b.c ", " "); }, "POST", "/api/users/role",
         R"({"email":"a@b.c","role":"user"})"},
        {"active", [](const Record& s) { update_user_active_status(s, "a@b.c", false); }, "POST", "/api/users/active",
         R"({"email":"a@b.c","is_active":false})"},
        {"approval", [](const Record& s) { update_user_approval_status(s, "a@b.c", " ", " boss@b.c "); }, "POST",
         "/api/users/approval", R"({"email":"a@b.c","approval_status":"pending","approved_by":"boss@b.c"})"},
        {"approval set", [](const Record& s) { update_user_approval_status(s, "a@b.c", "Approved"); }, "POST",
         "/api/users/approval", R"({"email":"a@b.c","approval_status":"approved","approved_by":""})"},
        {"password", [](const Record& s) { update_user_password(s, " a@b.c ", " x "); }, "POST", "/api/users/password",
         R"({"email":"a@b.c","password":" x "})"},
        {"delete users", [](const Record& s) { delete_users(s, Json{" a@b.c", "d@e.f"}); }, "POST",
         "/api/users/delete", R"({"emails":[" a@b.c","d@e.f"]})"},
        {"permissions", [](const Record& s) { fetch_permission_settings(s); }, "GET", "/api/permissions", ""},
        {"save permissions", [](const Record& s) { save_permission_settings(s, Json{{"user", {{"module.hr", true}}}}); },
         "POST", "/api/permissions", R"({"permissions":{"user":{"module.hr":true}}})"},
        {"folder", [](const Record& s) { fetch_folder_contents(s, " a@b.c ", ""); }, "GET",
         "/api/folder/contents?email=a%40b.c&path=", ""},
        {"folder path", [](const Record& s) { fetch_folder_contents(s, "a@b.c", " Shared/Tech Packs "); }, "GET",
         "/api/folder/contents?email=a%40b.c&path=Shared%2FTech+Packs", ""},
        {"create folder", [](const Record& s) { create_server_folder(s, " a@b.c ", " x ", " New ", true); }, "POST",
         "/api/folders/create", R"({"email":"a@b.c","target_dir":"x","folder_name":"New","overwrite":true})"},
        {"app setting", [](const Record& s) { fetch_app_setting(s, " mail settings "); }, "GET",
         "/api/app-setting?key=mail+settings", ""},
        {"save app setting", [](const Record& s) { save_app_setting(s, " k ", Json{{"a", 1}}); }, "POST",
         "/api/app-setting", R"({"key":"k","value":{"a":1}})"},
        {"tech packs", [](const Record& s) { fetch_tech_pack_records(s); }, "GET", "/api/tech-pack/records", ""},
        {"save tech packs", [row](const Record& s) { save_tech_pack_records(s, {row, row}); }, "POST",
         "/api/tech-pack/records", R"({"items":[{"style_code":"AB1","qty":3},{"style_code":"AB1","qty":3}]})"},
        {"save tech pack", [row](const Record& s) { save_tech_pack_record(s, row); }, "POST", "/api/tech-pack/record",
         R"({"item":{"style_code":"AB1","qty":3}})"},
        {"save tech pack nothing", [](const Record& s) { save_tech_pack_record(s, nullptr); }, "POST",
         "/api/tech-pack/record", R"({"item":{}})"},
        {"patch", [](const Record& s) { save_tech_pack_record_patch(s, " AB1 ", {{"season", "SS26"}}); }, "POST",
         "/api/tech-pack/record-patch", R"({"style_code":"AB1","changes":{"season":"SS26"}})"},
        {"hidden", [](const Record& s) { fetch_tech_pack_hidden_styles(s); }, "GET", "/api/tech-pack/hidden-styles", ""},
        {"save hidden", [](const Record& s) { save_tech_pack_hidden_styles(s, {"AB1", " C2 "}); }, "POST",
         "/api/tech-pack/hidden-styles", R"({"items":["AB1"," C2 "]})"},
        {"jobs", [](const Record& s) { fetch_tech_pack_import_jobs(s, {" j1 ", "", "j2"}); }, "GET",
         "/api/tech-pack/import-jobs?job_ids=j1%2Cj2", ""},
        {"jobs none", [](const Record& s) { fetch_tech_pack_import_jobs(s, {" ", ""}); }, "GET",
         "/api/tech-pack/import-jobs", ""},
        {"bom items", [](const Record& s) { fetch_bom_items(s); }, "GET", "/api/bom/items", ""},
        {"save bom", [row](const Record& s) { save_bom_item(s, row); }, "POST", "/api/bom/item",
         R"({"item":{"style_code":"AB1","qty":3}})"},
        {"delete bom", [](const Record& s) { delete_bom_item(s, " 12 "); }, "POST", "/api/bom/item/delete",
         R"({"item_id":"12"})"},
        {"bom edits",
         [](const Record& s) {
             // The outer Json::array is explicit to keep the single cell inside a list. Braces are
             // read by their content: string-led pairs make an object, so the cell becomes one,
             // while {"color"} has no pair and becomes the list ["color"].
             save_bom_item_edits(s, " I1 ", Json::array({Json{{"path", {"color"}}, {"base", "a"}, {"value", "b"}}}));
         },
         "POST", "/api/bom/item/edits", R"({"item_id":"I1","cells":[{"path":["color"],"base":"a","value":"b"}]})"},
        {"bom upsert", [row](const Record& s) { upsert_bom_items(s, " fds ", {row}); }, "POST", "/api/bom/items/upsert",
         R"({"origin":"fds","reply":"changes","items":[{"style_code":"AB1","qty":3}]})"},
        {"bom upsert with options",
         [row](const Record& s) {
             // The second item tests the escaping: quotes and the tab are written as escapes, but
             // the accented letter goes out as plain UTF-8. The options are the last argument and
             // yet stand before the items in the body.
             upsert_bom_items(s, "bulk_trims", {row, Record{{"item_name", "N\u00fat \"4\"\t"}, {"qty", 0.5}}},
                              Json{{"fds_sheets", Json::array({"A"})}});
         },
         "POST", "/api/bom/items/upsert",
         R"({"origin":"bulk_trims","reply":"changes","options":{"fds_sheets":["A"]},"items":[{"style_code":"AB1","qty":3},{"item_name":"Nút \"4\"\t","qty":0.5}]})"},
        {"samples", [](const Record& s) { fetch_sample_records(s); }, "GET", "/api/samples/records", ""},
        {"save samples", [row](const Record& s) { save_sample_records(s, {row}); }, "POST", "/api/samples/records",
         R"({"items":[{"style_code":"AB1","qty":3}]})"},
        {"save sample", [row](const Record& s) { save_sample_record(s, row); }, "POST", "/api/samples/record",
         R"({"item":{"style_code":"AB1","qty":3}})"},
        {"delete sample", [](const Record& s) { delete_sample_record(s, " r1 "); }, "POST",
         "/api/samples/record/delete", R"({"record_id":"r1"})"},
        {"employees", [](const Record& s) { fetch_hr_employees(s); }, "GET", "/api/hr/employees", ""},
        {"create employee", [employee](const Record& s) { create_hr_employee(s, employee); }, "POST",
         "/api/hr/employee/create", R"({"item":{"employee_id":"E001"}})"},
        {"edit employee",
         [](const Record& s) {
             RecordEdits edits;
             // The members are filled by position: path, base, value, label. The label goes out
             // with the cell; the BOM cell above has none, and its body shows no label key either.
             edits.cells.push_back({Json::array({"phone"}), "1", "2", "Phone"});
             edit_hr_employee(s, " E001 ", edits);
         },
         "POST", "/api/hr/employee/edit",
         R"({"employee_id":"E001","cells":[{"path":["phone"],"base":"1","value":"2","label":"Phone"}]})"},
        {"rename employee", [](const Record& s) { rename_hr_employee(s, "E001", " E002 "); }, "POST",
         "/api/hr/employee/rename", R"({"employee_id":"E001","new_employee_id":"E002"})"},
        {"delete employee", [](const Record& s) { delete_hr_employee(s, " E001 "); }, "POST",
         "/api/hr/employee/delete", R"({"employee_id":"E001"})"},
        {"account choices", [](const Record& s) { fetch_hr_account_choices(s); }, "GET", "/api/hr/account-choices", ""},
        {"attendance", [](const Record& s) { fetch_hr_attendance_records(s); }, "GET", "/api/hr/attendance-records",
         ""},
        {"attendance period", [](const Record& s) { fetch_hr_attendance_records(s, "2026-01-01", "2026-02-28", "E001"); },
         "GET", "/api/hr/attendance-records?from=2026-01-01&to=2026-02-28&employee_id=E001", ""},
        {"create attendance", [employee](const Record& s) { create_hr_attendance_record(s, employee); }, "POST",
         "/api/hr/attendance/create", R"({"item":{"employee_id":"E001"}})"},
        {"delete attendance", [](const Record& s) { delete_hr_attendance_record(s, " a1 "); }, "POST",
         "/api/hr/attendance/delete", R"({"attendance_id":"a1"})"},
        {"full shift", [](const Record& s) { set_hr_full_shift_days(s, "E001", {"2026-01-05"}, {}, " n "); }, "POST",
         "/api/hr/attendance/full-shift",
         R"({"employee_id":"E001","dates":["2026-01-05"],"replace_dates":[],"note":"n"})"},
        {"check in", [](const Record& s) { hr_attendance_check_in(s, " E001 "); }, "POST",
         "/api/hr/attendance/check-in", R"({"employee_id":"E001"})"},
        {"check out", [](const Record& s) { hr_attendance_check_out(s, "E001"); }, "POST",
         "/api/hr/attendance/check-out", R"({"employee_id":"E001"})"},
        {"orders", [](const Record& s) { fetch_orders(s); }, "GET", "/api/orders?limit=5000", ""},
        {"orders 0", [](const Record& s) { fetch_orders(s, 0); }, "GET", "/api/orders?limit=1", ""},
        {"orders 20000", [](const Record& s) { fetch_orders(s, 20000); }, "GET", "/api/orders?limit=5000", ""},
        {"order", [](const Record& s) { fetch_order_detail(s, 42); }, "GET", "/api/orders/42", ""},
        {"import order", [](const Record& s) { import_purchase_order(s, {{"po_number", "P1"}}); }, "POST",
         "/api/orders/import", R"({"order":{"po_number":"P1"}})"},
        {"source file", [](const Record& s) { update_purchase_order_source_file(s, 42, " /x/a.pdf "); }, "POST",
         "/api/orders/42/source-file", R"({"source_pdf":"/x/a.pdf"})"},
        {"delete order", [](const Record& s) { delete_purchase_order(s, 42); }, "POST", "/api/orders/42/delete", ""},
        {"costing", [](const Record& s) { fetch_costing_imports(s); }, "GET", "/api/costing/imports", ""},
        {"import costing", [](const Record& s) { import_costing(s, {{"items", Json::array()}}); }, "POST",
         "/api/costing/imports", R"({"costing":{"items":[]}})"},
        {"import ws", [](const Record& s) { import_costing_worksheet(s, {{"items", {1, 2}}}); }, "POST",
         "/api/costing/ws-imports", R"({"costing":{"items":[1,2]}})"},
        {"ws row", [](const Record& s) { update_costing_worksheet_row(s, " Book.xlsx ", "Sheet 1", "", {{"fob", "2"}}); },
         "POST", "/api/costing/ws-rows/update",
         R"({"source_workbook":" Book.xlsx ","source_sheet":"Sheet 1","source_row_number":0,"updates":{"fob":"2"}})"},
        {"ws row 17", [](const Record& s) { update_costing_worksheet_row(s, "B", "S", " 17 ", Record::object()); },
         "POST", "/api/costing/ws-rows/update",
         R"({"source_workbook":"B","source_sheet":"S","source_row_number":17,"updates":{}})"},
        {"delete styles",
         [](const Record& s) {
             // Three ways to name a style. An object is sent as it stands. A list is read by
             // position as collection, season and style code, with null or a missing place sent as
             // "": ["C1", null, "AB1"] gets an empty season, and ["C2"] gets both an empty season
             // and an empty style code.
             delete_costing_styles(s, Json{Json{{"style_code", "X"}}, Json{"C1", nullptr, "AB1"}, Json{"C2"}});
         },
         "POST", "/api/costing/styles/delete",
         R"({"style_keys":[{"style_code":"X"},{"collection":"C1","season":"","style_code":"AB1"},{"collection":"C2","season":"","style_code":""}]})"},
    };
    for (const auto& c : cases) {
        // Taken anew for each row, so the check below demands exactly one request per operation:
        // neither a second attempt nor a preparing call may slip in.
        std::size_t before = peer.count();
        c.call(settings);
        // Has to be an ASSERT: if nothing was sent, last() would give the previous row's request,
        // or none at all for the first row, and the checks below would compare the wrong thing.
        ASSERT_EQ(peer.count(), before + 1) << c.name;
        auto req = peer.last();
        EXPECT_EQ(req.method, c.method) << c.name;
        EXPECT_EQ(req.target, c.target) << c.name;
        EXPECT_EQ(req.body, c.body) << c.name;
        // Holds in both directions. Deleting an order is a POST without a body, so the header has
        // to follow the body and not the method.
        EXPECT_EQ(req.has_header("Content-Type"), !c.body.empty()) << c.name;
    }
}

// The token is looked for in two places of the reply. The one inside "session" wins over the one
// at the top level, so "s-tok" is taken and "top" is not; without a session the top-level one is
// used, and without either the user still gets an empty string. In the first two cases the blanks
// around the token are removed.
TEST_F(OperationsTest, SignInBuildsTheSignedInUser) {
    Json user = {{"id", 7}, {"email", "a@b.c"}, {"display_name", "Ann"}, {"role", "admin"}};
    Json session = {{"email", "a@b.c"}, {"device_id", "device-1"}, {"session_token", " s-tok "}};
    peer.reply_json("POST", "/api/auth/login", {{"user", user}, {"session", session}, {"session_token", "top"}});
    auto signed_in = authenticate_user(settings, "a@b.c", "pw");
    ASSERT_TRUE(signed_in);
    EXPECT_EQ((*signed_in)["display_name"], "Ann");
    // The session object is handed on untouched, so its own session_token still reads " s-tok "
    // while the copy placed beside it in the user is trimmed.
    EXPECT_EQ((*signed_in)["_session"], session);
    EXPECT_EQ((*signed_in)["session_token"], "s-tok");

    peer.reply_json("POST", "/api/auth/login", {{"user", user}, {"session_token", " top "}});
    signed_in = authenticate_user(settings, "a@b.c", "pw");
    // The key is left out altogether when the reply has no session, so a caller has to test for it
    // and not for null.
    EXPECT_FALSE(signed_in->contains("_session"));
    EXPECT_EQ((*signed_in)["session_token"], "top");

    peer.reply_json("POST", "/api/auth/login", {{"user", user}});
    // The key must really hold "". Had it been left out, the lookup would give null, which does
    // not compare equal to an empty string.
    EXPECT_EQ((*authenticate_user(settings, "a@b.c", "pw"))["session_token"], "");

    peer.reply_json("POST", "/api/auth/login", {{"user", "not an object"}});
    // A successful status with a "user" that is not an object counts as no user: the result is
    // empty and nothing is thrown.
    EXPECT_FALSE(authenticate_user(settings, "a@b.c", "pw"));
}

// The two refusals reach the caller in different ways. Wrong credentials, a 401, give an empty
// result, while a sign-in held by another device, a 409, is thrown with its text, so a caller has
// to be ready for both.
TEST_F(OperationsTest, SignInFailuresThatBecomeResults) {
    peer.reply_json("POST", "/api/auth/login", {{"detail", "Invalid email or password"}}, 401);
    EXPECT_FALSE(authenticate_user(settings, "a@b.c", "bad"));
    peer.reply_json("POST", "/api/auth/login", {{"detail", "Account already signed in on another device"}}, 409);
    EXPECT_EQ(failure_text([&] { authenticate_user(settings, "a@b.c", "pw"); }),
              "HTTP 409: Account already signed in on another device");
    peer.reply_json("POST", "/api/auth/login", {{"user", {{"email", "a@b.c"}}}});
    EXPECT_TRUE(authenticate_user(settings, "a@b.c", "pw", true));
    // The fourth argument is the one that sets this field; the login row of the table covers the
    // false case.
    EXPECT_EQ(peer.last().json()["force_takeover"], true);
}

// An operation that looks up one thing reports a 404 as an empty result. The test also fixes the
// limits of that rule: a change such as setting a password still throws on 404, and a lookup still
// throws on other error statuses.
TEST_F(OperationsTest, NotFoundBecomesNothingOnlyWhereSaid) {
    // Replies are matched on the path without its query, so "/api/user" also answers the request
    // that carries ?email=. The 9 has to agree with the order id asked for below.
    for (const char* path : {"/api/user", "/api/auth/password-reset-token", "/api/orders/9", "/api/app-setting"})
        peer.reply_json("GET", path, {{"detail", "Not here"}}, 404);
    EXPECT_FALSE(fetch_user_by_email(settings, "a@b.c"));
    EXPECT_FALSE(get_password_reset_token(settings, "t"));
    EXPECT_FALSE(fetch_order_detail(settings, 9));
    // With a fallback given, a 404 yields the fallback; the next line, without one, yields an
    // empty result.
    EXPECT_EQ(fetch_app_setting(settings, "k", Json("fallback")), Json("fallback"));
    EXPECT_FALSE(fetch_app_setting(settings, "k"));
    // Elsewhere a 404 reaches the caller.
    peer.reply_json("POST", "/api/users/password", {{"detail", "Not Found"}}, 404);
    EXPECT_EQ(failure_text([&] { update_user_password(settings, "a@b.c", "x"); }), "HTTP 404: Not Found");
    // Replaces the 404 set above for the same path, so the one operation is seen with both
    // statuses: empty on 404, an exception on 500.
    peer.reply_json("GET", "/api/user", {{"detail", "boom"}}, 500);
    EXPECT_EQ(failure_text([&] { fetch_user_by_email(settings, "a@b.c"); }), "HTTP 500: boom");
}

// Goes through replies that arrive with a success status but are incomplete or of the wrong type.
// The operations tested so fall back to an empty list or an empty object, or skip the entry, so
// their callers need no type checks of their own. Conflicts are covered here as well.
TEST_F(OperationsTest, ReplyShapes) {
    // Four entries, of which the text and the number are skipped because a user has to be an
    // object. Two remain, and "b" moves up from the fourth place to index 1.
    peer.reply_json("GET", "/api/users", {{"items", {{{"email", "a"}}, "text", 3, {{"email", "b"}}}}});
    auto users = fetch_users(settings);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[1]["email"], "b");
    // A reply without "items" reads as an empty list, not as an error.
    peer.reply_json("GET", "/api/bom/items", Json::object());
    EXPECT_TRUE(fetch_bom_items(settings).empty());
    // This list holds plain values instead of objects: they are trimmed, blank ones are dropped,
    // and the number 42 is turned into the text "42".
    peer.reply_json("GET", "/api/tech-pack/hidden-styles", {{"items", {" AB1 ", "", "  ", 42}}});
    EXPECT_THAT(fetch_tech_pack_hidden_styles(settings), ElementsAre("AB1", "42"));
    peer.reply_json("POST", "/api/bom/item", {{"item", "x"}});
    EXPECT_EQ(save_bom_item(settings, {{"a", 1}}), Record::object());
    // A conflict keeps the server's list of clashing fields; another 409 is a plain status failure.
    Json conflict = {{"detail", "Changed"}, {"conflicts", Json::array({Json{{"path", "color"}}})}};
    peer.reply_json("POST", "/api/bom/item/edits", conflict, 409);
    // A try block is used because failure_text keeps just the text, and here the status, the
    // detail and the conflicts are read from the exception itself. An exception of another type
    // would leave the test body and fail the test.
    try {
        save_bom_item_edits(settings, "I1", Json::array());
        ADD_FAILURE() << "no conflict";
    } catch (const ApiStatusError& error) {
        EXPECT_EQ(error.status(), 409);
        EXPECT_EQ(error.detail(), "Changed");
        // Stops the test when the list is empty, as the next line reads its first element.
        ASSERT_EQ(error.conflicts().size(), 1u);
        EXPECT_EQ(error.conflicts()[0].path, "color");
    }
    peer.reply_json("POST", "/api/bom/item/edits", {{"detail", "Item code F1 already exists in this BOM."}}, 409);
    EXPECT_EQ(failure_text([&] { save_bom_item_edits(settings, "I1", Json::array()); }),
              "HTTP 409: Item code F1 already exists in this BOM.");
    peer.reply_json("POST", "/api/samples/record", {{"item", {{"id", "s1"}}}});
    // The result is the item of the reply, not the one passed in: an empty record was sent and one
    // with an id comes back. A caller that needs the server's fields has to go on with the
    // returned record.
    EXPECT_EQ(save_sample_record(settings, Record::object())["id"], "s1");
    // A list where an object is expected gives an empty object, so that looking up a permission in
    // the result still works.
    peer.reply_json("GET", "/api/permissions", {{"permissions", Json::array()}});
    EXPECT_EQ(fetch_permission_settings(settings), Record::object());
    peer.reply_json("GET", "/api/auth/password-reset-token", {{"token_row", {{"email", "a@b.c"}}}});
    // The row is taken out of its "token_row" wrapper, whereas the order below comes back as the
    // whole reply, with "header" and "items" side by side.
    EXPECT_EQ((*get_password_reset_token(settings, "t"))["email"], "a@b.c");
    peer.reply_json("GET", "/api/orders/3", {{"header", {{"id", 3}}}, {"items", Json::array()}});
    EXPECT_EQ((*fetch_order_detail(settings, 3))["header"]["id"], 3);
}

// The BOM list asks for the page its reply's text names next while it reads
// that reply; a page asked on a name the read reply does not give is not taken.
TEST_F(OperationsTest, AppSettingValues) {
    // A stored null is a value and differs from a missing one: with the key "value" present, null
    // is returned even though a fallback was passed. The fallback steps in when the key is absent,
    // as the next reply shows.
    peer.reply_json("GET", "/api/app-setting", {{"key", "k"}, {"value", nullptr}});
    auto stored_null = fetch_app_setting(settings, "k", Json("fallback"));
    // Tests whether the optional holds something, not the JSON inside it. The null is checked on
    // the next line, which must not run on an empty optional.
    ASSERT_TRUE(stored_null);
    EXPECT_TRUE(stored_null->is_null());
    peer.reply_json("GET", "/api/app-setting", {{"key", "k"}});
    EXPECT_EQ(fetch_app_setting(settings, "k", Json(5)), Json(5));
    peer.reply_json("GET", "/api/app-setting", {{"value", {{"a", 1}}}});
    EXPECT_EQ((*fetch_app_setting(settings, "k"))["a"], 1);
    // Saving returns the value the server reports. A reply without "value" gives back what was
    // sent, here the list [1, 2]; otherwise the reply wins, so "sent" comes back as "as stored".
    peer.reply_json("POST", "/api/app-setting", {{"ok", true}});
    EXPECT_EQ(save_app_setting(settings, "k", Json{1, 2}), (Json{1, 2}));
    peer.reply_json("POST", "/api/app-setting", {{"value", "as stored"}});
    EXPECT_EQ(save_app_setting(settings, "k", "sent"), Json("as stored"));
}

// The count is filled in from the items sent when the reply has none, so three items give 3. A
// count in the reply is kept even when it differs, as the 1 for the same three items does.
TEST_F(OperationsTest, WorksheetImportCountsItemsWhenTheReplyDoesNot) {
    peer.reply_json("POST", "/api/costing/ws-imports", {{"costing_import_id", 5}});
    EXPECT_EQ(import_costing_worksheet(settings, {{"items", {1, 2, 3}}})["inserted_rows"], 3);
    peer.reply_json("POST", "/api/costing/ws-imports", {{"costing_import_id", 5}, {"inserted_rows", 1}});
    EXPECT_EQ(import_costing_worksheet(settings, {{"items", {1, 2, 3}}})["inserted_rows"], 1);
    // The row number has to be a number as a whole: "12b" is refused instead of being read as 12.
    // Blanks around it do no harm and an empty text means 0, as the two worksheet rows of the
    // table show.
    EXPECT_EQ(failure_text([&] { update_costing_worksheet_row(settings, "B", "S", "12b", Record::object()); }),
              "Invalid row number: 12b");
}

// Follows an upload in its required order: the chunks with their running index first, then one
// call that names the upload and carries the style code. The record returned is the reply to that
// last call.
TEST_F(OperationsTest, TechPackImportUploadsThenCompletes) {
    auto file = dir / "TP AB1.pdf";
    // One byte more than a full chunk of 131072 bytes, the smallest size that needs two chunks.
    // With the completing call this makes the three requests expected below.
    write_text_file(file, std::string(131073, 'x'));
    peer.reply_json("POST", "/api/tech-pack/import-source-complete", {{"status", "queued"}, {"job_id", "j9"}});
    Record result = import_tech_pack_source_file(settings, file, " AB1 ");
    EXPECT_EQ(result["job_id"], "j9");
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(reqs[i].path, "/api/tech-pack/import-source-chunk");
        // part() gives a null pointer for a field that was not sent. The shared upload names a
        // bucket in its chunks; this one must not.
        EXPECT_EQ(reqs[i].part("bucket"), nullptr);
        EXPECT_EQ(reqs[i].part("filename")->content, "TP AB1.pdf");
        EXPECT_EQ(reqs[i].part("chunk_index")->content, std::to_string(i));
        EXPECT_EQ(reqs[i].part("total_chunks")->content, "2");
        EXPECT_EQ(reqs[i].part("file")->filename, "TP AB1.pdf.part");
    }
    // The id is made anew for each upload, so the expected body can't be written out beforehand
    // and is put together from the id seen in the first chunk.
    std::string id = reqs[0].part("upload_id")->content;
    EXPECT_EQ(reqs[2].body, R"({"upload_id":")" + id +
                                R"(","filename":"TP AB1.pdf","total_chunks":2,"target_style_code":"AB1"})");
    EXPECT_EQ(failure_text([&] { import_tech_pack_source_file(settings, dir / "gone.pdf"); }),
              "File not found: " + (dir / "gone.pdf").string());
}

// A download either leaves the complete file or changes nothing on disk. The steps build on each
// other: the first creates the target, and the later failure must not touch it.
TEST_F(OperationsTest, DownloadWritesTheFileOrNothing) {
    // The length is passed along because the content has a zero byte in it; built from the literal
    // alone, the string would end there and binary content would go untested.
    peer.reply("GET", "/api/files", PeerReply{200, std::string("PK\x03\x04\0binary", 10), "application/zip"});
    set_session_token("tok");
    // Neither "down" nor "sub" exists yet, so the download has to create the folders on the way to
    // its target.
    auto target = dir / "down" / "sub" / "a.zip";
    EXPECT_EQ(download_server_file(settings, " /Shared/a.zip ", target), target);
    EXPECT_EQ(read_file(target).value(), std::string("PK\x03\x04\0binary", 10));
    auto req = peer.last();
    EXPECT_EQ(req.target, "/api/files?path=%2FShared%2Fa.zip");
    EXPECT_EQ(req.header("Accept"), "*/*");
    EXPECT_EQ(req.header("Authorization"), "Bearer tok");

    // The e-mail is an optional last part of the query: trimmed when given, and left out with its
    // key when not, as the target checked above shows.
    download_server_file(settings, "/Shared/a.zip", target, " a@b.c ");
    EXPECT_EQ(peer.last().target, "/api/files?path=%2FShared%2Fa.zip&email=a%40b.c");

    peer.reply("GET", "/api/files", PeerReply{404, R"({"detail":"File not found"})"});
    EXPECT_EQ(failure_text([&] { download_server_file(settings, "/Shared/a.zip", target); }),
              "HTTP 404: File not found");
    // The target still holds the bytes of the earlier download. Emptying or deleting it before the
    // reply's status is known would break this.
    EXPECT_EQ(read_file(target).value(), std::string("PK\x03\x04\0binary", 10));
    // The 404 is still in force, so this is the same failure with no earlier file in place: the
    // target must not come into being, not even empty.
    auto fresh = dir / "down" / "b.zip";
    EXPECT_THROW(download_server_file(settings, "/Shared/b.zip", fresh), AppError);
    EXPECT_FALSE(std::filesystem::exists(fresh));
    // Walks the subfolders too and counts regular files alone, since "down" also contains the
    // folder "sub". The one file allowed is a.zip from the first step.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::recursive_directory_iterator(dir / "down"))
        if (e.is_regular_file()) ++files;
    EXPECT_EQ(files, 1u);  // no partial file left behind
}

TEST_F(OperationsTest, FolderDeleteIsMultipartAndUploadsGoInChunks) {
    delete_server_path(settings, " a@b.c ", " /Shared/x ");
    auto del = peer.last();
    EXPECT_EQ(del.path, "/api/files/delete");
    EXPECT_EQ(del.part("email")->content, "a@b.c");
    EXPECT_EQ(del.part("path")->content, "/Shared/x");
    // The peer lists plain form fields here along with file parts, so two means the e-mail and the
    // path and nothing else.
    EXPECT_EQ(del.files.size(), 2u);

    auto file = dir / "Sheet.xlsx";
    write_text_file(file, "xlsx-bytes");
    peer.reply_json("POST", "/api/files/upload-complete", {{"ok", true}});
    upload_server_file(settings, "a@b.c", " /Shared ", file, true, " folder/Sheet.xlsx ");
    auto reqs = peer.requests();
    ASSERT_GE(reqs.size(), 2u);
    // Ten bytes fit into one chunk, so the last two requests are that chunk and the completing
    // call. Counting from the end skips the delete request made earlier in this test.
    auto chunk = reqs[reqs.size() - 2];
    EXPECT_EQ(chunk.path, "/api/files/upload-chunk");
    EXPECT_EQ(chunk.part("filename")->content, "Sheet.xlsx");
    EXPECT_EQ(chunk.part("chunk_index")->content, "0");
    EXPECT_EQ(chunk.part("total_chunks")->content, "1");
    EXPECT_EQ(chunk.part("file")->content, "xlsx-bytes");
    auto up = peer.last();
    EXPECT_EQ(up.path, "/api/files/upload-complete");
    EXPECT_EQ(up.body, R"({"email":"a@b.c","target_dir":"/Shared","upload_id":")" + chunk.part("upload_id")->content +
                           R"(","overwrite":true,"relative_path":"folder/Sheet.xlsx"})");

    // An extension that is hardly known to anything must not stop an upload. The call also leaves
    // out the overwrite argument, which has to mean false.
    auto odd = dir / "notes.zzq";
    write_text_file(odd, "?");
    upload_server_file(settings, "a@b.c", "/", odd);
    EXPECT_NE(peer.last().body.find(R"("overwrite":false)"), std::string::npos);

    std::size_t before = peer.count();
    EXPECT_EQ(failure_text([&] { upload_server_file(settings, "a@b.c", "/", dir / "none.pdf"); }),
              "File not found: " + (dir / "none.pdf").string());
    EXPECT_EQ(peer.count(), before);
}

// The progress callback steers a transfer as well: it is told the bytes done and the total, and
// returning false ends the transfer with TransferCancelled. What has been started by then must be
// undone, on the server for an upload and on disk for a download.
TEST_F(OperationsTest, TransfersTellTheirProgressAndStopWhenCancelled) {
    // An upload of three chunks, stopped after the first: nothing more is sent.
    auto file = dir / "big.bin";
    // Two full chunks and a rest of five bytes make three chunks, so after a stop behind the first
    // there are still two that could wrongly be sent.
    write_text_file(file, std::string(2 * UPLOAD_CHUNK_BYTES + 5, 'x'));
    std::vector<std::pair<std::uintmax_t, std::uintmax_t>> told;
    std::size_t before = peer.count();
    EXPECT_THROW(upload_server_file(settings, "a@b.c", "/", file, false, "",
                                    [&](std::uintmax_t sent, std::uintmax_t total) {
                                        told.emplace_back(sent, total);
                                        // The first call comes before any byte is sent, with (0,
                                        // total); one entry is noted, 1 < 2 holds and the first
                                        // chunk goes out. The second call reports that chunk, the
                                        // count is 2, and the false stops the upload.
                                        return told.size() < 2;
                                    }),
                 TransferCancelled);
    // The one chunk sent, then the call that drops it on the server.
    EXPECT_EQ(peer.count(), before + 2);
    // Indexes start at zero, so the count taken before the upload is the index of its first
    // request. The abort has to name the same upload id as this chunk.
    auto sent = peer.requests()[before];
    EXPECT_EQ(sent.path, "/api/files/upload-chunk");
    EXPECT_EQ(peer.last().path, "/api/files/upload-abort");
    EXPECT_EQ(peer.last().body, R"({"upload_id":")" + sent.part("upload_id")->content + R"("})");
    EXPECT_EQ(told, (std::vector<std::pair<std::uintmax_t, std::uintmax_t>>{{0, 2 * UPLOAD_CHUNK_BYTES + 5},
                                                                            {UPLOAD_CHUNK_BYTES, 2 * UPLOAD_CHUNK_BYTES + 5}}));

    // A file over the limit is refused, naming it, before anything goes.
    auto huge = dir / "huge.bin";
    write_text_file(huge, "");
    // Gives the file its size without writing the content, which keeps the test quick. One byte
    // over the limit is enough for the refusal.
    std::filesystem::resize_file(huge, MAX_CHUNKED_UPLOAD_BYTES + 1);
    before = peer.count();
    EXPECT_EQ(failure_text([&] { upload_server_file(settings, "a@b.c", "/", huge); }),
              "File is too large to upload (at most 512 MB): " + huge.string());
    EXPECT_EQ(peer.count(), before);

    // A download told its bytes; cancelled, it leaves no file.
    std::string content(300000, 'y');
    peer.reply("GET", "/api/files", PeerReply{200, content, "application/octet-stream"});
    std::uint64_t last = 0, total = 0;
    auto target = dir / "got" / "a.bin";
    download_server_file(settings, "/a.bin", target, "", [&](std::uint64_t received, std::uint64_t all) {
        // Overwritten on each call, so after the download the two variables hold the last report,
        // which has to be the full size for both.
        last = received;
        total = all;
        return true;
    });
    EXPECT_EQ(last, content.size());
    EXPECT_EQ(total, content.size());
    auto stopped = dir / "got" / "b.bin";
    // Returns true just while nothing has arrived, so the download is broken off at the first
    // report of received bytes, when a partial file could already be on disk.
    EXPECT_THROW(download_server_file(settings, "/a.bin", stopped, "",
                                      [](std::uint64_t received, std::uint64_t) { return received == 0; }),
                 TransferCancelled);
    EXPECT_FALSE(std::filesystem::exists(stopped));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "got")) ++files;
    // The one entry is a.bin from the finished download. A leftover of the stopped one would raise
    // the count even under another name, which the check on b.bin alone would miss.
    EXPECT_EQ(files, 1u);
}

TEST_F(OperationsTest, SignInDialogCallsCarryNoTokenUntilSignIn) {
    peer.reply_json("POST", "/api/auth/login",
                    {{"user", {{"email", "a@b.c"}}}, {"session", {{"session_token", "abc"}}}});
    auto user = authenticate_user(settings, "a@b.c", "pw");
    EXPECT_FALSE(peer.last().has_header("Authorization"));
    // The test passes the token on itself: signing in returns it within the user, and the requests
    // that follow carry it once set_session_token has been called.
    set_session_token((*user)["session_token"].get<std::string>());
    fetch_users(settings);
    EXPECT_EQ(peer.last().header("Authorization"), "Bearer abc");
}

}  // namespace
