#pragma once
// The liquidation worksheet of one style's production orders: per order and
// per material row the figures the factory settles with its buyer, a summary
// of all orders first. The window's payload and the workbook are built here
// from inputs the data layer read once per style; nothing here reads or writes.
#include "core/record.h"
#include "core/record_edits.h"
#include "docs/xlsx/workbook.h"
#include "domain/production/materials_rules.h"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::domain::production {

struct LiquidationColumn {
    const char* letter;
    const char* label;
    int width;     // pixels in the window's table
    bool formula;  // computed, never typed
};
// The 23 columns of a liquidation sheet, in order.
const std::vector<LiquidationColumn>& PRODUCTION_LIQUIDATION_UI_COLUMNS();
bool production_liquidation_is_formula_column(std::string_view letter);
// The columns a user may type into in the window (Order Qty is not one: the
// order quantity comes from the purchase order).
bool production_liquidation_is_editable_column(std::string_view letter);
// The columns whose typed values are stored: M (actual cut) and O (ship).
bool production_liquidation_is_stored_column(std::string_view letter);
inline constexpr const char* PRODUCTION_LIQUIDATION_SUMMARY_TITLE = "Liquidation Summary";
inline constexpr double PRODUCTION_LIQUIDATION_ALLOWANCE = 1.03;

// The eight header fields of a sheet: (label, key).
const std::vector<std::pair<std::string, std::string>>& PRODUCTION_LIQUIDATION_HEADER_FIELDS();
// The header fields a save stores (the order quantity comes from the purchase order).
const std::vector<std::string>& PRODUCTION_LIQUIDATION_SAVED_KEYS();

// ---- cells ---------------------------------------------------------------------------
// A text as a worksheet cell: empty or "-" nothing, a number (rounded as the
// production record rounds), else the text itself ("1.25 M" 1.25, "n/a" text).
docs::CellValue production_liquidation_number(const Json& value);
// A cell as the window shows it.
std::string production_liquidation_cell_text(const docs::CellValue& value);

// Letter -> text, plus "source_row" (the worksheet row, "7" for the first).
using LiquidationRowModel = std::map<std::string, std::string>;
LiquidationRowModel production_liquidation_row_model(const Json& order, const Json& material_row, int source_row);
// A formula column's value in the window: a number, or "#DIV/0!".
docs::CellValue production_liquidation_calculated_value(const LiquidationRowModel& model, std::string_view letter);
std::string production_liquidation_ui_display_value(const LiquidationRowModel& model, std::string_view letter);

// ---- rows and summary --------------------------------------------------------------------
// Fabric rows first, then by section and item name (stable).
void production_liquidation_sort_material_rows(Records& rows);
// Values with blanks collapsed, empty, "-" and repeats (ignoring case) left
// out, joined by ", "; past `limit` the rest counted as " +{n}".
std::string production_liquidation_join_unique(const std::vector<std::string>& values, std::size_t limit);
// The one normalised style of the rows, or "" for none or several.
std::string production_liquidation_selected_style(const Records& rows);

struct LiquidationContext {
    LiquidationStyleContext style;
    // line id, BOM item id and item code -> settlement consumption.
    std::map<std::string, std::string> settlement_lookup;
    // The tech pack and BOM items it was built from ("" for none).
    std::string stamp;
};
// What the tech pack and its BOM items were when a context was built: the
// record's id and update time and each item's code and update time.
std::string production_liquidation_context_stamp(const Json& tech_pack, const Records& bom_items);
// `tech_pack` as stored (its settlement version), `versions` its versions
// with the production lines completed, `style_po_colors` the style's colours.
LiquidationContext production_liquidation_context(const Json& tech_pack, const Records& versions,
                                                  const std::vector<std::string>& style_po_colors,
                                                  const Records& bom_items);
std::string production_liquidation_settlement_consumption(const Json& material_row,
                                                          const std::map<std::string, std::string>& lookup);

// What one style's liquidation reads, once per command: the inputs of the
// materials build without the order, and each order's purchase-order lines.
struct LiquidationStyleInputs {
    Record tech_pack = Record::object();  // as stored; empty without a tech pack
    MaterialInputs shared;                // versions, BOM items, colours
    std::map<std::string, Records> po_line_items;  // record id -> lines
    std::vector<std::string> notes;       // reads that failed and were passed over
};
// One order's rows for the window (with the context) or the workbook (without).
Records production_liquidation_material_rows(const Json& order, const LiquidationStyleInputs& inputs,
                                             const LiquidationContext* context);
// The summary row with its own material rows under "material_rows".
Record production_liquidation_summary_row(const Records& orders, const std::vector<Records>& material_rows_per_order);

struct LiquidationSheetPayload {
    std::string title;
    bool is_summary = false;
    Record production_row = Record::object();
    Records material_rows;
    std::vector<LiquidationRowModel> row_models;
    std::vector<std::pair<std::string, std::string>> footer_fields;
};
using LiquidationPayload = std::vector<LiquidationSheetPayload>;
// The titles of the order sheets, made safe and distinct, in order.
std::vector<std::string> production_liquidation_sheet_titles(const Records& orders);
LiquidationPayload build_production_liquidation_payload(const Records& orders, const LiquidationStyleInputs& inputs,
                                                        const LiquidationContext& context);
// The summary sheet again from the order sheets (after a save).
LiquidationSheetPayload production_liquidation_summary_sheet(const Records& orders,
                                                             const std::vector<Records>& material_rows_per_order);
// Header (label, text) pairs of a sheet's order or summary row.
std::vector<std::pair<std::string, std::string>> production_liquidation_header_values(const Json& row);

// ---- caches ---------------------------------------------------------------------------------
// The tech pack's consumption signature ("" when none is known).
std::string production_liquidation_consumption_signature(const Json* tech_pack);
// 64 lower-case hexadecimal characters.
std::string production_liquidation_ui_cache_key(const Records& orders, const std::string& consumption_signature);
// Keeps the payloads stored last.
class LiquidationPayloadCache {
public:
    static constexpr std::size_t LIMIT = 6;
    std::optional<LiquidationPayload> find(const std::string& key) const;
    void store(const std::string& key, LiquidationPayload payload);
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<std::pair<std::string, LiquidationPayload>> entries_;  // oldest first
};

// ---- the workbook ----------------------------------------------------------------------------
// First and last row of the block of material rows.
std::pair<int, int> production_liquidation_material_bounds(const docs::Sheet& sheet);
// Rows inserted after the block until `count` rows fit; returns the block's last row.
int extend_production_liquidation_material_rows(docs::Sheet& sheet, int count);
void fill_production_liquidation_sheet(docs::Sheet& sheet, const Json& row, const Records& material_rows);
struct LiquidationWorkbook {
    docs::Workbook workbook;
    int sheets = 0;
};
// `template_sheet` the template's first sheet.
LiquidationWorkbook build_production_liquidation_workbook(const docs::Sheet& template_sheet, const Records& orders,
                                                          const LiquidationStyleInputs& inputs);

// ---- the save -----------------------------------------------------------------------------------
// A typed cell of an order sheet, in the order committed.
struct LiquidationCellEdit {
    std::string row_id;
    std::string letter;
    std::string text;
};
// The changed fields of one order as cells with the values the tab opened
// with: the header texts against the order, the ship and actual cut
// quantities from the value committed last in column O or M. Empty: nothing changed.
RecordEdits production_liquidation_order_edits(const Record& opened, const std::vector<LiquidationCellEdit>& cells,
                                               const std::map<std::string, std::string>& header_texts);
// What a save sends of an order: its identity (an overlay stored first takes
// it, a conflict names the order by it) and the values its cartons and batch
// totals are derived beside; never the whole order.
Record production_liquidation_save_order(const Record& order);
// The order as the list shows it after a save, from the order this client
// holds (normalised, as the list keeps it) and the overlay the server stored:
// the overlay's values laid over it, the fields `sent` emptied empty, the
// derived figures again. As `production_order_after_save` of such an order,
// without normalising its every field again.
Record production_liquidation_order_after_save(Record order, const Json& overlay, const RecordEdits& sent);
// The short answer a client asks for: an order's stored overlay without its
// identity (the client sent it) and without each field stored as the cell
// sent it; everything else (another user's fields, the derived figures, the
// stamp) stays. `production_liquidation_fill_sent` gives the client back the
// overlay as stored.
Record production_liquidation_overlay_unsent(Record overlay, const RecordEdits& sent);
void production_liquidation_fill_sent(Json& overlay, const RecordEdits& sent);
// Edited cells a save does not store (every column but M and O).
std::size_t production_liquidation_unstored_cells(const std::vector<LiquidationCellEdit>& cells);

}  // namespace moravel::domain::production
