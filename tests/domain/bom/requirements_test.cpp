// The requirement figures of BOM rows over demand, document sums and the
// tech packs' consumption: units and their families, groups of one shared
// material, garment sizes, thread in cones, the fallback consumption, the
// shortage, the sanitiser and the automatic order candidates.
#include "domain/bom/requirements.h"
#include "domain/bom/record.h"

#include <gtest/gtest.h>

namespace moravel::domain::bom {
namespace {

// The material fields are the same in each row made here, so two rows without overrides share one
// material whatever their style. The extra fields go in last and replace the defaults, which is
// how a case makes a draft, another unit or another size.
Record fabric_row(const char* id, const char* style, Json extra = Json::object()) {
    Record row = {{"item_id", id},         {"style_code", style},     {"item_code", "F1"},
                  {"item_name", "Twill"},  {"item_type", "Fabric"},   {"supplier_item_code", "TW-100"},
                  {"color", "Black"},      {"color_code", "BLK"},     {"uom", "M"},
                  {"purchase_uom", "M"},   {"status", "approved"},    {"waste_percent", ""}};
    for (const auto& [key, value] : extra.items()) row[key] = value;
    return row;
}

// The entries in by_size have this same shape, so one size carries its own quantity and its own
// order numbers.
Json demand_entry(const char* style, double qty, std::vector<std::string> pos, Json by_size = Json::object()) {
    return {{"style_code", style}, {"total_qty", qty}, {"po_numbers", pos}, {"by_size", by_size}};
}

// One record per style, with a list of lines for each version type (booking, production,
// settlement). A type not listed is simply absent, not empty.
Record tech_pack(const char* style, std::vector<std::pair<const char*, Json>> lines_by_version) {
    Json versions = Json::array();
    for (const auto& [type, lines] : lines_by_version) versions.push_back({{"version_type", type}, {"lines", lines}});
    return {{"style_code", style}, {"consumption_versions", versions}};
}

// An empty id makes a line that no item id can match; it is then tied to its row by the
// bom_item_code given in `extra`.
Json line(const char* id, const char* consumption, Json extra = Json::object()) {
    Json l = {{"bom_item_id", id}, {"consumption", consumption}};
    for (const auto& [key, value] : extra.items()) l[key] = value;
    return l;
}

MaterialSumRow sum(const char* id, const char* style, const char* code, const char* uom, double ordered,
                   double received, double issued) {
    // Sums are whole ten-thousandths, so 30 becomes 300000. The cast cuts toward zero, and the
    // half added with the sign of the value turns that into rounding for negative quantities too.
    auto e4 = [](double v) { return static_cast<std::int64_t>(v * 10000.0 + (v < 0 ? -0.5 : 0.5)); };
    return {id, style, code, uom, e4(ordered), e4(received), e4(issued)};
}

std::vector<Record> figures(const std::vector<Record>& rows, const Json& demand, const std::vector<Record>& library,
                            std::vector<MaterialSumRow> sums = {}) {
    // The inputs hold just a pointer to this index, so it has to live until the calculation below
    // has returned.
    RequirementConsumptionIndex index(library);
    RequirementInputs inputs;
    inputs.demand = demand;
    inputs.sums = std::move(sums);
    inputs.consumption = &index;
    return compute_bom_requirement_rows(rows, inputs);
}

// Each unit has a family, the common unit of that family and a factor to it. Pieces are not
// interchangeable: EA and SET are separate families with factor 1. A unit outside the known ones,
// such as CONE or a blank, becomes a family of its own.
TEST(RequirementUnits, FamiliesAndConversion) {
    struct Case {
        const char* unit;
        const char* family;
        const char* common;
        double factor;
    } cases[] = {{"mm", "length", "M", 0.001},   {"YARD", "length", "M", 0.9144}, {"LB", "weight", "KG", 0.45359237},
                 {"oz", "weight", "KG", 0.028349523125}, {"EA", "piece:EA", "EA", 1.0}, {"SET", "piece:SET", "SET", 1.0},
                 {"cone", "raw:CONE", "CONE", 1.0}, {"", "raw:", "", 1.0}};
    for (const auto& c : cases) {
        UomContext context = uom_conversion_context(c.unit);
        EXPECT_EQ(context.family, c.family) << c.unit;
        EXPECT_EQ(context.common, c.common) << c.unit;
        EXPECT_DOUBLE_EQ(context.factor, c.factor) << c.unit;
    }
    EXPECT_NEAR(convert_quantity_to_common_uom(100, "YARD", "M"), 91.44, 1e-9);
    EXPECT_NEAR(convert_quantity_to_common_uom(250, "CM", "M"), 2.5, 1e-9);
    EXPECT_NEAR(convert_quantity_to_common_uom(2000, "G", "KG"), 2.0, 1e-9);
    EXPECT_EQ(convert_quantity_to_common_uom(7, "M", "KG"), 7);     // other families add as numbers
    EXPECT_EQ(convert_quantity_to_common_uom(7, "EA", "PCS"), 7);
    // An amount this close to zero is taken as exactly zero, so leftovers of floating-point sums
    // do not show as quantities.
    EXPECT_EQ(convert_quantity_to_common_uom(1e-13, "M", "M"), 0);
}

TEST(RequirementFigures, EdgeCasesOfOneCalculation) {
    // A has 1000 garments, 300 of them in size M; B has 500 spread over three orders, so that A
    // and B together exceed the three order numbers a summary shows. T needs 12001 metres of
    // thread, a little over two cones of 5000.
    const Json demand = {{"A", demand_entry("A", 1000, {"PO1"}, {{"M", demand_entry("A", 300, {"PO1"})}})},
                         {"B", demand_entry("B", 500, {"PO2", "PO3", "PO4"})},
                         {"T", demand_entry("T", 12001, {"PO9"})}};
    // Item i1 is found in three ways. The production version has one line by item id and one by
    // item code F1, which add up: 0.1 + 0.1 = 0.2, times 1000 garments and 1.05 for waste gives
    // 210. The settlement line names another item, but its source ids include i1, so 9 x 1000 x
    // 1.05 = 9450.
    const std::vector<Record> library = {
        tech_pack("A", {{"booking", Json::array({line("i1", "1.2")})},
                        {"production", Json::array({line("i1", "0.1"), line("", "0.1", {{"bom_item_code", "F1"}})})},
                        {"settlement", Json::array({line("zz", "9", {{"source_payload_json", R"({"source_bom_item_ids":["i1"]})"}})})}}),
        tech_pack("B", {{"booking", Json::array({line("i2", "2")})}}),
        tech_pack("T", {{"booking", Json::array({line("t1", "1")})}}),
    };
    struct Case {
        const char* name;
        std::vector<Record> rows;
        // A sum is tied to a row by item id, or with a blank id by style and item code. The
        // receipt of B thus reaches the group that A shares, while style Q or code F9 reaches no
        // row. An id match also holds when the style text differs, as with "A, B" and "AB".
        std::vector<MaterialSumRow> sums;
        std::size_t row;
        // Shared figures cover the group: 1.2 x 1000 + 2 x 500 = 2200 M. 100 yards count as 91.44
        // M. Cones are rounded up, 12001 / 5000 to 3. The shortage starts from production, not
        // booking, so thread with a booking line alone and no fallback quantity needs 3 cones yet
        // is short of 0.
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"1000 garments at 1.2 M with waste 5", {fabric_row("i1", "A", {{"waste_percent", "5"}})}, {}, 0,
         {{"booking_required_qty", "1260 M"}, {"production_required_qty", "210 M"}, {"settlement_required_qty", "9450 M"},
          {"po_summary", "PO1"}, {"shortage_qty", "210 M"}}},
        {"styles A and B share one material; a receipt of B counts once for both",
         {fabric_row("i1", "A"), fabric_row("i2", "B")}, {sum("", "B", "F1", "M", 0, 30, 0)}, 0,
         {{"booking_required_qty", "2200 M"}, {"received_qty", "30 M"}, {"on_hand_qty", "30 M"},
          {"po_summary", "PO1, PO2, PO3 ..."}}},
        {"YARD and M rows make one group in M",
         {fabric_row("y1", "B", {{"uom", "YARD"}, {"qty_per_garment", "0.2"}}), fabric_row("m1", "Z")}, {}, 0,
         {{"booking_required_qty", "91.44 M"}}},
        {"a size M row takes the size M orders", {fabric_row("i1", "A", {{"trim_size_um", "m"}})}, {}, 0,
         {{"booking_required_qty", "360 M"}, {"po_summary", "PO1"}}},
        {"no tech-pack line: qty_per_garment", {fabric_row("x", "B", {{"qty_per_garment", "0.5"}})}, {}, 0,
         {{"booking_required_qty", "250 M"}, {"production_required_qty", "250 M"}, {"settlement_required_qty", "250 M"}}},
        {"no tech-pack line: the per-garment quantity leading the item's summary text", {fabric_row("x", "B", {{"spec_summary", "0.8 M per garment"}})},
         {}, 0, {{"booking_required_qty", "400 M"}}},
        {"thread in cones of 5,000 m", {fabric_row("t1", "T", {{"section", "Thread"}, {"item_name", "Sewing thread"},
                                                              {"purchase_uom", "CONE"}, {"length_value", "5000"},
                                                              {"length_unit", "M"}})},
         {}, 0, {{"booking_required_qty", "3 CONE"}, {"shortage_qty", "0 CONE"}}},
        {"a draft row shows zeros in its unit", {fabric_row("i1", "A", {{"status", "draft"}})}, {sum("i1", "A", "F1", "M", 5, 5, 0)},
         0, {{"po_summary", "-"}, {"booking_required_qty", "0 M"}, {"ordered_qty", "0 M"}, {"shortage_qty", "0 M"}}},
        {"documents of no row count nowhere", {fabric_row("i1", "A")}, {sum("q", "Q", "F1", "M", 50, 0, 0), sum("", "A", "F9", "M", 50, 0, 0)},
         0, {{"ordered_qty", "0 M"}}},
        {"received 30 issued 40: on hand -10, shortage 100 - (-10 + 20)",
         {fabric_row("p1", "B", {{"qty_per_garment", "0.2"}})}, {sum("p1", "B", "F1", "M", 50, 30, 40)}, 0,
         {{"production_required_qty", "100 M"}, {"on_hand_qty", "-10 M"}, {"shortage_qty", "90 M"}}},
        {"no orders, no documents", {fabric_row("i1", "NONE")}, {}, 0,
         {{"booking_required_qty", "0 M"}, {"shortage_qty", "0 M"}, {"po_summary", "-"}}},
        {"an order of a row of several styles counts by its item id", {fabric_row("s1", "A, B", {{"qty_per_garment", "1"}})},
         {sum("s1", "AB", "F1", "YARD", 100, 0, 0)}, 0, {{"ordered_qty", "91.44 M"}, {"booking_required_qty", "1500 M"}}},
    };
    for (const auto& c : cases) {
        auto rows = figures(c.rows, demand, library, c.sums);
        // Sharing a material does not merge the rows: as many come back as went in, each showing
        // the group's figures.
        ASSERT_EQ(rows.size(), c.rows.size()) << c.name;
        // Compares the listed fields alone, so a case states just the figures it is about.
        for (const auto& [key, value] : c.expected) EXPECT_EQ(rows[c.row][key], value) << c.name << " " << key;
    }
}

// As a load makes its rows: items normalised, their figures added, then the
// latest editor. No row outgrows the room its item was built with (a row
// grown copies every field), and none holds room it never uses.
TEST(RequirementFigures, ALoadedRowFitsTheRoomItsItemWasBuiltWith) {
    const Json demand = {{"A", demand_entry("A", 1000, {"PO1"})}};
    const std::vector<Record> library = {tech_pack("A", {{"booking", Json::array({line("i1", "1.2")})}})};
    struct Case {
        const char* name;
        Record item;
        std::vector<MaterialSumRow> sums;
    };
    const Case cases[] = {
        {"approved, with a tech-pack line", fabric_row("i1", "A"), {sum("i1", "A", "F1", "M", 5, 5, 0)}},
        {"approved, without one", fabric_row("i9", "Z"), {}},
        {"a draft", fabric_row("i1", "A", {{"status", "draft"}}), {}},
        {"without a status", fabric_row("i2", "A", {{"status", ""}}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = normalize_bom_item_payload(c.item);
        ASSERT_TRUE(item);
        // The row's fields lie in one contiguous buffer. Growing past its capacity moves them to a
        // new one, so an unchanged address at the end proves that no growth took place.
        const auto* built = item->get_ref<Record::object_t&>().data();
        std::vector<Record> rows;
        // Moving keeps the buffer and its address, whereas a copy would allocate another one and
        // make the comparison below meaningless.
        rows.push_back(std::move(*item));
        // The steps of figures() are repeated here because that helper takes the rows by const
        // reference and would have to copy them.
        RequirementConsumptionIndex index(library);
        RequirementInputs inputs;
        inputs.demand = demand;
        inputs.sums = c.sums;
        inputs.consumption = &index;
        rows = compute_bom_requirement_rows(std::move(rows), inputs);
        ASSERT_EQ(rows.size(), 1u);
        // These two fields are added after the figures, as a load does, so the room reserved for
        // the item has to include them.
        rows[0]["latest_user_display"] = "-";
        rows[0]["latest_user"] = "-";
        const auto& fields = rows[0].get_ref<Record::object_t&>();
        EXPECT_EQ(fields.data(), built);
        // An inactive row has no group figures: one place to spare.
        EXPECT_LE(fields.capacity() - fields.size(), 1u);
    }
}

// A row that is not approved may still carry figures from before its status changed, so they are
// overwritten with zeros. An approved row has to come back equal, without even a marker added.
TEST(RequirementFigures, SanitiserBlanksRowsThatAreNotApproved) {
    Record approved = fabric_row("i1", "A");
    approved["shortage_qty"] = "5 M";
    EXPECT_EQ(sanitize_bom_requirement_row(approved), approved);
    // The uom is blank, so the zero is shown in the purchase unit, and "kg" comes out as KG.
    Record checking = fabric_row("i1", "A", {{"status", "checking"}, {"uom", ""}, {"purchase_uom", "kg"},
                                             {"shortage_qty", "5 KG"}, {"_has_consumption_match", true},
                                             {"_po_numbers", Json::array({"PO1"})}});
    Record blank = sanitize_bom_requirement_row(checking);
    EXPECT_EQ(blank["shortage_qty"], "0 KG");
    EXPECT_EQ(blank["po_summary"], "-");
    // The internal fields are reset too, each to an empty value of its own type, so a later step
    // cannot pick up the old match or order numbers.
    EXPECT_EQ(blank["_has_consumption_match"], false);
    EXPECT_EQ(blank["_po_numbers"], Json::array());
    EXPECT_EQ(blank["_inactive_bom_status"], true);
}

TEST(AutoMaterialCandidates, OnePerSharedMaterialForItsBookingShortage) {
    // Booking 120 M for A; on hand 10 (received 20, issued 10), ordered 50, received 20: 120 - (10 + 30) = 80.
    const Json demand = {{"A", demand_entry("A", 120, {"PO1"})}, {"B", demand_entry("B", 10, {"PO2"})}};
    // A needs 1 M per garment, and B has no consumption at all. In the shared group B's row
    // therefore adds nothing and cannot be the one the order is made for, although it comes first.
    const std::vector<Record> library = {tech_pack("A", {{"booking", Json::array({line("i1", "1")})}})};
    struct Case {
        const char* name;
        std::vector<Record> rows;
        std::vector<MaterialSumRow> sums;
        // Rows i1 and i3 need 120 M each, so their one order is for 240 M. In yards, 120 / 0.9144
        // = 131.23359... becomes 131.2336, since rounding down would order too little. Metres
        // cannot be turned into KG, so that order stays in M.
        std::vector<std::pair<std::string, std::string>> expected;  // item id, quantity with unit
    } cases[] = {
        {"120 - (10 + 30)", {fabric_row("i1", "A")}, {sum("i1", "A", "F1", "M", 50, 20, 10)}, {{"i1", "80 M"}}},
        {"covered exactly", {fabric_row("i1", "A")}, {sum("i1", "A", "F1", "M", 120, 0, 0)}, {}},
        {"a draft row orders nothing", {fabric_row("i1", "A", {{"status", "draft"}})}, {}, {}},
        {"one order for styles A and B, from the first row with consumption",
         {fabric_row("b1", "B"), fabric_row("i1", "A"), fabric_row("i3", "A", {{"qty_per_garment", "1"}})}, {}, {{"i1", "240 M"}}},
        {"bought in YARD: the shortage in yards, rounded up",
         {fabric_row("i1", "A", {{"purchase_uom", "YARD"}})}, {}, {{"i1", "131.2336 YARD"}}},
        {"bought in KG: the common unit", {fabric_row("i1", "A", {{"purchase_uom", "KG"}})}, {}, {{"i1", "120 M"}}},
    };
    for (const auto& c : cases) {
        // Candidates are made from the computed rows, since they rely on the group figures and the
        // material key that the calculation adds.
        auto rows = figures(c.rows, demand, library, c.sums);
        auto candidates = auto_material_candidates(rows);
        // Also stops the loop below from reading past the end of the expected list.
        ASSERT_EQ(candidates.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            EXPECT_EQ(candidates[i].item_id, c.expected[i].first) << c.name;
            EXPECT_EQ(candidates[i].quantity + " " + candidates[i].uom, c.expected[i].second) << c.name;
            // rfind from position 0 tests for a prefix, so what follows it is left open. The
            // marker holds the supplier's item code, the colour and the common unit M, even when
            // the material is bought in YARD or KG; the purchase unit does not change which
            // material it names.
            EXPECT_EQ(candidates[i].marker.rfind("AUTO-BOM-SHARED-FABRIC|TW-100|BLACK|BLK||length|M", 0), 0u) << candidates[i].marker;
        }
    }
    // A shortage of 1e-10 orders nothing.
    Record tiny = fabric_row("i1", "A");
    // The fields that the calculation would add are set by hand here, as a difference this small
    // is hard to reach through real quantities.
    tiny["_has_consumption_match"] = true;
    tiny["_shared_material_key"] = bom_shared_material_key(tiny);
    // Booking 100.0000000001 less 100 still on order leaves 1e-10, which is above zero but is
    // treated as covered.
    tiny["_group_figures"] = {{"common_uom", "M"}, {"booking", 100.0000000001}, {"ordered", 100.0}, {"received", 0.0}, {"issued", 0.0}};
    EXPECT_TRUE(auto_material_candidates({tiny}).empty());
}

}  // namespace
}  // namespace moravel::domain::bom
