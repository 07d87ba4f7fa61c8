#pragma once
// JSON text written piece by piece, for replies made straight from stored
// columns instead of from a tree of records, and read for lists of thousands
// of records without the parser's copies.
#include "core/record.h"

#include <functional>
#include <string>
#include <string_view>

namespace moravel {

// Appends the compact JSON text of a value, as dump_json writes it; strings
// without the serializer's walk.
void append_json_text(std::string& out, const Json& value);
// Appends `text` as a JSON string: quotes, backslashes and control characters
// escaped. The text must be well-formed UTF-8 (the caller mends it first).
void append_json_string(std::string& out, std::string_view text);

struct JsonReadOptions {
    // Extra room in each object that is an entry of a list in the top object
    // (the rows of a page), for keys its reader adds later.
    std::size_t row_room = 0;
    // When set, only the top object's keys it accepts are read; the others are
    // skipped without building their values.
    std::function<bool(std::string_view key)> keep_top_key;
};
// Parses JSON text as Json::parse does (a repeated key keeps its place and
// takes the later value), but texts and keys move into place and each object
// is made at its size once its members are read: a map grown member by member
// copies all it holds at every growth, its keys being const. Text that is no
// JSON gives a discarded value.
Json read_json_text(std::string_view text, const JsonReadOptions& options = {});

}  // namespace moravel
