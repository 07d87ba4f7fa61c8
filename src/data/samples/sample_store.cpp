/*
 * Loads the sample rows from the server and finds those of one style among rows already loaded.
 * The constructor gives RecordStore a loading that runs read_records on a worker and keys the rows
 * by "record_id". Style look-ups work on a snapshot the caller passes in and make no request.
 */
#include "data/samples/sample_store.h"

#include "core/errors.h"
#include "core/style_code.h"
#include "data/gateways.h"
#include "net/server_operations.h"
#include "store/samples.h"

namespace moravel::data::samples {

namespace {

constexpr const char* OLDER_LIST_SETTING = "sample_tracking_records";

RecordStore::Loading sample_store_loading(const StoreRuntime& runtime) {
    // The data pointer is captured by value because the read runs later, when the `runtime`
    // reference may no longer be valid.
    return runtime.loading(
        [data = runtime.data] {
            // A context of the worker's own: a settings change meanwhile does not move this read.
            const std::shared_ptr<DataContext> ctx = data->snapshot();
            return SampleStore::read_records(*ctx);
        },
        {}, "record_id");
}

}  // namespace

SampleStore::SampleStore(const StoreRuntime& runtime) : RecordStore(sample_store_loading(runtime)) {}

RecordStore::Rows SampleStore::read_records(const DataContext& ctx) {
    Record server = ctx.record_server();
    Rows rows;
    try {
        rows = net::fetch_sample_records(server);
    } catch (const net::ServerFailure& error) {
        // A bare throw passes other failures, such as a 500, on with their own type, so the load
        // fails instead of showing an older list.
        if (!is_http_error(error, 404)) throw;
        auto value = net::fetch_app_setting(server, OLDER_LIST_SETTING, Json::array());
        // An absent or malformed setting counts as an empty list, not as a failure.
        Json list = value ? *value : Json::array();
        if (!list.is_array()) list = Json::array();
        rows.assign(list.begin(), list.end());
    }
    Rows records;
    records.reserve(rows.size());
    // Rows from either source take the same normalizing step, so users of the store need not know
    // which one answered. Entries that are not objects are dropped.
    for (const auto& row : rows)
        if (row.is_object()) records.push_back(store::normalize_sample_record(row));
    return records;
}

std::vector<StoredRecord> SampleStore::rows_of_style(const Snapshot& rows, const std::string& style_code) {
    std::vector<StoredRecord> found;
    const std::string code = normalize_style_text(style_code);
    // The blank check matters: without it an empty code would match the rows that have no style at
    // all.
    if (!rows || code.empty()) return found;
    for (const auto& row : rows->rows) {
        std::string own = record_trimmed(*row, "style_code");
        // "style" is consulted when "style_code" is blank; a filled "style_code" decides alone.
        if (own.empty()) own = record_trimmed(*row, "style");
        if (normalize_style_text(own) == code) found.push_back(row);
    }
    return found;
}

}  // namespace moravel::data::samples
