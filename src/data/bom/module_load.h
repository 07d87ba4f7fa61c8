#pragma once
// What of module load reads or writes the data source.
#include "core/record.h"
#include "data/bom/source.h"
#include "data/context.h"
#include "data/entity_history.h"
#include "data/materials/source.h"
#include "domain/bom/module_load.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace moravel::data::bom {

struct BomLoadInputs {
    const data::DataContext* ctx = nullptr;
    bool force = false;
    // The module's own cache entry ({bom_items, bom_items_enriched}); read unless forced.
    std::function<std::optional<Record>()> read_bom_cache;
    // Copies of the in-memory tech-pack library.
    std::vector<Record> tech_pack_library;
    // The tech-pack module's cache entry, when the library is not in memory.
    std::function<std::optional<Record>()> read_tech_pack_cache;
    // The tech-pack library from the data source, when neither has it.
    std::function<std::vector<Record>()> load_tech_pack_library;
    data::bom::BomSourceHooks hooks;         // the colour code library
    data::LatestEditors latest_editors;      // of the "bom" scope: each row's is looked up
    // Read beforehand (beside the other reads of a load): the items as the
    // source gave them, with the colour codes, and the requirement figures'
    // demand and sums. Unset: read here. The load takes the items, not a copy.
    mutable std::optional<std::vector<Record>> items;
    mutable std::optional<data::materials::RequirementReads> requirement_reads;
    // False: the result holds the rows alone (no cache entry, no copy of the
    // source rows or of the library), so that a load of tens of thousands of
    // items keeps one copy of them.
    bool whole_result = true;
};

// Raises the data source's failure.
domain::bom::BomLoadResult load_bom_module_data(const BomLoadInputs& inputs);

}  // namespace moravel::data::bom
