#pragma once
// Bulk fabric workbooks: one row per style and fabric, read from every sheet
// under its header row; rows of one material become one approved "BULK" item
// shared by the styles that use it. The reader is a pure function over the
// workbook model; which stored item a material meets, its code and its joined
// style list are decided where items are stored (bom_batch_rules).
#include "core/record.h"
#include "docs/xlsx/workbook.h"
#include "domain/bom/import_files.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::bom {

inline constexpr const char* BULK_FABRIC_BOM_NAME = "Bulk Fabric Imported BOM";

// ---- text rules
std::string bulk_fabric_clean_text(std::string_view text);
std::string bulk_fabric_header_key(std::string_view text);
std::string bulk_fabric_number_text(std::string_view text);
std::string bulk_fabric_loss_percent_text(std::string_view text);
std::vector<std::string> bulk_fabric_style_tokens(std::string_view text);
// The style tokens of every value, without repeats, sorted, joined by ", ".
std::string bulk_fabric_join_style_codes(const std::vector<std::string>& values);

// A read cell: its text and whether it is struck through.
struct BulkFabricCell {
    std::string text;
    bool struck = false;
};
// The text of a model cell as the rules read it.
std::string bulk_fabric_cell_text(const docs::Cell& cell, bool date1904);
bool bulk_fabric_cell_is_struck(const docs::Cell& cell);

// The header row among the first twelve rows: its index in `rows` and the
// column of each key found ("style", "item_name", "section", "item_code",
// "composition", "color", "color_code", "width_inch", "width_cm", "weight",
// "loss", "consumption", "fabric_weight"); -1 and empty when none.
std::pair<int, std::map<std::string, int>> find_bulk_fabric_header_row(
    const std::vector<std::vector<BulkFabricCell>>& rows);

// The rows of every sheet of the model, in sheet and row order. `strike`:
// whether strike marks count (not for .xls).
std::vector<Record> read_bulk_fabric_rows(const docs::Workbook& book, bool strike, BomImportNotes* notes = nullptr);
// Reads the file once: "Bulk Fabric file not found: {path}", "Unsupported
// Bulk Fabric file type: {suffix}", or the workbook reader's error.
std::vector<Record> parse_bulk_fabric_workbook(const std::filesystem::path& path, BomImportNotes* notes = nullptr);

// The eleven upper-cased texts of a row's material.
std::vector<std::string> bulk_fabric_material_signature(const Record& row);
// Rows of one material, in order of first appearance: the first row with
// "style_codes" (a list) and "source_rows" (a list).
std::vector<Record> bulk_fabric_group_source_rows(const std::vector<Record>& rows);
// The item of a group as this workbook gives it: material id, the fabric code
// as its code, approved. The store keeps the existing item's id, code, time and
// untouched fields and joins the style lists.
Record build_bulk_fabric_item(const Record& group, const std::string& source_file, const std::string& now);
std::vector<Record> build_bulk_fabric_items(const std::vector<Record>& rows, const std::string& source_file,
                                            const std::string& now);

}  // namespace moravel::domain::bom
