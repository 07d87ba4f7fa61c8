#include "data/bom/item_store.h"

#include "core/errors.h"
#include "data/bom/color_library.h"
#include "data/bom/module_load.h"
#include "data/entity_history.h"
#include "data/tech_pack_source.h"
#include "domain/bom/module_load.h"
#include "domain/bom/record.h"

namespace moravel::data::bom {

std::vector<Record> read_bom_item_rows(const DataContext& ctx, BomCodeLibraries& codes) {
    BomLoadInputs inputs;
    inputs.ctx = &ctx;
    inputs.force = true;
    inputs.whole_result = false;
    // The requirement columns read the tech packs; without them the items still load.
    try {
        inputs.tech_pack_library = data::load_tech_pack_library_from_source(ctx).rows;
    } catch (const std::exception& error) {
        domain::bom::append_bom_debug_log(std::string("bom-store load-library warning=") + error.what());
    }
    inputs.hooks.fill_color_code = [&codes](const Record& item) { return codes.apply_bom_color_code_library_to_row(item); };
    try {
        inputs.latest_editors = data::load_entity_latest_editors_from_source(ctx, "bom");
    } catch (const std::exception& error) {
        domain::bom::append_bom_debug_log(std::string("bom-store latest-users warning=") + error.what());
    }
    try {
        return load_bom_module_data(inputs).items;
    } catch (const std::exception& error) {
        throw AppError(std::string("BOM load warning: ") + error.what());
    }
}

BomItemStore::BomItemStore(const StoreRuntime& runtime)
    : RecordStore(runtime.loading(
          [ctx = runtime.data, codes = std::make_shared<BomCodeLibraries>(*runtime.data)] {
              return read_bom_item_rows(*ctx, *codes);
          },
          {}, "item_id")) {}

void BomItemStore::take_stored(const std::vector<Record>& items) {
    std::vector<Record> fresh;
    fresh.reserve(items.size());
    for (const auto& item : items)
        if (auto row = domain::bom::normalize_bom_item_payload(item)) fresh.push_back(std::move(*row));
    take_stored_rows(domain::bom::sanitize_bom_requirement_rows(std::move(fresh)));
}

std::vector<Record> BomItemStore::copies() const {
    const Snapshot held = snapshot();
    std::vector<Record> rows;
    rows.reserve(held->rows.size());
    for (const StoredRecord& row : held->rows) rows.push_back(*row);
    return rows;
}

void BomItemStore::take_stored_rows(std::vector<Record> rows) {
    if (rows.empty()) return;
    const Snapshot held = snapshot();
    for (auto& row : rows) {
        const Record* shown = held->find(id_of(row));
        if (!shown) continue;
        // The stored fields over the row as held; its other keys stay.
        Record over = *shown;
        for (auto field = row.begin(); field != row.end(); ++field) {
            if (field.key() == "latest_user" || field.key() == "latest_user_display") continue;
            over[field.key()] = std::move(field.value());
        }
        row = std::move(over);
    }
    upsert(std::move(rows));
}

}  // namespace moravel::data::bom
