#pragma once
// JSON text written piece by piece, for replies made straight from stored
// columns instead of from a tree of records.
#include "core/record.h"

#include <string>
#include <string_view>

namespace moravel {

// Appends the compact JSON text of a value, as dump_json writes it; strings
// without the serializer's walk.
void append_json_text(std::string& out, const Json& value);
// Appends the compact JSON text of any value, byte for byte as dump_json
// writes it; ASCII texts and whole numbers without the serializer's walk, the
// rest of each value (other text, fractions) through it.
void append_json_value(std::string& out, const Json& value);
// Appends `text` as a JSON string: quotes, backslashes and control characters
// escaped. The text must be well-formed UTF-8 (the caller mends it first).
void append_json_string(std::string& out, std::string_view text);

}  // namespace moravel
