#pragma once
// The costing pictures and the costing form template address on the server.
#include "core/api_paths.h"
#include "net/operations_common.h"

#include <string>

namespace moravel::net {

// Stores a line-sheet item's picture address and crop box; the stored item
// ({"variant_id", "image_path", "crop_meta"}).
Record save_costing_variant_crop(const ServerSettings& settings, const Json& variant_id, const std::string& image_path,
                                 const Json& crop_box);
// Offers a template address; the server keeps it only while none is stored and
// answers the assets as stored.
Record claim_costing_form_template(const ServerSettings& settings, const std::string& template_url);

}  // namespace moravel::net
