/*
 * Turns the records a tech-pack load has gathered into costing rows, purchase-order rows, order
 * links and a row context, and converts loaded data to and from its cache payload.
 * build_costing_snapshot puts its items into the load result and row_context_of reads them from
 * there, so the snapshot has to be built first. Of the two functions over stored order versions,
 * one keeps the latest version per PO and the other looks at them all. The cache writer and reader
 * agree only through the payload's key names, which must change together.
 */
#include "domain/techpack/module_load.h"

#include "core/style_code.h"
#include "core/text.h"
#include "domain/common/collections.h"
#include "domain/common/entity_history.h"
#include "domain/techpack/bom_display.h"
#include "domain/costing/costing_load.h"
#include "domain/costing/style_rows.h"
#include "domain/orders/versions.h"
#include "store/purchase_orders.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

namespace moravel::domain::techpack {

// A map that is not an object, an unknown key and a missing or null name all give the empty
// string, so a caller needs no check of its own.
std::string latest_user_in(const Record& latest_users, std::string_view scope, std::string_view key) {
    if (!latest_users.is_object()) return {};
    auto it = latest_users.find(data::build_entity_audit_key(scope, key));
    if (it == latest_users.end() || !it->is_object()) return {};
    auto name = it->find("user_display_name");
    return name == it->end() || name->is_null() ? std::string() : trim(json_text(*name));
}

// The prefixes and editors are handed to the costing code but not stored in `result`.
// row_context_of takes them from the result's own fields, so the caller has to fill those
// separately.
void build_costing_snapshot(TechPackLoadResult& result, const std::set<std::string>& active_prefixes,
                            const Record& latest_users, const TextFn& text) {
    costing::CostingSnapshotInputs inputs;
    inputs.active_prefixes = active_prefixes;
    inputs.latest_users = latest_users;
    // Wraps a plain count into the named arguments TextFn takes. The lambda holds `text` by
    // reference, which is enough because `inputs` ends with this call.
    if (text)
        inputs.text = [&text](std::string_view key, long long count) { return text(key, {{"count", count}}); };
    costing::CostingSnapshot snapshot = costing::build_costing_snapshot(result.costing_imports, inputs);
    // The data set is built while the snapshot is still whole; the move below takes its items
    // away.
    result.costing_data = costing::costing_data_with_items(snapshot);
    result.costing_items = std::move(snapshot.items);
}

Records order_rows_of_versions(const Records& order_records) {
    // The latest version of each PO, in the order the POs first appear.
    std::unordered_map<std::string, std::size_t> group_of;  // group key -> its place in `best`
    std::vector<std::size_t> best;                         // per group, the row of its latest version
    std::vector<orders::VersionSortKey> keys(order_records.size());
    for (std::size_t i = 0; i < order_records.size(); ++i) {
        const Record& row = order_records[i];
        if (!row.is_object()) continue;
        keys[i] = orders::purchase_order_version_sort_key(row);
        // emplace leaves a known group alone and returns its place, so the first sight of a PO
        // fixes its position. With rows A v1, B v1, A v2, `best` goes from [0, 1] to [2, 1]: A
        // still comes first, now with its later row. On equal keys the earlier row stays.
        auto [it, added] = group_of.emplace(orders::purchase_order_history_group_key(row), best.size());
        if (added)
            best.push_back(i);
        else if (keys[best[it->second]] < keys[i])
            best[it->second] = i;
    }
    Records rows;
    for (std::size_t latest_row : best) {
        const Record& latest = order_records[latest_row];
        std::string styles = latest.contains("style") ? json_text(latest["style"]) : std::string();
        // One separator is enough for the split: "A1;B2|C3" becomes "A1,B2,C3" and gives three
        // rows.
        for (char& c : styles)
            if (c == ';' || c == '|') c = ',';
        for (const std::string& part : split(styles, ','))
            if (std::string code = normalize_style_identifier(Json(part)); !code.empty()) {
                Record row = Record::object();
                // Appends the members directly, without a search for an equal key, so the three
                // names must stay distinct.
                auto& fields = row.get_ref<Record::object_t&>();
                fields.reserve(3);
                fields.emplace_back("style", std::move(code));
                fields.emplace_back("season", "");
                fields.emplace_back("season_year", "");
                rows.push_back(std::move(row));
            }
    }
    return rows;
}

Record order_links_by_style(const Records& order_records, const std::vector<std::string>& styles) {
    std::set<std::string> wanted;
    // Requested styles go through the same normalisation as the styles in the orders below;
    // without it the lookup in `wanted` would miss other spellings.
    for (const auto& style : styles)
        if (std::string code = normalize_style_identifier(Json(style)); !code.empty()) wanted.insert(code);
    Record result = Record::object();
    if (wanted.empty()) return result;
    // Newest first: by the time the version was stored, then by its id.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < order_records.size(); ++i)
        if (order_records[i].is_object()) order.push_back(i);
    // Sorts positions, not records, so no order is copied. created_at is compared as text, which
    // follows time only where the format sorts that way.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const std::string at_a = record_trimmed(order_records[a], "created_at");
        const std::string at_b = record_trimmed(order_records[b], "created_at");
        if (at_a != at_b) return at_a > at_b;
        return orders::row_order_id(order_records[a]) > orders::row_order_id(order_records[b]);
    });
    std::set<std::pair<std::string, std::int64_t>> listed;
    for (std::size_t at : order) {
        const Record& version = order_records[at];
        const std::int64_t order_id = orders::row_order_id(version);
        std::string text = version.contains("style") ? json_text(version["style"]) : std::string();
        for (char& c : text)
            if (c == ';' || c == '|') c = ',';
        for (const std::string& part : split(text, ',')) {
            std::string code = normalize_style_identifier(Json(part));
            // An empty code is never in `wanted`, so blank parts drop out here. The pair set keeps
            // an order that names a style twice from being linked twice, while another version
            // with its own id still gets its own link.
            if (!wanted.count(code) || !listed.emplace(code, order_id).second) continue;
            if (!result.contains(code)) result[code] = Json::array();
            result[code].push_back({{"order_id", order_id}, {"po_number", record_trimmed(version, "po_number")}});
        }
    }
    return result;
}

RowContext row_context_of(const TechPackLoadResult& loaded, const TextFn& text) {
    RowContext ctx(loaded.library, loaded.costing_items);
    ctx.active_prefixes = loaded.active_prefixes;
    ctx.latest_sample_types = loaded.latest_sample_types;
    Record users = loaded.latest_users;
    // The function owns a copy of the editors map, so its lookups do not depend on `loaded`
    // staying alive.
    ctx.latest_user_of = [users](const std::string& style) { return latest_user_in(users, "tech_pack", style); };
    ctx.text = text;
    return ctx;
}

std::string tech_pack_record_stamp(const Record& record) {
    std::string stamp = record.is_object() && record.contains("updated_at") ? trim(json_text(record["updated_at"]))
                                                                              : std::string();
    // A blank updated_at counts as missing and falls through to last_updated.
    if (stamp.empty() && record.is_object() && record.contains("last_updated"))
        stamp = trim(json_text(record["last_updated"]));
    return stamp;
}

// Null record and row pointers are left out, so a list can be shorter than its source. A snapshot
// without rows gives an empty list, which the reader below treats as no cached rows.
Record tech_pack_cache_payload(const TechPackCacheSnapshot& snapshot) {
    auto list_of = [](const std::vector<RecordPtr>& records) {
        Json list = Json::array();
        for (const RecordPtr& record : records)
            if (record) list.push_back(*record);
        return list;
    };
    auto costing_list_of = [](const std::vector<CostingRowPtr>& rows) {
        Json list = Json::array();
        for (const CostingRowPtr& row : rows)
            if (row) list.push_back(row->record());
        return list;
    };
    Json rows = Json::array();
    if (snapshot.rows)
        for (const Record& row : *snapshot.rows) rows.push_back(row);
    std::vector<std::string> hidden(snapshot.hidden_styles.begin(), snapshot.hidden_styles.end());
    return Record{{"costing_data", snapshot.costing_data},
                  {"costing_items", costing_list_of(snapshot.costing_items)},
                  {"tech_pack_library", list_of(snapshot.library)},
                  {"tech_pack_hidden_styles", hidden},
                  {"tech_pack_rows", std::move(rows)}};
}

std::optional<TechPackCachedRows> tech_pack_rows_from_cache_payload(const Record& payload) {
    if (!payload.is_object()) return std::nullopt;
    auto rows = payload.find("tech_pack_rows");
    // An empty row list is refused like a missing one, so the caller gets either rows to show or
    // nothing.
    if (rows == payload.end() || !rows->is_array() || rows->empty()) return std::nullopt;
    TechPackCachedRows cached;
    std::map<std::string, RecordPtr> by_style;
    if (auto library = payload.find("tech_pack_library"); library != payload.end() && library->is_array())
        for (const Json& record : *library) {
            if (!record.is_object()) continue;
            RecordPtr shared = std::make_shared<const Record>(record);
            cached.library.push_back(shared);
            std::string style = normalize_style_identifier(Json(bom_text(record, "style_code")));
            // Library and lookup hold the same shared record. emplace keeps the first record when
            // two have the same style, and a record without a style stays in the library but
            // cannot be found by a row.
            if (!style.empty()) by_style.emplace(style, shared);
        }
    cached.rows.reserve(rows->size());
    for (const Json& row : *rows)
        if (row.is_object()) cached.rows.push_back(tech_pack_row_from_json(row, by_style));
    return cached;
}

}  // namespace moravel::domain::techpack
