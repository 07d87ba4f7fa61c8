#pragma once
// Paths of the server routes that the client calls and the server registers.

namespace moravel::net {

inline constexpr const char* SHARED_LISTS_PATH = "/api/shared-lists";
inline constexpr const char* SHARED_LISTS_CHANGE_PATH = "/api/shared-lists/change";
inline constexpr const char* COLLECTION_REGISTRY_CHANGE_PATH = "/api/costing/collection-registry/change";
inline constexpr const char* COSTING_VARIANT_CROP_PATH = "/api/costing/variant-crop";
inline constexpr const char* COSTING_FORM_TEMPLATE_CLAIM_PATH = "/api/costing/form-assets/template";

}  // namespace moravel::net
