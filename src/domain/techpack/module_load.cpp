#include "domain/techpack/module_load.h"

#include "core/style_code.h"
#include "core/text.h"
#include "data/collections.h"
#include "data/entity_history.h"
#include "data/order_gateways.h"
#include "data/sample_source.h"
#include "data/tech_pack_source.h"
#include "domain/techpack/bom_display.h"
#include "domain/costing/costing_load.h"
#include "domain/costing/style_rows.h"
#include "domain/orders/versions.h"
#include "store/purchase_orders.h"

#include <map>
#include <unordered_map>

namespace moravel::domain::techpack {

std::string latest_user_in(const Record& latest_users, std::string_view scope, std::string_view key) {
    if (!latest_users.is_object()) return {};
    auto it = latest_users.find(data::build_entity_audit_key(scope, key));
    if (it == latest_users.end() || !it->is_object()) return {};
    auto name = it->find("user_display_name");
    return name == it->end() || name->is_null() ? std::string() : trim(json_text(*name));
}

void build_costing_snapshot(TechPackLoadResult& result, const std::set<std::string>& active_prefixes,
                            const Record& latest_users, const TextFn& text) {
    costing::CostingSnapshotInputs inputs;
    inputs.active_prefixes = active_prefixes;
    inputs.latest_users = latest_users;
    if (text)
        inputs.text = [&text](std::string_view key, long long count) { return text(key, {{"count", count}}); };
    costing::CostingSnapshot snapshot = costing::build_costing_snapshot(result.costing_imports, inputs);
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
        for (char& c : styles)
            if (c == ';' || c == '|') c = ',';
        for (const std::string& part : split(styles, ','))
            if (std::string code = normalize_style_identifier(Json(part)); !code.empty()) {
                Record row = Record::object();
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

RowContext row_context_of(const TechPackLoadResult& loaded, const TextFn& text) {
    RowContext ctx(loaded.library, loaded.costing_items);
    ctx.active_prefixes = loaded.active_prefixes;
    ctx.latest_sample_types = loaded.latest_sample_types;
    Record users = loaded.latest_users;
    ctx.latest_user_of = [users](const std::string& style) { return latest_user_in(users, "tech_pack", style); };
    ctx.text = text;
    return ctx;
}

std::string tech_pack_record_stamp(const Record& record) {
    std::string stamp = record.is_object() && record.contains("updated_at") ? trim(json_text(record["updated_at"]))
                                                                              : std::string();
    if (stamp.empty() && record.is_object() && record.contains("last_updated"))
        stamp = trim(json_text(record["last_updated"]));
    return stamp;
}

Record tech_pack_cache_payload(const TechPackCacheSnapshot& snapshot) {
    auto list_of = [](const std::vector<RecordPtr>& records) {
        Json list = Json::array();
        for (const RecordPtr& record : records)
            if (record) list.push_back(*record);
        return list;
    };
    Json rows = Json::array();
    if (snapshot.rows)
        for (const Record& row : *snapshot.rows) rows.push_back(row);
    std::vector<std::string> hidden(snapshot.hidden_styles.begin(), snapshot.hidden_styles.end());
    return Record{{"costing_data", snapshot.costing_data},
                  {"costing_items", list_of(snapshot.costing_items)},
                  {"tech_pack_library", list_of(snapshot.library)},
                  {"tech_pack_hidden_styles", hidden},
                  {"tech_pack_rows", std::move(rows)}};
}

std::optional<TechPackCachedRows> tech_pack_rows_from_cache_payload(const Record& payload) {
    if (!payload.is_object()) return std::nullopt;
    auto rows = payload.find("tech_pack_rows");
    if (rows == payload.end() || !rows->is_array() || rows->empty()) return std::nullopt;
    TechPackCachedRows cached;
    std::map<std::string, RecordPtr> by_style;
    if (auto library = payload.find("tech_pack_library"); library != payload.end() && library->is_array())
        for (const Json& record : *library) {
            if (!record.is_object()) continue;
            RecordPtr shared = std::make_shared<const Record>(record);
            cached.library.push_back(shared);
            std::string style = normalize_style_identifier(Json(bom_text(record, "style_code")));
            if (!style.empty()) by_style.emplace(style, shared);
        }
    cached.rows.reserve(rows->size());
    for (const Json& row : *rows)
        if (row.is_object()) cached.rows.push_back(tech_pack_row_from_json(row, by_style));
    return cached;
}

TechPackLoadResult load_tech_pack_module_data(const TechPackLoadInputs& inputs) {
    const data::DataContext& ctx = *inputs.ctx;
    TechPackLoadResult result;
    result.hidden_styles = data::load_tech_pack_hidden_styles_from_source(ctx).styles;
    costing::CostingReadShare::Made costing_read;
    if (inputs.costing_share) {
        // One read of the costing imports serves this load and the costing module's.
        costing::CostingText all_sources;
        if (inputs.text)
            all_sources = [&inputs](std::string_view key, long long count) { return inputs.text(key, {{"count", count}}); };
        costing_read = inputs.costing_share->read(costing::CostingReadShare::Reader::TechPack, !inputs.forced, [&] {
            return costing::load_costing_module_data(ctx, {}, all_sources);
        });
    } else {
        result.costing_imports = data::fetch_costing_imports_from_source(ctx);
    }
    for (Record& record : data::load_tech_pack_library_from_source(ctx).rows)
        result.library.push_back(std::make_shared<const Record>(std::move(record)));
    Records samples = data::load_sample_records_from_source(ctx).rows;
    Records order_records = data::fetch_order_records_from_source(ctx);
    std::set<std::string> prefixes = data::get_active_collection_prefixes(ctx);
    Record& latest_users = result.latest_users;
    try {
        latest_users = data::load_entity_latest_users_from_source(ctx);
    } catch (...) {
        latest_users = Record::object();  // no editors shown rather than no list
    }

    if (costing_read) {
        result.costing_data = costing::costing_data_with_items(costing_read->snapshot);
        result.costing_items = costing_read->snapshot.items;
    } else {
        build_costing_snapshot(result, prefixes, latest_users, inputs.text);
    }

    PoMappingSources po;
    po.order_records = std::move(order_records);
    Records order_rows = inputs.order_rows ? *inputs.order_rows : order_rows_of_versions(po.order_records);
    po.order_rows = order_rows;
    po.order_detail = [&ctx](std::int64_t id) { return data::fetch_order_detail_from_source(ctx, id); };
    PoLinkMap links = build_tech_pack_po_mapping(po);

    TechPackRowSources sources;
    sources.library = result.library;
    sources.costing_items = result.costing_items;
    sources.sample_records = std::move(samples);
    sources.order_rows = std::move(order_rows);
    sources.hidden_styles = result.hidden_styles;
    sources.active_prefixes = std::move(prefixes);
    sources.latest_user_of = [&latest_users](const std::string& style) {
        return latest_user_in(latest_users, "tech_pack", style);
    };
    sources.text = inputs.text;
    sources.stored_order_links = [&ctx](const std::vector<std::string>& styles) {
        return store::find_purchase_orders_by_styles(ctx.db_path(), styles);
    };
    result.active_prefixes = sources.active_prefixes;
    TechPackRowsBuild build = build_tech_pack_rows(sources, std::move(links));
    result.rows = std::move(build.rows);
    result.latest_sample_types = std::move(build.latest_sample_types);
    auto cache_rows = std::make_shared<Records>();
    cache_rows->reserve(result.rows.size());
    for (const TechPackListRow& row : result.rows) cache_rows->push_back(tech_pack_row_cache_json(row));
    result.cache_rows = std::move(cache_rows);

    // The costing rows show the style's tech-pack season.
    auto seasons = tech_pack_style_season_map(result.rows, result.library);
    Records costing;
    costing.reserve(result.costing_items.size());
    for (const RecordPtr& row : result.costing_items) costing.push_back(*row);
    if (costing::sync_costing_item_seasons_from_tech_pack(costing, [&seasons](const std::string& style) {
            auto it = seasons.find(normalize_style_identifier(Json(style)));
            return it == seasons.end() ? std::string() : it->second;
        })) {
        // Rows point at the costing rows they were built from; rebuild the pointers once.
        std::map<const Record*, RecordPtr> replaced;
        for (std::size_t i = 0; i < costing.size(); ++i) {
            RecordPtr fresh = std::make_shared<const Record>(std::move(costing[i]));
            replaced[result.costing_items[i].get()] = fresh;
            result.costing_items[i] = fresh;
        }
        for (TechPackListRow& row : result.rows)
            if (row.costing_item)
                if (auto it = replaced.find(row.costing_item.get()); it != replaced.end()) row.costing_item = it->second;
    }
    return result;
}

}  // namespace moravel::domain::techpack
