/*
 * Checks how costing texts are read as numbers, how loose payloads become records with a fixed set
 * of fields, and what is then decided from those records. Many tests send a table of inputs
 * through one function and print the input on a mismatch. The number rules come first, because
 * line costs and charges rest on them. Next come defaults, aliases, line identity and scopes, then
 * the season, the picture and the form to open, and last the edits between two versions of a form.
 * The tests share no data; the one process-wide state touched is the locale, which CommaLocale
 * switches and sets back.
 */
#include "domain/costing/form_record.h"
#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>

namespace moravel::domain::costing {
using namespace moravel::data::costing;
namespace {

// Puts the C and C++ locales on an installed decimal-comma one while it lives
// (scripts/install-deps.sh makes vi_VN.UTF-8); `name` stays empty without one.
// A C++ facet alone would not do: strtod and stod follow the C locale.
struct CommaLocale {
    std::string name;
    CommaLocale() {
        // Platforms spell the codeset differently, so the first two locales are tried in both
        // forms.
        for (const char* candidate : {"vi_VN.UTF-8", "vi_VN.utf8", "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
            // A null result means that the locale is not installed, and the current one then stays
            // in force.
            if (!std::setlocale(LC_ALL, candidate)) continue;
            // The decimal point is looked up rather than inferred from the name, because the test
            // is worthless unless a comma is really in effect.
            if (*std::localeconv()->decimal_point == ',') {
                // Constructing std::locale from an unknown name throws, so this comes only after
                // setlocale has accepted the same name.
                std::locale::global(std::locale(candidate));
                name = candidate;
                return;
            }
            // Undoes a locale that was accepted but has no decimal comma, so that running out of
            // candidates leaves the C locale behind.
            std::setlocale(LC_ALL, "C");
        }
    }
    // Sets the classic locale, not whichever one was active before. As a destructor it also runs
    // when the test leaves early through a skip or a failed assertion, so later tests do not
    // inherit the comma.
    ~CommaLocale() {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
    }
    // A copy would reset the locale when it is destroyed, while the first object still counts on
    // it.
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
};

// A comma is a thousands separator wherever it stands, so "12,5" is 125. The dollar and per cent
// signs are dropped. Text that is not a number as a whole gives 0, which is why "1.2.3" is 0 and
// not 1.2, and "(5)" is not read as minus five.
TEST(CostingFormNumbers, SafeFloatReadsTheTextsOfTheExamples) {
    struct Case {
        Json value;
        double expected;
    };
    const Case cases[] = {
        {"$234.5", 234.5}, {"12,5", 125.0}, {"12%", 12.0},  {"1e3", 1000.0}, {"(5)", 0.0},
        {"1.2.3", 0.0},    {"", 0.0},       {"-", 0.0},     {"$-", 0.0},     {nullptr, 0.0},
        {" 7 ", 7.0},      {-2.5, -2.5},    {"abc", 0.0},   {"1,234.5", 1234.5},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(_costing_safe_float(c.value), c.expected) << c.value.dump();

    // The same texts read the same where the user's locale writes 12,5 for
    // twelve and a half: the reading never follows the C or C++ locale.
    CommaLocale comma;
    // The table has already been checked once at this point, so a skip gives up only the second
    // pass.
    if (comma.name.empty()) GTEST_SKIP() << "no decimal-comma locale is installed";
    // CommaLocale looked at the C side only; this confirms that the C++ side was switched as well.
    ASSERT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point(), ',');
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(_costing_safe_float(c.value), c.expected) << c.value.dump() << " under " << comma.name;
}

// A number whose size is above 1 is divided by 100, and one up to 1 is taken as a fraction. That
// makes a jump at 1: "1" means the whole, 1.0, while "1.5" means 0.015. A per cent sign settles
// the matter, so "1%" is 0.01. The sign of the number plays no part in the choice, as "-2" gives
// -0.02.
TEST(CostingFormNumbers, PercentFloatTellsFractionsFromPercentages) {
    struct Case {
        Json value;
        double expected;
    };
    const Case cases[] = {
        {"5", 0.05}, {"5%", 0.05}, {"0.05", 0.05}, {"1.5", 0.015}, {"150", 1.5},
        {"-2", -0.02}, {"1", 1.0}, {"1%", 0.01},   {"", 0.0},      {nullptr, 0.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(_costing_percent_float(c.value), c.expected) << c.value.dump();
}

// A value that rounds to zero loses its minus sign, so -0.00001 is "0" and not "-0". Only zeros
// after the decimal point are dropped, and large values are written without an exponent: 1e6 is
// "1000000".
TEST(CostingFormNumbers, FormatNumberRoundsToFourDecimalsAndDropsTrailingZeros) {
    struct Case {
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {3.7800000000000002, "3.78"}, {2.00004, "2"},   {234.56789, "234.5679"}, {12.5, "12.5"},
        {-0.00001, "0"},              {0.00005, "0.0001"}, {0.1 + 0.2, "0.3"},   {7.0, "7"},
        {-3.25, "-3.25"},             {1e6, "1000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(_costing_format_number(c.value), c.expected) << c.value;
}

// The cost of a line is consumption x (1 + loss) x price, with the loss read by the percentage
// rule. So 1.2 x 1.05 x 3 = 3.78, while a loss of "1" doubles the line to 2 x 2 x 3 = 12 and "1%"
// gives 2 x 1.01 x 3 = 6.06. Anything that is no object costs 0.
TEST(CostingFormNumbers, LineCostAndChargeValue) {
    struct Case {
        Json line;
        const char* expected;
    };
    const Case cases[] = {
        {Record{{"consumption", "1.2"}, {"loss_percent", "5"}, {"price", "3"}}, "3.78"},
        {Record{{"consumption", "2"}, {"loss_percent", "1"}, {"price", "3"}}, "12"},
        {Record{{"consumption", "2"}, {"loss_percent", "1%"}, {"price", "3"}}, "6.06"},
        // A BOM item's own names serve as well.
        {Record{{"consumption", "2"}, {"waste_percent", "10"}, {"standard_price", "$1.5"}}, "3.3"},
        {Json("not a line"), "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(_costing_format_number(_costing_line_cost(c.line)), c.expected) << c.line.dump();

    // The unit is compared trimmed, so " % " still makes the charge a share of the base: 10 per
    // cent of 200 is 20.
    Record percent{{"name", "Duty Rate"}, {"costing_value", "10"}, {"actual_value", "4"}, {"unit", " % "}};
    EXPECT_DOUBLE_EQ(_costing_charge_value(percent, 200.0), 20.0);
    // The third argument picks the field to read, here 4 per cent of 200 = 8. Without it the
    // costing value is used.
    EXPECT_DOUBLE_EQ(_costing_charge_value(percent, 200.0, "actual_value"), 8.0);
    // With a currency as the unit, or with none, the base plays no part and the value 10 is
    // returned as it is, without conversion.
    Record vnd = percent;
    vnd["unit"] = "VND";
    EXPECT_DOUBLE_EQ(_costing_charge_value(vnd, 200.0), 10.0);
    vnd["unit"] = "";
    EXPECT_DOUBLE_EQ(_costing_charge_value(vnd, 200.0), 10.0);
}

// The style code is cleaned on the way in: "ab-12 x" loses its dash and space and becomes upper
// case.
TEST(CostingFormRecord, EmptyRecordHoldsTheDefaults) {
    Record form = default_costing_form_record("ab-12 x");
    EXPECT_EQ(form["style_code"], "AB12X");
    EXPECT_EQ(form["option"], "1");
    EXPECT_EQ(form["option_name"], "Option 1");
    EXPECT_EQ(form["status"], "draft");
    ASSERT_EQ(form["logistics_lines"].size(), 3u);
    EXPECT_EQ(form["logistics_lines"][2]["name"], "LA warehouse");
    // Default logistics lines have no unit, while the labour lines start in USD.
    EXPECT_EQ(form["logistics_lines"][0]["unit"], "");
    ASSERT_EQ(form["labour_lines"].size(), 4u);
    EXPECT_EQ(form["labour_lines"][0]["name"], "Sewing Labor");
    EXPECT_EQ(form["labour_lines"][3]["unit"], "USD");
    // The number of fields is pinned, so adding a field to the record or removing one has to
    // change this figure too.
    EXPECT_EQ(form.size(), 25u);
    EXPECT_EQ(default_costing_form_assets(), (Record{{"template_url", ""}}));
}

// The option is compared as text after trimming, so the number 3 and " 3 " both give "3", but "01"
// is no option and falls back to "1", as do 0, "6" and an empty text. A missing name is built from
// the final option. The status ignores case and outer spaces, and an unknown one becomes "draft".
TEST(CostingFormRecord, OptionNameAndStatusNormalise) {
    struct Case {
        Record payload;
        const char* option;
        const char* name;
        const char* status;
    };
    const Case cases[] = {
        {Record{{"option", "6"}}, "1", "Option 1", "draft"},
        {Record{{"option", 0}}, "1", "Option 1", "draft"},
        {Record{{"option", ""}}, "1", "Option 1", "draft"},
        {Record{{"option", "01"}}, "1", "Option 1", "draft"},
        {Record{{"option", 3}}, "3", "Option 3", "draft"},
        {Record{{"option", " 3 "}, {"option_name", " Cheaper "}}, "3", "Cheaper", "draft"},
        {Record{{"status", " Approved "}}, "1", "Option 1", "approved"},
        {Record{{"status", "done"}}, "1", "Option 1", "draft"},
        {Record{{"status", "CHECKING"}}, "1", "Option 1", "checking"},
    };
    for (const auto& c : cases) {
        Record form = normalize_costing_form_record(c.payload, "S1");
        EXPECT_EQ(form["option"], c.option) << c.payload.dump();
        EXPECT_EQ(form["option_name"], c.name) << c.payload.dump();
        EXPECT_EQ(form["status"], c.status) << c.payload.dump();
    }
}

TEST(CostingFormRecord, NormalisationKeepsOnlyTheRecordsFieldsAndItsChargeLines) {
    Record payload{{"style_code", "x-1"},
                   {"header_note", "gone"},
                   {"qty", 0},
                   {"buyer_target", 2.5},
                   {"approved_by", false},
                   {"logistics_lines", Json::array()},
                   {"labour_lines", Json::array({Record{{"name", " Sewing "}, {"costing_value", 1.5}}})},
                   {"material_lines", Json::array({Record{{"item_code", "A"}}, "not a line", 7})}};
    Record form = normalize_costing_form_record(payload, "OTHER");
    // The payload's own style code goes before the one passed as the argument.
    EXPECT_EQ(form["style_code"], "X1");
    EXPECT_FALSE(form.contains("header_note"));
    EXPECT_EQ(form["qty"], "");
    EXPECT_EQ(form["buyer_target"], "2.5");
    EXPECT_EQ(form["approved_by"], "");
    EXPECT_EQ(form["logistics_lines"].size(), 3u);  // an empty list keeps the defaults
    // A list with at least one line replaces the defaults outright, so one labour line remains and
    // not four.
    ASSERT_EQ(form["labour_lines"].size(), 1u);
    // The missing unit of a labour line is filled with USD, and the missing fields become empty
    // texts.
    EXPECT_EQ(form["labour_lines"][0], (Record{{"name", "Sewing"}, {"costing_value", "1.5"}, {"actual_value", ""},
                                               {"unit", "USD"}, {"note", ""}}));
    // Entries that are no objects are skipped; they do not turn into empty lines.
    EXPECT_EQ(form["material_lines"].size(), 1u);

    // Logistics lines follow the same rule: the single custom line replaces the three defaults,
    // and its unit is put in upper case.
    Record custom = normalize_costing_form_record(
        Record{{"logistics_lines", Json::array({Record{{"name", "Freight"}, {"unit", "usd"}}})}}, "S");
    ASSERT_EQ(custom["logistics_lines"].size(), 1u);
    EXPECT_EQ(custom["logistics_lines"][0]["unit"], "USD");
    // A payload that is no object still gives a complete record, under the style code passed as
    // the argument.
    EXPECT_EQ(normalize_costing_form_record(Json("x"), "s-9")["style_code"], "S9");
    EXPECT_EQ(normalize_costing_form_record(Record::object(), "")["style_code"], "");
}

// The first line uses the names of a BOM item: item_name, waste_percent and standard_price are
// read as name, loss_percent and price. Ids are dropped here, so code that has to keep a line id
// must go through the normaliser for stored forms.
TEST(CostingFormRecord, LinesReadTheirAliasesAndDropOtherKeys) {
    Record bom{{"item_code", " K1 "}, {"item_name", "Shell"}, {"item_type", "Fabric"}, {"waste_percent", "3"},
               {"standard_price", "2.5"}, {"currency", "usd"}, {"line_id", "x"}, {"bom_item_id", "9"}};
    Record line = normalize_costing_form_line(bom);
    EXPECT_EQ(line["item_code"], "K1");
    EXPECT_EQ(line["name"], "Shell");
    EXPECT_EQ(line["type"], "");  // a BOM item's type is mapped by its callers
    EXPECT_EQ(line["loss_percent"], "3");
    EXPECT_EQ(line["price"], "2.5");
    EXPECT_EQ(line["currency"], "USD");
    EXPECT_EQ(line["usage_scope"], "All");
    EXPECT_FALSE(line.contains("line_id"));
    EXPECT_FALSE(line.contains("bom_item_id"));
    // A line comes out with the same 13 fields whichever names it came in with.
    EXPECT_EQ(line.size(), 13u);

    // This line uses a second set of names: bom_item_name, fabric_type and apply_scope. A null
    // note reads as an empty text, and uom keeps its lower case although currency is put in upper
    // case.
    Record consumption{{"bom_item_code", "B7"}, {"bom_item_name", "Zip"}, {"fabric_type", "Trims"}, {"apply_scope", "By PO"},
                       {"uom", "ea"}, {"note", nullptr}};
    Record from_tech_pack = normalize_costing_form_line(consumption);
    EXPECT_EQ(from_tech_pack["item_code"], "");  // a consumption line's code is mapped by its callers
    EXPECT_EQ(from_tech_pack["name"], "Zip");
    EXPECT_EQ(from_tech_pack["type"], "Trims");
    EXPECT_EQ(from_tech_pack["usage_scope"], "By PO");
    EXPECT_EQ(from_tech_pack["uom"], "ea");
    EXPECT_EQ(from_tech_pack["note"], "");
    // Input that is no object still gives a line with the default scope, so callers can read its
    // fields without checking first.
    EXPECT_EQ(normalize_costing_form_line(Json(3))["usage_scope"], "All");
    EXPECT_EQ(normalize_costing_form_line(Record{{"usage_scope", "  "}})["usage_scope"], "All");
}

// A line with a code is identified by code and colour, and its name is ignored. One without a code
// is identified by name, type and colour. The leading "code" or "fallback" keeps the two kinds
// apart, and the empty fourth part gives both the same length. Here bom_item_code does count as
// the code, although the line normaliser does not map it.
TEST(CostingFormRecord, LineIdentity) {
    struct Case {
        Record line;
        Json key;
    };
    const Case cases[] = {
        {Record{{"item_code", " A "}, {"color", "Red"}, {"name", "x"}}, Json::array({"code", "A", "Red", ""})},
        {Record{{"bom_item_code", "B"}}, Json::array({"code", "B", "", ""})},
        {Record{{"name", "Zip"}, {"type", "Trims"}, {"color", "Blue"}}, Json::array({"fallback", "Zip", "Trims", "Blue"})},
        {Record{{"bom_item_name", "Zip"}, {"fabric_type", "Trims"}}, Json::array({"fallback", "Zip", "Trims", ""})},
        {Record::object(), Json::array({"fallback", "", "", ""})},
    };
    for (const auto& c : cases) EXPECT_EQ(_costing_form_line_match_key(c.line), c.key) << c.line.dump();
    // A key is blank when the parts after its leading word are empty. A colour alone is enough to
    // make it count.
    EXPECT_TRUE(costing_form_line_key_is_blank(_costing_form_line_match_key(Record::object())));
    EXPECT_FALSE(costing_form_line_key_is_blank(_costing_form_line_match_key(Record{{"color", "Red"}})));
    // Codes that differ only in case are different lines.
    EXPECT_NE(_costing_form_line_match_key(Record{{"item_code", "a"}}), _costing_form_line_match_key(Record{{"item_code", "A"}}));
}

// Code and colour are tried first, then the first material line with the same code, so B in Red
// takes "By PO" and not "Manual". An actual line without a counterpart keeps its own scope, or
// gets "All" if it has none.
TEST(CostingFormRecord, ActualLinesTakeTheScopeOfTheirMaterialLines) {
    Json materials = Json::array({Record{{"item_code", "A"}, {"color", "Red"}, {"usage_scope", "By Size"}},
                                  Record{{"item_code", "B"}, {"color", "Blue"}, {"usage_scope", "By PO"}},
                                  Record{{"item_code", "B"}, {"color", "Green"}, {"usage_scope", "Manual"}}});
    struct Case {
        Record actual;
        const char* scope;
    };
    const Case cases[] = {
        {Record{{"item_code", "A"}, {"color", "Red"}, {"usage_scope", "All"}}, "By Size"},
        {Record{{"item_code", "B"}, {"color", "Red"}}, "By PO"},  // the first line with the code
        {Record{{"item_code", "Z"}, {"usage_scope", "By Factory"}}, "By Factory"},
        {Record{{"name", "Thread"}}, "All"},
    };
    for (const auto& c : cases) {
        Json result = _sync_costing_form_actual_scope_from_materials(materials, Json::array({c.actual}));
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result[0]["usage_scope"], c.scope) << c.actual.dump();
    }
    // Lines with equal keys are reduced to the first. The two A Red lines share a key, and so do
    // the empty line and the one with only a note, as a note is not part of the key. The text
    // entry is skipped, which leaves two of the five.
    Json actuals = Json::array({Record{{"item_code", "A"}, {"color", "Red"}, {"price", "1"}},
                                Record{{"item_code", "A"}, {"color", "Red"}, {"price", "2"}}, Record::object(),
                                Record{{"note", "second blank"}}, "skipped"});
    Json result = _sync_costing_form_actual_scope_from_materials(materials, actuals);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0]["price"], "1");
    // The empty note shows that the first of the two blank lines was kept and the second dropped.
    EXPECT_EQ(result[1]["note"], "");

    // The version for a whole record applies the same matching and the same removal of repeated
    // lines to its own lists.
    Record form = _sync_costing_form_record_actual_scope_from_materials(
        Record{{"style_code", "s1"}, {"material_lines", materials}, {"actual_lines", actuals}});
    EXPECT_EQ(form["actual_lines"].size(), 2u);
    EXPECT_EQ(form["actual_lines"][0]["usage_scope"], "By Size");
}

// Unlike the plain line normaliser, this one carries line ids through. The repeated actual line is
// still dropped, and the id that survives is that of the first, "a1".
TEST(CostingFormRecord, StoredFormKeepsLineIds) {
    Record payload{{"style_code", "s1"},
                   {"material_lines", Json::array({Record{{"item_code", "A"}, {"line_id", "m1"}}})},
                   {"actual_lines", Json::array({Record{{"item_code", "A"}, {"line_id", "a1"}},
                                                 Record{{"item_code", "A"}, {"line_id", "a2"}}})}};
    Record form = normalize_stored_costing_form_record(payload);
    EXPECT_EQ(form["material_lines"][0]["line_id"], "m1");
    ASSERT_EQ(form["actual_lines"].size(), 1u);
    EXPECT_EQ(form["actual_lines"][0]["line_id"], "a1");
}

// No costing row offers a value, since "-" and the variant's empty season do not count. The tech
// pack's own season is empty as well, so overview_data supplies "FALL-24", split into both parts.
TEST(CostingFormResolvers, SeasonComesFromTheFirstSourceThatHasOne) {
    Records costing_items = {Record{{"style_code", "ab-1"}, {"season", "-"},
                                    {"variants", Json::array({Record{{"season", ""}}})}}};
    Records tech_packs = {Record{{"style_code", "AB1"}, {"season", ""}, {"overview_data", Record{{"season", "FALL-24"}}}}};
    // The sources are held as pointers, so both lists have to outlive this object.
    CostingFormSeasonSources sources{&costing_items, &tech_packs};
    EXPECT_EQ(_costing_form_resolve_season_fields(sources, "AB1"), (std::pair<std::string, std::string>{"FALL", "24"}));
    // Records passed as the third argument are asked before the costing rows and tech packs. The
    // year is shortened to its last two digits.
    EXPECT_EQ(_costing_form_resolve_season_fields(sources, "AB1", {Record{{"season_display", "SPRING"}, {"season_year", "2025"}}}),
              (std::pair<std::string, std::string>{"SPRING", "25"}));
    EXPECT_EQ(_costing_form_resolve_season_fields(sources, "ZZ9"), (std::pair<std::string, std::string>{}));
    // Both parts come from the same source: the row gives "Summer" without a year, and the year
    // stays empty although the tech pack has "24". Filling it in would mix two seasons.
    Records with_row = {Record{{"style_code", "AB1"}, {"source_season", "Summer"}}};
    EXPECT_EQ(_costing_form_resolve_season_fields(CostingFormSeasonSources{&with_row, &tech_packs}, "AB-1"),
              (std::pair<std::string, std::string>{"Summer", ""}));
}

// The single path fields go before the preview list, and empty entries are passed over in both. A
// result is trimmed, and a source that is no object gives an empty path.
TEST(CostingFormResolvers, PictureIsTheFirstReference) {
    EXPECT_EQ(_costing_form_image_path_from_source(Record{{"image_path", ""}, {"cover_image", " c.png "}}), "c.png");
    EXPECT_EQ(_costing_form_image_path_from_source(Record{{"preview_images", Json::array({"", "p2.png"})}}), "p2.png");
    EXPECT_EQ(_costing_form_image_path_from_source(Record{{"thumbnail_path", "t.png"}, {"preview_images", Json::array({"p"})}}),
              "t.png");
    EXPECT_EQ(_costing_form_image_path_from_source(Json("x")), "");
    EXPECT_TRUE(_costing_form_has_real_value(" x "));
    // A lone dash stands for no value, even with spaces around it.
    EXPECT_FALSE(_costing_form_has_real_value(" - "));
    EXPECT_FALSE(_costing_form_has_real_value(nullptr));
}

// Both questions are asked of plain lists of forms, so the status and option set by the lambda are
// all that tells the forms apart.
TEST(CostingFormQuestions, SummaryAndFormToOpen) {
    auto form = [](const char* option, const char* status) {
        Record f = empty_stored_costing_form("S1", option);
        f["status"] = status;
        return f;
    };
    // A style without forms is summed up as option 1, the same option that opens for it.
    EXPECT_EQ(costing_form_option_summary({}), "1");
    // Only the approved status is written out; draft and checking show the bare number.
    EXPECT_EQ(costing_form_option_summary({form("1", "draft"), form("2", "approved"), form("3", "checking")}),
              "1, 2 Approved, 3");

    struct Case {
        Records forms;
        Json option;
        const char* opened_option;
        const char* opened_name;
        const char* opened_status;
    };
    // With no option given, an approved form opens even after an earlier one, and without an
    // approved form the first one does, so drafts 2 and 3 open option 2. A requested option is
    // trimmed before the comparison. One that is valid but not stored opens as an empty draft, and
    // an invalid one falls back to option 1.
    const Case cases[] = {
        {{}, "", "1", "Option 1", "draft"},
        {{}, "7", "1", "Option 1", "draft"},
        {{}, "4", "4", "Option 4", "draft"},
        {{form("1", "checking"), form("3", "approved")}, "", "3", "Option 3", "approved"},
        {{form("2", "draft"), form("3", "draft")}, "", "2", "Option 2", "draft"},
        {{form("1", "draft"), form("2", "draft")}, "", "1", "Option 1", "draft"},
        {{form("1", "draft"), form("2", "checking")}, " 2 ", "2", "Option 2", "checking"},
    };
    for (const auto& c : cases) {
        Record opened = costing_form_to_open(c.forms, "S1", c.option);
        EXPECT_EQ(opened["option"], c.opened_option) << c.option;
        EXPECT_EQ(opened["option_name"], c.opened_name) << c.option;
        EXPECT_EQ(opened["status"], c.opened_status) << c.option;
        EXPECT_FALSE(opened.empty());
    }
}

// Approval and a coded material line have to meet in the same form. A code on a draft or checking
// form does not count, and neither does an approved line with only a name. One such form in the
// list is enough.
TEST(CostingFormQuestions, AnApprovedFormWithCodedMaterialsIsTheConsumptionSource) {
    auto form = [](const char* status, Json lines) {
        Record f = empty_stored_costing_form("S1", "1");
        f["status"] = status;
        f["material_lines"] = std::move(lines);
        return f;
    };
    struct Case {
        Records forms;
        bool expected;
    };
    // The last case also shows that the status is compared without regard to case and outer
    // spaces, as " Approved" passes.
    const Case cases[] = {
        {{}, false},
        {{form("approved", Json::array({Record{{"item_code", " K1 "}}}))}, true},
        {{form("approved", Json::array({Record{{"name", "Shell"}}}))}, false},
        {{form("checking", Json::array({Record{{"item_code", "K1"}}}))}, false},
        {{form("draft", Json::array({Record{{"item_code", "K1"}}})), form(" Approved", Json::array({Record{{"item_code", "K2"}}}))},
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(costing_forms_list_approved_materials(c.forms), c.expected);
}

TEST(CostingFormEdits, OnlyChangedFieldsAndLinesTravel) {
    // The base is the version the user started from. Its two lines have ids, which is how the
    // comparison recognises them in the changed version.
    Record base = empty_stored_costing_form("S1", "2");
    base["material_lines"] = Json::array({Record{{"item_code", "A"}, {"price", "1"}, {"line_id", "m1"}},
                                          Record{{"item_code", "B"}, {"price", "2"}, {"line_id", "m2"}}});
    Record mine = base;
    mine["qty"] = "500";
    mine["material_lines"][0]["price"] = "1.5";
    // Erasing B and then appending C puts C at the index B had. A comparison by position would
    // report changes to B, whereas by id it is one line removed and one added.
    mine["material_lines"].erase(1);
    mine["material_lines"].push_back(Record{{"item_code", "C"}});
    // A time stamp is not treated as an ordinary field: it is reported under stamps and so does
    // not raise the count of changed cells.
    mine["updated_at"] = "2026-01-02 03:04:05";
    Json edits = costing_form_edits(base, mine);
    ASSERT_EQ(edits["cells"].size(), 2u);
    // Each cell carries the old value beside the new one, so whoever applies it can tell whether
    // the stored value has changed since.
    EXPECT_EQ(edits["cells"][0], (Json{{"path", Json::array({"qty"})}, {"base", ""}, {"value", "500"}}));
    // The path names the line by its id and not by its index, so it still finds the line after
    // others were added or removed.
    EXPECT_EQ(edits["cells"][1]["path"], Json::parse(R"(["material_lines", {"match": {"line_id": "m1"}}, "price"])"));
    EXPECT_EQ(edits["cells"][1]["base"], "1");
    ASSERT_EQ(edits["entries"].size(), 2u);
    EXPECT_EQ(edits["entries"][0]["op"], "append");
    // C came without an id, and one is assigned when the edits are built, so the new line can be
    // addressed from then on.
    EXPECT_FALSE(edits["entries"][0]["value"]["line_id"].get<std::string>().empty());
    EXPECT_EQ(edits["entries"][1]["op"], "remove");
    // A removal carries the line as it was in the base.
    EXPECT_EQ(edits["entries"][1]["base"]["item_code"], "B");
    EXPECT_TRUE(edits["order"].empty());  // kept lines in place, the new one at the end
    EXPECT_EQ(edits["stamps"]["updated_at"], "2026-01-02 03:04:05");

    // Moving lines without changing them yields no cells, only the new sequence of ids for that
    // list.
    Record swapped = base;
    std::swap(swapped["material_lines"][0], swapped["material_lines"][1]);
    Json reorder = costing_form_edits(base, swapped);
    EXPECT_TRUE(reorder["cells"].empty());
    EXPECT_EQ(reorder["order"]["material_lines"], Json::array({"m2", "m1"}));
}

}  // namespace
}  // namespace moravel::domain::costing
