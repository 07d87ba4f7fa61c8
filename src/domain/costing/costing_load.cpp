/*
 * Groups the items of stored costing imports into style rows, carries the result to and from a
 * cache entry, and lets two readers share one load. A snapshot's rows point into the imports
 * instead of copying items, and each built row holds the imports' shared pointer to keep those
 * pointers valid. The flat item list is kept as row numbers, from which the full data set is put
 * together again when it is written out. Rows are immutable once shared: a season change replaces
 * a row by a copy. The read share runs loads outside its mutex and tells waiters of their end
 * through a round counter.
 */
#include "domain/costing/costing_load.h"

#include "core/style_code.h"
#include "core/text.h"
#include "domain/common/collections.h"
#include "domain/common/entity_history.h"
#include "domain/costing/style_rows.h"

#include <unordered_map>

namespace moravel::domain::costing {

namespace {

std::string editor_name_of(const Json& entry) {
    if (!entry.is_object()) return {};
    auto name = entry.find("user_display_name");
    return name == entry.end() || name->is_null() ? std::string() : trim(json_text(*name));
}

// Gives an empty string both for an unknown style and for an empty map, which is tested first to
// spare normalizing the code. Callers take empty as "no season known", not as a season to show.
std::string season_in(const StyleSeasons& seasons, const std::string& style_code) {
    if (seasons.empty()) return {};
    auto it = seasons.find(normalize_style_identifier(Json(style_code)));
    return it == seasons.end() ? std::string() : it->second;
}

// A row freed from its leaves up: the JSON library frees a map or a list by
// moving each of its values onto a list of its own first, which for a row of
// items holding plain values costs more than the values themselves. Lists and
// maps deeper than items are left to it.
void free_leaves_first(Json& value, int depth) {
    if (depth > 3) return;
    if (value.is_object()) {
        auto& fields = value.get_ref<Json::object_t&>();
        for (auto& field : fields) free_leaves_first(field.second, depth + 1);
        fields.clear();
    } else if (value.is_array()) {
        auto& entries = value.get_ref<Json::array_t&>();
        for (Json& entry : entries) free_leaves_first(entry, depth + 1);
        entries.clear();
    }
}

// Deleter for rows built from imports. It empties only the row's own fields; the items belong to
// the imports, which are let go when the row's owner pointer is destroyed by the delete.
struct FreeRowLeavesFirst {
    void operator()(const StyleRow* row) const {
        // Rows are made here, never const themselves.
        free_leaves_first(const_cast<StyleRow&>(*row), 0);
        delete row;
    }
};

StyleRowPtr shared_row(StyleRow&& row) { return StyleRowPtr(new StyleRow(std::move(row)), FreeRowLeavesFirst{}); }

// The value under a key, its length compared first: most keys differ in it.
const Json* key_in(const Json& map, std::string_view key) {
    for (const auto& [name, value] : map.get_ref<const Json::object_t&>())
        if (name.size() == key.size() && name == key) return &value;
    return nullptr;
}

// Null rows are left out, so a position in this list can differ from the one in the vector.
// Reading the entry back finds rows by group key, not by position.
Json rows_json(const std::vector<StyleRowPtr>& rows) {
    Json list = Json::array();
    for (const StyleRowPtr& row : rows)
        if (row) list.push_back(row->record());
    return list;
}

}  // namespace

std::string costing_latest_user_key(const Json& style_code) {
    return data::build_entity_audit_key("costing", normalize_style_identifier(style_code));
}

namespace {

CostingSnapshot snapshot_of(std::shared_ptr<const Records> shared, const CostingSnapshotInputs& inputs) {
    CostingSnapshot snapshot;
    if (!shared) return snapshot;
    const Records& imports = *shared;
    // The rows refer to the imports' items, which they keep.
    std::vector<CostingVariant> items;
    // The last object in list order counts as the latest, whatever its dates say; entries that are
    // not objects are neither counted nor read.
    const Record* latest = nullptr;
    long long count = 0;
    for (const Record& import : imports) {
        if (!import.is_object()) continue;
        ++count;
        latest = &import;
        auto list = import.find("items");
        if (list == import.end() || !list->is_array()) continue;
        // One item with a label that is not blank turns numbering off for its whole import: of
        // three items with only one labelled, all three get 0 and are shown as stored.
        bool labelled = false;
        for (const Json& item : *list) {
            const Json* label = item.is_object() ? key_in(item, "color_label") : nullptr;
            if (label && !trim(json_text(*label)).empty()) {
                labelled = true;
                break;
            }
        }
        // Without any label the import's items are numbered, starting again with each import.
        ColorLabels labels;
        for (const Json& item : *list)
            if (item.is_object()) items.push_back({&item, labelled ? 0 : labels.next_number(item)});
    }
    if (!latest) return snapshot;
    Json source;
    if (count > 1) {
        source = inputs.text ? inputs.text("costing_all_sources", count)
                             : "All imported files (" + std::to_string(count) + ")";
    } else {
        // A single import keeps its source_pdf value as stored, untrimmed; trimming only decides
        // whether it is blank and "-" is shown instead.
        std::string pdf = latest->contains("source_pdf") ? trim(json_text((*latest)["source_pdf"])) : std::string();
        source = pdf.empty() ? Json("-") : (*latest)["source_pdf"];
    }
    CostingGroupLookups lookups;
    lookups.active_prefixes = inputs.active_prefixes;
    // The stored map keeps its keys in a list: read it once into a hash map, not once per style.
    std::unordered_map<std::string, std::string> editors;
    if (inputs.latest_users.is_object()) {
        editors.reserve(inputs.latest_users.size());
        for (const auto& [key, entry] : inputs.latest_users.items())
            if (std::string name = editor_name_of(entry); !name.empty()) editors.emplace(key, name);
    }
    // Both lookups hold references to locals or to the caller's inputs, so they must not be kept
    // beyond this call.
    lookups.latest_user_of = [&editors](const std::string& style) {
        auto it = editors.find(data::build_entity_audit_key("costing", style));
        return it == editors.end() ? std::string() : it->second;
    };
    lookups.tech_pack_season_of = [&inputs](const std::string& style) { return season_in(inputs.seasons, style); };
    // The members of a group are indexes into items, and item_rows receives the row of each item
    // in that same order. Reordering or filtering items after this call would break both.
    std::vector<GroupedItems> grouped = group_costing_variants(items, lookups, &snapshot.item_rows);
    Record data = Record::object();
    // A field the latest import lacks is stored as null, so the data set has the same keys either
    // way.
    for (const char* key : {"collection", "season"}) data[key] = latest->value(key, Json());
    data["source_pdf"] = source;
    for (const char* key : {"created_at", "updated_at"}) data[key] = latest->value(key, Json());
    snapshot.costing_data = std::move(data);
    snapshot.items.reserve(grouped.size());
    for (GroupedItems& row : grouped) {
        std::vector<CostingVariant> variants;
        variants.reserve(row.members.size());
        for (std::uint32_t at : row.members) variants.push_back(items[at]);
        // Each row takes a share of the imports, because its variants are bare pointers into them;
        // the imports live until the last such row is gone.
        snapshot.items.push_back(shared_row(StyleRow(std::move(row.fields), std::move(variants), shared)));
    }
    return snapshot;
}

}  // namespace

CostingSnapshot build_costing_snapshot(const Records& imports, const CostingSnapshotInputs& inputs) {
    // Copies the imports, since the rows outlive this call and the caller's list may not. The
    // overload taking a shared pointer avoids the copy.
    return snapshot_of(std::make_shared<const Records>(imports), inputs);
}

CostingSnapshot build_costing_snapshot(std::shared_ptr<const Records> imports, const CostingSnapshotInputs& inputs) {
    return snapshot_of(std::move(imports), inputs);
}


// Walks the row numbers and hands out each row's next variant. With item_rows 0, 1, 0 it gives row
// 0's first variant, row 1's first, then row 0's second. This needs each row's variants to stay in
// list order. Numbers without a row or without a variant left are skipped.
Json costing_data_with_items(const CostingSnapshot& snapshot) {
    if (!snapshot.costing_data.is_object()) return snapshot.costing_data;
    Json data = snapshot.costing_data;
    Json items = Json::array();
    items.get_ref<Json::array_t&>().reserve(snapshot.item_rows.size());
    std::vector<std::size_t> taken(snapshot.items.size(), 0);  // per row, its variants handed out so far
    for (std::uint32_t row : snapshot.item_rows) {
        if (row >= snapshot.items.size() || !snapshot.items[row]) continue;
        const StyleRow& style = *snapshot.items[row];
        if (taken[row] >= style.variant_count()) continue;
        items.push_back(style.variant(taken[row]++));
    }
    data["items"] = std::move(items);
    return data;
}

bool costing_snapshots_equal(const CostingSnapshot& a, const CostingSnapshot& b) {
    // Equal rows with their variants and equal item rows make equal item lists.
    if (a.costing_data != b.costing_data || a.items.size() != b.items.size() || a.item_rows != b.item_rows)
        return false;
    for (std::size_t i = 0; i < a.items.size(); ++i) {
        // The same pointer, or null on both sides, needs no deep comparison; a null on one side
        // only makes the snapshots differ.
        if (a.items[i] == b.items[i]) continue;
        if (!a.items[i] || !b.items[i] || !a.items[i]->same_as(*b.items[i])) return false;
    }
    return true;
}

std::optional<std::vector<StyleRowPtr>> sync_costing_row_seasons(const std::vector<StyleRowPtr>& rows,
                                                                 const StyleSeasons& seasons) {
    std::optional<std::vector<StyleRowPtr>> changed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i] || !rows[i]->is_object()) continue;
        std::string season = season_in(seasons, rows[i]->value("style_code", std::string()));
        const Record& row = *rows[i];
        std::string shown = row.contains("season") ? trim(json_text(row["season"])) : std::string();
        if (season.empty() || season == shown) continue;
        // The list is copied at the first difference only, and its unchanged rows remain shared
        // with the old list.
        if (!changed) changed = rows;
        StyleRow fresh = *rows[i];  // the same items
        // The season from before the first sync is kept once. A row with "A" synced to "B" and
        // then to "C" still has source_season "A".
        if (!fresh.contains("source_season")) fresh["source_season"] = fresh.value("season", Json());
        fresh["season"] = season;
        (*changed)[i] = std::make_shared<const StyleRow>(std::move(fresh));
    }
    return changed;
}

// A load either waits for the other module's running read, takes the read that module left behind,
// or runs make itself. A module is never handed its own earlier read.
CostingReadShare::Made CostingReadShare::read(Reader who, bool may_share, const std::function<CostingLoad()>& make) {
    std::unique_lock lock(mutex_);
    if (!may_share) {
        // A forced load reads after its command: a read begun before it may miss what came since.
    } else if (running_ > 0 && runner_ && *runner_ != who) {
        // The other module reads now: its read serves both.
        const std::uint64_t round = round_;
        landed_.wait(lock, [&] { return round_ != round; });
        if (landed_made_) {
            // The waiter has now had this read; left in place, it would be handed out a second
            // time to the waiter's next unforced load.
            if (left_ == landed_made_) left_.reset();
            return landed_made_;
        }
        // It failed: this load reads for itself.
    } else if (left_ && left_by_ != who) {
        Made taken = std::move(left_);
        left_.reset();
        return taken;
    }
    ++running_;
    runner_ = who;
    ++reads_;
    // make runs without the lock, so that the other module can come in and wait, and so that
    // reads() does not block for the length of a load.
    lock.unlock();
    Made made;
    try {
        made = std::make_shared<const CostingLoad>(make());
    } catch (...) {
        lock.lock();
        if (--running_ == 0) runner_.reset();
        // A failure must also advance the round and notify, or waiters would sleep on. With
        // landed_made_ empty they go on to read for themselves, while an earlier read in left_
        // stays available.
        ++round_;
        landed_made_.reset();
        landed_.notify_all();
        throw;
    }
    lock.lock();
    if (--running_ == 0) runner_.reset();
    ++round_;
    landed_made_ = made;
    // Forced reads are left for the other module too, replacing any older one not yet taken.
    left_ = made;
    left_by_ = who;
    landed_.notify_all();
    return made;
}

int CostingReadShare::reads() const {
    std::lock_guard lock(mutex_);
    // Counted when a read begins, so failed reads are included and shared ones are not.
    return reads_;
}

Record costing_cache_payload(const CostingLoad& load) {
    Json imports = Json::array();
    if (load.imports)
        for (const Record& import : *load.imports) imports.push_back(import);
    return Record{{"imports", std::move(imports)},
                  {"refresh_tech_pack", false},
                  {"costing_data", costing_data_with_items(load.snapshot)},
                  {"costing_items", rows_json(load.snapshot.items)}};
}

std::optional<CostingSnapshot> costing_snapshot_from_cache_payload(const Record& payload) {
    auto items = payload.find("costing_items");
    // Without an item list there is no snapshot at all, whereas a missing data set below still
    // gives the rows.
    if (items == payload.end() || !items->is_array()) return std::nullopt;
    CostingSnapshot snapshot;
    for (const Json& row : *items)
        if (row.is_object()) snapshot.items.push_back(std::make_shared<const StyleRow>(row));
    auto data = payload.find("costing_data");
    if (data == payload.end() || !data->is_object()) return snapshot;
    snapshot.costing_data = *data;
    // The data set's items stand in the rows: each one's row is found by its group key.
    auto listed = snapshot.costing_data.find("items");
    if (listed == snapshot.costing_data.end() || !listed->is_array()) return snapshot;
    // When two rows have the same group key, the first keeps it, as try_emplace does not
    // overwrite.
    std::unordered_map<std::string, std::uint32_t> row_of;
    for (std::size_t i = 0; i < snapshot.items.size(); ++i)
        row_of.try_emplace(costing_group_key_text(snapshot.items[i]->value("group_key", Json())), std::uint32_t(i));
    // Collected apart and moved in only when every item has found its row, so an early return
    // leaves no half-filled item_rows.
    std::vector<std::uint32_t> item_rows;
    for (const Json& item : *listed) {
        auto found = item.is_object() ? row_of.find(costing_item_group_key_text(item)) : row_of.end();
        if (found == row_of.end()) return snapshot;  // kept whole: it compares unequal to any fresh one
        item_rows.push_back(found->second);
    }
    snapshot.item_rows = std::move(item_rows);
    // Erased last, because the loop above reads the list in place; costing_data_with_items can
    // make it again from item_rows.
    snapshot.costing_data.erase("items");
    return snapshot;
}

}  // namespace moravel::domain::costing
