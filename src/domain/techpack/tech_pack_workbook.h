#pragma once
// The tech-pack workbook of one style: nine sheets (Overview, BOM,
// Constructions, Instructions, Stitching, POM, Samples, Events, More) built as
// a workbook model and written beside the target, then renamed. Every text is
// a string cell, never a formula.
#include "core/record.h"
#include "docs/xlsx/workbook.h"
#include "domain/techpack/rows.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace moravel::domain::techpack {

using Records = std::vector<Record>;
using LabelValues = std::vector<std::pair<std::string, Json>>;

// The first row whose trimmed style code equals the trimmed code (no other
// normalisation); nothing for an empty code or no match.
std::optional<Record> get_tech_pack_row_by_style_code(const Records& tech_pack_rows, const Json& style_code);
// The same over the list's rows; null for no match.
const TechPackListRow* get_tech_pack_row_by_style_code(const TechPackRows& tech_pack_rows, const Json& style_code);

std::string sanitize_excel_sheet_title(std::string_view title);
void style_tech_pack_export_header_cell(docs::Cell& cell);
// Each used column as wide as its longest line of text plus 2, within the bounds.
void autosize_worksheet_columns(docs::Sheet& sheet, int minimum_width = 12, int maximum_width = 48);
// Label (bold) in A and display value in B from `start_row`, after the title
// when given; returns the first row after the last one written.
int write_key_value_rows(docs::Sheet& sheet, int start_row, const LabelValues& rows,
                         const std::optional<std::string>& title = std::nullopt);

// The display texts of a BOM item that other parts of the window compute.
struct BomItemTexts {
    std::string component, article, description, composition, comments;
    std::string position, qty, type, supplier, trim_size;
};

// What the workbook reads besides the row; every member may be empty.
struct TechPackWorkbookInputs {
    Record row;  // the style's tech-pack list row (the record's fields)
    // The overview context's field lists: label and value, in order.
    LabelValues product_fields, owner_fields, hierarchy_fields;
    // The BOM texts of one item of a section; by default the item's own fields.
    std::function<BomItemTexts(const std::string& section, const Json& item)> bom_item_texts;
    Records linked_samples;   // the style's sample records
    Record pom_translations;  // translation key -> {"vi": text}
};

void export_tech_pack_detail_overview_sheet(docs::Sheet& sheet, const TechPackWorkbookInputs& inputs);
void export_tech_pack_detail_bom_sheet(docs::Sheet& sheet, const TechPackWorkbookInputs& inputs);
void export_tech_pack_detail_constructions_sheet(docs::Sheet& sheet, const Record& row);
void export_tech_pack_detail_instructions_sheet(docs::Sheet& sheet, const Record& row);
void export_tech_pack_detail_stitching_sheet(docs::Sheet& sheet, const Record& row);
void export_tech_pack_detail_pom_sheet(docs::Sheet& sheet, const Record& row, const Record& translations);
void export_tech_pack_detail_samples_sheet(docs::Sheet& sheet, const Records& samples);
void export_tech_pack_detail_events_sheet(docs::Sheet& sheet, const Record& row);
void export_tech_pack_detail_more_sheet(docs::Sheet& sheet, const Record& row);

docs::Workbook build_tech_pack_detail_workbook(const TechPackWorkbookInputs& inputs);
// Builds and writes the workbook (temporary file beside `path`, then renamed).
void write_tech_pack_detail_workbook(const TechPackWorkbookInputs& inputs, const std::filesystem::path& path);

// "{code}_detail_{YYYYmmddHHMM}.xlsx", the code keeping only letters, digits,
// "-" and "_"; "tech_pack" when it keeps no letter or digit.
std::string tech_pack_detail_file_name(const Json& style_code, std::chrono::system_clock::time_point now);

}  // namespace moravel::domain::techpack
