/*
 * Holds the shared tables of report fields, permission actions, modules, roles and options against
 * the built-in English texts. Text keys are tied to their texts only by name, so the loops look
 * them up and print a key that has none. Exact counts are pinned as well, so an entry added to or
 * removed from a counted table fails here until its number is changed.
 */
#include "core/shared_tables.h"

#include "core/text_catalog.h"

#include <gtest/gtest.h>

#include <set>

using namespace moravel;

TEST(ReportFields, ScopesInOrderWithTheCombinedListLast) {
    const auto& scopes = REPORT_FIELDS_BY_SCOPE();
    std::vector<std::string_view> names;
    for (const auto& [scope, fields] : scopes) names.push_back(scope);
    EXPECT_EQ(names, (std::vector<std::string_view>{"purchase_order", "costing", "tech_pack", "samples", "bom", "all"}));
    EXPECT_EQ(report_fields_for_scope("purchase_order").size(), 46u);
    EXPECT_EQ(report_fields_for_scope("costing").size(), 32u);
    EXPECT_EQ(report_fields_for_scope("tech_pack").size(), 28u);
    EXPECT_EQ(report_fields_for_scope("samples").size(), 32u);
    EXPECT_EQ(report_fields_for_scope("bom").size(), 23u);
    EXPECT_TRUE(report_fields_for_scope("nope").empty());

    const auto& all = report_fields_for_scope("all");
    // The five scopes above add up to 161 fields, but the combined list has 131, as a key may
    // stand in it only once; insert reports false on a repeat.
    EXPECT_EQ(all.size(), 131u);
    std::set<std::string_view> keys;
    for (const auto& field : all) EXPECT_TRUE(keys.insert(field.key).second) << field.key;
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const ReportField& f) { return f.key == "season"; }), 1);
    // The count above makes sure that this loop meets exactly one season field; alone, the loop
    // would also pass on a list without that key.
    for (const auto& field : all)
        if (field.key == "season") EXPECT_EQ(field.text_key, "tech_pack_season_column");
}

TEST(ReportFields, LabelMapKeepsTheFirstOccurrenceAndEveryLabelHasEnglish) {
    const auto labels = report_field_label_keys();
    EXPECT_EQ(labels.at("created_at"), "report_created_at");
    EXPECT_EQ(labels.at("season"), "tech_pack_season_column");
    const TextCatalog catalog(LanguageTexts{{"en", builtin_texts("en")}}, "en");
    EXPECT_EQ(catalog.t(labels.at("created_at")), "Imported At");
    for (const auto& [scope, fields] : REPORT_FIELDS_BY_SCOPE())
        for (const auto& field : fields)
            EXPECT_TRUE(builtin_texts("en").contains(std::string(field.text_key))) << scope << " " << field.text_key;
}

TEST(PermissionCatalogue, EveryActionHasALabel) {
    const auto& catalog = PERMISSION_ACTION_CATALOG();
    ASSERT_EQ(catalog.size(), 74u);
    for (const auto& [action, text_key] : catalog)
        EXPECT_TRUE(builtin_texts("en").contains(text_key)) << action << " " << text_key;
    EXPECT_EQ(permission_action_text_key("action.hr.employee.new"), "permission_action_hr_employee_new");
    EXPECT_EQ(permission_action_text_key("action.setting.send_test_email"), "permission_action_setting_send_test_mail");
    // The text key cannot be built from the action's name: here the module part is dropped, and
    // above send_test_email becomes send_test_mail. An unknown action gives an empty key.
    EXPECT_EQ(permission_action_text_key("action.purchase_order.compare_po"), "permission_action_compare_po");
    EXPECT_EQ(permission_action_text_key("action.unknown.thing"), "");

    const LanguageTexts texts{{"en", builtin_texts("en")}, {"vi", builtin_texts("vi")}};
    // The inner lookup yields the action's label, which then fills the action placeholder of the
    // denial sentence.
    EXPECT_EQ(lookup_text(texts, "en", "permission_action_denied",
                          {{"action", lookup_text(texts, "en", permission_action_text_key("action.qa.inspection"))}}),
              "You do not have permission to use Open Inspection Report.");
    EXPECT_EQ(lookup_text(texts, "en", permission_action_text_key("action.production.packing_list")),
              "Open Packing List");
}

TEST(SharedTables, ModulesRolesGroupsAndOptions) {
    EXPECT_EQ(ALL_MODULE_ORDER.front(), "dashboard");
    EXPECT_EQ(ALL_MODULE_ORDER.back(), "user");
    EXPECT_EQ(MANAGED_MODULE_KEYS.size(), 15u);
    for (auto module : ALL_MODULE_ORDER)
        EXPECT_TRUE(builtin_texts("en").contains("menu_" + std::string(module))) << module;

    struct Rank {
        const char* role;
        int rank;
    } ranks[] = {{"user", 0}, {"moderate", 1}, {"admin", 2}, {"Moderate ", 1}, {"owner", 0}, {"", 0}};
    // "Moderate " ranks 1 like "moderate", so case and a trailing blank do not count; an unknown
    // or empty role falls to 0, the rank of a plain user.
    for (const auto& r : ranks) EXPECT_EQ(role_rank(r.role), r.rank) << r.role;

    EXPECT_EQ(std::size(SHARED_LIST_GROUPS), 12u);
    for (const auto& group : SHARED_LIST_GROUPS) {
        EXPECT_EQ(group.text_key, "shared_lists_group_" + std::string(group.key));
        EXPECT_TRUE(builtin_texts("en").contains(std::string(group.text_key)));
    }
    EXPECT_EQ(ACCOUNT_SORT_KEY_OPTIONS().size(), ACCOUNT_FILTER_FIELD_OPTIONS().size() - 1);
    EXPECT_EQ(ACCOUNT_SORT_KEY_OPTIONS().front().key, "email");
    // Pointers let one loop walk the three tables without copying them.
    for (const auto* options : {&SORT_ORDER_OPTIONS(), &SORT_KEY_OPTIONS(), &ACCOUNT_FILTER_FIELD_OPTIONS()})
        for (const auto& option : *options)
            EXPECT_TRUE(builtin_texts("en").contains(std::string(option.text_key))) << option.text_key;
    EXPECT_EQ(SORT_KEY_OPTIONS().size(), 19u);
}
