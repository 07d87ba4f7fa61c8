#pragma once
// JSON text read into the value Json::parse gives, in one pass over the text,
// for replies that hold long lists of records sharing their keys (a page of a
// list): a key is appended without searching its object when it stands where
// the record before it in the same list had it; only other keys are looked
// for (a repeated key keeps its first place and takes the later value, as
// Json::parse does).
#include "core/record.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace moravel {

// Throws what Json::parse throws for text that is not JSON.
Json parse_json_records(std::string_view text);

struct JsonReadOptions {
    // Extra room in each object that is an entry of a list in the top object
    // (the rows of a page), for keys its reader adds later.
    std::size_t row_room = 0;
    // When set, only the top object's keys it accepts are kept.
    std::function<bool(std::string_view key)> keep_top_key;
    // When set, text nesting lists and objects deeper than this is not taken
    // by read_json_text_fast (the top value is at depth 1).
    int max_depth = 0;
    // When set, text beyond these is not taken by read_json_text_fast either:
    // values in the whole text (texts, numbers, flags, nulls, lists, objects),
    // keys written in one object (repeats counted), and key comparisons made
    // looking for repeated keys (which keeps a read of untrusted text linear).
    std::size_t max_values = 0;
    std::size_t max_keys_per_object = 0;
    std::size_t max_key_comparisons = 0;
};
// The same read with options; text that is not JSON gives a discarded value.
Json read_json_text(std::string_view text, const JsonReadOptions& options = {});
// The fast read alone: nothing for text it does not take (not JSON, or nested
// beyond its depth), which the caller hands to Json::parse.
std::optional<Json> read_json_text_fast(std::string_view text, const JsonReadOptions& options = {});
// Which of the options' bounds stopped a fast read (none: it stopped for another reason or read the text).
enum class JsonReadBound { none, values, keys, depth };
// The same, saying which bound stopped it: all the text before that point is
// JSON Json::parse takes, so the bound is where a parser counting alike stops too.
std::optional<Json> read_json_text_fast(std::string_view text, const JsonReadOptions& options, JsonReadBound& stopped);

}  // namespace moravel
