/*
 * Gathers the inputs of the costing list from the data source and leaves the building of the
 * snapshot to the domain layer.
 */
#include "data/costing/costing_load.h"

#include "core/style_code.h"
#include "core/text.h"
#include "data/collections.h"
#include "data/entity_history.h"
#include "data/order_gateways.h"
#include "domain/costing/style_rows.h"

#include <unordered_map>

namespace moravel::data::costing {

domain::costing::CostingLoad load_costing_module_data(const data::DataContext& ctx,
                                                      const domain::costing::StyleSeasons& seasons,
                                                      const domain::costing::CostingText& text) {
    domain::costing::CostingLoad load;
    // The records sit behind a shared pointer to const, so the returned load and the snapshot
    // builder work from one list that neither can alter. This read is outside the try below
    // because a list without imports would mislead.
    load.imports = std::make_shared<const Records>(data::fetch_costing_imports_from_source(ctx));
    domain::costing::CostingSnapshotInputs inputs;
    inputs.active_prefixes = data::get_active_collection_prefixes(ctx);
    try {
        inputs.latest_users = data::load_entity_latest_users_from_source(ctx);
    } catch (...) {
        inputs.latest_users = Record::object();  // no editors shown rather than no list
    }
    inputs.seasons = seasons;
    inputs.text = text;
    load.snapshot = domain::costing::build_costing_snapshot(load.imports, inputs);
    return load;
}

}  // namespace moravel::data::costing
