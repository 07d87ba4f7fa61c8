/*
 * Loads the sample records and joins them with facts from other sources for the list's extra
 * columns. Tech packs are indexed by style code, orders become a mapping of links, and latest
 * editors are matched by record id. Failing to read prefixes, orders or editors empties just that
 * fact, whereas a failure to read the records reaches the caller.
 */
#include "data/samples/list_load.h"

#include "core/style_code.h"
#include "core/text.h"
#include "data/collections.h"
#include "data/entity_history.h"
#include "data/order_gateways.h"
#include "data/samples/sample_store.h"
#include "domain/common/collections.h"
#include "domain/common/entity_history.h"

#include <map>

namespace moravel::data::samples {

namespace {

using Lookup = std::map<std::string, std::string, std::less<>>;

// The returned function shares ownership of the map, so it still works after the builder has
// returned. An unknown code gives an empty string. Codes must be passed in the normalized form
// used for the keys.
std::function<std::string(const std::string&)> lookup_of(std::shared_ptr<const Lookup> lookup) {
    return [lookup = std::move(lookup)](const std::string& code) {
        auto it = lookup->find(code);
        return it == lookup->end() ? std::string() : trim(it->second);
    };
}

}  // namespace

std::shared_ptr<const domain::samples::SampleEnrichment> make_sample_enrichment(
    const DataContext& ctx, const SampleListLoadInputs& inputs, const RecordStore::Rows& records) {
    auto facts = std::make_shared<domain::samples::SampleEnrichment>();
    try {
        facts->active_prefixes = get_active_collection_prefixes(ctx);
    } catch (...) {
        facts->active_prefixes.clear();  // no buyer shown rather than no list
    }
    // The first tech pack of a style gives its parent and season.
    auto parents = std::make_shared<Lookup>();
    auto seasons = std::make_shared<Lookup>();
    for (const StoredRecord& record : inputs.tech_packs) {
        if (!record || !record->is_object()) continue;
        const std::string code = normalize_style_identifier(record->value("style_code", Json("")));
        if (code.empty()) continue;
        // The first pack wins even when its text is empty: if two packs share a code and only the
        // second has a season, the season stays empty.
        parents->try_emplace(code, tech_pack_record_parent_summary(*record, code));
        seasons->try_emplace(code, tech_pack_record_season_display(*record, record->value("season", Json(""))));
    }
    facts->parent_of = lookup_of(std::move(parents));
    facts->season_of = lookup_of(std::move(seasons));

    domain::techpack::PoMappingSources orders;
    // The flag decides, not the number of rows: a loaded store with no orders means there are none
    // and causes no read.
    if (inputs.orders_loaded) {
        for (const StoredRecord& row : inputs.order_rows)
            if (row) orders.order_rows.push_back(*row);
    } else {
        try {
            orders.order_records = fetch_order_records_from_source(ctx);
        } catch (...) {
            orders.order_records.clear();  // no ship dates rather than no list
        }
    }
    // Holds ctx by reference, so this function must not be kept beyond the current call.
    orders.order_detail = [&ctx](std::int64_t id) { return fetch_order_detail_from_source(ctx, id); };
    facts->po_links = domain::techpack::build_tech_pack_po_mapping(orders);

    Record latest = Record::object();
    try {
        latest = load_entity_latest_users_from_source(ctx);
    } catch (...) {
        latest = Record::object();
    }
    if (latest.is_object() && !latest.empty())
        for (const Record& record : records) {
            // Records without an id are skipped, and a missing or blank editor name adds no entry,
            // so a lookup by id may find nothing.
            const std::string id = record_trimmed(record, "record_id");
            if (id.empty()) continue;
            auto entry = latest.find(build_entity_audit_key("samples", id));
            if (entry == latest.end() || !entry->is_object()) continue;
            auto name = entry->find("user_display_name");
            if (name != entry->end() && name->is_string() && !trim(name->get<std::string>()).empty())
                facts->latest_users.emplace(id, trim(name->get<std::string>()));
        }
    return facts;
}

// A stop request is noticed only between the two steps. The records are then returned with a null
// facts pointer, which the caller must check before use.
SampleListLoad load_sample_list(const DataContext& ctx, const SampleListLoadInputs& inputs,
                                const std::atomic<bool>* stopping) {
    SampleListLoad load;
    load.records = SampleStore::read_records(ctx);
    if (stopping && *stopping) return load;
    load.facts = make_sample_enrichment(ctx, inputs, load.records);
    return load;
}

}  // namespace moravel::data::samples
