#pragma once
// The BOM item editor's rules without widgets: the record it opens with (the
// measurement split), the record a save builds from the editor's values, the
// required fields, and the save itself in its order (colour library, the
// item's own lists by entry, the item), each step remembered so that a retry
// sends only what is still pending.
#include "core/record.h"
#include "core/record_edits.h"
#include "domain/bom/item_lists.h"

#include <functional>
#include <string>
#include <vector>

namespace moravel::domain::bom {

enum class BomItemEditorMode { New, Copy, Edit };

// The save right of a mode: action.bom.new, action.bom.copy or action.bom.edit.
const char* bom_item_save_action(BomItemEditorMode mode);

// "150 CM" -> ("150", "CM"); one word -> (word, ""); the unit upper-cased.
std::pair<std::string, std::string> split_bom_measurement(std::string_view value);
// The four (value, unit) pairs split as the editor shows them: the value field
// takes the number part, the unit field keeps its own text unless empty.
Record split_bom_item_measurements(const Record& item);

// Number text and unit joined by one blank, an empty part left out.
std::string join_bom_measurement(std::string_view number, std::string_view unit);

// The record a save stores: `values` (one text per field, the text boxes
// included) over `loaded` (the normalised record the editor opened with),
// the colour and trim-size rows giving color, color_code, trim_size_um and
// the payload's bom_sub_codes. item_id, created_at and updated_at are set.
Record build_bom_item_save_record(const Record& loaded, const Record& values,
                                  const std::vector<BomColorSubCodeRow>& colors,
                                  const std::vector<BomTrimSizeSubCodeRow>& trim_sizes, const std::string& now);
// The first missing required field (bom_version, item_name, item_code), or empty.
std::string bom_item_missing_required_field(const Record& record);

struct BomItemSaveOutcome {
    bool ok = false;
    std::string error;
    Record saved = Record::object();
    int library_updates = 0;
    int color_count = 0;
    int consumption_count = 0;
    bool consumption_sync_deferred = false;
    // The steps stored by this run, for a retry.
    bool library_done = false;
    bool lists_done = false;
    BomItemListsStored lists;
    // The forms whose material lines took the saved price, each
    // {"style_code", "option", "updated_at", "lines"}.
    std::vector<Record> costing_changes;
    int status = 0;  // the server's answer to the failed call
    std::vector<EditConflict> conflicts;
    Json current;  // the item as stored now, when a refused merge carried it
};

// What the editor shows after a refused save is reloaded: `stored` (the item
// as stored now, split as the editor shows it) with the user's own edits
// (`mine` against `opened`, what the editor opened with) kept where no
// conflict names the field. A conflict on a measurement names its unit too.
Record bom_item_values_after_reload(const Record& opened, const Record& mine, const Record& stored,
                                    const std::vector<EditConflict>& conflicts);
// The user's list edits (from `base` to `mine`) over the lists as stored now,
// change by change: one whose row another user changed meanwhile gives way.
std::vector<BomColorSubCodeRow> bom_color_rows_after_reload(const std::vector<BomColorSubCodeRow>& base,
                                                           const std::vector<BomColorSubCodeRow>& mine,
                                                           const std::vector<BomColorSubCodeRow>& stored,
                                                           std::string_view item_code);
std::vector<BomItemConsumptionRow> bom_consumption_rows_after_reload(const std::vector<BomItemConsumptionRow>& base,
                                                                     const std::vector<BomItemConsumptionRow>& mine,
                                                                     const std::vector<BomItemConsumptionRow>& stored);


}  // namespace moravel::domain::bom
