#pragma once
// The colour and size code libraries: their text forms, the stored value
// normalised into entries, the lookup map made from them, the filling of blank
// colour codes on a BOM item and its colour variants, the changes by entry that
// the server applies, and the learning from approved purchase orders.
#include "core/record.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::bom {

inline constexpr const char* COLOR_CODE_LIBRARY_SETTING = "color_code_library";
inline constexpr const char* SIZE_CODE_LIBRARY_SETTING = "size_code_library";

struct ColorCodeLibraryEntry {
    std::string color;       // key form, never empty
    std::string color_code;  // code form, empty when the colour has none yet
    bool operator==(const ColorCodeLibraryEntry&) const = default;
};
using ColorCodeMap = std::map<std::string, std::string>;

// ---- text forms --------------------------------------------------------------------

// Trimmed, white space runs made one blank, upper case.
std::string normalize_bom_color_library_key(const Json& value);
// Empty, or one of "N/A", "0", "NA", "NONE", "NULL", "-".
bool bom_color_code_is_blank(const Json& value);
// Trimmed; blank codes empty; one or two digits padded to three ("7" -> "007").
std::string normalize_bom_color_code_value(const Json& value);
// A size as the size library holds it (upper case, no blanks, aliases applied);
// empty when it is no valid trim size or is "ALL".
std::string normalize_bom_size_library_value(std::string_view value);

// ---- stored values -----------------------------------------------------------------

// Entries of a stored value ({"items": [...]} or a bare list); the first item of
// a colour wins; sorted by colour. The code comes from "primary_code", else "color_code".
std::vector<ColorCodeLibraryEntry> normalize_bom_color_code_library_payload(const Json& value);
// The stored form: {"items": [{"color", "primary_code"}]}.
Json bom_color_code_library_value(const std::vector<ColorCodeLibraryEntry>& entries);
// Maps with `color` and `color_code` as entries (first of a colour wins, sorted).
std::vector<ColorCodeLibraryEntry> bom_color_code_library_entries_of(const std::vector<Record>& rows);
// Colour -> trimmed code of every entry with a colour and a code that is not blank.
ColorCodeMap bom_color_code_lookup(const std::vector<ColorCodeLibraryEntry>& entries);
// Clears every later repeat of a code (letter case ignored) in entry order; the count cleared.
int dedupe_bom_color_code_library_rows(std::vector<ColorCodeLibraryEntry>& entries);

// Sizes of a stored value ({"items": [{"size"}]}, a bare list, plain texts), valid,
// without "ALL" and repeats, in size order.
std::vector<std::string> normalize_bom_size_code_library_payload(const Json& value);
// The stored form: {"items": [{"size"}]}.
Json bom_size_code_library_value(const std::vector<std::string>& sizes);

std::string resolve_bom_color_code(const ColorCodeMap& lookup, const Json& color);
// A copy of the item with blank codes filled from the library; never writes.
Record apply_bom_color_code_library_to_row(const ColorCodeMap& lookup, const Record& item);
// The same in the item itself (a load's rows are not copied for it).
void apply_bom_color_code_library_in_place(const ColorCodeMap& lookup, Record& item);

// ---- changes by entry --------------------------------------------------------------

// Wire form: {"colors": [{"op": "add", "color", "color_code"},
//                        {"op": "set", "color", "color_code", "base"},
//                        {"op": "remove", "color", "base"}],
//             "sizes": [{"op": "add", "size"}, {"op": "remove", "size"}]}.
// "base" is the code the client saw. A code set or removed while the stored one
// differs from it (and from the new one) is a conflict.
struct BomCodeLibraryState {
    std::vector<ColorCodeLibraryEntry> colors;
    std::vector<std::string> sizes;
};
// The changes applied to the stored libraries; throws RecordEditConflict naming
// the colours whose stored code moved on (nothing is applied then), and
// std::invalid_argument for a malformed change.
BomCodeLibraryState apply_bom_code_library_changes(BomCodeLibraryState stored, const Json& changes);
// The changes that turn `loaded` into `now` (what a window sends on Save).
Json bom_code_library_changes_between(const BomCodeLibraryState& loaded, const BomCodeLibraryState& now);
bool bom_code_library_changes_empty(const Json& changes);

// ---- learning from approved purchase orders ----------------------------------------

struct BomCodeLibraryLearning {
    int added_colors = 0;
    int updated_color_codes = 0;
    int added_sizes = 0;
    bool operator==(const BomCodeLibraryLearning&) const = default;
};
Json bom_code_library_learning_json(const BomCodeLibraryLearning& counts);

// The row's raw_json as a map; empty for no JSON or JSON that is not a map.
Record bom_order_raw_payload(const Record& row);
struct BomOrderColorsAndSizes {
    std::vector<ColorCodeLibraryEntry> colors;  // key form and code form, repeats kept
    std::vector<std::string> sizes;
};
// Nothing unless the row (or its payload) is approved.
BomOrderColorsAndSizes bom_collect_color_size_from_order_row(const Record& row);
// Adds absent colours (even without a code), fills blank codes and adds absent
// sizes into `state`; the counts.
BomCodeLibraryLearning learn_bom_code_libraries_from_orders(BomCodeLibraryState& state,
                                                            const std::vector<Record>& order_rows);

}  // namespace moravel::domain::bom
