/*
 * Pins down the switch catalogue, the normalising of stored permission settings, the way role
 * defaults and per-email overrides combine, and the email and role rules beneath them. Raw
 * settings go in as JSON in several shapes; normalising completes the role blocks but leaves
 * overrides partial, and the effective map then lays an override over its role. The tables below
 * are kept apart from the catalogue, so a changed default or group shows up as a failure here. The
 * lookups take raw settings too, so no test has to normalise before asking.
 */
#include "core/identity.h"
#include "core/permissions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace moravel;

namespace {
// Reading each value as bool throws if a switch was stored as anything else, so the count also
// proves that the map holds real booleans.
int count_true(const Json& map) {
    int n = 0;
    for (const auto& [key, value] : map.items()) n += value.get<bool>() ? 1 : 0;
    return n;
}

// The switches that must exist, with their group and what the built-in "user"
// role gets; "admin" and "moderate" get every switch. A new module adds its
// rows here; the catalogue may hold more than the table.
struct ActionRow {
    const char* key;
    const char* group;
    bool user;
};
// The group is a column of its own because it cannot be read off the key:
// action.consumption.approve belongs to tech_pack. A row moved to another group or given another
// default must be changed here and in the catalogue together.
const ActionRow ACTION_TABLE[] = {
        {"action.purchase_order.import_pdf", "purchase_order", true},
        {"action.purchase_order.import_folder", "purchase_order", false},
        {"action.purchase_order.export_report", "purchase_order", true},
        {"action.purchase_order.delete_po", "purchase_order", false},
        {"action.purchase_order.edit_po", "purchase_order", false},
        {"action.purchase_order.compare_po", "purchase_order", false},
        {"action.purchase_order.approve", "purchase_order", false},
        {"action.costing.import_pdf", "costing", true},
        {"action.costing.import_ws", "costing", true},
        {"action.costing.import_folder", "costing", false},
        {"action.costing.export_report", "costing", true},
        {"action.costing.adjust_crop", "costing", false},
        {"action.costing.delete_style", "costing", false},
        {"action.costing.edit_row", "costing", false},
        {"action.costing.collection_list", "costing", false},
        {"action.costing.approve", "costing", false},
        {"action.production.edit", "production", true},
        {"action.production.delete", "production", false},
        {"action.production.export_report", "production", true},
        {"action.production.packing_list", "production", true},
        {"action.production.booking_inspection", "production", true},
        {"action.production.factory_list", "production", true},
        {"action.qa.edit", "qa", true},
        {"action.qa.inspection", "qa", true},
        {"action.qa.delete", "qa", false},
        {"action.qa.export_report", "qa", true},
        {"action.tool.report_builder", "tool", true},
        {"action.tool.download_tech_pack", "tool", false},
        {"action.setting.save_online_setup", "setting", false},
        {"action.setting.test_connection", "setting", false},
        {"action.setting.check_updates", "setting", false},
        {"action.setting.save_mail_settings", "setting", false},
        {"action.setting.send_test_email", "setting", false},
        {"action.bom.new", "bom", true},
        {"action.bom.copy", "bom", true},
        {"action.bom.edit", "bom", true},
        {"action.bom.delete", "bom", false},
        {"action.bom.export_report", "bom", true},
        {"action.bom.generate_from_tech_pack", "bom", true},
        {"action.bom.import_fds", "bom", true},
        {"action.bom.import_bulk_fabric", "bom", true},
        {"action.bom.import_bulk_trims", "bom", true},
        {"action.bom.approve", "bom", false},
        {"action.bom.supplier_list", "bom", true},
        {"action.bom.supplier_add", "bom", true},
        {"action.bom.supplier_edit", "bom", true},
        {"action.bom.supplier_delete", "bom", false},
        {"action.tech_pack.import_pdf", "tech_pack", true},
        {"action.tech_pack.import_folder", "tech_pack", false},
        {"action.tech_pack.export_report", "tech_pack", true},
        {"action.tech_pack.delete_style", "tech_pack", false},
        {"action.tech_pack.edit_style", "tech_pack", false},
        {"action.tech_pack.detail_edit", "tech_pack", false},
        {"action.tech_pack.detail_save", "tech_pack", false},
        {"action.consumption.approve", "tech_pack", false},
        {"action.samples.new", "samples", true},
        {"action.samples.copy", "samples", true},
        {"action.samples.import_report", "samples", true},
        {"action.samples.export_report", "samples", true},
        {"action.samples.delete", "samples", false},
        {"action.samples.edit", "samples", true},
        {"action.hr.manage_shared_lists", "hr", false},
        {"action.hr.employee.new", "hr", false},
        {"action.hr.employee.edit", "hr", false},
        {"action.hr.employee.delete", "hr", false},
        {"action.hr.employee.toggle_active", "hr", false},
        {"action.hr.attendance.new", "hr", false},
        {"action.hr.attendance.delete", "hr", false},
        {"action.hr.attendance.quick", "hr", false},
        {"action.hr.attendance.overview", "hr", true},
        {"action.hr.attendance.check_in", "hr", true},
        {"action.hr.attendance.check_out", "hr", true},
        {"action.hr.attendance.edit", "hr", false},
        {"action.hr.export_report", "hr", true},
};

struct ModuleRow {
    const char* key;
    bool user;
};
const ModuleRow MODULE_TABLE[] = {
    {"dashboard", true}, {"purchase_order", true}, {"costing", true}, {"production", true}, {"purchasing", true},
    {"warehouse", true}, {"qa", true},             {"finance", true}, {"tool", true},       {"setting", false},
    {"bom", true},       {"tech_pack", true},      {"samples", true}, {"hr", true},         {"history", true},
};

// The group that lists the action, or "" when none does.
std::string_view group_of(std::string_view action) {
    // Returns the first group that holds the key, which is the only one as long as no action is
    // listed twice, a rule tested below. The comparison is by text, so a plain C string from the
    // table can be looked up.
    for (const auto& group : ACTIONS_BY_MODULE)
        for (auto key : group.actions)
            if (key == action) return group.module;
    return {};
}

}  // namespace

// Goes from the tables to the catalogue and not back, so extra switches there pass, while a
// missing, regrouped or re-defaulted one fails with its key in the message.
TEST(PermissionCatalogue, EveryListedSwitchExistsInItsGroupWithItsRoleDefaults) {
    const Json& user = default_role_block("user");
    for (const auto& row : MODULE_TABLE) {
        EXPECT_NE(std::find(EDITABLE_MODULE_KEYS.begin(), EDITABLE_MODULE_KEYS.end(), row.key), EDITABLE_MODULE_KEYS.end())
            << row.key;
        // Indexing a const JSON object with a missing key is undefined, so the test has to stop
        // here before the value is read.
        ASSERT_TRUE(user["modules"].contains(row.key)) << row.key;
        EXPECT_EQ(user["modules"][row.key].get<bool>(), row.user) << row.key;
    }
    for (const auto& row : ACTION_TABLE) {
        EXPECT_EQ(group_of(row.key), std::string_view(row.group)) << row.key;
        ASSERT_TRUE(user["actions"].contains(row.key)) << row.key;
        EXPECT_EQ(user["actions"][row.key].get<bool>(), row.user) << row.key;
    }
}

TEST(PermissionCatalogue, GroupsFollowTheModulesAndNameEachActionOnce) {
    ASSERT_EQ(ACTIONS_BY_MODULE.size(), EDITABLE_MODULE_KEYS.size());
    for (std::size_t i = 0; i < ACTIONS_BY_MODULE.size(); ++i)
        EXPECT_EQ(ACTIONS_BY_MODULE[i].module, EDITABLE_MODULE_KEYS[i]) << i;
    std::set<std::string_view> seen;
    // Counts through ACTION_KEYS while the nested loops walk the groups. If the first two groups
    // held 3 and 2 actions, the first key of the second would have to equal ACTION_KEYS[3], and
    // the count would then stand at 5. Ending below the size would mean keys that belong to no
    // group.
    std::size_t at = 0;
    for (const auto& group : ACTIONS_BY_MODULE)
        for (auto key : group.actions) {
            EXPECT_EQ(key.rfind("action.", 0), 0u) << key;
            EXPECT_TRUE(seen.insert(key).second) << "twice: " << key;
            // ACTION_KEYS lists the groups' actions in group order.
            ASSERT_LT(at, ACTION_KEYS.size());
            EXPECT_EQ(ACTION_KEYS[at++], key);
        }
    EXPECT_EQ(at, ACTION_KEYS.size());
}

TEST(PermissionDefaults, NormalisingNothingGivesTheBuiltInRolesAndNoOverrides) {
    Json settings = normalize_permission_settings();
    // A payload that is not a map is treated like none at all instead of raising an error.
    EXPECT_EQ(settings, normalize_permission_settings(Json::array({1, 2})));
    EXPECT_TRUE(settings["user_overrides"].empty());
    for (const char* role : {"admin", "moderate"}) {
        for (auto module : EDITABLE_MODULE_KEYS)
            EXPECT_TRUE(settings["role_defaults"][role]["modules"][std::string(module)].get<bool>()) << role << module;
        for (auto action : ACTION_KEYS)
            EXPECT_TRUE(settings["role_defaults"][role]["actions"][std::string(action)].get<bool>()) << role << action;
    }
    EXPECT_EQ(settings["role_defaults"]["user"], default_role_block("user"));
    const Json& user = settings["role_defaults"]["user"];
    EXPECT_FALSE(user["modules"]["setting"].get<bool>());
    EXPECT_FALSE(user["actions"]["action.purchase_order.delete_po"].get<bool>());
    EXPECT_TRUE(user["actions"]["action.hr.attendance.check_in"].get<bool>());
    EXPECT_FALSE(user["actions"]["action.bom.supplier_delete"].get<bool>());
}

TEST(PermissionSettingsNormalisation, OlderFormIsARoleMapAndBlocksAreCompletedKeyByKey) {
    // Without a role_defaults key the top level itself is taken as the role map, so user and
    // moderate are read as roles here.
    Json older = {{"user", {{"modules", {{"setting", true}}}}},
                  {"moderate", {{"modules", {{"costing", 0}, {"bogus", true}}}, {"actions", "not a map"}}}};
    Json settings = normalize_permission_settings(older);
    EXPECT_TRUE(settings["user_overrides"].empty());
    // Setting is the one module the user role lacks by default, so turning it on must make its
    // module map equal to the administrator's full one.
    EXPECT_EQ(settings["role_defaults"]["user"]["modules"], default_role_block("admin")["modules"]);
    EXPECT_EQ(settings["role_defaults"]["user"]["actions"], default_role_block("user")["actions"]);
    EXPECT_FALSE(settings["role_defaults"]["moderate"]["modules"]["costing"].get<bool>());
    EXPECT_FALSE(settings["role_defaults"]["moderate"]["modules"].contains("bogus"));
    // Actions given as text are ignored, leaving moderate with its defaults, in which each action
    // is on.
    EXPECT_EQ(count_true(settings["role_defaults"]["moderate"]["actions"]), static_cast<int>(ACTION_KEYS.size()));
}

// A stored value is judged by whether it is empty or zero, not by its meaning: the texts "no" and
// "false" count as true, and so does a list holding only 0, since the list itself has an entry.
TEST(PermissionSettingsNormalisation, StoredValuesReadAsTruthValues) {
    struct Case {
        Json value;
        bool expected;
    } cases[] = {{false, false}, {nullptr, false}, {0, false},   {0.0, false},  {"", false},
                 {Json::array(), false}, {Json::object(), false}, {"no", true}, {"false", true},
                 {2, true}, {Json::array({0}), true}};
    for (const auto& c : cases) {
        // The administrator's default for qa is true, so a false result can only come from the
        // stored value. That also shows that a stored null means off and is not treated as an
        // absent key.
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
    // Five entries shrink to three: the two spellings of Ann merge and the blank key is dropped,
    // while an entry that is not a map is still kept.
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
    // The user role has this switch off by default, so a true result can only come from the
    // actions passed in.
    auto hr_lists = [](const Json& actions) {
        Json settings = normalize_permission_settings({{"role_defaults", {{"user", {{"actions", actions}}}}}});
        return settings["role_defaults"]["user"]["actions"]["action.hr.manage_shared_lists"].get<bool>();
    };
    EXPECT_TRUE(hr_lists({{"action.setting.manage_shared_lists", true}}));
    // An explicit false under the current key is still a value, so the older key's true must not
    // leak through.
    EXPECT_FALSE(hr_lists({{"action.setting.manage_shared_lists", true}, {"action.hr.manage_shared_lists", false}}));
    EXPECT_FALSE(hr_lists(Json::object()));
    Json settings = normalize_permission_settings(
        {{"role_defaults", {{"user", {{"actions", {{"action.setting.manage_shared_lists", true}}}}}}}});
    EXPECT_FALSE(settings["role_defaults"]["user"]["actions"].contains("action.setting.manage_shared_lists"));
}

TEST(EffectivePermissions, OverrideSetsItsSwitchesAndTheOthersFollowTheStoredRoleDefaults) {
    // The override names each module but no action, which separates the two sources: modules must
    // come from it, actions from the role.
    Json modules = Json::object();
    for (auto key : EDITABLE_MODULE_KEYS) modules[std::string(key)] = key == "samples";
    Json settings = {{"role_defaults", {{"moderate", {{"actions", {{"action.qa.delete", false}}}}}}},
                     {"user_overrides", {{"ann@example.com", {{"role_hint", "moderate"}, {"modules", modules}}}}}};
    Json map = get_effective_permission_map(settings, "moderate", " Ann@Example.com ");
    EXPECT_EQ(map.size(), EDITABLE_MODULE_KEYS.size() + ACTION_KEYS.size());
    EXPECT_TRUE(map["module.samples"].get<bool>());
    EXPECT_FALSE(map["module.dashboard"].get<bool>());
    EXPECT_FALSE(map["module.costing"].get<bool>());
    // A switch the override does not hold follows the stored role row, so a
    // later change of the role's defaults reaches the account.
    EXPECT_FALSE(map["action.qa.delete"].get<bool>());
    EXPECT_FALSE(get_effective_permission_map(settings, "moderate", "other@example.com")["action.qa.delete"].get<bool>());
    // The raw settings change between two calls and the next answer must show it, so a result kept
    // from the earlier call would fail here.
    settings["role_defaults"]["moderate"]["actions"]["action.qa.delete"] = true;
    EXPECT_TRUE(get_effective_permission_map(settings, "moderate", "ann@example.com")["action.qa.delete"].get<bool>());
    EXPECT_TRUE(account_action_allowed(settings, "moderate", "ann@example.com", "action.qa.delete"));
}

TEST(EffectivePermissions, AnOverrideStoredWholeKeepsEverySwitchWhateverTheRoleDefaults) {
    // Older versions stored every switch: each reads as stored.
    Json whole = get_role_default_map(Json(), "user");
    Json modules = Json::object(), actions = Json::object();
    // Splits the flat map into the two blocks of a stored override. Module keys are stored bare,
    // so the seven characters of the prefix go and module.qa becomes qa; action keys keep their
    // full name.
    for (const auto& [key, value] : whole.items()) {
        if (key.rfind("module.", 0) == 0) modules[key.substr(7)] = value;
        else actions[key] = value;
    }
    // Each of these three values is the opposite of the user role's built-in one, so a switch that
    // slipped through to the role row instead of the override would change the result.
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
    // The effective map still reports what is stored for the administrator's role, here qa off. It
    // is get_account_permissions that sets this aside and returns the full map, so access
    // decisions for an administrator must not rest on the effective map alone.
    EXPECT_FALSE(get_effective_permission_map(deny_all, "admin", "a@x.com")["module.qa"].get<bool>());
    Json admin = get_account_permissions(deny_all, " Admin ", "a@x.com");
    EXPECT_EQ(count_true(admin), static_cast<int>(EDITABLE_MODULE_KEYS.size() + ACTION_KEYS.size()));
    EXPECT_EQ(admin, full_permission_map());
    EXPECT_FALSE(get_account_permissions(Json(), "user", "u@x.com")["module.setting"].get<bool>());
}

// The single lookup has to agree with the full account map, used here as the reference, for each
// mix of settings, role and email: 5 settings, 5 roles and 8 emails make 200 maps. The settings
// include malformed blocks, colliding emails, unknown hints and both names of the shared-lists
// switch, where a separate reading of the raw data could most easily differ.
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
    // These go beyond ACTION_KEYS: a name made up for the test, a module switch and the legacy
    // name. A key that the map lacks must read as false, whatever the role.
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
    // Neither an absent nor an unparsable file raises an error; both read as the built-in
    // defaults.
    EXPECT_EQ(load_permission_settings(path), normalize_permission_settings());
    test::write_file(path, "{broken");
    EXPECT_EQ(load_permission_settings(path), normalize_permission_settings());
    Json saved = save_permission_settings(dir / "new" / "p.json", {{"user_overrides", {{"Trần@X.com", Json::object()}}}});
    std::string text = test::read_file_text(dir / "new" / "p.json");
    // Two blanks before the key show that the file is indented, and the next check that non-ASCII
    // letters are written as UTF-8 and not as escapes.
    EXPECT_NE(text.find("\n  \"role_defaults\""), std::string::npos);
    EXPECT_NE(text.find("\"trần@x.com\""), std::string::npos);
    EXPECT_EQ(load_permission_settings(dir / "new" / "p.json"), saved);
}

TEST(Identity, EmailAndRoleRules) {
    EXPECT_EQ(normalize_email("  Ann@Example.COM "), "ann@example.com");
    EXPECT_EQ(normalize_email(""), "");
    // After trimming, an address needs one @ with text before it, no inner blanks, and a domain
    // with some dot that has at least one character on each side. In a@b.. the first dot has b
    // before it and a dot after it, so it passes; in a@b. nothing follows the only dot, and in
    // a@.b nothing precedes it.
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
