#pragma once
// One list of records kept by the server (its endpoint, or for a server that
// lacks the endpoint, one of its app settings): the load,
// the save guarded against fallback rows, and the write-back that asks for the
// image sync after a load. Each feature describes its list once.
#include "core/record.h"
#include "data/context.h"

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace moravel::data {

using RecordList = std::vector<Record>;

// A list as read; `local_fallback` marks the setting's rows read after the
// endpoint failed: they must never be written over the server's.
struct ListRead {
    ListRead(RecordList rows = {}, bool local_fallback = false, bool from_server = false)
        : rows(std::move(rows)), local_fallback(local_fallback), from_server(from_server) {}

    RecordList rows;
    bool local_fallback = false;
    bool from_server = false;  // read from the server's endpoint or setting
};

struct ListSource {
    const char* setting_key;  // the server's app setting when it lacks the endpoint
    std::function<RecordList(const Json&)> normalize;
    std::function<RecordList(const Record& settings)> fetch;
    std::function<RecordList(const Record& settings, const RecordList& rows)> send;
    // The refusal of a save of rows marked `local_fallback` while a server is in use.
    std::string stale_message;
    // When the endpoint fails for another reason than being missing, read the
    // setting too and mark that list stale; else the failure is raised.
    bool setting_after_any_failure = false;
    int min_timeout_seconds = 0;  // of the save's requests
};

// The endpoint's list; on "HTTP 404" (or any failure, see above) the setting's.
// When the server gives neither, the endpoint's failure is raised: the caller
// keeps what it showed. A context without a server raises an AppError.
ListRead load_list_from_source(const DataContext& ctx, const ListSource& source);

// Rows marked as a local fallback are refused; `outgoing` (uploads, compaction) turns the rows
// into what the server gets, and only a server without the endpoint gets them
// in its setting: a time-out or a 5xx is raised and writes nothing.
RecordList save_list_to_source(const DataContext& ctx, const ListSource& source, const ListRead& read,
                               const std::function<RecordList(RecordList)>& outgoing = {});

// After a load from the server (not a stale one): when rows still wait for their images, saves
// the list once (never two such saves at a time) so that the sync is asked
// for. A failed save leaves the rows as read.
void write_back_for_image_sync(std::atomic<bool>& running, ListRead& read,
                               const std::function<bool(const Record&)>& needs_image_sync,
                               const std::function<RecordList(const ListRead&)>& save);

}  // namespace moravel::data
