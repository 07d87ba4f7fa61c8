#pragma once
// What the production order detail window edits and what its save sends:
// the fields the production team keeps (the purchase order governs the
// rest), dates and numbers as the window takes them, the batch cells, and
// the changed fields as cells with the values the window opened with.
// Derived values (cartons, batch totals, over and short shipment) are left
// to the server's normaliser over the merged record.
#include "core/record.h"
#include "core/record_edits.h"
#include "domain/production/detail_colors.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::production {

// The fields of each tab in grid order (the Materials tab has none here).
const std::vector<std::string>& PRODUCTION_DETAIL_OVERVIEW_FIELDS();
const std::vector<std::string>& PRODUCTION_DETAIL_PO_FIELDS();
const std::vector<std::string>& PRODUCTION_DETAIL_PACKING_FIELDS();
const std::vector<std::string>& PRODUCTION_DETAIL_HISTORY_FIELDS();
// The fields a user edits in the window; every other one only shows.
const std::set<std::string, std::less<>>& PRODUCTION_DETAIL_EDITABLE_FIELDS();
// Quantities typed as numbers.
const std::set<std::string, std::less<>>& PRODUCTION_DETAIL_NUMBER_FIELDS();
bool production_detail_is_date_field(std::string_view key);

// A stored date as the window shows it ("2026-03-05", "04/15/2026" -> "5-Mar-2026",
// "15-Apr-2026"); text that reads as no date as it is.
std::string production_detail_date_display(std::string_view stored);
// A date as entered (display form or "YYYY-MM-DD") as stored, "%Y-%m-%d";
// "" for nothing; none for text that reads as no date.
std::optional<std::string> production_detail_date_value(std::string_view typed);
// A quantity as entered: "" for nothing, else its number text (commas
// ignored, locale-free); none for text that is not a number of 0 or more.
std::optional<std::string> production_detail_quantity_value(std::string_view typed);

// A batch cell as committed: numbers as number text, dates as "%Y-%m-%d",
// the colour trimmed; none when the text cannot be taken (the cell keeps its value).
std::optional<std::string> production_batch_cell_value(std::string_view key, std::string_view typed);
// The batches as the window opens them, dates in stored form.
std::vector<Record> production_detail_batches(const Record& order);

// What the window holds at one moment.
struct ProductionDetailColor {
    std::string key;
    std::string label;
    std::string ship_qty;  // as typed
};
struct ProductionDetailState {
    std::map<std::string, std::string> fields;  // key -> text as the input shows it
    std::string notes;
    std::vector<Record> batches;                // in table order
    std::vector<ProductionDetailColor> colors;  // empty: the colours are not read (yet)
};
// The state of a window just opened on `order` with these colour summaries.
ProductionDetailState production_detail_state_of(const Record& order,
                                                 const std::vector<ProductionColorSummary>* colors);

// A typed value that cannot be stored, named by the field's label.
struct ProductionDetailProblem {
    std::string field;  // label
    std::string text;   // as typed
};

struct ProductionDetailEdits {
    RecordEdits edits;
    std::vector<ProductionDetailProblem> problems;  // not empty: nothing is sent
};
// The cells of the fields changed between `opened` and `now`, each with the
// order's loaded value as its base. The batches travel as one cell
// (`ex_factory_schedule_json`), the colour ship quantities as one cell
// (`color_quantity_json`, only the colours changed, named in its label), and
// with them the order's ship quantity, which the colours make up while no
// batch exists. `label` names a field for the user.
ProductionDetailEdits production_detail_edits(const Record& order, const ProductionDetailState& opened,
                                              const ProductionDetailState& now,
                                              const std::function<std::string(std::string_view key)>& label);

// The order's own copy of its material rows (`materials_json`) as a cell:
// the rows as the Materials tab holds them, stored form, with the copy the
// order was loaded with as its base; none when they read the same.
std::optional<CellEdit> production_detail_materials_cell(const Record& order, const std::vector<Record>& rows,
                                                         std::string label);
// The same copy as cells:
// the rows as the Materials tab holds them, stored form, against the copy the
// order was loaded with; none when they read the same. When both hold the
// same lines in the same order, each by its line id, only the rows that
// changed go, one cell each (["materials_json", {"id": line id}], the row as
// loaded its base); otherwise the whole copy is one cell.
// `copy_text`, when given, receives the copy's text the rows make.
std::vector<CellEdit> production_detail_materials_cells(const Record& order, const std::vector<Record>& rows,
                                                        const std::string& label, std::string* copy_text = nullptr);
// Whether a cell changes one entry of a field (an older server refuses it:
// the whole copy then goes instead).
bool production_detail_entry_cell(const CellEdit& cell);

// The order as the list shows it after a save: the order as loaded with the
// stored overlay laid over it, normalised; the fields `sent` emptied empty.
Record production_order_after_save(const Record& order, const Record& overlay, const RecordEdits& sent);
// Another order of the style and season after a save gave it the shared values.
Record production_sibling_after_save(const Record& order, const Record& overlay);
// The same with only the shared values `values` names (by key) and the stamp
// changed: the others the order shows stay.
Record production_sibling_taking(const Record& order, const Json& values, std::string_view updated_at);
// The same on a copy of the row made beforehand; false (the copy untouched)
// when the values need the row worked out again: production_sibling_taking then.
bool production_sibling_take_in_place(Record& copy, const Json& values, std::string_view updated_at);

}  // namespace moravel::domain::production
