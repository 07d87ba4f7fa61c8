/*
 * Stores a crop for a costing variant in two server calls: the picture goes up to the crop bucket
 * first, then its address is saved with the crop box under the variant id. The second call needs
 * the address from the first, so the order is fixed, and a failure in either reaches the caller as
 * an exception.
 */
#include "data/costing/crop_adjust.h"

#include "core/errors.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "data/uploads.h"
#include "net/operations_costing_assets.h"
#include "net/server_api.h"

#include <algorithm>
#include <cmath>

namespace moravel::data::costing {

std::string set_costing_variant_crop_in_source(const data::DataContext& ctx, const Json& variant_id,
                                               const std::string& image_path,
                                               const domain::costing::CropBox& crop_box) {
    ctx.ensure_local_server_running();
    // Other clients cannot see a local file: a failed upload stores nothing.
    Record reply = net::upload_shared_file(ctx.server_settings(), image_path, domain::costing::COSTING_CROP_IMAGE_BUCKET);
    std::string address = record_trimmed(reply, "url");
    if (!data::is_remote_file_reference(Json(address)))
        throw AppError("The picture could not be uploaded; the crop was not stored.");
    Record item = net::save_costing_variant_crop(ctx.server_settings(), variant_id, address, crop_box.to_json());
    // The image path in the server's answer is preferred; the uploaded address stands in when the
    // answer has no such key.
    return json_text(item.value("image_path", Json(address)));
}

}  // namespace moravel::data::costing
