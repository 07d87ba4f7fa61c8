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


// The assets after a claim of `template_url` over the stored value: the
// address goes in only while none is stored; other keys are carried along.
// `changed` tells whether there is anything to store. Throws AppError for an
// address that is not http(s).
struct CostingFormTemplateClaim {
    Record assets;
    bool changed = false;
};
CostingFormTemplateClaim claim_costing_form_template(const Json& stored, const std::string& template_url);

}  // namespace moravel::domain::costing
