#pragma once
// What of bulk actions reads or writes the data source.
#include "core/record.h"
#include "data/bom/source.h"
#include "data/context.h"
#include "domain/bom/bulk_actions.h"

#include <string>
#include <vector>

namespace moravel::data::bom {

// Rows already in the target status are left alone. A row another user
// changed meanwhile fails alone with the conflict's text.
domain::bom::QuickStatusResult quick_update_bom_status(const data::DataContext& ctx, const std::vector<Record>& targets,
                                                       const std::string& status,
                                                       const data::bom::BomSourceHooks& hooks = {});
domain::bom::BomDeleteResult delete_bom_items(const data::DataContext& ctx, const std::vector<Record>& targets,
                                              const data::bom::BomSourceHooks& hooks = {});

}  // namespace moravel::data::bom
