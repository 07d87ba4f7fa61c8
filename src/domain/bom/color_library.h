#pragma once
// The colour code library's forms and look-ups: the stored value normalised
// into entries, the lookup map made from them, and the filling of blank
// colour codes on a BOM item and its colour variants.
#include "core/record.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::bom {

struct ColorCodeLibraryEntry {
    std::string color;       // key form, never empty
    std::string color_code;  // code form, empty when the colour has none yet
    bool operator==(const ColorCodeLibraryEntry&) const = default;
};
using ColorCodeMap = std::map<std::string, std::string>;

// Trimmed, white space runs made one blank, upper case.
std::string normalize_bom_color_library_key(const Json& value);
// Empty, or one of "N/A", "0", "NA", "NONE", "NULL", "-".
bool bom_color_code_is_blank(const Json& value);
// Trimmed; blank codes empty; one or two digits padded to three ("7" -> "007").
std::string normalize_bom_color_code_value(const Json& value);

// Entries of a stored value ({"items": [...]} or a bare list); the first item of
// a colour wins; sorted by colour. The code comes from "primary_code", else "color_code".
std::vector<ColorCodeLibraryEntry> normalize_bom_color_code_library_payload(const Json& value);
// The stored form: {"items": [{"color", "primary_code"}]}.
Json bom_color_code_library_value(const std::vector<ColorCodeLibraryEntry>& entries);
// Colour -> trimmed code of every entry with a colour and a code that is not blank.
ColorCodeMap bom_color_code_lookup(const std::vector<ColorCodeLibraryEntry>& entries);

std::string resolve_bom_color_code(const ColorCodeMap& lookup, const Json& color);
// A copy of the item with blank codes filled from the library; never writes.
Record apply_bom_color_code_library_to_row(const ColorCodeMap& lookup, const Record& item);

}  // namespace moravel::domain::bom
