#pragma once
// The BOM item window's choices and list rules without widgets: suppliers
// offered, unit lists, colour and style choices, the sections' search, and
// what "+" does to the colour and consumption rows.
#include "core/record.h"
#include "domain/bom/item_lists.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::bom {

// Active suppliers' names (name, else short name, else code), case-insensitive
// unique and sorted; the item's own supplier first when it is not among them.
std::vector<std::string> bom_supplier_choice_names(const std::vector<Record>& suppliers, std::string_view current);

// A fixed list with the current value upper-cased added at the end when new.
std::vector<std::string> bom_fixed_unit_options(const std::vector<std::string>& fixed, std::string_view current);
// The choices that contain `text`, ignoring case (all for an empty text).
std::vector<std::string> narrow_bom_choices(const std::vector<std::string>& choices, std::string_view text);

// Library colours and the field's text as colour keys, unique and sorted.
std::vector<std::string> bom_color_choices(const std::vector<std::string>& library_colors, std::string_view field);
bool bom_color_row_passes_search(const BomColorSubCodeRow& row, std::string_view search);
bool bom_consumption_row_passes_search(const BomItemConsumptionRow& row, std::string_view search);

// The style field's text, the rows' styles and those of the records (style_code,
// else mfg_style, else style, split into codes), unique and sorted.
std::vector<std::string> bom_style_choices(std::string_view field, const std::vector<BomItemConsumptionRow>& rows,
                                           const std::vector<const Record*>& records);
// The first consumption row's style, else the first style of the item's list.
std::string bom_primary_style(const std::vector<BomItemConsumptionRow>& rows, std::string_view item_styles);

// "+" of the colour section: replaces the first selected row (positions in the
// list, in table order), else the first row of the same colour, else appends.
// True when the row was appended.
bool add_or_update_bom_color_row(std::vector<BomColorSubCodeRow>& rows, const std::vector<std::size_t>& selected,
                                 const BomColorSubCodeRow& row);
// "+" of the consumption section: the same by style code.
bool add_or_update_bom_consumption_row(std::vector<BomItemConsumptionRow>& rows,
                                       const std::vector<std::size_t>& selected, const BomItemConsumptionRow& row);
// The rows the save takes: the first row of each style, rows without a style skipped.
std::vector<BomItemConsumptionRow> collect_bom_consumption_rows(const std::vector<BomItemConsumptionRow>& rows);
// Rows with a colour or a code, sub-codes built from the item code.
std::vector<BomColorSubCodeRow> collect_bom_color_rows(const std::vector<BomColorSubCodeRow>& rows,
                                                       std::string_view item_code);

}  // namespace moravel::domain::bom
