/*
 * Holds the colour and size code libraries in memory and carries changes to them to the server.
 * Loads take a shared snapshot that is read on first use; the savers given rows or entries compare
 * them with fresh_state and pass the difference to send_changes, whose stored result becomes the
 * new snapshot. When the server lacks the entry or learning operations, the same work is done here
 * on whole settings. Each mutex guards only its cache pointer and is not held during a server
 * call.
 */
#include "data/bom/color_library.h"

#include "data/bom/source.h"
#include "data/order_gateways.h"
#include "net/operations_bom.h"
#include "net/operations_orders.h"
#include "net/operations_settings.h"

#include <set>

namespace moravel::data::bom {

// ---- the application's libraries ---------------------------------------------------

namespace {

// The approved orders for a learning this client runs itself: the purchase-
// order module's rows when it gives them, else the server's list page by page
// (a failed read fails the learning).
std::vector<Record> learning_order_rows(const data::DataContext& ctx,
                                        const std::function<std::vector<Record>()>& module_rows) {
    // An unset callback and one that gives no rows both fall through to the server's list.
    if (module_rows) {
        std::vector<Record> rows = module_rows();
        if (!rows.empty()) return rows;
    }
    std::vector<Record> rows;
    for (auto& row : net::fetch_all_orders(ctx.server_settings(), data::ORDER_FETCH_LIMIT))
        if (row.is_object()) rows.push_back(std::move(row));
    return rows;
}

// A server too old for the entry operations answers 404.
bool lacks_library_routes(const std::exception& error) { return data::bom::is_bom_missing_endpoint_error(error); }

// A key without a stored value gives an empty object, so a library that was not saved yet is not
// taken for a failed read; only an exception counts as that.
Json read_setting(const data::DataContext& ctx, const char* key) {
    ctx.ensure_local_server_running();
    // Stays in scope until the return, so it is in force during the fetch below.
    net::HeldAppSettingKey held(key);  // asks the server, not the list of stored keys
    auto value = net::fetch_app_setting(ctx.server_settings(), key, Json::object());
    return value ? *value : Json::object();
}

}  // namespace

// The lock is dropped for the server read, so a slow read does not hold up a thread that is
// replacing the cache. Two threads may therefore both read on first use; the first to store its
// result wins and both return that one.
std::shared_ptr<const BomCodeLibraries::ColorCache> BomCodeLibraries::color_cache() {
    {
        std::lock_guard lock(color_mutex_);
        if (color_cache_) return color_cache_;
    }
    auto made = std::make_shared<ColorCache>();
    try {
        made->rows = domain::bom::normalize_bom_color_code_library_payload(
            read_setting(ctx_, domain::bom::COLOR_CODE_LIBRARY_SETTING));
    } catch (const std::exception&) {
        made->failed = true;  // an empty library, not asked again
    }
    // Built after a failed read as well, from no rows, so rows and lookup agree in each snapshot.
    made->lookup = domain::bom::bom_color_code_lookup(made->rows);
    std::lock_guard lock(color_mutex_);
    // The pointer may have been set during the read, by another reader or by replace_caches after
    // a write. That one is kept, since overwriting it could bring back older entries.
    if (!color_cache_) color_cache_ = std::move(made);
    return color_cache_;
}

// Works as color_cache does, with its own mutex and mark: a failed size read does not show in
// read_failed, which looks at the colours alone.
std::shared_ptr<const BomCodeLibraries::SizeCache> BomCodeLibraries::size_cache() {
    {
        std::lock_guard lock(size_mutex_);
        if (size_cache_) return size_cache_;
    }
    auto made = std::make_shared<SizeCache>();
    try {
        made->sizes = domain::bom::normalize_bom_size_code_library_payload(
            read_setting(ctx_, domain::bom::SIZE_CODE_LIBRARY_SETTING));
    } catch (const std::exception&) {
        made->failed = true;
    }
    std::lock_guard lock(size_mutex_);
    if (!size_cache_) size_cache_ = std::move(made);
    return size_cache_;
}

// Makes new objects and swaps the pointers, never editing a snapshot in place, so a reader still
// holding the old one keeps a complete library. The new objects start with `failed` false, which
// clears the mark of an earlier failed read.
void BomCodeLibraries::replace_caches(const domain::bom::BomCodeLibraryState& state, bool colors, bool sizes) {
    if (colors) {
        auto made = std::make_shared<ColorCache>();
        made->rows = state.colors;
        made->lookup = domain::bom::bom_color_code_lookup(made->rows);
        std::lock_guard lock(color_mutex_);
        color_cache_ = std::move(made);
    }
    if (sizes) {
        auto made = std::make_shared<SizeCache>();
        made->sizes = state.sizes;
        std::lock_guard lock(size_mutex_);
        size_cache_ = std::move(made);
    }
}

std::vector<domain::bom::ColorCodeLibraryEntry> BomCodeLibraries::load_bom_color_code_library_rows() {
    return color_cache()->rows;
}

domain::bom::ColorCodeMap BomCodeLibraries::load_bom_color_code_library() { return color_cache()->lookup; }

std::vector<std::string> BomCodeLibraries::load_bom_size_code_library() { return size_cache()->sizes; }

// May itself cause the first read. The answer turns back to false once a later read or write
// replaces the colour cache.
bool BomCodeLibraries::read_failed() { return color_cache()->failed; }

std::string BomCodeLibraries::resolve_bom_color_code_from_library(const Json& color) {
    return domain::bom::resolve_bom_color_code(color_cache()->lookup, color);
}

Record BomCodeLibraries::apply_bom_color_code_library_to_row(const Record& item) {
    // The local pointer keeps this snapshot alive for the whole call, even if another thread
    // replaces the cache meanwhile.
    auto current = color_cache();
    return domain::bom::apply_bom_color_code_library_to_row(current->lookup, item);
}

void BomCodeLibraries::apply_bom_color_code_library_in_place(Record& item) {
    auto current = color_cache();
    domain::bom::apply_bom_color_code_library_in_place(current->lookup, item);
}

domain::bom::BomCodeLibraryState BomCodeLibraries::read_bom_code_libraries() {
    // Both settings are read before either cache is touched, so a size read that throws leaves the
    // colour cache alone too.
    domain::bom::BomCodeLibraryState state{domain::bom::normalize_bom_color_code_library_payload(
                                               read_setting(ctx_, domain::bom::COLOR_CODE_LIBRARY_SETTING)),
                                           domain::bom::normalize_bom_size_code_library_payload(
                                               read_setting(ctx_, domain::bom::SIZE_CODE_LIBRARY_SETTING))};
    replace_caches(state, true, true);
    return state;
}

// The base that savers compare against. The empty library of a failed read must not serve as one,
// since entries already stored would then look new; one failed half is enough to read both again,
// and a second failure throws to the saver.
domain::bom::BomCodeLibraryState BomCodeLibraries::fresh_state() {
    auto colors = color_cache();
    auto sizes = size_cache();
    if (colors->failed || sizes->failed) return read_bom_code_libraries();
    return {colors->rows, sizes->sizes};
}

domain::bom::BomCodeLibraryState BomCodeLibraries::send_changes(const Json& changes) {
    domain::bom::BomCodeLibraryState stored;
    // The outer try spans both ways of saving, so a conflict raised in either one refreshes the
    // caches before it reaches the caller.
    try {
        ctx_.ensure_local_server_running();
        try {
            stored = domain::bom::bom_code_libraries_from_json(
                net::save_bom_code_library_changes(ctx_.server_settings(), changes));
        } catch (const std::exception& error) {
            // Only a missing operation leads to the whole-value way; a conflict or a lost
            // connection must go on as an error and not be written over.
            if (!lacks_library_routes(error)) throw;
            // A server without the entry operations: the whole values,
            // read now, changed here and written back.
            domain::bom::BomCodeLibraryState now = read_bom_code_libraries();
            // Applied to the libraries just read and not to the cached ones, because a whole value
            // is written back: entries stored by others since the last read would otherwise be
            // lost.
            stored = domain::bom::apply_bom_code_library_changes(now, changes);
            // Each setting is written only if it changed, so a colour edit does not rewrite the
            // sizes.
            if (stored.colors != now.colors)
                net::save_app_setting(ctx_.server_settings(), domain::bom::COLOR_CODE_LIBRARY_SETTING,
                                      domain::bom::bom_color_code_library_value(stored.colors));
            if (stored.sizes != now.sizes)
                net::save_app_setting(ctx_.server_settings(), domain::bom::SIZE_CODE_LIBRARY_SETTING,
                                      domain::bom::bom_size_code_library_value(stored.sizes));
        }
    } catch (const std::exception& error) {
        // A conflict carries the libraries as stored now: the next write starts from them.
        Json now = net::edit_conflict_stored_record(error);
        // Errors without stored libraries leave the caches as they are. Either way the error is
        // passed on, so the caller's changes count as not saved.
        if (now.is_object() && now.contains("color_library"))
            replace_caches(domain::bom::bom_code_libraries_from_json(now), true, true);
        throw;
    }
    replace_caches(stored, true, true);
    return stored;
}

// With no changes nothing is written, though fresh_state may still go to the server when a cache
// is missing or came from a failed read.
domain::bom::BomCodeLibraryState BomCodeLibraries::save_bom_code_library_changes(const Json& changes) {
    if (domain::bom::bom_code_library_changes_empty(changes)) return fresh_state();
    return send_changes(changes);
}

std::vector<domain::bom::ColorCodeLibraryEntry> BomCodeLibraries::save_bom_color_code_library_rows(
    const std::vector<Record>& rows) {
    domain::bom::BomCodeLibraryState loaded = fresh_state();
    domain::bom::BomCodeLibraryState now = loaded;
    // The given rows stand for the whole colour list and are not added to the old one. The sizes
    // are the same on both sides, so the difference holds colours only.
    now.colors = domain::bom::bom_color_code_library_entries_of(rows);
    Json changes = domain::bom::bom_code_library_changes_between(loaded, now);
    if (domain::bom::bom_code_library_changes_empty(changes)) return loaded.colors;
    return send_changes(changes).colors;
}

// Turns the entries into add and set operations against a working copy of the library, skipping
// those that are no object or have no colour. Colours that bring no code are held back in `quiet`
// until it is clear that something else is being sent.
int BomCodeLibraries::save_bom_color_code_library_entries(const std::vector<Record>& entries) {
    domain::bom::BomCodeLibraryState loaded = fresh_state();
    std::map<std::string, std::string> library;
    for (const auto& entry : loaded.colors) library.emplace(entry.color, entry.color_code);
    Json changed = Json::array();
    Json quiet = Json::array();  // new colours without a code: stored only beside a change
    std::set<std::string> taken;
    for (const auto& entry : entries) {
        if (!entry.is_object()) continue;
        std::string color = domain::bom::normalize_bom_color_library_key(entry.value("color", Json()));
        if (color.empty()) continue;
        std::string code = domain::bom::normalize_bom_color_code_value(entry.value("color_code", Json()));
        auto it = library.find(color);
        // An absent colour reads as an empty code, so a new colour without a code compares equal
        // below and lands in `quiet` instead of `changed`.
        std::string current = it == library.end() ? std::string() : it->second;
        if (current == code) {
            // The insert into `taken` succeeds once per colour, so a codeless colour listed twice
            // is queued once.
            if (it == library.end() && taken.insert(color).second)
                quiet.push_back(Json{{"op", "add"}, {"color", color}, {"color_code", ""}});
            continue;
        }
        if (it == library.end()) changed.push_back(Json{{"op", "add"}, {"color", color}, {"color_code", code}});
        else changed.push_back(Json{{"op", "set"}, {"color", color}, {"color_code", code}, {"base", current}});
        // Keeps the working copy in step, so later entries are judged after this one. With RED
        // stored as 01, entries RED 02 and RED 03 give a set with base 01 and then one with base
        // 02; a repeated RED 03 changes nothing.
        library[color] = code;
        taken.insert(color);
    }
    if (changed.empty()) return 0;
    // Counted before the codeless colours join, so they are sent but not reported.
    int count = static_cast<int>(changed.size());
    // A codeless colour that got a code from a later entry is in `library` by now and is dropped:
    // NAVY without a code and then NAVY 12 sends one add, with 12.
    for (auto& add : quiet)
        if (!library.count(add["color"].get<std::string>())) changed.push_back(std::move(add));
    send_changes(Json{{"colors", changed}, {"sizes", Json::array()}});
    return count;
}

int BomCodeLibraries::clean_bom_color_code_library_duplicate_codes() {
    domain::bom::BomCodeLibraryState loaded = fresh_state();
    domain::bom::BomCodeLibraryState now = loaded;
    // Works on the copy in place, leaving `loaded` as the base for the difference; a count of 0
    // means there is nothing to send.
    int cleared = domain::bom::dedupe_bom_color_code_library_rows(now.colors);
    if (cleared == 0) return 0;
    send_changes(domain::bom::bom_code_library_changes_between(loaded, now));
    return cleared;
}

// As with the colour rows, the given sizes replace the whole list. Rows without a `size` are
// skipped, and only that field is passed to the normalizer.
std::vector<std::string> BomCodeLibraries::save_bom_size_code_library_rows(const std::vector<Record>& rows) {
    domain::bom::BomCodeLibraryState loaded = fresh_state();
    domain::bom::BomCodeLibraryState now = loaded;
    Json items = Json::array();
    for (const auto& row : rows)
        if (row.is_object() && row.contains("size")) items.push_back(Json{{"size", row["size"]}});
    now.sizes = domain::bom::normalize_bom_size_code_library_payload(items);
    Json changes = domain::bom::bom_code_library_changes_between(loaded, now);
    if (domain::bom::bom_code_library_changes_empty(changes)) return loaded.sizes;
    return send_changes(changes).sizes;
}

// Lets the server do the learning when it can, and merges here otherwise. Only a missing operation
// leads to the second way; another error is thrown, so a learning that failed on the server is not
// run again here.
domain::bom::BomCodeLibraryLearning BomCodeLibraries::ensure_bom_color_size_code_library_from_purchase_orders() {
    ctx_.ensure_local_server_running();
    try {
        Record reply = net::learn_bom_code_libraries(ctx_.server_settings());
        replace_caches(domain::bom::bom_code_libraries_from_json(reply), true, true);
        domain::bom::BomCodeLibraryLearning counts;
        // A count the reply leaves out is taken as 0.
        counts.added_colors = static_cast<int>(reply.value("added_colors", 0));
        counts.updated_color_codes = static_cast<int>(reply.value("updated_color_codes", 0));
        counts.added_sizes = static_cast<int>(reply.value("added_sizes", 0));
        return counts;
    } catch (const std::exception& error) {
        if (!lacks_library_routes(error)) throw;
    }
    // A server without the learning: the orders read here, merged here, and
    // only what they add sent back.
    std::vector<Record> orders = learning_order_rows(ctx_, order_rows);
    // Read from the server and not from the cache, and only after the orders, so the base of the
    // changes is as recent as possible when they are sent.
    domain::bom::BomCodeLibraryState loaded = read_bom_code_libraries();
    domain::bom::BomCodeLibraryState state = loaded;
    // Fills `state` in place while `loaded` stays as read; the difference between the two is what
    // gets sent.
    domain::bom::BomCodeLibraryLearning counts = domain::bom::learn_bom_code_libraries_from_orders(state, orders);
    Json changes = domain::bom::bom_code_library_changes_between(loaded, state);
    if (!domain::bom::bom_code_library_changes_empty(changes)) send_changes(changes);
    return counts;
}

}  // namespace moravel::data::bom
