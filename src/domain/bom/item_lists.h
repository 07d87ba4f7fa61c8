#pragma once
// The two lists a BOM item keeps beside its record: its colour sub-codes and
// its consumption per garment style. Their rows, normalising, the fallbacks
// from the item record, and changes by entry (a colour row by its colour key,
// a consumption row by its style code), each with the row the editor loaded,
// merged into the stored lists in one transaction.
#include "core/record.h"
#include "domain/bom/record.h"

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::bom {

using BomColorSubCodeRow = BomColorRow;

inline constexpr std::array<const char*, 5> BOM_ITEM_CONSUMPTION_VERSION_TYPES = {"costing", "sample", "booking",
                                                                                 "production", "settlement"};
inline constexpr std::array<const char*, 5> BOM_ITEM_CONSUMPTION_VERSION_LABELS = {"Costing", "Sample", "Booking",
                                                                                  "Production", "Settlement"};

struct BomItemConsumptionRow {
    std::string style_code;
    std::array<std::string, 5> values;  // in BOM_ITEM_CONSUMPTION_VERSION_TYPES order, number text
    bool operator==(const BomItemConsumptionRow&) const = default;
};

inline constexpr const char* BOM_ITEM_COLOR_SUB_CODES_SETTING = "bom_item_color_sub_codes";
inline constexpr const char* BOM_ITEM_CONSUMPTION_SETTING = "bom_item_consumption";
// The item's own settings: "bom_item_color_sub_codes:<id>", "bom_item_consumption:<id>".
std::string bom_item_color_sub_codes_key(std::string_view item_id);
std::string bom_item_consumption_key(std::string_view item_id);

// Rows of any accepted form; anything but a list gives none. Colours: colour
// keys, codes trimmed, missing sub-codes built from `item_code`, empty rows
// and repeated (colour, code) pairs dropped, in input order.
std::vector<BomColorSubCodeRow> normalize_bom_color_sub_code_rows(const Json& rows, std::string_view item_code);
// Consumption: merged by style code (single-value rows by their version), sorted by style.
std::vector<BomItemConsumptionRow> normalize_bom_item_consumption_rows(const Json& rows);
Json bom_color_sub_code_rows_json(const std::vector<BomColorSubCodeRow>& rows);
Json bom_item_consumption_rows_json(const std::vector<BomItemConsumptionRow>& rows);
Json bom_item_consumption_row_json(const BomItemConsumptionRow& row);

// The lists an item record gives when nothing is stored for it.
std::vector<BomColorSubCodeRow> bom_color_sub_code_rows_from_record(const Record& item);
std::vector<BomItemConsumptionRow> bom_item_consumption_rows_from_record(const Record& item);

// The entries of an older shared store ({"items": {...}} or the map itself):
// item id -> list of records.
std::map<std::string, Json> bom_item_shared_store_entries(const Json& value);

// Changes from `base` (what the store held when the editor loaded) to `mine`:
// [{"key": {"color", "at"}, "base": row|null, "value": row|null}], colour rows
// paired by colour key and their order among rows of that colour.
Json bom_color_row_changes(const std::vector<BomColorSubCodeRow>& base, const std::vector<BomColorSubCodeRow>& mine);
// [{"key": {"style_code"}, "base": row|null, "value": row|null}].
Json bom_consumption_row_changes(const std::vector<BomItemConsumptionRow>& base,
                                 const std::vector<BomItemConsumptionRow>& mine);

// The stored list with the changes applied, all or nothing: an entry that no
// longer holds its base (and does not hold the new value already) throws
// RecordEditConflict naming it; a malformed change std::invalid_argument.
std::vector<BomColorSubCodeRow> apply_bom_color_row_changes(const std::vector<BomColorSubCodeRow>& stored,
                                                            const Json& changes, std::string_view item_code);
std::vector<BomItemConsumptionRow> apply_bom_consumption_row_changes(const std::vector<BomItemConsumptionRow>& stored,
                                                                     const Json& changes);

// What a save of an item's lists sends.
struct BomItemListChanges {
    std::string item_id;
    std::string item_code;
    Json colors = Json::array();
    Json consumption = Json::array();
    bool empty() const { return colors.empty() && consumption.empty(); }
};
Json bom_item_list_changes_json(const BomItemListChanges& changes);
// Throws std::invalid_argument for a malformed body.
BomItemListChanges bom_item_list_changes_from_json(const Json& body);

// The item's lists as stored after a save.
struct BomItemListsStored {
    std::vector<BomColorSubCodeRow> colors;
    std::vector<BomItemConsumptionRow> consumption;
    bool colors_written = false;
    bool consumption_written = false;
};
Json bom_item_lists_stored_json(const BomItemListsStored& stored);
BomItemListsStored bom_item_lists_stored_from_json(const Json& reply, std::string_view item_code);

// The list an item's save starts from: its own setting's value when that is
// a list, else its entry in the shared setting's value (none: empty).
Json bom_item_stored_list(const Json& own, const Json& shared, std::string_view item_id);

// Both stored lists with the changes applied, each checked before either is
// taken: the conflicts of both lists in one RecordEditConflict whose stored
// value is the lists as they were. A list without changes is not "written".
BomItemListsStored apply_bom_item_list_changes(const Json& stored_colors, const Json& stored_consumption,
                                               const BomItemListChanges& changes);

}  // namespace moravel::domain::bom
