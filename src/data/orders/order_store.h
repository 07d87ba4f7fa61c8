#pragma once
// The purchase-order rows of the session: one row per order and style of each
// PO's latest version, as the order list shows them, shared by every page and
// window that lists or reads orders. Rows are keyed by their display id
// ("order id" or "order id::style"). The order list's load hands its rows
// over (replace); the edit, import, quick status and delete hand over what
// the server answered (upsert, remove). A read of a store no page has loaded
// reads the orders through the server API as the list's load does.
#include "core/list_helpers.h"
#include "core/record.h"
#include "data/context.h"
#include "data/record_stores.h"
#include "domain/orders/versions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace moravel::data {
class MainUiCache;
}

namespace moravel::data::orders {

// The display row's own style's size range and scale, as [range, scale]: a
// row of one style of a several-style order shows the sizes of its lines only.
inline constexpr const char* ROW_SIZES_FIELD = "po_row_sizes";
// The field the store keys its rows by.
inline constexpr const char* ORDER_ROW_ID_FIELD = "po_display_row_id";

// The cache entry of the order list (enriched versions and the rows made of them).
inline constexpr const char* ORDER_CACHE_KEY = "purchase_order";

// What one read of the order list looks up besides the stored versions.
struct OrderListRead {
    // Seasons of styles known in memory, by normalised style code; others are looked up.
    std::map<std::string, std::string> known_seasons;
    bool startup_preload_running = false;
    const MainUiCache* cache = nullptr;  // the look-ups' cache; none: they read the source
    std::function<bool()> stopped;       // ends the build early (the program closes)
};

// One read's look-ups (buyer, latest editor, season), each read once; on one worker.
class OrderListReader {
public:
    OrderListReader(const DataContext& ctx, OrderListRead read);
    ~OrderListReader();
    OrderListReader(const OrderListReader&) = delete;
    OrderListReader& operator=(const OrderListReader&) = delete;

    // The lists of versions as stored (enriched here).
    domain::orders::OrderLists from_source(domain::orders::Records source);
    // The same lists without their versions: the display rows take the versions' values.
    domain::orders::OrderLists display_lists_from_source(domain::orders::Records source);
    // The lists of versions enriched before (a cache entry): rows made again with fresh seasons.
    domain::orders::OrderLists from_enriched(domain::orders::Records versions);
    // Enriched copies of stored versions (an import's new ones).
    domain::orders::Records enrich(const domain::orders::Records& source);
    // Every style's season the read looked up.
    const std::map<std::string, std::string>& seasons() const;
    const domain::orders::SeasonLookup& season_of() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The objects of a list of a cache entry.
domain::orders::Records order_records_of(const Json& list);

// Every stored version through the server API, newest first, and the list's
// display rows of them (the read of the store): the versions are left out.
domain::orders::OrderLists read_order_lists(const DataContext& ctx, OrderListReader& reader);

// A stored version as the order list reads it, from its detail (header and
// lines): the header with the style summary of its lines.
Record version_row_of_detail(const Record& detail);

// Versions newest first (created_at, then id, descending), as the list reads them.
void sort_versions_newest_first(domain::orders::Records& versions);

// The stored versions of these ids as the order list reads them (enriched),
// each read through the server API (ids the server no longer knows are left
// out), and the seasons of their styles as the list's read looks them up.
struct StoredVersions {
    domain::orders::Records versions;
    std::map<std::string, std::string> seasons;
};
StoredVersions read_stored_versions(const DataContext& ctx, const std::vector<std::int64_t>& ids,
                                    OrderListRead read = {});

// The lists as rows of the store: each display row takes its own sizes.
std::vector<Record> order_store_rows(domain::orders::OrderLists lists);

// The digits of store rows' PO numbers that a PO-number filter compares, made
// once per row while the rows stay: a list asks them of every row at every
// search. `clear` when the rows read change (a row's address may be reused).
class OrderNumberDigits {
public:
    const std::string& of(const Record& row) const;
    // po_filter_match over the kept digits; a filter of another field asks none.
    std::optional<bool> match(const Record& row, const ListFilter& filter) const;
    void clear() { digits_.clear(); }

private:
    mutable std::unordered_map<const Record*, std::string> digits_;
};

class PurchaseOrderStore : public RecordStore {
public:
    explicit PurchaseOrderStore(const StoreRuntime& runtime);

    // The cache whose entry answers first when the store loads itself, and
    // whose look-ups its reads use (none: no cache answer). It outlives the store.
    void use_cache(const MainUiCache* cache);

    // The rows of these orders (by base order id), in store order.
    std::vector<StoredRecord> rows_of_orders(const std::set<std::int64_t>& order_ids) const;
    // The display ids of these orders' rows.
    std::vector<std::string> ids_of_orders(const std::set<std::int64_t>& order_ids) const;
    // Copies of the rows, in store order (for callers that keep a vector).
    std::vector<Record> copies() const;
    // The rows of the orders in `order_ids` replaced by `rows` (which come from a change of those
    // orders): rows no longer made leave, the others are upserted.
    void replace_orders(const std::set<std::int64_t>& order_ids, std::vector<Record> rows);

private:
    struct Hooks;
    PurchaseOrderStore(const StoreRuntime& runtime, std::shared_ptr<Hooks> hooks);
    std::shared_ptr<Hooks> hooks_;
};

}  // namespace moravel::data::orders
