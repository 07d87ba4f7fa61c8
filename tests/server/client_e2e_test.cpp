// The desktop client's server operations against a real moravel-server on
// loopback, over SQLite and PostgreSQL: what the client sends is what the
// server understands, and what the server refuses reaches the caller.
#include "server_fixture.h"

#include "core/fileutil.h"
#include "core/paths.h"
#include "net/server_operations.h"
#include "store/accounts.h"
#include "support/failure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>

using namespace moravel;
using moravel::test::ServerTest;
namespace fs = std::filesystem;

using moravel::test::failure_of;

namespace {

using Operation = std::function<void(const Record&)>;

// One row of a refusal table. The call gets the fixture's settings when it runs, and the expected
// text is a prefix, so "HTTP 401" accepts whatever message follows the status.
struct Refusal {
    const char* name;
    Operation call;
    const char* expected;  // start of the failure text
};

// Searching backwards from position 0 can match nowhere but at the start, so the rest of the text
// is not scanned.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Equal as JSON values, whatever the order of the keys (PostgreSQL does not keep it).
::testing::AssertionResult same(const Json& a, const Json& b) {
    // nlohmann::json keeps object keys sorted, so parsing both texts into it removes the order
    // they arrived in. Lists are still compared in order.
    if (nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump())) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a.dump() << " != " << b.dump();
}

// As a set, the result ignores the order of the rows and would hide a repeated address.
std::set<std::string> emails_of(const net::RecordList& rows) {
    std::set<std::string> emails;
    for (const auto& row : rows) emails.insert(record_text(row, "email"));
    return emails;
}

}  // namespace

// Runs the client's operations inside the test process against the fixture's server. The session
// token is held by the net layer, not by this class, so it is cleared before and after each test,
// and the latest sign-in decides who is acting.
class ClientE2E : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone. Without
        // this check the lines below would go on with a server that may not have started.
        if (IsSkipped() || HasFatalFailure()) return;
        // The client's debug log goes to the test's own folder, away from the served folders.
        init_runtime_paths(make_runtime_paths(dir_.path() / "program", dir_.path() / "client"));
        net::clear_session_token();
        // The device most calls go out from. It must come after the base SetUp, because device()
        // puts the server's port into the address.
        settings_ = device("dev-a", "Office A");
    }
    void TearDown() override {
        net::clear_session_token();
        ServerTest::TearDown();
    }

    // Settings for one client machine. Two devices differ in id and name but reach the same
    // server, which is what the take-over test needs.
    Record device(const std::string& id, const std::string& name) const {
        return Record{{"api_base_url", "http://127.0.0.1:" + std::to_string(port_)},
                      {"request_timeout_seconds", 10},
                      {"device_id", id},
                      {"device_name", name}};
    }

    // Signs in through the client and holds the token as the desktop does; returns the token.
    std::string sign_in(const std::string& email, const std::string& password = "secret-pass") {
        // The device id is made from the address, so accounts signed in side by side sit on
        // different devices, and signing the same account in again comes from the same one. Later
        // calls use settings_, whose device id is another; the token is what identifies them.
        auto user = net::authenticate_user(device("dev-" + email, email + " PC"), email, password);
        // A refused sign-in gives an empty result, not an exception. Throwing here stops the test
        // before it goes on under an earlier token.
        if (!user) throw AppError("sign-in refused for " + email);
        std::string token = record_text(*user, "session_token");
        // Replaces the token held before. Tests with two accounts keep the returned tokens and
        // switch between them without signing in again.
        net::set_session_token(token);
        return token;
    }

    // Writes below "local", apart from the server's "root". Using a name again replaces the
    // content, which the folder test relies on to upload a.txt first as "first" and then as
    // "second".
    fs::path local_file(const std::string& name, const std::string& content) {
        fs::path path = dir_.path() / "local" / name;
        fs::create_directories(path.parent_path());
        write_text_file(path, content);
        return path;
    }

    // Runs the whole table even after a mismatch, and names the case and the text it got, so one
    // run shows all the wrong answers.
    void expect_refusals(const std::vector<Refusal>& cases) {
        for (const auto& c : cases) {
            std::string text = failure_of([&] { c.call(settings_); });
            EXPECT_TRUE(starts_with(text, c.expected)) << c.name << ": \"" << text << "\"";
        }
    }

    Record settings_;
};

// ---------------------------------------------------------------- sessions

TEST_P(ClientE2E, SignInTakeOverHeartbeatAndLogout) {
    make_account("a@x.com", "user");
    Record dev_a = device("dev-a", "Office A");
    Record dev_b = device("dev-b", "Office B");

    // A wrong password and an unknown address both give an empty result, so a caller cannot tell
    // them apart.
    EXPECT_FALSE(net::authenticate_user(dev_a, "a@x.com", "wrong-pass"));
    EXPECT_FALSE(net::authenticate_user(dev_a, "nobody@x.com", "secret-pass"));

    auto first = net::authenticate_user(dev_a, " A@x.com ", "secret-pass");
    ASSERT_TRUE(first);
    EXPECT_EQ(record_text(*first, "email"), "a@x.com");
    EXPECT_EQ(record_text(*first, "role"), "user");
    EXPECT_FALSE(first->contains("password_hash"));
    std::string token_a = record_text(*first, "session_token");
    EXPECT_EQ(token_a.size(), 43u);
    ASSERT_TRUE((*first)["_session"].is_object());
    // The token is in the reply twice, at the top level and in the session record, and both have
    // to agree.
    EXPECT_EQ((*first)["_session"]["session_token"], token_a);
    EXPECT_EQ((*first)["_session"]["device_id"], "dev-a");
    EXPECT_EQ((*first)["_session"]["device_name"], "Office A");

    // A second device is refused while the first holds the session, then takes it over when asked.
    std::string refused = failure_of([&] { net::authenticate_user(dev_b, "a@x.com", "secret-pass"); });
    // The whole text is compared, because it has to name the device that holds the session.
    EXPECT_EQ(refused, "HTTP 409: This account is already signed in on Office A.");
    // The last argument asks for the take-over. It ends the first device's session and issues a
    // new token.
    auto forced = net::authenticate_user(dev_b, "a@x.com", "secret-pass", true);
    ASSERT_TRUE(forced);
    std::string token_b = record_text(*forced, "session_token");
    EXPECT_NE(token_b, token_a);

    // The heartbeat gets its address and token as arguments, so it can be tested here before any
    // token has been set.
    EXPECT_EQ(failure_of([&] { net::heartbeat_user_session(dev_a, "a@x.com", token_a); }),
              "HTTP 409: This account is signed in on another device.");
    Record beat = net::heartbeat_user_session(dev_b, " a@x.com ", token_b);
    EXPECT_EQ(beat["ok"], true);
    EXPECT_FALSE(record_text(beat, "expires_at").empty());

    // The replaced token opens nothing; the new one does.
    net::set_session_token(token_a);
    // Ordinary requests carry the token that was set, so the replaced one is refused there as well
    // as by the heartbeat.
    EXPECT_TRUE(starts_with(failure_of([&] { net::fetch_users(dev_a); }), "HTTP 401"));
    net::set_session_token(token_b);
    // A standard user reads their own account (the account list is for managers).
    EXPECT_TRUE(net::fetch_user_by_email(dev_b, "a@x.com"));

    // Logging out with another device's token ends nothing.
    net::logout_user_session(dev_a, "a@x.com", token_b);
    EXPECT_TRUE(net::fetch_user_by_email(dev_b, "a@x.com"));

    net::logout_user_session(dev_b, "a@x.com", token_b);
    // An ended session is answered with a different text from one taken over, so the client can
    // tell the user which of the two happened.
    EXPECT_EQ(failure_of([&] { net::heartbeat_user_session(dev_b, "a@x.com", token_b); }),
              "HTTP 409: Session has ended.");
    // token_b is still set after the logout; the call fails because the server no longer accepts
    // it.
    EXPECT_TRUE(starts_with(failure_of([&] { net::fetch_users(dev_b); }), "HTTP 401"));
    // After the logout the account signs in again from either device without a take-over.
    EXPECT_TRUE(net::authenticate_user(dev_a, "a@x.com", "secret-pass"));
}

// The same table runs twice, first with no token and then with one the server never issued, and
// afterwards the stored data is checked for traces of the refused writes.
TEST_P(ClientE2E, RequestsWithoutAValidSessionAreRefusedAndStoreNothing) {
    // An administrator, so a missing right cannot be the reason for a refusal.
    make_account("a@x.com", "admin");
    fs::path file = local_file("a.txt", "hello");
    fs::path target = dir_.path() / "download" / "a.txt";
    // The cases cover reads, writes, uploads and downloads. File paths are captured by value, so
    // the stored calls do not depend on local variables.
    const std::vector<Refusal> cases = {
        {"users", [](const Record& s) { net::fetch_users(s); }, "HTTP 401"},
        {"permissions", [](const Record& s) { net::fetch_permission_settings(s); }, "HTTP 401"},
        {"save permissions", [](const Record& s) { net::save_permission_settings(s, Json::object()); }, "HTTP 401"},
        {"role", [](const Record& s) { net::update_user_role(s, "a@x.com", "user"); }, "HTTP 401"},
        {"delete users", [](const Record& s) { net::delete_users(s, Json::array({"a@x.com"})); }, "HTTP 401"},
        {"read setting", [](const Record& s) { net::fetch_app_setting(s, "theme", Json("fallback")); }, "HTTP 401"},
        {"save setting", [](const Record& s) { net::save_app_setting(s, "theme", "dark"); }, "HTTP 401"},
        {"tech packs", [](const Record& s) { net::fetch_tech_pack_records(s); }, "HTTP 401"},
        {"patch", [](const Record& s) { net::save_tech_pack_record_patch(s, "AB1", {{"x", 1}}); }, "HTTP 401"},
        {"samples", [](const Record& s) { net::save_sample_record(s, {{"style", "AB1"}}); }, "HTTP 401"},
        {"bom", [](const Record& s) { net::fetch_bom_items(s); }, "HTTP 401"},
        {"employees", [](const Record& s) { net::create_hr_employee(s, {{"employee_id", "E1"}}); }, "HTTP 401"},
        {"shared upload", [file](const Record& s) { net::upload_shared_file(s, file); }, "HTTP 401"},
        {"folder", [](const Record& s) { net::fetch_folder_contents(s, "a@x.com", ""); }, "HTTP 401"},
        {"download", [target](const Record& s) { net::download_server_file(s, "/x", target, "a@x.com"); }, "HTTP 401"},
        {"make folder", [](const Record& s) { net::create_server_folder(s, "a@x.com", "", "docs"); }, "HTTP 401"},
    };
    // No token is set at this point, because SetUp cleared it and the test has not signed in.
    expect_refusals(cases);
    net::set_session_token("forged-token-that-no-session-holds");
    expect_refusals(cases);

    // Read from the store, as no valid session is held yet. The role case in the table would have
    // made this account a standard user.
    EXPECT_EQ(store::get_user_by_email(db_path_, "a@x.com")->value("role", ""), "admin");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(dir_.path() / "root" / "docs"));
    // Nothing was written: a signed-in read finds the key unset.
    sign_in("a@x.com");
    // The fallback comes back when nothing is stored under the key. "dark" here would mean that a
    // refused save had been written.
    EXPECT_EQ(net::fetch_app_setting(settings_, "theme", Json("unset")), Json("unset"));
    EXPECT_TRUE(net::fetch_tech_pack_records(settings_).empty());
    EXPECT_TRUE(net::fetch_sample_records(settings_).empty());
}

// ---------------------------------------------------------------- accounts

TEST_P(ClientE2E, ModeratorsCannotChangeAnAdministratorAccount) {
    make_account("boss@x.com", "admin");
    make_account("boss2@x.com", "admin");  // so the last-administrator rule is not what refuses
    make_account("mod@x.com", "moderate");
    make_account("worker@x.com", "user");
    // The whole table below runs in the moderator's session.
    sign_in("mod@x.com");

    expect_refusals({
        {"role", [](const Record& s) { net::update_user_role(s, "boss@x.com", "user"); }, "HTTP 403"},
        {"deactivate", [](const Record& s) { net::update_user_active_status(s, "boss@x.com", false); }, "HTTP 403"},
        {"reject", [](const Record& s) { net::update_user_approval_status(s, "boss@x.com", "rejected", "mod@x.com"); },
         "HTTP 403"},
        {"password", [](const Record& s) { net::update_user_password(s, "boss@x.com", "taken-over-pw"); }, "HTTP 403"},
        {"delete", [](const Record& s) { net::delete_users(s, Json::array({"boss@x.com"})); }, "HTTP 403"},
        {"delete among others", [](const Record& s) { net::delete_users(s, Json::array({"worker@x.com", "boss@x.com"})); },
         "HTTP 403"},
        // Roles are an administrator's choice, also for standard users.
        {"promote worker", [](const Record& s) { net::update_user_role(s, "worker@x.com", "admin"); }, "HTTP 403"},
    });

    // The stored account is compared with what the cases tried to change: role, active flag and
    // approval.
    auto boss = store::get_user_by_email(db_path_, "boss@x.com");
    ASSERT_TRUE(boss);
    EXPECT_EQ(record_text(*boss, "role"), "admin");
    EXPECT_EQ(record_number(*boss, "is_active"), 1);
    EXPECT_EQ(record_text(*boss, "approval_status"), "approved");
    EXPECT_TRUE(store::get_user_by_email(db_path_, "worker@x.com"));  // the refused list deleted nobody
    // The old password still signs in, so "taken-over-pw" was not stored.
    EXPECT_TRUE(net::authenticate_user(device("dev-x", "X"), "boss@x.com", "secret-pass"));

    // A standard user is the moderator's to manage.
    net::update_user_active_status(settings_, "worker@x.com", false);
    // A deactivated account is refused like a wrong password, with an empty result and no
    // exception, although the password is right.
    EXPECT_FALSE(net::authenticate_user(device("dev-w", "W"), "worker@x.com", "secret-pass"));
}

TEST_P(ClientE2E, RegistrationCreatesAPendingStandardUserUntilApproved) {
    make_account("boss@x.com", "admin");
    // Nobody is signed in here. The address and the name are stored trimmed, the address in lower
    // case, and the requested "admin" role is ignored.
    Record reply = net::register_user(settings_, " New@X.com ", "pw-123456", " Nina ", "admin");
    ASSERT_TRUE(reply["user"].is_object());
    EXPECT_EQ(reply["user"]["email"], "new@x.com");
    EXPECT_EQ(reply["user"]["display_name"], "Nina");
    EXPECT_EQ(reply["user"]["role"], "user");  // only an administrator's session chooses the role
    EXPECT_EQ(reply["user"]["approval_status"], "pending");
    EXPECT_FALSE(reply["user"].contains("password_hash"));

    // A known address answers alike, so registration tells nobody which addresses have accounts.
    EXPECT_EQ(net::register_user(settings_, "new@x.com", "other-pass", " Nina ")["user"], reply["user"]);
    // The password is right, but a pending account cannot sign in yet.
    EXPECT_FALSE(net::authenticate_user(settings_, "new@x.com", "pw-123456"));
    // Accounts are looked up only after sign-in.
    EXPECT_TRUE(starts_with(failure_of([&] { net::fetch_user_by_email(settings_, "new@x.com"); }), "HTTP 401"));
    sign_in("boss@x.com");
    auto looked_up = net::fetch_user_by_email(settings_, "new@x.com");
    ASSERT_TRUE(looked_up);
    EXPECT_EQ(record_text(*looked_up, "approval_status"), "pending");
    // An address without an account gives an empty result once signed in; the refusal above was an
    // exception.
    EXPECT_FALSE(net::fetch_user_by_email(settings_, "ghost@x.com"));

    // The status is sent with a capital letter and still takes effect, as the sign-in below shows.
    net::update_user_approval_status(settings_, "new@x.com", "Approved", "boss@x.com");
    auto approved = net::fetch_user_by_email(settings_, "new@x.com");
    EXPECT_EQ(record_text(*approved, "approved_by"), "boss@x.com");
    EXPECT_TRUE(net::authenticate_user(device("dev-n", "N"), "new@x.com", "pw-123456"));
}

TEST_P(ClientE2E, UsersPermissionsAndAppSettingsRoundTrip) {
    make_account("boss@x.com", "admin");
    make_account("worker@x.com", "user");
    sign_in("boss@x.com");

    auto users = net::fetch_users(settings_);
    // Exactly the two accounts made above, so the fixture must not leave accounts of its own.
    EXPECT_EQ(emails_of(users), (std::set<std::string>{"boss@x.com", "worker@x.com"}));
    for (const auto& user : users) EXPECT_FALSE(user.contains("password_hash"));

    // Address and role are trimmed, and the role is stored in lower case: " Moderate " becomes
    // "moderate".
    net::update_user_role(settings_, " worker@x.com ", " Moderate ");
    EXPECT_EQ(record_text(*net::fetch_user_by_email(settings_, "worker@x.com"), "role"), "moderate");
    // The spaces around the password are sent in both the change and the sign-in, so the two have
    // to treat them alike.
    net::update_user_password(settings_, "worker@x.com", " new pass 1 ");
    EXPECT_FALSE(net::authenticate_user(device("dev-w", "W"), "worker@x.com", "secret-pass"));
    EXPECT_TRUE(net::authenticate_user(device("dev-w", "W"), "worker@x.com", " new pass 1 "));
    // The list is matched after trimming and lowering the case, and an address without an account
    // does not make the call fail.
    net::delete_users(settings_, Json::array({" WORKER@x.com ", "ghost@x.com"}));
    EXPECT_FALSE(net::fetch_user_by_email(settings_, "worker@x.com"));

    Record permissions = net::fetch_permission_settings(settings_);
    ASSERT_TRUE(permissions["role_defaults"].is_object());
    // Checked before it is switched, so the true read back later can only come from the save.
    EXPECT_EQ(permissions["role_defaults"]["user"]["actions"]["action.bom.delete"], false);
    permissions["role_defaults"]["user"]["actions"]["action.bom.delete"] = true;
    // This address has no account; an override for it is stored all the same.
    permissions["user_overrides"]["someone@x.com"] = {{"role_hint", "user"},
                                                       {"actions", {{"action.samples.delete", true}}}};
    Record saved = net::save_permission_settings(settings_, permissions);
    EXPECT_EQ(saved["role_defaults"]["user"]["actions"]["action.bom.delete"], true);
    Record reread = net::fetch_permission_settings(settings_);
    // Compared with same(), because a store may return the keys in another order.
    EXPECT_TRUE(same(reread, saved));
    EXPECT_EQ(reread["user_overrides"]["someone@x.com"]["actions"]["action.samples.delete"], true);

    // One value for most kinds of JSON. False, null and the empty string are here because a
    // careless check for a missing value would take them for unset.
    const std::pair<const char*, Json> values[] = {
        {"theme", {{"accent", "#123456"}, {"sizes", {1, 2, 3}}}},
        {"recent_styles", Json::array({"AB1", nullptr, 2.5, Json::object()})},
        {"greeting", "Xin chào ✓ \"quoted\" \\ back"},
        {"count", 42},
        {"ratio", 0.125},
        {"enabled", false},
        {"cleared", nullptr},
        {"empty", ""},
    };
    // All values are saved before the first is read back, so a key that overwrote another would
    // show up in the second loop.
    for (const auto& [key, value] : values) EXPECT_TRUE(same(net::save_app_setting(settings_, key, value), value)) << key;
    for (const auto& [key, value] : values) {
        auto read = net::fetch_app_setting(settings_, key, Json("unset"));
        // A stored null is still a value: for "cleared" the result holds JSON null, not the
        // "unset" fallback.
        ASSERT_TRUE(read) << key;
        EXPECT_TRUE(same(*read, value)) << key;
    }
    net::save_app_setting(settings_, " count ", 43);  // keys are trimmed; a save replaces the value
    // " count " and "count" are one key, so 43 has replaced 42.
    EXPECT_EQ(net::fetch_app_setting(settings_, "count"), Json(43));
    EXPECT_EQ(net::fetch_app_setting(settings_, "never-set", Json("fallback")), Json("fallback"));
    // Without a fallback a missing key gives an empty result.
    EXPECT_FALSE(net::fetch_app_setting(settings_, "never-set"));
    // A key of spaces is empty once trimmed, and the server refuses it.
    EXPECT_EQ(failure_of([&] { net::save_app_setting(settings_, "  ", 1); }), "HTTP 400: Setting key is required.");
}

// ---------------------------------------------------------------- records

TEST_P(ClientE2E, TechPackRecordsPatchesAndHiddenStyles) {
    make_account("a@x.com", "moderate");
    sign_in("a@x.com");
    // The style is written "ab-1" on purpose. The server stores it as AB1, in capitals and without
    // the hyphen, and the calls below use other spellings of the same style.
    Record base = {{"style_code", "ab-1"},
                   {"header", {{"season", "SS26"}, {"buyer", "North"}}},
                   {"measurements", {{"chest", {{"S", 50}, {"M", 52}}}}},
                   {"sizes", Json::array({"S", "M"})},
                   {"status", "draft"},
                   {"remark", "first"}};
    Record stored = net::save_tech_pack_record(settings_, base);
    EXPECT_EQ(record_text(stored, "style_code"), "AB1");

    // Each entry tries one rule: a map that changes one key and adds another, a map two levels
    // deep, a list, a plain value, a null, and a field the record did not have.
    Record changes = {{"header", {{"buyer", "South"}, {"fit", "slim"}}},
                      {"measurements", {{"chest", {{"M", 53}}}}},
                      {"sizes", Json::array({"L"})},
                      {"status", "approved"},
                      {"remark", nullptr},
                      {"colors", {{"navy", true}}}};
    // " ab 1 " comes down to AB1 too, so the patch finds the stored record.
    Record patched = net::save_tech_pack_record_patch(settings_, " ab 1 ", changes);
    // Maps merge key by key at every depth; lists, plain values and null replace.
    const std::pair<Json::json_pointer, Json> expected[] = {
        {Json::json_pointer("/style_code"), "AB1"},
        {Json::json_pointer("/header"), {{"season", "SS26"}, {"buyer", "South"}, {"fit", "slim"}}},
        {Json::json_pointer("/measurements/chest"), {{"S", 50}, {"M", 53}}},
        {Json::json_pointer("/sizes"), Json::array({"L"})},
        {Json::json_pointer("/status"), "approved"},
        {Json::json_pointer("/remark"), nullptr},
        {Json::json_pointer("/colors"), {{"navy", true}}},
    };
    auto records = net::fetch_tech_pack_records(settings_);
    // One record: the other spelling of the style did not create a second.
    ASSERT_EQ(records.size(), 1u);
    for (const auto& [pointer, value] : expected) {
        // The "missing" default makes a lost field fail the comparison without throwing. It also
        // tells the null in "remark" apart from a field that was removed.
        EXPECT_TRUE(same(patched.value(pointer, Json("missing")), value)) << pointer.to_string() << " in the reply";
        EXPECT_TRUE(same(records[0].value(pointer, Json("missing")), value)) << pointer.to_string() << " as stored";
    }
    // " - " has nothing left once spaces and hyphens are removed, so it counts as no style code.
    EXPECT_EQ(failure_of([&] { net::save_tech_pack_record_patch(settings_, " - ", {{"x", 1}}); }),
              "HTTP 400: Style code is required.");
    EXPECT_EQ(failure_of([&] { net::save_tech_pack_record(settings_, {{"status", "no style"}}); }),
              "HTTP 400: Style code is required.");

    // A whole-collection save replaces the library; a repeated style keeps the later entry.
    auto library = net::save_tech_pack_records(
        settings_, {{{"style_code", "cd2"}, {"v", 1}}, {{"style_code", "EF3"}}, {{"style_code", "CD-2"}, {"v", 2}}});
    // Three entries are sent, but "cd2" and "CD-2" are both CD2, so two are kept and the one with
    // v 2 wins.
    EXPECT_EQ(library.size(), 2u);
    std::map<std::string, Record> by_style;
    for (const auto& row : net::fetch_tech_pack_records(settings_)) by_style[record_text(row, "style_code")] = row;
    EXPECT_EQ(by_style.size(), 2u);
    // AB1 was not in the list sent, so the replacement removed it.
    EXPECT_EQ(by_style.count("AB1"), 0u);
    EXPECT_EQ(by_style["CD2"]["v"], 2);

    auto hidden = net::save_tech_pack_hidden_styles(settings_, {" ab-1 ", "", "cd2", "AB1"});
    // " ab-1 " and "AB1" are one style and the empty entry is dropped, which leaves two of the
    // four.
    EXPECT_EQ(hidden, (std::vector<std::string>{"AB1", "CD2"}));
    EXPECT_EQ(net::fetch_tech_pack_hidden_styles(settings_), hidden);
    // An empty list is a valid save and clears the hidden styles.
    EXPECT_TRUE(net::save_tech_pack_hidden_styles(settings_, {}).empty());
    EXPECT_TRUE(net::fetch_tech_pack_hidden_styles(settings_).empty());
}

// Each patch has to read, merge and write the record without another coming in between. If two
// read the same state, the later write would drop the earlier one's field.
TEST_P(ClientE2E, ConcurrentPatchesOfOneStyleLoseNoField) {
    make_account("a@x.com", "user");
    sign_in("a@x.com");
    // The threads all merge into this one map, so their patches really compete for the same field.
    net::save_tech_pack_record(settings_, {{"style_code", "AB1"}, {"fields", Json::object()}});
    constexpr int THREADS = 8;
    constexpr int PATCHES = 6;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds because the threads are joined before the test ends.
        // They share the one session token.
        threads.emplace_back([&, t] {
            for (int p = 0; p < PATCHES; ++p) {
                // No two patches use the same key: thread 3, patch 5 writes "k3_5" with the value
                // 305.
                std::string key = "k" + std::to_string(t) + "_" + std::to_string(p);
                // An exception leaving a thread function would end the whole process, so it is
                // counted here and checked after the join.
                try {
                    net::save_tech_pack_record_patch(settings_, "AB1", {{"fields", {{key, t * 100 + p}}}});
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    auto records = net::fetch_tech_pack_records(settings_);
    ASSERT_EQ(records.size(), 1u);
    const Json& fields = records[0]["fields"];
    // 8 threads with 6 patches give 48 fields; a smaller number means updates were lost.
    EXPECT_EQ(fields.size(), static_cast<std::size_t>(THREADS * PATCHES));
    for (int t = 0; t < THREADS; ++t)
        for (int p = 0; p < PATCHES; ++p)
            EXPECT_EQ(fields.value("k" + std::to_string(t) + "_" + std::to_string(p), Json()), t * 100 + p);
}

TEST_P(ClientE2E, SampleRecordsAndTheirDeleteRight) {
    make_account("boss@x.com", "admin");
    make_account("worker@x.com", "user");
    std::string boss = sign_in("boss@x.com");
    // The worker signs in last, so the calls up to the first switch run as the worker. The
    // administrator's session stays valid, as it belongs to another account.
    std::string worker = sign_in("worker@x.com");

    // The request carries no status. The record comes back as "done" with its finishing date, and
    // "ab 1" comes back as style code AB1.
    Record saved = net::save_sample_record(
        settings_, {{"style", "ab 1"}, {"request_number", "R-1"}, {"color", "Navy"}, {"finishing_date", "2026-01-02"}});
    std::string id = record_text(saved, "record_id");
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(record_text(saved, "style_code"), "AB1");
    EXPECT_EQ(record_text(saved, "product_status"), "done");
    // The record goes back with the id it was given, so the save changes it and does not add a
    // second one.
    saved["color"] = "Black";
    net::save_sample_record(settings_, saved);
    auto listed = net::fetch_sample_records(settings_);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(record_text(listed[0], "record_id"), id);
    EXPECT_EQ(record_text(listed[0], "color"), "Black");

    // Replacing the whole list drops the first record: that needs the delete right.
    net::RecordList two = {{{"record_id", "S-1"}, {"style", "CD2"}}, {{"record_id", "S-2"}, {"style", "EF3"}}};
    // The list leaves out the stored record, and the server treats that as deleting it, so saving
    // a list is not a way round the delete right.
    EXPECT_TRUE(starts_with(failure_of([&] { net::save_sample_records(settings_, two); }), "HTTP 403"));
    net::set_session_token(boss);
    auto replaced = net::save_sample_records(settings_, two);
    EXPECT_EQ(replaced.size(), 2u);
    net::set_session_token(worker);
    std::set<std::string> ids;
    for (const auto& row : net::fetch_sample_records(settings_)) ids.insert(record_text(row, "record_id"));
    EXPECT_EQ(ids, (std::set<std::string>{"S-1", "S-2"}));

    EXPECT_TRUE(starts_with(failure_of([&] { net::delete_sample_record(settings_, "S-1"); }), "HTTP 403"));
    net::set_session_token(boss);
    EXPECT_EQ(net::delete_sample_record(settings_, " S-1 ")["deleted_count"], 1);
    // Deleting a record that is already gone is not an error; the count of 0 tells the caller.
    EXPECT_EQ(net::delete_sample_record(settings_, "S-1")["deleted_count"], 0);
    EXPECT_EQ(net::fetch_sample_records(settings_).size(), 1u);
}

TEST_P(ClientE2E, BomItemsAndTheDeleteRightGrantedByPermissions) {
    make_account("boss@x.com", "admin");
    make_account("worker@x.com", "user");
    std::string boss = sign_in("boss@x.com");
    std::string worker = sign_in("worker@x.com");

    // A version is given, but item code and item name are missing.
    EXPECT_EQ(failure_of([&] { net::save_bom_item(settings_, {{"style_code", "AB1"}, {"bom_version", "V1"}}); }),
              "HTTP 400: Style code, item code and item name are required.");
    Record item = net::save_bom_item(settings_, {{"style_code", "ab1"},
                                                 {"bom_version", "V1"},
                                                 {"item_code", "F-01"},
                                                 {"item_name", "Shell fabric"},
                                                 {"qty_per_garment", "1.25"}});
    std::string id = record_text(item, "item_id");
    ASSERT_FALSE(id.empty());
    // The request named neither an item id nor a BOM id; both are in the stored item.
    EXPECT_FALSE(record_text(item, "bom_id").empty());
    // Quantities travel as text, so "1.5" is expected back exactly as sent.
    item["qty_per_garment"] = "1.5";
    net::save_bom_item(settings_, item);
    auto items = net::fetch_bom_items(settings_);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(record_text(items[0], "qty_per_garment"), "1.5");
    EXPECT_EQ(record_text(items[0], "item_name"), "Shell fabric");

    EXPECT_TRUE(starts_with(failure_of([&] { net::delete_bom_item(settings_, id); }), "HTTP 403"));
    net::set_session_token(boss);
    // The settings are saved as a whole, so they are fetched first and the override is added to
    // them; sending the override alone would leave out the rest.
    Record permissions = net::fetch_permission_settings(settings_);
    permissions["user_overrides"]["worker@x.com"] = {{"role_hint", "user"}, {"actions", {{"action.bom.delete", true}}}};
    net::save_permission_settings(settings_, permissions);
    // The worker's earlier token is used again, so the new right has to apply to a running session
    // without another sign-in.
    net::set_session_token(worker);
    EXPECT_EQ(net::delete_bom_item(settings_, id)["deleted_count"], 1);
    EXPECT_TRUE(net::fetch_bom_items(settings_).empty());
}

TEST_P(ClientE2E, EmployeesAttendanceAndCheckInOut) {
    // Used at the end of the test, as an account that no employee record belongs to.
    make_account("plain@x.com", "user");
    make_account("worker@x.com", "moderate");
    sign_in("worker@x.com");

    Record employee = net::create_hr_employee(settings_, {{"employee_id", "emp 7"},
                                                          {"full_name", "Mai Tran"},
                                                          {"user_email", "worker@x.com"},
                                                          {"department", "Sewing"}});
    // Employee ids are brought to one form: "emp 7" loses its space, goes to capitals and has its
    // number filled up to three digits.
    EXPECT_EQ(record_text(employee, "employee_id"), "EMP007");
    EXPECT_EQ(failure_of([&] { net::create_hr_employee(settings_, {{"full_name", "No Id"}}); }),
              "HTTP 400: Employee ID is required.");
    // This employee has no user address, so nobody can claim it as their own in the last case.
    net::create_hr_employee(settings_, {{"employee_id", "EMP008"}, {"full_name", "An Le"}});
    EXPECT_EQ(net::fetch_hr_employees(settings_).size(), 2u);

    // A complete day with a fixed date, stored directly. The check-ins below use the current day
    // instead.
    Record day = net::create_hr_attendance_record(settings_, {{"attendance_id", "ATT-1"},
                                                              {"employee_id", "EMP008"},
                                                              {"work_date", "2026-01-05"},
                                                              {"check_in_at", "2026-01-05 08:00:00"},
                                                              {"check_out_at", "2026-01-05 17:00:00"}});
    EXPECT_EQ(record_text(day, "employee_id"), "EMP008");
    EXPECT_EQ(failure_of([&] { net::create_hr_attendance_record(settings_, {{"employee_id", "EMP008"}}); }),
              "HTTP 400: Work Date is required.");
    auto days = net::fetch_hr_attendance_records(settings_);
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(record_text(days[0], "check_out_at"), "2026-01-05 17:00:00");

    // Has to run before the check-in: with nothing recorded for today there is no entry to close.
    expect_refusals({
        {"check-out before check-in", [&](const Record& s) { net::hr_attendance_check_out(s, "EMP007"); },
         "HTTP 400: This employee has not checked in today."},
    });
    Record in = net::hr_attendance_check_in(settings_, " emp7 ");
    EXPECT_EQ(record_text(in, "employee_id"), "EMP007");
    EXPECT_FALSE(record_text(in, "check_in_at").empty());
    EXPECT_TRUE(record_text(in, "check_out_at").empty());
    Record out = net::hr_attendance_check_out(settings_, "EMP007");
    // The check-out completes the entry opened by the check-in and leaves its time as it was.
    EXPECT_EQ(record_text(out, "check_in_at"), record_text(in, "check_in_at"));
    EXPECT_FALSE(record_text(out, "check_out_at").empty());
    // With both times set, a repeat of either call is refused with its own message.
    expect_refusals({
        {"second check-in", [&](const Record& s) { net::hr_attendance_check_in(s, "EMP007"); },
         "HTTP 400: This employee has already checked in today."},
        {"second check-out", [&](const Record& s) { net::hr_attendance_check_out(s, "EMP007"); },
         "HTTP 400: This employee has already checked out today."},
    });
    // ATT-1 and today's entry for EMP007; the refused calls added none.
    EXPECT_EQ(net::fetch_hr_attendance_records(settings_).size(), 2u);

    // Another account's employee is not a plain user's to check in.
    sign_in("plain@x.com");
    // The expected 403 is about whose employee it is. EMP008 has not been checked in through this
    // test, so a repeated check-in is not the reason.
    expect_refusals({
        {"another actor", [&](const Record& s) { net::hr_attendance_check_in(s, "EMP008"); }, "HTTP 403"},
    });
}

// The check for an entry of today and the creation of one have to happen as a single step.
// Otherwise several threads could all find nothing and each add an entry.
TEST_P(ClientE2E, ConcurrentCheckInsOfOneEmployeeSucceedOnce) {
    make_account("worker@x.com", "moderate");
    sign_in("worker@x.com");
    net::create_hr_employee(settings_, {{"employee_id", "EMP001"}, {"full_name", "Mai Tran"}});
    constexpr int THREADS = 6;
    std::atomic<int> succeeded{0};
    // Sized in advance, and each thread writes to its own slot, so no lock is needed. A slot left
    // empty means that thread was refused.
    std::vector<std::string> times(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            try {
                times[t] = record_text(net::hr_attendance_check_in(settings_, "EMP001"), "check_in_at");
                ++succeeded;
            } catch (const std::exception&) {
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The other five calls fail, which is expected, so their exceptions are dropped in the
    // threads.
    EXPECT_EQ(succeeded.load(), 1);
    auto days = net::fetch_hr_attendance_records(settings_);
    ASSERT_EQ(days.size(), 1u);
    std::string first;
    for (const auto& t : times)
        if (!t.empty()) first = t;
    // The stored time must be the one the successful call was told, so no refused call has
    // overwritten it.
    EXPECT_EQ(record_text(days[0], "check_in_at"), first);
}

// ---------------------------------------------------------------- files

TEST_P(ClientE2E, SharedFileUploadComesBackByteForByte) {
    make_account("a@x.com", "user");
    sign_in("a@x.com");
    std::string content;
    // 131 is odd, so the values run through all 256 bytes before repeating: 0, 131, 6 and so on.
    // Zero bytes and line breaks are among them, which would show any handling of the content as
    // text.
    for (int i = 0; i < 300000; ++i) content.push_back(static_cast<char>((i * 131) % 256));
    // The space, # and % have a meaning in URLs or must be escaped there. The reply has to give
    // the name unchanged, and the returned address has to work.
    fs::path file = local_file("swatch #1 100%.png", content);

    Record reply = net::upload_shared_file(settings_, file, "tech-pack-images");
    EXPECT_EQ(reply["bucket"], "tech-pack-images");
    EXPECT_EQ(reply["filename"], "swatch #1 100%.png");
    EXPECT_EQ(reply["size"], content.size());
    std::string url = record_text(reply, "url");
    ASSERT_TRUE(starts_with(url, "http://127.0.0.1:" + std::to_string(port_) + "/shared/tech-pack-images/")) << url;
    net::HttpRequest request;
    request.url = url;
    auto served = net::open_url(request, 10);
    EXPECT_EQ(served.body.size(), content.size());
    // Compared inside EXPECT_TRUE so that a failure does not print 300,000 bytes; the size check
    // above gives the first hint.
    EXPECT_TRUE(served.body == content);

    // The default bucket, and a missing local file fails before any request.
    EXPECT_EQ(net::upload_shared_file(settings_, local_file("b.txt", "x"), " ")["bucket"], "uploads");
    fs::path missing = dir_.path() / "local" / "missing.png";
    // The text has no HTTP status, because the failure comes from the client itself.
    EXPECT_EQ(failure_of([&] { net::upload_shared_file(settings_, missing); }), "File not found: " + missing.string());
}

TEST_P(ClientE2E, FolderExplorerCreateUploadListDownloadDelete) {
    make_account("boss@x.com", "admin");
    make_account("mod@x.com", "moderate");
    std::string moderator = sign_in("mod@x.com");
    // The administrator signs in last and is therefore the one acting until the token is switched
    // near the end.
    std::string boss = sign_in("boss@x.com");
    const std::string me = "boss@x.com";

    // The name is trimmed, which is why creating "docs" next finds it taken.
    net::create_server_folder(settings_, me, "", " docs ");
    EXPECT_EQ(failure_of([&] { net::create_server_folder(settings_, me, "", "docs"); }),
              "HTTP 409: Folder already exists.");
    net::upload_server_file(settings_, me, "/docs", local_file("a.txt", "first"));
    // The local a.txt now holds "second", but without the overwrite flag the server keeps "first".
    EXPECT_EQ(failure_of([&] { net::upload_server_file(settings_, me, "/docs", local_file("a.txt", "second")); }),
              "HTTP 409: File already exists.");
    net::upload_server_file(settings_, me, "/docs", local_file("a.txt", "second"), true);
    // The last argument is a path below the target folder; the missing "sub" is created on the
    // way.
    Record nested = net::upload_server_file(settings_, me, "/docs", local_file("b.pdf", "%PDF"), false, "sub/b.pdf");
    EXPECT_EQ(nested["path"], "/docs/sub/b.pdf");

    Record listing = net::fetch_folder_contents(settings_, me, " /docs ");
    EXPECT_EQ(listing["path"], "/docs");
    // The listing covers one level: b.pdf is not in it, just the folder that holds it.
    ASSERT_EQ(listing["folders"].size(), 1u);
    EXPECT_EQ(listing["folders"][0]["path"], "/docs/sub");
    ASSERT_EQ(listing["files"].size(), 1u);
    EXPECT_EQ(listing["files"][0]["name"], "a.txt");
    // "second" has six characters and "first" five, so the size shows that the overwrite took
    // place.
    EXPECT_EQ(listing["files"][0]["size"], 6);

    fs::path target = dir_.path() / "download" / "a.txt";
    EXPECT_EQ(net::download_server_file(settings_, "/docs/a.txt", target, me), target);
    EXPECT_EQ(read_file(target).value_or(""), "second");
    // A failed download leaves the earlier file as it was.
    EXPECT_TRUE(starts_with(failure_of([&] { net::download_server_file(settings_, "/docs/none.txt", target, me); }),
                            "HTTP 404"));
    EXPECT_EQ(read_file(target).value_or(""), "second");

    // Overwrite keeps the folder and what the upload does not replace.
    net::create_server_folder(settings_, me, "/docs", "sub", true);
    EXPECT_TRUE(fs::exists(dir_.path() / "root" / "docs" / "sub" / "b.pdf"));
    net::delete_server_path(settings_, me, "/docs/a.txt");
    EXPECT_TRUE(net::fetch_folder_contents(settings_, me, "/docs")["files"].empty());

    // The explorer is the administrator's, for the signed-in account only.
    EXPECT_TRUE(starts_with(failure_of([&] { net::fetch_folder_contents(settings_, "mod@x.com", "/docs"); }),
                            "HTTP 403"));
    net::set_session_token(moderator);
    // The moderator gives the right address this time and is refused for the role.
    EXPECT_TRUE(starts_with(failure_of([&] { net::fetch_folder_contents(settings_, "mod@x.com", "/docs"); }),
                            "HTTP 403"));
    EXPECT_TRUE(starts_with(failure_of([&] { net::delete_server_path(settings_, "mod@x.com", "/docs"); }), "HTTP 403"));
    // Looked up on disk, as the moderator's refused delete named this folder.
    EXPECT_TRUE(fs::exists(dir_.path() / "root" / "docs"));
    (void)boss;
}

TEST_P(ClientE2E, FolderPathsCannotLeaveTheRoot) {
    make_account("boss@x.com", "admin");
    sign_in("boss@x.com");
    const std::string me = "boss@x.com";
    fs::path root = dir_.path() / "root";
    // A real folder beside the root, so a path that got out would find something there. With
    // nothing to find, a refusal would prove less.
    fs::path outside = dir_.path() / "outside";
    fs::create_directories(outside);
    write_text_file(outside / "secret.txt", "secret");
    net::create_server_folder(settings_, me, "", "docs");
    // A path through this link contains no "..", so checking the text of the path is not enough;
    // the server has to resolve where it leads.
    fs::create_directory_symlink(outside, root / "docs" / "link");
    fs::path upload = local_file("evil.txt", "evil");
    fs::path target = dir_.path() / "download" / "got.txt";
    const std::string absolute_secret = (outside / "secret.txt").string();

    // The cases try reading, deleting, creating and uploading. "/docs/../../outside" goes down one
    // level and up two, ending beside the root, and the same route is tried with backslashes and
    // in the relative path of an upload.
    expect_refusals({
        {"list ..", [&](const Record& s) { net::fetch_folder_contents(s, me, ".."); }, "HTTP 400"},
        {"list nested ..", [&](const Record& s) { net::fetch_folder_contents(s, me, "/docs/../../outside"); }, "HTTP 400"},
        {"list backslash", [&](const Record& s) { net::fetch_folder_contents(s, me, "docs\\..\\..\\outside"); }, "HTTP 400"},
        {"list link", [&](const Record& s) { net::fetch_folder_contents(s, me, "/docs/link"); }, "HTTP 400"},
        {"download ..", [&](const Record& s) { net::download_server_file(s, "../outside/secret.txt", target, me); },
         "HTTP 400"},
        {"download through link", [&](const Record& s) { net::download_server_file(s, "/docs/link/secret.txt", target, me); },
         "HTTP 400"},
        // An absolute path names a place below the root, never the machine's own file.
        {"download absolute", [&](const Record& s) { net::download_server_file(s, absolute_secret, target, me); },
         "HTTP 404"},
        {"delete ..", [&](const Record& s) { net::delete_server_path(s, me, "/docs/../../outside"); }, "HTTP 400"},
        {"delete link target", [&](const Record& s) { net::delete_server_path(s, me, "/docs/link/secret.txt"); },
         "HTTP 400"},
        {"delete the root", [&](const Record& s) { net::delete_server_path(s, me, "/"); }, "HTTP 400"},
        {"folder in ..", [&](const Record& s) { net::create_server_folder(s, me, "/..", "x"); }, "HTTP 400"},
        {"folder named ..", [&](const Record& s) { net::create_server_folder(s, me, "/docs", ".."); }, "HTTP 400"},
        {"folder name with a path", [&](const Record& s) { net::create_server_folder(s, me, "/docs", "a/../../x"); },
         "HTTP 400"},
        {"upload into ..", [&](const Record& s) { net::upload_server_file(s, me, "/docs/../..", upload); }, "HTTP 400"},
        {"upload into link", [&](const Record& s) { net::upload_server_file(s, me, "/docs/link", upload); }, "HTTP 400"},
        {"upload relative ..", [&](const Record& s) { net::upload_server_file(s, me, "/docs", upload, true, "../../evil.txt"); },
         "HTTP 400"},
    });
    // A refused download must not leave a file behind.
    EXPECT_FALSE(fs::exists(target));
    // Unchanged content shows that neither delete case reached through ".." or the link.
    EXPECT_EQ(read_file(outside / "secret.txt").value_or(""), "secret");
    // Where the upload through the link would have landed.
    EXPECT_FALSE(fs::exists(outside / "evil.txt"));
    // Both "/docs/../.." and "../../evil.txt" below /docs lead here, one level above the root.
    EXPECT_FALSE(fs::exists(dir_.path() / "evil.txt"));
    // Where creating "x" in "/.." would have put the folder.
    EXPECT_FALSE(fs::exists(dir_.path() / "x"));
    // The root and its content outlived the attempt to delete "/".
    EXPECT_TRUE(fs::exists(root / "docs"));
}

// Runs the tests above once for each store the suite is set up with.
MORAVEL_STORE_TEST_SUITE(ClientE2E);
