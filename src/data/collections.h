#pragma once
// The collection registry (the buyer's three-letter style prefixes) on the
// data source, and the cached style-season and style-parent lookups.
#include "core/record.h"
#include "data/context.h"
#include "domain/common/collections.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace moravel::data {

class MainUiCache;
using RecordList = std::vector<Record>;

struct CollectionRegistryLoad {
    Json rows;
    // Read from the local store after the server's read failed: never save
    // it back over the server's registry.
    bool local_fallback = false;
};
CollectionRegistryLoad load_collection_registry_from_source(const DataContext& ctx);
// Normalises and stores the rows; a failed send is raised.
Json save_collection_registry_to_source(const DataContext& ctx, const Json& rows);
std::set<std::string> get_active_collection_prefixes(const DataContext& ctx);
std::string get_style_buyer(const DataContext& ctx, const Json& style_code);


// The in-memory lists the style lookups look through (any may be absent).
struct StyleLookupSources {
    const RecordList* tech_pack_rows = nullptr;
    const RecordList* tech_pack_library = nullptr;
    const RecordList* costing_items = nullptr;
    const RecordList* sample_rows = nullptr;
    const RecordList* samples_data = nullptr;
    bool startup_preload_running = false;
};

// The two cached lookups of the application (user-interface thread only).
class StyleLookups {
public:
    // `load_tech_pack_library` reads the tech-pack records from the data
    // source; it is called only when the memory and the cache know nothing.
    StyleLookups(const MainUiCache* cache, std::function<RecordList()> load_tech_pack_library);

    const std::map<std::string, std::string>& build_cached_style_parent_lookup(const StyleLookupSources& sources);
    std::string get_style_parent_summary(const StyleLookupSources& sources, const Json& style_code);
    const std::map<std::string, std::string>& build_cached_style_season_lookup(const StyleLookupSources& sources);
    std::string get_style_season(const StyleLookupSources& sources, const Json& style_code);
    void invalidate_style_season_lookup_cache();

private:
    // None when it was not read (the start-up preload runs, no reader, a failed read).
    std::optional<RecordList> library_from_source(const StyleLookupSources& sources) const;
    const std::map<std::string, std::string>& finish_lookup(std::optional<std::map<std::string, std::string>>& cached,
                                                            std::map<std::string, std::string>& lookup,
                                                            const StyleLookupSources& sources,
                                                            const std::function<void(const Record&)>& add_from_library);

    const MainUiCache* cache_;
    std::function<RecordList()> load_tech_pack_library_;
    std::optional<std::map<std::string, std::string>> season_lookup_;
    std::optional<std::map<std::string, std::string>> parent_lookup_;
    std::map<std::string, std::string> scratch_;
};

}  // namespace moravel::data
