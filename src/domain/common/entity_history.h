#pragma once
// The key under which a record's audit rows and latest editor are kept.
#include <string>
#include <string_view>

namespace moravel::data {

std::string build_entity_audit_key(std::string_view scope, std::string_view entity_key);

}  // namespace moravel::data
