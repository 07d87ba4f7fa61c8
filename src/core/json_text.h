#pragma once
// JSON text written piece by piece, for replies made straight from stored
// columns instead of from a tree of records.
#include "core/record.h"

#include <string>

namespace moravel {

// Appends the compact JSON text of a value, as dump_json writes it; strings
// without the serializer's walk.
void append_json_text(std::string& out, const Json& value);

}  // namespace moravel
