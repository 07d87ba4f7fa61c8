#include "domain/admin/report_templates.h"

#include "core/shared_tables.h"
#include "domain/admin/admin_fixture.h"
#include "store/app_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain;
using ::testing::ElementsAre;

namespace {

TEST(ReportTemplates, EveryDefaultFieldIsAFieldOfItsScope) {
    for (const auto& [scope, fields] : REPORT_FIELDS_BY_SCOPE())
        for (const auto& key : default_report_fields(scope)) {
            bool found = false;
            for (const auto& field : fields) found = found || field.key == key;
            EXPECT_TRUE(found) << scope << " " << key;
        }
    EXPECT_EQ(default_report_fields("no_such_scope"), default_report_fields("purchase_order"));
}

TEST(ReportTemplates, StoredValuesLoadByTheScopeRules) {
    const auto po_default = default_report_fields("purchase_order");
    struct Case {
        const char* stored;
        const char* scope;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // only costing given, one unknown key dropped; other scopes default
        {R"({"scopes": {"costing": ["style_code", "no_such_field"]}})", "costing", {"style_code"}},
        {R"({"scopes": {"costing": ["style_code", "no_such_field"]}})", "bom", default_report_fields("bom")},
        // an older value: "fields" is the purchase-order list; empty gives the default
        {R"({"fields": []})", "purchase_order", po_default},
        {R"({"fields": ["total_qty", "po_number", "total_qty", 7]})", "purchase_order",
         {"total_qty", "po_number", "total_qty"}},
        // "fields" is ignored once "scopes" is a map
        {R"({"scopes": {}, "fields": ["total_qty"]})", "purchase_order", po_default},
        // a field of another scope is not valid here; a non-list keeps the default
        {R"({"scopes": {"bom": ["po_number"], "samples": "deadline"}})", "bom", default_report_fields("bom")},
        {R"({"scopes": {"bom": ["po_number"], "samples": "deadline"}})", "samples", default_report_fields("samples")},
        {R"({"scopes": {"all": ["source_pdf", "item_code"]}})", "all", {"source_pdf", "item_code"}},
        {R"({"scopes": "costing", "fields": ["vendor_name"]})", "purchase_order", {"vendor_name"}},
        {R"(["po_number"])", "purchase_order", po_default},
        {R"(null)", "tech_pack", default_report_fields("tech_pack")},
    };
    for (const auto& c : cases) {
        auto templates = parse_report_templates(Json::parse(c.stored));
        ASSERT_EQ(templates.size(), 6u);
        EXPECT_EQ(report_template_fields(templates, c.scope), c.expected) << c.stored << " " << c.scope;
    }
}

class ReportTemplatesStore : public test::AdminSettingsTest {};

TEST_F(ReportTemplatesStore, SavingPutsTheCurrentScopeFirstAndStoresAllSixScopes) {
    auto templates = load_report_templates(db_path_);
    EXPECT_EQ(report_template_fields(templates, "costing"), default_report_fields("costing"));

    persist_report_template(db_path_, templates, "costing", {"season", "style_code"});
    Json stored = store::get_app_setting(db_path_, "report_templates");
    ASSERT_TRUE(stored["scopes"].is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : stored["scopes"].items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("purchase_order", "costing", "tech_pack", "samples", "bom", "all"));
    EXPECT_EQ(stored["scopes"]["costing"], Json::parse(R"(["season", "style_code"])"));
    EXPECT_EQ(stored["scopes"]["bom"], Json(default_report_fields("bom")));

    auto reloaded = load_report_templates(db_path_);
    EXPECT_THAT(report_template_fields(reloaded, "costing"), ElementsAre("season", "style_code"));

    // a saved empty list comes back as the default
    persist_report_template(db_path_, reloaded, "samples", {});
    EXPECT_EQ(store::get_app_setting(db_path_, "report_templates")["scopes"]["samples"], Json::array());
    EXPECT_EQ(report_template_fields(load_report_templates(db_path_), "samples"), default_report_fields("samples"));
    EXPECT_THAT(report_template_fields(load_report_templates(db_path_), "costing"), ElementsAre("season", "style_code"));
}

TEST_F(ReportTemplatesStore, AnUnreadableStoredValueGivesTheDefaults) {
    store::set_app_setting(db_path_, "report_templates", Json("not a map"));
    auto templates = load_report_templates(db_path_);
    for (const auto& [scope, fields] : templates) EXPECT_EQ(fields, default_report_fields(scope)) << scope;
}

}  // namespace
