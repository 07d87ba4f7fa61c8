/*
 * Loads and saves a list through its server endpoint, with an app setting standing in where the
 * endpoint is missing. The load marks rows whose origin makes them unfit to be saved, and the save
 * and the write-back both obey that mark. Rows pass through the source's normalize on the way in
 * and again on the way out.
 */
#include "data/list_source.h"

#include "core/errors.h"
#include "data/gateways.h"
#include "data/setting_source.h"
#include "data/run_if_idle.h"
#include "net/server_operations.h"

#include <algorithm>
#include <optional>

namespace moravel::data {

namespace {

Json source_json_list(const RecordList& rows) {
    Json list = Json::array();
    for (const auto& row : rows) list.push_back(row);
    return list;
}

}  // namespace

ListRead load_list_from_source(const DataContext& ctx, const ListSource& source) {
    // Outside the try, so a context without a server raises its own error and no setting is read.
    Record server = ctx.record_server();
    try {
        return {source.normalize(source_json_list(source.fetch(server))), false, true};
    } catch (const net::ServerFailure& error) {
        bool missing = is_http_error(error, 404);
        if (!missing && !source.setting_after_any_failure) throw;
        try {
            auto value = net::fetch_app_setting(server, source.setting_key, Json::array());
            // Only for a server without the endpoint is the setting its own copy.
            return {source.normalize(value ? *value : Json::array()), !missing, true};
        } catch (const net::ServerFailure&) {
        }
        // Neither answered: the endpoint's failure is the answer.
        throw;
    }
}

RecordList save_list_to_source(const DataContext& ctx, const ListSource& source, const ListRead& read,
                               const std::function<RecordList(RecordList)>& outgoing) {
    RecordList rows = source.normalize(source_json_list(read.rows));
    // Refused before outgoing runs, so no upload is made for a save that cannot happen.
    if (read.local_fallback) throw AppError(source.stale_message);
    ctx.record_server();
    if (outgoing) rows = outgoing(std::move(rows));
    Record settings = settings_with_min_timeout(ctx.server_settings(), source.min_timeout_seconds);
    try {
        return source.normalize(source_json_list(source.send(settings, rows)));
    } catch (const std::exception& error) {
        // Only a 404 goes on to the setting; after any other failure the endpoint may exist, and
        // its list must not be split in two.
        if (!is_http_error(error, 404)) throw;
    }
    Json reply = net::save_app_setting(settings, source.setting_key, source_json_list(rows));
    // A reply that is no list still means the save went through, so the rows sent become the
    // result.
    return source.normalize(reply.is_array() ? reply : source_json_list(rows));
}

void write_back_for_image_sync(std::atomic<bool>& running, ListRead& read,
                               const std::function<bool(const Record&)>& needs_image_sync,
                               const std::function<RecordList(const ListRead&)>& save) {
    if (!read.from_server || read.local_fallback || read.rows.empty() || !needs_image_sync) return;
    if (std::none_of(read.rows.begin(), read.rows.end(), needs_image_sync)) return;
    try {
        // The rows are replaced only after the save returns, so an exception leaves them as read.
        run_if_idle(running, [&] { read.rows = save(read); });
    } catch (const AppError&) {
        // The write-back only asks for the image sync; the list read stands.
    }
}

}  // namespace moravel::data
