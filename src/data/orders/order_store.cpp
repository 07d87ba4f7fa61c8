/*
 * Turns purchase order versions into order list rows and keeps these rows in a record store. An
 * OrderListReader holds the look-ups of one read: editors, buyer prefixes and seasons are fetched
 * on first need and reused for later rows. The store's two loaders each build a fresh reader, one
 * over the server's records, the other over cached enriched versions, and both finish in
 * order_store_rows. Single orders take another path: read_stored_versions fetches details by id,
 * reduces each to a version row and enriches it.
 */
#include "data/orders/order_store.h"

#include "core/style_code.h"
#include "core/text.h"
#include "data/collections.h"
#include "data/entity_history.h"
#include "data/main_ui_cache.h"
#include "data/order_gateways.h"
#include "data/tech_pack_source.h"
#include "domain/orders/list_state.h"
#include "store/purchase_orders.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace moravel::data::orders {

namespace orders = domain::orders;

// Anything but an array gives no rows, and elements that are not objects are dropped, so a row's
// index may differ from its place in the list.
orders::Records order_records_of(const Json& list) {
    orders::Records rows;
    if (!list.is_array()) return rows;
    rows.reserve(list.size());
    for (const Json& row : list)
        if (row.is_object()) rows.push_back(row);
    return rows;
}

// The look-up functions capture this state's address, so it must not be copied or moved; the
// reader keeps it on the heap. The context is held by reference and must outlive the reader.
struct OrderListReader::State {
    const DataContext& ctx;
    OrderListRead read;
    StyleLookupSources sources;
    std::unique_ptr<StyleLookups> style_lookups;
    // Seasons by normalized style code, filled by season_of and handed out by seasons(). Empty
    // answers are kept too, so a style without a season is looked up once.
    std::map<std::string, std::string> looked_up;
    // An empty optional means not read yet, which differs from a read that found no prefixes.
    std::optional<std::set<std::string>> prefixes;
    std::optional<LatestEditors> latest;
    orders::SeasonLookup season_of;
    orders::EnrichLookups lookups;

    State(const DataContext& context, OrderListRead options) : ctx(context), read(std::move(options)) {
        sources.startup_preload_running = read.startup_preload_running;
        // The cached look-up reads the tech-pack records only when memory and cache know no season.
        std::function<RecordList()> library_from_source;
        if (read.known_seasons.empty())
            library_from_source = [&data = ctx] { return load_tech_pack_library_from_source(data).rows; };
        style_lookups = std::make_unique<StyleLookups>(read.cache, std::move(library_from_source));
        season_of = [this](const std::string& code) {
            // Normalizing first lets different spellings of a code share one entry. A code that
            // normalizes to nothing has no season and leaves no entry.
            const std::string style = normalize_style_identifier(Json(code));
            if (style.empty()) return std::string();
            if (auto known = looked_up.find(style); known != looked_up.end()) return known->second;
            // A season given by the caller wins; the style look-ups are asked only for styles it
            // lacks.
            auto found = read.known_seasons.find(style);
            std::string season = found != read.known_seasons.end() ? found->second
                                                                   : style_lookups->get_style_season(sources, Json(style));
            looked_up.emplace(style, season);
            return season;
        };
        // The buyer and the latest editor, read once for every row.
        lookups.buyer_of = [this](const std::string& style) {
            if (!prefixes) prefixes = get_active_collection_prefixes(ctx);
            return get_style_buyer(Json(style), *prefixes);
        };
        lookups.latest_user_of = [this](std::int64_t order_id) {
            // A row without a positive order id shows "-" and does not trigger the read of the
            // editors.
            if (order_id <= 0) return std::string("-");
            if (!latest) latest = load_entity_latest_editors_from_source(ctx, "purchase_order");
            return latest->display("purchase_order", std::to_string(order_id));
        };
    }
};

OrderListReader::OrderListReader(const DataContext& ctx, OrderListRead read)
    : state_(std::make_unique<State>(ctx, std::move(read))) {}

OrderListReader::~OrderListReader() = default;

orders::OrderLists OrderListReader::from_source(orders::Records source) {
    return orders::build_order_lists(std::move(source), state_->lookups, state_->season_of, state_->read.stopped);
}

orders::OrderLists OrderListReader::display_lists_from_source(orders::Records source) {
    return orders::build_order_display_lists(std::move(source), state_->lookups, state_->season_of,
                                             state_->read.stopped);
}

// Only the season look-up is passed: enriched versions are not enriched again, so this path reads
// no buyers or editors.
orders::OrderLists OrderListReader::from_enriched(orders::Records versions) {
    return orders::lists_of_enriched_versions(std::move(versions), state_->season_of, state_->read.stopped);
}

// Returns new rows in the source's order and leaves the source unchanged. Unlike the list
// builders, it does not ask whether the read was stopped.
orders::Records OrderListReader::enrich(const orders::Records& source) {
    orders::Records enriched;
    enriched.reserve(source.size());
    for (const Record& row : source) enriched.push_back(orders::enrich_order_row(row, state_->lookups));
    return enriched;
}

const std::map<std::string, std::string>& OrderListReader::seasons() const { return state_->looked_up; }

const orders::SeasonLookup& OrderListReader::season_of() const { return state_->season_of; }

orders::OrderLists read_order_lists(const DataContext& ctx, OrderListReader& reader) {
    return reader.display_lists_from_source(fetch_order_records_from_source(ctx));
}

// Copies the header and adds the style summary, giving a detail the shape of a list row. Lines
// with styles "ab1", "CD2" and "AB1" give "AB1, CD2". A detail without a header object still gives
// a row, holding only the style.
Record version_row_of_detail(const Record& detail) {
    Record row = detail.is_object() && detail.contains("header") && detail["header"].is_object() ? detail["header"]
                                                                                                : Record::object();
    // The distinct styles of the lines, upper-cased, in line order: the list's style summary.
    std::vector<std::string> seen;
    std::string summary;
    const Json& items = detail.is_object() && detail.contains("items") ? detail["items"] : Json();
    if (items.is_array())
        for (const Json& line : items) {
            std::string style = line.is_object() ? record_trimmed(line, "mfg_style") : std::string();
            if (style.empty()) continue;
            style = to_upper_text(style);
            if (std::find(seen.begin(), seen.end(), style) != seen.end()) continue;
            if (!summary.empty()) summary += ", ";
            summary += style;
            seen.push_back(std::move(style));
        }
    // Set even when no line has a style, so a style in the header never survives in the row.
    row["style"] = summary.empty() ? Json(nullptr) : Json(summary);
    return row;
}

// Orders that are not found are left out, so there may be fewer versions than ids. A stop during
// the fetches returns nothing at all, not the part read so far.
StoredVersions read_stored_versions(const DataContext& ctx, const std::vector<std::int64_t>& ids, OrderListRead read) {
    StoredVersions stored;
    orders::Records versions;
    for (std::int64_t id : ids) {
        if (read.stopped && read.stopped()) return {};
        if (std::optional<Record> detail = fetch_order_detail_from_source(ctx, id))
            versions.push_back(version_row_of_detail(*detail));
    }
    if (versions.empty()) return stored;
    // Moved only here, because the loop above still asks read.stopped.
    OrderListReader reader(ctx, std::move(read));
    stored.versions = reader.enrich(versions);
    // Called for its side effect: enriching looks up no seasons, so each style code is asked for
    // here to fill the map copied below.
    for (const Record& version : stored.versions)
        for (const std::string& code : orders::extract_order_style_codes(version)) reader.season_of()(code);
    stored.seasons = reader.seasons();
    return stored;
}

void sort_versions_newest_first(orders::Records& versions) { store::sort_order_records_newest_first(versions); }

// Stores each row's pair of sizes in the row itself as a two-element array. The pairs are matched
// by index; with three rows and two pairs, the third row gets "-" twice.
std::vector<Record> order_store_rows(orders::OrderLists lists) {
    std::vector<Record> rows = std::move(lists.display_rows);
    for (std::size_t at = 0; at < rows.size(); ++at) {
        const auto& sizes = at < lists.row_sizes.size() ? lists.row_sizes[at] : std::pair<std::string, std::string>{"-", "-"};
        rows[at][ROW_SIZES_FIELD] = Json::array({sizes.first, sizes.second});
    }
    return rows;
}

// Digits are worked out once per row and remembered by the row's address, so rows must stay in
// place and unchanged while this object is used.
const std::string& OrderNumberDigits::of(const Record& row) const {
    auto found = digits_.find(&row);
    if (found == digits_.end()) found = digits_.emplace(&row, orders::po_number_match_digits(row)).first;
    return found->second;
}

// No value means the filter names another field and must be decided elsewhere. An empty field
// counts as all fields and is answered here by the order number's digits alone.
std::optional<bool> OrderNumberDigits::match(const Record& row, const ListFilter& filter) const {
    const std::string_view field = trim_view(filter.field);
    if (!field.empty() && field != ALL_FIELDS_KEY && field != "po_number") return std::nullopt;
    return orders::po_filter_match_digits(of(row), filter);
}

// ---- the store

struct PurchaseOrderStore::Hooks {
    // Atomic, so use_cache can set it while a load reads it. Null means no cache; the cache is not
    // owned and must outlive its use here.
    std::atomic<const MainUiCache*> cache{nullptr};
};

// Delegates so that one Hooks object exists before the base class is built and can be shared by
// the loaders and this store.
PurchaseOrderStore::PurchaseOrderStore(const StoreRuntime& runtime)
    : PurchaseOrderStore(runtime, std::make_shared<Hooks>()) {}

// The loaders copy the shared pointer while the base is initialized, which comes before hooks_
// takes it over. They capture no pointer to the store itself.
PurchaseOrderStore::PurchaseOrderStore(const StoreRuntime& runtime, std::shared_ptr<Hooks> hooks)
    : RecordStore(runtime.loading(
          // The server's rows, as the order list's load reads them.
          [data = runtime.data, hooks] {
              OrderListRead read;
              read.cache = hooks->cache.load();
              // A new reader for each load, so seasons and editors remembered by an earlier load
              // are not reused.
              OrderListReader reader(*data, std::move(read));
              return order_store_rows(read_order_lists(*data, reader));
          },
          // The list's cache entry: its enriched versions, made into rows again.
          [data = runtime.data, hooks]() -> std::optional<Rows> {
              const MainUiCache* cache = hooks->cache.load();
              if (!cache) return std::nullopt;
              std::optional<Record> entry = cache->load_main_ui_session_cache(ORDER_CACHE_KEY);
              // Without an array of versions the entry counts as no cached rows. An empty array is
              // still a valid, empty list.
              if (!entry || !entry->is_object() || !entry->value("all_order_versions", Json()).is_array())
                  return std::nullopt;
              OrderListRead read;
              read.cache = cache;
              OrderListReader reader(*data, std::move(read));
              return order_store_rows(reader.from_enriched(order_records_of((*entry)["all_order_versions"])));
          },
          ORDER_ROW_ID_FIELD)),
      hooks_(std::move(hooks)) {}

// Loads read the pointer when they start, so a change reaches later loads and leaves rows already
// loaded as they are.
void PurchaseOrderStore::use_cache(const MainUiCache* cache) { hooks_->cache.store(cache); }

// Matches on the base order id, which is not the store's row id; ids_of_orders translates the one
// into the other.
std::vector<StoredRecord> PurchaseOrderStore::rows_of_orders(const std::set<std::int64_t>& order_ids) const {
    std::vector<StoredRecord> rows;
    if (order_ids.empty()) return rows;
    for (const StoredRecord& row : snapshot()->rows)
        if (order_ids.contains(orders::po_base_order_id(*row))) rows.push_back(row);
    return rows;
}

std::vector<std::string> PurchaseOrderStore::ids_of_orders(const std::set<std::int64_t>& order_ids) const {
    std::vector<std::string> ids;
    for (const StoredRecord& row : rows_of_orders(order_ids)) ids.push_back(id_of(*row));
    return ids;
}

// The copies belong to the caller, who may change them without touching the stored rows.
std::vector<Record> PurchaseOrderStore::copies() const {
    const Snapshot rows = snapshot();
    std::vector<Record> copied;
    copied.reserve(rows->rows.size());
    for (const StoredRecord& row : rows->rows) copied.push_back(*row);
    return copied;
}

// Makes the given rows the only ones left of these orders. If an order has rows A and B and only A
// is passed, B is removed and A is updated. Passing no rows removes the orders' rows altogether.
void PurchaseOrderStore::replace_orders(const std::set<std::int64_t>& order_ids, std::vector<Record> rows) {
    std::set<std::string> kept;
    // The new ids are collected before the rows are moved into upsert. Rows that stay are updated
    // without being removed first.
    for (const Record& row : rows) kept.insert(id_of(row));
    std::vector<std::string> gone;
    for (std::string& id : ids_of_orders(order_ids))
        if (!kept.contains(id)) gone.push_back(std::move(id));
    if (!gone.empty()) remove(gone);
    if (!rows.empty()) upsert(std::move(rows));
}

}  // namespace moravel::data::orders
