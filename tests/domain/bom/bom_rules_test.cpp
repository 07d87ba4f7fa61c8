// The BOM item record, its number texts and payload readers, the size, thread
// and unit rules, the colour code look-ups and the origins' keep rules.
#include "domain/bom/color_library.h"
#include "data/bom/color_library.h"
#include "domain/bom/edits.h"
#include "domain/bom/origins.h"
#include "domain/bom/record.h"
#include "domain/bom/units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace moravel::domain::bom {
using namespace moravel::data::bom;
namespace {

// Normalises the input twice, once from a constant reference and once from a temporary that may be
// emptied, and expects equal results. Every test that builds its records here therefore checks
// both paths. A payload that is refused fails the test and gives an empty object.
Record normalised(const Json& input) {
    auto item = normalize_bom_item_payload(input);
    EXPECT_TRUE(item.has_value());
    // A payload given up (its texts moved, not copied) gives the same record, a new id apart.
    auto taken = normalize_bom_item_payload(Json(input));
    // With a blank id each call makes up its own, so the two would differ by that alone. The id is
    // levelled before the comparison.
    if (taken && item && record_trimmed(input, "item_id").empty()) (*taken)["item_id"] = (*item)["item_id"];
    EXPECT_EQ(taken, item) << input.dump();
    return item.value_or(Record::object());
}

TEST(BomItemRecord, FieldsAreNormalisedByTheirKind) {
    struct Case {
        const char* key;
        Json given;
        const char* expected;
    };
    // In a number field the JSON values 0 and false mean blank, while the text "0" is a real value
    // and becomes "0.0". Text that isn't a plain number, such as "1,250", stays as it is. Style
    // lists are split at semicolons, slashes and line breaks, lose hyphens, inner blanks and
    // repeats, and are joined with ", ".
    const Case cases[] = {
        {"moq", 0, ""},
        {"moq", false, ""},
        {"moq", "0", "0.0"},
        {"standard_price", "1,250", "1,250"},
        {"qty_per_garment", 2, "2.0"},
        {"qty_per_garment", "3.50", "3.5"},
        {"waste_percent", "1e3", "1000.0"},
        {"item_type", "", "Other"},
        {"item_type", "Lining", "Lining"},
        {"status", "Approved", "approved"},
        {"status", "pending", "pending"},
        {"status", "", "draft"},
        {"length_unit", "cm ", "CM"},
        {"style_code", "abc1234; def5678/ABC1234", "ABC1234, DEF5678"},
        {"style_code", "abc 1234", "ABC1234"},
        {"source_style_code", "x-1\ny-2", "X1, Y2"},
        {"color", "  Navy  ", "Navy"},
    };
    for (const auto& c : cases) {
        // The payload has just this one field, so the rest of the record is filled with defaults
        // and can't influence the result.
        Record item = normalised(Json{{c.key, c.given}});
        EXPECT_EQ(item[c.key], c.expected) << c.key << " " << c.given.dump();
    }
}

// The normaliser reads its input in one pass when the keys come in the
// record's order; in any other order, with keys missing or others between,
// it gives the same record.
TEST(BomItemRecord, AnyKeyOrderGivesTheSameRecord) {
    // Already normalised, so its values pass through a second time unchanged, and its fields come
    // in the record's own order.
    Record given = normalised(Json{{"item_id", "I7"}, {"style_code", "ab1"}, {"bom_version", "TP"},
                                   {"item_code", "C1"}, {"item_name", "Zip"}, {"uom", "ea"}, {"moq", "12"},
                                   {"status", "Checking"}, {"shortage_qty", "3"}, {"ordered_qty", "1"}});
    std::vector<std::pair<std::string, Json>> fields;
    for (auto it = given.begin(); it != given.end(); ++it) fields.emplace_back(it.key(), it.value());
    // Three orders: the record's own, its reverse, and one rotated so that the field at position
    // 29 comes first, which breaks the order once in the middle.
    const std::vector<std::vector<std::pair<std::string, Json>>> orders = {
        fields,
        {fields.rbegin(), fields.rend()},
        [&] {
            auto shuffled = fields;
            std::rotate(shuffled.begin(), shuffled.begin() + 29, shuffled.end());
            return shuffled;
        }(),
    };
    for (std::size_t o = 0; o < orders.size(); ++o) {
        Json input = Json::object();
        for (std::size_t i = 0; i < orders[o].size(); ++i) {
            if (i % 7 == 3) input["extra_" + std::to_string(i)] = "x";  // keys the record drops, in between
            // Blank fields at odd positions are left out. The normaliser must put them back as "",
            // otherwise the comparison with given fails.
            if (orders[o][i].second == "" && i % 2) continue;          // and empty ones left out
            input[orders[o][i].first] = orders[o][i].second;
        }
        EXPECT_EQ(normalised(input), given) << o;
        // Comparing the dumps pins the layout as text, whatever order the input came in.
        EXPECT_EQ(normalised(input).dump(), given.dump()) << o;  // keys in the record's own order
    }
}

TEST(BomItemRecord, ShapeIdentityAndComputedFields) {
    // Only a JSON object can become a record; an array or a text gives an empty optional, not a
    // record of defaults.
    EXPECT_FALSE(normalize_bom_item_payload(Json::array()).has_value());
    EXPECT_FALSE(normalize_bom_item_payload("text").has_value());
    Record item = normalised(Json{{"unknown", "x"}, {"ordered_qty", " 5 M "}});
    // 58 stored fields plus 9 computed ones. The unknown key is dropped and doesn't add to the
    // count.
    EXPECT_EQ(item.size(), 58u + 9u);
    EXPECT_FALSE(item.contains("unknown"));
    // A computed field keeps the value it was given, trimmed; one that wasn't given, like
    // shortage_qty, is present and blank.
    EXPECT_EQ(item["ordered_qty"], "5 M");
    EXPECT_EQ(item["shortage_qty"], "");
    // A missing id is replaced by a new one of 32 characters. It isn't derived from the content:
    // two empty payloads get different ids. An id that is given is just trimmed.
    EXPECT_EQ(item["item_id"].get<std::string>().size(), 32u);
    EXPECT_NE(normalised(Json::object())["item_id"], normalised(Json::object())["item_id"]);
    EXPECT_EQ(normalised(Json{{"item_id", " I1 "}})["item_id"], "I1");
    Record defaults = default_bom_item_payload();
    // The defaults hold the stored fields alone; the nine computed ones are added by the
    // normaliser.
    EXPECT_EQ(defaults.size(), 58u);
    EXPECT_EQ(defaults["item_type"], "Other");
    EXPECT_EQ(defaults["status"], "draft");
    // The record keeps the field order it is written in.
    EXPECT_EQ(item.begin().key(), "item_id");
}

// A payload given up in the record's own layout (the server's rows, with or
// without the computed fields) is normalised where it stands: the same record,
// with room for the fields a load adds, as one built afresh.
TEST(BomItemRecord, APayloadInTheRecordsLayoutGivesTheSameRecordWhereItStands) {
    // Starts from the defaults, so the keys are in the record's layout. The values set below each
    // need a different treatment: trimming, splitting, lower or upper case, a number form, and
    // null to blank text.
    Json server_row = default_bom_item_payload();
    server_row["item_id"] = " I8 ";
    server_row["style_code"] = "ab1; cd2";
    server_row["status"] = "Approved";
    server_row["uom"] = "m ";
    server_row["moq"] = 12;
    server_row["qty_per_garment"] = "1.50";
    server_row["color"] = "  Navy ";
    server_row["description"] = Json();
    Json with_computed = server_row;
    // Adds one of the nine computed fields behind the 58 stored ones, so the normaliser meets a
    // partly filled tail.
    with_computed["ordered_qty"] = " 5 M ";
    Json without_id = server_row;
    without_id["item_id"] = "";
    // Color goes in first and keeps that place, since assigning to a key that exists changes its
    // value and not its position.
    Json moved = Json::object();  // the same keys, one out of place
    moved["color"] = server_row["color"];
    for (auto it = server_row.begin(); it != server_row.end(); ++it) moved[it.key()] = it.value();
    Json extra = server_row;
    extra["unknown"] = "x";
    // Covers the plain layout, a computed field present, a blank id, a key out of place and an
    // unknown key at the end. The last two don't fit the layout and must still give the same
    // record.
    for (const Json& input : {server_row, with_computed, without_id, moved, extra}) {
        Record made = normalised(input);  // a copy and a payload given up give the same record
        Json given = input;
        auto taken = normalize_bom_item_payload(std::move(given));
        ASSERT_TRUE(taken);
        // Only the input with the blank id gets here. Its new id is checked for length and then
        // set to that of the other record, so the dumps can be compared.
        if (record_trimmed(input, "item_id").empty()) {
            EXPECT_EQ((*taken)["item_id"].get<std::string>().size(), 32u);
            (*taken)["item_id"] = made["item_id"];
        }
        EXPECT_EQ(taken->dump(), made.dump()) << input.dump();
        // The object is stored as a vector of fields. Room for the later fields is asked for up
        // front, so adding up to BOM_ROW_ADDED_FIELDS of them doesn't move the whole row to new
        // memory.
        EXPECT_GE(taken->get_ref<Record::object_t&>().capacity(), 58u + 9u + BOM_ROW_ADDED_FIELDS);
    }
    // The loop compares two ways of normalising with each other, which would still agree if both
    // were wrong. These lines check the actual values.
    const Record row = normalised(with_computed);
    EXPECT_EQ(row["item_id"], "I8");
    EXPECT_EQ(row["style_code"], "AB1, CD2");
    EXPECT_EQ(row["status"], "approved");
    EXPECT_EQ(row["uom"], "M");
    EXPECT_EQ(row["moq"], "12.0");
    EXPECT_EQ(row["description"], "");
    EXPECT_EQ(row["ordered_qty"], "5 M");
    EXPECT_EQ(row["shortage_qty"], "");
}

TEST(BomItemRecord, NumberTexts) {
    // A whole number gains ".0" and trailing zeros go. Very small and very large values switch to
    // an exponent of at least two digits: 0.0001 stays plain, 0.00001 becomes 1e-05, and 1e16
    // becomes 1e+16. Text with a comma or a unit isn't a number here and comes back unchanged.
    const std::pair<const char*, const char*> float_texts[] = {
        {"12", "12.0"}, {"3.50", "3.5"}, {"1e3", "1000.0"}, {"0.00001", "1e-05"}, {"1e16", "1e+16"},
        {"0.0001", "0.0001"}, {"1,5", "1,5"}, {"12 M", "12 M"}, {"", ""}, {"-2", "-2.0"}, {"0.1", "0.1"},
        {"123456789012345678", "1.2345678901234568e+17"}, {"1.5e-7", "1.5e-07"}};
    for (const auto& [given, expected] : float_texts) EXPECT_EQ(safe_float_text(std::string_view(given)), expected) << given;

    // Unlike the text form, this looks for the first number anywhere in the text and ignores
    // commas: "2,50.5 m" gives 250.5 and "x2.5" gives 2.5. A range gives its first number, and
    // text without a number gives 0, so the caller can't tell that from a real zero.
    const std::pair<const char*, double> values[] = {
        {"2,50.5 m", 250.5}, {"x2.5", 2.5}, {"12-15", 12}, {".5", 5}, {"", 0}, {"abc", 0}, {"-3.25 kg", -3.25}};
    for (const auto& [given, expected] : values) EXPECT_DOUBLE_EQ(safe_float_value(std::string_view(given)), expected) << given;

    // Rounds to four decimals and cuts trailing zeros, so 2.50004 becomes "2.5". A tiny negative
    // value that rounds to nothing prints as "0" without a minus sign.
    const std::pair<double, const char*> metrics[] = {
        {2.0, "2"}, {2.50004, "2.5"}, {0.12345, "0.1235"}, {-0.00001, "0"}, {0.0, "0"}, {1234.5, "1234.5"}};
    for (const auto& [given, expected] : metrics) EXPECT_EQ(format_metric_text(given), expected) << given;
    // The unit is put in upper case; a blank one leaves no trailing space behind the number.
    EXPECT_EQ(format_metric_with_uom(2.5, "m"), "2.5 M");
    EXPECT_EQ(format_metric_with_uom(2.5, " "), "2.5");
}

TEST(BomItemRecord, SubCodesAndPayloadRows) {
    // The suffix is put in upper case, and a blank in it turns into a hyphen. If the base is blank
    // or no usable character is left in the suffix, as with hyphens alone or letters outside
    // ASCII, the whole sub code is blank, not the base on its own.
    EXPECT_EQ(build_bom_sub_code("ABC1234-TRM-003", "xl"), "ABC1234-TRM-003-XL");
    EXPECT_EQ(build_bom_sub_code("ABC1234-TRM-003", "19-4052 tcx"), "ABC1234-TRM-003-19-4052-TCX");
    EXPECT_EQ(build_bom_sub_code("", "xl"), "");
    EXPECT_EQ(build_bom_sub_code("A1", "---"), "");
    EXPECT_EQ(build_bom_sub_code("A1", "\xC3\xA9\xC3\xA8"), "");
    EXPECT_EQ(normalize_trim_size_option(" xl "), "XL");
    // A run of blanks inside the size shrinks to one, and the size isn't otherwise rewritten.
    EXPECT_EQ(normalize_trim_size_option("2  x"), "2 X");
    EXPECT_TRUE(load_bom_source_payload("not json").empty());
    // Valid JSON that isn't an object counts as no payload, just like text that can't be parsed.
    EXPECT_TRUE(load_bom_source_payload("[1, 2]").empty());

    // Four entries give two rows: the blank size and the bare 7 are passed over, "s" keeps its own
    // sub code, and "m" gets one built from the item code, T1-M.
    Json payload = {{"bom_sub_codes",
                     {{"trim_sizes", Json::array({Json{{"trim_size", " "}}, Json{{"trim_size", "s"}, {"sub_code", "OWN"}},
                                                  Json{{"trim_size", "m"}}, 7})}}}};
    Record item = {{"item_code", "T1"}, {"source_payload_json", payload.dump()}};
    EXPECT_EQ(bom_trim_size_rows_from_payload(item),
              (std::vector<BomTrimSizeSubCodeRow>{{"S", "OWN"}, {"M", "T1-M"}}));
    // Without a payload the item's own field makes a single row. It isn't split, so "S, M" stays
    // one size with the sub code T1-S-M.
    EXPECT_EQ(bom_trim_size_rows_from_payload(Record{{"item_code", "T1"}, {"trim_size_um", "S, M"}}),
              (std::vector<BomTrimSizeSubCodeRow>{{"S, M", "T1-S-M"}}));
    // An item with no sizes still gives one blank row, so a caller can count on a first row.
    EXPECT_EQ(bom_trim_size_rows_from_payload(Record::object()), (std::vector<BomTrimSizeSubCodeRow>{{"", ""}}));

    // The colour rows fall back the same way, with one unsplit row. The sub code is built from the
    // colour code, not from the colour's name.
    EXPECT_EQ(bom_color_rows_from_payload(Record{{"item_code", "T1"}, {"color", "Red, Blue"}, {"color_code", "C1, C2"}}),
              (std::vector<BomColorRow>{{"Red, Blue", "C1, C2", "T1-C1-C2"}}));
    EXPECT_EQ(bom_color_rows_from_payload(Record::object()), (std::vector<BomColorRow>{{"", "", ""}}));

    // Both "ab-1" and "AB1" name the same style; the first one wins, so its 2 is used and the 9
    // ignored. The entry without a style is dropped.
    Json consumption = {{"item_consumption", Json::array({Json{{"style_code", "ab-1"}, {"consumption", "2"}},
                                                          Json{{"style_code", "AB1"}, {"consumption", "9"}},
                                                          Json{{"consumption", "4"}}})}};
    EXPECT_EQ(bom_item_consumption_rows_from_payload(Record{{"source_payload_json", consumption.dump()}}),
              (std::vector<BomConsumptionRow>{{"costing", "AB1", "2.0"}}));
    // Without a payload each style of the item gets a row of its own, and each carries the item's
    // quantity per garment.
    EXPECT_EQ(bom_item_consumption_rows_from_payload(
                  Record{{"style_code", "ABC1234, DEF5678"}, {"qty_per_garment", "1.5"}}),
              (std::vector<BomConsumptionRow>{{"costing", "ABC1234", "1.5"}, {"costing", "DEF5678", "1.5"}}));
    // No style means no rows at all, unlike the size and colour readers, which return a blank one.
    EXPECT_TRUE(bom_item_consumption_rows_from_payload(Record::object()).empty());
}

TEST(BomUnits, SizeCodesAndSizeSpecificItems) {
    // "XXL" is rewritten to 2XL, but a size written with a digit and XL becomes the X form: "2 XL"
    // gives 2X and "1xl" gives 1X. So 2XL and 2X are two different codes, and normalising "XXL"
    // twice wouldn't give the same as doing it once.
    const std::pair<const char*, const char*> codes[] = {
        {" xxl ", "2XL"}, {"2 XL", "2X"}, {"PetSm", "PS"}, {"XXXXL", "XXXXL"}, {"1xl", "1X"}};
    for (const auto& [given, expected] : codes) EXPECT_EQ(bom_normalize_size_code(given), expected) << given;
    // Gives a code only when the item is meant for one known size. "ALL", a list of sizes and an
    // unknown form like "18L" give blank text, meaning the item isn't tied to a size.
    const std::pair<const char*, const char*> specific[] = {
        {"xl", "XL"}, {"2XL", "2X"}, {"ALL", ""}, {"S, M", ""}, {"18L", ""}};
    for (const auto& [given, expected] : specific)
        EXPECT_EQ(bom_row_specific_size_code(Record{{"trim_size_um", given}}), expected) << given;
    EXPECT_EQ(bom_style_codes_for_row(Json{{"style_code", "ab1; cd2"}}), (std::vector<std::string>{"AB1", "CD2"}));
    // A row that isn't an object has no styles; it doesn't raise an error.
    EXPECT_TRUE(bom_style_codes_for_row(Json::array()).empty());
}

TEST(BomUnits, Thread) {
    struct Case {
        Record row;
        double meters;
    };
    // The section decides whether a row is thread, trimmed and in any letter case; the word in the
    // item name isn't enough, hence 0. The length may carry its unit in the value, or come from
    // the trim size when no length is set: 3000 yards times 0.9144 are 2743.2 metres.
    const Case cases[] = {
        {{{"section", "Thread"}, {"length_value", "5000 M"}}, 5000.0},
        {{{"item_name", "Sewing thread 40/2"}, {"length_value", "5000"}, {"length_unit", "YDS"}}, 0.0},
        {{{"section", " thread "}, {"trim_size_um", "3000"}, {"trim_size_unit", "yard"}}, 2743.2},
        {{{"section", "Trims"}, {"length_value", "5000"}}, 0.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(thread_cone_length_meters(c.row), c.meters, 1e-9) << c.row.dump();
    Record cone = {{"section", "Thread"}, {"length_value", "5000"}, {"length_unit", "m"}};
    // Cones are rounded up to whole ones: 12500 / 5000 = 2.5 gives 3, an exact 10000 gives 2 with
    // no spare, a single metre needs 1, and nothing needed gives 0.
    EXPECT_EQ(thread_required_cones_from_meters(12500, cone), 3);
    EXPECT_EQ(thread_required_cones_from_meters(10000, cone), 2);
    EXPECT_EQ(thread_required_cones_from_meters(0, cone), 0);
    EXPECT_EQ(thread_required_cones_from_meters(1, cone), 1);
}

TEST(BomUnits, QuantitiesMeasurementsAndUnitLists) {
    using Pair = std::pair<std::string, std::string>;
    // The text has to begin with a number to be split. The number loses commas and trailing zeros,
    // and the unit keeps its letter case. Otherwise the quantity is blank and the whole text goes
    // to the unit, even a lone "-".
    const std::pair<const char*, Pair> quantities[] = {
        {"0.25 YD", {"0.25", "YD"}}, {"1,000 m", {"1000", "m"}}, {"12", {"12", ""}}, {"2 PCS", {"2", "PCS"}},
        {"1.50", {"1.5", ""}}, {"-", {"", "-"}}, {"approx 2 m", {"", "approx 2 m"}}, {"", {"", ""}}};
    for (const auto& [given, expected] : quantities) EXPECT_EQ(parse_qty_and_uom(given), expected) << given;
    // Measurements are cut at the last blank instead, because the value may hold one itself, as in
    // "1 1/2 in". The value isn't checked to be a number, so "Full width" is cut as well, and
    // "150cm" has no blank and stays whole. The unit goes to upper case.
    const std::pair<const char*, Pair> measures[] = {
        {"57/58 inch", {"57/58", "INCH"}}, {"1 1/2 in", {"1 1/2", "IN"}}, {"150cm", {"150cm", ""}},
        {"Full width", {"Full", "WIDTH"}}, {"  ", {"", ""}}};
    for (const auto& [given, expected] : measures) EXPECT_EQ(split_measurement_and_unit(given), expected) << given;
    auto with_yds = purchase_uom_options("yds");
    // "YDS" isn't among the 12 standard units, so it is put in front and makes 13; that way an
    // item's present unit can still be chosen. "m" matches the standard M and adds nothing.
    ASSERT_EQ(with_yds.size(), 13u);
    EXPECT_EQ(with_yds.front(), "YDS");
    EXPECT_EQ(purchase_uom_options("m"), purchase_uom_list());
    EXPECT_EQ(purchase_uom_list().size(), 12u);
}

TEST(BomUnits, TrimSizeLists) {
    // Letter case doesn't matter. Letter sizes, two-digit numbers and 12X pass, while three
    // digits, 1XL, 10XL, combined sizes and free text don't.
    const std::pair<const char*, bool> valid[] = {{"ALL", true}, {"xl", true}, {"4XL", true}, {"1XL", false},
                                                  {"10XL", false}, {"100", false}, {"38", true}, {"12X", true},
                                                  {"S/M", false}, {"ONE SIZE", false}, {"XXXXXL", true}};
    for (const auto& [given, expected] : valid) EXPECT_EQ(is_valid_trim_size_option(given), expected) << given;
    // A range yields its two ends; the sizes between XS and XL aren't filled in. Commas, bars and
    // slashes separate in the same way.
    EXPECT_EQ(bom_trim_size_tokens_from_range("XS-XL"), (std::vector<std::string>{"XS", "XL"}));
    EXPECT_EQ(bom_trim_size_tokens_from_range(" S, M|L / XL "), (std::vector<std::string>{"S", "M", "L", "XL"}));
    auto defaults = default_trim_size_options("38");
    // A valid current size that the defaults lack is put in at the second place. "ONE SIZE" isn't
    // valid, so the list keeps its 16 entries.
    EXPECT_EQ(defaults[1], "38");
    EXPECT_EQ(default_trim_size_options("ONE SIZE").size(), 16u);

    BomTrimSizeSources none;
    // With no source giving any size the default list is used in full, so the user still has
    // something to pick from.
    EXPECT_EQ(get_bom_trim_size_options(none, "", ""),
              (std::vector<std::string>{"ALL", "XS", "S", "M", "L", "XL", "2XL", "3XL", "PXS", "PS", "PM", "PL",
                                        "PXL", "4XL", "5XL", "XXS"}));

    BomTrimSizeSources sources;
    // The library's "XXL" and "1XL" are normalised to 2XL and 1X. The first also appears in the
    // tech pack of AB1 and must not be listed twice.
    sources.size_code_library = [] { return std::vector<std::string>{"XXL", "1XL"}; };
    sources.tech_pack_records = {Record{{"style_code", "ab-1"},
                                        {"pom_data", Json::array({Json{{"size_headers", Json::array({"XXL", "s"})}}})}},
                                 Record{{"style_code", "OTHER"},
                                        {"pom_data", Json::array({Json{{"size_headers", Json::array({"PXL"})}}})}}};
    auto options = get_bom_trim_size_options(sources, "AB1", "38");
    // Sizes of the library and of the matching tech pack are joined and put in size order behind
    // ALL. The current "38" comes last because no source knows it, and PXL is missing because it
    // belongs to another style.
    EXPECT_EQ(options, (std::vector<std::string>{"ALL", "S", "2XL", "1X", "38"}));
    EXPECT_EQ(get_bom_trim_size_options(sources, "AB1", "ONE SIZE"),
              (std::vector<std::string>{"ALL", "S", "2XL", "1X"}));
    // An empty style takes every tech pack's sizes and no order sizes.
    sources.orders.order_versions = {Record{{"status", "approved"}, {"style", "AB1"}, {"size_range", "XS"}}};
    auto every = get_bom_trim_size_options(sources, "", "");
    // PXL of the style OTHER now joins in, while XS from the approved order stays out.
    EXPECT_EQ(every, (std::vector<std::string>{"ALL", "S", "2XL", "1X", "PXL"}));
}

TEST(BomUnits, OrderSizesComeFromApprovedOrdersOnly) {
    BomOrderSizeSources sources;
    // The checking order is ignored. The approved one gives the ends of its range, S and XL, and
    // 2XL from the one item in its raw data that names the style. The third row has no status of
    // its own, so the one in its raw data counts and adds L.
    sources.order_versions = {
        Record{{"status", "checking"}, {"style", "AB1"}, {"size_range", "XS-S"}},
        Record{{"status", "approved"}, {"style", "ab-1"}, {"size_range", "S-XL"},
               {"raw_json", Json{{"items", Json::array({Json{{"mfg_style", "AB1"}, {"size_desc", "xxl"}},
                                                         Json{{"mfg_style", "ZZ9"}, {"size_desc", "M"}}})}}.dump()}},
        Record{{"style", "AB1"}, {"size_range", "L"}, {"raw_json", Json{{"status", "Approved"}}.dump()}}};
    EXPECT_EQ(bom_purchase_order_size_options_for_style(sources, "AB1"),
              (std::vector<std::string>{"S", "XL", "2XL", "L"}));
    // An empty style matches no order, although the tech pack sizes above treat it as every style.
    EXPECT_TRUE(bom_purchase_order_size_options_for_style(sources, "").empty());

    BomOrderSizeSources fallback;
    bool fetched = false;
    // Fails on purpose: an error while fetching orders must not reach the caller, who gets the
    // sizes of the requirement summary instead.
    fallback.fetch_order_records = [&]() -> std::vector<Record> {
        fetched = true;
        throw std::runtime_error("down");
    };
    fallback.requirement_summary = [] { return Json{{"AB1", {{"by_size", {{"M", 3}, {"PETS", 1}}}}}}; };
    // The sizes are the keys of by_size, normalised, so "PETS" becomes PS. The quantities play no
    // part.
    EXPECT_EQ(bom_purchase_order_size_options_for_style(fallback, "AB1"), (std::vector<std::string>{"M", "PS"}));
    // Proves that the fetch was tried, so the sizes really come from the path after a failure.
    EXPECT_TRUE(fetched);
}

TEST(BomColorLibrary, CodeFormsAndEntries) {
    // Codes of digits are padded to three places, whether given as text or number. A lone "0", "-"
    // and the usual words for nothing mean no code, yet "00" is a code and becomes "000". A code
    // with letters is left alone, letter case included.
    const std::pair<Json, const char*> codes[] = {{"7", "007"}, {12, "012"}, {"00", "000"}, {"0", ""}, {"-", ""},
                                                  {"n/a", ""}, {"none", ""}, {"null", ""}, {"7A", "7A"}, {"ab1", "ab1"}};
    for (const auto& [given, expected] : codes) EXPECT_EQ(normalize_bom_color_code_value(given), expected) << given;
    EXPECT_EQ(normalize_bom_color_library_key("  navy   blue "), "NAVY BLUE");

    // Colours are keyed in upper case with single blanks, so the first two entries are the same
    // colour and the first one's 5 wins. Red has a blank primary_code and falls back to
    // color_code. The text entry and the one with a blank colour are dropped.
    auto entries = normalize_bom_color_code_library_payload(
        Json{{"items", Json::array({Json{{"color", "navy  blue"}, {"color_code", "5"}},
                                    Json{{"color", "NAVY BLUE"}, {"color_code", "9"}},
                                    Json{{"color", "Red"}, {"primary_code", ""}, {"color_code", "3"}}, "junk",
                                    Json{{"color", " "}, {"color_code", "1"}}})}});
    EXPECT_EQ(entries, (std::vector<ColorCodeLibraryEntry>{{"NAVY BLUE", "005"}, {"RED", "003"}}));
    // A bare array is accepted as well as an object with items. The entries are sorted by colour,
    // and one without a code is kept with a blank.
    EXPECT_EQ(normalize_bom_color_code_library_payload(Json::array({Json{{"color", "b"}}, Json{{"color", "a"}}})),
              (std::vector<ColorCodeLibraryEntry>{{"A", ""}, {"B", ""}}));
    EXPECT_TRUE(normalize_bom_color_code_library_payload("text").empty());
    EXPECT_EQ(bom_color_code_library_value(entries)["items"][0]["primary_code"], "005");
    // The look-up leaves out entries whose code means nothing, so BLUE isn't found at all, rather
    // than found with a blank code.
    auto lookup = bom_color_code_lookup({{"RED", "001"}, {"BLUE", "N/A"}});
    EXPECT_EQ(lookup.size(), 1u);
    EXPECT_EQ(resolve_bom_color_code(lookup, " red "), "001");
    EXPECT_EQ(resolve_bom_color_code(lookup, ""), "");
}

TEST(BomColorLibrary, ItemsGetTheirBlankCodesFilled) {
    ColorCodeMap lookup = {{"RED", "001"}, {"BLUE", "002"}};
    struct Case {
        Record item;
        const char* code;
    };
    // Codes for a list of colours are filled all or not at all: with GREEN unknown, or an empty
    // part after the last comma, the field stays blank, since a shorter list would no longer line
    // up with the colours. "N/A" counts as blank when a code is found and is otherwise left as it
    // was. A real code like 777 isn't overwritten.
    const Case cases[] = {
        {{{"color", "RED, BLUE"}, {"color_code", ""}}, "001, 002"},
        {{{"color", "RED, GREEN"}, {"color_code", ""}}, ""},
        {{{"color", "RED,"}, {"color_code", ""}}, ""},
        {{{"color", "red"}, {"color_code", "N/A"}}, "001"},
        {{{"color", "GREEN"}, {"color_code", "N/A"}}, "N/A"},
        {{{"color", "RED"}, {"color_code", "777"}}, "777"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(apply_bom_color_code_library_to_row(lookup, c.item)["color_code"], c.code) << c.item.dump();
    // The colours inside the payload are filled by the same rule: "-" counts as blank and Blue
    // gets 002, whereas Pink is unknown and stays blank. The payload is written back as text, so
    // it has to be read again to be checked.
    Json payload = {{"bom_sub_codes", {{"colors", Json::array({Json{{"color", "Blue"}, {"color_code", "-"}},
                                                               Json{{"color", "Pink"}, {"color_code", ""}}})}}}};
    Record filled = apply_bom_color_code_library_to_row(lookup, Record{{"source_payload_json", payload.dump()}});
    Record back = load_bom_source_payload(filled["source_payload_json"].get<std::string>());
    EXPECT_EQ(back["bom_sub_codes"]["colors"][0]["color_code"], "002");
    EXPECT_EQ(back["bom_sub_codes"]["colors"][1]["color_code"], "");
    Record untouched = {{"color", "RED"}, {"color_code", ""}};
    // An empty look-up leaves the item exactly as it came, with no field added.
    EXPECT_EQ(apply_bom_color_code_library_to_row({}, untouched), untouched);
}

// Like a row read back from storage. The extra fields are set after normalisation, so a test can
// store a spelling that the normaliser would have changed.
Record stored_item(Json extra) {
    Record item = normalised(Json{{"item_id", "STORED"},
                                  {"bom_id", "H1"},
                                  {"style_code", "AB1"},
                                  {"item_code", "C-1"},
                                  {"item_name", "Shell"},
                                  {"created_at", "2026-01-01 10:00:00"}});
    for (const auto& [key, value] : extra.items()) item[key] = value;
    return item;
}

TEST(BomOrigins, EachOriginKeepsItsFieldsOfTheStoredItem) {
    Record stored = stored_item({{"bom_version", "TP"}, {"status", "approved"}, {"standard_price", "2.5"},
                                 {"purchase_uom", "YARD"}, {"position_of_use", "Body"}, {"purchase_note", "Old note"}});
    Record tp = normalised(Json{{"item_id", "NEW"}, {"style_code", "AB1"}, {"bom_version", "TP"}, {"item_code", "C-1"},
                                {"item_name", "Shell 2"}, {"status", "draft"}});
    // A new tech pack import replaces the name and the status, but identity, creation time, price
    // and purchase unit stay those of the stored item. The approved item thus goes back to draft.
    Record kept = keep_from_stored_bom_item(BomOrigin::TechPack, stored, tp);
    EXPECT_EQ(kept["item_id"], "STORED");
    EXPECT_EQ(kept["bom_id"], "H1");
    EXPECT_EQ(kept["created_at"], "2026-01-01 10:00:00");
    EXPECT_EQ(kept["standard_price"], "2.5");
    EXPECT_EQ(kept["purchase_uom"], "YARD");
    EXPECT_EQ(kept["item_name"], "Shell 2");
    EXPECT_EQ(kept["status"], "draft");

    Json fds_payload = {{"fds", {{"surcharge_note", "10% under MOQ"}}}};
    Record fds = normalised(Json{{"style_code", ""}, {"bom_version", "FDS"}, {"item_code", "c-1"}, {"item_name", "F"},
                                 {"status", "draft"}, {"source_payload_json", fds_payload.dump()}});
    // Here the stored approval survives the incoming draft, and so does the position of use. The
    // stored purchase note is kept, with the surcharge from the payload added on a line of its
    // own.
    Record fds_kept = keep_from_stored_bom_item(BomOrigin::Fds, stored, fds);
    EXPECT_EQ(fds_kept["status"], "approved");
    EXPECT_EQ(fds_kept["position_of_use"], "Body");
    EXPECT_EQ(fds_kept["purchase_note"], "Old note\nSURCHARGE FOR UNDER MOQ/MCQ: 10% under MOQ");
    // Merging the same surcharge again changes nothing, so repeated imports don't pile up copies
    // of the line.
    EXPECT_EQ(merge_fds_purchase_note(fds_kept["purchase_note"].get<std::string>(), "10% under MOQ"),
              fds_kept["purchase_note"]);
    EXPECT_EQ(merge_fds_purchase_note("", ""), "");

    Record bulk_stored = stored_item({{"bom_version", "BULK"}, {"style_code", "AB1, CD2"}, {"default_supplier", "Mill"},
                                      {"status", "draft"}, {"purchase_uom", ""}});
    Record bulk = normalised(Json{{"item_id", "MATERIAL"}, {"style_code", "CD2, EF3"}, {"bom_version", "BULK"},
                                  {"item_code", "OTHER"}, {"item_name", "Shell"}, {"default_supplier", ""}});
    // The style lists are joined without repeats: AB1, CD2 and CD2, EF3 give AB1, CD2, EF3. The
    // stored id and code win, and a blank incoming supplier doesn't wipe the stored one. The
    // status becomes approved although both sides are drafts, and a purchase unit blank on both
    // sides becomes M.
    Record bulk_kept = keep_from_stored_bom_item(BomOrigin::BulkFabric, bulk_stored, bulk);
    EXPECT_EQ(bulk_kept["style_code"], "AB1, CD2, EF3");
    EXPECT_EQ(bulk_kept["item_code"], "C-1");
    EXPECT_EQ(bulk_kept["item_id"], "STORED");
    EXPECT_EQ(bulk_kept["default_supplier"], "Mill");
    EXPECT_EQ(bulk_kept["status"], "approved");
    EXPECT_EQ(bulk_kept["purchase_uom"], "M");
    // The approval doesn't depend on a stored item; a fabric seen for the first time gets it too.
    EXPECT_EQ(keep_from_stored_bom_item(BomOrigin::BulkFabric, std::nullopt, bulk)["status"], "approved");

    Record trims = normalised(Json{{"item_id", "STORED"}, {"bom_version", "BULK-TRIMS"}, {"item_code", "T"},
                                   {"item_name", "Label"}, {"status", "checking"}});
    // Bulk trims take their status from the import, so the stored "approved" gives way to
    // "checking", unlike bulk fabric.
    Record trims_kept = keep_from_stored_bom_item(BomOrigin::BulkTrims, stored, trims);
    EXPECT_EQ(trims_kept["status"], "checking");
    // A re-import keeps what users set that the workbook does not carry.
    EXPECT_EQ(trims_kept["standard_price"], "2.5");
}

TEST(BomOrigins, MatchKeys) {
    Record tp = stored_item({{"bom_version", "TP"}, {"style_code", "ab-1"}});
    // The stored and the incoming key are made by two functions. They must agree for the same
    // item, or an import would add it again instead of updating it.
    EXPECT_EQ(bom_stored_match_key(BomOrigin::TechPack, tp), bom_incoming_match_key(BomOrigin::TechPack, tp));
    Record fds_lower = stored_item({{"bom_version", "FDS"}, {"item_code", "c-1"}});
    Record fds_upper = stored_item({{"bom_version", "FDS"}, {"item_code", "C-1"}});
    EXPECT_EQ(bom_stored_match_key(BomOrigin::Fds, fds_lower), bom_incoming_match_key(BomOrigin::Fds, fds_upper));
    // Without an item code there is no key. The blank result stands for "no match", so items
    // without codes aren't taken for one another.
    EXPECT_EQ(bom_stored_match_key(BomOrigin::TechPack, stored_item({{"item_code", ""}})), "");
    Record bulk = stored_item({{"bom_version", "BULK"}, {"article_ref", "FC-9"}, {"waste_percent", "5.0"}});
    // The same material in another spelling: the article in lower case and the waste as "5"
    // instead of "5.0". Both texts stay as written because stored_item sets them after
    // normalisation, so the key itself has to even them out.
    Record incoming = stored_item({{"bom_version", "BULK"}, {"article_ref", "fc-9"}, {"waste_percent", "5"}});
    EXPECT_FALSE(bom_stored_match_key(BomOrigin::BulkFabric, bulk).empty());
    EXPECT_EQ(bom_stored_match_key(BomOrigin::BulkFabric, bulk), bom_incoming_match_key(BomOrigin::BulkFabric, incoming));
    // An item of another BOM version has no key for this origin, so a bulk import can't take over
    // a tech pack item.
    EXPECT_EQ(bom_stored_match_key(BomOrigin::BulkFabric, stored_item({{"bom_version", "TP"}})), "");
    // A workbook's item is known by the signature its payload carries, whatever rows the payload holds
    // (a row's own keys included); a payload that cannot be read leaves the item's fields to decide.
    Json signature = Json::array({"fc-9", " jersey ", "main", "cotton", "navy", "19-4052", "150", "cm", "180", "gsm", "5"});
    // The row has a material_signature of its own. The key must come from the payload's top level,
    // so "other" would show up if the wrong one were read.
    Json rows = Json::array({Json{{"material_signature", Json::array({"other"})}, {"style_code", "A1"}}});
    // Each part is trimmed, put in upper case and followed by the separator. The literal is broken
    // up after some separators because a hex escape takes in every hex digit that follows: "\x1f"
    // directly before "COTTON" or "150" would be read as a longer escape.
    std::string carried_key = "FC-9\x1fJERSEY\x1fMAIN\x1f" "COTTON\x1fNAVY\x1f" "19-4052\x1f" "150\x1f" "CM\x1f" "180\x1fGSM\x1f" "5\x1f";
    // Both key orders are tried, so the nested signature stands once behind and once ahead of the
    // real one.
    for (const Json& payload : {Json{{"source_file", "a.xlsx"}, {"material_signature", signature}, {"rows", rows}},
                                Json{{"rows", rows}, {"material_signature", signature}, {"source_file", "a.xlsx"}}}) {
        Record carried = incoming;
        carried["source_payload_json"] = dump_bom_source_payload(payload);
        EXPECT_EQ(bom_incoming_match_key(BomOrigin::BulkFabric, carried), carried_key) << dump_json(payload);
    }
    Record broken = incoming;
    // The payload breaks off in the middle of the array. No half-read signature may be used, and
    // the key must equal the one made from the item's fields.
    broken["source_payload_json"] = "{\"material_signature\": [";
    EXPECT_EQ(bom_incoming_match_key(BomOrigin::BulkFabric, broken), bom_incoming_match_key(BomOrigin::BulkFabric, incoming));
    // Blanks around the text and letter case are ignored. An unknown name gives an empty optional,
    // not a default origin.
    EXPECT_EQ(bom_origin_from_text(" Bulk_Trims "), BomOrigin::BulkTrims);
    EXPECT_FALSE(bom_origin_from_text("manual").has_value());
    EXPECT_STREQ(bom_origin_action(BomOrigin::Fds), "action.bom.import_fds");
}

TEST(BomItemEdits, CellsMergeFieldByFieldAndNameTheirConflicts) {
    Record loaded = stored_item({{"bom_version", "V1"}, {"color", "Red"}, {"moq", "12"}});
    Record edited = loaded;
    edited["color"] = "Blue";
    // Numbers are compared by value, so "12" against "12.0" makes no cell. The changed updated_at
    // makes none either, which leaves color as the single edit.
    edited["moq"] = "12.0";  // the same number
    edited["updated_at"] = "later";
    Json wire = bom_item_cells(loaded, edited);
    ASSERT_EQ(wire["cells"].size(), 1u);
    EXPECT_EQ(wire["cells"][0]["path"], Json::array({"color"}));

    Record stored = loaded;
    stored["composition"] = "Cotton";  // another user's field
    // Each cell carries the value it was based on. The stored color is still that Red, so Blue is
    // written, and the composition that someone else has added since stays untouched.
    Record merged = merge_bom_item_cells(stored, wire);
    EXPECT_EQ(merged["color"], "Blue");
    EXPECT_EQ(merged["composition"], "Cotton");

    // The stored color is now neither the base Red nor the new Blue, so writing would silently
    // undo another user's edit. The merge throws instead and names all three values.
    stored["color"] = "Green";
    try {
        merge_bom_item_cells(stored, wire);
        FAIL() << "no conflict";
    } catch (const RecordEditConflict& conflict) {
        Json body = record_edit_conflict_body(conflict);
        ASSERT_EQ(body["conflicts"].size(), 1u);
        EXPECT_EQ(body["conflicts"][0]["path"], Json::array({"color"}));
        EXPECT_EQ(body["conflicts"][0]["label"], "Color");
        EXPECT_EQ(body["conflicts"][0]["base"], "Red");
        EXPECT_EQ(body["conflicts"][0]["stored"], "Green");
        EXPECT_EQ(body["conflicts"][0]["mine"], "Blue");
        // The conflict list can be read back from the body, which is how the receiving side gets
        // at the fields.
        EXPECT_EQ(edit_conflicts_from_json(body["conflicts"]).size(), 1u);
    }
    // Already holding the new value is no conflict.
    stored["color"] = "Blue";
    EXPECT_EQ(merge_bom_item_cells(stored, wire)["color"], "Blue");
    // An item that no longer exists is a conflict as well, so the caller handles it like any other
    // clash and the item isn't created anew.
    EXPECT_THROW(merge_bom_item_cells(std::nullopt, wire), RecordEditConflict);
    // The base equals the stored id, so this can't be a conflict; it is refused because item_id
    // may not be edited through cells. An unknown field name below is refused with the same
    // exception.
    EXPECT_THROW(merge_bom_item_cells(stored, Json{{"cells", Json::array({Json{{"path", Json::array({"item_id"})},
                                                                                 {"base", "STORED"},
                                                                                 {"value", "X"}}})}}),
                 std::invalid_argument);
    EXPECT_THROW(merge_bom_item_cells(stored, Json{{"cells", Json::array({Json{{"path", Json::array({"nope"})},
                                                                                 {"value", "X"}}})}}),
                 std::invalid_argument);
}

}  // namespace
}  // namespace moravel::domain::bom
