#pragma once
// The tech-pack records of the session (the library the tech-pack list is
// built from), one row per style, keyed by the record's style code. The
// module's load hands over the records it read; the store's own load, for a
// reader that comes before the page, reads the same library through the
// server API, the cache's copy first. Hidden styles stay in the store: hiding
// a style is the list's business, and the records stay on the server.
#include "data/record_stores.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::data::techpack {

// A style's record with the season and collection texts the other lists show for it.
struct TechPackStyleRow {
    StoredRecord record;
    std::string season;
    std::string collection;
};

class TechPackStore : public RecordStore {
public:
    // The records of a cache entry, read on the worker; none: no entry.
    using CacheReader = std::function<std::optional<Rows>()>;

    explicit TechPackStore(const StoreRuntime& runtime);

    // Where the store's own load finds the cache's answer (set once, by the module).
    void read_cache_with(CacheReader reader);

    // Records the server stored (another module's write): each replaces its style's row, keyed
    // by its normalised style code, or is added.
    void take_stored(const std::vector<Record>& records);

    // The record of a style code in any spelling ("ab-1" finds "AB1"), held by `rows`
    // (records keep their style code normalised, as the library's read gives it).
    static const Record* find_style(const Snapshot& rows, std::string_view style_code);
    // The style's record in `rows` with its season and collection; none without a record.
    static std::optional<TechPackStyleRow> style_row(const Snapshot& rows, std::string_view style_code);
    // The picture of the style's record in `rows`, trimmed; "" without a record or a picture.
    static std::string style_image_path(const Snapshot& rows, std::string_view style_code);
    // The same in the rows now, copied; none without a record.
    std::optional<Record> style_record(std::string_view style_code) const;

    // What the store reads: the library through the data source (the server API).
    static Rows read_library(const DataContext& ctx);
    // The library records of a tech-pack cache entry's payload; none without them.
    static std::optional<Rows> library_of_cache_payload(const Record& payload);

private:
    struct CacheHook {
        std::mutex mutex;
        CacheReader reader;
    };
    TechPackStore(const StoreRuntime& runtime, std::shared_ptr<CacheHook> cache);
    std::shared_ptr<CacheHook> cache_;
};

// The season display of each style the records give one
// (tech_pack_record_season_display), by normalised style code: the season the
// other lists (orders, costing) show for a style. The first record of a style wins.
std::map<std::string, std::string> tech_pack_style_seasons(const RecordSnapshot& rows);
// The same over the records of these ids alone (a change note's).
std::map<std::string, std::string> tech_pack_style_seasons(const RecordSnapshot& rows,
                                                           const std::vector<std::string>& ids);

}  // namespace moravel::data::techpack
