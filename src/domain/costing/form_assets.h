#pragma once
// The costing form workbook's shared assets: the app setting that names the
// template workbook, read and written through the data source, and the
// template address kept by whoever stored it first.
#include "core/record.h"
#include "data/context.h"

#include <filesystem>
#include <string>

namespace moravel::domain::costing {

struct CostingFormAssets {
    Record value;
    bool from_server = false;  // read successfully from the server
};

// The defaults overlaid with the stored object (server, else local store).
CostingFormAssets load_costing_form_assets_from_source(const data::DataContext& ctx);

// Stores `template_url` only while no address is stored, in one transaction;
// returns the assets as stored afterwards. Other keys are carried along.
Record claim_costing_form_template_in_store(const std::filesystem::path& db_path, const std::string& template_url);
// The same through the server when one is used, else the local store.
Record claim_costing_form_template_in_source(const data::DataContext& ctx, const std::string& template_url);

}  // namespace moravel::domain::costing
