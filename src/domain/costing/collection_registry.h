#pragma once
// Changes of the collection registry one entry at a time, named by prefix and
// carrying the entry as the dialog saw it, so that two users adding or
// editing different collections both keep their work.
#include "core/record.h"

#include <string>

namespace moravel::domain::costing {

// One change of the wire form:
//   {"op": "add", "value": {"collection", "prefix", "gender"}}
//   {"op": "edit", "prefix": P, "base": {entry as seen}, "value": {"collection", "prefix", "gender"}}
//   {"op": "set_active", "prefix": P, "base": {entry as seen}, "value": true|false}
// Builders of the three forms.
Json collection_registry_add(const Json& entry);
Json collection_registry_edit(const Json& seen, const Json& entry);
Json collection_registry_set_active(const Json& seen, bool active);

// "Collection name, gender, and 3-letter prefix are required." when the entry
// lacks a collection or a prefix of three letters A to Z; else "".
std::string collection_registry_entry_problem(const Json& entry);

// The registry after the changes, normalised (built-in prefixes that are
// missing come back). All or nothing: an entry another user changed or removed
// meanwhile, or a prefix another entry took, throws RecordEditConflict naming
// the entry; a malformed change throws AppError.
Json apply_collection_registry_changes(const Json& stored_rows, const Json& changes);

}  // namespace moravel::domain::costing
