/*
 * Loads and saves the colour and consumption lists of single items, falling back through three
 * sources. A load asks the item's own setting first, then the memo, then the rows the record
 * itself gives. Both list kinds share one mutex, which is released before any request goes out, so
 * the memo and the failed-read marks are touched only in short locked steps. A load whose request
 * fails leaves a mark, and the save methods look at that mark before they compare or write
 * anything. Rows reach the memo only after a read or write of them has succeeded.
 */
#include "data/bom/item_list_store.h"

#include "core/errors.h"
#include "core/record_edits.h"
#include "core/text.h"
#include "net/operations_bom_item_lists.h"
#include "net/operations_settings.h"
#include "net/server_api.h"

namespace moravel::data::bom {

namespace {

// A 404 means the key has no value yet, which is a normal answer. The pointer form of dynamic_cast
// gives null for other exception types, so those count as real failures instead of throwing here.
bool is_unset_answer(const std::exception& error) {
    auto* status = dynamic_cast<const net::ApiStatusError*>(&error);
    return status && status->status() == 404;
}

}  // namespace

// Returns a copy, so the caller can search it without the lock. The lock is dropped during the
// fetch, so two first callers may both ask the server; the later one then finds a memo and
// discards its own entries.
std::map<std::string, Json> BomItemListStore::memo_of(const data::DataContext& ctx, Kind& kind) {
    {
        std::lock_guard lock(mutex_);
        if (kind.memo) return *kind.memo;
    }
    Json value = Json::object();
    try {
        ctx.ensure_local_server_running();
        value = net::fetch_app_setting(ctx.server_settings(), kind.shared_key, Json::object()).value_or(Json::object());
    } catch (const std::exception&) {
        value = Json::object();  // an unreadable shared store counts as empty
    }
    auto entries =
        std::make_shared<const std::map<std::string, Json>>(domain::bom::bom_item_shared_store_entries(value));
    std::lock_guard lock(mutex_);
    // A load or save may have set the memo while the fetch ran. That memo stays, because replacing
    // it would lose the newer rows.
    if (!kind.memo) kind.memo = std::move(entries);
    return *kind.memo;
}

void BomItemListStore::put(Kind& kind, const std::string& id, const Json& rows) {
    std::lock_guard lock(mutex_);
    // The published map is const, so a change copies it, edits the copy and swaps the pointer, all
    // under one lock so that no other put is lost in between.
    auto next = std::make_shared<std::map<std::string, Json>>(kind.memo ? *kind.memo : std::map<std::string, Json>{});
    (*next)[id] = rows;
    kind.memo = std::move(next);
    // The rows are known again, so an earlier failed read no longer stops saves of this item's
    // list.
    kind.failed_reads.erase(id);
}

Json BomItemListStore::read_own(const data::DataContext& ctx, const std::string& key) {
    ctx.ensure_local_server_running();
    try {
        return net::fetch_app_setting(ctx.server_settings(), key, Json()).value_or(Json());
    } catch (const std::exception& error) {
        // If an unset key threw like other errors, load_own would mark the item and the first save
        // of its list would be refused.
        if (is_unset_answer(error)) return Json();
        throw;
    }
}

void BomItemListStore::write_own(const data::DataContext& ctx, const std::string& key, const Json& rows) {
    ctx.ensure_local_server_running();
    net::save_app_setting(ctx.server_settings(), key, rows);
}

// Gives a value only when the setting holds an array. Otherwise the caller falls back, and
// read_error tells the two cases apart: filled after a failed request, untouched when the item
// simply has no list of its own or no id.
std::optional<Json> BomItemListStore::load_own(const data::DataContext& ctx, Kind& kind, const std::string& id,
                                               const std::string& key, std::string& read_error) {
    if (id.empty()) return std::nullopt;
    Json value;
    try {
        value = read_own(ctx, key);
    } catch (const std::exception& error) {
        read_error = error.what();
        std::lock_guard lock(mutex_);
        kind.failed_reads[id] = read_error;
        return std::nullopt;
    }
    // Null or any other non-array is still an answer from the server, so the mark goes away and
    // saves are allowed. For an array the mark is cleared later, by the put in load_list_for_item.
    if (!value.is_array()) {
        std::lock_guard lock(mutex_);
        kind.failed_reads.erase(id);
        return std::nullopt;
    }
    return value;
}

// The mark outlives the load that set it: it is removed by a later load that gets an answer, or by
// a put for the same id.
void BomItemListStore::check_readable(const Kind& kind, const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = kind.failed_reads.find(id);
    if (it != kind.failed_reads.end()) throw AppError(it->second);
}

std::map<std::string, Json> BomItemListStore::load_color_sub_codes_store(const data::DataContext& ctx) {
    return memo_of(ctx, colors_);
}

std::map<std::string, Json> BomItemListStore::load_consumption_store(const data::DataContext& ctx) {
    return memo_of(ctx, consumption_);
}

// The item's own setting, else the memo's rows, else the rows the record
// itself gives; `normalize` and `to_json` are the list's own rules.
template <class Row, class Normalize, class ToJson, class FromRecord>
BomItemListLoad<Row> BomItemListStore::load_list_for_item(const data::DataContext& ctx, Kind& kind,
                                                          const std::string& id, const std::string& key,
                                                          Normalize normalize, ToJson to_json, FromRecord from_record) {
    BomItemListLoad<Row> out;
    // An own setting of [] is still an own list: the item loads with no rows and neither the memo
    // nor the record is consulted, so an emptied list does not fill up again.
    if (auto own = load_own(ctx, kind, id, key, out.read_error)) {
        out.rows = normalize(*own);
        out.stored = out.rows;
        // The memo takes the normalised form, not the raw setting. The put also clears the
        // failed-read mark.
        put(kind, id, to_json(out.rows));
        return out;
    }
    // Also reached after a failed read; out.read_error is then already set and travels with
    // whichever rows are found.
    if (!id.empty()) {
        auto memo = memo_of(ctx, kind);
        auto it = memo.find(id);
        if (it != memo.end()) out.stored = normalize(it->second);
        // Rows that normalise to nothing count as no entry. The record's rows are then shown while
        // `stored` stays empty, so the caller can tell that the store is not known to hold them.
        if (!out.stored.empty()) {
            out.rows = out.stored;
            return out;
        }
    }
    out.rows = from_record();
    return out;
}

BomItemListLoad<domain::bom::BomColorSubCodeRow> BomItemListStore::load_color_sub_codes_for_item(
    const data::DataContext& ctx, const Record& row) {
    std::string id = record_trimmed(row, "item_id");
    std::string code = record_trimmed(row, "item_code");
    // The lambdas capture locals and the row by reference, which holds because load_list_for_item
    // calls them before it returns and keeps none of them.
    return load_list_for_item<domain::bom::BomColorSubCodeRow>(
        ctx, colors_, id, domain::bom::bom_item_color_sub_codes_key(id),
        [&](const Json& rows) { return domain::bom::normalize_bom_color_sub_code_rows(rows, code); },
        [](const std::vector<domain::bom::BomColorSubCodeRow>& rows) {
            return domain::bom::bom_color_sub_code_rows_json(rows);
        },
        [&] { return domain::bom::bom_color_sub_code_rows_from_record(row); });
}

BomItemListLoad<domain::bom::BomItemConsumptionRow> BomItemListStore::load_consumption_for_item(
    const data::DataContext& ctx, const Record& row) {
    std::string id = record_trimmed(row, "item_id");
    return load_list_for_item<domain::bom::BomItemConsumptionRow>(
        ctx, consumption_, id, domain::bom::bom_item_consumption_key(id),
        [](const Json& rows) { return domain::bom::normalize_bom_item_consumption_rows(rows); },
        [](const std::vector<domain::bom::BomItemConsumptionRow>& rows) {
            return domain::bom::bom_item_consumption_rows_json(rows);
        },
        [&] { return domain::bom::bom_item_consumption_rows_from_record(row); });
}

int BomItemListStore::save_color_sub_codes_for_item(const data::DataContext& ctx, std::string_view item_id,
                                                    const Json& rows, std::string_view item_code) {
    std::string id = trim(item_id);
    if (id.empty()) return 0;
    // Comes before any comparison or write: with a marked item the memo may not match the stored
    // list, so even an unchanged list is refused.
    check_readable(colors_, id);
    auto normal = domain::bom::normalize_bom_color_sub_code_rows(rows, item_code);
    auto memo = memo_of(ctx, colors_);
    auto it = memo.find(id);
    // The memo's rows go through the same normaliser with the same item code, so a difference in
    // form alone does not cause a write.
    auto held = it == memo.end() ? std::vector<domain::bom::BomColorSubCodeRow>{}
                                 : domain::bom::normalize_bom_color_sub_code_rows(it->second, item_code);
    // No request when nothing differs. An item missing from the memo counts as holding no rows, so
    // saving an empty list for it returns 0 without writing.
    if (normal == held) return static_cast<int>(normal.size());
    Json list = domain::bom::bom_color_sub_code_rows_json(normal);
    write_own(ctx, domain::bom::bom_item_color_sub_codes_key(id), list);
    // Runs only after write_own returned. If the write throws, the memo keeps the previous rows
    // and a retry still sees a difference.
    put(colors_, id, list);
    return static_cast<int>(normal.size());
}

int BomItemListStore::save_consumption_for_item(const data::DataContext& ctx, std::string_view item_id,
                                                const Json& rows) {
    std::string id = trim(item_id);
    if (id.empty()) return 0;
    // Only the consumption mark counts here; a failed read of the same item's colours does not
    // stop this save.
    check_readable(consumption_, id);
    auto normal = domain::bom::normalize_bom_item_consumption_rows(rows);
    auto memo = memo_of(ctx, consumption_);
    auto it = memo.find(id);
    auto held = it == memo.end() ? std::vector<domain::bom::BomItemConsumptionRow>{}
                                 : domain::bom::normalize_bom_item_consumption_rows(it->second);
    // The count returned is that of the normalised rows, whether or not a write was needed.
    if (normal == held) return static_cast<int>(normal.size());
    Json list = domain::bom::bom_item_consumption_rows_json(normal);
    write_own(ctx, domain::bom::bom_item_consumption_key(id), list);
    put(consumption_, id, list);
    return static_cast<int>(normal.size());
}

void BomItemListStore::check_list_changes(const domain::bom::BomItemListChanges& changes) const {
    std::string id = trim(changes.item_id);
    if (id.empty()) return;
    // Both lists are checked even when just one has changes, since they are sent together.
    check_readable(colors_, id);
    check_readable(consumption_, id);
}

void BomItemListStore::take_stored_lists(std::string_view item_id, const domain::bom::BomItemListsStored& stored) {
    std::string id = trim(item_id);
    if (id.empty()) return;
    // A list not flagged as written leaves its memo entry alone. Each put locks by itself, so
    // another thread may briefly see new colours beside the old consumption rows.
    if (stored.colors_written) put(colors_, id, domain::bom::bom_color_sub_code_rows_json(stored.colors));
    if (stored.consumption_written) put(consumption_, id, domain::bom::bom_item_consumption_rows_json(stored.consumption));
}

domain::bom::BomItemListsStored BomItemListStore::save_list_changes(const data::DataContext& ctx,
                                                                    const domain::bom::BomItemListChanges& changes) {
    std::string id = trim(changes.item_id);
    if (id.empty()) return {};
    // Precedes the test for empty changes, so an item with a failed read throws even when there is
    // nothing to send.
    check_list_changes(changes);
    if (changes.empty()) return {};
    ctx.ensure_local_server_running();
    Record reply =
        net::save_bom_item_list_changes(ctx.server_settings(), domain::bom::bom_item_list_changes_json(changes));
    domain::bom::BomItemListsStored stored = domain::bom::bom_item_lists_stored_from_json(reply, changes.item_code);
    // The memo follows the server's reply, not the rows this client sent.
    take_stored_lists(id, stored);
    return stored;
}

// The message is copied under the lock, so a later load that erases the mark does not affect the
// caller.
std::string BomItemListStore::color_read_error(std::string_view item_id) const {
    std::lock_guard lock(mutex_);
    auto it = colors_.failed_reads.find(trim(item_id));
    return it == colors_.failed_reads.end() ? std::string() : it->second;
}

std::string BomItemListStore::consumption_read_error(std::string_view item_id) const {
    std::lock_guard lock(mutex_);
    auto it = consumption_.failed_reads.find(trim(item_id));
    return it == consumption_.failed_reads.end() ? std::string() : it->second;
}

}  // namespace moravel::data::bom
