#pragma once
// Bulk trims balance sheets: worksheets headed "THE BALANCE SHEET", a block of
// summary rows (styles and colours) above a table of trims. Every trims row
// becomes one "BULK-TRIMS" item of one style, in "checking". The workbook is
// read once: the model holds each formula with its saved result, which give
// the formula and the value views. The reader is a pure function over the model.
#include "core/record.h"
#include "docs/xlsx/workbook.h"
#include "domain/bom/import_files.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::domain::bom {

inline constexpr const char* BULK_TRIMS_BOM_NAME = "Bulk Trims Imported BOM";
// The buyer's collection prefix a style reference code begins with.
inline constexpr const char* BULK_TRIMS_REFERENCE_PREFIX = "BRL";

// ---- text rules
// A value's text: empty, a numeric zero and false give "", line feeds " / ".
std::string bulk_trims_clean_text(const docs::CellValue& value);
std::string bulk_trims_header_text(std::string_view text);
std::string bulk_trims_code_token(std::string_view text, std::size_t limit = 28);
std::string bulk_trims_number_text(std::string_view text);
std::string bulk_trims_loss_percent_text(std::string_view text);
std::string bulk_trims_uom_text(std::string_view text);
std::pair<std::string, std::string> bulk_trims_measurement_value_unit(std::string_view text);
std::pair<std::string, std::string> bulk_trims_type_section(std::string_view item_name);
bool bulk_trims_section_is_colorless_when_blank(std::string_view section);
bool bulk_trims_item_is_fabric(std::string_view item_name);
bool bulk_trims_style_is_reference_code(std::string_view style_text);
std::vector<int> bulk_trims_referenced_rows(const std::vector<std::string>& raw_values);

// The trims rows of every balance sheet, in sheet and row order.
std::vector<Record> read_bulk_trims_rows(const docs::Workbook& book, BomImportNotes* notes = nullptr);
// "Bulk Trims file not found: {path}", "Bulk Trims import currently supports
// .xlsx and .xlsm files.", or the workbook reader's error.
std::vector<Record> parse_bulk_trims_workbook(const std::filesystem::path& path, BomImportNotes* notes = nullptr);

// One item per row (rows without a style, item code or name give none).
Record build_bulk_trims_item(const Record& row, const std::string& source_file);
std::vector<Record> build_bulk_trims_items(const std::vector<Record>& rows, const std::string& source_file);

}  // namespace moravel::domain::bom
