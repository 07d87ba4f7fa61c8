// The report builder's templates read and written through the data source,
// against the real server: the store file is never read by the client.
#include "data/report_templates.h"

#include "data_fixture.h"
#include "net/server_api.h"
#include "store/app_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::data;
using domain::default_report_fields;
using domain::report_template_fields;
using ::testing::ElementsAre;

class ReportTemplatesSource : public test::DataServerTest {};

TEST_P(ReportTemplatesSource, SavingPutsTheCurrentScopeFirstAndStoresAllSixScopes) {
    auto templates = load_report_templates_from_source(ctx());
    EXPECT_EQ(report_template_fields(templates, "costing"), default_report_fields("costing"));

    save_report_template_to_source(ctx(), templates, "costing", {"season", "style_code"});
    Json stored = store::get_app_setting(db_path_, "report_templates");
    ASSERT_TRUE(stored["scopes"].is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : stored["scopes"].items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("purchase_order", "costing", "tech_pack", "samples", "bom", "all"));
    EXPECT_EQ(stored["scopes"]["costing"], Json::parse(R"(["season", "style_code"])"));
    EXPECT_EQ(stored["scopes"]["bom"], Json(default_report_fields("bom")));

    auto reloaded = load_report_templates_from_source(ctx());
    EXPECT_THAT(report_template_fields(reloaded, "costing"), ElementsAre("season", "style_code"));

    // a saved empty list comes back as the default
    save_report_template_to_source(ctx(), reloaded, "samples", {});
    EXPECT_EQ(store::get_app_setting(db_path_, "report_templates")["scopes"]["samples"], Json::array());
    EXPECT_EQ(load_report_template_fields(ctx(), "samples"), default_report_fields("samples"));
    EXPECT_THAT(load_report_template_fields(ctx(), "costing"), ElementsAre("season", "style_code"));
}

TEST_P(ReportTemplatesSource, AnUnreadableStoredValueGivesTheDefaults) {
    store::set_app_setting(db_path_, "report_templates", Json("not a map"));
    auto templates = load_report_templates_from_source(ctx());
    for (const auto& [scope, fields] : templates) EXPECT_EQ(fields, default_report_fields(scope)) << scope;
}

// In local mode the templates come from the local server too; a server that
// cannot be reached is a failure, never the store file's value.
TEST_P(ReportTemplatesSource, TheLocalServerAnswersAndAnUnreachableServerFails) {
    store::set_app_setting(db_path_, "report_templates", Json{{"scopes", {{"bom", {"item_code"}}}}});
    use_server(base_url(), "local");
    EXPECT_THAT(load_report_template_fields(ctx(), "bom"), ElementsAre("item_code"));
    use_refused_server();
    EXPECT_THROW(load_report_template_fields(ctx(), "bom"), net::ServerFailure);
}

MORAVEL_STORE_TEST_SUITE(ReportTemplatesSource);
