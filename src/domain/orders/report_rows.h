#pragma once
// The report field catalogue of the list modules, the one label per field key,
// and the report rows of purchase orders (one per ticked list row, or one per
// line item when an item field is chosen).
#include "core/record.h"
#include "core/text_catalog.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::orders {

struct ReportField {
    std::string_view key;
    std::string_view text_key;
};

extern const std::vector<ReportField> PURCHASE_ORDER_REPORT_FIELDS;  // 46
extern const std::vector<ReportField> COSTING_REPORT_FIELDS;         // 32
extern const std::vector<ReportField> TECH_PACK_REPORT_FIELDS;       // 28
extern const std::vector<ReportField> SAMPLES_REPORT_FIELDS;         // 32
extern const std::vector<ReportField> BOM_REPORT_FIELDS;             // 23
// Report field key -> line-item field (item_sku -> sku, ...), in order.
extern const std::vector<std::pair<std::string_view, std::string_view>> LINE_ITEM_REPORT_FIELD_MAP;

// The field keys a scope offers ("all": every key of the five lists once).
std::vector<std::string> report_field_keys(std::string_view scope);
// The text key of a field's label: the first list that holds it, else the
// common keys, else the key itself.
std::string report_field_text_key(std::string_view field_key);
std::string report_field_label(std::string_view field_key, const TextCatalog& texts);

// A chosen field is one of the twelve line-item fields.
bool selected_report_uses_line_items(const std::vector<std::string>& selected_fields);

// A value as a report cell: texts with CR as a blank and LF as " | ",
// trimmed, "-" when empty, else their display form; missing "-"; other
// values unchanged.
Json report_display_value(const Json& value);
Record normalize_report_record(const Record& row);

// Purchase-order report rows of ticked list rows. In line-item mode each
// order's detail is read once per call, however many style rows it has.
using OrderDetailReader = std::function<std::optional<Record>(std::int64_t order_id)>;
std::vector<Record> build_purchase_order_export_rows(const std::vector<Record>& list_rows, bool line_item_mode,
                                                     const OrderDetailReader& read_detail);

}  // namespace moravel::domain::orders
