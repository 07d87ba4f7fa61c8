#pragma once
// How a style's costing form and its BOM items' consumption rows follow the
// style's consumption versions: rules over records, the same for the client's
// syncs and for the server, which runs them after a production material edit.
#include "core/record.h"
#include "domain/bom/item_lists.h"

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::costing {

// The text of a field (trimmed), the first non-blank of several, a line's item
// code, a list field (empty when not a list) and a version type (unknown types
// read as "costing" unless told otherwise): the readings every sync shares.
std::string follow_field(const Json& map, std::string_view key);
std::string follow_first(const Json& map, std::initializer_list<std::string_view> keys);
std::string follow_first_of(std::initializer_list<std::string> texts);
std::string follow_line_code(const Json& line);
const Json& follow_list(const Json& map, std::string_view key);
std::string follow_version_type(const Json& value, bool default_costing = true);
// The fields a sync writes on a consumption line: anything else a stored line
// carries (fabric weight, group payloads) stays, and a line whose fields are
// all as loaded has not changed for the form.
extern const char* const FOLLOW_LINE_FIELDS[16];

// What a BOM item's save sets on the material lines of its item code in the
// costing forms of its styles: {"price", "currency"} as far as the item holds
// them; empty when it has no code or neither value.
Json costing_price_fields_of_bom_item(const Json& item);

// The BOM item of a line (by `item_code`, else `bom_item_code`): the first item
// of that code covering the style, else the first of that code; empty when none.
Record bom_item_for_costing_line(const std::vector<Record>& bom_items, const Json& line, const Json& style_code);

// A form line's identity as text (its match key), empty when the key is blank.
std::string costing_form_line_identity_text(const Json& line);
// Identity -> copy of the line; blank identities left out.
std::map<std::string, Record> costing_form_lines_by_identity(const Json& lines);

// The form line a consumption line gives, over `preserved` (the form line of
// the same identity, or null): the form's own price, note and id stay.
Record costing_form_line_of_consumption(const std::vector<Record>& bom_items, const Json& line,
                                        const Json& style_code, const Json& preserved = nullptr);

// The style's form (the one a window opens of `stored`) rebuilt from the
// costing and production versions. With `loaded_versions` (an array: the
// versions before the change) only the lines that changed between the two
// move; null rebuilds from every line. Stamped now.
Record costing_form_following_consumption(const std::vector<Record>& bom_items, const std::string& style,
                                          const std::vector<Record>& stored, const Json& versions,
                                          const Json& loaded_versions);

// The lines of `versions` whose item code or consumption differ from the line
// of the same id in `loaded_versions` (null: every line), with their version type.
struct ChangedConsumptionLine {
    std::string version_type;
    Record line;
};
std::vector<ChangedConsumptionLine> consumption_lines_changed_since(const Json& versions, const Json& loaded_versions);

// Sets a style's consumption of one version type in an item's rows, adding the
// style's row when it has none and the value is not blank. False when nothing changed.
bool set_bom_consumption_row_value(std::vector<domain::bom::BomItemConsumptionRow>& rows, const Json& style_code,
                                   std::string_view version_type, const Json& consumption);

}  // namespace moravel::domain::costing
