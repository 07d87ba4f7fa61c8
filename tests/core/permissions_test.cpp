#include "core/identity.h"
#include "core/permissions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>

using namespace moravel;

namespace {
int count_true(const Json& map) {
    int n = 0;
    for (const auto& [key, value] : map.items()) n += value.get<bool>() ? 1 : 0;
    return n;
}
}  // namespace

TEST(PermissionCatalogue, KeysAndGroupCounts) {
    EXPECT_EQ(EDITABLE_MODULE_KEYS.size(), 15u);
    std::vector<std::size_t> counts;
    for (const auto& group : ACTIONS_BY_MODULE)
        if (!group.actions.empty()) counts.push_back(group.actions.size());
    EXPECT_EQ(counts, (std::vector<std::size_t>{7, 9, 6, 4, 2, 5, 14, 8, 6, 13}));
    std::set<std::string_view> unique(ACTION_KEYS.begin(), ACTION_KEYS.end());
    EXPECT_EQ(unique.size(), 74u);
    EXPECT_EQ(ACTION_KEYS.front(), "action.purchase_order.import_pdf");
    EXPECT_EQ(ACTION_KEYS[7 + 9 + 6 + 4 + 2 + 5 + 14 + 7], "action.consumption.approve");
    EXPECT_EQ(ACTION_KEYS.back(), "action.hr.export_report");
}

TEST(PermissionDefaults, NormalisingNothingGivesTheBuiltInRolesAndNoOverrides) {
    Json settings = normalize_permission_settings();
    EXPECT_EQ(settings, normalize_permission_settings(Json::array({1, 2})));
    EXPECT_TRUE(settings["user_overrides"].empty());
    for (const char* role : {"admin", "moderate"}) {
        EXPECT_EQ(count_true(settings["role_defaults"][role]["modules"]), 15) << role;
        EXPECT_EQ(count_true(settings["role_defaults"][role]["actions"]), 74) << role;
    }
    const Json& user = settings["role_defaults"]["user"];
    EXPECT_EQ(count_true(user["modules"]), 14);
    EXPECT_FALSE(user["modules"]["setting"].get<bool>());
    EXPECT_EQ(count_true(user["actions"]), 36);
    EXPECT_FALSE(user["actions"]["action.purchase_order.delete_po"].get<bool>());
    EXPECT_TRUE(user["actions"]["action.hr.attendance.check_in"].get<bool>());
    EXPECT_FALSE(user["actions"]["action.bom.supplier_delete"].get<bool>());
}

TEST(PermissionSettingsNormalisation, OlderFormIsARoleMapAndBlocksAreCompletedKeyByKey) {
    Json older = {{"user", {{"modules", {{"setting", true}}}}},
                  {"moderate", {{"modules", {{"costing", 0}, {"bogus", true}}}, {"actions", "not a map"}}}};
    Json settings = normalize_permission_settings(older);
    EXPECT_TRUE(settings["user_overrides"].empty());
    EXPECT_EQ(settings["role_defaults"]["user"]["modules"], default_role_block("admin")["modules"]);
    EXPECT_EQ(settings["role_defaults"]["user"]["actions"], default_role_block("user")["actions"]);
    EXPECT_FALSE(settings["role_defaults"]["moderate"]["modules"]["costing"].get<bool>());
    EXPECT_FALSE(settings["role_defaults"]["moderate"]["modules"].contains("bogus"));
    EXPECT_EQ(count_true(settings["role_defaults"]["moderate"]["actions"]), 74);
}

TEST(PermissionSettingsNormalisation, StoredValuesReadAsTruthValues) {
    struct Case {
        Json value;
        bool expected;
    } cases[] = {{false, false}, {nullptr, false}, {0, false},   {0.0, false},  {"", false},
                 {Json::array(), false}, {Json::object(), false}, {"no", true}, {"false", true},
                 {2, true}, {Json::array({0}), true}};
    for (const auto& c : cases) {
        Json settings = normalize_permission_settings({{"role_defaults", {{"admin", {{"modules", {{"qa", c.value}}}}}}}});
        EXPECT_EQ(settings["role_defaults"]["admin"]["modules"]["qa"].get<bool>(), c.expected) << c.value.dump();
    }
}

TEST(PermissionSettingsNormalisation, OverridesKeyedByTrimmedLowerEmailWithRoleHints) {
    Json payload = {{"user_overrides",
                     {{"  Ann@Example.COM ", {{"role_hint", " Moderate"}}},
                      {"bob@example.com", {{"role_hint", "boss"}}},
                      {"cy@example.com", "not a map"},
                      {"   ", {{"role_hint", "admin"}}},
                      {"ann@example.com ", {{"role_hint", "MODERATE"}, {"modules", {{"qa", false}}}}}}}};
    Json settings = normalize_permission_settings(payload);
    const Json& overrides = settings["user_overrides"];
    ASSERT_EQ(overrides.size(), 3u);
    EXPECT_EQ(overrides["ann@example.com"]["role_hint"], "moderate");
    EXPECT_FALSE(overrides["ann@example.com"]["modules"]["qa"].get<bool>());  // the later entry won
    // An override holds only its own switches; the others follow the role.
    EXPECT_EQ(overrides["ann@example.com"]["modules"], Json({{"qa", false}}));
    EXPECT_TRUE(overrides["ann@example.com"]["actions"].empty());
    EXPECT_TRUE(get_effective_permission_map(payload, "moderate", "ann@example.com")["module.setting"].get<bool>());
    EXPECT_EQ(overrides["bob@example.com"]["role_hint"], "user");
    EXPECT_EQ(overrides["cy@example.com"]["role_hint"], "user");
    EXPECT_FALSE(get_effective_permission_map(payload, "user", "bob@example.com")["module.setting"].get<bool>());
    EXPECT_EQ(get_user_override(payload, " ANN@example.com")["role_hint"], "moderate");
    EXPECT_TRUE(get_user_override(payload, "nobody@example.com").empty());
}

TEST(PermissionSettingsNormalisation, LegacySharedListsKeyCountsWhenTheCurrentOneIsAbsent) {
    auto hr_lists = [](const Json& actions) {
        Json settings = normalize_permission_settings({{"role_defaults", {{"user", {{"actions", actions}}}}}});
        return settings["role_defaults"]["user"]["actions"]["action.hr.manage_shared_lists"].get<bool>();
    };
    EXPECT_TRUE(hr_lists({{"action.setting.manage_shared_lists", true}}));
    EXPECT_FALSE(hr_lists({{"action.setting.manage_shared_lists", true}, {"action.hr.manage_shared_lists", false}}));
    EXPECT_FALSE(hr_lists(Json::object()));
    Json settings = normalize_permission_settings(
        {{"role_defaults", {{"user", {{"actions", {{"action.setting.manage_shared_lists", true}}}}}}}});
    EXPECT_FALSE(settings["role_defaults"]["user"]["actions"].contains("action.setting.manage_shared_lists"));
}

TEST(EffectivePermissions, OverrideSetsItsSwitchesAndTheOthersFollowTheStoredRoleDefaults) {
    Json modules = Json::object();
    for (auto key : EDITABLE_MODULE_KEYS) modules[std::string(key)] = key == "samples";
    Json settings = {{"role_defaults", {{"moderate", {{"actions", {{"action.qa.delete", false}}}}}}},
                     {"user_overrides", {{"ann@example.com", {{"role_hint", "moderate"}, {"modules", modules}}}}}};
    Json map = get_effective_permission_map(settings, "moderate", " Ann@Example.com ");
    EXPECT_EQ(map.size(), 89u);
    EXPECT_TRUE(map["module.samples"].get<bool>());
    EXPECT_FALSE(map["module.dashboard"].get<bool>());
    EXPECT_FALSE(map["module.costing"].get<bool>());
    // A switch the override does not hold follows the stored role row, so a
    // later change of the role's defaults reaches the account.
    EXPECT_FALSE(map["action.qa.delete"].get<bool>());
    EXPECT_FALSE(get_effective_permission_map(settings, "moderate", "other@example.com")["action.qa.delete"].get<bool>());
    settings["role_defaults"]["moderate"]["actions"]["action.qa.delete"] = true;
    EXPECT_TRUE(get_effective_permission_map(settings, "moderate", "ann@example.com")["action.qa.delete"].get<bool>());
    EXPECT_TRUE(account_action_allowed(settings, "moderate", "ann@example.com", "action.qa.delete"));
}

TEST(EffectivePermissions, AnOverrideStoredWholeKeepsEverySwitchWhateverTheRoleDefaults) {
    // Older versions stored every switch: each reads as stored.
    Json whole = get_role_default_map(Json(), "user");
    Json modules = Json::object(), actions = Json::object();
    for (const auto& [key, value] : whole.items()) {
        if (key.rfind("module.", 0) == 0) modules[key.substr(7)] = value;
        else actions[key] = value;
    }
    Json stored_user = {{"modules", {{"qa", false}, {"setting", true}}}, {"actions", {{"action.bom.new", false}}}};
    Json entry = {{"role_hint", "user"}, {"modules", modules}, {"actions", actions}};
    Json settings = Json::object();
    settings["role_defaults"]["user"] = stored_user;
    settings["user_overrides"]["ann@example.com"] = entry;
    Json map = get_effective_permission_map(settings, "user", "ann@example.com");
    EXPECT_EQ(map, whole);
    for (const auto& [key, value] : whole.items())
        EXPECT_EQ(account_action_allowed(settings, "user", "ann@example.com", key), value.get<bool>()) << key;
}

TEST(EffectivePermissions, UnknownRolesCountAsUserAndAdministratorsMayDoEverything) {
    Json deny_all = {{"role_defaults", {{"admin", {{"modules", {{"qa", false}}}}}}}};
    EXPECT_EQ(get_role_default_map(Json(), "owner"), get_role_default_map(Json(), "user"));
    EXPECT_EQ(get_role_default_map(Json(), ""), get_role_default_map(Json(), "user"));
    EXPECT_FALSE(get_effective_permission_map(deny_all, "admin", "a@x.com")["module.qa"].get<bool>());
    Json admin = get_account_permissions(deny_all, " Admin ", "a@x.com");
    EXPECT_EQ(count_true(admin), 89);
    EXPECT_EQ(admin, full_permission_map());
    EXPECT_FALSE(get_account_permissions(Json(), "user", "u@x.com")["module.setting"].get<bool>());
}

TEST(EffectivePermissions, OneActionReadsAsTheWholeMapGivesIt) {
    Json settings_cases[] = {
        Json(),
        "not a map",
        // the older form: a role map
        {{"user", {{"actions", {{"action.qa.delete", true}, {"action.bom.new", 0}}}}}},
        {{"role_defaults",
          {{"user", {{"actions", {{"action.setting.manage_shared_lists", true}, {"action.qa.edit", "no"}}}}},
           {"moderate", {{"actions", {{"action.qa.delete", false}, {"action.hr.manage_shared_lists", false},
                                      {"action.setting.manage_shared_lists", true}}}}},
           {"admin", {{"actions", {{"action.qa.delete", false}}}}}}},
         {"user_overrides",
          {{" Ann@Example.com ", {{"role_hint", "moderate"}, {"actions", {{"action.bom.delete", true}}}}},
           {"ann@example.com", {{"role_hint", " MODERATE"}, {"actions", {{"action.qa.edit", false}}}}},
           {"bob@example.com", "not a map"},
           {"cy@example.com", {{"actions", {{"action.setting.manage_shared_lists", 1}}}}},
           {"  ", {{"role_hint", "admin"}}}}}},
        {{"user_overrides", {{"dee@example.com", {{"role_hint", "boss"}, {"actions", "none"}}}}}},
    };
    const char* roles[] = {"user", " Moderate", "admin", "owner", ""};
    const char* emails[] = {"ann@example.com", " ANN@example.COM", "bob@example.com", "cy@example.com",
                            "dee@example.com", "nobody@example.com", "", "  "};
    std::vector<std::string> actions(ACTION_KEYS.begin(), ACTION_KEYS.end());
    actions.push_back("action.nothing.like_this");
    actions.push_back("module.qa");
    actions.push_back(std::string(LEGACY_SHARED_LISTS_ACTION));
    for (const auto& settings : settings_cases)
        for (const char* role : roles)
            for (const char* email : emails) {
                Json map = get_account_permissions(settings, role, email);
                for (const auto& action : actions)
                    ASSERT_EQ(account_action_allowed(settings, role, email, action), map.value(action, false))
                        << settings.dump() << " role " << role << " email " << email << " action " << action;
            }
}

TEST(PermissionSettingsFile, MissingBrokenAndWrittenFiles) {
    test::TempDir dir;
    auto path = dir / "settings" / "permissions_settings.json";
    EXPECT_EQ(load_permission_settings(path), normalize_permission_settings());
    test::write_file(path, "{broken");
    EXPECT_EQ(load_permission_settings(path), normalize_permission_settings());
    Json saved = save_permission_settings(dir / "new" / "p.json", {{"user_overrides", {{"Trần@X.com", Json::object()}}}});
    std::string text = test::read_file_text(dir / "new" / "p.json");
    EXPECT_NE(text.find("\n  \"role_defaults\""), std::string::npos);
    EXPECT_NE(text.find("\"trần@x.com\""), std::string::npos);
    EXPECT_EQ(load_permission_settings(dir / "new" / "p.json"), saved);
}

TEST(Identity, EmailAndRoleRules) {
    EXPECT_EQ(normalize_email("  Ann@Example.COM "), "ann@example.com");
    EXPECT_EQ(normalize_email(""), "");
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {{" a@b.c ", true},  {"a@b..", true},   {"a@b.c.", true},  {"a@.b.c", true},  {"a@b.", false},
                 {"a@.b", false},    {"a@bc", false},   {"@b.c", false},   {"a@@b.c", false}, {"a b@c.d", false},
                 {"a@b@c.d", false}, {"", false},       {"a@b\t.c", false}};
    for (const auto& c : cases) EXPECT_EQ(is_valid_email(c.text), c.valid) << c.text;
    EXPECT_EQ(normalize_role("  aDmIn "), "admin");
    EXPECT_EQ(normalize_role("Moderate"), "moderate");
    EXPECT_EQ(normalize_role(""), "user");
    EXPECT_EQ(normalize_role("owner"), "user");
    }
