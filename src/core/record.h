#pragma once
// The record type every layer passes around, and readers of its values.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace moravel {

// A record is a JSON object that keeps its key order, like the stored documents.
using Record = nlohmann::ordered_json;
using Json = nlohmann::ordered_json;

// Text form of a scalar: strings as they are, numbers as JSON writes them,
// booleans "True"/"False" (the form stored records use), null as "".
std::string json_text(const Json& value);

// The value under `key` as text; `fallback` when the key is missing or null.
std::string record_text(const Record& record, std::string_view key, std::string_view fallback = "");

// The value under `key` as text, trimmed.
std::string record_trimmed(const Record& record, std::string_view key, std::string_view fallback = "");

// A number from a number or a numeric text (commas as thousands separators are
// dropped); nullopt when there is nothing numeric.
std::optional<double> json_number(const Json& value);
double record_number(const Record& record, std::string_view key, double fallback = 0.0);

// The active-flag rule: booleans as they are, numbers true when not zero,
// texts "1","y","yes","true","active" / "0","n","no","false","inactive"; else the default.
bool parse_active_flag(const Json& value, bool fallback = true);
bool record_flag(const Record& record, std::string_view key, bool fallback = true);

// "draft", "checking" or "approved"; anything else becomes the default when the
// default is one of those, else "draft".
inline constexpr const char* WORKFLOW_STATUS_VALUES[] = {"draft", "approved", "checking"};
std::string normalize_workflow_status(const Json& value, std::string_view fallback = "draft");

// The record's fields but `key`, without copying that field's value (a large
// part such as a report's defects); an empty object for a non-object.
Record record_without(const Record& record, std::string_view key);

// A JSON object parsed from text; an empty object when the text is empty,
// broken or not an object.
Record parse_record_json(std::string_view text);

// The value of `key` in `fields`, looked for from position `from` on (round
// the end), which then moves past it: fields that hold the keys asked for in
// this order, with some missing or others between (a record normalised
// before, a row of a list), are read in one pass. Null when absent.
const Json* find_field_from(const Json::object_t& fields, std::size_t& from, std::string_view key);

// Compact JSON text; `ensure_ascii` escapes non-ASCII characters.
std::string dump_json(const Json& value, bool ensure_ascii = false);

}  // namespace moravel
