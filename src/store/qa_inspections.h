#pragma once
// Quality inspections, one row per inspection keyed by its id, with the
// report number under a unique key, the record's JSON beside the columns the
// quality tab filters on and its report apart; the production orders each
// books; the report numbers ever given (a deleted inspection's stays taken);
// and the defect library, one row per code. What a record holds and which
// bookings are allowed are the quality rules of the caller (src/domain/quality),
// handed in as functions; the store locks, reads and writes rows.
#include "core/errors.h"
#include "core/record.h"
#include "core/record_edits.h"
#include "store/connection.h"
#include "store/record_rows.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace moravel::store {

// Who writes: the audit rows name them and a new booking takes its
// `created_by` from them.
struct QaActor {
    std::string email;
    std::string display_name;
    bool administrator = false;
};

struct QaRecordRules {
    // A record as stored: normalised (a new id when it has none).
    std::function<Record(const Json& row)> inspection;
    // A new booking from the client's record, at `now` (ISO form): status
    // Booked, no result or report, the plan worked out from its lines, the
    // creation fields set; the report number is left to the store.
    std::function<Record(const Json& row, const QaActor& actor, const std::string& now)> new_booking;
    // The stored record after a booking edit (`edited`: the stored record with
    // the edits applied, report left out): normalised, the plan worked out
    // again, the fields only the server sets kept from `stored`.
    std::function<Record(const Record& stored, const Json& edited, const std::string& now)> edited_booking;
    // AppError (400) for a field value the booking may not hold.
    std::function<void(const Record& record)> check_booking;
    // The production orders a record books.
    std::function<std::set<std::string>(const Json& record)> production_ids;
    // The refusal text of the type rule for `record` given the other stored
    // records of its production orders; empty when allowed.
    std::function<std::string(const Record& record, const std::vector<Record>& others)> type_refusal;
    // The base of a new report number, and the first number of that base not in `used`.
    std::function<std::string(const Record& record)> report_base;
    std::function<std::string(const std::string& base, const std::set<std::string>& used)> next_report_number;
    std::function<bool(const Json& record)> booking_editable;
    std::function<bool(const Json& record)> started;
    // After a report change: the results the report's stored parts give
    // (workmanship from the defects, the record's result; on completion the
    // status and a result that is never empty).
    std::function<void(Record& record, bool complete)> report_results;
    // The library a stored list reads as (the built-in codes for none), and
    // a list of rows normalised.
    std::function<std::vector<Record>(const Json& stored)> defect_library;
    std::function<std::vector<Record>(const Json& rows)> defect_rows;
};

// 409: the stored record no longer allows the change (started, completed, a
// Final already open); nothing was stored.
class QaInspectionRefused : public AppError {
public:
    using AppError::AppError;
};
// 404: the inspection is not stored (any more).
class QaInspectionMissing : public AppError {
public:
    using AppError::AppError;
};
// 403: only an administrator deletes an inspection that has started.
class QaInspectionForbidden : public AppError {
public:
    using AppError::AppError;
};

inline constexpr const char* QA_BOOKING_LOCKED = "Booking information is locked after the inspection starts.";
inline constexpr const char* QA_INSPECTION_COMPLETED =
    "This inspection is completed; its booking, report and result are kept as they are.";

// One page of the inspections by id, after `after` (null: the first page),
// without their reports.
RecordPage list_qa_inspections_page(const std::filesystem::path& db_path, const Json& after, std::size_t byte_cap,
                                    std::size_t max_rows);
// The same page written as the JSON text of its list straight from the stored
// records onto `out`; gives the key after which the next page starts (null
// after the last).
Json append_qa_inspections_page_text(const std::filesystem::path& db_path, const Json& after, std::size_t byte_cap,
                                     std::size_t max_rows, std::string& out);
// Every inspection, without reports, by id.
std::vector<Record> list_qa_inspections(const std::filesystem::path& db_path);
// One inspection with its report.
std::optional<Record> find_qa_inspection(const std::filesystem::path& db_path, const std::string& inspection_id);

// Books an inspection: the type rule against the stored records of its
// production orders and the report number's allocation run under their locks
// in the insert's transaction. A create repeated under a stored id gives the
// stored record and stores nothing.
Record create_qa_inspection(const std::filesystem::path& db_path, const QaRecordRules& rules, const Json& row,
                            const QaActor& actor);
// Booking fields as cells with their bases; lines as entries matched by
// `production_record_id`. Never touches the report.
Record edit_qa_inspection_booking(const std::filesystem::path& db_path, const QaRecordRules& rules,
                                  const std::string& inspection_id, const RecordEdits& edits, const QaActor& actor);
Record start_qa_inspection(const std::filesystem::path& db_path, const QaRecordRules& rules,
                           const std::string& inspection_id, const QaActor& actor);
// The report and result of an inspection in progress; `complete` ends it.
// `report_base`, when given, is the report as the window loaded it (null for
// none): a report stored since by someone else is a conflict.
Record save_qa_inspection_report(const std::filesystem::path& db_path, const QaRecordRules& rules,
                                 const std::string& inspection_id, const Json& report, const Json& result,
                                 const std::optional<Json>& report_base, bool complete, const QaActor& actor);
// The report's fields as cells with the values the window loaded and its
// defects and photos as entries (appended, removed as seen, changed by their
// match), merged into the stored report of an inspection in progress; the
// server works out the workmanship and record results. A field another user
// changed meanwhile refuses them all (RecordEditConflict with the stored record).
Record save_qa_inspection_report_edits(const std::filesystem::path& db_path, const QaRecordRules& rules,
                                       const std::string& inspection_id, const RecordEdits& edits, bool complete,
                                       const QaActor& actor);
// Removes the inspection (its report number stays taken); the record as it
// was, or nothing when it was gone already.
std::optional<Record> delete_qa_inspection(const std::filesystem::path& db_path, const QaRecordRules& rules,
                                           const std::string& inspection_id, const QaActor& actor);
// Removes these inspections in one transaction, each with its audit row
// holding the whole record; one already gone counts as deleted. A started one
// of a user who is not an administrator refuses them all. The ids deleted.
std::vector<std::string> delete_qa_inspections(const std::filesystem::path& db_path, const QaRecordRules& rules,
                                               const std::vector<std::string>& inspection_ids, const QaActor& actor);

// The defect library as stored (the built-in codes while none is stored).
std::vector<Record> load_qa_defect_codes(const std::filesystem::path& db_path, const QaRecordRules& rules);
// Changes by entry: {"op": "add", "row"}, {"op": "change", "row", "base"},
// {"op": "delete", "code", "base"}; a rename is a delete and an add. A row
// that moved on since `base` was read refuses them all (RecordEditConflict
// naming the codes, with the stored library). Only the rows named are read
// and written, once the table holds a library (the first change of the
// built-in or an earlier library writes it whole).
struct QaDefectCodeChanges {
    std::vector<Record> rows;           // the stored rows of the codes added or changed, as a read gives them
    std::vector<std::string> deleted;   // the codes removed
    std::vector<std::string> codes;     // every code stored now, so a client sees others' additions and deletions
};
QaDefectCodeChanges change_qa_defect_codes(const std::filesystem::path& db_path, const QaRecordRules& rules,
                                           const Json& changes);

// Moves the older settings "qa_inspection_records" and "qa_defect_codes"
// into the tables and removes them. A value that is not a list is left where
// it is and reported in the returned texts.
std::vector<std::string> move_qa_settings_into_tables(Connection& conn, const QaRecordRules& rules);

}  // namespace moravel::store
