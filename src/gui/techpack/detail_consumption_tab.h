#pragma once
// The Consumption tab of the tech-pack detail window: one card per version
// with a table of its lines; lines added from the BOM item picker, copied
// from Booking to Production and from Production to Settlement, removed; the
// consumption and unit typed in place in edit mode. Its save sends only the
// lines added, changed or removed (the store merges them by line id), then
// pushes the lines' units into the linked BOM items and the changed
// consumption into the style's costing form and the BOM items' rows.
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
    Json loaded_versions = Json::array();  // every version as the tab loaded it
    std::vector<Record> bom_items;  // the application's list when the save started
    // From the worker: the BOM items it stored (units, consumption rows aside),
    // merged into the application's list by id and stamp.
    int synced_count = 0;
    std::vector<Record> changed_bom_items;
};

class RecordTableModel;

// The stored form of lines: the fields a saved line keeps, trimmed.
Json stored_consumption_lines(const std::vector<Record>& lines);
// The line changes of one version's table as the line store takes them
// (docs/edits.md, "Consumption lines"), read from the table's edits: removed
// lines with their loaded form, then in row order the lines added and the
// fields changed by line id. `stored_lines` are the table's rows as stored.
Json consumption_line_changes(const std::string& version_type, const RecordTableModel& lines,
                              const Json& stored_lines);

// What a save of the tab sends, read from its versions on the user-interface thread.
TechPackConsumptionSave prepare_tech_pack_consumption_save(const TechPackConsumptionTab& tab,
                                                           std::vector<Record> bom_items);
// Worker: merges the line changes into the stored style; throws on failure
// (a line another user changed meanwhile stores nothing).
void store_tech_pack_consumption_lines(const data::DataContext& ctx, const std::string& style_code,
                                       const TechPackConsumptionSave& save);
// Worker, after the store: the lines' units into their BOM items (a failed
// load or item save is skipped without a message), then the consumption that
// changed since loading into the style's costing form and the BOM items'
// consumption rows. Throws the failures of those syncs as one message; the
// record is stored all the same.
void push_tech_pack_consumption_units(const data::DataContext& ctx, TechPackConsumptionSave& save);
void sync_tech_pack_consumption_save(const data::DataContext& ctx, const std::string& style_code,
                                     TechPackConsumptionSave& save);

}  // namespace moravel::gui
