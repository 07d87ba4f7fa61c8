/*
 * Each call posts one change and answers the stored record from the reply, or an empty object when
 * the reply has none, so callers can look up fields without checking for null first.
 */
#include "net/operations_costing_assets.h"

namespace moravel::net {

using namespace operation_detail;

Record save_costing_variant_crop(const ServerSettings& settings, const Json& variant_id, const std::string& image_path,
                                 const Json& crop_box) {
    Record reply = post(settings, COSTING_VARIANT_CROP_PATH,
                        body({{"variant_id", variant_id}, {"image_path", image_path}, {"crop_box", crop_box}}));
    return object_or_empty(reply.value("item", Json()));
}

Record claim_costing_form_template(const ServerSettings& settings, const std::string& template_url) {
    Record reply = post(settings, COSTING_FORM_TEMPLATE_CLAIM_PATH, body({{"template_url", template_url}}));
    // This reply carries its record under "value", not "item"; a missing one becomes null and then
    // the empty object.
    return object_or_empty(reply.value("value", Json()));
}

}  // namespace moravel::net
