// The Purchasing page's rules: the received quantity of each line from the
// approved receipts of its record id, the searched text of the seven fields,
// the order by order date then MPO number, and the approval a receipt needs.
#include "domain/materials/purchasing_rows.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace moravel::domain::materials {
namespace {

// The receipts made here share one order number and one item code, so the record id is all that
// tells L1 from L2. A sum grouped by order and item would mix the two lines and fail the "by
// record id" case.
Record receipt(const char* line, const char* qty, const char* status) {
    return Record{{"po_record_id", line}, {"received_qty", qty}, {"status", status}, {"mpo_number", "MPO-001"},
                  {"item_code", "FAB-01"}};
}

// The receipts are summed once, and the sum is then read back in three ways that must agree: as
// text, as the page's cell, and as a count of approved receipts. "Approved " with a trailing space
// counts like "approved", so 30 and 20 give 50 while the draft of 50 stays out.
TEST(MaterialPoReceivedSum, CountsOnlyApprovedReceiptsOfTheLinesRecordId) {
    struct Case {
        const char* name;
        std::vector<Record> receipts;
        const char* line;
        const char* shown;
        // Counted apart from the quantity: an approved receipt of "abc" adds nothing to the sum
        // but still counts, so that case shows "1" with 2 approved receipts.
        int approved;
    } cases[] = {
        // An order of 100: approved 30 and 20, a draft of 50.
        {"approved only", {receipt("L1", "30", "approved"), receipt("L1", "20", "Approved "), receipt("L1", "50", "draft")},
         "L1", "50", 2},
        {"nothing received", {}, "L1", "0", 0},
        // Two lines of one order and item: each shows its own receipts.
        {"by record id", {receipt("L1", "30", "approved"), receipt("L2", "45.25", "approved")}, "L2", "45.25", 1},
        {"received is no approval", {receipt("L1", "12", "received")}, "L1", "0", 0},
        {"no line named", {receipt("", "12", "approved")}, "", "0", 0},
        {"exact decimals", {receipt("L1", "0.1", "approved"), receipt("L1", "0.2", "approved")}, "L1", "0.3", 2},
        {"unreadable counts nothing", {receipt("L1", "abc", "approved"), receipt("L1", "1", "approved")}, "L1", "1", 2},
    };
    for (const auto& c : cases) {
        MaterialPoReceived received = material_po_received(c.receipts);
        EXPECT_EQ(material_po_received_text(received, c.line), c.shown) << c.name;
        // The line itself holds no received_qty, so the cell can only take its value from the
        // sums, found by the line's record_id.
        const Record line{{"record_id", c.line}, {"ordered_qty", "100"}};
        EXPECT_EQ(material_po_cell_text(line, "received_qty", received), c.shown) << c.name;
        // A line without approved receipts may have no entry at all, so the lookup uses find, and
        // a missing entry reads as 0.
        auto count = received.approved_receipts.find(c.line);
        EXPECT_EQ(count == received.approved_receipts.end() ? 0 : count->second, c.approved) << c.name;
    }
}

TEST(MaterialPoSearch, LooksThroughTheSevenFieldsAsShown) {
    // The note and the currency are filled in on purpose: "urgent" and "usd" must not be found,
    // which shows that these two fields stay out of the searched text.
    const Record line{{"mpo_number", "MPO-001"}, {"supplier_name", "Fabtex"}, {"style_code", "ST1"},
                      {"item_code", "FAB-01"}, {"item_name", "FABRIC SHELL"}, {"linked_po_numbers", ""},
                      {"status", "approved"}, {"note", "urgent"}, {"currency", "USD"}};
    struct Case {
        const char* query;
        bool found;
    } cases[] = {{"fab", true}, {"fabtex", true}, {"fabric shell", true}, {"st1", true}, {"approved", true},
                 {"-", true},  // the empty linked orders show "-"
                 {"urgent", false}, {"usd", false}, {"mpo-002", false}};
    // std::string::find minds the case, so the lower-case query "fabric shell" matches "FABRIC
    // SHELL" only if the search text has been lowered. Callers have to pass their query in lower
    // case too.
    const std::string text = material_po_search_text(line);
    for (const auto& c : cases) EXPECT_EQ(text.find(c.query) != std::string::npos, c.found) << c.query;
}

TEST(MaterialPoOrder, NewestOrderDateFirstThenMpoNumberDescending) {
    // Two lines share 5 March, so the MPO number decides between them and 003 comes before 002.
    // The line without a date has the lowest key and ends up last.
    std::vector<Record> lines = {
        {{"mpo_number", "MPO-001"}, {"order_date", "2026-03-04"}},
        {{"mpo_number", "MPO-002"}, {"order_date", "2026-03-05"}},
        {{"mpo_number", "mpo-003"}, {"order_date", "2026-03-05"}},
        {{"mpo_number", "MPO-004"}, {"order_date", ""}},
    };
    // Comparing with > puts the largest key first. It must stay strict: with >= two equal keys
    // would each come before the other, which std::stable_sort does not allow.
    std::stable_sort(lines.begin(), lines.end(), [](const Record& a, const Record& b) {
        return material_po_order_key(a) > material_po_order_key(b);
    });
    std::vector<std::string> numbers;
    for (const auto& line : lines) numbers.push_back(line["mpo_number"]);
    EXPECT_EQ(numbers, (std::vector<std::string>{"mpo-003", "MPO-002", "MPO-001", "MPO-004"}));
}

TEST(MaterialPoApproval, OnlyApprovedReceives) {
    struct Case {
        // The status is a Json value rather than a string so that the table can hold null, which
        // must read as not approved, like the empty text.
        Json status;
        bool approved;
    } cases[] = {{"approved", true}, {" Approved ", true}, {"checking", false}, {"draft", false}, {"", false},
                 {nullptr, false}};
    for (const auto& c : cases) EXPECT_EQ(is_material_po_approved(c.status), c.approved) << c.status.dump();
}

TEST(MaterialPoCells, DisplayValuesOfTheLinesFields) {
    const Record line{{"record_id", "L1"}, {"mpo_number", "MPO-001"}, {"ordered_qty", "100"}, {"eta_date", ""},
                      {"purchase_uom", "M"}};
    // With no receipts at all the received cell shows "0", whereas an empty field such as eta_date
    // shows "-".
    const MaterialPoReceived none;
    EXPECT_EQ(material_po_cell_text(line, "mpo_number", none), "MPO-001");
    EXPECT_EQ(material_po_cell_text(line, "ordered_qty", none), "100");
    EXPECT_EQ(material_po_cell_text(line, "eta_date", none), "-");
    EXPECT_EQ(material_po_cell_text(line, "received_qty", none), "0");
}

}  // namespace
}  // namespace moravel::domain::materials
