/*
 * Joins the trimmed scope and entity key with "::", so outer blanks never change the key.
 */
#include "domain/common/entity_history.h"

#include "core/text.h"

namespace moravel::data {

std::string build_entity_audit_key(std::string_view scope, std::string_view entity_key) {
    return trim(scope) + "::" + trim(entity_key);
}

}  // namespace moravel::data
