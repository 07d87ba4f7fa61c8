#pragma once
// What of module load reads or writes the data source.
#include "core/record.h"
#include "data/context.h"
#include "domain/techpack/module_load.h"
#include "domain/techpack/rows.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace moravel::data::techpack {

using Records = std::vector<Record>;

struct TechPackLoadInputs {
    const data::DataContext* ctx = nullptr;
    domain::techpack::TextFn text;
    // The purchase-order list rows when the order module holds them; else
    // they follow from the stored orders read here.
    std::optional<Records> order_rows;
    // The costing imports' read shared with the costing load (none: read here).
    std::shared_ptr<domain::costing::CostingReadShare> costing_share;
    bool forced = false;
};

// Raises the data source's failure.
domain::techpack::TechPackLoadResult load_tech_pack_module_data(const TechPackLoadInputs& inputs);

}  // namespace moravel::data::techpack
