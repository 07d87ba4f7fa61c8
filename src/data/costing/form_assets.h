#pragma once
// What of form assets reads or writes the data source.
#include "core/record.h"
#include "data/context.h"
#include "domain/costing/form_assets.h"

#include <filesystem>
#include <string>

namespace moravel::data::costing {

// The defaults overlaid with the stored object (server, else local store).
domain::costing::CostingFormAssets load_costing_form_assets_from_source(const data::DataContext& ctx);
// The same through the server when one is used, else the local store.
Record claim_costing_form_template_in_source(const data::DataContext& ctx, const std::string& template_url);

}  // namespace moravel::data::costing
