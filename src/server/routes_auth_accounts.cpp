// Accounts: registration before sign-in, and the accounts a manager keeps.
#include "core/identity.h"
#include "core/ids.h"
#include "core/json_truth.h"
#include "core/record_edits.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "domain/admin/accounts.h"
#include "server/routes.h"
#include "server/routes_auth_internal.h"
#include "store/account_employees.h"
#include "store/accounts.h"
#include "store/app_settings.h"
#include "store/connection.h"

#include <httplib.h>
#include <chrono>
#include <cstdint>

namespace moravel::server::auth_routes {

namespace {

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

// A password for a new or reset account: shown once to the manager, never kept in clear.
std::string new_account_password() {
    auto bytes = secure_random_bytes(12);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), true, false);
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

}  // namespace

void register_account_routes(ApiRouter& router, const AuthRouteContext& context) {
    const auto db = context.options.db_path;
    const auto& options = context.options;
    const bool behind_proxy = options.behind_proxy;
    auto hashes = context.hashes;
    auto rates = context.rates;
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
}

}  // namespace moravel::server::auth_routes
