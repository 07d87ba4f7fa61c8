#pragma once
// What of form assets reads or writes the data source.
#include "core/record.h"
#include "data/context.h"
#include "domain/costing/form_assets.h"

#include <filesystem>
#include <string>

namespace moravel::data::costing {

// The defaults overlaid with the server's stored object; the defaults alone
// (from_server false) when the server does not answer.
domain::costing::CostingFormAssets load_costing_form_assets_from_source(const data::DataContext& ctx);
// Claims the template address through the server (domain::costing::claim_costing_form_template).
Record claim_costing_form_template_in_source(const data::DataContext& ctx, const std::string& template_url);

}  // namespace moravel::data::costing
