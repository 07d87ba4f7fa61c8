#pragma once
// The quality rules as the store's inspection and defect-library
// transactions take them: what a new booking and an edited one become, which
// values a booking may hold, the type rule and the report numbers.
#include "core/record.h"
#include "store/qa_inspections.h"

namespace moravel::quality {

// A new booking from the client's record: normalised, status Booked without
// result, report or start, the plan worked out from its own lines (the
// client's plan fields are not taken), `created_by` the actor.
Record qa_new_booking(const Json& row, const store::QaActor& actor, const std::string& now);
// A booking edit laid over the stored record: the report, the number and the
// fields only the server sets stay; the plan is worked out again.
Record qa_edited_booking(const Record& stored, const Json& edited, const std::string& now);
// AppError naming what the booking may not hold.
void check_qa_booking(const Record& record);

// After a report change: the workmanship result from the stored defects and
// the plan's acceptance number, the record's result from the overall result;
// completion sets the status and a result that is never empty ("Reject").
void qa_report_results(Record& record, bool complete);

const store::QaRecordRules& qa_record_rules();

}  // namespace moravel::quality
