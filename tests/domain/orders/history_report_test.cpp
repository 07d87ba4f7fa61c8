// The version history of one PO number: lines per changed field and item,
// the short answers, and the cases where texts differ only in form.
#include "domain/orders/history_report.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain::orders;

namespace {

// The expected lines below are the built-in English texts, so a change of wording there has to be
// made here too.
TextCatalog english() { return TextCatalog(LanguageTexts{{"en", builtin_texts("en")}}, "en"); }

// Builds one stored version. Without items it gets an empty array, so the header cases yield no
// item lines.
Record detail(Record header, Json items = Json::array()) { return Record{{"header", std::move(header)}, {"items", std::move(items)}}; }

}  // namespace

// Each case compares two versions and expects the exact lines in their exact order.
TEST(PoHistoryDiff, NamesChangedFieldsAndItemsInOrder) {
    const TextCatalog texts = english();
    struct Case {
        const char* name;
        Record previous;
        Record current;
        std::vector<std::string> lines;
    };
    // In the first case id and raw_json are not compared at all, while the other fields are
    // compared by meaning: "Approved " equals "approved", 1 equals true, and a PDF moved to
    // another folder keeps its file name. In the repeated SKU case the older version's items are
    // keyed Row 1 and Row 2 and the newer one's SKU 9. No key is in both, so the result is two
    // removals and one addition, and no change of the retail price.
    const std::vector<Case> cases = {
        {"store fields and form-only differences are no change",
         detail({{"id", 1}, {"raw_json", "{}"}, {"status", "Approved "}, {"is_active", 1},
                 {"simple_domestic_pt", "RazudoViruvizaRE-77"}, {"source_pdf", "/a/x.pdf"}}),
         detail({{"id", 2}, {"raw_json", "{\"a\":1}"}, {"status", "approved"}, {"is_active", true},
                 {"simple_domestic_pt", "77"}, {"source_pdf", "C:\\b\\x.pdf"}}),
         {}},
        {"header fields, the eleven first, then the rest by key",
         detail({{"vendor_name", "A"}, {"po_date", "01/02/2026"}, {"special_instructions", "one\ntwo"}}),
         detail({{"vendor_name", "B"}, {"po_date", "01/03/2026"}, {"special_instructions", "one\nthree"}}),
         {"Header - PO Date: '01/02/2026' -> '01/03/2026'",
          "Header - special_instructions: 'one | two' -> 'one | three'", "Header - Vendor: 'A' -> 'B'"}},
        {"a repeated SKU becomes row keys: removed and added, not changed",
         detail({}, Json::array({Record{{"sku", "9"}, {"retail", "1"}}, Record{{"sku", "9"}, {"retail", "2"}}})),
         detail({}, Json::array({Record{{"sku", "9"}, {"retail", "3"}}})),
         {"Line Item - Row 1: removed", "Line Item - Row 2: removed", "Line Item - SKU 9: added"}},
        {"a changed item field is labelled",
         detail({}, Json::array({Record{{"sku", "5"}, {"cost_unit", "1.00"}}})),
         detail({}, Json::array({Record{{"sku", "5"}, {"cost_unit", "1.25"}}})),
         {"Line Item - SKU 5 - Cost/Unit: '1.00' -> '1.25'"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(build_po_pair_diff_lines(c.previous, c.current, texts), c.lines) << c.name;
    }
}

TEST(PoHistoryReport, ComparesConsecutiveVersionsOfOneNumber) {
    const TextCatalog texts = english();
    // The versions are listed out of order and their numbers differ in case and trailing space,
    // yet ids 1, 2 and 3 form one history, oldest first. OTHER stays out of it.
    Records versions = {
        Record{{"id", 3}, {"po_number", "ab-1"}, {"po_date", "01/03/2026"}},
        Record{{"id", 1}, {"po_number", "AB-1"}, {"po_date", "01/01/2026"}},
        Record{{"id", 2}, {"po_number", "AB-1 "}, {"po_date", "01/02/2026"}},
        Record{{"id", 9}, {"po_number", "OTHER"}, {"po_date", "01/02/2026"}},
    };
    std::map<std::int64_t, Record> details = {
        {1, detail({{"po_number", "AB-1"}, {"total_qty", "10"}, {"po_time", "10:00:00"}, {"source_pdf", "/x/a.pdf"}})},
        {2, detail({{"po_number", "AB-1"}, {"total_qty", "10"}, {"po_time", "11:00:00"}, {"source_pdf", "/y/a.pdf"}})},
        {3, detail({{"po_number", "AB-1"}, {"total_qty", "12"}, {"po_time", "11:00:00"}, {"source_pdf", "/y/a.pdf"}})},
    };
    // Captures the map by reference, so the erasures further down change what later reports can
    // read. An id without a detail gives nullopt.
    auto read = [&](std::int64_t id) -> std::optional<Record> {
        auto it = details.find(id);
        return it == details.end() ? std::nullopt : std::optional<Record>(it->second);
    };
    // Asking for the middle version still reports the whole history of its number. The PDF's
    // folder changes between versions 1 and 2, but the name a.pdf does not, so only the time is
    // listed. The headers hold no po_date, hence the "-" in the Previous and Current lines.
    EXPECT_EQ(build_po_history_report(2, versions, {}, read, texts),
              "PO Number: AB-1\nVersions: 3\n\n"
              "Version 2 vs Version 1\nPrevious: - | a.pdf | 10:00:00\nCurrent:  - | a.pdf | 11:00:00\n"
              "Header - PO Time: '10:00:00' -> '11:00:00'\n\n"
              "Version 3 vs Version 2\nPrevious: - | a.pdf | 11:00:00\nCurrent:  - | a.pdf | 11:00:00\n"
              "Header - Total Qty: '10' -> '12'");

    // Order 9 is the only version of its number, so there is nothing to compare.
    EXPECT_EQ(build_po_history_report(9, versions, {}, read, texts),
              "This PO does not have more than one saved version yet.");
    // A listed version whose detail cannot be read is left out and does not fail the report.
    // Versions 1 and 2 remain with equal details, which gives the "no differences" answer.
    details.erase(3);
    details[2] = details[1];
    EXPECT_EQ(build_po_history_report(1, versions, {}, read, texts), "No differences found across saved PO versions.");
    // Three versions are still listed but only one can be read, so the answer is the same as for a
    // PO with a single version.
    details.erase(2);
    EXPECT_EQ(build_po_history_report(1, versions, {}, read, texts),
              "This PO does not have more than one saved version yet.");
    // An id that is not among the versions is an error, not an empty report.
    EXPECT_THROW(build_po_history_report(404, versions, {}, read, texts), PoHistoryError);
}
