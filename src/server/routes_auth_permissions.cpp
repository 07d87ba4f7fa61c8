// Roles and permissions: the rights each account holds over its role's defaults.
#include "core/identity.h"
#include "core/json_truth.h"
#include "core/permissions.h"
#include "core/record_edits.h"
#include "core/text.h"
#include "domain/admin/accounts.h"
#include "server/routes.h"
#include "server/routes_auth_internal.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "store/permissions_store.h"

namespace moravel::server::auth_routes {

namespace {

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

void register_permission_routes(ApiRouter& router, const AuthRouteContext& context) {
    const auto db = context.options.db_path;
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
}

}  // namespace moravel::server::auth_routes
