/*
 * Builds the BOM list a load hands back, from the cache entry or from a fresh read. A fresh load
 * picks a tech-pack library, takes or reads the items, normalises them, has the requirement
 * figures computed against that library and then puts the latest editor on each row. The rows are
 * moved from step to step, so whatever needs an earlier form, such as the source copy for the
 * cache payload, must take it before the next step.
 */
#include "data/bom/module_load.h"

#include "data/entity_history.h"
#include "data/materials/source.h"
#include "domain/bom/record.h"

#include <chrono>
#include <utility>

namespace moravel::data::bom {

namespace {

// Anything but an array gives an empty list and entries that are not objects are dropped, so a
// cache value of another shape reads as no rows.
std::vector<Record> records_of(const Json& list) {
    std::vector<Record> rows;
    if (!list.is_array()) return rows;
    for (const auto& row : list)
        if (row.is_object()) rows.push_back(row);
    return rows;
}

}  // namespace

namespace {

Json json_list_of(const std::vector<Record>& rows) {
    Json list = Json::array();
    for (const auto& row : rows) list.push_back(row);
    return list;
}

// The library given in memory is used where it is; the cache entry's or the
// source's is read into `read`.
const std::vector<Record>& tech_pack_snapshot(const BomLoadInputs& inputs, std::vector<Record>& read) {
    // The first source with rows wins: memory, then the cache entry under either key, then the
    // loader. An empty cached list is no answer, so the next key or the loader is still tried. The
    // returned reference points into `inputs` or `read`, and both must outlive its use.
    if (!inputs.tech_pack_library.empty()) {
        domain::bom::append_bom_debug_log("refresh-bom tech-pack snapshot source=memory count=" +
                                          std::to_string(inputs.tech_pack_library.size()));
        return inputs.tech_pack_library;
    }
    if (inputs.read_tech_pack_cache) {
        if (auto entry = inputs.read_tech_pack_cache()) {
            for (const char* key : {"tech_pack_library", "tech_pack_rows"}) {
                read = records_of(entry->value(key, Json()));
                if (read.empty()) continue;
                domain::bom::append_bom_debug_log(std::string("refresh-bom tech-pack snapshot source=cache:") + key +
                                                  " count=" + std::to_string(read.size()));
                return read;
            }
        }
    }
    if (inputs.load_tech_pack_library) {
        domain::bom::append_bom_debug_log("refresh-bom tech-pack snapshot source=server");
        read = inputs.load_tech_pack_library();
    }
    return read;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string seconds_text(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", seconds);
    return buf;
}

}  // namespace

domain::bom::BomLoadResult load_bom_module_data(const BomLoadInputs& inputs) {
    domain::bom::BomLoadResult result;
    if (!inputs.force && inputs.read_bom_cache) {
        if (auto entry = inputs.read_bom_cache()) {
            auto enriched = entry->find("bom_items_enriched");
            // An array is enough for a hit, even an empty one; without it the load goes on as if
            // there were no entry. A hit returns before the items read beforehand or the latest
            // editors are touched.
            if (enriched != entry->end() && enriched->is_array()) {
                result.cache_hit = true;
                result.source_items = records_of(entry->value("bom_items", Json()));
                result.items = domain::bom::sanitize_bom_requirement_rows(records_of(*enriched));
                result.status_text = "Loaded BOM from cache: " + std::to_string(result.items.size()) + " item(s).";
                return result;
            }
        }
    }
    std::vector<Record> library_read;
    const std::vector<Record>& library = tech_pack_snapshot(inputs, library_read);
    // The exchange leaves `inputs.items` unset, so a second load with the same inputs reads the
    // source.
    std::vector<Record> rows = inputs.items ? std::move(*std::exchange(inputs.items, std::nullopt))
                                            : data::bom::load_bom_items_from_source(*inputs.ctx, inputs.hooks);
    if (inputs.whole_result) result.source_items = rows;

    // Each row normalised in its own place: the source row goes as its normal form comes.
    std::size_t kept = 0;
    // `kept` never runs ahead of the row being read, so no unread row is overwritten. With three
    // rows of which the second does not normalise, the first stays in slot 0, the third lands in
    // slot 1 and the list is cut to 2.
    for (auto& item : rows)
        if (auto row = domain::bom::normalize_bom_item_payload(std::move(item))) rows[kept++] = std::move(*row);
    rows.resize(kept);

    auto start = std::chrono::steady_clock::now();
    auto figures = inputs.requirement_reads
                       ? data::materials::compute_bom_requirement_figures(*inputs.ctx, std::move(rows), library,
                                                                          std::move(*std::exchange(inputs.requirement_reads, std::nullopt)))
                       : data::materials::compute_bom_requirement_figures(*inputs.ctx, std::move(rows), library);
    result.material_orders_created = figures.orders_created;
    result.figures_unavailable = figures.unavailable;
    domain::bom::append_bom_debug_log("refresh-bom requirements seconds=" + seconds_text(seconds_since(start)) +
                                      " auto-material-po created=" + std::to_string(result.material_orders_created));

    // The figures' rows are blanked where they are not approved already (the
    // count does it, as does the road without figures): no second pass.
    result.items = std::move(figures.rows);
    for (auto& item : result.items) {
        std::string display = inputs.latest_editors.display("bom", record_trimmed(item, "item_id"));
        item["latest_user_display"] = display;
        item["latest_user"] = std::move(display);
    }
    if (inputs.whole_result) {
        // `library_read` is empty when the library came from memory, and then the inputs' list is
        // copied. `library` may refer to `library_read`, so this move has to come after the
        // figures.
        result.tech_pack_library = library_read.empty() ? inputs.tech_pack_library : std::move(library_read);
        result.cache_payload = Record{{"bom_items", json_list_of(result.source_items)},
                                      {"bom_items_enriched", json_list_of(result.items)}};
    }
    result.status_text = "Loaded BOM: " + std::to_string(result.items.size()) + " item(s).";
    if (!result.figures_unavailable.empty())
        result.status_text += " " + domain::bom::requirement_figures_unavailable_text(result.figures_unavailable);
    return result;
}

}  // namespace moravel::data::bom
