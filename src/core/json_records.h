#pragma once
// JSON text read into the value Json::parse gives, in one pass over the text,
// for replies that hold long lists of records sharing their keys (a page of a
// list): a key is appended without searching its object when it stands where
// the record before it in the same list had it; only other keys are looked
// for (a repeated key keeps its first place and takes the later value, as
// Json::parse does).
#include "core/record.h"

#include <string_view>

namespace moravel {

// Throws what Json::parse throws for text that is not JSON.
Json parse_json_records(std::string_view text);

}  // namespace moravel
