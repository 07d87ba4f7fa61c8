// Sessions and rights are read from the database for every request, also
// where the server checks a session it read before together with the
// request's own statement: a change made anywhere counts from the next request.
#include "server_fixture.h"

#include "core/ids.h"
#include "core/permissions.h"
#include "core/timeutil.h"
#include "server/routes.h"

#include "store/accounts.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "store/entity_history.h"
#include "store/permissions_store.h"
#include "store/samples.h"
#include "store/tech_packs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace moravel;
using moravel::test::ServerTest;

class SessionChecks : public ServerTest {
protected:
    int read_setting(const std::string& token, const std::string& key) {
        return client().Get("/api/app-setting?key=" + key, auth(token))->status;
    }
    int save_setting(const std::string& token, const std::string& key) {
        return post("/api/app-setting", {{"key", key}, {"value", {{"n", 1}}}}, token)->status;
    }
    int save_record(const std::string& token, const std::string& style) {
        return post("/api/tech-pack/record", {{"item", {{"style_code", style}}}}, token)->status;
    }
    bool record_stored(const std::string& style) {
        for (const auto& row : store::list_tech_pack_records(db_path_))
            if (record_text(row, "style_code") == style) return true;
        return false;
    }
    bool setting_stored(const std::string& key) { return !store::get_app_setting(db_path_, key, Json()).is_null(); }
    // A change made beside this server (another process of the database, say).
    void change(const std::string& sql, const store::Params& params) {
        store::with_transaction(db_path_, [&](store::Connection& conn) { conn.execute(sql, params); });
    }
    // Whether the server would take the session it read before for `token`
    // without reading it again.
    bool kept_session_holds(const std::string& token) {
        auto recalled = server::recall_signed_in_account(db_path_, token);
        if (!recalled) return false;
        store::PrecedingCheckScope check(recalled->unchanged);
        try {
            check.confirm(db_path_);
            return true;
        } catch (const store::CheckFailed&) {
            return false;
        }
    }
};

TEST_P(SessionChecks, EndedSessionsAndChangedRightsCountFromTheVeryNextRequest) {
    std::string token = seed_session("u@x.com", "user");
    // Settings of a key the user's rights cover (the BOM's per-item keys).
    // Every route once, so the server has read the session before.
    ASSERT_EQ(save_setting(token, "bom_item_consumption:k1"), 200);
    ASSERT_EQ(read_setting(token, "bom_item_consumption:k1"), 200);
    ASSERT_EQ(save_record(token, "S1"), 200);
    ASSERT_EQ(post("/api/samples/record", {{"item", {{"record_id", "R1"}}}}, token)->status, 200);

    // Rights taken away: the next save is refused and stores nothing ...
    Json granted = store::load_permission_settings_from_db(db_path_);
    Json denied = granted;
    denied["user_overrides"]["u@x.com"] = {{"role_hint", "user"},
                                           {"actions", {{"action.tech_pack.import_pdf", false}}}};
    store::save_permission_settings_to_db(db_path_, denied);
    EXPECT_EQ(save_record(token, "S2"), 403);
    EXPECT_FALSE(record_stored("S2"));
    EXPECT_EQ(save_record(token, "S2"), 403);
    // ... and given back: the next save goes through.
    store::save_permission_settings_to_db(db_path_, granted);
    EXPECT_EQ(save_record(token, "S3"), 200);
    EXPECT_TRUE(record_stored("S3"));

    // The role lowered: an administrator's setting is refused at once.
    std::string boss = seed_session("boss@x.com", "admin");
    ASSERT_EQ(post("/api/app-setting", {{"key", "server_settings"}, {"value", {{"a", 1}}}}, boss)->status, 200);
    change("UPDATE users SET role = ? WHERE email = ?", {"user", "boss@x.com"});
    EXPECT_EQ(post("/api/app-setting", {{"key", "server_settings"}, {"value", {{"a", 2}}}}, boss)->status, 403);
    EXPECT_EQ(store::get_app_setting(db_path_, "server_settings", Json()), Json({{"a", 1}}));

    // The session ended: refused from the next request on, and nothing written.
    change("UPDATE user_sessions SET ended_at = ? WHERE email = ?", {store::user_session_now_text(), "u@x.com"});
    EXPECT_EQ(read_setting(token, "bom_item_consumption:k1"), 401);
    EXPECT_EQ(save_setting(token, "bom_item_consumption:k2"), 401);
    EXPECT_EQ(save_record(token, "S4"), 401);
    EXPECT_EQ(post("/api/samples/record", {{"item", {{"record_id", "R2"}}}}, token)->status, 401);
    EXPECT_EQ(store::list_sample_records(db_path_).size(), 1u);
    EXPECT_FALSE(setting_stored("bom_item_consumption:k2"));
    EXPECT_FALSE(record_stored("S4"));

    // The account deactivated, or its session removed: the same.
    std::string other = seed_session("v@x.com", "user");
    ASSERT_EQ(save_record(other, "V1"), 200);
    change("UPDATE users SET is_active = ? WHERE email = ?", {0, "v@x.com"});
    EXPECT_EQ(save_record(other, "V2"), 401);
    EXPECT_FALSE(record_stored("V2"));
    std::string third = seed_session("w@x.com", "user");
    ASSERT_EQ(read_setting(third, "bom_item_consumption:k1"), 200);
    change("DELETE FROM user_sessions WHERE email = ?", {"w@x.com"});
    EXPECT_EQ(read_setting(third, "bom_item_consumption:k1"), 401);
    EXPECT_EQ(save_setting(third, "bom_item_consumption:k3"), 401);
    EXPECT_FALSE(setting_stored("bom_item_consumption:k3"));
}

// The permission save and the history read check a session read before with
// their own first statement: a lowered role or an ended session counts from
// the very next request, and nothing is stored.
TEST_P(SessionChecks, ThePermissionSaveAndTheHistoryReadSeeAChangedSessionAtOnce) {
    std::string boss = seed_session("boss@x.com", "admin");
    seed_session("u@x.com", "user");
    store::append_entity_history_row(db_path_, Record{{"scope", "costing"}, {"entity_key", "C1"}});
    auto save = [&](bool value) {
        Json change = {{"key", "action.bom.delete"}, {"base", !value}, {"value", value}};
        return post("/api/permissions/account", {{"email", "u@x.com"}, {"switches", Json::array({change})}}, boss)->status;
    };
    auto read = [&] { return client().Get("/api/entity-history", auth(boss))->status; };
    auto stored = [&] {
        Json settings = store::load_permission_settings_from_db(db_path_);
        return get_effective_permission_map(settings, "user", "u@x.com")["action.bom.delete"];
    };
    ASSERT_EQ(save(true), 200);
    ASSERT_EQ(read(), 200);
    ASSERT_EQ(stored(), Json(true));

    // The role lowered and the History module taken away.
    change("UPDATE users SET role = ? WHERE email = ?", {"user", "boss@x.com"});
    Json settings = store::load_permission_settings_from_db(db_path_);
    settings["user_overrides"]["boss@x.com"] = {{"role_hint", "user"}, {"modules", {{"history", false}}}};
    store::save_permission_settings_to_db(db_path_, settings);
    EXPECT_EQ(save(false), 403);
    EXPECT_EQ(read(), 403);
    EXPECT_EQ(stored(), Json(true));

    change("UPDATE users SET role = ? WHERE email = ?", {"admin", "boss@x.com"});
    EXPECT_EQ(save(false), 200);
    EXPECT_EQ(stored(), Json(false));
    ASSERT_EQ(read(), 200);

    change("UPDATE user_sessions SET ended_at = ? WHERE email = ?", {store::user_session_now_text(), "boss@x.com"});
    EXPECT_EQ(save(true), 401);
    EXPECT_EQ(read(), 401);
    EXPECT_EQ(stored(), Json(false));
}

// The statement that checks a session read before: it holds while nothing of
// the session, its account or its rights changed, and fails at any change.
TEST_P(SessionChecks, ASessionReadBeforeIsCheckedUnchangedInTheDatabase) {
    std::string token = seed_session("u@x.com", "user");
    auto holds = [&] { return kept_session_holds(token); };
    EXPECT_FALSE(server::recall_signed_in_account(db_path_, token));  // never read yet
    Json granted = store::load_permission_settings_from_db(db_path_);
    Json denied = granted;
    denied["user_overrides"]["u@x.com"] = {{"role_hint", "user"}, {"actions", {{"action.qa.edit", false}}}};
    denied["role_defaults"]["user"]["actions"]["action.qa.edit"] = true;
    const std::vector<std::function<void()>> changes = {
        [&] { change("UPDATE users SET display_name = ? WHERE email = ?", {"Ann", "u@x.com"}); },
        [&] { store::save_permission_settings_to_db(db_path_, denied); },  // an override appears
        [&] { change("UPDATE permission_user_overrides SET actions_json = ? WHERE email = ?", {"{}", "u@x.com"}); },
        [&] { change("DELETE FROM permission_user_overrides WHERE email = ?", {"u@x.com"}); },
        [&] { change("UPDATE permission_role_defaults SET modules_json = ? WHERE role = ?", {"{}", "user"}); },
        [&] { change("UPDATE user_sessions SET expires_at = expires_at WHERE email = ?", {"u@x.com"}); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        ASSERT_TRUE(server::resolve_signed_in_account(db_path_, token)) << i;
        EXPECT_TRUE(holds()) << i;
        EXPECT_TRUE(holds()) << i;
        changes[i]();
        EXPECT_FALSE(holds()) << "change " << i;
    }
    change("UPDATE user_sessions SET ended_at = ? WHERE email = ?", {store::user_session_now_text(), "u@x.com"});
    EXPECT_FALSE(server::resolve_signed_in_account(db_path_, token));
    EXPECT_FALSE(server::recall_signed_in_account(db_path_, token));  // a refused session is forgotten
}

// A heartbeat only moves a session's expiry later: the sessions the server
// read before stay good without being read again (on SQLite one stamp stands
// for all of them). A sign-out, a revoke, a role or right change and an
// earlier expiry still count from the next request.
TEST_P(SessionChecks, AHeartbeatKeepsSessionsReadBeforeWhileOtherChangesStillCount) {
    auto at = [](std::chrono::minutes from_now) {
        return format_local_time(std::chrono::system_clock::now() + from_now, "%Y-%m-%d %H:%M:%S");
    };
    const Json granted = store::load_permission_settings_from_db(db_path_);
    Json denied = granted;
    denied["user_overrides"]["u@x.com"] = {{"role_hint", "user"},
                                           {"actions", {{"action.tech_pack.import_pdf", false}}}};
    std::string token;
    int round = 0;
    auto heartbeat = [&] {
        return post("/api/auth/session/heartbeat", {{"email", "u@x.com"}, {"device_id", "dev"}, {"session_token", token}})
            ->status;
    };
    auto saves = [&] { return save_record(token, "N" + std::to_string(round)); };
    auto sets_server = [&] {
        return post("/api/app-setting", {{"key", "server_settings"}, {"value", {{"n", round}}}}, token)->status;
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        bool kept;                  // sessions read before hold (on PostgreSQL, whose rows carry their
                                    // own versions, the others')
        std::function<int()> next;  // the session's next request ...
        int status;                 // ... answers this
    };
    const std::vector<Case> cases = {
        {"heartbeat", [&] { ASSERT_EQ(heartbeat(), 200); }, true, saves, 200},
        {"sign-out",
         [&] {
             ASSERT_EQ(
                 post("/api/auth/logout", {{"email", "u@x.com"}, {"device_id", "dev"}, {"session_token", token}})->status,
                 200);
         },
         false, saves, 401},
        {"revoke", [&] { store::update_user_active_status(db_path_, "u@x.com", false); }, false, saves, 401},
        {"role", [&] { store::update_user_role(db_path_, "u@x.com", "admin"); }, false, sets_server, 200},
        {"rights", [&] { store::save_permission_settings_to_db(db_path_, denied); }, false, saves, 403},
        {"earlier expiry",
         [&] { change("UPDATE user_sessions SET expires_at = ? WHERE email = ?", {at(std::chrono::minutes(5)), "u@x.com"}); },
         false, saves, 200},
        {"later expiry, other device",
         [&] {
             change("UPDATE user_sessions SET expires_at = ?, device_id = ?, session_token = ? WHERE email = ?",
                    {at(std::chrono::minutes(60)), "pc", store::session_token_digest("another-token"), "u@x.com"});
         },
         false, saves, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        change("DELETE FROM user_sessions WHERE email = ?", {"u@x.com"});
        change("DELETE FROM users WHERE email = ?", {"u@x.com"});
        store::save_permission_settings_to_db(db_path_, granted);
        token = seed_session("u@x.com", "user");
        const std::string other = seed_session("o" + std::to_string(round) + "@x.com", "user");
        // Sooner than a heartbeat's expiry.
        change("UPDATE user_sessions SET expires_at = ? WHERE email = ?", {at(std::chrono::minutes(10)), "u@x.com"});
        ASSERT_EQ(save_record(token, "T" + std::to_string(round)), 200);
        ASSERT_EQ(save_record(other, "O" + std::to_string(round)), 200);
        ASSERT_EQ(sets_server(), 403);
        ASSERT_TRUE(kept_session_holds(token));
        ASSERT_TRUE(kept_session_holds(other));
        c.change();
        if (c.kept) EXPECT_TRUE(kept_session_holds(other));
        if (!c.kept || !store::using_postgres()) EXPECT_EQ(kept_session_holds(token), c.kept);
        EXPECT_EQ(c.next(), c.status);
        EXPECT_EQ(save_record(other, "P" + std::to_string(round)), 200);
    }
}

// A session the server kept between requests goes the moment it expires,
// though no row changed, and the moment it is signed out or taken over.
TEST_P(SessionChecks, AKeptSessionIsRefusedTheMomentItExpiresOrEnds) {
    std::string token = seed_session("u@x.com", "user");
    const auto expiry = std::chrono::system_clock::now() + std::chrono::seconds(2);
    change("UPDATE user_sessions SET expires_at = ? WHERE email = ?",
           {format_local_time(expiry, "%Y-%m-%d %H:%M:%S"), "u@x.com"});
    ASSERT_EQ(save_record(token, "E1"), 200);
    ASSERT_EQ(save_record(token, "E2"), 200);
    ASSERT_TRUE(server::recall_signed_in_account(db_path_, token));  // kept, not read again
    std::this_thread::sleep_until(expiry + std::chrono::milliseconds(1100));
    EXPECT_EQ(save_record(token, "E3"), 401);
    EXPECT_EQ(read_setting(token, "bom_item_consumption:k1"), 401);
    EXPECT_FALSE(record_stored("E3"));

    // Signed out through the server, or signed in again elsewhere: the old token goes at once.
    for (const bool sign_out : {true, false}) {
        const std::string email = sign_out ? "v@x.com" : "w@x.com";
        std::string kept = seed_session(email, "user");
        ASSERT_EQ(save_record(kept, email + "-1"), 200);
        ASSERT_EQ(save_record(kept, email + "-2"), 200);
        ASSERT_TRUE(server::recall_signed_in_account(db_path_, kept));
        if (sign_out)
            ASSERT_EQ(post("/api/auth/logout", {{"email", email}, {"device_id", "dev"}, {"session_token", kept}})->status, 200);
        else  // as a sign-in on another device replaces the account's one session
            change("UPDATE user_sessions SET device_id = ?, session_token = ? WHERE email = ?",
                   {"other", store::session_token_digest("another-token"), email});
        EXPECT_EQ(save_record(kept, email + "-3"), 401) << email;
        EXPECT_FALSE(record_stored(email + "-3")) << email;
    }
}

// A file chunk's session is read while its body arrives: every chunk is still
// refused once the session ended or the right went, and nothing of it is kept.
TEST_P(SessionChecks, AFileChunkIsRefusedAtOnceWhenItsSessionOrRightGoes) {
    std::string boss = seed_session("boss@x.com", "admin");
    const std::string id = new_hex_id();
    const std::string full(131072, 'x');
    auto chunk = [&](int index, const std::string& token) {
        httplib::MultipartFormDataItems items = {{"upload_id", id, "", ""},
                                                 {"filename", "big.bin", "", ""},
                                                 {"chunk_index", std::to_string(index), "", ""},
                                                 {"total_chunks", "3", "", ""},
                                                 {"file", full, "big.bin", ""}};
        return client().Post("/api/files/upload-chunk", auth(token), items)->status;
    };
    // Which chunk the upload still waits for, as completing it answers.
    auto missing = [&] {
        auto res = post("/api/files/upload-complete", {{"email", "boss@x.com"}, {"target_dir", "/"}, {"upload_id", id}}, boss);
        return res->status == 409 ? Json::parse(res->body).value("detail", "") : std::to_string(res->status);
    };
    EXPECT_EQ(chunk(0, "no-such-token"), 401);
    ASSERT_EQ(chunk(0, boss), 200);
    ASSERT_EQ(chunk(0, boss), 200);
    change("UPDATE users SET role = ? WHERE email = ?", {"user", "boss@x.com"});
    EXPECT_EQ(chunk(1, boss), 403);
    change("UPDATE users SET role = ? WHERE email = ?", {"admin", "boss@x.com"});
    EXPECT_EQ(missing(), "Upload is missing chunk 1.");
    ASSERT_EQ(chunk(1, boss), 200);
    change("UPDATE user_sessions SET ended_at = ? WHERE email = ?", {store::user_session_now_text(), "boss@x.com"});
    EXPECT_EQ(chunk(2, boss), 401);
    EXPECT_EQ(chunk(2, boss), 401);
    change("UPDATE user_sessions SET ended_at = NULL WHERE email = ?", {"boss@x.com"});
    EXPECT_EQ(missing(), "Upload is missing chunk 2.");
}

MORAVEL_STORE_TEST_SUITE(SessionChecks);
