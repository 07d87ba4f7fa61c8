/*
 * Fetches the shared lists whole and posts operations on them under "changes", handing back each
 * reply without unpacking it.
 */
#include "net/operations_shared_lists.h"

namespace moravel::net {

using namespace operation_detail;

Json fetch_shared_lists(const ServerSettings& settings) { return get(settings, SHARED_LISTS_PATH); }

Json change_shared_lists(const ServerSettings& settings, const Json& ops) {
    return post(settings, SHARED_LISTS_CHANGE_PATH, body({{"changes", ops}}));
}

}  // namespace moravel::net
