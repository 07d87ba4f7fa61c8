#pragma once
// Style codes: the key every module compares styles by.
#include "core/record.h"

#include <string>
#include <string_view>
#include <vector>

namespace moravel {

// The text of a loose value: null, false, zero and empty values give "",
// strings come as they are, numbers as their decimal text, true as "True";
// non-empty lists and maps as compact JSON.
std::string truthy_text(const Json& value);

// Upper and lower case of text in any script (full case mapping, so "ß" -> "SS").
std::string to_upper_text(std::string_view text);
std::string to_lower_text(std::string_view text);

// Upper-cased, keeping only letters and digits of any script: "ab-12 x" -> "AB12X".
std::string normalize_style_text(std::string_view text);
std::string normalize_style_identifier(const Json& value);

// Several styles in one field: split at commas, semicolons, slashes and line
// breaks, each made a style code, repeats and empties dropped, joined by ", ".
std::string normalize_style_list_text(std::string_view text);
// The same codes one by one, in their order.
std::vector<std::string> style_codes_of_list(std::string_view text);
std::string normalize_style_identifier_list(const Json& value);

}  // namespace moravel
