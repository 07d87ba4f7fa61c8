#pragma once
// Purchase orders and costing.
#include "core/record_edits.h"
#include "net/operations_common.h"

#include <optional>
#include <string>
#include <string_view>

namespace moravel::net {

RecordList fetch_orders(const ServerSettings& settings, long long limit = 5000);
// One page of the order list (limit kept within 1..5000) after the cursor of
// the page before (none: the first); next_cursor is empty after the last page.
struct OrderPage {
    RecordList items;
    std::string next_cursor;
};
OrderPage fetch_order_page(const ServerSettings& settings, long long limit, std::string_view cursor = "");
// Every stored version, page by page to the end.
RecordList fetch_all_orders(const ServerSettings& settings, long long page_size = 5000);
// POST /api/orders/{id}/patch with the cells of `status`, `is_active` and
// header fields; returns the stored order detail. A conflict throws
// ApiStatusError 409 with its fields.
Record patch_purchase_order(const ServerSettings& settings, long long order_id, const RecordEdits& edits);
// POST /api/orders/{id}/update with `order` and `updated_at`, the stamp of the
// version as it was read: overwrites that stored version while it is still
// the one read (else 409 naming updated_at).
Record update_purchase_order(const ServerSettings& settings, long long order_id, const Record& purchase_order,
                             std::string_view read_updated_at);
std::optional<Record> fetch_order_detail(const ServerSettings& settings, long long order_id);
Record import_purchase_order(const ServerSettings& settings, const Record& purchase_order);
// POST /api/orders/import-batch with `orders` (a list of order records,
// lent: they are back in it when this returns or throws). The reply's
// `results` hold one entry per order, in order: `order_id` and `duplicate`,
// or the `status` and `detail` the order was refused with.
Record import_purchase_orders(const ServerSettings& settings, Json& orders);
Record update_purchase_order_source_file(const ServerSettings& settings, long long order_id,
                                         std::string_view source_pdf = "");
Record delete_purchase_order(const ServerSettings& settings, long long order_id);
RecordList fetch_costing_imports(const ServerSettings& settings);
Record import_costing(const ServerSettings& settings, const Json& costing_payload);
Record import_costing_worksheet(const ServerSettings& settings, const Json& costing_payload);
// `source_row_number`: a number or a numeric text; 0 when empty.
Record update_costing_worksheet_row(const ServerSettings& settings, std::string_view source_workbook,
                                    std::string_view source_sheet, const Json& source_row_number,
                                    const Record& updates);
// Each key: an object passes unchanged; a triple [collection, season,
// style_code] becomes that object (missing values empty).
Record delete_costing_styles(const ServerSettings& settings, const Json& style_keys);

}  // namespace moravel::net
