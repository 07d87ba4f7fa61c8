/*
 * Tests accounts, their rights, sign-in sessions and password reset tokens by calling the store's
 * functions directly on a database that SetUp initialises. An account goes from registration
 * through approval to sign-in, and most tests take that path through the approved() helper.
 * Refused input comes back as an AccountError, whose whole text is compared, so a reworded message
 * fails here. SQL is used for what those functions do not offer, such as a session already past
 * its expiry or an older trigger. The password hash test needs no database.
 */
#include "core/ids.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "store/permissions_store.h"
#include "support/store_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace moravel;
using namespace moravel::store;

namespace {

// A call that does not throw fails the test, and so does one throwing another type: that is not
// caught here and reaches gtest. The failures are not fatal, so the remaining checks of a test
// still run.
void expect_account_error(const std::function<void()>& fn, const std::string& message) {
    try {
        fn();
        ADD_FAILURE() << "expected \"" << message << "\"";
    } catch (const AccountError& error) {
        EXPECT_EQ(std::string(error.what()), message);
    }
}

// Index 10 is the place right after a date of ten characters such as 2026-03-05, where the T of
// the ISO form belongs. The text carries no offset, so its reader has to take it as UTC. A
// negative duration gives a time in the past.
std::string utc_iso(std::chrono::system_clock::duration from_now) {
    std::string text = format_utc_time(std::chrono::system_clock::now() + from_now);
    text[10] = 'T';
    return text;
}

}  // namespace

TEST(PasswordHash, StoredFormVerifiesOnlyItsOwnPassword) {
    std::string first = hash_password("s3cret pässword");
    std::string second = hash_password("s3cret pässword");
    // The same password gives two forms, because a call without a salt takes a new one; both still
    // verify, as the form carries its salt.
    EXPECT_NE(first, second);
    EXPECT_TRUE(verify_password("s3cret pässword", first));
    EXPECT_TRUE(verify_password("s3cret pässword", second));
    EXPECT_FALSE(verify_password("s3cret password", first));
    // The form is the algorithm, the iteration count, the salt and the digest, joined by $. Salt
    // and digest are hex: 32 characters are 16 bytes, and 64 are the 32 bytes of SHA-256.
    auto fields = split(first, '$');
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0], "pbkdf2_sha256");
    EXPECT_EQ(fields[1], "200000");
    EXPECT_EQ(fields[2].size(), 32u);
    EXPECT_EQ(fields[3].size(), 64u);
    // A given salt and count reproduce the form (RFC 7914 test vector of PBKDF2-HMAC-SHA256).
    EXPECT_EQ(hash_password("passwd", "73616c74", 1),
              "pbkdf2_sha256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");

    std::string salt = fields[2];
    // A damaged form has to give false and not an exception: nothing at all, three fields, another
    // algorithm, a count with a letter, a count of 99999999999 that does not fit in 32 bits, a
    // salt that is not hex and a fifth field. The rest of the form is the valid one, so one part
    // is wrong at a time.
    EXPECT_FALSE(verify_password("s3cret pässword", ""));
    EXPECT_FALSE(verify_password("s3cret pässword", "pbkdf2_sha256$200000$" + salt));
    EXPECT_FALSE(verify_password("s3cret pässword", "md5$200000$" + salt + "$" + fields[3]));
    EXPECT_FALSE(verify_password("s3cret pässword", "pbkdf2_sha256$20x000$" + salt + "$" + fields[3]));
    EXPECT_FALSE(verify_password("s3cret pässword", "pbkdf2_sha256$99999999999$" + salt + "$" + fields[3]));
    EXPECT_FALSE(verify_password("s3cret pässword", "pbkdf2_sha256$200000$zz" + salt.substr(2) + "$" + fields[3]));
    EXPECT_FALSE(verify_password("s3cret pässword", "pbkdf2_sha256$200000$" + salt + "$" + fields[3] + "$x"));
}

// Gives each test an initialised store without accounts, on the database that its parameter names.
class Accounts : public test::StoreTest {
protected:
    void SetUp() override {
        test::StoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The six variables are overridden before init_db runs, and env_ keeps the overrides until
        // the fixture goes. The list and first-administrator tests rely on a store that starts
        // without accounts, whatever the machine has set.
        for (const char* name : {ADMIN_EMAIL_ENV, ADMIN_PASSWORD_ENV, MODERATOR_EMAIL_ENV, MODERATOR_PASSWORD_ENV,
                                 USER_EMAIL_ENV, USER_PASSWORD_ENV})
            env_.push_back(std::make_unique<test::ScopedEnv>(name, nullptr));
        InitDbOptions options;
        options.paths = make_runtime_paths(dir_.path(), dir_.path());
        init_db(db_path_, options);
    }

    // Registration leaves an account pending, so the approval has to follow before it can sign in.
    // The password is "pw-" and the email, which the tests use to sign in.
    void approved(const std::string& email, const std::string& role = "user") {
        register_user(db_path_, email, "pw-" + email, "", role);
        update_user_approval_status(db_path_, email, "approved", "boss@example.com");
    }

    // Runs in a transaction of its own, so the store call that follows sees the change.
    void run_sql(const std::string& sql, const Params& params = {}) {
        with_transaction(db_path_, [&](Connection& conn) { conn.execute(sql, params); });
    }

    std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

TEST_P(Accounts, RegistrationNormalisesTheEmailAndWaitsForApproval) {
    // The email is trimmed and lower-cased, the name only trimmed, and the role matched without
    // regard to case or spaces.
    UserRecord user = register_user(db_path_, "  Ann@Example.COM ", "pw1", "  Ann  ", " MODERATE ");
    EXPECT_EQ(user["email"], "ann@example.com");
    EXPECT_EQ(user["display_name"], "Ann");
    EXPECT_EQ(user["role"], "moderate");
    EXPECT_EQ(user["is_active"], 0);
    EXPECT_EQ(user["approval_status"], "pending");
    // The record handed out leaves the hash out; get_user_by_email, at the end of this test,
    // includes it.
    EXPECT_FALSE(user.contains("password_hash"));
    EXPECT_TRUE(user["id"].is_number_integer());

    // The duplicate is found after the email is normalised, so another spelling of it is no second
    // account.
    expect_account_error([&] { register_user(db_path_, "ANN@example.com", "pw2"); }, "This email is already registered.");
    expect_account_error([&] { register_user(db_path_, "   ", "pw2"); }, "Email is required.");
    expect_account_error([&] { register_user(db_path_, "bob@example.com", ""); }, "Password is required.");
    EXPECT_EQ(register_user(db_path_, "cy@example.com", "pw")["role"], "user");

    // The password is right, but a pending account cannot sign in. It gets no reset token either,
    // with the same text as for an unknown email.
    EXPECT_FALSE(authenticate_user(db_path_, "ann@example.com", "pw1"));
    expect_account_error([&] { create_password_reset_token(db_path_, "ann@example.com", utc_iso(std::chrono::hours(1))); },
                         "Account not found.");

    // Approval switches is_active on and records who approved it and when, the approver's email
    // normalised as well.
    UserRecord approved_user = update_user_approval_status(db_path_, " ANN@example.com", " Approved ", " Boss@Example.com");
    EXPECT_EQ(approved_user["is_active"], 1);
    EXPECT_EQ(approved_user["approved_by"], "boss@example.com");
    EXPECT_FALSE(approved_user["approved_at"].get<std::string>().empty());

    auto signed_in = authenticate_user(db_path_, " Ann@Example.com ", "pw1");
    ASSERT_TRUE(signed_in);
    EXPECT_EQ((*signed_in)["email"], "ann@example.com");
    EXPECT_FALSE(signed_in->contains("password_hash"));
    // A wrong password, an empty one and an unknown account give the same empty result, without an
    // exception.
    EXPECT_FALSE(authenticate_user(db_path_, "ann@example.com", "wrong"));
    EXPECT_FALSE(authenticate_user(db_path_, "ann@example.com", ""));
    EXPECT_FALSE(authenticate_user(db_path_, "nobody@example.com", "pw1"));
    EXPECT_EQ(create_password_reset_token(db_path_, "ann@example.com", utc_iso(std::chrono::hours(1))).size(), 43u);

    auto row = get_user_by_email(db_path_, "ANN@example.com ");
    ASSERT_TRUE(row);
    EXPECT_TRUE(verify_password("pw1", (*row)["password_hash"].get<std::string>()));
    EXPECT_FALSE(get_user_by_email(db_path_, ""));
}

// The refused calls come first and the old password is then tried, so a refusal that had still
// written a new one would show.
TEST_P(Accounts, UpdatesCheckTheirInputAndLeaveTheAccountUnchangedOnFailure) {
    approved("ann@example.com");
    struct Case {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { update_user_password(db_path_, "", "x"); }, "Email is required."},
        {[&] { update_user_password(db_path_, "ann@example.com", ""); }, "New password is required."},
        {[&] { update_user_password(db_path_, "zed@example.com", "x"); }, "Account not found."},
        {[&] { update_user_role(db_path_, " ", "admin"); }, "Email is required."},
        {[&] { update_user_role(db_path_, "ann@example.com", "owner"); }, "Invalid role."},
        {[&] { update_user_role(db_path_, "zed@example.com", "admin"); }, "Account not found."},
        {[&] { update_user_active_status(db_path_, "", true); }, "Email is required."},
        {[&] { update_user_active_status(db_path_, "zed@example.com", true); }, "Account not found."},
        {[&] { update_user_approval_status(db_path_, "", "approved"); }, "Email is required."},
        {[&] { update_user_approval_status(db_path_, "ann@example.com", "maybe"); }, "Invalid approval status."},
        {[&] { update_user_approval_status(db_path_, "zed@example.com", "approved"); }, "Account not found."},
    };
    for (const auto& c : cases) expect_account_error(c.call, c.message);
    EXPECT_TRUE(authenticate_user(db_path_, "ann@example.com", "pw-ann@example.com"));

    // A blank role means user, while an unknown one such as owner was refused above.
    EXPECT_EQ(update_user_role(db_path_, "ann@example.com", " ")["role"], "user");
    EXPECT_EQ(update_user_role(db_path_, "ann@example.com", " Admin")["role"], "admin");
    update_user_password(db_path_, "ann@example.com", "new-pw");
    EXPECT_FALSE(authenticate_user(db_path_, "ann@example.com", "pw-ann@example.com"));
    EXPECT_TRUE(authenticate_user(db_path_, "ann@example.com", "new-pw"));

    // approved_at is read before the rejection, which replaces approved_by and switches the
    // account off but keeps the time of the approval.
    std::string approved_at = get_user_by_email(db_path_, "ann@example.com").value()["approved_at"];
    UserRecord rejected = update_user_approval_status(db_path_, "ann@example.com", "rejected", "mod@example.com");
    EXPECT_EQ(rejected["is_active"], 0);
    EXPECT_EQ(rejected["approved_by"], "mod@example.com");
    EXPECT_EQ(rejected["approved_at"], approved_at);
    // Switching the flag on does not make a rejected account able to sign in.
    EXPECT_EQ(update_user_active_status(db_path_, "ann@example.com", true)["is_active"], 1);
    // Signing in needs both the flag and the approval. Here the flag is on and the status
    // rejected; at the end of the test the status is approved and the flag off, and neither lets
    // the user in.
    EXPECT_FALSE(authenticate_user(db_path_, "ann@example.com", "new-pw"));
    // A blank status means pending, and it switches the account off again although the flag was
    // set just before.
    EXPECT_EQ(update_user_approval_status(db_path_, "ann@example.com", "")["approval_status"], "pending");
    EXPECT_EQ(get_user_by_email(db_path_, "ann@example.com").value()["is_active"], 0);
    update_user_approval_status(db_path_, "ann@example.com", "approved");
    update_user_active_status(db_path_, "ann@example.com", false);
    EXPECT_FALSE(authenticate_user(db_path_, "ann@example.com", "new-pw"));
}

// Pending accounts come first, then approved, then rejected; within a status admin, moderate,
// user; then by email. So a rejected administrator stands behind an approved user, and a-admin
// before b-admin although it was registered later.
TEST_P(Accounts, ListOrdersByApprovalThenRoleThenEmail) {
    approved("b-admin@example.com", "admin");
    approved("a-user@example.com");
    approved("mod@example.com", "moderate");
    register_user(db_path_, "pending@example.com", "pw");
    approved("rejected-admin@example.com", "admin");
    update_user_approval_status(db_path_, "rejected-admin@example.com", "rejected");
    approved("a-admin@example.com", "admin");
    std::vector<std::string> emails;
    for (const auto& user : list_users(db_path_)) emails.push_back(user["email"]);
    EXPECT_EQ(emails, (std::vector<std::string>{"pending@example.com", "a-admin@example.com", "b-admin@example.com",
                                                "mod@example.com", "a-user@example.com",
                                                "rejected-admin@example.com"}));
}

TEST_P(Accounts, DeletingAccountsTakesTheirOverridesSessionsAndTokens) {
    approved("ann@example.com");
    approved("bob@example.com");
    // Overrides are kept by email, apart from the account's own row, so a delete has to remove
    // them as well.
    save_permission_settings_to_db(db_path_, {{"user_overrides", {{"ann@example.com", Json::object()},
                                                                  {"bob@example.com", Json::object()}}}});
    start_user_session(db_path_, "ann@example.com", "pc-1");
    std::string token = create_password_reset_token(db_path_, "ann@example.com", utc_iso(std::chrono::hours(1)));
    // The emails are normalised, and an unknown or empty one is passed over without stopping the
    // rest. An empty list is accepted too.
    delete_users(db_path_, {" ANN@example.com", "ghost@example.com", ""});
    delete_users(db_path_, {});
    EXPECT_FALSE(get_user_by_email(db_path_, "ann@example.com"));
    EXPECT_TRUE(get_user_by_email(db_path_, "bob@example.com"));
    Json overrides = load_permission_settings_from_db(db_path_)["user_overrides"];
    EXPECT_FALSE(overrides.contains("ann@example.com"));
    EXPECT_TRUE(overrides.contains("bob@example.com"));
    EXPECT_FALSE(get_password_reset_token(db_path_, token));
    // The token is wrong as well, but a missing session is reported first. An ended one would say
    // "Session has ended." instead, so this text shows that the row itself is gone.
    expect_account_error([&] { heartbeat_user_session(db_path_, "ann@example.com", "pc-1", "t"); }, "Session not found.");
}

// The rights read with an account are its own, and follow every change of
// the stored rows, also a change back to what they held before.
TEST_P(Accounts, TheRightsReadWithAnAccountFollowItsStoredRows) {
    approved("ann@example.com");
    approved("bob@example.com");
    // Taken with empty settings, these are the defaults a user has while nothing is stored for the
    // role.
    const Json user_defaults = get_role_default_map(Json::object(), "user");
    // A switch set against the role's default, in rows of the same text for both.
    const bool set = !user_defaults["action.bom.delete"].get<bool>();
    // Both accounts get the same override text, so rights mixed up between them would not show in
    // the first loop; they do once one override is removed below.
    const Json alike = {{"role_hint", "user"}, {"modules", Json::object()}, {"actions", {{"action.bom.delete", set}}}};
    save_permission_settings_to_db(db_path_, {{"user_overrides", {{"ann@example.com", alike}, {"bob@example.com", alike}}}});
    // The account and its permissions are read in one read transaction, so they belong to the same
    // state of the store. An unknown account gives a null Json.
    auto read = [&](const std::string& email) {
        return with_transaction(db_path_, Access::Read, [&](Connection& conn) {
            auto found = read_user_with_permissions(conn, email);
            return found ? get_effective_permission_map(*found->permissions, "user", email) : Json();
        });
    };
    for (const char* email : {"ann@example.com", "bob@example.com"}) {
        Json granted = read(email);
        EXPECT_EQ(granted["action.bom.delete"], set) << email;
        // With the one switch put back to its default the whole map has to equal the defaults, so
        // the override changed nothing besides it.
        Json others = granted;
        others["action.bom.delete"] = user_defaults["action.bom.delete"];
        EXPECT_EQ(others, user_defaults) << email;
    }
    // The role's defaults changed, then changed back: each read gives what is stored then.
    Json settings = load_permission_settings_from_db(db_path_);
    Json lowered = settings;
    lowered["role_defaults"]["user"]["modules"]["bom"] = false;
    save_permission_settings_to_db(db_path_, lowered);
    EXPECT_EQ(read("ann@example.com")["module.bom"], false);
    // The rows now hold again what they held before the lowered copy was saved, which a reader
    // that looks for changes must not take for the state in between.
    save_permission_settings_to_db(db_path_, settings);
    EXPECT_EQ(read("ann@example.com")["module.bom"], user_defaults["module.bom"]);
    // An empty optional removes the override. Bob falls back to the role's defaults while Ann
    // keeps her switch, though both rows held the same text.
    with_transaction(db_path_, [](Connection& conn) { write_user_override(conn, "bob@example.com", std::nullopt); });
    EXPECT_EQ(read("bob@example.com"), user_defaults);
    EXPECT_EQ(read("ann@example.com")["action.bom.delete"], set);
}

TEST_P(Accounts, AChangeCheckThatThrowsUndoesTheChange) {
    approved("ann@example.com");
    // The check sees the change inside the same transaction, then refuses it.
    std::string seen;
    // The check reads through the connection of the change, so it sees the row before anything is
    // committed. Its exception leaves through the store's function and undoes the transaction.
    // After a delete there is no row, hence the empty text.
    AccountChangeCheck refuse = [&](Connection& conn) {
        auto row = conn.execute("SELECT role FROM users WHERE email = ?", {"ann@example.com"}).fetchone();
        seen = row ? json_text(row->to_record()["role"]) : "";
        throw AccountError("refused");
    };
    expect_account_error([&] { update_user_role(db_path_, "ann@example.com", "admin", refuse); }, "refused");
    // Looked at right after the first call, because the later ones overwrite it. "admin" here and
    // "user" at the end show that the role was written and then taken back.
    EXPECT_EQ(seen, "admin");
    expect_account_error([&] { update_user_active_status(db_path_, "ann@example.com", false, refuse); }, "refused");
    expect_account_error([&] { update_user_approval_status(db_path_, "ann@example.com", "rejected", "", refuse); },
                         "refused");
    expect_account_error([&] { delete_users(db_path_, {"ann@example.com"}, refuse); }, "refused");
    // Read after all four refused calls, so the role, the flag, the status and the account itself
    // are checked together.
    auto ann = get_user_by_email(db_path_, "ann@example.com");
    ASSERT_TRUE(ann);
    EXPECT_EQ(record_text(*ann, "role"), "user");
    EXPECT_EQ(record_text(*ann, "approval_status"), "approved");
    EXPECT_TRUE(parse_active_flag((*ann)["is_active"], false));
}

TEST_P(Accounts, OneSessionPerAccountWithTakeOver) {
    // No account is registered in this test: the session functions go by the email alone. The
    // fields are trimmed, and email and client type lower-cased.
    UserSession a = start_user_session(db_path_, " Ann@Example.com", " laptop-a ", " Ann's Laptop ", " Desktop ");
    EXPECT_EQ(a["email"], "ann@example.com");
    EXPECT_EQ(a["device_id"], "laptop-a");
    EXPECT_EQ(a["device_name"], "Ann's Laptop");
    EXPECT_EQ(a["client_type"], "desktop");
    EXPECT_EQ(a["session_token"].get<std::string>().size(), 43u);
    // Compared as text, which gives the order in time because both are written in the same format
    // with the year first.
    EXPECT_GT(a["expires_at"].get<std::string>(), a["login_at"].get<std::string>());

    // Another device is refused while a session is live, and the message names the device that
    // holds it.
    expect_account_error([&] { start_user_session(db_path_, "ann@example.com", "phone-b"); },
                         "This account is already signed in on Ann's Laptop.");
    // The same device signs in again freely and gets a fresh token.
    UserSession again = start_user_session(db_path_, "ann@example.com", "laptop-a", "Ann's Laptop");
    // Signing in again replaces the token, so the first one no longer works even from the same
    // device.
    EXPECT_NE(again["session_token"], record_text(a, "session_token"));
    expect_account_error([&] { heartbeat_user_session(db_path_, "ann@example.com", "laptop-a", record_text(a, "session_token")); },
                         "This account is signed in on another device.");

    // The last argument takes the session over: the laptop's current token stops working without
    // the laptop having signed out.
    UserSession b = start_user_session(db_path_, "ann@example.com", "phone-b", "", "mobile", true);
    expect_account_error(
        [&] { heartbeat_user_session(db_path_, "ann@example.com", "laptop-a", record_text(again, "session_token")); },
        "This account is signed in on another device.");
    Record beat = heartbeat_user_session(db_path_, "ANN@example.com", "phone-b", record_text(b, "session_token"));
    EXPECT_EQ(beat["ok"], true);
    EXPECT_EQ(beat["device_id"], "phone-b");
    // Without a device name the client type names the device.
    expect_account_error([&] { start_user_session(db_path_, "ann@example.com", "pc-c"); },
                         "This account is already signed in on mobile.");

    // Ending with a wrong token is silent and ends nothing, as the heartbeat after it shows.
    end_user_session(db_path_, "ann@example.com", "phone-b", "wrong-token");
    EXPECT_NO_THROW(heartbeat_user_session(db_path_, "ann@example.com", "phone-b", record_text(b, "session_token")));
    end_user_session(db_path_, "ann@example.com", "phone-b", record_text(b, "session_token"));
    // An ended session is told apart from one that was never there, and it no longer keeps another
    // device out.
    expect_account_error([&] { heartbeat_user_session(db_path_, "ann@example.com", "phone-b", record_text(b, "session_token")); },
                         "Session has ended.");
    EXPECT_NO_THROW(start_user_session(db_path_, "ann@example.com", "pc-c"));
    end_user_session(db_path_, "", "pc-c");
    end_user_session(db_path_, "ann@example.com", "pc-c");  // without a token: by device
    EXPECT_NO_THROW(start_user_session(db_path_, "ann@example.com", "pc-d"));
}

// SQLite's session stamp: a file made by an older program, whose stamp moved
// at every heartbeat, gets the sound trigger at the next start, and a start
// after that leaves it as it is.
TEST_P(Accounts, AnOlderFilesSessionStampTakesTheHeartbeatTriggerAtTheNextStart) {
    // session_rows_stamp and sqlite_master, which the rest of the test reads, belong to SQLite.
    if (GetParam() != test::Backend::Sqlite) GTEST_SKIP() << "PostgreSQL reads row versions";
    // The stamp is read as text, so two values are compared digit by digit whatever their size.
    auto stamp = [&] {
        return with_transaction(db_path_, Access::Read, [&](Connection& conn) {
            return json_text((*conn.execute("SELECT CAST(stamp AS TEXT) FROM session_rows_stamp").fetchone())[0]);
        });
    };
    // The trigger's own SQL text, or an empty string when there is no such trigger; equal texts
    // before and after a start mean that it was left alone.
    auto trigger = [&] {
        return with_transaction(db_path_, Access::Read, [&](Connection& conn) {
            auto row = conn.execute("SELECT sql FROM sqlite_master WHERE name = 'user_sessions_update_stamp'").fetchone();
            return row ? json_text((*row)[0]) : std::string();
        });
    };
    // Puts the older form in place: it sets a new random stamp at any update of the table, a
    // heartbeat's included.
    run_sql("DROP TRIGGER user_sessions_update_stamp");
    run_sql("CREATE TRIGGER user_sessions_update_stamp AFTER UPDATE ON user_sessions "
            "BEGIN UPDATE session_rows_stamp SET stamp = random() WHERE id = 1; END");
    UserSession session = start_user_session(db_path_, "ann@example.com", "pc", "", "desktop", false, 5);
    std::string before = stamp();
    heartbeat_user_session(db_path_, "ann@example.com", "pc", record_text(session, "session_token"));
    EXPECT_NE(stamp(), before);  // the older trigger

    InitDbOptions options;
    options.paths = make_runtime_paths(dir_.path(), dir_.path());
    // Running init_db on the existing file stands for the next start of the program.
    init_db(db_path_, options);
    const std::string sound = trigger();
    run_sql("UPDATE user_sessions SET expires_at = ? WHERE email = ?",
            {user_session_expiry_text(5), "ann@example.com"});
    // Read only after the UPDATE above, which may move the stamp itself; the comparison has to
    // cover the heartbeat alone.
    before = stamp();
    heartbeat_user_session(db_path_, "ann@example.com", "pc", record_text(session, "session_token"));
    EXPECT_EQ(stamp(), before);
    init_db(db_path_, options);
    EXPECT_EQ(trigger(), sound);
    // Any other change of the row still moves it.
    end_user_session(db_path_, "ann@example.com", "pc", record_text(session, "session_token"));
    EXPECT_NE(stamp(), before);
}

TEST_P(Accounts, SessionsExpireAndReportTheirFailuresInOrder) {
    // The checks run in a fixed order: missing input first, then whether there is a session, and
    // only then its state. A heartbeat gives one message for a missing email and a missing token.
    expect_account_error([&] { start_user_session(db_path_, " ", "pc"); }, "Email is required.");
    expect_account_error([&] { heartbeat_user_session(db_path_, "ann@example.com", "pc", " "); }, "Session is required.");
    expect_account_error([&] { heartbeat_user_session(db_path_, "", "pc", "t"); }, "Session is required.");
    expect_account_error([&] { heartbeat_user_session(db_path_, "ann@example.com", "pc", "t"); }, "Session not found.");

    UserSession a = start_user_session(db_path_, "ann@example.com", "", "Old PC");
    EXPECT_EQ(a["device_id"], "unknown-device");
    // 31 minutes without a heartbeat.
    std::string past = format_local_time(std::chrono::system_clock::now() - std::chrono::minutes(1), TIMESTAMP_FORMAT);
    // The expiry is set by SQL instead of waiting. It is local time in TIMESTAMP_FORMAT, the form
    // that user_session_expiry_text is compared with below.
    run_sql("UPDATE user_sessions SET expires_at = ? WHERE email = ?", {past, "ann@example.com"});
    // The blank device falls back to unknown-device just as the empty one did at the start, so the
    // session is found and its expiry is what refuses.
    expect_account_error([&] { heartbeat_user_session(db_path_, "ann@example.com", " ", record_text(a, "session_token")); },
                         "Session has expired.");
    // An expired session does not hold the account: another device signs in without taking over.
    EXPECT_NO_THROW(start_user_session(db_path_, "ann@example.com", "new-pc"));

    UserSession zero = start_user_session(db_path_, "bob@example.com", "pc", "", "desktop", false, 0);
    // Zero minutes make the session end at its own login, and a time that is exactly reached
    // counts as expired, even for a heartbeat within the same second.
    EXPECT_EQ(zero["expires_at"], zero["login_at"]);
    expect_account_error([&] { heartbeat_user_session(db_path_, "bob@example.com", "pc", record_text(zero, "session_token")); },
                         "Session has expired.");
    EXPECT_NO_THROW(start_user_session(db_path_, "bob@example.com", "other-pc"));

    auto now = std::chrono::system_clock::now();
    std::string half = user_session_expiry_text(0.5);
    // Half a minute is raised to a whole one. The times are cut to seconds and the clock may move
    // on between the two calls, so the upper bound allows 62 seconds instead of 60.
    EXPECT_GE(half, format_local_time(now + std::chrono::minutes(1), TIMESTAMP_FORMAT));
    EXPECT_LE(half, format_local_time(now + std::chrono::seconds(62), TIMESTAMP_FORMAT));
    // A negative duration still gives a full timestamp, 19 characters as in "2026-03-05 10:00:00".
    EXPECT_EQ(user_session_expiry_text(-5).size(), 19u);
}

TEST_P(Accounts, ResetTokensAreSingleUseExpireAndAreStoredOnlyAsDigests) {
    approved("ann@example.com");
    expect_account_error([&] { create_password_reset_token(db_path_, "", "x"); }, "Email is required.");
    expect_account_error([&] { create_password_reset_token(db_path_, "zed@example.com", "x"); }, "Account not found.");

    std::string first = create_password_reset_token(db_path_, " Ann@example.com", utc_iso(std::chrono::hours(2)));
    // A new token replaces the account's earlier one: the table then holds a single row, and the
    // first token is refused as invalid.
    std::string second = create_password_reset_token(db_path_, "ann@example.com", utc_iso(std::chrono::hours(2)));
    EXPECT_EQ(second.size(), 43u);
    // The token is trimmed before it is looked up, so spaces around a pasted one do no harm.
    auto stored = get_password_reset_token(db_path_, "  " + second + " ");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["email"], "ann@example.com");
    EXPECT_EQ((*stored)["used_at"], "");
    with_transaction(db_path_, Access::Read, [&](Connection& conn) {
        auto rows = conn.execute("SELECT token FROM password_reset_tokens").fetchall();
        ASSERT_EQ(rows.size(), 1u);
        // The row holds the SHA-256 of the token in hex, so the token itself can only be had from
        // the call that made it.
        EXPECT_EQ(rows[0].text("token"), sha256_hex(second));
    });

    expect_account_error([&] { update_user_password_with_token(db_path_, " ", "pw"); }, "Reset token is required.");
    expect_account_error([&] { update_user_password_with_token(db_path_, second, ""); }, "New password is required.");
    expect_account_error([&] { update_user_password_with_token(db_path_, first, "pw"); }, "Reset token is invalid.");
    // The stored digest given as a token is hashed once more and matches no row, so reading the
    // table does not let anyone set a password.
    expect_account_error([&] { update_user_password_with_token(db_path_, sha256_hex(second), "pw"); },
                         "Reset token is invalid.");
    update_user_password_with_token(db_path_, second, "via-token");
    EXPECT_TRUE(authenticate_user(db_path_, "ann@example.com", "via-token"));
    // A used token stays in the table with its time of use, which lets the second try be told that
    // it was used and not that it is invalid.
    EXPECT_FALSE(get_password_reset_token(db_path_, second).value()["used_at"].get<std::string>().empty());
    expect_account_error([&] { update_user_password_with_token(db_path_, second, "again"); },
                         "Reset token was already used.");
    // The refused second use left the password as the first use had set it.
    EXPECT_TRUE(authenticate_user(db_path_, "ann@example.com", "via-token"));

    // One time in three forms: without an offset, with Z and with the local offset. The first has
    // to be read as UTC: at five hours behind UTC, 10:00 taken as local time would be 15:00 UTC,
    // and the token would still pass.
    const std::string expired_forms[] = {utc_iso(-std::chrono::minutes(1)),
                                         utc_iso(-std::chrono::minutes(1)) + "Z",
                                         format_local_time(std::chrono::system_clock::now() - std::chrono::minutes(1),
                                                           "%Y-%m-%dT%H:%M:%S%z")};
    // A token is made anew for each form, as a token carries the one expiry it was created with.
    for (const auto& expiry : expired_forms) {
        std::string token = create_password_reset_token(db_path_, "ann@example.com", expiry);
        expect_account_error([&] { update_user_password_with_token(db_path_, token, "late"); },
                             "Reset token has expired.");
    }
    EXPECT_TRUE(authenticate_user(db_path_, "ann@example.com", "via-token"));

    // The offset may also be written with a colon, and a time still ahead is accepted.
    std::string offset = create_password_reset_token(db_path_, "ann@example.com", utc_iso(std::chrono::minutes(30)) + "+00:00");
    EXPECT_NO_THROW(update_user_password_with_token(db_path_, offset, "in-time"));
    // An empty expiry never expires.
    std::string open = create_password_reset_token(db_path_, "ann@example.com", " ");
    // A blank expiry is stored as an empty text.
    EXPECT_EQ(get_password_reset_token(db_path_, open).value()["expires_at"], "");
    EXPECT_NO_THROW(update_user_password_with_token(db_path_, open, "open"));
}

TEST_P(Accounts, FirstAdministratorOnlyWhileTheStoreHasNone) {
    expect_account_error([&] { create_first_admin_user(db_path_, "", "pw"); }, "Email is required.");
    expect_account_error([&] { create_first_admin_user(db_path_, "root@example.com", ""); }, "Password is required.");
    // Ann is a plain user, so the store still has no administrator, and her email is refused only
    // because it is taken.
    approved("ann@example.com");
    expect_account_error([&] { create_first_admin_user(db_path_, "ANN@example.com", "pw"); },
                         "This email is already registered.");
    // The first administrator needs no approval and can sign in at once; the name is filled in.
    auto admin = create_first_admin_user(db_path_, " Root@Example.com ", "root-pw");
    ASSERT_TRUE(admin);
    EXPECT_EQ((*admin)["role"], "admin");
    EXPECT_EQ((*admin)["display_name"], "System Admin");
    EXPECT_TRUE(authenticate_user(db_path_, "root@example.com", "root-pw"));
    // Once there is an administrator the call gives an empty result instead of an exception, and
    // creates no account.
    EXPECT_FALSE(create_first_admin_user(db_path_, "second@example.com", "pw"));
    EXPECT_FALSE(get_user_by_email(db_path_, "second@example.com"));
}

// Without this the TEST_P tests above would have no backend to run on; PasswordHash is a plain
// TEST and does not depend on it.
MORAVEL_STORE_TEST_SUITE(Accounts);
