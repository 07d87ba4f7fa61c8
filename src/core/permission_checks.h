#pragma once
// What the signed-in account may see and do, decided from the permission
// model. An administrator is allowed every module and every action whatever
// the settings say; an action or module the map does not hold is denied.
#include "core/permissions.h"

#include <string>
#include <string_view>
#include <vector>

namespace moravel {

class PermissionChecks {
public:
    PermissionChecks() = default;
    // Computes the effective map once; the tests below read it.
    PermissionChecks(const PermissionSettings& settings, std::string_view role, std::string_view email);

    const std::string& role() const { return role_; }
    const EffectivePermissionMap& effective_permissions() const { return effective_; }

    // The current role ranks at least as high as the required one.
    bool has_role_access(std::string_view required_role) const;
    // The role pages admin, moderate and user show only for that role.
    bool is_module_permitted(std::string_view module_key) const;
    bool is_action_allowed(std::string_view action_key) const;
    // The permitted part of `module_order`, in its order; only "dashboard" when none is.
    std::vector<std::string> allowed_module_order(const std::vector<std::string>& module_order) const;

private:
    std::string role_ = "user";
    EffectivePermissionMap effective_ = Json::object();
};

// The module to show: the current one while it stays allowed, else the first
// allowed one ("dashboard" when there is none).
std::string choose_allowed_module(std::string_view current, const std::vector<std::string>& allowed);

// The text key of a role's display text: "role_admin", "role_moderate" or "role_user".
std::string role_text_key(std::string_view role);

}  // namespace moravel
