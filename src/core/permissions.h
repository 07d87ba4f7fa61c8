#pragma once
// The permission model: which modules an account may open and which actions it
// may take. Pure functions over the settings document; the store and the
// server keep the same document.
#include "core/record.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace moravel {

// The modules whose access the settings control, in their fixed order.
inline constexpr std::array<std::string_view, 15> EDITABLE_MODULE_KEYS = {
    "dashboard", "purchase_order", "costing", "production", "purchasing", "warehouse", "qa", "finance",
    "tool",      "setting",        "bom",     "tech_pack",  "samples",    "hr",        "history"};

namespace permission_detail {
inline constexpr std::string_view PURCHASE_ORDER[] = {
    "action.purchase_order.import_pdf", "action.purchase_order.import_folder", "action.purchase_order.export_report",
    "action.purchase_order.delete_po",  "action.purchase_order.edit_po",       "action.purchase_order.compare_po",
    "action.purchase_order.approve"};
inline constexpr std::string_view COSTING[] = {
    "action.costing.import_pdf",    "action.costing.import_ws",   "action.costing.import_folder",
    "action.costing.export_report", "action.costing.adjust_crop", "action.costing.delete_style",
    "action.costing.edit_row",      "action.costing.collection_list", "action.costing.approve"};
inline constexpr std::string_view PRODUCTION[] = {
    "action.production.edit",         "action.production.delete",             "action.production.export_report",
    "action.production.packing_list", "action.production.booking_inspection", "action.production.factory_list"};
inline constexpr std::string_view QA[] = {"action.qa.edit", "action.qa.inspection", "action.qa.delete",
                                          "action.qa.export_report"};
inline constexpr std::string_view TOOL[] = {"action.tool.report_builder", "action.tool.download_tech_pack"};
inline constexpr std::string_view SETTING[] = {
    "action.setting.save_online_setup", "action.setting.test_connection", "action.setting.check_updates",
    "action.setting.save_mail_settings", "action.setting.send_test_email"};
inline constexpr std::string_view BOM[] = {
    "action.bom.new",           "action.bom.copy",          "action.bom.edit",
    "action.bom.delete",        "action.bom.export_report", "action.bom.generate_from_tech_pack",
    "action.bom.import_fds",    "action.bom.import_bulk_fabric", "action.bom.import_bulk_trims",
    "action.bom.approve",       "action.bom.supplier_list", "action.bom.supplier_add",
    "action.bom.supplier_edit", "action.bom.supplier_delete"};
inline constexpr std::string_view TECH_PACK[] = {
    "action.tech_pack.import_pdf",  "action.tech_pack.import_folder", "action.tech_pack.export_report",
    "action.tech_pack.delete_style", "action.tech_pack.edit_style",   "action.tech_pack.detail_edit",
    "action.tech_pack.detail_save", "action.consumption.approve"};
inline constexpr std::string_view SAMPLES[] = {"action.samples.new",           "action.samples.copy",
                                               "action.samples.import_report", "action.samples.export_report",
                                               "action.samples.delete",        "action.samples.edit"};
inline constexpr std::string_view HR[] = {
    "action.hr.manage_shared_lists",    "action.hr.employee.new",        "action.hr.employee.edit",
    "action.hr.employee.delete",        "action.hr.employee.toggle_active", "action.hr.attendance.new",
    "action.hr.attendance.delete",      "action.hr.attendance.quick",    "action.hr.attendance.overview",
    "action.hr.attendance.check_in",    "action.hr.attendance.check_out", "action.hr.attendance.edit",
    "action.hr.export_report"};
}  // namespace permission_detail

struct ModuleActions {
    std::string_view module;
    std::span<const std::string_view> actions;
};

// Each module's action keys, modules in the order of EDITABLE_MODULE_KEYS.
inline constexpr std::array<ModuleActions, 15> ACTIONS_BY_MODULE = {{
    {"dashboard", {}},
    {"purchase_order", permission_detail::PURCHASE_ORDER},
    {"costing", permission_detail::COSTING},
    {"production", permission_detail::PRODUCTION},
    {"purchasing", {}},
    {"warehouse", {}},
    {"qa", permission_detail::QA},
    {"finance", {}},
    {"tool", permission_detail::TOOL},
    {"setting", permission_detail::SETTING},
    {"bom", permission_detail::BOM},
    {"tech_pack", permission_detail::TECH_PACK},
    {"samples", permission_detail::SAMPLES},
    {"hr", permission_detail::HR},
    {"history", {}},
}};

namespace permission_detail {
constexpr std::size_t count_actions() {
    std::size_t total = 0;
    for (const auto& group : ACTIONS_BY_MODULE) total += group.actions.size();
    return total;
}
constexpr std::array<std::string_view, count_actions()> flatten_actions() {
    std::array<std::string_view, count_actions()> out{};
    std::size_t i = 0;
    for (const auto& group : ACTIONS_BY_MODULE)
        for (auto key : group.actions) out[i++] = key;
    return out;
}
}  // namespace permission_detail

// Every action key, module after module.
inline constexpr auto ACTION_KEYS = permission_detail::flatten_actions();
static_assert(ACTION_KEYS.size() == 74);

// The roles whose defaults the settings hold, in their fixed order.
inline constexpr std::array<std::string_view, 3> PERMISSION_ROLES = {"admin", "moderate", "user"};

// An older name of the shared-lists action, read when the current one is absent.
inline constexpr std::string_view LEGACY_SHARED_LISTS_ACTION = "action.setting.manage_shared_lists";
inline constexpr std::string_view SHARED_LISTS_ACTION = "action.hr.manage_shared_lists";

// Shapes of the settings document (JSON objects, keys in the model's order):
//   PermissionBlock        {"modules": {module: bool} x15, "actions": {action: bool} x74}
//   UserPermissionOverride "role_hint" and the switches that differ from the
//                          role's defaults: {"modules": {...}, "actions": {...}},
//                          each holding only its own keys (older stores hold all)
//   PermissionSettings     {"role_defaults": {role: block} x3, "user_overrides": {email: override}}
//   EffectivePermissionMap {"module.<key>": bool x15, <action>: bool x74}
using PermissionBlock = Json;
using UserPermissionOverride = Json;
using PermissionSettings = Json;
using EffectivePermissionMap = Json;

// The built-in block of "admin", "moderate" or "user" (any other role counts as "user").
const PermissionBlock& default_role_block(std::string_view role);
// The built-in defaults of the three roles, {role: block}.
const Json& DEFAULT_ROLE_DEFAULTS();

// A block holding every key of `base`, each taken from `payload` when present.
PermissionBlock complete_permission_block(const Json& payload, const PermissionBlock& base);

PermissionSettings normalize_permission_settings(const Json& payload = Json());
EffectivePermissionMap get_role_default_map(const Json& settings, std::string_view role);
// The normalised override of the e-mail, or an empty object. Its switches are
// the ones it holds; the others follow the stored defaults of the account's role.
UserPermissionOverride get_user_override(const Json& settings, std::string_view email);
EffectivePermissionMap get_effective_permission_map(const Json& settings, std::string_view role,
                                                    std::string_view email);
// Puts the switches a block or an override holds over `map`, keyed as a map is
// ("module.<key>" and the action keys).
void overlay_permission_switches(EffectivePermissionMap& map, const Json& block);
// The override of an account of `role` that holds every switch of `held`
// (keyed as a map is).
UserPermissionOverride user_override_holding(const EffectivePermissionMap& held, std::string_view role);
// Every module and action allowed.
EffectivePermissionMap full_permission_map();
// What a signed-in account may do: an administrator everything, whatever the
// settings say; anyone else the effective map.
EffectivePermissionMap get_account_permissions(const Json& settings, std::string_view role, std::string_view email);
// One key of get_account_permissions (an action, or "module.<key>"), read
// without building the whole map (the server asks on every write): false for
// an unknown key.
bool account_action_allowed(const Json& settings, std::string_view role, std::string_view email,
                            std::string_view action);

// The settings file: a missing file gives the built-in defaults, a broken one
// the normalisation of an empty document.
PermissionSettings load_permission_settings(const std::filesystem::path& path);
// Writes the normalised settings (two-blank indent, non-ASCII kept); returns them.
PermissionSettings save_permission_settings(const std::filesystem::path& path, const Json& payload);

}  // namespace moravel
