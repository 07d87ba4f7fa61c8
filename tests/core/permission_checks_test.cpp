/*
 * Checks what one account may see and do, using an object built from normalised settings, a role
 * and an email, plus the free helpers that choose a module and a role's text key. The settings are
 * either the built-in defaults or a copy with every role switch turned off, in one case with an
 * override for a single email. Switches come from the role or the override, while the
 * administrator and the pages named after the roles follow rules of their own.
 */
#include "core/permission_checks.h"

#include "core/shared_tables.h"

#include <gtest/gtest.h>

using namespace moravel;

namespace {

std::vector<std::string> sidebar_order() { return {ALL_MODULE_ORDER.begin(), ALL_MODULE_ORDER.end()}; }

// Editing the completed defaults reaches each key of each role without listing any; the second
// normalising pass returns the form that the checks are given elsewhere.
PermissionSettings deny_everything() {
    PermissionSettings settings = normalize_permission_settings();
    for (auto& [role, block] : settings["role_defaults"].items()) {
        for (auto& [key, value] : block["modules"].items()) value = false;
        for (auto& [key, value] : block["actions"].items()) value = false;
    }
    return normalize_permission_settings(settings);
}

}  // namespace

TEST(PermissionChecks, AdministratorIsAllowedEverythingWhateverTheSettings) {
    const PermissionChecks admin(deny_everything(), "Admin", "boss@example.com");
    for (auto module : MANAGED_MODULE_KEYS) EXPECT_TRUE(admin.is_module_permitted(module)) << module;
    for (auto action : ACTION_KEYS) EXPECT_TRUE(admin.is_action_allowed(action)) << action;
    EXPECT_TRUE(admin.is_action_allowed("action.not.defined"));
    EXPECT_TRUE(admin.is_module_permitted("admin"));
    // Role pages are tied to the exact role, so even the administrator, allowed an undefined
    // action above, does not get the other two.
    EXPECT_FALSE(admin.is_module_permitted("moderate"));
    EXPECT_FALSE(admin.is_module_permitted("user"));
    // One entry per module switch and per action switch; a switch added to the catalogue changes
    // this sum.
    EXPECT_EQ(admin.effective_permissions().size(), 15u + 74u);
}

TEST(PermissionChecks, RolePagesShowOnlyForTheirRole) {
    const auto settings = normalize_permission_settings();
    const PermissionChecks moderator(settings, "moderate", "m@example.com");
    const PermissionChecks user(settings, "user", "u@example.com");
    EXPECT_TRUE(moderator.is_module_permitted("moderate"));
    EXPECT_FALSE(moderator.is_module_permitted("admin"));
    EXPECT_FALSE(moderator.is_module_permitted("user"));
    EXPECT_TRUE(user.is_module_permitted("user"));
    EXPECT_FALSE(user.is_module_permitted("moderate"));
    EXPECT_FALSE(moderator.is_action_allowed("action.not.defined"));
}

TEST(PermissionChecks, StandardUserDefaults) {
    const PermissionChecks user(normalize_permission_settings(), "user", "u@example.com");
    EXPECT_FALSE(user.is_module_permitted("setting"));
    EXPECT_FALSE(user.is_action_allowed("action.purchase_order.delete_po"));
    const auto allowed = user.allowed_module_order(sidebar_order());
    EXPECT_EQ(std::count(allowed.begin(), allowed.end(), "setting"), 0);
    EXPECT_EQ(allowed.back(), "user");
}

TEST(PermissionChecks, AnOverrideAllowingOnlySamples) {
    PermissionSettings settings = deny_everything();
    Json override_entry = {{"modules", Json::object()}, {"actions", Json::object()}, {"role_hint", "user"}};
    for (auto module : EDITABLE_MODULE_KEYS) override_entry["modules"][std::string(module)] = module == "samples";
    settings["user_overrides"]["only@example.com"] = override_entry;
    settings = normalize_permission_settings(settings);

    // The blanks around the email must be trimmed, or the override would be missed and samples
    // denied.
    const PermissionChecks user(settings, "user", "  only@example.com ");
    EXPECT_EQ(user.allowed_module_order(sidebar_order()), (std::vector<std::string>{"samples", "user"}));
    // With samples allowed, dashboard was left out above; here nothing asked for is allowed, and
    // dashboard comes back so the list is not empty.
    const PermissionChecks other(deny_everything(), "moderate", "x@example.com");
    EXPECT_EQ(other.allowed_module_order({"dashboard", "costing"}), (std::vector<std::string>{"dashboard"}));
}

TEST(PermissionChecks, RoleAccessComparesRanks) {
    const auto settings = normalize_permission_settings();
    struct Case {
        const char* role;
        const char* required;
        bool expected;
    } cases[] = {
        {"moderate", "moderate", true}, {"admin", "moderate", true}, {"user", "moderate", false},
        {"user", "owner", true},        {"admin", "owner", true},    {"user", "admin", false},
    };
    // An unknown required role ranks as user, so asking for "owner" lets a user in.
    for (const auto& c : cases)
        EXPECT_EQ(PermissionChecks(settings, c.role, "").has_role_access(c.required), c.expected) << c.role << c.required;
}

TEST(PermissionChecks, CurrentModuleMovesToTheFirstAllowed) {
    EXPECT_EQ(choose_allowed_module("costing", {"dashboard", "costing"}), "costing");
    EXPECT_EQ(choose_allowed_module("setting", {"samples", "user"}), "samples");
    EXPECT_EQ(choose_allowed_module("setting", {}), "dashboard");
    EXPECT_EQ(role_text_key(" Moderate "), "role_moderate");
    EXPECT_EQ(role_text_key("owner"), "role_user");
}
