#pragma once
// The purchase-order reader: one purchase-order PDF of the buyer's form in,
// one PurchaseOrderRecord out, or a POParseError whose message is for the user.
// Pure: no user interface, storage or threads of its own.
#include "core/errors.h"
#include "core/record.h"

#include <string>
#include <vector>

namespace moravel::docs::pdf {
class PdfDocument;
struct PdfTable;
}  // namespace moravel::docs::pdf

namespace moravel::readers {

class POParseError : public AppError {
public:
    using AppError::AppError;
};

// A map of text values (and `items`, the list of line items).
using PurchaseOrderRecord = Record;
// Twelve text values: sku, mfg_style, mfg_color, size_desc, description, upc,
// cost_unit, comp, retail, pack_qty, total_packs, total_units.
using PurchaseOrderLineItem = Record;

// Reads the file at `pdf_path`. Fails with POParseError when the document does
// not have the form's shape, or with docs::pdf::PdfError when the file cannot
// be opened or read.
PurchaseOrderRecord parse_purchase_order(const std::string& pdf_path);

// The document code ("RazudoViruvizaRE-" and what follows it) from the first
// page whose text has one; "" when none does. The path form opens and closes
// the file itself (PdfError when it cannot).
std::string extract_simple_domestic_pt(const std::string& pdf_path);
std::string find_simple_domestic_pt(const docs::pdf::PdfDocument& pdf);

// Parts of the reading that are worth checking on their own.
// Line items recognised by the shape of their rows, over the first table of
// each page from page 3 on; never fails.
std::vector<PurchaseOrderLineItem> parse_item_rows_from_tables(const std::vector<const docs::pdf::PdfTable*>& tables);
// total_packs_ordered, total_units, total_cost and total_qty from the page texts.
Record extract_summary_totals(const std::vector<std::string>& texts);
// No-break spaces as blanks, runs of blanks and tabs as one, no blanks around
// line breaks, no white space at the ends.
std::string clean_text(std::string_view text);

}  // namespace moravel::readers
