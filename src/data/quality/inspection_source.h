#pragma once
// Inspections and the defect library through the server (the local server
// in local mode), which takes the account from the session: one inspection
// per call, by its id; booking edits as fields with the values
// they started from and lines as entries by their production order.
#include "core/record.h"
#include "core/record_edits.h"
#include "data/context.h"
#include "domain/quality/defects.h"
#include "domain/quality/records.h"

#include <optional>
#include <string>
#include <vector>

namespace moravel::data::quality {

using RecordList = std::vector<Record>;

// Every inspection without its report, normalised, in the order of their ids.
// A failed server read raises with its text: there is no fallback.
RecordList load_qa_inspection_rows_from_source(const DataContext& ctx);
// One inspection with its report; nothing when it is gone.
std::optional<Record> load_qa_inspection_from_source(const DataContext& ctx, const std::string& inspection_id);
Record create_qa_inspection_in_source(const DataContext& ctx, const Json& booking);
Record edit_qa_inspection_booking_in_source(const DataContext& ctx, const std::string& inspection_id,
                                            const RecordEdits& edits);
Record start_qa_inspection_in_source(const DataContext& ctx, const std::string& inspection_id);
Record save_qa_inspection_report_in_source(const DataContext& ctx, const std::string& inspection_id, const Json& report,
                                           const std::string& result, const std::optional<Json>& report_base,
                                           bool complete);
// The report's changes by the edit protocol; the stored record with the results the server worked out.
Record save_qa_inspection_report_edits_in_source(const DataContext& ctx, const std::string& inspection_id,
                                                 const RecordEdits& edits, bool complete);
void delete_qa_inspection_from_source(const DataContext& ctx, const std::string& inspection_id);
// All of them in one request and one transaction; the ids deleted (one gone already among them).
std::vector<std::string> delete_qa_inspections_from_source(const DataContext& ctx, const std::vector<std::string>& inspection_ids);

RecordList load_qa_defect_codes_from_source(const DataContext& ctx);
// What a change of the library stored: the rows of the codes added or
// changed, the codes deleted, and every code stored now.
struct DefectCodesStored {
    RecordList rows;
    std::vector<std::string> deleted;
    std::vector<std::string> codes;
    // The stored codes are those of `codes_digest` (then `codes` is not sent).
    bool codes_held = false;
};
// {"op": "add", "row"}, {"op": "change", "row", "base"}, {"op": "delete", "base"}.
// With a digest of the codes the library should hold after the change, the
// reply carries every stored code only when they differ.
DefectCodesStored change_qa_defect_codes_in_source(const DataContext& ctx, const Json& changes,
                                                   const std::string& codes_digest = {});

}  // namespace moravel::data::quality
