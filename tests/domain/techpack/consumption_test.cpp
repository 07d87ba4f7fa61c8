// Consumption versions and lines: the normalised read, refresh from the BOM,
// costing ids, unit lists, candidates, the unit push and the line changes.
#include "domain/techpack/consumption.h"

#include "store/tech_pack_merge.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain::techpack;

namespace {

// Builds an approved fabric item with both units set to metres. The style argument may be one
// code, a list such as "XX1, AB-12", or empty for an item open to every style.
Record bom(const char* id, const char* code, const char* style, const char* status = "approved",
           const char* name = "Shell fabric") {
    return Record{{"item_id", id},         {"item_code", code},   {"item_name", name}, {"item_type", "Fabric"},
                  {"section", "FABRIC"},   {"color", "NAVY"},     {"style_code", style}, {"status", status},
                  {"purchase_uom", "M"},   {"uom", "M"},          {"composition", ""}, {"gsm_value", "180"}};
}

std::vector<std::string> types_of(const Records& versions) {
    std::vector<std::string> out;
    for (const auto& version : versions) out.push_back(version["version_type"]);
    return out;
}

}  // namespace

TEST(Consumption, CostingIdsAndUnitChoices) {
    // The style loses its hyphen and is put in capitals, the position is padded to three digits,
    // and the token is the first six characters of the line id in capitals: 3f9a0c7d11 gives
    // 3F9A0C.
    EXPECT_EQ(build_consumption_costing_id("ab-12", "booking", 2, "3f9a0c7d11"), "AB12-BOOKING-002-3F9A0C");
    // An empty style reads STYLE and an empty type GEN. A position wider than three digits is kept
    // whole, and without a line id there is no trailing token or hyphen.
    EXPECT_EQ(build_consumption_costing_id("", "", 1234), "STYLE-GEN-1234");
    // Hyphens are dropped from the line id, and a short token is not padded.
    EXPECT_EQ(build_consumption_costing_id("AB12", "sample", 3, "-a-b"), "AB12-SAMPLE-003-AB");
    // The line's current unit is put first, in capitals, when the type's list lacks it, so a value
    // already in use can still be chosen.
    EXPECT_EQ(consumption_uom_options_for_item_type(" Fabric ", "pcs"),
              (std::vector<std::string>{"PCS", "MM", "CM", "M", "INCH", "YARD", "G", "KG", "LB", "OZ"}));
    // Here "m" is already among the trim units, so nothing is put in front.
    EXPECT_EQ(consumption_uom_options_for_item_type("Trims", "m"),
              (std::vector<std::string>{"EA", "SET", "CONE", "MM", "CM", "M", "INCH", "YARD"}));
    // Both sides are normalised and compared code by code, with comma and slash as separators:
    // "b-200" meets B200, while A100B200 below meets neither of its halves.
    EXPECT_TRUE(style_code_matches_bom_style_list("A100, B200/C300", "b-200"));
    EXPECT_TRUE(style_code_matches_bom_style_list("A100, B200/C300", "C300"));
    EXPECT_FALSE(style_code_matches_bom_style_list("A100, B200/C300", "A100B200"));
    // A list with separators but no codes counts as no restriction, and so does an empty style on
    // the asking side.
    EXPECT_TRUE(style_code_matches_bom_style_list(" , ", "X1"));
    EXPECT_TRUE(style_code_matches_bom_style_list("A100", ""));
}

TEST(Consumption, ReadingGivesFiveVersionsAndRefreshesLines) {
    // A row without versions still gives all five in fixed order, which is why the tests can reach
    // booking at 2, production at 3 and settlement at 4.
    Records none = get_tech_pack_consumption_versions(Record{{"style_code", "AB12"}}, {});
    EXPECT_EQ(types_of(none), (std::vector<std::string>{"costing", "sample", "booking", "production", "settlement"}));
    EXPECT_EQ(none[4]["version_name"], "Settlement");
    EXPECT_EQ(none[0]["version_id"], "costing");
    EXPECT_TRUE(none[2]["lines"].empty());

    Records items = {bom("I1", "FAB-NEW", "AB12"), bom("I2", "FAB-2", "ZZ99")};
    // A source text of this kind marks a group line, whose own empty values are kept instead of
    // being filled from the item.
    Json group_payload = Json{{"source", "bom-approved-consumption-group-v1"}}.dump();
    // Stored versions in a deliberately untidy state: out of order, booking twice with one type
    // padded by spaces, a bare number among the lines, and a type that is not one of the five.
    Record row{{"style_code", "ab-12"},
               {"consumption_versions",
                Json::array({Json{{"version_type", "production"}, {"lines", Json::array()}},
                             Json{{"version_type", " Booking "}, {"version_name", "Old"}, {"lines", Json::array({1})}},
                             Json{{"version_type", "booking"},
                                  {"lines", Json::array({
                                                Json{{"line_id", "L1"}, {"bom_item_id", "I1"}, {"bom_item_code", "FAB-OLD"},
                                                     {"bom_item_name", "My name"}, {"color", ""}, {"consumption", "1.2"}},
                                                Json{{"line_id", "L2"}, {"bom_item_code", "FAB-2"}, {"color", ""},
                                                     {"source_payload_json", group_payload}},
                                                7,
                                                Json{{"bom_item_code", "GONE"}, {"length_unit", "CM"},
                                                     {"source_payload_json", "{}"}},
                                            })}},
                             Json{{"version_type", "quote"}, {"lines", Json::array()}}})}};
    Records versions = get_tech_pack_consumption_versions(row, items);
    // The quote version is dropped, the two booking entries become one, and the missing types are
    // added empty.
    ASSERT_EQ(versions.size(), 5u);
    const Json& booking = versions[2];
    EXPECT_EQ(booking["version_name"], "Booking");  // the second booking entry wins
    // Four entries were stored; the bare 7 is skipped.
    ASSERT_EQ(booking["lines"].size(), 3u);
    const Json& first = booking["lines"][0];
    EXPECT_EQ(first["bom_item_code"], "FAB-NEW");  // re-linked by id to the current code
    EXPECT_EQ(first["bom_item_name"], "My name");  // own value kept
    EXPECT_EQ(first["color"], "NAVY");             // gap filled from the item
    EXPECT_EQ(first["consumption"], "1.2");
    EXPECT_EQ(first["costing_id"], "AB12-BOOKING-001-L1");
    const Json& group = booking["lines"][1];
    EXPECT_EQ(group["bom_item_id"], "I2");  // linked by code to another style's item
    EXPECT_EQ(group["color"], "");          // a group line's own empty value wins
    const Json& lost = booking["lines"][2];
    // The number is the place in the stored list, not in the result: the skipped 7 still counts as
    // third, so this third returned line is 004. There is no token because no line id was stored.
    EXPECT_EQ(lost["costing_id"], "AB12-BOOKING-004");
    // The id is derived when the line is read, and the checks below show that it is stable.
    EXPECT_EQ(lost["line_id"].get<std::string>().size(), 32u);
    EXPECT_FALSE(lost.contains("length_unit"));
    EXPECT_FALSE(lost.contains("source_payload_json"));
    EXPECT_EQ(lost["usage_scope"], "All");

    // A line without a stored id reads with the same id every time, the one the store gives it.
    Records again = get_tech_pack_consumption_versions(row, items);
    EXPECT_EQ(again[2]["lines"][2]["line_id"], lost["line_id"]);
    // Index 2 is the second booking entry and index 3 the line after the bare number. The store is
    // given 4, the one-based place, and the normalised style; any other position would break the
    // match between the read and the stored id.
    Json stored_line = row["consumption_versions"][2]["lines"][3];
    EXPECT_EQ(lost["line_id"], store::consumption_line_stored_id("AB12", "booking", 4, stored_line));

    // Without versions of its own the row reads the library record's.
    Records library = {Record{{"style_code", "AB12"}, {"consumption_versions", row["consumption_versions"]}}};
    // The row is written AB-12 and the library record AB12, so the fallback finds its record by
    // the normalised code.
    EXPECT_EQ(get_tech_pack_consumption_versions(Record{{"style_code", "AB-12"}}, items, library)[2]["lines"].size(), 3u);
}

// A version's lines find their items as one line at a time does: by id
// first met, else the first item of the code for the style, else the first
// of the code for any style, in list order.
TEST(Consumption, AVersionsLinesFindTheItemsOneLineAtATimeFinds) {
    // The list holds I1 twice, items without an id, a code or a style, and an empty record, so the
    // lookup has to get past incomplete entries as well as choose between duplicates.
    const Records items = {bom("I1", "C1", "ZZ99"), bom("I2", "C1", "AB12"),  bom("I3", "C2", "ZZ99"),
                           bom("I4", "C2", "ZZ99"), bom("I5", "C3", "AB12"),  bom("I1", "C4", "AB12"),
                           bom("I6", "C5", "XX1, AB-12"), bom("", "C6", "ZZ99"), bom("I7", "", "AB12"),
                           bom("I8", "C7", ""), Record(), bom("I9", "C8", "ZZ99"), bom("I10", "C8", "AB12")};
    struct Case {
        const char* id;
        const char* code;
        const char* item;  // the id of the item the line takes, "" for none
    };
    // An id match and a code match for the line's own style rank alike, and the earlier in the
    // list wins: for I5 with C1, I2 stands before I5 and is taken, while for I9 with C8, I9 stands
    // before I10. A code match for another style is used only when neither exists.
    const Case cases[] = {
        {"", "C1", "I2"},     // the style's item of the code, though another comes first
        {"", "C2", "I3"},     // no item of the style: the first of the code
        {"I5", "C1", "I2"},   // the code's item of the style comes before the id's
        {"I1", "C3", "I1"},   // the id's first item comes before the code's
        {"I4", "", "I4"},     // by id alone
        {"", "C5", "I6"},     // the style among a list of styles
        {"", "C6", ""},       // an item without id still matches by code
        {"", "C7", "I8"},     // an item without styles belongs to every style
        {"GONE", "NONE", ""}, // nothing: the line is kept as it is
        {"", "", ""},
        {"I9", "C8", "I9"},   // the id before the code's item of the style
        {"I7", "C2", "I7"},   // the id beats an item of the code for another style
    };
    // Each line gets its own id and consumption, so a result put at the wrong index would show up
    // as a difference.
    Json lines = Json::array();
    for (std::size_t at = 0; at < std::size(cases); ++at)
        lines.push_back(Json{{"line_id", "L" + std::to_string(at)}, {"bom_item_id", cases[at].id},
                             {"bom_item_code", cases[at].code}, {"consumption", "1." + std::to_string(at)}});
    const Record row{{"style_code", "ab-12"},
                     {"consumption_versions", Json::array({Json{{"version_type", "production"}, {"lines", lines}}})}};
    const Records versions = get_tech_pack_consumption_versions(row, items);
    const Json& read = versions[3]["lines"];
    ASSERT_EQ(read.size(), std::size(cases));
    for (std::size_t at = 0; at < std::size(cases); ++at) {
        SCOPED_TRACE(at);
        // The whole version was read in one call above; this reads the same line alone and must
        // give the same record. The position is one-based because it goes into the costing id.
        const Record one = enrich_consumption_line_from_bom(items, lines[at], "AB12", "production",
                                                            static_cast<long long>(at + 1));
        EXPECT_EQ(read[at], one);
        // An empty id stands for two outcomes here: no item found, and the C6 item, which is found
        // but has no id of its own.
        EXPECT_EQ(get_consumption_line_bom_match(items, lines[at], "AB12").value("item_id", Json("")), cases[at].item);
    }
}

TEST(Consumption, CandidatesFollowVersionAndStatus) {
    // I4 has neither code nor name, and the trailing 7 is not a record at all, so four of the five
    // entries can be offered.
    Records items = {bom("I1", "A", "OTHER1"), bom("I2", "B", "OTHER2", "draft"), bom("I3", "C", "OTHER3", "checking"),
                     bom("I4", "", "OTHER1", "approved", ""), 7};
    items[3]["composition"] = "100% cotton";
    Records none_named = {Record{{"item_id", "X"}, {"status", "approved"}}};
    // With no item for the style, sample falls back to the approved items of other styles, I1 and
    // I4.
    EXPECT_EQ(get_tech_pack_consumption_bom_candidates(items, "AB12", "sample").size(), 2u);  // none covers AB12
    // Costing also takes draft and checking items, which adds I2 and I3.
    EXPECT_EQ(get_tech_pack_consumption_bom_candidates(items, "AB12", "costing").size(), 4u);
    // An item with only an id and a status has nothing to show in the picker and is left out even
    // for costing.
    EXPECT_TRUE(get_tech_pack_consumption_bom_candidates(none_named, "AB12", "costing").empty());
    items.push_back(bom("I5", "E", "AB12"));
    // Once one approved item covers the style, sample offers that item alone and the fallback no
    // longer applies.
    Records own = get_tech_pack_consumption_bom_candidates(items, "AB12", "sample");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0]["item_id"], "I5");
    // Booking does not narrow to the style: it offers the approved I1, I4 and I5.
    EXPECT_EQ(get_tech_pack_consumption_bom_candidates(items, "AB12", "booking").size(), 3u);
    int reloads = 0;
    // An empty list makes the function call the reload, once. The item that comes back names no
    // style and is still offered.
    EXPECT_EQ(get_tech_pack_consumption_bom_candidates({}, "AB12", "booking", [&] {
                  ++reloads;
                  return Records{bom("R", "R1", "")};
              }).size(),
              1u);
    EXPECT_EQ(reloads, 1);
    // A reload that throws is treated as giving no items; the exception does not reach the caller.
    EXPECT_TRUE(get_tech_pack_consumption_bom_candidates({}, "AB12", "booking", []() -> Records {
                    throw std::runtime_error("down");
                }).empty());

    // The picker's texts and search.
    Record item = bom("I9", "", "AB12");
    // With the type emptied, the text shows the section in its place, and sizes the item lacks
    // read as a hyphen.
    item["item_type"] = "";
    EXPECT_EQ(consumption_candidate_label(item),
              "AB12 | (No item code) | Shell fabric | FABRIC | Status: approved | Color: NAVY | Trim Size: - | "
              "Length: - | Width: - | GSM: 180");
    // The search text is trimmed and case is ignored. The five records share the colour NAVY; the
    // bare number is skipped.
    Records shown = filter_consumption_candidates(items, " navy ");
    EXPECT_EQ(shown.size(), 5u);
    // I4 drops out because its name is empty, although its section is FABRIC, so the section is
    // not searched either.
    EXPECT_EQ(filter_consumption_candidates(items, "fabric ").size(), 4u);  // the item name holds it
    EXPECT_TRUE(filter_consumption_candidates(items, "Trims").empty());        // the type is not searched
    EXPECT_EQ(consumption_picker_prompt("booking", ""), "Search one approved BOM item from the shared BOM list.");
    EXPECT_EQ(consumption_picker_prompt("", "ab-12"), "Search one BOM item for style AB12.");
    EXPECT_EQ(consumption_picker_empty_message("costing"), "No draft/checking/approved BOM item is available yet.");
    EXPECT_EQ(consumption_version_title("production"), "Production");
    // The second argument is the title used when no version type is given.
    EXPECT_EQ(consumption_version_title("", "Consumption"), "Consumption");
}

TEST(Consumption, UnitPushSavesEachChangedItemOnce) {
    Records items = {bom("I1", "A", "AB12"), bom("I2", "B", "AB12")};
    items[0]["purchase_uom"] = "KG";
    // I1 is named in two versions: kg equals its stored KG apart from case, but the later version
    // says M, and the later one decides. B already has M, so a single save remains.
    Json versions = Json::array({Json{{"lines", Json::array({Json{{"bom_item_id", "I1"}, {"uom", "kg"}},
                                                             Json{{"bom_item_code", "B"}, {"uom", "m"}}})}},
                                 Json{{"lines", Json::array({Json{{"bom_item_id", "I1"}, {"uom", "M"}}})}}});
    std::vector<Record> saved;
    auto save = [&](const Record& item) {
        saved.push_back(item);
        return item;
    };
    auto result = sync_bom_purchase_uom_from_consumption_versions(versions, items, {}, save);
    EXPECT_EQ(result.saved, 1);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["item_id"], "I1");
    EXPECT_EQ(saved[0]["purchase_uom"], "M");
    // The updated list is returned only when something was saved; the unchanged case below leaves
    // it unset, so callers can keep the list they have.
    ASSERT_TRUE(result.bom_items);
    EXPECT_EQ((*result.bom_items)[0]["uom"], "M");

    saved.clear();
    auto unchanged = sync_bom_purchase_uom_from_consumption_versions(
        Json::array({Json{{"lines", Json::array({Json{{"bom_item_id", "I2"}, {"uom", "M"}}})}}}), items, {}, save);
    EXPECT_EQ(unchanged.saved, 0);
    EXPECT_FALSE(unchanged.bom_items);
    // With no items passed, the loader is asked for them; when it throws, the push ends with
    // nothing saved and no exception.
    auto failed = sync_bom_purchase_uom_from_consumption_versions(
        versions, {}, []() -> Records { throw std::runtime_error("down"); }, save);
    EXPECT_EQ(failed.saved, 0);
    // A save that throws is not counted and does not stop the caller.
    auto skipped = sync_bom_purchase_uom_from_consumption_versions(
        versions, items, {}, [](const Record&) -> Record { throw std::runtime_error("refused"); });
    EXPECT_EQ(skipped.saved, 0);
}

// A line made from an item holds the same fields in the same order whatever
// order the item's fields come in, with those missing empty and numbers as text.
TEST(Consumption, ALineFromAnItemIsTheSameWhateverTheOrderOfTheItemsFields) {
    // Empty fields exercise the fallbacks: the fabric type is taken from the section (TRIMS) and
    // the unit from uom (PCS) because purchase_uom is empty. The name is trimmed and the number 3
    // becomes the text "3".
    const Record stored{{"item_id", "I9"},           {"item_code", "ZIP01"},   {"item_name", " Zipper "},
                        {"item_type", ""},           {"section", "TRIMS"},     {"color", "Black"},
                        {"uom", "PCS"},              {"trim_size_um", "20"},   {"length_value", "18"},
                        {"width_value", ""},         {"gsm_value", ""},        {"waste_percent", 3},
                        {"purchase_uom", ""},        {"usage_scope", "By Size"}};
    // Records keep insertion order, so inserting from the back gives the same fields in the
    // opposite order.
    Record reversed = Record::object();
    const auto& fields = stored.get_ref<const Record::object_t&>();
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) reversed[it->first] = it->second;
    Record sparse{{"color", "Navy"}, {"item_code", "FAB01"}, {"purchase_uom", "M"}, {"item_type", "Fabric"}};
    // Compared as text, so the order of the keys is fixed here as well as their values.
    const std::string zip = R"({"line_id":"L1","costing_id":"AB12-PRODUCTION-004-L1","bom_item_id":"I9",)"
                            R"("bom_item_code":"ZIP01","bom_item_name":"Zipper","fabric_type":"TRIMS","section":"TRIMS",)"
                            R"("color":"Black","trim_size_um":"20","length_value":"18","width_value":"","gsm_value":"",)"
                            R"("waste_percent":"3","usage_scope":"By Size","uom":"PCS","consumption":""})";
    const std::string fab = R"({"line_id":"L1","costing_id":"AB12-PRODUCTION-004-L1","bom_item_id":"",)"
                            R"("bom_item_code":"FAB01","bom_item_name":"","fabric_type":"Fabric","section":"",)"
                            R"("color":"Navy","trim_size_um":"","length_value":"","width_value":"","gsm_value":"",)"
                            R"("waste_percent":"","usage_scope":"All","uom":"M","consumption":""})";
    const std::vector<std::pair<const Record*, std::string>> cases = {{&stored, zip}, {&reversed, zip}, {&sparse, fab}};
    for (const auto& [item, expected] : cases)
        EXPECT_EQ(dump_json(build_consumption_line_from_bom(*item, "AB12", "production", 4, "L1")), expected) << item->dump();
    // An item that is not a map reads like one without fields: the default scope stands at the
    // same offset in both texts.
    EXPECT_EQ(dump_json(build_consumption_line_from_bom(Json::array(), "AB12", "production", 4, "L1")).find("\"All\""),
              dump_json(build_consumption_line_from_bom(Record::object(), "AB12", "production", 4, "L1")).find("\"All\""));
}

TEST(Consumption, CopyRefusalsAndLineChanges) {
    Records items = {bom("I1", "A", "AB12")};
    Records versions = get_tech_pack_consumption_versions(Record{{"style_code", "AB12"}}, items);
    auto empty = copy_consumption_lines(versions, "booking", "production", "AB12", items);
    EXPECT_FALSE(empty.copied);
    EXPECT_EQ(empty.refusal, "No line exists in Booking yet.");

    // A copy taken before any line is added; the first set of changes is worked out against it.
    Records base = versions;
    versions[2]["lines"].push_back(build_consumption_line_from_bom(items[0], "AB12", "booking", 1));
    versions[2]["lines"][0]["consumption"] = "0.85";
    // The copy is written into the versions passed in, so the production line is read from the
    // same list afterwards.
    auto copied = copy_consumption_lines(versions, "booking", "production", "AB12", items);
    EXPECT_TRUE(copied.copied);
    const Json& copy = versions[3]["lines"][0];
    // A copied line needs its own id, since the changes below are told apart by line and its
    // costing id is built from it.
    EXPECT_NE(copy["line_id"], versions[2]["lines"][0]["line_id"]);
    std::string token = copy["line_id"].get<std::string>().substr(0, 6);
    for (auto& c : token) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(copy["costing_id"], "AB12-PRODUCTION-001-" + token);
    EXPECT_EQ(copy["consumption"], "0.85");

    // Changes come in version order, so booking's new line is listed before the production copy.
    Json changes = build_consumption_line_changes(Json(base), Json(versions));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0]["op"], "add");
    EXPECT_EQ(changes[0]["version_type"], "booking");
    EXPECT_EQ(changes[1]["version_type"], "production");

    Records edited = versions;
    edited[2]["lines"][0]["consumption"] = "0.9";
    edited[3]["lines"] = Json::array();
    Json second = build_consumption_line_changes(Json(versions), Json(edited));
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0]["op"], "change");
    // A change carries just the field that differs, with the old value kept separately as its
    // base.
    EXPECT_EQ(second[0]["fields"], (Json{{"consumption", "0.9"}}));
    EXPECT_EQ(second[0]["base"], (Json{{"consumption", "0.85"}}));
    EXPECT_EQ(second[1]["op"], "remove");

    EXPECT_EQ(consumption_versions_save_refusal(Json(versions)), "");
    // A single space counts as no code, and one such line is enough to refuse the whole save.
    edited[2]["lines"][0]["bom_item_code"] = " ";
    EXPECT_EQ(consumption_versions_save_refusal(Json(edited)), "Every consumption line must have BOM Item Code.");
}
