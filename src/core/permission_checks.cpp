/*
 * Answers permission questions for one account from a role and a flat permission map, both fixed
 * at construction. Later changes to the settings therefore need a new PermissionChecks object.
 */
#include "core/permission_checks.h"

#include "core/identity.h"
#include "core/json_truth.h"
#include "core/shared_tables.h"
#include "core/text.h"

#include <algorithm>

namespace moravel {

// role_ is declared before effective_, so it is already normalised when the map is computed from
// it; swapping the two fields would break this.
PermissionChecks::PermissionChecks(const PermissionSettings& settings, std::string_view role, std::string_view email)
    : role_(normalize_role(role)), effective_(get_account_permissions(settings, role_, trim(email))) {}

bool PermissionChecks::has_role_access(std::string_view required_role) const {
    return role_rank(role_) >= role_rank(required_role);
}

bool PermissionChecks::is_module_permitted(std::string_view module_key) const {
    // This test must come before the administrator shortcut: an administrator gets the "admin"
    // page here but not "moderate" or "user", which the shortcut would otherwise open.
    if (std::find(ROLE_PAGE_KEYS.begin(), ROLE_PAGE_KEYS.end(), module_key) != ROLE_PAGE_KEYS.end())
        return module_key == role_;
    if (role_ == "admin") return true;
    auto it = effective_.find("module." + std::string(module_key));
    return it != effective_.end() && json_truth(*it);
}

bool PermissionChecks::is_action_allowed(std::string_view action_key) const {
    if (role_ == "admin") return true;
    // Action keys are looked up as they stand, while modules carry the "module." prefix in the
    // same map.
    auto it = effective_.find(action_key);
    return it != effective_.end() && json_truth(*it);
}

std::vector<std::string> PermissionChecks::allowed_module_order(const std::vector<std::string>& module_order) const {
    std::vector<std::string> allowed;
    for (const auto& key : module_order)
        if (is_module_permitted(key)) allowed.push_back(key);
    if (allowed.empty()) allowed.push_back("dashboard");
    return allowed;
}

std::string choose_allowed_module(std::string_view current, const std::vector<std::string>& allowed) {
    if (std::find(allowed.begin(), allowed.end(), current) != allowed.end()) return std::string(current);
    return allowed.empty() ? std::string("dashboard") : allowed.front();
}

std::string role_text_key(std::string_view role) { return "role_" + normalize_role(role); }

}  // namespace moravel
