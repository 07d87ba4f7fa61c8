/*
 * Checks the report fields that each scope offers by default and how a stored JSON value becomes
 * one field list per scope. The default lists are held against the table of known fields, then a
 * table of stored values is parsed and one scope of each result is looked up. Most expected
 * defaults come from default_report_fields itself, so changing a default list needs no edit here,
 * while changing a loading rule does.
 */
#include "domain/admin/report_templates.h"

#include "core/shared_tables.h"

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
    // A scope name that is not known gets the purchase-order list rather than an empty one.
    EXPECT_EQ(default_report_fields("no_such_scope"), default_report_fields("purchase_order"));
}

TEST(ReportTemplates, StoredValuesLoadByTheScopeRules) {
    const auto po_default = default_report_fields("purchase_order");
    struct Case {
        const char* stored;
        const char* scope;
        std::vector<std::string> expected;
    };
    // Entries that are not text are dropped, but repeats and order stay: total_qty, po_number,
    // total_qty, 7 loads as its first three.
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
        // Six scopes come back whatever was stored, even for null or a bare list.
        ASSERT_EQ(templates.size(), 6u);
        EXPECT_EQ(report_template_fields(templates, c.scope), c.expected) << c.stored << " " << c.scope;
    }
}

}  // namespace
