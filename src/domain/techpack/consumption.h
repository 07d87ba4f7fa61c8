#pragma once
// A style's consumption versions and lines: the normalised read of the five
// versions, lines built from and refreshed by their BOM items, costing ids,
// unit lists, the BOM items a line may link, the push of line units into the
// BOM items, and the line changes a save sends. Plain functions over records;
// the BOM item list and the library are passed in.
#include "core/record.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::techpack {

using Records = std::vector<Record>;

inline constexpr const char* TECH_PACK_CONSUMPTION_PIECE_UOM_OPTIONS[] = {"EA", "SET", "CONE"};
inline constexpr const char* TECH_PACK_CONSUMPTION_LENGTH_UOM_OPTIONS[] = {"MM", "CM", "M", "INCH", "YARD"};
inline constexpr const char* TECH_PACK_CONSUMPTION_WEIGHT_UOM_OPTIONS[] = {"G", "KG", "LB", "OZ"};

std::string build_consumption_costing_id(const Json& style_code, std::string_view version_type, long long line_index,
                                         std::string_view line_token = "");
std::vector<std::string> consumption_uom_options_for_item_type(std::string_view item_type,
                                                               std::string_view current_value = "");
bool style_code_matches_bom_style_list(const Json& bom_style_code, const Json& style_code);
bool consumption_line_is_bom_group(const Json& line);

// A copy of the BOM item that the line links, or an empty map.
Record get_consumption_line_bom_match(const Records& bom_items, const Json& line, const Json& style_code = "");
// `line_id` empty: a new random id.
Record build_consumption_line_from_bom(const Json& item, const Json& style_code, std::string_view version_type,
                                       long long line_index, std::string_view line_id = "");
// A stored line refreshed from its BOM item. `stored_id`: the id a line without
// one takes (see store::consumption_line_stored_id); empty gives a random one.
Record enrich_consumption_line_from_bom(const Records& bom_items, const Json& line, const Json& style_code = "",
                                        std::string_view version_type = "", long long line_index = 1,
                                        std::string_view stored_id = "");

// The five versions in template order, lines refreshed. `library`: the loaded
// tech-pack records, read when the row has no versions of its own.
Records get_tech_pack_consumption_versions(const Json& row, const Records& bom_items, const Records& library = {});

// The BOM items a line of the version may link, in list order. `reload` gives
// the items once more when `bom_items` is empty (its failure is ignored).
Records get_tech_pack_consumption_bom_candidates(const Records& bom_items, const Json& style_code,
                                                 std::string_view version_type = "",
                                                 const std::function<Records()>& reload = {});

struct UomPushResult {
    int saved = 0;
    // The BOM item list the application is to hold afterwards, when one was loaded or saved.
    std::optional<Records> bom_items;
};
// Saves every linked BOM item whose units differ from its lines' unit.
// `load` reads the items when `bom_items` is empty; `save` stores one item and
// gives the stored item (empty when not saved); a failing save is skipped.
UomPushResult sync_bom_purchase_uom_from_consumption_versions(const Json& versions, const Records& bom_items,
                                                              const std::function<Records()>& load,
                                                              const std::function<Record(const Record&)>& save);

// ---- The consumption tab's rules, without its widgets ----

// "Every consumption line must have BOM Item Code." when a line lacks one, else empty.
std::string consumption_versions_save_refusal(const Json& versions);

struct ConsumptionCopy {
    bool copied = false;
    // Why nothing was copied ("Source version Booking was not found." or
    // "No line exists in Booking yet."); empty after a copy.
    std::string refusal;
};
// Replaces the target version's lines by copies of the source version's lines,
// each with a new id and costing id, refreshed from its BOM item.
ConsumptionCopy copy_consumption_lines(Records& versions, std::string_view source_type, std::string_view target_type,
                                       const Json& style_code, const Records& bom_items);

// The version type title-cased ("Booking"), "Consumption" when empty.
std::string consumption_version_title(std::string_view version_type, std::string_view empty_title = "");
// The picker's texts for a version type.
std::string consumption_picker_prompt(std::string_view version_type, const Json& style_code);
std::string consumption_picker_empty_message(std::string_view version_type);
// One candidate's line of the picker's list.
std::string consumption_candidate_label(const Json& item);
// The candidates whose search text holds the trimmed, lower-cased query, in order.
Records filter_consumption_candidates(const Records& candidates, std::string_view query);

// ---- The change set of a consumption save ----

// The line changes from the versions as the tab was built to the versions as
// edited: added lines whole, changed lines as their changed fields with the
// values the tab saw, removed lines by id (for the server's merge by line id).
Json build_consumption_line_changes(const Json& base_versions, const Json& edited_versions);

}  // namespace moravel::domain::techpack
