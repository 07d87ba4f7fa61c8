#pragma once
// What of costing load reads or writes the data source.
#include "core/record.h"
#include "data/context.h"
#include "domain/costing/costing_list.h"
#include "domain/costing/costing_load.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace moravel::data::costing {

using Records = std::vector<Record>;

// Reads the imports, the registry and the latest editors (an editor map that
// cannot be read shows no editors) and builds the snapshot. Raises the
// imports' read failure.
domain::costing::CostingLoad load_costing_module_data(const data::DataContext& ctx,
                                                      const domain::costing::StyleSeasons& seasons,
                                                      const domain::costing::CostingText& text);

}  // namespace moravel::data::costing
