#pragma once
// The costing form editor's rules without a window: the read-out of the line
// and charge rows, the positions of lines without an item code, the summary
// figures, the usage-scope alignment of the production rows, the variants'
// total units, the worksheet row requests of a save, the option a Copy takes
// and the save's status line.
#include "core/record.h"
#include "domain/costing/form_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace moravel::domain::costing {

// The mark of a line row added with New (a BOM item is created for it).
inline constexpr const char* COSTING_NEW_BOM_ITEM_KEY = "_new_bom_item";

// The rows that count as lines (an item code, name, consumption, price or
// note), normalised; each keeps its line id.
Records collect_line_vars(const Records& rows);
// The same over the rows marked new only.
Records collect_new_bom_line_vars(const Records& rows);
// The charge rows that count (a name, a value or a note), trimmed, unit upper case.
Records collect_charge_vars(const Records& rows);

// 1-based positions of the lines with a name, consumption, price or note but no item code.
std::vector<int> missing_item_code_rows(const Records& lines);
// "Item Code is required before saving: Material Cost row 2, 5; Production Actual row 1", or "" when none.
std::string missing_item_code_message(const std::vector<int>& material, const std::vector<int>& production);

struct CostingFormSummary {
    double material_total = 0;
    double labour_total = 0;
    double logistics_total = 0;
    double fob = 0;
    double ddp = 0;
    double included[4] = {0, 0, 0, 0};  // DDP with 5, 10, 15 and 20 per cent
};
CostingFormSummary costing_form_summary(const Records& material_lines, const Records& labour_lines,
                                        const Records& logistics_lines);
// The same straight from the editor's rows: the material rows that count as
// lines, each normalised once (a large form's figures without building its lines).
CostingFormSummary costing_form_rows_summary(const Records& material_rows, const Records& labour_lines,
                                             const Records& logistics_lines);

// Sets each production row's usage scope from the costing row of the same
// match key, else of the same item code. The positions changed.
std::vector<std::size_t> align_actual_row_scopes(const Records& costing_rows, Records& production_rows);

// The sum of the variants' total units ("," removed, cut to a whole number;
// texts that are no number skipped).
std::int64_t costing_variants_total_units(const Json& variants);

// The colour a variant shows: mfg_color, else manf_color, else color_label.
std::string costing_variant_color(const Json& variant);

struct CostingWsRowRequest {
    std::string source_workbook;
    std::string source_sheet;
    Json source_row_number;  // a whole number, or the text that is none
    Record updates = Record::object();
    std::string label;  // the variant, for a warning
};
// The worksheet rows a save writes: none unless the selected variant comes
// from a worksheet; each worksheet variant of the row gets the common updates,
// the status and the active flag, the selected one the colour/size updates too.
std::vector<CostingWsRowRequest> build_costing_ws_row_requests(const Json& item, const Json& selected_variant,
                                                               const Record& common_updates,
                                                               const Record& colour_updates, const std::string& status,
                                                               bool active);

// The option a Copy stores: the highest stored option plus 1 (2 without
// forms); none beyond the last option.
std::optional<std::string> next_costing_form_option(const Records& style_forms, const std::string& after = "");
// The copy of `source` as option `option`, in draft, stamped now; its lines
// keep no ids (they are new lines of a new form).
Record build_costing_form_copy(const Record& source, const std::string& option, const std::string& now);

// "{saved} Warning: w1 | w2 | w3" (at most three warnings), or `saved` alone.
std::string costing_save_status_text(const std::string& saved, const std::vector<std::string>& warnings);

}  // namespace moravel::domain::costing
