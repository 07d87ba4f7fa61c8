#pragma once
// Inspections and the defect library through the server (the local server
// in local mode) or, without one, the same store functions the server runs:
// one inspection per call, by its id; booking edits as fields with the values
// they started from and lines as entries by their production order.
#include "core/record.h"
#include "core/record_edits.h"
#include "data/context.h"
#include "domain/quality/defects.h"
#include "domain/quality/records.h"
#include "store/qa_inspections.h"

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
// The server takes the account from the session; without one the local store takes `actor`.
Record create_qa_inspection_in_source(const DataContext& ctx, const Json& booking, const store::QaActor& actor);
Record edit_qa_inspection_booking_in_source(const DataContext& ctx, const std::string& inspection_id,
                                            const RecordEdits& edits, const store::QaActor& actor);
Record start_qa_inspection_in_source(const DataContext& ctx, const std::string& inspection_id,
                                     const store::QaActor& actor);
Record save_qa_inspection_report_in_source(const DataContext& ctx, const std::string& inspection_id, const Json& report,
                                           const std::string& result, const std::optional<Json>& report_base,
                                           bool complete, const store::QaActor& actor);
void delete_qa_inspection_from_source(const DataContext& ctx, const std::string& inspection_id,
                                      const store::QaActor& actor);

RecordList load_qa_defect_codes_from_source(const DataContext& ctx);
// {"op": "add", "row"}, {"op": "change", "row", "base"}, {"op": "delete", "base"}; the library as stored.
RecordList change_qa_defect_codes_in_source(const DataContext& ctx, const Json& changes);

}  // namespace moravel::data::quality
