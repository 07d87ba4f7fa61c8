#include "core/permissions.h"

#include "core/fileutil.h"
#include "core/identity.h"
#include "core/json_truth.h"
#include "core/text.h"

#include <algorithm>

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

PermissionBlock make_block(bool restricted) {
    PermissionBlock block = {{"modules", Json::object()}, {"actions", Json::object()}};
    for (auto module : EDITABLE_MODULE_KEYS) block["modules"][std::string(module)] = !restricted || module != "setting";
    for (auto action : ACTION_KEYS) {
        bool allowed = !restricted || std::find(std::begin(USER_ALLOWED_ACTIONS), std::end(USER_ALLOWED_ACTIONS),
                                                action) != std::end(USER_ALLOWED_ACTIONS);
        block["actions"][std::string(action)] = allowed;
    }
    return block;
}

const Json& object_or_empty(const Json& value) {
    static const Json empty = Json::object();
    return value.is_object() ? value : empty;
}

const Json& member_object(const Json& value, const char* key) {
    static const Json empty = Json::object();
    if (!value.is_object()) return empty;
    auto it = value.find(key);
    return it == value.end() ? empty : object_or_empty(*it);
}

}  // namespace

const Json& DEFAULT_ROLE_DEFAULTS() {
    static const Json defaults = {
        {"admin", make_block(false)}, {"moderate", make_block(false)}, {"user", make_block(true)}};
    return defaults;
}

const PermissionBlock& default_role_block(std::string_view role) {
    return DEFAULT_ROLE_DEFAULTS()[normalize_role(role)];
}

PermissionBlock complete_permission_block(const Json& payload, const PermissionBlock& base) {
    const Json& modules = member_object(payload, "modules");
    const Json& actions = member_object(payload, "actions");
    PermissionBlock block = {{"modules", Json::object()}, {"actions", Json::object()}};
    for (const auto& [key, fallback] : member_object(base, "modules").items()) {
        auto it = modules.find(key);
        block["modules"][key] = json_truth(it != modules.end() ? *it : fallback);
    }
    for (const auto& [key, fallback] : member_object(base, "actions").items()) {
        auto it = actions.find(key);
        if (it == actions.end() && key == SHARED_LISTS_ACTION) it = actions.find(LEGACY_SHARED_LISTS_ACTION);
        block["actions"][key] = json_truth(it != actions.end() ? *it : fallback);
    }
    return block;
}

PermissionSettings normalize_permission_settings(const Json& payload) {
    const Json& source = object_or_empty(payload);
    bool current_form = source.contains("role_defaults") || source.contains("user_overrides");
    const Json& role_map = current_form ? member_object(source, "role_defaults") : source;
    const Json& overrides = member_object(source, "user_overrides");

    PermissionSettings settings = {{"role_defaults", Json::object()}, {"user_overrides", Json::object()}};
    for (auto role : PERMISSION_ROLES) {
        std::string key(role);
        auto it = role_map.find(key);
        settings["role_defaults"][key] =
            complete_permission_block(it != role_map.end() ? *it : Json(), default_role_block(role));
    }
    if (current_form) {
        for (const auto& [raw_email, raw_override] : overrides.items()) {
            std::string email = normalize_email(raw_email);
            if (email.empty()) continue;
            const Json& entry = object_or_empty(raw_override);
            std::string hint = normalize_role(entry.contains("role_hint") ? json_text(entry["role_hint"]) : "user");
            PermissionBlock block = complete_permission_block(entry, default_role_block(hint));
            settings["user_overrides"][email] = {
                {"role_hint", hint}, {"modules", block["modules"]}, {"actions", block["actions"]}};
        }
    }
    return settings;
}

EffectivePermissionMap get_role_default_map(const Json& settings, std::string_view role) {
    PermissionSettings normalized = normalize_permission_settings(settings);
    const Json& block = normalized["role_defaults"][normalize_role(role)];
    EffectivePermissionMap map = Json::object();
    for (const auto& [key, value] : block["modules"].items()) map["module." + key] = value;
    for (const auto& [key, value] : block["actions"].items()) map[key] = value;
    return map;
}

UserPermissionOverride get_user_override(const Json& settings, std::string_view email) {
    PermissionSettings normalized = normalize_permission_settings(settings);
    const Json& overrides = normalized["user_overrides"];
    auto it = overrides.find(normalize_email(email));
    return it == overrides.end() ? Json::object() : *it;
}

EffectivePermissionMap get_effective_permission_map(const Json& settings, std::string_view role,
                                                    std::string_view email) {
    EffectivePermissionMap map = get_role_default_map(settings, role);
    UserPermissionOverride entry = get_user_override(settings, email);
    if (entry.empty()) return map;
    for (const auto& [key, value] : entry["modules"].items()) map["module." + key] = value;
    for (const auto& [key, value] : entry["actions"].items()) map[key] = value;
    return map;
}

EffectivePermissionMap full_permission_map() {
    EffectivePermissionMap map = Json::object();
    for (auto module : EDITABLE_MODULE_KEYS) map["module." + std::string(module)] = true;
    for (auto action : ACTION_KEYS) map[std::string(action)] = true;
    return map;
}

EffectivePermissionMap get_account_permissions(const Json& settings, std::string_view role, std::string_view email) {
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
    if (fallback == fallbacks.end()) return false;
    const Json& stored = member_object(payload, group);
    auto it = stored.find(key);
    if (it == stored.end() && !module && key == SHARED_LISTS_ACTION) it = stored.find(LEGACY_SHARED_LISTS_ACTION);
    return json_truth(it != stored.end() ? *it : *fallback);
}
}  // namespace

bool account_action_allowed(const Json& settings, std::string_view role, std::string_view email,
                            std::string_view action) {
    const std::string account_role = normalize_role(role);
    if (account_role == "admin") {
        if (action.rfind("module.", 0) == 0)
            return std::find(EDITABLE_MODULE_KEYS.begin(), EDITABLE_MODULE_KEYS.end(), action.substr(7)) !=
                   EDITABLE_MODULE_KEYS.end();
        return std::find(ACTION_KEYS.begin(), ACTION_KEYS.end(), action) != ACTION_KEYS.end();
    }
    const Json& source = object_or_empty(settings);
    const bool current_form = source.contains("role_defaults") || source.contains("user_overrides");
    if (current_form) {
        // As normalisation keeps it: the last entry of the same normalised address.
        const std::string wanted = normalize_email(trim(email));
        const Json* entry = nullptr;
        for (const auto& [raw_email, raw_override] : member_object(source, "user_overrides").items()) {
            std::string normalized = normalize_email(raw_email);
            if (!normalized.empty() && normalized == wanted) entry = &raw_override;
        }
        if (entry) {
            const Json& override_entry = object_or_empty(*entry);
            auto hint = override_entry.find("role_hint");
            std::string role_hint = normalize_role(hint != override_entry.end() ? json_text(*hint) : "user");
            return completed_key(override_entry, default_role_block(role_hint), action);
        }
    }
    const Json& role_map = current_form ? member_object(source, "role_defaults") : source;
    auto stored = role_map.find(account_role);
    return completed_key(stored != role_map.end() ? *stored : Json(), default_role_block(account_role), action);
}

PermissionSettings load_permission_settings(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return normalize_permission_settings();
    Json payload = Json::parse(*text, nullptr, false);
    return normalize_permission_settings(payload.is_discarded() ? Json() : payload);
}

PermissionSettings save_permission_settings(const std::filesystem::path& path, const Json& payload) {
    PermissionSettings settings = normalize_permission_settings(payload);
    atomic_write_file(path, settings.dump(2));
    return settings;
}

}  // namespace moravel
