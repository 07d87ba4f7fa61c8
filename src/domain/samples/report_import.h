#pragma once
// The sample room's monthly report workbook: one sheet per month ("AUG 2026"),
// a header row and one request per row. Read into sample records that carry
// only the fields the report holds, and merged into a stored record as
// changes of those fields alone, so what the editor added stays.
#include "core/record.h"
#include "docs/xlsx/workbook.h"
#include "docs/xlsx/zip_archive.h"
#include "domain/samples/options.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::samples {

// "AUG  2026" -> "202608"; none for any other title.
std::optional<std::string> sample_report_sheet_prefix(std::string_view title);
// The title with runs of white space made one blank, trimmed.
std::string sample_report_sheet_key(std::string_view title);

// A cell as the report reads it: dates as "%Y-%m-%d", text with line ends made
// "\n", trimmed, blanks before a line end removed.
std::string sample_report_text(const docs::Cell* cell);
std::vector<std::string> sample_report_lines(std::string_view text);
// Dates "2026-8-5" and "8/5/2026" (month first) written "2026-08-05"; other text as it is.
std::string sample_report_date(const docs::Cell* cell);

struct ReportQuantityLine {
    std::string value;
    std::string quantity;  // "" when the line carries none
    bool operator==(const ReportQuantityLine&) const = default;
};
// "Red = 2", "Red, 2 pcs", "S (2 pcs)", "S 2 pcs".
ReportQuantityLine split_sample_report_quantity_line(std::string_view line);

struct ReportItemLines {
    std::string color, size, quantity, total;
    std::size_t rows = 1;
    bool operator==(const ReportItemLines&) const = default;
};
ReportItemLines parse_sample_report_items(std::string_view color, std::string_view size, std::string_view quantity);

struct ReportPerson {
    std::string role;  // mr_pic, pattern_pic, sewer_pic or ie_pic
    std::string name;  // as listed
};
struct SampleReportLookups {
    std::map<std::string, SampleStyleOption> styles;  // normalised code -> first option
    std::map<std::string, ReportPerson> people;       // name as a style code -> role and name
};
SampleReportLookups build_sample_report_lookups(
    const std::vector<SampleStyleOption>& styles,
    const std::map<std::string, std::vector<std::string>, std::less<>>& people_by_role);

// The fields a row of the report carries: what a re-import may change.
inline constexpr const char* SAMPLE_REPORT_CARRIED_KEY = "_carried";

// The requests of one sheet; none for a sheet that is not a month sheet.
// `selected`: only these request numbers. Each record has a new id, the time
// stamp and, under SAMPLE_REPORT_CARRIED_KEY, the list of fields it carries.
std::vector<Record> parse_sample_report_sheet_rows(const docs::Sheet& sheet, const std::string& stamp,
                                                   const SampleReportLookups& lookups,
                                                   const std::set<std::string>* selected = nullptr);

struct SampleReportChoiceRow {
    std::string request_number, style_code, sample_type, description;
    bool operator==(const SampleReportChoiceRow&) const = default;
};
struct SampleReportChoice {
    std::string sheet;  // the sheet key
    std::vector<SampleReportChoiceRow> rows;
};
// One choice per month sheet with rows.
std::vector<SampleReportChoice> collect_sample_report_import_choices(const docs::Workbook& workbook,
                                                                     const std::string& stamp,
                                                                     const SampleReportLookups& lookups);
// The workbook read within a budget, values only. Throws with the reason.
docs::Workbook read_sample_report_workbook(const std::filesystem::path& path, const docs::ZipLimits& limits = {});
// The selected rows of every sheet (sheet key -> request numbers).
std::vector<Record> sample_report_selected_rows(const docs::Workbook& workbook, const std::string& stamp,
                                                const SampleReportLookups& lookups,
                                                const std::map<std::string, std::set<std::string>>& selection);

// What a re-import changes in a stored record: the carried fields whose text
// differs; a sewer only when the sewer's name changed. Empty: unchanged.
Record sample_report_import_changes(const Record& stored, const Record& imported);
// The same changes, beside the stored record with them merged and completed
// (its id and times the stored ones), so that a store writes it as it is.
struct SampleReportMerge {
    Record changes = Record::object();
    Record record;
};
SampleReportMerge sample_report_import_merge(const Record& stored, const Record& imported);

}  // namespace moravel::domain::samples
