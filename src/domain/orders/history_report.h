#pragma once
// The history of one PO number: each stored version compared with the one
// before it, oldest first, one line per changed header field or line item.
#include "core/errors.h"
#include "core/record.h"
#include "core/text_catalog.h"
#include "domain/orders/report_rows.h"
#include "domain/orders/versions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace moravel::domain::orders {

// The order id matches neither a version nor a list row.
class PoHistoryError : public AppError {
public:
    using AppError::AppError;
};

// "{document code} | {source file name} | {po time}".
std::string version_label(const Record& header);
// A compared value: texts on one line with " | " for line feeds, "-" when empty.
std::string compare_value_text(const Json& value);
std::string po_compare_header_value_text(std::string_view field_key, const Json& value);
// Every key of either header but the store's own, the eleven first.
std::vector<std::string> po_compare_header_fields(const Record& previous, const Record& current);
std::string po_compare_header_field_label(std::string_view field_key, const TextCatalog& texts);
std::string po_compare_item_field_label(std::string_view field_key);
// "SKU {sku}" for a SKU found once in the version, else "Row {n}".
std::map<std::string, Record> po_compare_item_maps(const Json& items);

// The difference lines of two details ({header, items}).
std::vector<std::string> build_po_pair_diff_lines(const Record& previous_order, const Record& current_order,
                                                  const TextCatalog& texts);

// The history text, or the no-versions or no-difference answer. Throws
// PoHistoryError with po_history_need_one when the id is in neither list.
std::string build_po_history_report(std::int64_t order_id, const Records& versions, const Records& display_rows,
                                    const OrderDetailReader& read_detail, const TextCatalog& texts);

}  // namespace moravel::domain::orders
