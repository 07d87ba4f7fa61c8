// The material documents' records: the normalisers of the four kinds, the
// exact quantities and the dates every path shares, the numbering of
// automatic orders and goods receipts, and the marker of an automatic order.
#include "domain/materials/document_rules.h"
#include "domain/materials/records.h"

#include <gtest/gtest.h>

namespace moravel::domain::materials {
namespace {

// Quantities are whole numbers of ten-thousandths, so "12.5" is 125000 and no rounding creeps in.
// Empty text counts as 0. A comma is refused, not guessed at, since "12,5" and "1,200" would need
// opposite readings, and "0.00001" is refused for being finer than one unit.
TEST(MaterialQuantity, ExactTenThousandthsOrRefused) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> e4;
    } cases[] = {{"12", 120000},       {"12.5", 125000},     {" 0.0001 ", 1},     {"", 0},
                 {"0", 0},             {"1e3", 10000000},    {"12,5", std::nullopt}, {"1,200", std::nullopt},
                 {"-1", std::nullopt}, {"0.00001", std::nullopt}, {"12 M", std::nullopt}, {"abc", std::nullopt},
                 {"1e13", std::nullopt}, {"nan", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(material_quantity_e4(c.text), c.e4) << c.text;
    // The way back drops trailing zeros, so 125000 gives "12.5". It also writes negative amounts,
    // which the parser above does not accept as input.
    struct Text {
        std::int64_t e4;
        const char* text;
    } texts[] = {{120000, "12"}, {125000, "12.5"}, {1, "0.0001"}, {0, "0"}, {-100000, "-10"}, {12345678901, "1234567.8901"}};
    for (const auto& t : texts) EXPECT_EQ(material_e4_text(t.e4), t.text) << t.e4;
}

// Two written forms are read, ISO and day-month name-year, in either case and with blanks around
// them. Days that do not exist and all-number forms such as "5/3/2026" give no date.
TEST(MaterialDates, StoredIsoShownDayMonthYear) {
    struct Case {
        const char* text;
        std::optional<std::string> iso;
    } cases[] = {{"2026-03-05", "2026-03-05"}, {"5-Mar-2026", "2026-03-05"}, {"05-mar-2026", "2026-03-05"},
                 {" 2026-03-10 ", "2026-03-10"}, {"2026-02-30", std::nullopt}, {"31-Apr-2026", std::nullopt},
                 {"5/3/2026", std::nullopt}, {"March 5", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(material_iso_date(c.text), c.iso) << c.text;
    EXPECT_EQ(material_display_date("2026-03-05"), "5-Mar-2026");
    // Text that is not a date is shown as it stands, so an odd stored value stays visible.
    EXPECT_EQ(material_display_date("later"), "later");
    // As text the display form would sort 5 March after 10 March; stored ISO dates sort right.
    EXPECT_LT(std::string(*material_iso_date("5-Mar-2026")), std::string(*material_iso_date("2026-03-10")));
}

TEST(MaterialNormalisers, FieldsStatusCodesAndRefusals) {
    // The row mixes fields that need cleaning with one the kind does not know. The result has a
    // fixed set of 18 fields: those not given are filled in, and "other" is dropped.
    Record po = normalize_material_row(MaterialKind::PurchaseOrder,
                                       {{"item_code", " F-1 "}, {"status", "Approved "}, {"style_code", "ab-12, c"},
                                        {"ordered_qty", "12"}, {"unit_price", 0}, {"purchase_uom", "yard"},
                                        {"order_date", "5-Mar-2026"}, {"other", "x"}});
    EXPECT_EQ(po.size(), 18u);
    EXPECT_EQ(po["record_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(po["item_code"], "F-1");
    EXPECT_EQ(po["status"], "approved");
    // A style code keeps only its letters and digits, in upper case, so "ab-12, c" and "AB12C" are
    // the same style.
    EXPECT_EQ(po["style_code"], "AB12C");
    EXPECT_EQ(po["ordered_qty"], "12");
    EXPECT_EQ(po["unit_price"], "");  // a zero given as a number is empty
    EXPECT_EQ(po["purchase_uom"], "YARD");
    EXPECT_EQ(po["order_date"], "2026-03-05");
    EXPECT_FALSE(po.contains("other"));

    // Every kind has its own list of statuses and its own default. "closed" is kept for a
    // warehouse, but an order does not know it and falls back to "draft" without an error.
    struct Status {
        MaterialKind kind;
        const char* given;
        const char* stored;
    } statuses[] = {{MaterialKind::PurchaseOrder, "closed", "draft"}, {MaterialKind::PurchaseOrder, "", "draft"},
                    {MaterialKind::Receipt, "Received", "received"},  {MaterialKind::Receipt, "", "draft"},
                    {MaterialKind::Warehouse, "Closed", "closed"},    {MaterialKind::Warehouse, "", "active"}};
    for (const auto& s : statuses) {
        // One row with enough fields to satisfy each of the three kinds, so only the status
        // decides the outcome.
        Json given = {{"status", s.given}, {"item_name", "Button"}, {"warehouse_code", "rm"}, {"warehouse_name", "R"}};
        EXPECT_EQ(normalize_material_row(s.kind, given)["status"], s.stored) << s.given;
    }
    EXPECT_EQ(normalize_material_row(MaterialKind::Warehouse, {{"warehouse_code", "rm"}, {"warehouse_name", "R"}})["warehouse_code"], "RM");
    EXPECT_EQ(normalize_material_row(MaterialKind::Receipt, {{"warehouse_code", "rm"}, {"item_name", "B"}})["warehouse_code"], "RM");
    EXPECT_EQ(normalize_material_row(MaterialKind::Issue, {{"warehouse_code", "rm"}, {"item_name", "B"}})["warehouse_code"], "RM");
    // An id that is given is kept; one is made only when it is missing, as for the purchase order
    // above.
    EXPECT_EQ(normalize_material_row(MaterialKind::Issue, {{"issue_id", "keep"}, {"item_name", "B"}})["issue_id"], "keep");

    // In contrast to an unknown status, these inputs throw. The check looks for the field's name
    // inside the message, so the rest of the wording may change.
    struct Refused {
        MaterialKind kind;
        Json value;
        const char* names;  // the message names the field
    } refused[] = {
        {MaterialKind::PurchaseOrder, {{"item_code", ""}, {"item_name", " "}}, "item code or item name"},
        {MaterialKind::PurchaseOrder, {{"item_code", "F"}, {"ordered_qty", "12,5"}}, "Ordered Qty"},
        {MaterialKind::PurchaseOrder, {{"item_code", "F"}, {"unit_price", "-1"}}, "Unit Price"},
        {MaterialKind::PurchaseOrder, {{"item_code", "F"}, {"eta_date", "soon"}}, "ETA Date"},
        {MaterialKind::Receipt, {{"item_code", "F"}, {"received_qty", "-2"}}, "Received Qty"},
        {MaterialKind::Issue, {{"item_code", "F"}, {"issued_qty", "1.23456"}}, "Issued Qty"},
        {MaterialKind::Warehouse, {{"warehouse_code", "X"}}, "Warehouse Name"},
        {MaterialKind::Issue, Json::array(), "record"},
    };
    for (const auto& r : refused) {
        // Only MaterialInputError counts as a refusal; another exception would leave the loop and
        // fail the test.
        try {
            normalize_material_row(r.kind, r.value);
            ADD_FAILURE() << r.value.dump();
        } catch (const MaterialInputError& error) {
            EXPECT_NE(std::string(error.what()).find(r.names), std::string::npos) << error.what();
        }
    }
}

TEST(MaterialNumbers, FirstFreeSequenceOfThePrefix) {
    // The lowest free number is taken, not the one after the highest: with 001 and 003 in use the
    // answer is 002. Numbers of another day have a different prefix and do not count.
    struct Case {
        std::set<std::string> taken;
        const char* expected;
    } cases[] = {{{}, "AUTO-MPO-20260305-001"},
                 {{"AUTO-MPO-20260305-001", "AUTO-MPO-20260305-003"}, "AUTO-MPO-20260305-002"},
                 {{"AUTO-MPO-20260304-001"}, "AUTO-MPO-20260305-001"}};
    for (const auto& c : cases) EXPECT_EQ(next_material_number(auto_material_po_prefix("20260305"), c.taken), c.expected);
    std::set<std::string> full;
    // Takes all three-digit numbers, 001 to 999, so the next one has to grow to four digits
    // instead of failing or starting over.
    for (int n = 1; n <= 999; ++n) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%03d", n);
        full.insert(std::string("GR-20260305-") + digits);
    }
    EXPECT_EQ(next_material_number("GR-20260305", full), "GR-20260305-1000");
    // The receipt's own date decides, in either written form. The second argument, already without
    // dashes, is used only when that date is empty or unreadable.
    EXPECT_EQ(material_receipt_prefix("2026-03-05", "20990101"), "GR-20260305");
    EXPECT_EQ(material_receipt_prefix("5-Mar-2026", "20990101"), "GR-20260305");
    EXPECT_EQ(material_receipt_prefix("", "20990101"), "GR-20990101");
    EXPECT_EQ(material_receipt_prefix("someday", "20990101"), "GR-20990101");
}

TEST(AutoMaterialOrder, NoteMarkerAndTheOrderOfACandidate) {
    // The empty fifth part keeps its separator, giving "BLK||length", so each part stays in its
    // place and two different items cannot end up with the same marker by shifting.
    std::string marker = auto_material_marker({"FABRIC", "12345", "BLACK", "BLK", "", "length", "M"});
    EXPECT_EQ(marker, "AUTO-BOM-SHARED-FABRIC|12345|BLACK|BLK||length|M");
    // A summary of "-" stands for no linked order, so the note gets no tail; the order built below
    // likewise has empty linked_po_numbers.
    EXPECT_EQ(auto_material_po_note(marker, "-"), "Auto-generated from BOM booking shortage [" + marker + "]");
    std::string note = auto_material_po_note(marker, "PO1, PO2");
    EXPECT_EQ(note, "Auto-generated from BOM booking shortage [" + marker + "] | Linked PO(s): PO1, PO2");
    // The marker is read back from between the brackets even with text after them. This is how an
    // order can be matched to its shortage, so the note's form and this reader must change
    // together.
    EXPECT_EQ(auto_material_marker_of_note(note), marker);
    EXPECT_EQ(auto_material_marker_of_note("checked by Lan"), "");
    // Brackets alone are not enough; their content must also look like a marker.
    EXPECT_EQ(auto_material_marker_of_note("Auto-generated from BOM booking shortage [no marker]"), "");

    Json given = {{"marker", marker}, {"style_code", "a-1"}, {"item_id", "i1"}, {"item_code", "F1"},
                  {"item_name", "Twill"}, {"po_summary", "-"}, {"quantity", "80"}, {"uom", "m"}};
    AutoMaterialCandidate candidate = auto_material_candidate_from_json(given);
    Record order = build_auto_material_po(candidate, "AUTO-MPO-20260305-001", "2026-03-05");
    EXPECT_EQ(order["style_code"], "A1");
    EXPECT_EQ(order["linked_po_numbers"], "");
    EXPECT_EQ(order["ordered_qty"], "80");
    EXPECT_EQ(order["purchase_uom"], "M");
    EXPECT_EQ(order["status"], "draft");
    EXPECT_EQ(auto_material_marker_of_note(json_text(order["note"])), marker);
    // Each pass spoils one field of a copy of the good candidate, so that field alone causes the
    // refusal. The quantity is set to "0" because an order for nothing is refused as well.
    for (const char* key : {"marker", "item_code", "quantity"}) {
        Json bad = given;
        bad[key] = key == std::string("quantity") ? Json("0") : Json("");
        EXPECT_THROW(auto_material_candidate_from_json(bad), MaterialInputError) << key;
    }
}

TEST(MaterialDocumentRules, LatestApprovedVersionOfEachOrderAndTheDefaultWarehouses) {
    // "PO1" and "po1" are one order, as case is ignored. Id 2 has the later dates and stands for
    // it, while PO2 has a single version, which leaves ids 2 and 3.
    std::vector<Record> headers = {
        {{"id", 1}, {"po_number", "PO1"}, {"po_date", "2026-01-01"}, {"created_at", "2026-01-01 08:00:00"}},
        {{"id", 2}, {"po_number", "po1"}, {"po_date", "2026-02-01"}, {"created_at", "2026-02-01 08:00:00"}},
        {{"id", 3}, {"po_number", "PO2"}, {"po_date", "2026-01-05"}, {"created_at", "2026-01-05 08:00:00"}}};
    auto ids = latest_order_version_ids(headers);
    // Sorted first because the test sets no rule for the order in which the ids are returned.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 3}));
    auto warehouses = default_warehouse_rows();
    ASSERT_EQ(warehouses.size(), 2u);
    EXPECT_EQ(warehouses[0]["warehouse_code"], "MAIN");
    EXPECT_EQ(warehouses[1]["warehouse_name"], "Raw Material Warehouse");
    // The two default rows must not share an id, or they could not be told apart as records.
    EXPECT_NE(warehouses[0]["warehouse_id"], warehouses[1]["warehouse_id"]);
}

}  // namespace
}  // namespace moravel::domain::materials
