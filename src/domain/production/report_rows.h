#pragma once
// The production report: the orders the Production page shows (only the
// ticked ones when any is ticked), one row each, under fixed English headings
// that every language prints alike. Quantities go in as number cells and
// "YYYY-MM-DD" dates as date cells, so that the report sums and filters; a
// value that does not read stays as stored.
#include "core/record.h"
#include "docs/xlsx/workbook.h"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::domain::production {

inline constexpr const char* PRODUCTION_REPORT_SHEET = "Production";

// (field, heading): "Image" with `image_path`, then the 32 list columns.
const std::vector<std::pair<std::string, std::string>>& PRODUCTION_REPORT_COLUMNS();
// The heading's length plus 2, at least 12 and at most 28.
double production_report_column_width(std::string_view heading);
// The shown orders in shown order; when any shown order is ticked, only those.
std::vector<const Record*> production_report_rows(const std::vector<const Record*>& shown,
                                                  const std::set<std::string, std::less<>>& ticked_ids);
docs::Workbook build_production_report_workbook(const std::vector<Record>& rows);
// Written beside the target and renamed over it.
void write_production_report_workbook(const std::filesystem::path& target, const std::vector<Record>& rows);

}  // namespace moravel::domain::production
