/*
 * Gathers what the tech-pack page shows and joins it into list rows, their cache form and
 * season-synced costing rows. The reads come first; samples and latest editors may fail and leave
 * their part empty, while an exception from another read is not caught here. Costing items come
 * from the shared read's snapshot or are built here, and they have to exist before the list rows,
 * because the rows hold pointers to them. The last step swaps those pointers when the season sync
 * reports a change.
 */
#include "data/techpack/module_load.h"

#include "core/style_code.h"
#include "core/text.h"
#include "data/collections.h"
#include "data/entity_history.h"
#include "data/order_gateways.h"
#include "data/samples/sample_store.h"
#include "data/tech_pack_source.h"
#include "domain/costing/costing_load.h"
#include "data/costing/costing_load.h"
#include "domain/costing/style_rows.h"
#include "domain/orders/versions.h"
#include "domain/techpack/bom_display.h"
#include "store/purchase_orders.h"

#include <map>
#include <memory>
#include <unordered_map>

namespace moravel::data::techpack {

domain::techpack::TechPackLoadResult load_tech_pack_module_data(const TechPackLoadInputs& inputs) {
    const data::DataContext& ctx = *inputs.ctx;
    domain::techpack::TechPackLoadResult result;
    result.hidden_styles = data::load_tech_pack_hidden_styles_from_source(ctx).styles;
    domain::costing::CostingReadShare::Made costing_read;
    if (inputs.costing_share) {
        // One read of the costing imports serves this load and the costing module's.
        domain::costing::CostingText all_sources;
        // Without a text function all_sources stays empty, so nothing downstream gets a wrapper
        // around a missing function.
        if (inputs.text)
            all_sources = [&inputs](std::string_view key, long long count) { return inputs.text(key, {{"count", count}}); };
        // The read is passed as a callback that captures ctx and all_sources by reference. The
        // share therefore decides whether it runs, and both stay alive for as long as this call
        // lasts.
        costing_read =
            inputs.costing_share->read(domain::costing::CostingReadShare::Reader::TechPack, !inputs.forced,
                                       [&] { return data::costing::load_costing_module_data(ctx, {}, all_sources); });
    } else {
        result.costing_imports = data::fetch_costing_imports_from_source(ctx);
    }
    // Each record moves into a shared const object, so the result and the row sources below point
    // at the same records instead of holding two copies.
    for (Record& record : data::load_tech_pack_library_from_source(ctx).rows)
        result.library.push_back(std::make_shared<const Record>(std::move(record)));
    Records samples;
    try {
        samples = data::samples::SampleStore::read_records(ctx);
    } catch (...) {
        samples.clear();  // the list shows no sample types rather than no styles
    }
    Records order_records = data::fetch_order_records_from_source(ctx);
    std::set<std::string> prefixes = data::get_active_collection_prefixes(ctx);
    // A reference into the result: the read and its fallback both fill result.latest_users
    // directly.
    Record& latest_users = result.latest_users;
    try {
        latest_users = data::load_entity_latest_users_from_source(ctx);
    } catch (...) {
        latest_users = Record::object();  // no editors shown rather than no list
    }

    if (costing_read) {
        result.costing_data = domain::costing::costing_data_with_items(costing_read->snapshot);
        result.costing_items = costing_read->snapshot.items;
    } else {
        // Uses the prefixes and editors read above, which is why prefixes is moved into the row
        // sources further down and not earlier.
        domain::techpack::build_costing_snapshot(result, prefixes, latest_users, inputs.text);
    }

    domain::techpack::PoMappingSources po;
    // From here on the order records live in po. The stored_order_links function below refers to
    // them by reference, so po has to outlive the row build.
    po.order_records = std::move(order_records);
    // A given list wins even when it is empty; the stored versions are consulted when the optional
    // holds nothing.
    Records order_rows =
        inputs.order_rows ? *inputs.order_rows : domain::techpack::order_rows_of_versions(po.order_records);
    // Copied, because the same rows are moved into the row sources later.
    po.order_rows = order_rows;
    // Details are fetched one order at a time, when the mapping asks for an id.
    po.order_detail = [&ctx](std::int64_t id) { return data::fetch_order_detail_from_source(ctx, id); };
    domain::techpack::PoLinkMap links = domain::techpack::build_tech_pack_po_mapping(po);

    domain::techpack::TechPackRowSources sources;
    sources.library = result.library;
    sources.costing_items = result.costing_items;
    sources.sample_records = std::move(samples);
    sources.order_rows = std::move(order_rows);
    sources.hidden_styles = result.hidden_styles;
    sources.active_prefixes = std::move(prefixes);
    // Every row looks its editor up: an index, not a look along the map.
    std::vector<Record> latest_entries;
    latest_entries.reserve(latest_users.size());
    // Iterating the JSON object yields its values; one that is not an object cannot name an editor
    // and is left out.
    for (const auto& entry : latest_users)
        if (entry.is_object()) latest_entries.push_back(entry);
    auto editors = std::make_shared<const data::LatestEditors>(latest_entries);
    // Capturing the shared pointer lets copies of this function use one index. A style without an
    // entry gives an empty text.
    sources.latest_user_of = [editors](const std::string& style) {
        const Record* entry = editors->find("tech_pack", style);
        return entry ? record_trimmed(*entry, "user_display_name") : std::string();
    };
    sources.text = inputs.text;
    // Every stored version's styles, from the versions the server answered above (newest first).
    sources.stored_order_links = [&versions = po.order_records](const std::vector<std::string>& styles) {
        return domain::techpack::order_links_by_style(versions, styles);
    };
    result.active_prefixes = sources.active_prefixes;
    domain::techpack::TechPackRowsBuild build = domain::techpack::build_tech_pack_rows(sources, std::move(links));
    result.rows = std::move(build.rows);
    result.latest_sample_types = std::move(build.latest_sample_types);
    // One JSON row for each list row, in the same order.
    auto cache_rows = std::make_shared<Records>();
    cache_rows->reserve(result.rows.size());
    for (const domain::techpack::TechPackListRow& row : result.rows)
        cache_rows->push_back(domain::techpack::tech_pack_row_cache_json(row));
    result.cache_rows = std::move(cache_rows);

    // The costing rows show the style's tech-pack season.
    auto seasons = domain::techpack::tech_pack_style_season_map(result.rows, result.library);
    // The sync changes records in place, but the costing rows are shared and const. It therefore
    // works on copies of their fields, with costing[i] belonging to costing_items[i].
    Records costing;
    costing.reserve(result.costing_items.size());
    for (const domain::techpack::CostingRowPtr& row : result.costing_items)
        costing.push_back(*row);  // the fields: the items stay
    // The style is normalised before the look-up, as the season map is keyed that way: "ab-1"
    // finds the season stored under "AB1". A style the map lacks gives an empty season. When the
    // sync returns false, the existing rows and pointers stay.
    if (domain::costing::sync_costing_item_seasons_from_tech_pack(costing, [&seasons](const std::string& style) {
            auto it = seasons.find(normalize_style_identifier(Json(style)));
            return it == seasons.end() ? std::string() : it->second;
        })) {
        // Rows point at the costing rows they were built from; rebuild the pointers once.
        std::map<const Record*, domain::techpack::CostingRowPtr> replaced;
        for (std::size_t i = 0; i < costing.size(); ++i) {
            domain::costing::StyleRow row = *result.costing_items[i];  // the same items, the fields synced
            // Assigning through the Record base replaces the fields alone; what StyleRow adds,
            // such as its items, comes from the copy made above.
            static_cast<Record&>(row) = std::move(costing[i]);
            domain::techpack::CostingRowPtr fresh = std::make_shared<const domain::costing::StyleRow>(std::move(row));
            // The old address has to be taken as the key before the next line overwrites the slot,
            // since the list rows still hold that address.
            replaced[result.costing_items[i].get()] = fresh;
            result.costing_items[i] = fresh;
        }
        // Rows without a costing item, or with one that is not in the map, are left as they are.
        for (domain::techpack::TechPackListRow& row : result.rows)
            if (row.costing_item)
                if (auto it = replaced.find(row.costing_item.get()); it != replaced.end()) row.costing_item = it->second;
    }
    return result;
}

}  // namespace moravel::data::techpack
