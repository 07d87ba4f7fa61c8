#pragma once
// Tech-pack list rows as report rows: display texts, lists joined with " | "
// and maps as their JSON text.
#include "core/record.h"

#include <vector>

namespace moravel::domain::techpack {

// A copy of the row in display text with the tech-pack rule for lists and maps.
Record normalize_tech_pack_report_record(const Record& row);
// The report rows of list rows (their map form, `tech_pack_row_json`); only
// the keys a report can select are kept.
std::vector<Record> build_tech_pack_export_rows(const std::vector<Record>& rows);

}  // namespace moravel::domain::techpack
