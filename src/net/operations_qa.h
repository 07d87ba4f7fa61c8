#pragma once
// Quality inspections by id and the defect library by code; a refused merge
// or a booking that may no longer change is an ApiStatusError with the
// server's text (and, for a merge, the conflicting fields).
#include "core/record_edits.h"
#include "net/operations_common.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::net {

// Every inspection without its report, page after page.
RecordList fetch_qa_inspections(const ServerSettings& settings);
// One inspection with its report.
Record fetch_qa_inspection(const ServerSettings& settings, std::string_view inspection_id);
Record create_qa_inspection(const ServerSettings& settings, const Record& booking);
Record edit_qa_inspection_booking(const ServerSettings& settings, std::string_view inspection_id, const RecordEdits& edits);
Record start_qa_inspection(const ServerSettings& settings, std::string_view inspection_id);
// `complete` ends the inspection; `report_base` is the report as loaded.
// The report's changed fields as cells and its defects and photos as
// entries (paths from the record's "inspection_report"); `complete` ends it.
Record save_qa_inspection_report_edits(const ServerSettings& settings, std::string_view inspection_id,
                                       const RecordEdits& edits, bool complete);
Record save_qa_inspection_report(const ServerSettings& settings, std::string_view inspection_id, const Json& report,
                                 std::string_view result, const std::optional<Json>& report_base, bool complete);
Record delete_qa_inspection(const ServerSettings& settings, std::string_view inspection_id);
// Deletes these inspections in one transaction; the ids the server deleted
// (one already gone among them). A refusal deletes none.
std::vector<std::string> delete_qa_inspections(const ServerSettings& settings, const std::vector<std::string>& inspection_ids);
RecordList fetch_qa_defect_codes(const ServerSettings& settings);
// Changes as the route takes them ({"op": "add" | "change" | "delete", ...}); the route's answer:
// the stored rows of the codes changed ("items"), the codes deleted ("deleted") and every stored code ("codes").
Record change_qa_defect_codes(const ServerSettings& settings, const Json& changes);
// The same, naming the codes the library should hold after it by their digest:
// the reply then leaves every stored code out when they are those.
Record change_qa_defect_codes(const ServerSettings& settings, const Json& changes, const std::string& codes_digest);

}  // namespace moravel::net
