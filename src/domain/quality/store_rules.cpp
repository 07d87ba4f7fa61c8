/*
 * Shapes booking records for the store, refuses values a booking may not hold, and derives results
 * after a report change. New and edited bookings are normalised first and then get their sampling
 * plan worked out, so the plan rests on the normalised fields. Neither builder runs
 * check_qa_booking, which has to be called separately on the finished record. qa_record_rules
 * hands these functions, and adapters around other quality rules, to the store as one shared
 * table.
 */
#include "domain/quality/store_rules.h"

#include "domain/quality/report_content.h"

#include "core/errors.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/quality/booking.h"
#include "domain/quality/defects.h"
#include "domain/quality/records.h"

#include <algorithm>

namespace moravel::quality {

namespace {

// The comparison is exact in case and spacing, so a caller that tolerates surrounding spaces trims
// the value first.
template <class Table>
bool one_of(const Table& table, const std::string& value) {
    return std::any_of(std::begin(table), std::end(table), [&](const char* entry) { return value == entry; });
}

// Accepts ten characters in the form 2026-03-05. The fixed width with leading zeros is what lets
// check_qa_booking order two dates by comparing their text.
bool is_date_text(const std::string& text) {
    // The length is tested first because the fixed positions read afterwards exist only in a text
    // of ten characters.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Fields of a stored booking that no edit changes.
constexpr const char* SERVER_FIELDS[] = {"inspection_id", "report_number", "created_at", "created_by", "aql_standard",
                                         "inspection_started_at", "inspection_started_by"};

}  // namespace

Record qa_new_booking(const Json& row, const store::QaActor& actor, const std::string& now) {
    Record record = *normalize_qa_inspection(row.is_object() ? row : Json::object());
    // A client record may carry a report or start marks, for example when copied from another
    // booking; they are dropped so that the new one begins without them.
    for (const char* key : {"inspection_report", "inspection_started_at", "inspection_started_by"}) record.erase(key);
    record["status"] = "Booked";
    record["result"] = "";
    record["report_number"] = "";
    record["aql_standard"] = QA_AQL_STANDARD;
    record["created_by"] = actor.display_name.empty() ? actor.email : actor.display_name;
    record["created_at"] = now;
    record["updated_at"] = now;
    // Relies on `now` starting with the date in the form YYYY-MM-DD.
    if (qa_field_text(record, "booking_date").empty()) record["booking_date"] = now.substr(0, 10);
    // Without a usable style group, the first production order with a non-empty normalised style
    // supplies it. If no line has one, the field stays as it was.
    if (normalize_style_identifier(record.value("style_group", Json())).empty()) {
        for (const auto& line : record["production_orders"]) {
            std::string style = normalize_style_identifier(line.value("style", Json()));
            if (!style.empty()) {
                record["style_group"] = style;
                break;
            }
        }
    } else {
        record["style_group"] = normalize_style_identifier(record["style_group"]);
    }
    apply_qa_sampling_plan(record);
    return record;
}

// The order matters: server fields are restored after the merge so that the edit cannot replace
// them, the status is checked before anything is normalised, and the plan comes last because it
// depends on the edited values.
Record qa_edited_booking(const Record& stored, const Json& edited, const std::string& now) {
    Record merged = merge_qa_booking_update(stored, edited);
    for (const char* key : SERVER_FIELDS) {
        if (stored.contains(key)) merged[key] = stored[key];
        else merged.erase(key);
    }
    // In Progress and Completed come with Start and Complete and the right they need.
    const std::string before = trim(qa_field_text(stored, "status")), after = trim(qa_field_text(merged, "status"));
    // An unchanged status passes, so other fields of an In Progress booking can still be edited.
    // Moving from Booked to Completed throws.
    if (after != before && after != "Booked" && after != "Confirmed" && after != "Cancelled")
        throw AppError("A booking's status can be Booked, Confirmed or Cancelled; the inspection starts and completes "
                       "in its report.");
    merged["updated_at"] = now;
    Record record = *normalize_qa_inspection(merged);
    apply_qa_sampling_plan(record);
    return record;
}

// Stops at the first value refused, so the caller gets one message at a time even if several
// fields are wrong.
void check_qa_booking(const Record& record) {
    std::string type = qa_field_text(record, "inspection_type");
    if (!one_of(QA_INSPECTION_TYPES, type)) throw AppError("The inspection type must be Inline, Final or Re-Final.");
    if (!one_of(QA_STATUS_OPTIONS, qa_field_text(record, "status")))
        throw AppError("The status must be Booked, Confirmed, In Progress, Completed or Cancelled.");
    std::string result = qa_field_text(record, "result");
    if (!result.empty() && result != "Pass" && result != "Reject") throw AppError("The result must be Pass, Reject or empty.");
    std::string level = trim(qa_field_text(record, "inspection_level"));
    // An empty level is allowed here, whereas an empty type, status or AQL has to be in its table
    // to pass.
    if (!level.empty() && !one_of(QA_INSPECTION_LEVELS, level)) throw AppError("The inspection level is not one of the seven.");
    if (!one_of(QA_AQL_VALUES, qa_field_text(record, "aql_value"))) throw AppError("The AQL is not one of the eleven.");
    std::string booking = trim(qa_field_text(record, "booking_date"));
    std::string inspection = trim(qa_field_text(record, "inspection_date"));
    if (!booking.empty() && !is_date_text(booking)) throw AppError("The booking date must be a date such as 2026-03-05.");
    if (!inspection.empty() && !is_date_text(inspection))
        throw AppError("The inspection date must be a date such as 2026-03-05.");
    // Both texts have passed is_date_text by now, so text order is date order. The same day is
    // accepted; 2026-03-04 against a booking on 2026-03-05 is not.
    if (!booking.empty() && !inspection.empty() && inspection < booking)
        throw AppError("The inspection date cannot be before the booking date.");
    const Json& lines = record["production_orders"];
    if (lines.empty()) throw AppError("Choose at least one production order.");
    for (const auto& line : lines) {
        if (trim(qa_field_text(line, "production_record_id")).empty())
            throw AppError("Every line names its production order.");
        // The negated test refuses NaN as well as zero and negative quantities.
        if (!(_number(line.value("inspection_qty", Json())) > 0))
            throw AppError("The inspection quantity of every production order must be greater than zero.");
    }
}

void qa_report_results(Record& record, bool complete) {
    Json& report = record["inspection_report"];
    // A missing or malformed report is replaced by an empty object so that the results below have
    // somewhere to go.
    if (!report.is_object()) report = Json::object();
    report["check_items"] = _normalized_checks(report.value("check_items", Json()));
    // Stands in for missing defects. Being a named object, it lets the conditional below yield a
    // reference, so the stored defects are not copied.
    static const Json none;
    const auto defects = report.find("defects");  // read in place: it may hold many defects
    std::string workmanship =
        calculate_defect_result(defects != report.end() ? *defects : none, record.value("accept", Json())).first;
    // Written only after the defects have been read, since adding a key may invalidate the
    // iterator found above.
    report["workmanship_result"] = std::move(workmanship);
    const std::string result = inspection_record_result(json_text(report.value("overall_result", Json(""))));
    // An empty overall result leaves the record's earlier result in place while the report is
    // still open.
    if (!result.empty()) record["result"] = result;
    if (complete) {
        record["status"] = "Completed";
        // Completion does not keep an earlier result: a record that held "Pass" becomes "Reject"
        // when the overall result is empty.
        record["result"] = result.empty() ? "Reject" : result;
    }
}

// Built once on the first call and shared afterwards. Functions with a fitting signature are
// assigned directly; lambdas pick the needed fields out of a record or adapt the result.
const store::QaRecordRules& qa_record_rules() {
    static const store::QaRecordRules rules = [] {
        store::QaRecordRules r;
        r.inspection = [](const Json& row) { return *normalize_qa_inspection(row.is_object() ? row : Json::object()); };
        r.new_booking = qa_new_booking;
        r.edited_booking = qa_edited_booking;
        r.check_booking = check_qa_booking;
        r.production_ids = qa_production_record_ids;
        // The caller supplies the other bookings to compare with, so this rule does no lookup of
        // its own.
        r.type_refusal = [](const Record& record, const std::vector<Record>& others) {
            return qa_booking_message_text(validate_inspection_type_history(
                qa_field_text(record, "inspection_type"), qa_production_record_ids(record), others));
        };
        r.report_base = [](const Record& record) {
            return qa_report_number_base(qa_field_text(record, "style_group"), qa_field_text(record, "factory_code"),
                                         qa_field_text(record, "booking_date"));
        };
        r.next_report_number = [](const std::string& base, const std::set<std::string>& used) {
            return next_qa_report_number(base, used);
        };
        r.booking_editable = [](const Json& record) { return qa_inspection_booking_is_editable(record); };
        r.started = [](const Json& record) { return qa_inspection_has_started(record); };
        r.report_results = qa_report_results;
        r.defect_library = qa_defect_library_from_stored;
        r.defect_rows = normalize_qa_defect_codes;
        return r;
    }();
    return rules;
}

}  // namespace moravel::quality
