#pragma once
// The record gateways of purchase orders and costing imports: each call goes to
// the server (the local server ensured first in local mode) or to the local
// store, with fixed fallbacks. Reads fall back silently; writes report the
// server's failure unchanged.
#include "core/record.h"
#include "data/context.h"
#include "data/gateways.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace moravel::data {

class UploadIssueNotes;

// Rows per page of the server's order list; the list is read to its end.
inline constexpr long long ORDER_FETCH_LIMIT = 5000;

// The costing steps that live with the shared-file uploads and the worksheet
// extra-field store. A step left empty runs the real one; tests put their own.
struct CostingSourceHooks {
    // A deep copy of the payload with its images uploaded (server side only).
    std::function<Record(const Record&)> prepare_payload_for_source;
    // The server's import list completed with the remembered extra fields.
    std::function<RecordList(RecordList)> enrich_imports;
    // Remembers the extra fields of a worksheet payload sent to the server.
    std::function<void(const Record&)> remember_worksheet_extra_fields;
    // Where failed image uploads are noted; none shows nothing.
    UploadIssueNotes* upload_notes = nullptr;
};

// The detail's header status as a workflow status ("draft" by default, from
// the stored reader record when the column is empty) and its active flag.
Record normalize_order_detail_payload(Record detail);

// Every stored version, newest first (created_at, then id, descending): the
// server's list read page by page to its end; a failed read is raised.
RecordList fetch_order_records_from_source(const DataContext& ctx);
std::optional<Record> fetch_order_detail_from_source(const DataContext& ctx, std::int64_t order_id);

struct PurchaseOrderPushResult {
    std::int64_t order_id = 0;
    // The store holds this content already under order_id; nothing was stored.
    bool duplicate = false;
};
// Stores a version where orders are stored, which also decides duplicates.
// Trims the record's po_number in place before anything else.
PurchaseOrderPushResult store_purchase_order_in_source(const DataContext& ctx, Record& record);
// One record's store of a batch: its result, or what it failed with.
struct PurchaseOrderStoreOutcome {
    PurchaseOrderPushResult result;
    std::exception_ptr failure;
};
// store_purchase_order_in_source for each record, in order, with one request
// to the server; one outcome each. A server that refuses the batch as a whole
// (one without batches, say) gets the records one at a time.
std::vector<PurchaseOrderStoreOutcome> store_purchase_orders_in_source(const DataContext& ctx,
                                                                       std::vector<Record>& records);
// store_purchase_order_in_source's order id.
std::int64_t push_purchase_order_to_source(const DataContext& ctx, Record& record);
// Overwrites the stored version `order_id` with the whole record while the
// stored version is still the one read (`read_updated_at`, the header's
// updated_at as read); one saved since fails as a conflict (edit_conflicts_of
// names updated_at). A version that is gone fails with "Purchase order {id}
// was not found." (after "HTTP 404: " from the server). Edits of fields go
// through patch_purchase_order_in_source.
std::int64_t update_purchase_order_in_source(const DataContext& ctx, std::int64_t order_id, Record& record,
                                             std::string_view read_updated_at);
// The fields of `changed` (status, is_active, header fields) stored over the
// values the editor read (`header`, the order's stored header as read): only
// they are sent, each with its base. Returns the stored order detail; a value
// another user changed meanwhile throws (edit_conflicts_of names it, and
// edit_conflict_stored_record gives the stored detail); a missing order throws.
Record patch_purchase_order_in_source(const DataContext& ctx, std::int64_t order_id, const Record& header,
                                      const Record& changed);
// The status and active flag of a stored version changed from the values the
// editor read (`header`, the order's stored header); nothing else of the order
// is sent. Returns the stored order detail; a value another user changed
// meanwhile throws (edit_conflicts_of names it); a missing order throws.
Record patch_purchase_order_status_in_source(const DataContext& ctx, std::int64_t order_id, const Record& header,
                                             std::string_view status, bool active);
std::optional<Record> update_purchase_order_source_file_from_source(const DataContext& ctx, std::int64_t order_id,
                                                                    std::string_view source_file = "");
void delete_purchase_order_from_source(const DataContext& ctx, std::int64_t order_id);

RecordList fetch_costing_imports_from_source(const DataContext& ctx, const CostingSourceHooks& hooks = {});
std::int64_t push_costing_import_to_source(const DataContext& ctx, const Record& payload,
                                           const CostingSourceHooks& hooks = {});
// {costing_import_id, inserted_rows, skipped_duplicate_rows}.
Record push_costing_worksheet_import_to_source(const DataContext& ctx, Record& payload,
                                               const CostingSourceHooks& hooks = {});
std::int64_t update_costing_worksheet_row_in_source(const DataContext& ctx, std::string_view source_workbook,
                                                    std::string_view source_sheet, const Json& source_row_number,
                                                    const Record& updates);
// Each key: a map (collection, season, style_code[, worksheet fields]) or a triple.
void delete_costing_styles_from_source(const DataContext& ctx, const Json& style_keys);

}  // namespace moravel::data
