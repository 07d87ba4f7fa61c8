#include "core/identity.h"
#include "core/ids.h"
#include "core/record_edits.h"
#include "domain/admin/accounts.h"
#include "core/json_truth.h"
#include "core/permissions.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "mail/mail.h"
#include "server/routes.h"
#include "server/server_mail.h"
#include "store/account_employees.h"
#include "store/accounts.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "store/permissions_store.h"

#include <httplib.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>

namespace moravel::server {

namespace {

std::string field(const Json& body, const char* name) { return json_text(body.value(name, Json())); }

// Account errors are the user's texts; map them to the codes the client reads.
[[noreturn]] void rethrow_account_error(const store::AccountError& error) {
    std::string text = error.what();
    int status = 400;
    if (text.rfind("This account is already signed in", 0) == 0) status = 409;
    else if (text == "Session not found." || text == "This account is signed in on another device." ||
             text == "Session has ended." || text == "Session has expired.")
        status = 409;
    else if (text == "Account not found." || text == "Reset token is invalid.") status = 404;
    else if (text == "This email is already registered.") status = 409;
    throw HttpError(status, text);
}

template <class Fn>
auto account_call(Fn&& fn) {
    try {
        return fn();
    } catch (const store::AccountError& error) {
        rethrow_account_error(error);
    }
}

bool is_token_text(const std::string& token) {
    return token.size() >= 16 && token.size() <= 128 && std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
           });
}

std::string html_page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
           "</title><style>body{font-family:sans-serif;max-width:420px;margin:60px auto;color:#1f2937}"
           "input{display:block;width:100%;margin:6px 0 14px;padding:8px}button{padding:8px 18px}</style></head><body><h2>" +
           title + "</h2>" + body + "</body></html>";
}

// The account of `email` as the acting user may manage it: administrators any
// account, moderators only standard users.
Record managed_account(const ServerOptions& options, const ApiRequest& request, const std::string& email) {
    require_role(request, "moderate");
    auto account = store::get_user_by_email(options.db_path, email);
    if (!account) throw HttpError(404, "Account not found.");
    if (request.user_role() != "admin" && normalize_role(record_text(*account, "role")) != "user")
        throw HttpError(403, "Moderators manage standard user accounts only.");
    account->erase("password_hash");
    return *account;
}

// Administrators who can sign in: active and approved, as a session requires.
int count_active_admins(store::Connection& conn) {
    auto row = conn.execute("SELECT COUNT(*) FROM users WHERE role = ? AND is_active = 1 AND "
                            "LOWER(TRIM(COALESCE(approval_status, ''))) IN ('', 'approved')",
                            {"admin"})
                   .fetchone();
    return static_cast<int>(json_number((*row)[0]).value_or(0));
}

const char* const LAST_ADMIN_TEXT = "The last administrator cannot be removed, deactivated or demoted.";

bool signs_in_as_admin(const Record& account) {
    std::string approval = to_lower_ascii(trim(record_text(account, "approval_status")));
    return normalize_role(record_text(account, "role")) == "admin" &&
           parse_active_flag(account["is_active"], false) && (approval.empty() || approval == "approved");
}

// The last administrator who can sign in may not lose the role, be deactivated
// or deleted. Refused at once when plainly so; the check handed to the store is
// counted again inside the change's own transaction, so two administrators
// demoting each other at the same moment cannot both succeed.
store::AccountChangeCheck protect_last_admin(const ServerOptions& options, const Record& account) {
    if (!signs_in_as_admin(account)) return {};
    int admins = store::with_transaction(options.db_path, store::Access::Read,
                                         [](store::Connection& conn) { return count_active_admins(conn); });
    if (admins <= 1) throw HttpError(409, LAST_ADMIN_TEXT);
    return [](store::Connection& conn) {
        if (count_active_admins(conn) < 1) throw HttpError(409, LAST_ADMIN_TEXT);
    };
}

const char* const RESET_REPLY = "If the address belongs to an active account, a reset link was sent to it.";

// Mail settings as the server may use them: its own outbox, and the password
// only for the host an administrator set.
net::MailSettings reset_mail_settings(const std::filesystem::path& db) { return server_mail_settings(db); }

// Reset links are made and mailed on one worker of their own, so the answer
// to the request is the same, and as fast, for every address, whether the
// account exists and whether the mail goes out. A full queue drops requests.
class ResetMailer {
public:
    explicit ResetMailer(std::filesystem::path db) : db_(std::move(db)), worker_([this](std::stop_token stop) { run(stop); }) {}
    ~ResetMailer() {
        worker_.request_stop();
        wake_.notify_all();
    }
    void request(const std::string& email) {
        {
            std::lock_guard lock(mutex_);
            if (pending_.size() >= MAX_PENDING) return;
            pending_.push_back(email);
        }
        wake_.notify_one();
    }

private:
    static constexpr std::size_t MAX_PENDING = 64;

    void run(std::stop_token stop) {
        while (true) {
            std::string email;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, stop, [&] { return !pending_.empty(); });
                if (stop.stop_requested()) return;
                email = pending_.front();
                pending_.pop_front();
            }
            try {
                send(email);
            } catch (const std::exception&) {
                // Nothing tells the requester; the administrator sees the mail log.
            }
        }
    }

    void send(const std::string& email) {
        net::MailSettings settings = reset_mail_settings(db_);
        std::string base = trim(record_text(settings, "reset_link_base_url"));
        auto expires = format_utc_time(std::chrono::system_clock::now() + std::chrono::minutes(15));
        std::string token;
        try {
            token = store::create_password_reset_token(db_, email, expires);
        } catch (const store::AccountError&) {
            return;  // unknown or not approved
        }
        std::string link = base + (base.find('?') == std::string::npos ? "?" : "&") + "token=" + token;
        net::send_email(settings, email, "Brantel ERP App password reset",
                        "A new password was requested for your account.\n\nOpen this link to set it:\n" + link +
                            "\n\nThe link is valid for 15 minutes. If you did not ask for it, ignore this message.\n");
    }

    std::filesystem::path db_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::string> pending_;
    std::jthread worker_;
};

// Whether reset links can be mailed at all; the same for every address.
bool reset_mail_configured(const std::filesystem::path& db) {
    net::MailSettings settings = reset_mail_settings(db);
    bool smtp = to_lower_ascii(trim(record_text(settings, "delivery_mode"))) == "smtp";
    return !trim(record_text(settings, "reset_link_base_url")).empty() &&
           !(smtp && trim(record_text(settings, "smtp_host")).empty());
}

// Turns for the password hashes computed before sign-in: a flood of them
// cannot take every processor (or handler) from signed-in work; a request that
// finds every turn taken and the queue full is refused at once.
class PasswordHashTurns {
public:
    PasswordHashTurns(int running, int waiting) : max_running_(std::max(1, running)), max_waiting_(std::max(0, waiting)) {}

    template <class Fn>
    auto run(Fn&& fn) {
        enter();
        struct Leave {
            PasswordHashTurns* turns;
            ~Leave() { turns->leave(); }
        } leave{this};
        return fn();
    }

private:
    void enter() {
        std::unique_lock lock(mutex_);
        if (running_ >= max_running_) {
            if (waiting_ >= max_waiting_) throw HttpError(429, "The server is busy. Please try again in a moment.");
            ++waiting_;
            freed_.wait(lock, [this] { return running_ < max_running_; });
            --waiting_;
        }
        ++running_;
    }
    void leave() {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        freed_.notify_one();
    }

    const int max_running_;
    const int max_waiting_;
    std::mutex mutex_;
    std::condition_variable freed_;
    int running_ = 0;
    int waiting_ = 0;
};

int password_hash_threads(const ServerOptions& options) {
    if (options.password_hash_threads > 0) return options.password_hash_threads;
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 2, 4);
}

// Requests of one kind before sign-in (registrations, reset requests), counted
// per address and in all over a fixed window, in the database so that every
// server process counts alike. Over either count, 429 with the wait.
class AccountRequestRates {
public:
    AccountRequestRates(std::filesystem::path db, int per_address, int in_all)
        : db_(std::move(db)), per_address_(per_address), in_all_(in_all) {}

    void count(const std::string& kind, const std::string& peer) {
        if (per_address_ > 0 && !peer.empty()) count_one("server.request_rate:" + kind + ":peer:" + peer, per_address_);
        if (in_all_ > 0) count_one("server.request_rate:" + kind + ":all", in_all_);
    }

private:
    static constexpr std::int64_t WINDOW_SECONDS = 600;

    void count_one(const std::string& key, int limit) {
        std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        std::int64_t wait = store::with_record_transaction(db_, "app_settings", key, [&](store::Connection& conn) {
            Json stored = store::get_app_setting(conn, key, Json::object());
            std::int64_t start = 0, used = 0;
            if (stored.is_object()) {
                start = static_cast<std::int64_t>(json_number(stored.value("window_start", Json(0))).value_or(0));
                used = static_cast<std::int64_t>(json_number(stored.value("count", Json(0))).value_or(0));
            }
            if (now - start >= WINDOW_SECONDS || now < start) {
                start = now;
                used = 0;
            }
            if (used >= limit) return std::max<std::int64_t>(1, start + WINDOW_SECONDS - now);
            store::set_app_setting(conn, key, Json{{"window_start", start}, {"count", used + 1}});
            return std::int64_t{0};
        });
        if (wait > 0)
            throw HttpError(429, "Too many requests. Please try again in " + std::to_string(wait) + " seconds.");
    }

    std::filesystem::path db_;
    const int per_address_;
    const int in_all_;
};

std::string client_address(const ApiRequest& request, bool behind_proxy) {
    std::string peer = request.http.remote_addr;
    if (behind_proxy) {
        std::string forwarded = request.http.get_header_value("X-Forwarded-For");
        std::string last = trim(forwarded.substr(forwarded.rfind(',') == std::string::npos ? 0 : forwarded.rfind(',') + 1));
        if (!last.empty()) peer = last;
    }
    return peer;
}

// What a registration before sign-in answers, alike for a new address and a
// known one, so that nobody learns which addresses have accounts.
Json anonymous_registration_reply(const Json& body) {
    Record user{{"email", normalize_email(field(body, "email"))},
                {"display_name", trim(field(body, "display_name"))},
                {"role", "user"},
                {"is_active", 0},
                {"approval_status", "pending"}};
    return Json{{"ok", true}, {"user", user}};
}

const char* const OWN_ROW_TEXT = "You cannot change your own role, approval or active state.";

bool account_email_is(const ApiRequest& request, const std::string& email) {
    return normalize_email(email) == request.user_email();
}

// A password for a new or reset account: shown once to the manager, never kept in clear.
std::string new_account_password() {
    auto bytes = secure_random_bytes(12);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), true, false);
}

// The panel the acting user works on: "admin" or "moderate".
std::string manager_key_of(const ApiRequest& request) {
    require_role(request, "moderate");
    return request.user_role() == "admin" ? "admin" : "moderate";
}

// The account's row as the acting user may manage it, read in the change's transaction.
void require_managed(const std::string& manager_key, const std::optional<store::UserRecord>& account) {
    if (!account) throw HttpError(404, "Account not found.");
    if (!domain::manages_account(manager_key, *account))
        throw HttpError(403, "Moderators manage standard user accounts only.");
}

store::UserRecord managed_row(store::Connection& conn, const std::string& manager_key, const std::string& email) {
    auto account = store::read_user(conn, email);
    require_managed(manager_key, account);
    return *account;
}

std::int64_t epoch_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// How long a repeated account create may still be answered as the first was.
constexpr std::int64_t REPEATED_CREATE_SECONDS = 600;

// A create whose request id was carried out already. Its first answer may
// have been lost, so it is answered again (the account, never a password)
// while nothing that answer said has changed: the same caller, who still
// manages the account, the very account it made, with the role and password
// it gave it, and only for a few minutes. Anything else changes nothing.
Json repeated_account_create(store::Connection& conn, const ApiRequest& request, const std::string& manager_key,
                             const std::string& email, const Json& earlier) {
    const HttpError done(409, "This request was already carried out.");
    if (!earlier.is_object() || record_text(earlier, "email") != email || record_text(earlier, "by") != request.user_email())
        throw done;
    std::int64_t at = static_cast<std::int64_t>(json_number(earlier.value("at", Json())).value_or(0));
    std::int64_t now = epoch_seconds_now();
    if (at <= 0 || now < at || now - at > REPEATED_CREATE_SECONDS) throw done;
    auto user = store::read_user(conn, email);
    if (!user || !domain::manages_account(manager_key, *user) || record_text(*user, "id") != record_text(earlier, "user_id") ||
        domain::account_role(*user) != record_text(earlier, "role"))
        throw done;
    auto digest = store::password_hash_digest(conn, email);
    if (!digest || record_text(earlier, "password").empty() || *digest != record_text(earlier, "password")) throw done;
    auto employee = store::employee_linked_to(conn, email);
    return Json{{"ok", true}, {"user", *user}, {"employee", employee ? *employee : Json()}};
}

// Inside a change's transaction, after the change: an administrator who can
// sign in must remain.
void require_an_admin_left(store::Connection& conn, const Record& before) {
    if (signs_in_as_admin(before) && count_active_admins(conn) < 1) throw HttpError(409, LAST_ADMIN_TEXT);
}

std::string label_or(const Json& cell, const char* fallback) {
    std::string label = trim(json_text(cell.value("label", Json())));
    return label.empty() ? fallback : label;
}

// The account's row change: the cells the grid changed, each with the value it
// showed, applied to what is stored now; the row rules then give what is stored.
store::UserRecord change_account_row(store::Connection& conn, const ApiRequest& request, const std::string& manager_key,
                              const std::string& email, const Json& cells) {
    // The lock goes out with the read of the account, one statement.
    conn.lock_key_with_next("users", email);
    store::UserRecord before = managed_row(conn, manager_key, email);
    const bool own = email == request.user_email();
    domain::AccountState current = domain::account_state(before);
    Record shown = domain::account_state_record(current);
    Record chosen = shown;
    std::vector<EditConflict> conflicts;
    for (const Json& cell : cells) {
        if (!cell.is_object()) throw HttpError(400, "Each change must be an object.");
        std::string field = json_text(cell.value("field", Json()));
        if (field != "role" && field != "approval_status" && field != "is_active")
            throw HttpError(400, "Only role, approval_status and is_active can be changed here.");
        Json base = cell.value("base", Json());
        Json value = cell.value("value", Json());
        if (field == "role" && manager_key != "admin") throw HttpError(403, "Only an administrator changes roles.");
        if (own && value != shown[field]) throw HttpError(403, OWN_ROW_TEXT);
        // A field another manager changed since the grid showed it is a conflict, whatever it now holds.
        if (shown[field] != base && value != base)
            conflicts.push_back({Json::array({field}), label_or(cell, field.c_str()), base, shown[field], value});
        chosen[field] = value;
    }
    if (!conflicts.empty()) {
        Record stored = before;
        throw RecordEditConflict(std::move(conflicts), stored);
    }
    auto wanted = domain::account_state_from_record(chosen);
    if (!wanted) throw HttpError(400, "Invalid role, approval status or active flag.");
    domain::AccountState target = domain::account_row_targets(current, *wanted, manager_key, own);
    if (target == current) return before;
    // Only an administrator's change is checked after the write; any other
    // write is the last statement and goes out with the commit.
    const bool last = !signs_in_as_admin(before);
    store::UserRecord after = account_call([&] {
        return store::write_account_state(conn, before, target.role, target.approval, target.active,
                                          request.user_email(), last);
    });
    if (!last) require_an_admin_left(conn, before);
    return after;
}

// The override that sets `held` over the role's defaults: only the switches
// that differ from them, so that the others follow later changes of the
// defaults; nothing when none differs.
std::optional<UserPermissionOverride> override_of(const Json& held, const Json& role_map, const std::string& role) {
    Json differing = Json::object();
    for (const auto& [key, value] : held.items())
        if (json_truth(value) != json_truth(role_map.value(key, Json(false)))) differing[key] = value;
    if (differing.empty()) return std::nullopt;
    return user_override_holding(differing, role);
}

// The settings a signed-in user may read: administrators all of them;
// moderators the role defaults, their own override and those of standard
// users; anyone else the role defaults and their own override.
Json readable_permission_settings(const std::filesystem::path& db, const ApiRequest& request) {
    Json settings = store::load_permission_settings_from_db(db);
    if (request.user_role() == "admin") return settings;
    Json overrides = Json::object();
    const std::string self = request.user_email();
    std::vector<Record> users;
    if (request.user_role() == "moderate") users = store::list_users(db);
    for (const auto& [email, entry] : settings["user_overrides"].items()) {
        bool readable = email == self;
        for (const Record& user : users)
            if (!readable && domain::account_email(user) == email && domain::account_role(user) == "user") readable = true;
        if (readable) overrides[email] = entry;
    }
    settings["user_overrides"] = overrides;
    return settings;
}

// The override as the editor showed it (switch -> value), for "Use role defaults".
Json shown_override_of(const Json& body) {
    const Json& shown = body.value("override_base", Json());
    if (!shown.is_object()) throw HttpError(400, "Use role defaults needs the switches the editor showed.");
    for (const auto& [key, value] : shown.items())
        if (!value.is_boolean()) throw HttpError(400, "A switch is true or false.");
    return shown;
}

// A reset is judged against the override its editor showed, switch by switch:
// one set, changed or dropped since then is another manager's newer choice.
// Named with the values the switch had shown, has now and would take.
void add_reset_conflicts(std::vector<EditConflict>& conflicts, const Json& shown, const Json& held_now,
                         const Json& shown_defaults, const Json& switches_now, const Json& role_map) {
    Json keys = Json::object();
    for (const auto& [key, value] : shown.items()) keys[key] = true;
    for (const auto& [key, value] : held_now.items()) keys[key] = true;
    for (const auto& [key, unused] : keys.items()) {
        auto was = shown.find(key);
        auto is = held_now.find(key);
        const bool same = (was == shown.end()) == (is == held_now.end()) &&
                          (was == shown.end() || json_truth(*was) == json_truth(*is));
        if (same) continue;
        Json base = was != shown.end() ? *was : Json(json_truth(shown_defaults.value(key, Json(false))));
        conflicts.push_back({Json::array({key}), key, base, Json(json_truth(switches_now.value(key, Json(false)))),
                             Json(json_truth(role_map.value(key, Json(false))))});
    }
}

// What "Use role defaults" leaves of the override. An administrator drops it
// whole. A moderator changes only what he holds: a switch he lacks whose value
// the role's defaults would change refuses the reset, and one he lacks that
// holds the default value already stays held as it is.
std::optional<UserPermissionOverride> reset_override(const ApiRequest& request, const std::filesystem::path& db,
                                                     const std::string& manager_key, const Json& held_now,
                                                     const Json& role_map, const std::string& role) {
    if (manager_key == "admin") return std::nullopt;
    Json kept = Json::object();
    for (const auto& [key, value] : held_now.items()) {
        if (allows_action(request, db, {std::string_view(key)})) continue;
        if (json_truth(value) != json_truth(role_map.value(key, Json(false))))
            throw HttpError(403, "A moderator can change only the rights the moderator holds.");
        kept[key] = value;
    }
    if (kept.empty()) return std::nullopt;
    return user_override_holding(kept, role);
}

// Whether a permission save asks for another role than the editor showed.
bool asks_role_change(const Json& body) {
    auto role = body.find("role");
    if (role == body.end() || !role->is_object()) return false;
    return to_lower_ascii(trim(json_text(role->value("value", Json())))) !=
           normalize_role(json_text(role->value("base", Json())));
}

// One account's switches and role: each changed switch with the value the
// editor showed, the role with its base, in one transaction; the switches not
// sent stay as stored.
Json save_account_permissions(store::Connection& conn, const std::filesystem::path& db, const ApiRequest& request,
                              const std::string& manager_key, const std::string& email, const Json& body) {
    // The lock goes out with the read of the account and its rights, one statement.
    conn.lock_key_with_next("users", email);
    auto found = store::read_user_with_permissions(conn, email);
    require_managed(manager_key, found ? std::optional<store::UserRecord>(found->user) : std::nullopt);
    store::UserRecord account = std::move(found->user);
    const bool own = email == request.user_email();
    const std::string current_role = domain::account_role(account);
    const PermissionSettings& settings = *found->permissions;
    const Json& overrides = settings["user_overrides"];
    const bool had_override = overrides.contains(email);
    // The role's defaults are completed once: the switches now are they with
    // the override (held switches only, as the settings keep it) over them.
    Json current_map = get_role_default_map(settings, current_role);
    Json switches_now = current_map;
    if (had_override) overlay_permission_switches(switches_now, overrides[email]);
    std::vector<EditConflict> conflicts;

    std::string target_role = current_role;
    const Json& role = body.value("role", Json());
    if (role.is_object()) {
        std::string base = normalize_role(json_text(role.value("base", Json())));
        std::string value = to_lower_ascii(trim(json_text(role.value("value", Json()))));
        if (value != "admin" && value != "moderate" && value != "user") throw HttpError(400, "Invalid role.");
        if (value != base) {
            if (manager_key != "admin") throw HttpError(403, "Only an administrator changes roles.");
            if (own) throw HttpError(403, OWN_ROW_TEXT);
            if (current_role != base)
                conflicts.push_back({Json::array({"role"}), label_or(role, "role"), base, current_role, value});
            target_role = value;
        }
    }
    const Json& switches = body.value("switches", Json::array());
    if (!switches.is_array()) throw HttpError(400, "switches must be a list.");
    const bool reset = json_truth(body.value("use_role_defaults", Json(false)));
    if (reset && !switches.empty()) throw HttpError(400, "Use role defaults takes no switches.");
    Json changed = Json::object();
    for (const Json& entry : switches) {
        if (!entry.is_object()) throw HttpError(400, "Each switch must be an object.");
        std::string key = json_text(entry.value("key", Json()));
        if (!switches_now.contains(key)) throw HttpError(400, "Unknown permission: " + key);
        const Json& base = entry.value("base", Json());
        const Json& value = entry.value("value", Json());
        if (!base.is_boolean() || !value.is_boolean()) throw HttpError(400, "A switch is true or false.");
        if (base == value) continue;
        if (manager_key != "admin" && !allows_action(request, db, {std::string_view(key)}))
            throw HttpError(403, "A moderator can change only the rights the moderator holds.");
        // A switch is on or off: one that moved since the editor showed it was
        // changed by someone else, even when it now holds this value.
        if (switches_now[key] != base)
            conflicts.push_back({Json::array({key}), label_or(entry, key.c_str()), base, switches_now[key], value});
        changed[key] = value;
    }
    // The role's defaults the account ends with; the role's write does not change them.
    Json role_map = target_role == current_role
                        ? current_map
                        : get_role_default_map(store::load_account_permission_settings(conn, target_role, ""), target_role);
    // The switches the override holds now (all of them in one stored whole by older versions).
    Json held_now = Json::object();
    if (had_override) overlay_permission_switches(held_now, overrides[email]);
    if (reset) add_reset_conflicts(conflicts, shown_override_of(body), held_now, current_map, switches_now, role_map);
    if (!conflicts.empty()) throw RecordEditConflict(std::move(conflicts));

    if (target_role != current_role) {
        const store::UserRecord before = account;
        account = account_call([&] {
            return store::write_account_state(conn, before, target_role, domain::account_approval(before),
                                              domain::account_is_active(before), request.user_email());
        });
        require_an_admin_left(conn, before);
    }
    std::optional<UserPermissionOverride> next;
    if (reset) {
        next = reset_override(request, db, manager_key, held_now, role_map, target_role);
    } else {
        // The switches set for this account with the changed ones over them;
        // kept where they differ from the role's defaults.
        Json held = held_now;
        for (const auto& [key, value] : changed.items()) held[key] = value;
        next = override_of(held, role_map, target_role);
    }
    // The last statement: it goes out with the commit.
    if (next || had_override) store::write_user_override(conn, email, next, true);
    // What the account has now: its role's defaults with the override over them.
    Json switches_after = role_map;
    if (next) overlay_permission_switches(switches_after, *next);
    // The override as stored, so that the editor's next reset has its base.
    return Json{{"user", account},
                {"switches", switches_after},
                {"has_override", next.has_value()},
                {"override", next ? Json(*next) : Json()}};
}

}  // namespace

void register_auth_routes(ApiRouter& router, httplib::Server& http, const ServerOptions& options) {
    const auto db = options.db_path;
    auto mailer = std::make_shared<ResetMailer>(db);
    auto hashes = std::make_shared<PasswordHashTurns>(password_hash_threads(options), options.password_hash_waiting);
    auto rates = std::make_shared<AccountRequestRates>(db, options.account_requests_per_address,
                                                       options.account_requests_in_all);

    const bool behind_proxy = options.behind_proxy;
    router.post("/api/auth/login", "/api/auth/login", Guard::Public, [db, behind_proxy, hashes](ApiRequest& request) {
        const Json& body = request.body;
        // Repeated wrong passwords for an account from one address wait longer
        // each time; others at that address, and the account from elsewhere, do not.
        const store::SignInAttempt attempt{client_address(request, behind_proxy), normalize_email(field(body, "email"))};
        if (int wait = store::sign_in_wait_seconds(db, attempt); wait > 0)
            throw HttpError(429, "Too many failed sign-ins. Try again in " + std::to_string(wait) + " seconds.");
        auto user =
            hashes->run([&] { return store::authenticate_user(db, field(body, "email"), field(body, "password")); });
        if (!user) {
            store::record_sign_in_failure(db, attempt);
            throw HttpError(401, "Email or password is incorrect.");
        }
        store::clear_sign_in_failures(db, attempt);
        auto session = account_call([&] {
            return store::start_user_session(db, field(body, "email"), field(body, "device_id"),
                                             field(body, "device_name"), field(body, "client_type"),
                                             parse_active_flag(body.value("force_takeover", Json(false)), false));
        });
        return Json{{"user", *user},
                    {"session", session},
                    {"session_token", session["session_token"]},
                    {"must_change_password", json_truth(user->value("must_change_password", Json(0)))}};
    });

    router.post("/api/auth/session/heartbeat", "/api/auth/session/heartbeat", Guard::Public, [db](ApiRequest& request) {
        const Json& body = request.body;
        try {
            return store::heartbeat_user_session(db, field(body, "email"), field(body, "device_id"),
                                                 field(body, "session_token"));
        } catch (const store::AccountError& error) {
            // A session that was never there answers as one taken over, so the
            // answer does not tell which addresses have a running session.
            if (std::string(error.what()) == "Session not found.")
                throw HttpError(409, "This account is signed in on another device.");
            rethrow_account_error(error);
        }
    });

    router.post("/api/auth/logout", "/api/auth/logout", Guard::Public, [db](ApiRequest& request) {
        const Json& body = request.body;
        std::string token = trim(field(body, "session_token"));
        // Ending a session needs its token, so nobody ends another's session by e-mail alone.
        if (!token.empty()) store::end_user_session(db, field(body, "email"), field(body, "device_id"), token);
        return Json{{"ok", true}};
    });

    router.post("/api/auth/register", "/api/auth/register", Guard::Public,
                [db, behind_proxy, hashes, rates](ApiRequest& request) {
        const Json& body = request.body;
        // Only an administrator's session chooses the role; anyone else registers a pending standard user.
        std::string token = bearer_token(request.http);
        auto actor = token.empty() ? std::nullopt : resolve_session(db, token);
        if (actor && normalize_role(record_text(*actor, "role")) == "admin") {
            std::string role = normalize_role(to_lower_ascii(trim(field(body, "role"))));
            auto user = hashes->run([&] {
                return account_call([&] {
                    return store::register_user(db, field(body, "email"), field(body, "password"),
                                                field(body, "display_name"), role);
                });
            });
            return Json{{"ok", true}, {"user", user}};
        }
        rates->count("register", client_address(request, behind_proxy));
        hashes->run([&] {
            try {
                // The password is hashed first for a known address too, so the time taken tells nothing.
                store::register_user(db, field(body, "email"), field(body, "password"), field(body, "display_name"),
                                     "user");
            } catch (const store::AccountError& error) {
                if (std::string(error.what()) != "This email is already registered.") rethrow_account_error(error);
            }
            return 0;
        });
        return anonymous_registration_reply(body);
    });

    router.post("/api/auth/password-reset-token", "/api/auth/password-reset-token", Guard::Public,
                [db, mailer, behind_proxy, rates](ApiRequest& request) {
        const Json& body = request.body;
        std::string email = to_lower_ascii(trim(field(body, "email")));
        std::string token = bearer_token(request.http);
        auto actor = token.empty() ? std::nullopt : resolve_session(db, token);
        if (actor && normalize_role(record_text(*actor, "role")) == "admin") {
            std::string reset = account_call(
                [&] { return store::create_password_reset_token(db, email, trim(field(body, "expires_at"))); });
            return Json{{"ok", true}, {"token", reset}};
        }
        if (email.empty()) throw HttpError(400, "Email is required.");
        if (!reset_mail_configured(db)) throw HttpError(503, "Mail server is not configured yet.");
        rates->count("reset", client_address(request, behind_proxy));
        mailer->request(email);
        return Json{{"ok", true}, {"sent", true}, {"detail", RESET_REPLY}};
    });

    router.get("/api/auth/password-reset-token", "/api/auth/password-reset-token", Guard::Public, [db](ApiRequest& request) {
        auto row = store::get_password_reset_token(db, request.query("token"));
        if (!row) throw HttpError(404, "Reset token is invalid.");
        row->erase("token");
        return Json{{"token_row", *row}};
    });

    router.post("/api/auth/password-reset", "/api/auth/password-reset", Guard::Public,
                [db, behind_proxy, hashes, rates](ApiRequest& request) {
        rates->count("reset", client_address(request, behind_proxy));
        hashes->run([&] {
            return account_call([&] {
                store::update_user_password_with_token(db, field(request.body, "token"), field(request.body, "password"));
                return 0;
            });
        });
        return Json{{"ok", true}};
    });

    // ---------------------------------------------------------------- accounts

    // The accounts the caller manages: administrators every account, moderators standard users.
    router.get("/api/users", "/api/users", Guard::Session, [db](ApiRequest& request) {
        std::string manager_key = manager_key_of(request);
        return page_reply(store::list_users_page(
            db, page_cursor_number(request), LIST_PAGE_BYTES, LIST_PAGE_ROWS,
            [&](const store::UserRecord& user) { return domain::manages_account(manager_key, user); }));
    });

    // One row of the account grid: the changed fields with the values shown, in one transaction.
    router.post("/api/users/update", "/api/users/update", Guard::SessionWithStatement, [db](ApiRequest& request) {
        std::string manager_key = manager_key_of(request);
        std::string email = normalize_email(field(request.body, "email"));
        if (email.empty()) throw HttpError(400, "Email is required.");
        const Json& cells = request.body.value("changes", Json::array());
        if (!cells.is_array()) throw HttpError(400, "changes must be a list.");
        store::UserRecord user = store::with_transaction(db, store::Access::Write, [&](store::Connection& conn) {
            return change_account_row(conn, request, manager_key, email, cells);
        });
        return Json{{"ok", true}, {"user", user}};
    });

    // A new account, approved and active, with its employee, in one transaction.
    // The request id made when the dialog opened keeps a retry from creating twice.
    router.post("/api/users/create", "/api/users/create", Guard::Session, [db, hashes](ApiRequest& request) {
        std::string manager_key = manager_key_of(request);
        const Json& body = request.body;
        std::string request_id = trim(field(body, "request_id"));
        if (!is_token_text(request_id)) throw HttpError(400, "A request id is required.");
        domain::NewAccountInput input = domain::normalize_new_account_input(
            {field(body, "employee_id"), field(body, "email"), field(body, "display_name"), field(body, "full_name"),
             field(body, "role")},
            manager_key);
        if (auto problem = domain::new_account_problem(input))
            throw HttpError(400, *problem == "hr_employee_id_required" ? "Employee ID is required."
                                                                       : "Please enter a valid email address.");
        std::string password = new_account_password();
        std::string hash = hashes->run([&] { return store::hash_password(password); });
        const std::string request_key = "server.account_create:" + request_id;
        Record employee = domain::new_account_employee(input, now_local_text());
        return store::with_transaction(db, store::Access::Write, [&](store::Connection& conn) {
            Json earlier = store::get_app_setting(conn, request_key, Json());
            if (!earlier.is_null()) return repeated_account_create(conn, request, manager_key, input.email, earlier);
            if (store::account_exists(conn, input.email)) throw HttpError(409, "This email already has an account.");
            if (store::employee_with_id(conn, input.employee_id) || store::employee_linked_to(conn, input.email))
                throw HttpError(409, "This Employee ID already exists.");
            store::UserRecord user = store::insert_approved_account_hash(conn, input.email, hash,
                                                                  domain::new_account_display_name(input), input.role,
                                                                  request.user_email(), true);
            Record stored = store::insert_employee(conn, employee);
            // What a repeat of this request must find unchanged to be answered alike.
            store::set_app_setting(conn, request_key,
                                   Json{{"email", input.email},
                                        {"by", request.user_email()},
                                        {"user_id", record_text(user, "id")},
                                        {"role", domain::account_role(user)},
                                        {"password", store::password_hash_digest(conn, input.email).value_or("")},
                                        {"at", epoch_seconds_now()}});
            return Json{{"ok", true}, {"user", user}, {"employee", stored}, {"password", password}};
        });
    });

    // Nothing is told about accounts before sign-in; a standard user sees only their own.
    router.get("/api/user", "/api/user", Guard::Session, [db](ApiRequest& request) {
        if (normalize_email(request.query("email")) != request.user_email()) require_role(request, "moderate");
        auto user = store::get_user_by_email(db, request.query("email"));
        if (!user) throw HttpError(404, "Account not found.");
        user->erase("password_hash");
        return Json{{"user", *user}};
    });

    router.post("/api/users/role", "/api/users/role", Guard::Session, [db, options](ApiRequest& request) {
        require_role(request, "admin");
        std::string email = field(request.body, "email");
        Record account = managed_account(options, request, email);
        std::string role = to_lower_ascii(trim(field(request.body, "role")));
        if (role.empty()) role = "user";
        store::AccountChangeCheck keep_admin;
        if (role != "admin") keep_admin = protect_last_admin(options, account);
        if (account_email_is(request, email) && role != normalize_role(record_text(account, "role")))
            throw HttpError(403, OWN_ROW_TEXT);
        return Json{{"ok", true},
                    {"user", account_call([&] { return store::update_user_role(db, email, role, keep_admin); })}};
    });

    router.post("/api/users/active", "/api/users/active", Guard::Session, [db, options](ApiRequest& request) {
        std::string email = field(request.body, "email");
        Record account = managed_account(options, request, email);
        bool active = parse_active_flag(request.body.value("is_active", Json(false)), false);
        store::AccountChangeCheck keep_admin;
        if (!active) keep_admin = protect_last_admin(options, account);
        if (account_email_is(request, email) && !active) throw HttpError(403, OWN_ROW_TEXT);
        return Json{{"ok", true}, {"user", account_call([&] {
                         return store::update_user_active_status(db, email, active, keep_admin);
                     })}};
    });

    router.post("/api/users/approval", "/api/users/approval", Guard::Session, [db, options](ApiRequest& request) {
        std::string email = field(request.body, "email");
        Record account = managed_account(options, request, email);
        require_self(request, field(request.body, "approved_by"));
        std::string status = to_lower_ascii(trim(field(request.body, "approval_status")));
        store::AccountChangeCheck keep_admin;
        if (status != "approved") keep_admin = protect_last_admin(options, account);
        if (account_email_is(request, email) && status != domain::account_approval(account))
            throw HttpError(403, OWN_ROW_TEXT);
        return Json{{"ok", true}, {"user", account_call([&] {
                         return store::update_user_approval_status(db, email, status, request.user_email(), keep_admin);
                     })}};
    });

    router.post("/api/users/password", "/api/users/password", Guard::Session, [db, options](ApiRequest& request) {
        std::string email = field(request.body, "email");
        bool own = to_lower_ascii(trim(email)) == request.user_email();
        if (!own && request.user && json_truth(request.user->value("must_change_password", Json(false))))
            throw HttpError(403, "Please choose a new password first.");
        if (!own) managed_account(options, request, email);
        // A manager resetting another account without a password gets a new random one, shown once.
        std::string password = field(request.body, "password");
        bool generated = !own && password.empty();
        if (generated) password = new_account_password();
        // The account's other sessions end; one changing their own password stays signed in.
        std::string keep = own ? request.session_token : std::string();
        Json reply = {{"ok", true}, {"user", account_call([&] {
                           // A password given by another must be replaced by its owner.
                           return store::update_user_password(db, email, password, keep, !own);
                       })}};
        if (generated) reply["password"] = password;
        return reply;
    });

    router.post("/api/users/delete", "/api/users/delete", Guard::Session, [db, options](ApiRequest& request) {
        const Json& emails = request.body.value("emails", Json::array());
        if (!emails.is_array()) throw HttpError(400, "emails must be a list.");
        std::vector<std::string> targets;
        store::AccountChangeCheck keep_admin;
        for (const auto& value : emails) {
            std::string email = to_lower_ascii(trim(json_text(value)));
            if (email.empty()) continue;
            if (email == request.user_email()) throw HttpError(409, "You cannot delete your own active account.");
            if (!store::get_user_by_email(db, email)) continue;
            if (auto check = protect_last_admin(options, managed_account(options, request, email))) keep_admin = check;
            targets.push_back(email);
        }
        // The deleted accounts' employees stay, without the link.
        store::delete_users(db, targets, [&](store::Connection& conn) {
            store::unlink_employees(conn, targets);
            if (keep_admin) keep_admin(conn);
        });
        return Json{{"ok", true}, {"deleted", targets.size()}};
    });

    // ---------------------------------------------------------------- permissions

    router.get("/api/permissions", "/api/permissions", Guard::Session, [db](ApiRequest& request) {
        return Json{{"permissions", readable_permission_settings(db, request)}};
    });

    // One account's switches and role, saved on their own.
    // Switches alone hold only the account; a role change is judged against
    // every administrator (the last one stays), so it holds the whole store.
    router.post("/api/permissions/account", "/api/permissions/account", Guard::SessionWithStatement,
                [db](ApiRequest& request) {
        std::string manager_key = manager_key_of(request);
        std::string email = normalize_email(field(request.body, "email"));
        if (email.empty()) throw HttpError(400, "Email is required.");
        const auto access = asks_role_change(request.body) ? store::Access::Write : store::Access::WriteRecords;
        return store::with_transaction(db, access, [&](store::Connection& conn) {
            return save_account_permissions(conn, db, request, manager_key, email, request.body);
        });
    });

    router.post("/api/permissions", "/api/permissions", Guard::Session, [db](ApiRequest& request) {
        require_role(request, "moderate");
        // Anything but an object would be read as the defaults and drop every stored override.
        auto sent = request.body.find("permissions");
        if (sent == request.body.end() || !sent->is_object()) throw HttpError(400, "permissions must be an object.");
        Json incoming = normalize_permission_settings(*sent);
        if (request.user_role() != "admin") {
            // Moderators change only overrides of standard users, within what they hold themselves.
            Json stored = store::load_permission_settings_from_db(db);
            if (incoming["role_defaults"] != stored["role_defaults"])
                throw HttpError(403, "Only an administrator changes the role defaults.");
            Json own = get_account_permissions(stored, request.user_role(), request.user_email());
            Json all_emails = Json::object();
            for (const auto& [email, value] : incoming["user_overrides"].items()) all_emails[email] = true;
            for (const auto& [email, value] : stored["user_overrides"].items()) all_emails[email] = true;
            for (const auto& [email, unused] : all_emails.items()) {
                Json before = stored["user_overrides"].value(email, Json());
                Json after = incoming["user_overrides"].value(email, Json());
                if (before == after) continue;
                auto account = store::get_user_by_email(db, email);
                if (!account || normalize_role(record_text(*account, "role")) != "user")
                    throw HttpError(403, "Moderators manage standard user accounts only.");
                // What the account may do before and after, whichever way the
                // override changed (also when it is removed): every right that
                // changes, either way, must be one the moderator holds.
                std::string role = record_text(*account, "role");
                Json was = get_account_permissions(stored, role, email);
                Json will = get_account_permissions(incoming, role, email);
                for (const auto& [key, allowed] : will.items()) {
                    if (json_truth(allowed) == json_truth(was.value(key, Json(false)))) continue;
                    if (!own.value(key, false))
                        throw HttpError(403, "A moderator can change only the rights the moderator holds.");
                }
            }
        }
        return Json{{"permissions", store::save_permission_settings_to_db(db, incoming)}};
    });

    // ---------------------------------------------------------------- pages of the reset link

    router.document("/auth/reset-password", "GET");
    router.document("/auth/open-in-app", "GET");
    http.Get("/auth/reset-password", [](const httplib::Request& req, httplib::Response& res) {
        std::string token = req.has_param("token") ? trim(req.get_param_value("token")) : "";
        if (!is_token_text(token)) {
            res.status = 400;
            res.set_content(html_page("Reset Password", "<p>Reset token is invalid.</p>"), "text/html; charset=utf-8");
            return;
        }
        res.set_content(html_page("Reset Password",
                                  "<form method=\"post\" action=\"/auth/reset-password\">"
                                  "<input type=\"hidden\" name=\"token\" value=\"" + token + "\">"
                                  "<label>New Password<input type=\"password\" name=\"password\" minlength=\"8\" required></label>"
                                  "<label>Confirm Password<input type=\"password\" name=\"confirm\" minlength=\"8\" required></label>"
                                  "<button type=\"submit\">Update Password</button></form>"
                                  "<p><a href=\"/auth/open-in-app?token=" + token + "\">Open in the app instead</a></p>"),
                        "text/html; charset=utf-8");
    });
    router.post_page("/auth/reset-password", [db, hashes](const std::multimap<std::string, std::string>& form,
                                                          httplib::Response& res) {
        auto value = [&](const char* name) {
            auto it = form.find(name);
            return it == form.end() ? std::string() : it->second;
        };
        std::string token = trim(value("token"));
        std::string password = value("password");
        std::string confirm = value("confirm");
        std::string message;
        if (password != confirm) message = "Password confirmation does not match.";
        else if (password.size() < 8) message = "Password must be at least 8 characters.";
        else {
            try {
                hashes->run([&] {
                    store::update_user_password_with_token(db, token, password);
                    return 0;
                });
                message = "Password updated successfully. Please log in with your new password.";
            } catch (const store::AccountError& error) {
                res.status = 400;
                message = error.what();
            }
        }
        res.set_content(html_page("Reset Password", "<p>" + message + "</p>"), "text/html; charset=utf-8");
    });
    http.Get("/auth/open-in-app", [](const httplib::Request& req, httplib::Response& res) {
        std::string token = req.has_param("token") ? trim(req.get_param_value("token")) : "";
        if (!is_token_text(token)) {
            res.status = 400;
            res.set_content(html_page("Reset Password", "<p>Reset token is invalid.</p>"), "text/html; charset=utf-8");
            return;
        }
        std::string link = "vesko://reset-password?token=" + token;
        res.set_content(html_page("Reset Password", "<p><a href=\"" + link + "\">Open Brantel ERP App</a></p>"
                                                    "<script>location.href=\"" + link + "\";</script>"),
                        "text/html; charset=utf-8");
    });
}

}  // namespace moravel::server
