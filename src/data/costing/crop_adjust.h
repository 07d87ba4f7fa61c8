#pragma once
// What of crop adjust reads or writes the data source.
#include "core/record.h"
#include "data/context.h"
#include "domain/costing/crop_adjust.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace moravel::data::costing {

// Through the server: the picture uploaded first, the path sent being its
// address. Returns the stored image path. Fails with the server's text, also
// when the item is gone.
std::string set_costing_variant_crop_in_source(const data::DataContext& ctx, const Json& variant_id,
                                               const std::string& image_path, const domain::costing::CropBox& crop_box);

}  // namespace moravel::data::costing
