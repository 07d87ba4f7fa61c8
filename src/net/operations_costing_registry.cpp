/*
 * Posts registry changes and returns the reply's "items" array, or an empty array when the reply
 * has none.
 */
#include "net/operations_costing_registry.h"

namespace moravel::net {

using namespace operation_detail;

Json change_collection_registry(const ServerSettings& settings, const Json& changes) {
    Record reply = post(settings, COLLECTION_REGISTRY_CHANGE_PATH, body({{"changes", changes}}));
    auto it = reply.find("items");
    return it != reply.end() && it->is_array() ? Json(*it) : Json::array();
}

}  // namespace moravel::net
