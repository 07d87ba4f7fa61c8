// The context a costing form is edited and exported from, over forms stored
// through the real moravel-server (SQLite and PostgreSQL).
#include "data/data_fixture.h"
#include "domain/costing/form_context.h"
#include "data/costing/form_context.h"
#include "store/costing_form_records.h"

#include <gtest/gtest.h>

namespace moravel::domain::costing {
using namespace moravel::data::costing;
namespace {

// The records a test assigns here stand in for the loaded costing rows, tech pack rows and tech
// pack library, and an unassigned one is an empty source. Forms go through the server instead, so
// a case that needs a stored form must call store_form before context.
class CostingFormContext : public test::DataServerTest {
protected:
    // Starts from the empty stored form, so a test names only the fields it cares about. A list in
    // changes replaces the default list whole, with no merge of lines. The return value is the
    // record as saved, which is what later comparisons of line ids need.
    Record store_form(const char* style, const char* option, const Record& changes) {
        Record form = empty_stored_costing_form(style, option);
        for (const auto& [key, value] : changes.items()) form[key] = value;
        return save_costing_form_record_to_source(ctx(), cache_, form);
    }

    // Pointers to the fixture's members are taken anew on each call, so a test fills them first
    // and then asks. A null variant or option means that none was selected.
    Record context(const Json& item, const Json& variant = nullptr, const Json& option = nullptr) {
        CostingFormContextSources sources{&costing_items_, &tech_pack_rows_, &tech_pack_library_};
        return build_costing_form_record_context(ctx(), cache_, sources, item, variant, option);
    }

    CostingFormCache cache_;
    Records costing_items_;
    Records tech_pack_rows_;
    Records tech_pack_library_;
};

Record context_line(const char* code, const char* color, const char* scope) {
    return Record{{"item_code", code}, {"color", color}, {"usage_scope", scope}};
}

// Cleaning decides whether a source has a code: "--" cleans to nothing, so the row is asked next.
// The variant's mfg_style still goes before the row's style_code, and within one source style_code
// goes before mfg_style.
TEST_P(CostingFormContext, TheStyleCodeComesFromTheVariantThenTheRow) {
    struct Case {
        Json item;
        Json variant;
        std::string style;
    } cases[] = {
        {Record{{"style_code", "row-1"}}, Record{{"style_code", "var 2"}, {"mfg_style", "MFG3"}}, "VAR2"},
        {Record{{"style_code", "row-1"}}, Record{{"style_code", ""}, {"mfg_style", "mfg-3"}}, "MFG3"},
        {Record{{"style_code", "row-1"}}, Record{{"style_code", "--"}}, "ROW1"},
        {Record{{"style_code", "row-1"}, {"mfg_style", "M9"}}, nullptr, "ROW1"},
        {Record{{"mfg_style", "M9"}}, nullptr, "M9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(costing_form_context_style_code(c.item, c.variant), c.style) << c.item.dump();
        // The built form has to carry the same code as the resolver alone, or it would be looked
        // up under another style.
        EXPECT_EQ(context(c.item, c.variant)["style_code"], c.style) << c.item.dump();
    }
}

// Option 3 opens without a request because it is approved, although option 1 is stored too.
TEST_P(CostingFormContext, TheFormToOpenFollowsTheOptionAndNothingIsStored) {
    store_form("S1", "1", {{"status", "checking"}, {"qty", "10"}});
    store_form("S1", "3", {{"status", "approved"}, {"qty", "30"}});
    Record item{{"style_code", "S1"}};
    // The two unstored options differ: "4" is a valid option and opens empty under its own number,
    // while "7" is out of range and falls back to an empty option 1, with qty "" and not the
    // stored "10".
    struct Case {
        Json option;
        std::string opened_option;
        std::string qty;
        std::string name;
    } cases[] = {
        {nullptr, "3", "30", "Option 3"},  // the approved form
        {"", "3", "30", "Option 3"},
        {"1", "1", "10", "Option 1"},
        {"4", "4", "", "Option 4"},  // an empty form of that option
        {"7", "1", "", "Option 1"},  // the empty form of option 1, not the stored one
    };
    for (const auto& c : cases) {
        Record form = context(item, nullptr, c.option);
        EXPECT_EQ(form["option"], c.opened_option) << c.option.dump();
        EXPECT_EQ(form["qty"], c.qty) << c.option.dump();
        EXPECT_EQ(form["option_name"], c.name) << c.option.dump();
    }
    // Five contexts were built, two of them from empty forms, and the store still lists only the
    // two saved above.
    EXPECT_EQ(store::list_costing_forms(db_path_).size(), 2u);
    // A style without forms opens an empty form of option 1 with its default charge lines.
    Record fresh = context(Record{{"style_code", "new-9"}});
    EXPECT_EQ(fresh["style_code"], "NEW9");
    EXPECT_EQ(fresh["option"], "1");
    EXPECT_EQ(fresh["status"], "draft");
    EXPECT_EQ(fresh["logistics_lines"].size(), 3u);
    EXPECT_EQ(fresh["labour_lines"][0]["unit"], "USD");
    EXPECT_EQ(store::list_costing_forms(db_path_).size(), 2u);
}

// Each stored form leaves a different gap: SA has only the placeholder "-", SB has both parts and
// SC has a year without a season.
TEST_P(CostingFormContext, AMissingSeasonComesFromTheFirstSourceThatHasOne) {
    store_form("SA", "1", {{"season", "-"}, {"season_year", ""}});
    store_form("SB", "1", {{"season", "SUMMER"}, {"season_year", "23"}});
    store_form("SC", "1", {{"season", ""}, {"season_year", "25"}});
    // The row's own season is empty, so its variant is read, and "WINTER-22" is split into season
    // and year. The code "sd" still matches the style SD, as codes are compared cleaned.
    costing_items_ = {Record{{"style_code", "sd"}, {"season", ""},
                             {"variants", Json::array({Record{{"season", "WINTER-22"}}})}}};
    // Here the season sits one level down, in overview_data.
    tech_pack_rows_ = {Record{{"style_code", "SE"}, {"overview_data", Record{{"season", "FALL-24"}}}}};
    struct Case {
        Json item;
        Json variant;
        std::pair<std::string, std::string> season;
    } cases[] = {
        // The stored season "-" has no value: the variant gives both parts.
        {Record{{"style_code", "SA"}, {"season", "SPRING"}}, Record{{"style_code", "SA"}, {"season", "HOLIDAY-26"}},
         {"HOLIDAY", "26"}},
        {Record{{"style_code", "SA"}, {"season", "SPRING"}, {"season_year", "27"}}, nullptr, {"SPRING", "27"}},
        // A stored season stays as it is.
        {Record{{"style_code", "SB"}, {"season", "SPRING"}}, nullptr, {"SUMMER", "23"}},
        // A stored year alone counts as the form's own value: the season stays empty.
        {Record{{"style_code", "SC"}, {"season", "SPRING"}}, nullptr, {"", "25"}},
        // Other costing rows of the style, then the tech pack.
        {Record{{"style_code", "SD"}}, nullptr, {"WINTER", "22"}},
        {Record{{"style_code", "SE"}}, nullptr, {"FALL", "24"}},
        {Record{{"style_code", "SF"}}, nullptr, {"", ""}},
    };
    for (const auto& c : cases) {
        Record form = context(c.item, c.variant);
        EXPECT_EQ(form["season"], c.season.first) << c.item.dump();
        EXPECT_EQ(form["season_year"], c.season.second) << c.item.dump();
    }
}

// A stored picture wins over the row's. Empty references are passed over, so P2 skips its cover
// and its first preview and takes "tp.png" before the second record of the style is reached. P3
// has a library record without a picture, so the row's thumbnail serves.
TEST_P(CostingFormContext, APictureComesFromTheTechPackLibraryThenTheSource) {
    store_form("P1", "1", {{"image_path", "stored.png"}});
    tech_pack_library_ = {Record{{"style_code", "P2"}, {"cover_image", ""}, {"preview_images", Json::array({"", "tp.png"})}},
                          Record{{"style_code", "P2"}, {"image_path", "second.png"}},
                          Record{{"style_code", "P3"}}};
    struct Case {
        Json item;
        Json variant;
        std::string image;
    } cases[] = {
        {Record{{"style_code", "P1"}, {"image_path", "row.png"}}, nullptr, "stored.png"},
        {Record{{"style_code", "p-2"}, {"image_path", "row.png"}}, nullptr, "tp.png"},
        {Record{{"style_code", "P3"}, {"thumbnail_path", "row.png"}}, nullptr, "row.png"},
        {Record{{"style_code", "P4"}, {"image_path", "row.png"}}, Record{{"style_code", "P4"}, {"cover_image", "v.png"}},
         "v.png"},
        {Record{{"style_code", "P5"}}, nullptr, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(context(c.item, c.variant)["image_path"], c.image) << c.item.dump();
}

TEST_P(CostingFormContext, ActualLinesTakeTheirMaterialScopeAndKeepTheirIds) {
    // Three matches are set up: A Red agrees in code and colour, B Green agrees in code alone, and
    // Z has no material line and so keeps its "Manual".
    Record stored = store_form(
        "L1", "1",
        {{"material_lines", Json::array({context_line("A", "Red", "By Size"), context_line("B", "Blue", "By PO")})},
         {"actual_lines", Json::array({context_line("A", "Red", "All"), context_line("B", "Green", "All"),
                                       context_line("Z", "", "Manual")})}});
    Record form = context(Record{{"style_code", "L1"}});
    ASSERT_EQ(form["actual_lines"].size(), 3u);
    EXPECT_EQ(form["actual_lines"][0]["usage_scope"], "By Size");
    EXPECT_EQ(form["actual_lines"][1]["usage_scope"], "By PO");  // by item code
    EXPECT_EQ(form["actual_lines"][2]["usage_scope"], "Manual");
    // Edits address a line by its id, so ids must survive the scope change in all four lists.
    // Comparing index by index also catches a changed order.
    for (const char* list : {"material_lines", "actual_lines", "logistics_lines", "labour_lines"})
        for (std::size_t i = 0; i < form[list].size(); ++i)
            EXPECT_EQ(form[list][i][COSTING_FORM_LINE_ID_KEY], stored[list][i][COSTING_FORM_LINE_ID_KEY]) << list << i;
    // The context is the stored form with the rules applied: the record's own
    // normaliser gives the same fields.
    Record plain = normalize_costing_form_record(form, "L1");
    // The check runs one way: the context may hold fields beyond those of the plain record, but
    // may lack none of them.
    for (const auto& [key, value] : plain.items()) EXPECT_TRUE(form.contains(key)) << key;
    EXPECT_EQ(plain["actual_lines"][0]["usage_scope"], "By Size");
}

// Bodies written with TEST_P run only for a suite that is instantiated with parameters.
MORAVEL_STORE_TEST_SUITE(CostingFormContext);

}  // namespace
}  // namespace moravel::domain::costing
