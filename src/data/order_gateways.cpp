/*
 * Passes purchase orders and costing imports between the program and the server, and brings
 * replies into the shapes callers expect. Order details go through one normalization, so status
 * and active flag are filled whichever call returned them. A batch of orders is sent in one
 * request and answered by index, falling back to single requests when the server refuses the batch
 * as a whole. Costing payloads are prepared before sending, and their extra fields are remembered
 * once the import has succeeded; hooks can replace the preparing, remembering and enriching steps.
 */
#include "data/order_gateways.h"

#include "core/errors.h"
#include "core/text.h"
#include "data/uploads.h"
#include "data/worksheet_extra.h"
#include "net/server_operations.h"
#include "store/costing_imports.h"
#include "store/purchase_orders.h"

#include <cctype>

namespace moravel::data {

namespace {

std::int64_t reply_integer(const Record& reply, const char* key) {
    // A reply that is no object, lacks the key or holds no readable number gives 0, so callers
    // cannot tell these cases from a real 0.
    if (!reply.is_object() || !reply.contains(key)) return 0;
    auto number = json_number(reply[key]);
    return number ? static_cast<std::int64_t>(*number) : 0;
}

Record prepared_payload(const DataContext& ctx, const CostingSourceHooks& hooks, const Record& payload) {
    // A hook that is set replaces the default step entirely; the upload context is not even built
    // then. The two helpers below follow the same rule.
    if (hooks.prepare_payload_for_source) return hooks.prepare_payload_for_source(payload);
    return prepare_costing_payload_for_source(UploadContext{ctx, hooks.upload_notes}, payload);
}

RecordList enriched(const DataContext& ctx, const CostingSourceHooks& hooks, RecordList rows) {
    if (hooks.enrich_imports) return hooks.enrich_imports(std::move(rows));
    Json imports = Json::array();
    // The default enrichment takes one JSON array, so the rows are moved into it and its result is
    // moved back into a list.
    for (auto& row : rows) imports.push_back(std::move(row));
    RecordList out;
    for (auto& row : enrich_costing_ws_imports_with_extra_fields(ctx, imports)) out.push_back(std::move(row));
    return out;
}

void remember_extra_fields(const DataContext& ctx, const CostingSourceHooks& hooks, const Record& prepared) {
    if (hooks.remember_worksheet_extra_fields) hooks.remember_worksheet_extra_fields(prepared);
    else remember_costing_ws_extra_fields(ctx, prepared);
}

}  // namespace

Record normalize_order_detail_payload(Record detail) {
    if (!detail.is_object()) return detail;
    // A detail without a header object is returned untouched, with no defaults added.
    if (!detail.contains("header") || !detail["header"].is_object()) return detail;
    Record& header = detail["header"];
    Json status = header.value("status", Json());
    // The header's own status wins; the copy inside "raw_json" is read just when it is blank. A
    // header with status " " and raw_json {"status": "approved"} goes on with "approved".
    if (trim(json_text(status)).empty()) {
        Record stored = parse_record_json(record_text(header, "raw_json"));
        status = stored.value("status", Json());
    }
    // "draft" and true are the fallbacks given to the two parsers for a status or flag that is
    // missing.
    header["status"] = normalize_workflow_status(status, "draft");
    header["is_active"] = parse_active_flag(header.value("is_active", Json()), true);
    return detail;
}

// ---- Purchase orders ----

RecordList fetch_order_records_from_source(const DataContext& ctx) {
    Record server = ctx.record_server();
    RecordList rows;
    rows = net::fetch_all_orders(server, ORDER_FETCH_LIMIT);
    RecordList plain;
    plain.reserve(rows.size());
    // Entries that are not objects are dropped before the sort, which then sees records alone.
    for (auto& row : rows)
        if (row.is_object()) plain.push_back(std::move(row));
    // Pages come by id; the list is read newest first, as the store lists it.
    store::sort_order_records_newest_first(plain);
    return plain;
}

std::optional<Record> fetch_order_detail_from_source(const DataContext& ctx, std::int64_t order_id) {
    Record server = ctx.record_server();
    try {
        auto detail = net::fetch_order_detail(server, order_id);
        if (!detail) return std::nullopt;  // the server does not know the order
        return normalize_order_detail_payload(*detail);
    } catch (const std::exception& error) {
        // An unknown order can show up as an empty answer or as a 404, and both become an empty
        // optional. Other errors go on to the caller.
        if (is_http_error(error, 404)) return std::nullopt;
        throw;
    }
}

PurchaseOrderPushResult store_purchase_order_in_source(const DataContext& ctx, Record& record) {
    // The trimmed number is written into the caller's own record, and it stays there even if the
    // import throws.
    if (record.is_object() && record.contains("po_number")) record["po_number"] = trim(json_text(record["po_number"]));
    Record reply = net::import_purchase_order(ctx.record_server(), record);
    bool duplicate = reply.is_object() && parse_active_flag(reply.value("duplicate", Json(false)), false);
    // An order_id of 0 means that the reply held no readable id; a missing "duplicate" counts as
    // false.
    return {reply_integer(reply, "order_id"), duplicate};
}

std::vector<PurchaseOrderStoreOutcome> store_purchase_orders_in_source(const DataContext& ctx,
                                                                       std::vector<Record>& records) {
    // One outcome per record, at the same index throughout; each ends with either a result or a
    // failure.
    std::vector<PurchaseOrderStoreOutcome> outcomes(records.size());
    auto one_at_a_time = [&] {
        for (std::size_t i = 0; i < records.size(); ++i) {
            // The exception is caught inside the loop, so one refused order does not keep the
            // later ones from being sent.
            try {
                outcomes[i].result = store_purchase_order_in_source(ctx, records[i]);
            } catch (...) {
                outcomes[i].failure = std::current_exception();
            }
        }
    };
    if (records.empty()) return outcomes;
    // The result is not used. An exception from this call leaves the function directly instead of
    // landing in the outcomes, and it comes before any record has been moved away.
    ctx.record_server();
    Json orders = Json::array();
    orders.get_ref<Json::array_t&>().reserve(records.size());
    for (auto& record : records) {
        if (record.is_object() && record.contains("po_number")) record["po_number"] = trim(json_text(record["po_number"]));
        // Records are moved, not copied, so until take_back runs the caller's vector holds emptied
        // values.
        orders.push_back(std::move(record));
    }
    // Has to run on each way out after the move, and before one_at_a_time, which reads the records
    // again.
    auto take_back = [&] {
        for (std::size_t i = 0; i < records.size(); ++i) records[i] = std::move(orders[i]);
    };
    Record reply;
    try {
        reply = net::import_purchase_orders(ctx.server_settings(), orders);
    } catch (const net::ApiStatusError&) {
        // The server answered but took no order: each gets its own answer.
        take_back();
        one_at_a_time();
        return outcomes;
    } catch (...) {
        // Here it is not known whether the server stored anything, so the orders are not sent
        // again. All outcomes share the same exception.
        take_back();
        for (auto& outcome : outcomes) outcome.failure = std::current_exception();
        return outcomes;
    }
    take_back();
    auto results = reply.is_object() ? reply.find("results") : reply.end();
    // Results are matched to records by index alone, so three records answered by two results
    // cannot be assigned, and all of them are marked as failed.
    if (!reply.is_object() || results == reply.end() || !results->is_array() || results->size() != records.size()) {
        auto failure = std::make_exception_ptr(net::ServerFailure("The server answered the import of " +
                                                                  std::to_string(records.size()) +
                                                                  " orders without a result for each."));
        for (auto& outcome : outcomes) outcome.failure = failure;
        return outcomes;
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Json& result = (*results)[i];
        // A "status" member marks a refused order: {"status": 409, "detail": "exists"} becomes an
        // ApiStatusError with 409 and that text. An unreadable status is taken as 500.
        if (result.is_object() && result.contains("status")) {
            auto status = json_number(result["status"]);
            std::string detail = result.contains("detail") ? json_text(result["detail"]) : std::string();
            outcomes[i].failure =
                std::make_exception_ptr(net::ApiStatusError(status ? static_cast<int>(*status) : 500, detail));
            continue;
        }
        bool duplicate = result.is_object() && parse_active_flag(result.value("duplicate", Json(false)), false);
        outcomes[i].result = {reply_integer(result, "order_id"), duplicate};
    }
    return outcomes;
}

std::int64_t push_purchase_order_to_source(const DataContext& ctx, Record& record) {
    // The duplicate flag is dropped here; callers who need it use store_purchase_order_in_source.
    return store_purchase_order_in_source(ctx, record).order_id;
}

std::int64_t update_purchase_order_in_source(const DataContext& ctx, std::int64_t order_id, Record& record,
                                             std::string_view read_updated_at) {
    // The `updated_at` the caller read goes along with the record; the result is 0 when the reply
    // names no order.
    return reply_integer(net::update_purchase_order(ctx.record_server(), order_id, record, read_updated_at),
                         "order_id");
}

namespace {

// The field as the user knows it: "Status", "Active", "Vendor Name".
std::string order_field_label(const std::string& key) {
    if (key == "status") return "Status";
    // The general rule below would turn this key into "Is Active".
    if (key == "is_active") return "Active";
    std::string label;
    bool word_start = true;
    // Each underscore becomes a space and the letter after it a capital, so "vendor_name" gives
    // "Vendor Name".
    for (char c : key) {
        if (c == '_') {
            label += ' ';
            word_start = true;
        } else {
            // toupper is undefined for negative values, which a plain char above 127 can be, hence
            // the cast.
            label += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            word_start = false;
        }
    }
    return label;
}

}  // namespace

Record patch_purchase_order_in_source(const DataContext& ctx, std::int64_t order_id, const Record& header,
                                      const Record& changed) {
    // The bases come from the header the user had on screen, not from a fresh read, so the edits
    // state what the user was changing from.
    const Record seen = store::purchase_order_patch_fields(header);
    RecordEdits edits;
    if (changed.is_object())
        for (auto it = changed.begin(); it != changed.end(); ++it)
            edits.cells.push_back(CellEdit{Json::array({it.key()}), seen.value(it.key(), Json()), it.value(),
                                           order_field_label(it.key())});
    std::optional<Record> detail = net::patch_purchase_order(ctx.record_server(), order_id, edits);
    if (!detail) throw AppError("Purchase order " + std::to_string(order_id) + " was not found.");
    return normalize_order_detail_payload(*detail);
}

Record patch_purchase_order_status_in_source(const DataContext& ctx, std::int64_t order_id, const Record& header,
                                             std::string_view status, bool active) {
    const Record seen = store::purchase_order_patch_fields(header);
    Record changed = Record::object();
    const std::string wanted = to_lower_ascii(trim(status));
    // Just real differences become edits. With "approved" seen, a wanted " Approved " is trimmed
    // and lowered to the same text and adds nothing. Both reads rely on
    // purchase_order_patch_fields supplying the keys, because `seen` is const and cannot gain
    // them.
    if (seen["status"] != wanted) changed["status"] = wanted;
    if (seen["is_active"] != active) changed["is_active"] = active;
    // Even without differences the patch call is made, and its answer is the normalized detail.
    return patch_purchase_order_in_source(ctx, order_id, header, changed);
}

std::optional<Record> update_purchase_order_source_file_from_source(const DataContext& ctx, std::int64_t order_id,
                                                                    std::string_view source_file) {
    Record reply = net::update_purchase_order_source_file(ctx.record_server(), order_id, trim(source_file));
    // A reply without an order object gives an empty optional rather than an error.
    if (!reply.contains("order") || !reply["order"].is_object()) return std::nullopt;
    return normalize_order_detail_payload(reply["order"]);
}

void delete_purchase_order_from_source(const DataContext& ctx, std::int64_t order_id) {
    net::delete_purchase_order(ctx.record_server(), order_id);
}

// ---- Costing imports ----

RecordList fetch_costing_imports_from_source(const DataContext& ctx, const CostingSourceHooks& hooks) {
    return enriched(ctx, hooks, net::fetch_costing_imports(ctx.record_server()));
}

std::int64_t push_costing_import_to_source(const DataContext& ctx, const Record& payload,
                                           const CostingSourceHooks& hooks) {
    // The server is obtained before the payload is prepared, so a failure here ends the call
    // before any preparing work is done.
    Record server = ctx.record_server();
    Record reply = net::import_costing(server, prepared_payload(ctx, hooks, payload));
    return reply_integer(reply, "costing_import_id");
}

Record push_costing_worksheet_import_to_source(const DataContext& ctx, Record& payload,
                                               const CostingSourceHooks& hooks) {
    // Called for its possible exception alone, ahead of the preparation; the request below takes
    // the server settings instead.
    ctx.record_server();
    Record prepared = prepared_payload(ctx, hooks, payload);
    Record reply = net::import_costing_worksheet(ctx.server_settings(), prepared);
    // Comes after the import so that a failed one leaves nothing remembered, and uses the prepared
    // payload, which is what the server received.
    remember_extra_fields(ctx, hooks, prepared);
    std::int64_t inserted = 0;
    // The server's count is used whenever the key is present, even if it is 0. Without it the
    // number of items sent stands in: 12 items give 12.
    if (reply.contains("inserted_rows")) {
        inserted = reply_integer(reply, "inserted_rows");
    } else if (prepared.contains("items") && prepared["items"].is_array()) {
        inserted = static_cast<std::int64_t>(prepared["items"].size());
    }
    return Record{{"costing_import_id", reply_integer(reply, "costing_import_id")},
                  {"inserted_rows", inserted},
                  {"skipped_duplicate_rows", reply_integer(reply, "skipped_duplicate_rows")}};
}

std::int64_t update_costing_worksheet_row_in_source(const DataContext& ctx, std::string_view source_workbook,
                                                    std::string_view source_sheet, const Json& source_row_number,
                                                    const Record& updates) {
    Record reply = net::update_costing_worksheet_row(ctx.record_server(), source_workbook, source_sheet,
                                                     source_row_number, updates);
    // A reply without "affected_rows" reads as 0 rows changed.
    return reply_integer(reply, "affected_rows");
}

void delete_costing_styles_from_source(const DataContext& ctx, const Json& style_keys) {
    net::delete_costing_styles(ctx.record_server(), style_keys);
}

}  // namespace moravel::data
