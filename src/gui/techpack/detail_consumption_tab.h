#pragma once
// The Consumption tab of the tech-pack detail window: one card per version
// with a table of its lines; lines added from the BOM item picker, copied
// from Booking to Production and from Production to Settlement, removed; the
// consumption and unit typed in place in edit mode. Its save sends only the
// lines added, changed or removed (the store merges them by line id) and then
// pushes the lines' units into the linked BOM items.
#include "core/record.h"
#include "gui/techpack/detail_state.h"

#include <optional>
#include <string>
#include <vector>

namespace moravel::data {
class DataContext;
}

namespace moravel::gui {

// The columns of a line table, in order.
inline constexpr int CONSUMPTION_COLUMN_COUNT = 14;
inline constexpr int CONSUMPTION_VALUE_COLUMN = 11;
inline constexpr int CONSUMPTION_UOM_COLUMN = 12;
inline constexpr int CONSUMPTION_REMOVE_COLUMN = 13;

// What a consumption save takes from the tab (made on the UI thread) and what
// its worker gives back.
struct TechPackConsumptionSave {
    std::string refusal;        // not empty: nothing is saved
    Json refused_line;          // the line without item code, for the debug line
    std::string refused_version;
    Json versions = Json::array();  // every version with its lines as stored
    Json changes = Json::array();   // the lines added, changed or removed
    std::vector<Record> bom_items;  // the application's list when the save started
    // From the worker's unit push.
    int synced_count = 0;
    std::optional<std::vector<Record>> bom_items_to_hold;
};

// What a save of the tab sends, read from its versions on the user-interface thread.
TechPackConsumptionSave prepare_tech_pack_consumption_save(const TechPackConsumptionTab& tab,
                                                           std::vector<Record> bom_items);
// Worker: merges the line changes into the stored style; throws on failure
// (a line another user changed meanwhile stores nothing).
void store_tech_pack_consumption_lines(const data::DataContext& ctx, const std::string& style_code,
                                       const TechPackConsumptionSave& save);
// Worker, after the store: the lines' units into their BOM items. A failed
// load or item save is skipped without a message.
void push_tech_pack_consumption_units(const data::DataContext& ctx, TechPackConsumptionSave& save);

}  // namespace moravel::gui
