// The material rows of a production order from the production consumption of
// its style: splits, cones, colour tokens, sub-codes, fabric weights, sizes,
// sheet titles and the rows themselves.
#include "domain/production/materials_rules.h"

#include "core/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

using namespace moravel;
using namespace moravel::domain::production;

namespace {

// Labels are written in the order of the list given, whatever the map's own order. A label the map
// lacks prints as "?", apart from a quantity of 0, and the cast stops std::to_string from printing
// 3 as 3.000000.
std::string quantities_text(const LabelQuantities& map, const std::vector<std::string>& labels) {
    std::string out;
    for (const auto& label : labels) {
        if (!out.empty()) out += " ";
        auto it = map.find(label);
        out += label + "=" + (it == map.end() ? std::string("?") : std::to_string(static_cast<long long>(it->second)));
    }
    return out;
}

// Switches the whole process to a decimal-comma locale while the object lives, then back to the
// "C" locale a program starts in, so that later tests are not touched. active stays false when the
// machine has no such locale, and the test must then skip.
struct ProdMatCommaLocale {
    bool active = false;
    ProdMatCommaLocale() {
        for (const char* candidate : {"vi_VN.UTF-8", "vi_VN.utf8", "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
            if (!std::setlocale(LC_ALL, candidate)) continue;
            if (*std::localeconv()->decimal_point == ',') {
                // setlocale above reaches C functions such as strtod, the global std::locale
                // reaches streams made from here on. Number code may use either, so both are
                // switched.
                std::locale::global(std::locale(candidate));
                active = true;
                return;
            }
            // A locale that is present but has no comma must not stay set when the loop goes on or
            // ends.
            std::setlocale(LC_ALL, "C");
        }
    }
    ~ProdMatCommaLocale() {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
    }
    ProdMatCommaLocale(const ProdMatCommaLocale&) = delete;
    ProdMatCommaLocale& operator=(const ProdMatCommaLocale&) = delete;
};

Record consumption_line(const char* id, const char* code, const char* scope, const char* color, const char* consumption,
                        Json extra = Json::object()) {
    Record line{{"line_id", id},         {"costing_id", std::string("S1-PRODUCTION-") + id},
                {"bom_item_code", code}, {"bom_item_name", std::string(code) + " name"},
                {"usage_scope", scope},  {"color", color},
                {"consumption", consumption}, {"uom", "M"},
                {"waste_percent", "0"}};
    // Merged last, so that a key in extra replaces the default: {"uom", "CONE"} takes the place of
    // "M".
    line.update(extra);
    return line;
}

// A costing version without lines comes first, so a reader that took the first version without
// looking at version_type would find nothing. With no lines given the production version is still
// there, which is not the same as having no versions.
Records production_versions(Records lines) {
    Json list = Json::array();
    for (auto& line : lines) list.push_back(line);
    return {Record{{"version_type", "costing"}, {"lines", Json::array()}},
            Record{{"version_type", "production"}, {"lines", list}}};
}

Record po_item(const char* color, const char* size, const char* pack, const char* units) {
    return Record{{"mfg_style", "S1"}, {"mfg_color", color}, {"size_desc", size}, {"pack_qty", pack}, {"total_units", units}};
}

}  // namespace

TEST(ProductionMaterials, LargestRemainderSplits) {
    struct Case {
        double total;
        LabelQuantities basis;
        std::vector<std::string> labels;
        // Matters when the basis is empty: with true a lone label takes the whole total (9 gives
        // A=9), with false it gets 0.
        bool single_takes_all;
        std::string expected;
    };
    // A label gets the whole part of its share, and the units left over go to the largest
    // remainders: 7 over 10:20:0 is 2.33, 4.67 and 0, so the one unit left makes M 5. On the ties
    // here it goes to the label last in text order, C of A, B, C and S of S, M, L. A fractional
    // total is rounded with halves to even, 2.5 to 2 and 3.5 to 4, and a negative basis counts as
    // 0.
    const std::vector<Case> cases = {
        {10, {{"A", 1}, {"B", 1}, {"C", 1}}, {"A", "B", "C"}, true, "A=3 B=3 C=4"},
        {2.5, {{"A", 1}}, {"A"}, true, "A=2"},
        {3.5, {{"A", 1}}, {"A"}, true, "A=4"},
        {9, {}, {"A"}, true, "A=9"},
        {9, {}, {"A", "B"}, true, "A=0 B=0"},
        // by size: no single-label rule
        {9, {}, {"S"}, false, "S=0"},
        {10, {{"S", 1}, {"M", 1}, {"L", 1}}, {"S", "M", "L"}, false, "S=4 M=3 L=3"},
        {10, {{"XS", 1}, {"S", 2}, {"M", 2}, {"L", 1}}, {"XS", "S", "M", "L"}, false, "XS=2 S=3 M=3 L=2"},
        {7, {{"S", 10}, {"M", 20}, {"L", 0}}, {"S", "M", "L"}, false, "S=2 M=5 L=0"},
        {0, {{"S", 1}}, {"S"}, false, "S=0"},
        {5, {{"S", -3}, {"M", 1}}, {"S", "M"}, false, "S=0 M=5"},
    };
    for (const auto& c : cases) {
        auto result = production_allocate_quantity_by_labels(c.total, c.basis, c.labels, c.single_takes_all);
        EXPECT_EQ(quantities_text(result, c.labels), c.expected) << c.total;
    }
}

TEST(ProductionMaterials, RequiredQuantitiesAndCones) {
    struct Case {
        Json line;
        double base;
        double expected;
    };
    // Consumption times base, plus waste: 1.2 * 100 * 1.05 = 126. For thread in cones the metres
    // are divided by the cone's length and given as whole cones: 15000 / 5000 = 3, and 15000 m
    // over 2.5 yd (2.286 m) is 6561.68, so 6562. Thread is known by section or by name, whatever
    // the letter case, and a length without a unit counts as metres. A consumption that is no
    // number gives 0.
    const std::vector<Case> cases = {
        {Json{{"consumption", "1.2"}, {"waste_percent", "5"}}, 100, 126},
        {Json{{"consumption", "0.35"}}, 3, 1.05},
        {Json{{"consumption", "150"}, {"uom", "cone"}, {"section", "Thread"}, {"length_value", "5000"}}, 100, 3},
        {Json{{"consumption", "150"}, {"uom", "CONE"}, {"bom_item_name", "Sewing THREAD"}, {"trim_size_um", "2.5"},
              {"trim_size_unit", "YARD"}},
         100, 6562},
        // a cone unit outside the table: the metres stay
        {Json{{"consumption", "150"}, {"uom", "CONE"}, {"section", "thread"}, {"length_value", "10"}, {"length_unit", "FT"}},
         100, 15000},
        // not thread: no cones
        {Json{{"consumption", "150"}, {"uom", "CONE"}, {"section", "trim"}, {"length_value", "5000"}}, 100, 15000},
        {Json{{"consumption", "n/a"}}, 100, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(production_required_qty_for_line(c.line, c.base), c.expected, 1e-9) << c.line.dump();
}

TEST(ProductionMaterials, ColourTokensAndMatching) {
    // Comma, semicolon and pipe part the tokens, runs of spaces shrink to one and letters turn
    // upper case. Words that name no colour are dropped, and the slash does not split, or N/A
    // would leave N and A.
    EXPECT_EQ(production_color_tokens_from_value(Json("Navy  blue; red|N/A, Assorted,-")),
              (ColorTokens{"NAVY BLUE", "RED"}));
    EXPECT_TRUE(production_color_tokens_from_value(Json("N/A")).empty());
    EXPECT_TRUE(production_color_tokens_from_value(Json("Assorted")).empty());
    EXPECT_TRUE(production_color_tokens_from_value(Json("-")).empty());
    // One token that begins the other is a match, whichever side holds the longer one.
    EXPECT_TRUE(production_color_token_sets_match({"NAVY"}, {"NAVY BLUE"}));
    EXPECT_TRUE(production_color_token_sets_match({"REDWOOD"}, {"RED"}));
    EXPECT_FALSE(production_color_token_sets_match({}, {}));
    EXPECT_FALSE(production_color_token_sets_match({"BLACK"}, {"WHITE"}));

    struct Case {
        const char* scope;
        const char* line_color;
        // order holds the tokens of the one order, style those of its whole style. The second set
        // tells a line meant for another colour of the style from a line whose colours the style
        // does not know.
        ColorTokens order;
        ColorTokens style;
        bool applies;
    };
    // The loose match above is not used here. In the first row RED is a colour of the style, so
    // the line does tell its colours apart, and NAVY is not NAVY BLUE: the line is left out. In
    // the second row the style knows neither NAVY nor RED, so the line applies to the black order
    // too. The scopes All, shared and by size, an order without colours and a line colour of N/A
    // let the line through as well.
    const std::vector<Case> cases = {
        {"By Color", "NAVY, RED", {"NAVY BLUE"}, {"NAVY BLUE", "RED"}, false},  // exact tokens only
        {"By Color", "NAVY, RED", {"BLACK"}, {"BLACK"}, true},               // names none of the style's colours
        {"By Color", "NAVY, RED", {"RED"}, {"NAVY", "RED"}, true},
        {"All", "NAVY", {"BLACK"}, {"NAVY", "BLACK"}, true},
        {"shared", "NAVY", {"BLACK"}, {"NAVY", "BLACK"}, true},
        {"by size", "NAVY", {"BLACK"}, {"NAVY", "BLACK"}, true},
        {"color", "NAVY", {}, {"NAVY"}, true},
        {"color", "N/A", {"BLACK"}, {"BLACK"}, true},
    };
    for (const auto& c : cases) {
        Json line{{"usage_scope", c.scope}, {"color", c.line_color}};
        EXPECT_EQ(production_material_line_matches_order_color(line, c.order, &c.style), c.applies)
            << c.scope << " " << c.line_color;
    }
    // Case, outer spaces and the hyphen are evened out, a bare SIZE means by_size, and an empty
    // scope reads as all.
    EXPECT_EQ(production_material_usage_scope_key(Json(" By-Color ")), "by_color");
    EXPECT_EQ(production_material_usage_scope_key(Json("SIZE")), "by_size");
    EXPECT_EQ(production_material_usage_scope_key(Json("")), "all");
}

TEST(ProductionMaterials, SubCodes) {
    struct Case {
        Json code;
        Json value;
        std::string expected;
    };
    // Both parts turn upper case, and inner spaces or slashes become hyphens. A value with nothing
    // left, such as "--", adds no suffix, and an empty code gives an empty result even with a
    // value.
    const std::vector<Case> cases = {
        {Json(" zip 01 "), Json("2XL"), "ZIP-01-2XL"},
        {Json("LBL/01"), Json("navy blue"), "LBL-01-NAVY-BLUE"},
        {Json(" ZIP01 "), Json(""), "ZIP01"},
        {Json(" ZIP01 "), Json("--"), "ZIP01"},
        {Json(""), Json("S"), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(production_build_sub_code(c.code, c.value), c.expected) << c.code.dump();

    Record item{{"item_code", "BTN"},
                {"trim_size_um", "18L"},
                {"source_payload_json",
                 dump_json(Json{{"bom_sub_codes",
                                 {{"trim_sizes", Json::array({Json{{"trim_size", " s "}, {"sub_code", "BTN-SMALL"}},
                                                              Json{{"trim_size", "m"}}, Json{{"sub_code", "x"}}})},
                                  {"colors", Json::array({Json{{"color", "Navy"}, {"color_code", "410"}},
                                                          Json::object()})}}}})}};
    Records sizes = production_trim_size_rows_from_bom_item(item);
    // The entry with a sub-code but no size is dropped. ASSERT ends the test on a wrong count,
    // before the rows are indexed.
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0], (Record{{"trim_size", "S"}, {"sub_code", "BTN-SMALL"}}));
    EXPECT_EQ(sizes[1], (Record{{"trim_size", "M"}, {"sub_code", "BTN-M"}}));
    Records colours = production_color_sub_code_rows_from_payload(item);
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_EQ(colours[0]["sub_code"], "BTN-410");
    // no payload rows: the item's own trim size
    Records own = production_trim_size_rows_from_bom_item(Record{{"item_code", "BTN"}, {"trim_size_um", "18l"}});
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0]["sub_code"], "BTN-18L");
    // A payload that is no JSON counts as absent and does not throw; with no trim_size_um either,
    // no row is left.
    EXPECT_TRUE(production_trim_size_rows_from_bom_item(Record{{"item_code", "BTN"}, {"source_payload_json", "not json"}}).empty());
}

TEST(ProductionMaterials, FabricWeights) {
    struct Case {
        Json value;
        std::string fallback;
        std::string number;
        std::string unit;
    };
    // A known unit in the text wins over the fallback, and kgs becomes KG. In "12 oz" the unit is
    // not known, so GSM takes its place without converting the number. Text without a number is
    // kept as the number part, and an empty value gives no unit, even with a fallback.
    const std::vector<Case> cases = {
        {Json("1,250.50 lbs"), "", "1250.5", "LBS"},
        {Json("2.5 lbs"), "KG", "2.5", "LBS"},
        {Json("180.50"), "kg", "180.5", "KG"},
        {Json("180 kgs"), "", "180", "KG"},
        {Json("12 oz"), "gsm", "12", "GSM"},
        {Json("heavy"), "KG", "heavy", "KG"},
        {Json(""), "KG", "", ""},
    };
    for (const auto& c : cases) {
        auto [number, unit] = split_production_fabric_weight(c.value, c.fallback);
        EXPECT_EQ(number, c.number) << c.value.dump();
        EXPECT_EQ(unit, c.unit) << c.value.dump();
    }
    // The unit is put behind a bare number in upper case. A text that already has its unit stays
    // as written, and an empty weight gives empty text, not a lone KG.
    EXPECT_EQ(production_material_fabric_weight_text(Json{{"fabric_weight", "180"}, {"fabric_weight_uom", "kg"}}), "180 KG");
    EXPECT_EQ(production_material_fabric_weight_text(Json{{"fabric_weight", "180 kg"}, {"fabric_weight_uom", "kg"}}), "180 kg");
    EXPECT_EQ(production_material_fabric_weight_text(Json{{"fabric_weight", ""}, {"fabric_weight_uom", "kg"}}), "");
}

TEST(ProductionMaterials, SizesAndSystems) {
    struct Case {
        std::vector<const char*> sizes;
        std::string system;
        std::string ordered;
    };
    // Spellings are evened out first: XXL is 2XL, "pet s" is PS, PETM is PM. The 1X and 2X make
    // the system women, and a P size makes it petite even beside a plain S. In the women's row the
    // plain sizes follow in text order, L M S XL, and not by size.
    const std::vector<Case> cases = {
        {{"S", "M", "L", "XL", "XXL"}, "missy", "S M L XL 2XL"},
        {{"S", "M", "L", "XL", "1X", "2X"}, "women", "1X 2X L M S XL"},
        {{"PS", "S"}, "petite", "PS S"},
        {{"pet s", "PETM", "PXS"}, "petite", "PXS PS PM"},
    };
    for (const auto& c : cases) {
        Records items;
        for (const char* size : c.sizes) items.push_back(po_item("Navy", size, "1", "10"));
        auto breakdown = production_size_breakdown_from_items(items);
        EXPECT_EQ(join(breakdown.labels, " "), c.ordered);
        EXPECT_EQ(production_size_system_for_labels(breakdown.labels), c.system);
    }
    // M and m are one size: packs 2 + 1 = 3 and units 100 + 50 = 150. The item without a size adds
    // to neither.
    auto breakdown = production_size_breakdown_from_items(
        {po_item("Navy", "M", "2", "100"), po_item("Red", "m", "1", "50"), po_item("Red", "", "5", "5")});
    EXPECT_EQ(breakdown.labels, std::vector<std::string>{"M"});
    EXPECT_EQ(breakdown.units_per_pack["M"], 3);
    EXPECT_EQ(breakdown.ordered_units["M"], 150);
}

TEST(ProductionMaterials, SheetTitles) {
    // A title given out joins this set, so the order of the cases matters: the second T becomes "T
    // 2" because the first is already taken.
    std::set<std::string> used;
    struct Case {
        std::string raw;
        std::string expected;
    };
    const std::string forty(40, 'x');
    // A title has at most 31 characters, the limit of an Excel sheet name, and the number added on
    // a repeat must fit inside: 29 of the x and " 2" make 31. Characters not allowed in a sheet
    // name turn into hyphens one for one, and T and t count as different titles.
    const std::vector<Case> cases = {
        {"A/B: C", "A-B- C"},
        {"  ", "Packing List"},
        {forty, std::string(31, 'x')},
        {forty, std::string(29, 'x') + " 2"},
        {forty, std::string(29, 'x') + " 3"},
        {"T", "T"},
        {"T", "T 2"},
        {"t", "t"},
        {"a [b] *c?\\d", "a -b- -c--d"},
    };
    for (const auto& c : cases) EXPECT_EQ(production_safe_sheet_title(c.raw, used), c.expected) << c.raw;
}

TEST(ProductionMaterials, StoredRowsJson) {
    EXPECT_TRUE(production_load_materials_json(Json("[]")).empty());
    EXPECT_TRUE(production_load_materials_json(Json("{}")).empty());
    EXPECT_TRUE(production_load_materials_json(Json("not json")).empty());
    // A row with a blank item code and just a warning is not stored. With no row left the text is
    // empty, not "[]".
    EXPECT_EQ(production_dump_materials_json({Record{{"item_code", " "}, {"material_color_warning", "x"}}}), "");
    std::string text = production_dump_materials_json(
        {Record{{"usage_scope", "All"}, {"item_code", " ZIP01 "}, {"color_size", "Navy\nRed"}, {"extra", "x"}}});
    // The fields come out in a fixed order, item_code first although the row began with
    // usage_scope. The item code is trimmed, the line break between the colours is kept, and the
    // unknown field extra is dropped.
    EXPECT_EQ(text, "[{\"item_code\":\"ZIP01\",\"color_size\":\"Navy\\nRed\",\"usage_scope\":\"All\"}]");
    EXPECT_EQ(production_load_materials_json(Json(text)).size(), 1u);
}

TEST(ProductionMaterials, TwoColourOrderRowsPerColourAndSize) {
    MaterialInputs inputs;
    // The size range names L, but the PO items have just S and M, and they decide the sizes. The
    // items say S1 while the style here is in lower case, and they still count.
    inputs.order = Record{{"style", "s1"}, {"color", "Navy, Red"}, {"ship_qty", "300"}, {"order_qty", "300"},
                          {"size_range", "S-M-L"}};
    inputs.po_line_items = {po_item("Navy", "S", "1", "100"), po_item("Navy", "M", "1", "100"),
                            po_item("Red", "S", "1", "50"), po_item("Red", "M", "1", "50")};
    inputs.style_po_colors = {"Navy", "Red"};
    inputs.versions = production_versions({
        consumption_line("l1", "FAB01", "By Color", "Navy, Red", "1.2", Json{{"waste_percent", "5"}}),
        consumption_line("l2", "LBL01", "By Size", "", "1"),
        consumption_line("l3", "zip01", "All", "", "1"),
        consumption_line("l4", "ZIP01", "All", "", "2"),
        consumption_line("l5", "BTN01", "By Color", "Green", "4"),
    });
    inputs.bom_items = {Record{{"item_code", "FAB01"}, {"color", "Navy, Red"}},
                        Record{{"item_code", "LBL01"},
                               {"source_payload_json",
                                Json{{"bom_sub_codes", {{"trim_sizes", Json::array({Json{{"trim_size", "S"}, {"sub_code", "LBL-S"}}})}}}}}},
                        Record{{"item_code", "ZIP01"}, {"color", "Black"}, {"trim_size_um", "20cm"}}};
    // Navy has a sub-code of its own for this item, Red just a code in the general table, from
    // which FAB01-600 is built.
    inputs.color_sub_codes["FAB01"] = {Record{{"color", "NAVY"}, {"color_code", "410"}, {"sub_code", "FAB01-410"}}};
    inputs.color_codes["RED"] = "600";

    Records rows = build_production_material_rows(inputs);
    ASSERT_EQ(rows.size(), 4u);  // ZIP01 repeats zip01 in other case: skipped
    const Record& fabric = rows[0];
    EXPECT_EQ(fabric["color_size"], "NAVY\nRed");
    EXPECT_EQ(fabric["sub_codes"], "FAB01-410\nFAB01-600");
    EXPECT_EQ(fabric["color_base_qty_values"], "200\n100");
    // 200 * 1.2 * 1.05 = 252 for Navy and 100 * 1.2 * 1.05 = 126 for Red; required_qty is their
    // sum. The texts of a row belong together line by line, in the order of color_size.
    EXPECT_EQ(fabric["required_qty_display"], "252\n126");
    EXPECT_EQ(fabric["required_qty"], "378");
    EXPECT_EQ(fabric["note"], "Production consumption line 1");
    EXPECT_EQ(fabric["material_color_warning"], "");

    const Record& label = rows[1];
    EXPECT_EQ(label["color_size"], "S\nM");
    EXPECT_EQ(label["sub_codes"], "LBL-S\nLBL01-M");
    EXPECT_EQ(label["size_base_qty_values"], "150\n150");
    EXPECT_EQ(label["required_qty_display"], "150\n150");

    const Record& zip = rows[2];
    EXPECT_EQ(zip["item_code"], "zip01");
    EXPECT_EQ(zip["color_size"], "Black\n20cm");
    EXPECT_EQ(zip["sub_codes"], "zip01");

    const Record& button = rows[3];
    EXPECT_EQ(button["material_color_warning"], "");  // Green names none of the style's colours
    // The number is the line's place in the version, so the skipped fourth line still counts.
    EXPECT_EQ(button["note"], "Production consumption line 5");

    // a line in the order's colours but not in its own: flagged
    inputs.versions = production_versions({consumption_line("l9", "FAB02", "color", "Red", "1")});
    // The style still has Navy and Red. The line's Red is thus a colour of the style, unlike Green
    // before, and the row for a navy order carries a warning.
    inputs.order["color"] = "Navy";
    inputs.po_line_items = {po_item("Navy", "S", "1", "100")};
    Records flagged = build_production_material_rows(inputs);
    ASSERT_EQ(flagged.size(), 1u);
    EXPECT_EQ(flagged[0]["material_color_warning"], "po_color_not_in_consumption_line");
    EXPECT_EQ(flagged[0]["note"], "Production consumption line 1; PO color not found in Tech Pack Production color list");
    EXPECT_EQ(flagged[0]["color_size"], "");
}

// One style read once builds each of its orders as that order alone would be
// built: nothing of one order reaches the next, whatever their sequence.
TEST(ProductionMaterials, OneStyleBuilderGivesEachOrderItsOwnRows) {
    MaterialInputs style;
    style.style_po_colors = {"Navy", "Red", "Black"};
    style.versions = production_versions({
        consumption_line("l1", "FAB01", "By Color", "Navy, Red", "1.2", Json{{"waste_percent", "5"}}),
        consumption_line("l2", "LBL01", "By Size", "", "1"),
        consumption_line("l3", "ZIP01", "All", "", "1"),
        consumption_line("l4", "FAB02", "color", "Red", "1"),
        consumption_line("l5", "THR01", "All", "", "2000", Json{{"uom", "CONE"}, {"section", "Thread"}, {"length_value", "5000"}}),
    });
    style.bom_items = {Record{{"item_code", "FAB01"}, {"color", "Navy, Red"}}, Record{{"item_code", "FAB02"}, {"color", "White"}},
                       Record{{"item_code", "ZIP01"}, {"color", "Black"}, {"trim_size_um", "20cm"}}};
    style.color_sub_codes["FAB01"] = {Record{{"color", "NAVY"}, {"color_code", "410"}, {"sub_code", "FAB01-410"}}};
    style.color_codes["RED"] = "600";
    struct Case {
        Record order;
        Records items;
    };
    const std::vector<Case> cases = {
        {Record{{"style", "S1"}, {"color", "Navy, Red"}, {"ship_qty", "300"}, {"size_range", "S-M"}},
         {po_item("Navy", "S", "1", "100"), po_item("Red", "M", "1", "200")}},
        {Record{{"style", "S1"}, {"color", "Navy"}, {"order_qty", "40"}}, {po_item("Navy", "L", "1", "40")}},
        {Record{{"style", "S1"}, {"color", "Black"}, {"ship_qty", "0"}, {"size_range", "XS-S"}}, {}},
        {Record{{"style", "S1"}, {"materials_json", "[{\"item_code\":\"OLD\"}]"}}, {}},
    };
    // Built once and used for both passes, so anything it kept from one order would reach the
    // next.
    const ProductionMaterialRowBuilder builder(style);
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // The second pass runs backwards, so that an order follows different ones than in the
            // first.
            const Case& one = cases[pass ? cases.size() - 1 - i : i];
            MaterialInputs alone = style;
            alone.order = one.order;
            alone.po_line_items = one.items;
            SCOPED_TRACE(dump_json(one.order));
            EXPECT_EQ(dump_json(Json(builder.rows(one.order, one.items))), dump_json(Json(build_production_material_rows(alone))));
        }
    // The orders differ, so a leak between them would show.
    EXPECT_NE(dump_json(Json(builder.rows(cases[0].order, cases[0].items))),
              dump_json(Json(builder.rows(cases[1].order, cases[1].items))));
}

TEST(ProductionMaterials, BomColourWarningAndFallbacks) {
    MaterialInputs inputs;
    inputs.order = Record{{"style", "S1"}, {"color", "Black, black"}, {"ship_qty", "0"}, {"order_qty", "10"},
                          {"size_range", "S-M-L"}, {"materials_json", "[{\"item_code\":\"OLD\"}]"}};
    // The colour line names no colour, so the BOM item's White is what the order's Black is
    // checked against.
    inputs.versions = production_versions({consumption_line("l1", "FAB01", "By Color", "", "1"),
                                           consumption_line("l2", "LBL01", "By Size", "", "1")});
    inputs.bom_items = {Record{{"item_code", "FAB01"}, {"color", "White"}}};
    Records rows = build_production_material_rows(inputs);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["material_color_warning"], "po_color_not_in_bom_item_color");
    EXPECT_EQ(rows[0]["note"], "Production consumption line 1; PO color not found in BOM item color list");
    // Without PO units there are no quantities per colour, and the key is left out, not set to an
    // empty text.
    EXPECT_FALSE(rows[0].contains("required_qty_display"));
    EXPECT_EQ(rows[0]["consumption_display"], "1");
    // the size range gives the sizes; no PO units, so no bases
    EXPECT_EQ(rows[1]["color_size"], "S\nM\nL");
    EXPECT_EQ(rows[1]["sub_codes"], "LBL01-S\nLBL01-M\nLBL01-L");
    // Two line breaks hold three empty places, one per size, so the values stay in line with the
    // sizes in color_size.
    EXPECT_EQ(rows[1]["size_base_qty_values"], "\n\n");
    EXPECT_EQ(rows[1]["required_qty_display"], "\n\n");

    auto colours = production_order_color_context(inputs.order, {});
    EXPECT_EQ(colours.color_labels, std::vector<std::string>{"Black"});

    // no tech pack: the stored rows; a production version without lines: none
    inputs.versions.clear();
    Records stored = build_production_material_rows(inputs);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["item_code"], "OLD");
    inputs.versions = production_versions({});
    EXPECT_TRUE(build_production_material_rows(inputs).empty());
}

TEST(ProductionMaterials, RulesReadNumbersAlikeUnderADecimalCommaLocale) {
    ProdMatCommaLocale locale;
    if (!locale.active) GTEST_SKIP() << "no decimal-comma locale on this machine";
    // A reader bound to the locale would stop at the point, take 1.2 as 1 and give 105 instead of
    // 126.
    EXPECT_NEAR(production_required_qty_for_line(Json{{"consumption", "1.2"}, {"waste_percent", "5"}}, 100), 126, 1e-9);
    auto [number, unit] = split_production_fabric_weight(Json("1,250.50 lbs"));
    EXPECT_EQ(number, "1250.5");
    EXPECT_EQ(unit, "LBS");
    auto split = production_allocate_quantity_by_labels(2.5, {{"A", 0.5}}, {"A"});
    EXPECT_EQ(split["A"], 2);
    MaterialInputs inputs;
    inputs.order = Record{{"style", "S1"}, {"ship_qty", "3"}};
    inputs.versions = production_versions({consumption_line("l1", "FAB01", "All", "", "0.35")});
    Records rows = build_production_material_rows(inputs);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["required_qty"], "1.05");
}
