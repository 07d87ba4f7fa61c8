/*
 * Turns stored permission settings into yes-or-no switches for a role and an e-mail address.
 * Built-in role blocks supply the base, the stored role block replaces what it holds, and the
 * address's override is laid over that. Stored data groups the switches under "modules" and
 * "actions", while effective maps are flat and mark modules with the prefix "module.".
 * account_action_allowed follows the same path for a single switch without building a map, so a
 * change to the precedence has to be made in both routes. Loading and saving both pass through
 * normalize_permission_settings.
 */
#include "core/permissions.h"

#include "core/fileutil.h"
#include "core/identity.h"
#include "core/json_truth.h"
#include "core/text.h"

#include <algorithm>
#include <optional>

namespace moravel {

namespace {

// What the built-in defaults allow the role "user"; every other action is denied to it.
constexpr std::string_view USER_ALLOWED_ACTIONS[] = {
    "action.purchase_order.import_pdf",
    "action.purchase_order.export_report",
    "action.costing.import_pdf",
    "action.costing.import_ws",
    "action.costing.export_report",
    "action.production.edit",
    "action.production.export_report",
    "action.production.packing_list",
    "action.production.booking_inspection",
    "action.production.factory_list",
    "action.qa.edit",
    "action.qa.inspection",
    "action.qa.export_report",
    "action.tool.report_builder",
    "action.bom.new",
    "action.bom.copy",
    "action.bom.edit",
    "action.bom.export_report",
    "action.bom.generate_from_tech_pack",
    "action.bom.import_fds",
    "action.bom.import_bulk_fabric",
    "action.bom.import_bulk_trims",
    "action.bom.supplier_list",
    "action.bom.supplier_add",
    "action.bom.supplier_edit",
    "action.tech_pack.import_pdf",
    "action.tech_pack.export_report",
    "action.samples.new",
    "action.samples.copy",
    "action.samples.import_report",
    "action.samples.export_report",
    "action.samples.edit",
    "action.hr.attendance.overview",
    "action.hr.attendance.check_in",
    "action.hr.attendance.check_out",
    "action.hr.export_report",
};


// The members of an object in their order (settings are read on every
// permission check: linear look-ups by name would make a block quadratic).
using Members = Json::object_t::Container;

// get_ref throws when the value is not an object, so callers pass the result of member_object or a
// block built here. The reference points into that object.
const Members& members_of(const Json& object) { return object.get_ref<const Json::object_t&>(); }

// The member named `key`, looked for first at `next`: stored maps keep the
// catalogue's order, so the search is rarely needed.
const Json* member_near(const Members& members, std::string_view key, std::size_t& next) {
    // A hit moves the cursor on and a miss leaves it alone. Looking up a, b, c in a list holding
    // a, c finds a at 0, scans in vain for b with the cursor still at 1, then finds c there at
    // once.
    if (next < members.size() && members[next].first == key) return &members[next++].second;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i].first == key) {
            next = i + 1;
            return &members[i].second;
        }
    return nullptr;
}

// Adds a member that the object does not hold yet.
void append_member(Json& object, std::string_view key, bool value) {
    // Goes straight to the underlying container and skips the search for an existing key, which
    // keeps building a block linear. A key added twice would end up in the object twice.
    object.get_ref<Json::object_t&>().Container::emplace_back(std::string(key), Json(value));
}

// Unrestricted blocks allow everything. A restricted one allows every module but "setting", and
// only the actions listed above.
PermissionBlock make_block(bool restricted) {
    PermissionBlock block = {{"modules", Json::object()}, {"actions", Json::object()}};
    for (auto module : EDITABLE_MODULE_KEYS) append_member(block["modules"], module, !restricted || module != "setting");
    for (auto action : ACTION_KEYS) {
        bool allowed = !restricted || std::find(std::begin(USER_ALLOWED_ACTIONS), std::end(USER_ALLOWED_ACTIONS),
                                                action) != std::end(USER_ALLOWED_ACTIONS);
        append_member(block["actions"], action, allowed);
    }
    return block;
}

// The result refers either to the argument or to a static object, so the argument must live as
// long as the result is used.
const Json& object_or_empty(const Json& value) {
    static const Json empty = Json::object();
    return value.is_object() ? value : empty;
}

const Json& member_object(const Json& value, const char* key) {
    static const Json empty = Json::object();
    // A wrong type at either level counts as an empty object, so damaged settings fall back to
    // defaults instead of throwing.
    if (!value.is_object()) return empty;
    auto it = value.find(key);
    return it == value.end() ? empty : object_or_empty(*it);
}

}  // namespace

const Json& DEFAULT_ROLE_DEFAULTS() {
    // Built once on first use and shared from then on; callers get references into it.
    static const Json defaults = {
        {"admin", make_block(false)}, {"moderate", make_block(false)}, {"user", make_block(true)}};
    return defaults;
}

const PermissionBlock& default_role_block(std::string_view role) {
    // The const [] neither inserts nor checks, so the normalised role has to be one of the three
    // keys above.
    return DEFAULT_ROLE_DEFAULTS()[normalize_role(role)];
}

// The keys and their order come from the base, so stored keys the base does not know are dropped.
// A stored value wins over the base even when it is false; only an absent key takes the fallback.
PermissionBlock complete_permission_block(const Json& payload, const PermissionBlock& base) {
    const Members& modules = members_of(member_object(payload, "modules"));
    const Members& actions = members_of(member_object(payload, "actions"));
    PermissionBlock block = {{"modules", Json::object()}, {"actions", Json::object()}};
    Json& out_modules = block["modules"];
    Json& out_actions = block["actions"];
    std::size_t next = 0;
    for (const auto& [key, fallback] : members_of(member_object(base, "modules"))) {
        const Json* stored = member_near(modules, key, next);
        append_member(out_modules, key, json_truth(stored ? *stored : fallback));
    }
    // The actions are a separate list, so the cursor starts again.
    next = 0;
    for (const auto& [key, fallback] : members_of(member_object(base, "actions"))) {
        const Json* stored = member_near(actions, key, next);
        if (!stored && key == SHARED_LISTS_ACTION) {
            // The legacy name has its own cursor, so that next keeps its place for the following
            // action. It is consulted only when the current name is absent.
            std::size_t legacy = 0;
            stored = member_near(actions, LEGACY_SHARED_LISTS_ACTION, legacy);
        }
        append_member(out_actions, key, json_truth(stored ? *stored : fallback));
    }
    return block;
}

namespace {
// The known switches that `payload` holds, as truth values; the others are left
// out, so that they follow the role's defaults.
PermissionBlock held_switches(const Json& payload) {
    const Members& modules = members_of(member_object(payload, "modules"));
    const Members& actions = members_of(member_object(payload, "actions"));
    PermissionBlock block = {{"modules", Json::object()}, {"actions", Json::object()}};
    Json& out_modules = block["modules"];
    Json& out_actions = block["actions"];
    std::size_t next = 0;
    // Walking the catalogue instead of the payload drops unknown keys and puts the result in
    // catalogue order, which the cursor searches in overlay_block rely on for speed.
    for (auto module : EDITABLE_MODULE_KEYS)
        if (const Json* stored = member_near(modules, module, next)) append_member(out_modules, module, json_truth(*stored));
    next = 0;
    for (auto action : ACTION_KEYS) {
        const Json* stored = member_near(actions, action, next);
        if (!stored && action == SHARED_LISTS_ACTION) {
            std::size_t legacy = 0;
            stored = member_near(actions, LEGACY_SHARED_LISTS_ACTION, legacy);
        }
        if (stored) append_member(out_actions, action, json_truth(*stored));
    }
    return block;
}
}  // namespace

PermissionSettings normalize_permission_settings(const Json& payload) {
    const Json& source = object_or_empty(payload);
    // With neither key present, the whole object is read as the role map itself, as in {"user":
    // {"actions": {}}}, and no overrides are taken from it.
    bool current_form = source.contains("role_defaults") || source.contains("user_overrides");
    const Json& role_map = current_form ? member_object(source, "role_defaults") : source;
    const Json& overrides = member_object(source, "user_overrides");

    PermissionSettings settings = {{"role_defaults", Json::object()}, {"user_overrides", Json::object()}};
    for (auto role : PERMISSION_ROLES) {
        std::string key(role);
        auto it = role_map.find(key);
        // A missing role passes null, which complete_permission_block reads as holding nothing, so
        // the role gets its built-in block in full.
        settings["role_defaults"][key] =
            complete_permission_block(it != role_map.end() ? *it : Json(), default_role_block(role));
    }
    if (current_form) {
        for (const auto& [raw_email, raw_override] : overrides.items()) {
            std::string email = normalize_email(raw_email);
            // An address that normalises to nothing could belong to no account, so its entry is
            // dropped. When two addresses normalise alike, the later entry replaces the earlier
            // one.
            if (email.empty()) continue;
            const Json& entry = object_or_empty(raw_override);
            std::string hint = normalize_role(entry.contains("role_hint") ? json_text(entry["role_hint"]) : "user");
            PermissionBlock block = held_switches(entry);
            settings["user_overrides"][email] = {
                {"role_hint", hint}, {"modules", block["modules"]}, {"actions", block["actions"]}};
        }
    }
    return settings;
}

namespace {

// One role's block as the normalised settings hold it, without completing the others.
PermissionBlock settings_role_block(const Json& settings, std::string_view role) {
    // The choice of form must stay the same as in normalize_permission_settings, so that raw and
    // normalised settings give the same block.
    const Json& source = object_or_empty(settings);
    const bool current_form = source.contains("role_defaults") || source.contains("user_overrides");
    const Json& role_map = current_form ? member_object(source, "role_defaults") : source;
    const std::string key = normalize_role(role);
    auto it = role_map.find(key);
    return complete_permission_block(it != role_map.end() ? *it : Json(), default_role_block(key));
}

// The stored override of the address as normalisation keeps it (the last
// entry of the same normalised address), or none.
const Json* raw_override_of(const Json& settings, const std::string& wanted) {
    const Json& source = object_or_empty(settings);
    // An empty address never matches, just as normalisation drops such entries, and a bare role
    // map has no overrides.
    if (wanted.empty() || !(source.contains("role_defaults") || source.contains("user_overrides"))) return nullptr;
    const Json* entry = nullptr;
    // The loop does not stop at the first hit, because normalisation lets the last entry of an
    // address win. The pointer leads into the settings and is valid only while they stay
    // unchanged.
    for (const auto& [raw_email, raw_override] : member_object(source, "user_overrides").items())
        if (normalize_email(raw_email) == wanted) entry = &raw_override;
    return entry;
}

// Sets one switch of a map, looking first at `next` (maps and blocks keep the catalogue's order).
void set_switch(Json& map, const std::string& key, bool value, std::size_t& next) {
    Members& list = map.get_ref<Json::object_t&>();
    if (next < list.size() && list[next].first == key) {
        list[next++].second = value;
        return;
    }
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].first == key) {
            list[i].second = value;
            next = i + 1;
            return;
        }
    // A switch the map lacks is added at the end, so an override can bring in keys that the map
    // did not hold.
    list.emplace_back(key, Json(value));
    next = list.size();
}

// Puts a block's switches over a map keyed "module.<key>" and by action.
void overlay_block(Json& map, const Json& block) {
    // One cursor serves both loops, because the maps list their modules before their actions:
    // after the last module it already stands at the first action.
    std::size_t next = 0;
    for (const auto& [key, value] : members_of(member_object(block, "modules")))
        set_switch(map, "module." + key, json_truth(value), next);
    for (const auto& [key, value] : members_of(member_object(block, "actions"))) set_switch(map, key, json_truth(value), next);
}

}  // namespace

EffectivePermissionMap get_role_default_map(const Json& settings, std::string_view role) {
    // The block is flattened into one map: the module "setting" becomes "module.setting", while
    // actions keep their names.
    const PermissionBlock block = settings_role_block(settings, role);
    EffectivePermissionMap map = Json::object();
    for (const auto& [key, value] : members_of(block["modules"])) append_member(map, "module." + key, json_truth(value));
    for (const auto& [key, value] : members_of(block["actions"])) append_member(map, key, json_truth(value));
    return map;
}

UserPermissionOverride get_user_override(const Json& settings, std::string_view email) {
    const Json* stored = raw_override_of(settings, normalize_email(email));
    // An empty object means that no override is stored. One that is found carries at least
    // role_hint, even when it holds no switches, so the caller can tell the two apart with
    // empty().
    if (!stored) return Json::object();
    const Json& entry = object_or_empty(*stored);
    std::string hint = normalize_role(entry.contains("role_hint") ? json_text(entry["role_hint"]) : "user");
    PermissionBlock block = held_switches(entry);
    return {{"role_hint", hint}, {"modules", std::move(block["modules"])}, {"actions", std::move(block["actions"])}};
}

// The role comes from the argument; role_hint in the override has no effect on the result. If the
// role allows action.qa.edit and the override holds it as false, the result is false, and switches
// the override lacks keep the role's value.
EffectivePermissionMap get_effective_permission_map(const Json& settings, std::string_view role,
                                                    std::string_view email) {
    EffectivePermissionMap map = get_role_default_map(settings, role);
    UserPermissionOverride entry = get_user_override(settings, email);
    if (!entry.empty()) overlay_block(map, entry);
    return map;
}

void overlay_permission_switches(EffectivePermissionMap& map, const Json& block) {
    // Anything but an object is replaced by an empty map, since set_switch needs an object to
    // write to.
    if (!map.is_object()) map = Json::object();
    overlay_block(map, block);
}

// Splits a flat map back into the two groups. Each switch in the map becomes part of the override,
// so for those the account no longer follows later changes of its role's defaults. The role is
// stored as given, without normalising.
UserPermissionOverride user_override_holding(const EffectivePermissionMap& held, std::string_view role) {
    UserPermissionOverride entry = {{"role_hint", std::string(role)}, {"modules", Json::object()}, {"actions", Json::object()}};
    for (const auto& [key, value] : held.items()) {
        // "module." has seven characters, so "module.setting" is stored as "setting".
        if (key.rfind("module.", 0) == 0) entry["modules"][key.substr(7)] = json_truth(value);
        else entry["actions"][key] = json_truth(value);
    }
    return entry;
}

EffectivePermissionMap full_permission_map() {
    EffectivePermissionMap map = Json::object();
    for (auto module : EDITABLE_MODULE_KEYS) append_member(map, "module." + std::string(module), true);
    for (auto action : ACTION_KEYS) append_member(map, action, true);
    return map;
}

EffectivePermissionMap get_account_permissions(const Json& settings, std::string_view role, std::string_view email) {
    // Returning before the settings are read keeps a stored role block or override from taking
    // anything away from an administrator. get_effective_permission_map has no such exception.
    if (normalize_role(role) == "admin") return full_permission_map();
    return get_effective_permission_map(settings, role, trim(email));
}

namespace {
// One key of the block complete_permission_block(payload, base) gives: an
// action, or a module as the maps name it ("module.<key>").
bool completed_key(const Json& payload, const PermissionBlock& base, std::string_view name) {
    const bool module = name.rfind("module.", 0) == 0;
    const char* group = module ? "modules" : "actions";
    const std::string key(module ? name.substr(7) : name);
    const Json& fallbacks = member_object(base, group);
    auto fallback = fallbacks.find(key);
    // A name outside the base block is denied even when the payload holds it, as
    // complete_permission_block would drop it.
    if (fallback == fallbacks.end()) return false;
    const Json& stored = member_object(payload, group);
    auto it = stored.find(key);
    if (it == stored.end() && !module && key == SHARED_LISTS_ACTION) it = stored.find(LEGACY_SHARED_LISTS_ACTION);
    return json_truth(it != stored.end() ? *it : *fallback);
}

// One switch of an override (an action, or "module.<key>"), when it holds it.
std::optional<bool> held_switch(const Json& payload, std::string_view name) {
    const bool module = name.rfind("module.", 0) == 0;
    const std::string key(module ? name.substr(7) : name);
    // Names outside the catalogue count as not held, matching held_switches; otherwise a stray
    // stored key could grant something the full map would never contain.
    if (module ? std::find(EDITABLE_MODULE_KEYS.begin(), EDITABLE_MODULE_KEYS.end(), key) == EDITABLE_MODULE_KEYS.end()
               : std::find(ACTION_KEYS.begin(), ACTION_KEYS.end(), key) == ACTION_KEYS.end())
        return std::nullopt;
    const Json& stored = member_object(payload, module ? "modules" : "actions");
    auto it = stored.find(key);
    if (it == stored.end() && !module && key == SHARED_LISTS_ACTION) it = stored.find(LEGACY_SHARED_LISTS_ACTION);
    if (it == stored.end()) return std::nullopt;
    return json_truth(*it);
}
}  // namespace

// Gives the value that get_account_permissions would hold for this name, or false when it would
// hold none.
bool account_action_allowed(const Json& settings, std::string_view role, std::string_view email,
                            std::string_view action) {
    const std::string account_role = normalize_role(role);
    if (account_role == "admin") {
        // Even an administrator is refused a name outside the catalogues, because
        // full_permission_map has no entry for it.
        if (action.rfind("module.", 0) == 0)
            return std::find(EDITABLE_MODULE_KEYS.begin(), EDITABLE_MODULE_KEYS.end(), action.substr(7)) !=
                   EDITABLE_MODULE_KEYS.end();
        return std::find(ACTION_KEYS.begin(), ACTION_KEYS.end(), action) != ACTION_KEYS.end();
    }
    const Json& source = object_or_empty(settings);
    const bool current_form = source.contains("role_defaults") || source.contains("user_overrides");
    if (const Json* entry = raw_override_of(settings, normalize_email(trim(email)))) {
        // A switch the override holds; the others follow the role below.
        if (auto held = held_switch(object_or_empty(*entry), action)) return *held;
    }
    const Json& role_map = current_form ? member_object(source, "role_defaults") : source;
    // Reached when there is no override or it does not hold this switch. The role's stored value
    // decides next, then the built-in default.
    auto stored = role_map.find(account_role);
    return completed_key(stored != role_map.end() ? *stored : Json(), default_role_block(account_role), action);
}

PermissionSettings load_permission_settings(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return normalize_permission_settings();
    // With exceptions turned off, broken JSON comes back as a discarded value. It is replaced by
    // null below, which yields the built-in role blocks and no overrides.
    Json payload = Json::parse(*text, nullptr, false);
    return normalize_permission_settings(payload.is_discarded() ? Json() : payload);
}

PermissionSettings save_permission_settings(const std::filesystem::path& path, const Json& payload) {
    // Normalising first means the file is written in the current form, without unknown switches,
    // and the caller gets back exactly what was stored. The text is complete before the write
    // begins, so a failure in dump leaves the existing file untouched.
    PermissionSettings settings = normalize_permission_settings(payload);
    atomic_write_file(path, settings.dump(2));
    return settings;
}

}  // namespace moravel
