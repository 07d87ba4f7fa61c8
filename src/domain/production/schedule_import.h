#pragma once
// The shipment schedule: a workbook whose sheet "TOTAL" lists one line per
// shipment batch of a PO, style and colour with its factory and merchandiser.
// Its lines are grouped by (PO, style, colour), each group matched to one
// production order, and the import sends only the matched orders with the
// fields it sets, so that what other users stored meanwhile stays.
#include "core/record.h"
#include "docs/xlsx/workbook.h"
#include "domain/production/record.h"
#include "store/production.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace moravel::domain::production {

inline constexpr const char* SHIPMENT_SCHEDULE_SHEET = "TOTAL";

// (PO, style key, colour key).
using ShipmentMatchKey = std::tuple<std::string, std::string, std::string>;

// Header text (blanks collapsed, case kept) -> field; the 15 columns the reader knows.
const std::vector<std::pair<std::string, std::string>>& PRODUCTION_SHIPMENT_HEADERS();
// The fields without which the schedule cannot be read.
const std::vector<std::string>& PRODUCTION_SHIPMENT_REQUIRED_FIELDS();

// Field -> column (1-based) of the headers given in column order (the first
// is column 1); a header given twice counts at its last column.
std::map<std::string, int> production_shipment_header_map(const std::vector<std::string>& headers);
bool production_shipment_row_is_cancelled(std::string_view style, std::string_view color);
ShipmentMatchKey production_shipment_match_key(std::string_view po_number, std::string_view style,
                                               std::string_view color);
// The order's keys: its whole colour, then each part of it split at ",", ";"
// and "/"; keys without PO or style left out.
std::vector<ShipmentMatchKey> production_shipment_row_match_keys(const Json& row);

struct ShipmentScheduleStats {
    int importable = 0;
    int skipped_total = 0;
    int skipped_blank_pic = 0;
    int carried_blank_pic = 0;
    int skipped_cancelled = 0;
    int skipped_missing_required = 0;
};

// One line as its batch: each batch column's stored text.
struct ShipmentBatch {
    ProductionBatchTexts texts;  // the batch columns after batch_no, in their order
    // The text of a batch column by its key; "" for one it lacks.
    const std::string& operator[](std::string_view key) const;
};

struct ShipmentScheduleGroup {
    ShipmentMatchKey key;
    std::string factory, mr_pic, style, color, po_number, order_qty;  // of the group's first line
    std::vector<ShipmentBatch> batches;  // in sheet order, not numbered yet
};

struct ShipmentSchedule {
    std::vector<ShipmentScheduleGroup> groups;  // in the order of their first line
    ShipmentScheduleStats stats;
};

// Reads the sheet "TOTAL" of a workbook. Throws std::runtime_error with a
// text for the user: the sheet missing, required columns missing.
ShipmentSchedule read_production_shipment_schedule(const docs::Workbook& book);
// The same over a file (values only); a file that is no workbook throws its reader's text.
ShipmentSchedule read_production_shipment_schedule_file(const std::filesystem::path& path);

// One matched order: what the import sends for it.
struct ShipmentImportEntry {
    std::string record_id;
    const Record* order = nullptr;  // the order as the list holds it: one of those the plan was given
    Record changes;  // factory, mr_pic, ex_factory_schedule_json, color_quantity_json
    std::string order_qty;  // the schedule's, taken only where the order has none
};
struct ShipmentImportPlan {
    std::vector<ShipmentImportEntry> entries;  // in the order of the list
    int unmatched = 0;  // batches of groups that matched no order
    int imported = 0;   // importable less unmatched
};
// Matches the groups to the orders (the first order of a key keeps it).
// An order matched by several groups collects their batches and colours.
ShipmentImportPlan plan_production_shipment_import(const ShipmentSchedule& schedule,
                                                   const std::vector<const Record*>& orders);

// Wire form of the import: {"items": [{"record_id", "order", "changes", "order_qty"}], "reply": "unsent"}.
Json production_shipment_import_body(const ShipmentImportPlan& plan);
// The server's answer for one order under "reply": "unsent": its stored
// overlay (as its texts) less the fields stored as the request sent them
// (`changes`) and the identity the sent `order` holds alike; `record_id` stays.
Record production_import_overlay_unsent(store::OverlayTexts stored, const Json& changes, const Json& order);
// The overlay as stored from such an answer and the changes sent for it; a
// whole overlay (an older server's answer) comes back as it is.
Record production_import_overlay_with_sent(Record answered, const Json& changes);
// The order as the list shows it after the import: its stored overlay laid
// over it, and the schedule's order quantity where the server took it.
Record production_order_after_import(const Record& order, const Record& overlay);

}  // namespace moravel::domain::production
