#pragma once
// The costing form workbook's shared assets: the app setting that names the
// template workbook, read and written through the data source, and the
// template address kept by whoever stored it first.
#include "core/record.h"

#include <filesystem>
#include <string>

namespace moravel::domain::costing {

// The stored assets over the defaults: a stored key replaces its default.
Record overlay_costing_form_assets(const Json& stored);

struct CostingFormAssets {
    Record value;
    bool from_server = false;  // read successfully from the server
};


// Stores `template_url` only while no address is stored, in one transaction;
// returns the assets as stored afterwards. Other keys are carried along.
Record claim_costing_form_template_in_store(const std::filesystem::path& db_path, const std::string& template_url);

}  // namespace moravel::domain::costing
