#pragma once
// The tech-pack module's load, run on a worker: reads the hidden styles, the
// costing imports, the tech-pack library, the sample records, the stored
// orders, the registry and the latest editors through the data source, and
// builds the costing rows and every list row from those copies. It changes
// no application state; the page applies the result.
#include "core/record.h"
#include "domain/techpack/rows.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace moravel::domain::costing {
class CostingReadShare;
}

namespace moravel::domain::techpack {

struct TechPackLoadResult {
    Records costing_imports;
    Json costing_data;  // null without imports
    std::vector<CostingRowPtr> costing_items;
    std::vector<RecordPtr> library;
    std::set<std::string> hidden_styles;
    TechPackRows rows;
    LatestSampleTypes latest_sample_types;
    std::set<std::string> active_prefixes;
    Record latest_users = Record::object();
    // The rows as the cache entry stores them, copied on the worker.
    std::shared_ptr<const Records> cache_rows;
};

// What the module's cache entry is written from: copies and shared records,
// so the writer thread needs nothing of the page.
struct TechPackCacheSnapshot {
    Json costing_data;
    std::vector<CostingRowPtr> costing_items;
    std::vector<RecordPtr> library;
    std::set<std::string> hidden_styles;
    std::shared_ptr<const Records> rows;  // tech_pack_row_cache_json of each row
};
// The "tech_pack" cache entry's payload.
Record tech_pack_cache_payload(const TechPackCacheSnapshot& snapshot);
// The rows of a cache entry's payload, sharing the entry's library records;
// none when the payload holds no rows.
struct TechPackCachedRows {
    std::vector<RecordPtr> library;
    TechPackRows rows;
};
std::optional<TechPackCachedRows> tech_pack_rows_from_cache_payload(const Record& payload);

// The row context of single-style rebuilds after a load: its records, costing
// rows, registry, sample types and latest editors.
RowContext row_context_of(const TechPackLoadResult& loaded, const TextFn& text);
// The time a record was last stored ("updated_at", else "last_updated").
std::string tech_pack_record_stamp(const Record& record);

// Groups the imports' items into costing rows and fills the costing data set.
void build_costing_snapshot(TechPackLoadResult& result, const std::set<std::string>& active_prefixes,
                            const Record& latest_users, const TextFn& text);
// The purchase-order list rows of stored versions: the latest version of
// each PO, one row per style.
Records order_rows_of_versions(const Records& order_records);
// Every stored version of any status that lists one of `styles`, by style:
// {STYLE: [{order_id, po_number}, ...]}, newest version first.
Record order_links_by_style(const Records& order_records, const std::vector<std::string>& styles);
// The display name of a record's latest editor in the stored map, "" when none.
std::string latest_user_in(const Record& latest_users, std::string_view scope, std::string_view key);


}  // namespace moravel::domain::techpack
