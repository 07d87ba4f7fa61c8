#pragma once
// The tech-pack records of the session (the library the tech-pack list is
// built from), one row per style, keyed by the record's style code. The
// module's load hands over the records it read; the store's own load, for a
// reader that comes before the page, reads the same library through the
// server API, the cache's copy first. Hidden styles stay in the store: hiding
// a style is the list's business, and the records stay on the server.
#include "data/record_stores.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::data::techpack {

class TechPackStore : public RecordStore {
public:
    // The records of a cache entry, read on the worker; none: no entry.
    using CacheReader = std::function<std::optional<Rows>()>;

    explicit TechPackStore(const StoreRuntime& runtime);

    // Where the store's own load finds the cache's answer (set once, by the module).
    void read_cache_with(CacheReader reader);

    // The record of a style code in any spelling ("ab-1" finds "AB1"), held by `rows`
    // (records keep their style code normalised, as the library's read gives it).
    static const Record* find_style(const Snapshot& rows, std::string_view style_code);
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

}  // namespace moravel::data::techpack
