/*
 * Keeps employees and their attendance in the tables hr_employees and hr_attendance_records, where
 * a row holds the whole record as a JSON document beside the columns used for lookups. Reads pass
 * through read_stored, which lays the columns over the document and lets the caller's
 * HrRecordRules shape the result. Creates and edits check the input by those rules, take key
 * locks, look at the stored rows, upsert and then read the row back inside one transaction. The
 * key "hr_attendance_records.employee_id" is shared by attendance creates, edits, check-ins and
 * employee renames, so work on one employee's days runs in turn. The move of older settings runs
 * in its caller's transaction instead.
 */
#include "store/hr.h"

#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "store/app_settings.h"
#include "store/record_rows.h"
#include "store/sql_text.h"

#include <map>
#include <set>

namespace moravel::store {

namespace {

// A stored document with the row's columns over its key fields, read by the
// rules. A document that cannot be read by them gives the record of the
// columns alone.
Record read_stored(const CompatRow& row, const char* json_column, std::initializer_list<const char*> columns,
                   const std::function<Record(const Json&)>& read) {
    // A column that holds no text, such as null, is parsed as empty text, because get_ref may be
    // called on a string only.
    const Json& text = row[json_column];
    Record doc = parse_record_json(text.is_string() ? std::string_view(text.get_ref<const std::string&>()) : "");
    auto overlay = [&](Record& target) {
        for (const char* key : columns) {
            // An empty column leaves the document's own value in place. Clearing a field in the
            // column alone is therefore not enough: the old value would come back from the
            // document on the next read, so writers must store both.
            std::string value = column_text(row, key);
            if (!value.empty()) target[key] = value;
        }
    };
    overlay(doc);
    try {
        // Only an AppError leads to the fallback, so one unreadable document does not make a whole
        // list fail. The second read below is not caught: the rules must accept a record made of
        // the columns alone, or the error reaches the caller.
        return read(doc);
    } catch (const AppError&) {
        Record bare = Record::object();
        overlay(bare);
        return read(bare);
    }
}

// The named columns must be in the statement or page query the row comes from. A rename relies on
// this overlay for attendance, where only the employee_id column is changed and the documents keep
// the former id.
Record read_employee(const CompatRow& row, const HrRecordRules& rules) {
    return read_stored(row, "employee_json", {"employee_id", "user_email", "full_name", "created_at", "updated_at"},
                       rules.employee);
}

Record read_attendance(const CompatRow& row, const HrRecordRules& rules) {
    return read_stored(row, "record_json",
                       {"attendance_id", "employee_id", "user_email", "work_date", "created_at", "updated_at"},
                       rules.attendance);
}

// Has no WHERE clause, so that callers can append their own conditions to it.
// list_hr_employees_page spells out the same columns, and the two lists must stay alike because
// read_employee reads rows from both.
constexpr const char* SELECT_EMPLOYEES =
    "SELECT employee_id, user_email, full_name, employee_json, created_at, updated_at FROM hr_employees";
constexpr const char* SELECT_ATTENDANCE =
    "SELECT attendance_id, employee_id, user_email, work_date, record_json, created_at, updated_at "
    "FROM hr_attendance_records";

// A conflict on employee_id updates the row but leaves created_at out, so the first creation time
// stays. A null creation time becomes the current time. The updated_at column is set by the
// database on each write and, being filled, wins over the document's updated_at on reading.
constexpr const char* UPSERT_EMPLOYEE =
    "INSERT INTO hr_employees (employee_id, user_email, full_name, employee_json, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, COALESCE(?, CURRENT_TIMESTAMP), CURRENT_TIMESTAMP) "
    "ON CONFLICT(employee_id) DO UPDATE SET user_email = excluded.user_email, full_name = excluded.full_name, "
    "employee_json = excluded.employee_json, updated_at = CURRENT_TIMESTAMP";

// Only attendance_id decides between insert and update. A record for a day already stored under
// another attendance_id is not matched here, so callers must look for it first (day_taken) or
// reuse the stored id.
constexpr const char* UPSERT_ATTENDANCE =
    "INSERT INTO hr_attendance_records (attendance_id, employee_id, user_email, work_date, record_json, "
    "created_at, updated_at) VALUES (?, ?, ?, ?, ?, COALESCE(?, CURRENT_TIMESTAMP), CURRENT_TIMESTAMP) "
    "ON CONFLICT(attendance_id) DO UPDATE SET employee_id = excluded.employee_id, "
    "user_email = excluded.user_email, work_date = excluded.work_date, record_json = excluded.record_json, "
    "updated_at = CURRENT_TIMESTAMP";

// Unlinked employees hold null, so the unique index admits any number of them.
constexpr const char* NULL_BLANK_EMAILS =
    "UPDATE hr_employees SET user_email = NULL WHERE user_email IS NOT NULL AND TRIM(user_email) = ''";

// The record must already hold employee_id, full_name and a user_email that is a string; an empty
// one is written as null in the column and stays empty in the document. This does not free the
// account from another holder, which is the work of write_employee_linked.
void write_employee(Connection& conn, const Record& employee) {
    const std::string& email = employee["user_email"].get_ref<const std::string&>();
    conn.execute(UPSERT_EMPLOYEE, {employee["employee_id"], email.empty() ? Json() : Json(email),
                                   employee["full_name"], dump_json(employee),
                                   creation_time_param(conn, record_text(employee, "created_at"))});
}

// The order follows the placeholders of UPSERT_ATTENDANCE: four key columns, the document, then
// the creation time. Single writes and the batch of set_hr_full_shift_days both use it, so a
// change to the statement is made here once.
Params attendance_params(const Connection& conn, const Record& record) {
    return {record["attendance_id"], record["employee_id"], record["user_email"], record["work_date"], dump_json(record),
            creation_time_param(conn, record_text(record, "created_at"))};
}

void write_attendance(Connection& conn, const Record& record) {
    conn.execute(UPSERT_ATTENDANCE, attendance_params(conn, record));
}

// The query asks for no order; the order of the list comes from the rules after the rows are read.
std::vector<Record> read_employees(Connection& conn, const HrRecordRules& rules) {
    std::vector<Record> employees;
    for (const auto& row : conn.execute(SELECT_EMPLOYEES).fetchall()) employees.push_back(read_employee(row, rules));
    return rules.sort_employees(std::move(employees));
}

std::vector<Record> read_attendance_records(Connection& conn, const HrRecordRules& rules) {
    std::vector<Record> records;
    for (const auto& row : conn.execute(SELECT_ATTENDANCE).fetchall()) records.push_back(read_attendance(row, rules));
    return rules.sort_attendance(std::move(records));
}

// The row is read back rather than the given record returned, so that the caller sees the times
// the database filled in and the record as later reads will show it.
std::optional<Record> write_and_read_attendance(Connection& conn, const HrRecordRules& rules, const Record& record) {
    write_attendance(conn, record);
    auto stored =
        conn.execute(std::string(SELECT_ATTENDANCE) + " WHERE attendance_id = ?", {record["attendance_id"]}).fetchone();
    if (!stored) return std::nullopt;
    return read_attendance(*stored, rules);
}

// For callers that have no use for a missing row: it becomes an AppError, thrown inside their
// transaction.
Record written_attendance(Connection& conn, const HrRecordRules& rules, const Record& record) {
    auto saved = write_and_read_attendance(conn, rules, record);
    if (!saved) throw AppError("Could not save attendance record.");
    return *saved;
}

// Writes the employee under its lock and the lock of its account; the
// employee who held the account keeps its record and loses the link.
std::optional<Record> write_employee_linked(Connection& conn, const HrRecordRules& rules, const Record& employee) {
    const std::string id = employee["employee_id"].get<std::string>();
    const std::string& email = employee["user_email"].get_ref<const std::string&>();
    // The account's lock first: whoever links it next waits, so the holders
    // read below stay the holders; then this employee and those holders,
    // whose records are rewritten, in key order.
    std::string holders_sql = std::string(SELECT_EMPLOYEES) + " WHERE user_email = ? AND employee_id <> ?";
    // The employee itself is in the list although create and edit hold its lock already, so that
    // this function asks for all the rows it rewrites by itself.
    std::vector<std::string> ids = {id};
    if (!email.empty()) {
        conn.lock_key("hr_employees.user_email", email);
        // This first read only finds which records to lock. Their contents may still change until
        // lock_keys below returns, so nothing else is taken from it.
        for (const auto& other : conn.execute(holders_sql, {email, id}).fetchall())
            ids.push_back(column_text(other, "employee_id"));
    }
    lock_keys(conn, "hr_employees", ids);
    conn.execute(NULL_BLANK_EMAILS);
    if (!email.empty()) {
        // Read again under the locks, since a holder's other fields may have been edited while
        // this transaction waited. Writing back the documents of the first read would undo that
        // edit.
        for (const auto& other : conn.execute(holders_sql, {email, id}).fetchall()) {
            Record unlinked = read_employee(other, rules);
            unlinked["user_email"] = "";
            write_employee(conn, unlinked);
        }
    }
    // Comes after the holders have let go of the account, because the unique index on user_email
    // does not admit two rows with the same address, even for a moment between two statements.
    write_employee(conn, employee);
    auto stored = conn.execute(std::string(SELECT_EMPLOYEES) + " WHERE employee_id = ?", {id}).fetchone();
    if (!stored) return std::nullopt;
    return read_employee(*stored, rules);
}

std::optional<Record> stored_employee(Connection& conn, const HrRecordRules& rules, const std::string& id) {
    auto row = conn.execute(std::string(SELECT_EMPLOYEES) + " WHERE employee_id = ?", {id}).fetchone();
    if (!row) return std::nullopt;
    return read_employee(*row, rules);
}

std::optional<Record> stored_attendance(Connection& conn, const HrRecordRules& rules, const std::string& id) {
    auto row = conn.execute(std::string(SELECT_ATTENDANCE) + " WHERE attendance_id = ?", {id}).fetchone();
    if (!row) return std::nullopt;
    return read_attendance(*row, rules);
}

// For changes that need an existing employee. Called after the employee's key is locked, so that
// the row found is still there when the change is written.
Record required_stored_employee(Connection& conn, const HrRecordRules& rules, const std::string& id) {
    auto employee = stored_employee(conn, rules, id);
    if (!employee) throw HrRecordMissing("Employee " + id + " does not exist any more.");
    return *employee;
}

std::optional<Record> stored_day_record(Connection& conn, const HrRecordRules& rules, const std::string& employee_id,
                                        const std::string& date) {
    // At most one record is expected here, as creates and edits refuse a second record for the
    // same employee and day. Were there more, the first row the database gives would be used.
    auto row = conn.execute(std::string(SELECT_ATTENDANCE) + " WHERE employee_id = ? AND work_date = ?",
                            {employee_id, date})
                   .fetchone();
    if (!row) return std::nullopt;
    return read_attendance(*row, rules);
}

// The cells name top-level fields of the record, none of `fixed`.
void require_cell_fields(const RecordEdits& edits, std::initializer_list<std::string_view> fixed) {
    // Whole-entry edits are refused at once, since the field checks below look at cells only and
    // would not see what an entry changes.
    if (!edits.entries.empty()) throw AppError("Only field changes are accepted here.");
    for (const auto& cell : edits.cells) {
        // A path must be an array of exactly one string: ["full_name"] passes, while ["address",
        // "city"], an index such as [0] or an empty path is refused. Without this a nested path
        // could reach into a fixed field without being compared with it.
        if (!cell.path.is_array() || cell.path.size() != 1 || !cell.path[0].is_string())
            throw AppError("A change must name one field.");
        const std::string& key = cell.path[0].get_ref<const std::string&>();
        for (auto name : fixed)
            if (key == name) throw AppError("The field " + key + " cannot be changed here.");
    }
}

// Whether the day of the record is taken by another record of the employee.
bool day_taken(Connection& conn, const Record& record) {
    // The record's own id is left out, so saving it again on its own day is no clash. The answer
    // holds only while the employee's attendance key is locked; otherwise another create could
    // take the day between this check and the write.
    auto row = conn.execute("SELECT attendance_id FROM hr_attendance_records WHERE employee_id = ? AND work_date = ? "
                            "AND attendance_id <> ?",
                            {record["employee_id"], record["work_date"], record["attendance_id"]})
                   .fetchone();
    return row.has_value();
}

}  // namespace

// ---------------------------------------------------------------- employees

std::vector<Record> list_hr_employees(const std::filesystem::path& db_path, const HrRecordRules& rules) {
    // The whole table is read and sorted in memory; list_hr_employees_page is the bounded way to
    // read it.
    return with_transaction(db_path, Access::Read, [&](Connection& conn) { return read_employees(conn, rules); });
}

RecordPage list_hr_employees_page(const std::filesystem::path& db_path, const HrRecordRules& rules, const Json& after,
                                  std::size_t byte_cap, std::size_t max_rows) {
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        // Rows keep the order read_row_page gives them and are not put through
        // rules.sort_employees, which could only sort within one page and not across the pages
        // that follow.
        RowPageQuery query;
        query.table = "hr_employees";
        query.columns = "employee_id, user_email, full_name, employee_json, created_at, updated_at";
        query.key = "employee_id";
        query.sized_columns = {"employee_json", "full_name", "user_email"};
        RowPage rows = read_row_page(conn, query, after, byte_cap, max_rows);
        RecordPage page;
        for (const auto& row : rows.rows) page.items.push_back(read_employee(row, rules));
        // Handed on as it is: the caller passes it back as `after` to get the following page.
        page.next_after = std::move(rows.next_after);
        return page;
    });
}

std::optional<Record> find_hr_employee(const std::filesystem::path& db_path, const HrRecordRules& rules,
                                       const std::string& employee_id) {
    // Find, edit, rename and delete all pass the given id through this rule, so they look for a
    // record under the same form of its id.
    std::string id = rules.employee_id(employee_id);
    return with_transaction(db_path, Access::Read,
                            [&](Connection& conn) { return stored_employee(conn, rules, id); });
}

Record create_hr_employee(const std::filesystem::path& db_path, const HrRecordRules& rules, const Json& row) {
    // The rules run before the transaction, so a row they refuse never takes a lock.
    Record employee = rules.checked_employee(row);
    const std::string id = employee["employee_id"].get<std::string>();
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        conn.lock_key("hr_employees", id);
        // Needed because the write is an upsert: without this check, creating an id that is in use
        // would replace the stored employee. The lock above makes a second create of the same id
        // wait and then find the first one's row.
        if (stored_employee(conn, rules, id)) throw HrRecordExists(HR_EMPLOYEE_EXISTS);
        auto saved = write_employee_linked(conn, rules, employee);
        if (!saved) throw AppError("Could not save HR record.");
        return *saved;
    });
}

Record edit_hr_employee(const std::filesystem::path& db_path, const HrRecordRules& rules,
                        const std::string& employee_id, const RecordEdits& edits) {
    // The id changes only through rename_hr_employee, which also carries the attendance records
    // along, and the times are set by the store.
    require_cell_fields(edits, {"employee_id", "created_at", "updated_at"});
    const std::string id = rules.employee_id(employee_id);
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        conn.lock_key("hr_employees", id);
        // Read under the lock, so that the edits are compared with the record they will be written
        // over. On a conflict nothing is written, and the stored record goes out with the error
        // for the caller to show.
        Record stored = required_stored_employee(conn, rules, id);
        AppliedRecordEdits applied = apply_record_cell_edits(stored, edits);
        if (!applied.conflicts.empty()) throw RecordEditConflict(applied.conflicts, stored);
        // The rules check the whole record and not just the changed fields, since one change can
        // make the record invalid as a whole. The id is then set again so that the upsert hits the
        // row that was read and cannot create another.
        Record employee = rules.checked_employee(applied.record);
        employee["employee_id"] = id;
        employee["updated_at"] = now_local_text();
        // The linked write is used because an edit may change user_email to an account that
        // another employee holds.
        auto saved = write_employee_linked(conn, rules, employee);
        if (!saved) throw AppError("Could not save HR record.");
        return *saved;
    });
}

Record rename_hr_employee(const std::filesystem::path& db_path, const HrRecordRules& rules,
                          const std::string& employee_id, const std::string& new_employee_id) {
    const std::string id = rules.employee_id(employee_id);
    const std::string new_id = rules.employee_id(new_employee_id);
    // Only the new id is tested for being empty; an empty present id ends as a missing employee in
    // the lookup below.
    if (new_id.empty()) throw AppError("Employee ID is required.");
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        lock_keys(conn, "hr_employees", {id, new_id});
        // The attendance keys of both ids are locked as well, so a check-in under either id waits
        // until the employee and its records have moved together.
        lock_keys(conn, "hr_attendance_records.employee_id", {id, new_id});
        Record employee = required_stored_employee(conn, rules, id);
        // Renaming to the same id succeeds without a write, but only after the employee was found.
        // Going on would meet the employee's own row in the next check and report the id as taken.
        if (new_id == id) return employee;
        if (stored_employee(conn, rules, new_id)) throw HrRecordExists(HR_EMPLOYEE_EXISTS);
        // The old row goes first: it holds the same user_email as the new one, and inserting
        // before deleting would break the unique index. The record read above carries the creation
        // time over to the new row.
        conn.execute("DELETE FROM hr_employees WHERE employee_id = ?", {id});
        employee["employee_id"] = new_id;
        employee["updated_at"] = now_local_text();
        write_employee(conn, employee);
        // The column wins over the stored document when a record is read.
        conn.execute("UPDATE hr_attendance_records SET employee_id = ? WHERE employee_id = ?", {new_id, id});
        return required_stored_employee(conn, rules, new_id);
    });
}

int delete_hr_employee(const std::filesystem::path& db_path, const HrRecordRules& rules,
                       const std::string& employee_id) {
    // Only the employee's row is removed here; its attendance records are not touched by these
    // statements.
    const std::string id = rules.employee_id(employee_id);
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        conn.lock_key("hr_employees", id);
        // Looked up before the delete, under the lock, to tell the caller whether there was a
        // record: 1 when it was there, 0 when it was not, which is no error.
        bool present = conn.execute("SELECT employee_id FROM hr_employees WHERE employee_id = ?", {id}).fetchone().has_value();
        conn.execute("DELETE FROM hr_employees WHERE employee_id = ?", {id});
        return present ? 1 : 0;
    });
}

// ---------------------------------------------------------------- attendance

std::vector<Record> list_hr_attendance_records(const std::filesystem::path& db_path, const HrRecordRules& rules) {
    return with_transaction(db_path, Access::Read,
                            [&](Connection& conn) { return read_attendance_records(conn, rules); });
}

Record create_hr_attendance_record(const std::filesystem::path& db_path, const HrRecordRules& rules, const Json& row) {
    Record record = rules.checked_attendance(row);
    // A record without an id, or with a blank one, gets a fresh one before the locks, because the
    // id is itself one of the keys to lock.
    if (record_trimmed(record, "attendance_id").empty()) record["attendance_id"] = new_hex_id();
    const std::string id = record["attendance_id"].get<std::string>();
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        // The record's key comes before the employee's, the same order as in
        // edit_hr_attendance_record. Keep the two alike, since opposite orders could leave two
        // transactions waiting for each other.
        conn.lock_key("hr_attendance_records", id);
        conn.lock_key("hr_attendance_records.employee_id", record["employee_id"].get<std::string>());
        // Both checks are needed: a used attendance_id would make the upsert replace that record,
        // and a taken day would give the employee two records for one date.
        if (stored_attendance(conn, rules, id) || day_taken(conn, record)) throw HrRecordExists(HR_ATTENDANCE_EXISTS);
        return written_attendance(conn, rules, record);
    });
}

Record edit_hr_attendance_record(const std::filesystem::path& db_path, const HrRecordRules& rules,
                                 const std::string& attendance_id, const RecordEdits& edits) {
    // The minutes and working_day cannot be set by a cell change, nor can the id, the creation
    // fields or updated_at.
    require_cell_fields(edits, {"attendance_id", "created_at", "created_by", "updated_at", "late_minutes",
                                "early_leave_minutes", "worked_minutes", "working_day"});
    const std::string id = trim(attendance_id);
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        conn.lock_key("hr_attendance_records", id);
        auto stored = stored_attendance(conn, rules, id);
        if (!stored) throw HrRecordMissing("This attendance record does not exist any more.");
        AppliedRecordEdits applied = apply_record_cell_edits(*stored, edits);
        if (!applied.conflicts.empty()) throw RecordEditConflict(applied.conflicts, *stored);
        Record record = applied.record;
        // Of the plain changes only updated_by and manual_adjusted are taken, and without a
        // conflict check; other keys are passed over silently. They go in before the rules run, so
        // checked_attendance sees them.
        if (edits.changes.is_object())
            for (const auto& [key, value] : edits.changes.items())
                if (key == "updated_by" || key == "manual_adjusted") record[key] = value;
        record = rules.checked_attendance(record);
        // Set again after the rules, so that the write replaces the record that was read and
        // locked.
        record["attendance_id"] = id;
        record["updated_at"] = now_local_text();
        // An edit may hand the record to another employee, so both the former and the new one are
        // locked; when it does not, the two keys are the same.
        lock_keys(conn, "hr_attendance_records.employee_id",
                  {(*stored)["employee_id"].get<std::string>(), record["employee_id"].get<std::string>()});
        // Tested with the edited values. Moving a record from 2024-03-04 to 2024-03-05 fails when
        // another record of the employee has the 5th, while an edit that keeps the 4th passes,
        // since day_taken leaves out the record's own id.
        if (day_taken(conn, record)) throw HrRecordExists(HR_ATTENDANCE_EXISTS);
        return written_attendance(conn, rules, record);
    });
}

int delete_hr_attendance_record(const std::filesystem::path& db_path, const std::string& attendance_id) {
    const std::string id = trim(attendance_id);
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        conn.lock_key("hr_attendance_records", id);
        // Works as in delete_hr_employee: the lookup gives the result, 1 or 0, and a missing
        // record is no error.
        bool present =
            conn.execute("SELECT attendance_id FROM hr_attendance_records WHERE attendance_id = ?", {id}).fetchone().has_value();
        conn.execute("DELETE FROM hr_attendance_records WHERE attendance_id = ?", {id});
        return present ? 1 : 0;
    });
}

namespace {
// The conditions of an attendance period, on the table's own columns.
std::pair<std::string, Params> attendance_period_filter(const HrRecordRules& rules, const std::string& from,
                                                       const std::string& to, const std::string& employee_id) {
    // A condition that is always true, so that each bound can be added with AND and the text is
    // still valid without any. From "2024-03-01" with a blank end and an employee, the result is
    // "1 = 1 AND work_date >= ? AND employee_id = ?".
    std::string where = "1 = 1";
    Params params;
    if (!trim(from).empty()) {
        where += " AND work_date >= ?";
        // Parameters are pushed in the same order as their conditions are added, since the
        // placeholders are matched by position. Both ends of the period are inclusive, and a blank
        // bound leaves that side open.
        params.push_back(trim(from));
    }
    if (!trim(to).empty()) {
        where += " AND work_date <= ?";
        params.push_back(trim(to));
    }
    if (!trim(employee_id).empty()) {
        where += " AND employee_id = ?";
        params.push_back(rules.employee_id(employee_id));
    }
    return {where, params};
}
}  // namespace

std::vector<Record> list_hr_attendance_period(const std::filesystem::path& db_path, const HrRecordRules& rules,
                                              const std::string& from, const std::string& to,
                                              const std::string& employee_id) {
    auto [where, params] = attendance_period_filter(rules, from, to, employee_id);
    // The filter holds placeholders and no caller text, so the values travel apart from the
    // statement as parameters.
    std::string sql = std::string(SELECT_ATTENDANCE) + " WHERE " + where;
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        std::vector<Record> records;
        for (const auto& row : conn.execute(sql, params).fetchall()) records.push_back(read_attendance(row, rules));
        return rules.sort_attendance(std::move(records));
    });
}

RecordPage list_hr_attendance_period_page(const std::filesystem::path& db_path, const HrRecordRules& rules,
                                          const std::string& from, const std::string& to,
                                          const std::string& employee_id, const Json& after, std::size_t byte_cap,
                                          std::size_t max_rows) {
    auto [where, params] = attendance_period_filter(rules, from, to, employee_id);
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        RowPageQuery query;
        query.table = "hr_attendance_records";
        // Must stay the same columns as in SELECT_ATTENDANCE, because read_attendance reads rows
        // from both.
        query.columns = "attendance_id, employee_id, user_email, work_date, record_json, created_at, updated_at";
        query.key = "attendance_id";
        query.sized_columns = {"record_json", "user_email"};
        query.where = where;
        query.where_params = params;
        // The period filter applies to each page, so a caller must repeat the same from, to and
        // employee along with `after`; the pages are not sorted by the rules.
        RowPage rows = read_row_page(conn, query, after, byte_cap, max_rows);
        RecordPage page;
        for (const auto& row : rows.rows) page.items.push_back(read_attendance(row, rules));
        page.next_after = std::move(rows.next_after);
        return page;
    });
}

namespace {

// The stored attendance rows whose `column` is one of `values` (after the
// `lead` parameters of `where`), by the field `key`, read 500 values a statement.
std::map<std::string, Record> attendance_in(Connection& conn, const HrRecordRules& rules, const std::string& where,
                                            const Params& lead, const std::vector<std::string>& values,
                                            const char* key) {
    std::map<std::string, Record> found;
    // Splitting keeps the number of parameters in a statement bounded. With 1200 values the ranges
    // are 0 to 500, 500 to 1000 and 1000 to 1200, the last statement having 200 placeholders. An
    // empty list runs no statement and gives an empty map.
    for (std::size_t at = 0; at < values.size(); at += 500) {
        Params params = lead;
        const std::size_t end = std::min(values.size(), at + 500);
        // The lead parameters stand before the values because `where` comes before the IN list.
        // `where` must end with the bare column name that IN is applied to.
        params.insert(params.end(), values.begin() + std::ptrdiff_t(at), values.begin() + std::ptrdiff_t(end));
        const std::string sql =
            std::string(SELECT_ATTENDANCE) + " WHERE " + where + " IN (" + placeholders(end - at) + ")";
        for (const auto& row : conn.execute(sql, params).fetchall()) {
            Record stored = read_attendance(row, rules);
            // The key is copied out before the record is moved into the map. When two rows give
            // the same key, emplace keeps the first and drops the later one.
            std::string at_key = record_text(stored, key);
            found.emplace(std::move(at_key), std::move(stored));
        }
    }
    return found;
}

}  // namespace

HrFullShiftOutcome set_hr_full_shift_days(const std::filesystem::path& db_path, const HrRecordRules& rules,
                                          const std::string& employee_id, const std::vector<std::string>& dates,
                                          const std::vector<std::string>& replace_dates, std::string_view actor_email,
                                          const std::string& note) {
    const std::string id = rules.employee_id(employee_id);
    std::set<std::string> days;
    // The set drops repeated dates and sorts them: the 5th, the 4th and the 5th again become two
    // days, the 4th first. A date the rule refuses by throwing stops the call before anything is
    // read or written.
    for (const auto& date : dates) days.insert(rules.work_date(date));
    std::set<std::string> replace;
    // These dates are only trimmed and later compared as text with the days from rules.work_date,
    // so they must be written in the form that rule gives. A date that is not among `dates` has no
    // effect.
    for (const auto& date : replace_dates) replace.insert(trim(date));
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        conn.lock_key_with_next("hr_attendance_records.employee_id", id);
        Record employee = required_stored_employee(conn, rules, id);
        HrFullShiftOutcome outcome;
        // Taken once, so that all days of the call carry the same time.
        const std::string now = now_local_text();
        // The stored days read, written and read back a few statements at a
        // time, not three statements a day.
        const std::vector<std::string> wanted(days.begin(), days.end());
        std::map<std::string, Record> stored_days =
            attendance_in(conn, rules, "employee_id = ? AND work_date", {id}, wanted, "work_date");
        std::vector<Record> written;
        std::vector<Params> rows;
        for (const auto& day : wanted) {
            auto found = stored_days.find(day);
            std::optional<Record> stored;
            if (found != stored_days.end()) stored = found->second;
            HrDayChange change{day, std::string(actor_email), now, note, replace.count(day) > 0};
            // The rule gets the stored record of the day, if there is one, and gives the record to
            // write or nothing. A replacement must keep the stored attendance_id, since the upsert
            // matches on that id and would otherwise add a second record for the day.
            std::optional<Record> record = rules.full_shift_day(employee, stored, change);
            if (!record) {
                // A stored day the rule leaves alone is reported as kept. A day with neither a
                // stored record nor a new one appears in neither list.
                if (stored) outcome.kept.push_back(*stored);
                continue;
            }
            rows.push_back(attendance_params(conn, *record));
            written.push_back(std::move(*record));
        }
        // With nothing to write, the kept days are returned without running the batch or the read
        // after it.
        if (written.empty()) return outcome;
        conn.executemany(UPSERT_ATTENDANCE, rows);
        std::vector<std::string> ids;
        for (const auto& record : written) ids.push_back(record_text(record, "attendance_id"));
        std::map<std::string, Record> read_back = attendance_in(conn, rules, "attendance_id", {}, ids, "attendance_id");
        for (const auto& record : written) {
            // The saved records come out in day order, whatever order the database reads them in.
            // Each is moved out of the map, so the rule must give every written day its own
            // attendance_id; a shared one would find an emptied record the second time.
            auto saved = read_back.find(record_text(record, "attendance_id"));
            if (saved == read_back.end()) throw AppError("Could not save attendance record.");
            outcome.saved.push_back(std::move(saved->second));
        }
        return outcome;
    });
}

namespace {

// Reads the stored employee and its record of the day, lets the rule fill it
// in, and writes it, all under the employee's lock: two check-ins, or a
// check-in and an edit of the day, never both pass or overwrite each other.
template <class Change>
Record change_stored_day_record(const std::filesystem::path& db_path, const HrRecordRules& rules,
                                const std::string& employee_id, std::string_view actor_email,
                                const HrEmployeeCheck& allowed, const Change& change) {
    const std::string id = rules.employee_id(employee_id);
    if (id.empty()) throw AppError("employee_id is required.");
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        conn.lock_key("hr_attendance_records.employee_id", id);
        Record employee = required_stored_employee(conn, rules, id);
        // The check is optional and gets the employee as stored, under the lock. Its return value
        // is not used, so it refuses by throwing.
        if (allowed) allowed(employee);
        HrDayChange when;
        // The clock is read once, after the lock is held, so the date and the time always belong
        // together even when the wait passed midnight. The date is the first ten characters: a
        // time starting with "2024-03-05" gives that day.
        when.now = now_local_text();
        when.date = when.now.substr(0, 10);
        when.actor = std::string(actor_email);
        // The rule receives no record when the day has none yet. As in set_hr_full_shift_days, it
        // must keep the id of a record it is given, because day_taken is not asked here.
        Record record = change(employee, stored_day_record(conn, rules, id, when.date), when);
        return written_attendance(conn, rules, record);
    });
}

}  // namespace

Record hr_attendance_check_in_by_id(const std::filesystem::path& db_path, const HrRecordRules& rules,
                                    const std::string& employee_id, std::string_view actor_email,
                                    const HrEmployeeCheck& allowed) {
    // Check-in and check-out differ only in the rule passed on; the locks, the day and the write
    // are the same.
    return change_stored_day_record(db_path, rules, employee_id, actor_email, allowed, rules.checked_in);
}

Record hr_attendance_check_out_by_id(const std::filesystem::path& db_path, const HrRecordRules& rules,
                                     const std::string& employee_id, std::string_view actor_email,
                                     const HrEmployeeCheck& allowed) {
    return change_stored_day_record(db_path, rules, employee_id, actor_email, allowed, rules.checked_out);
}

// ---------------------------------------------------------------- older settings

void move_hr_settings_into_tables(Connection& conn, const HrRecordRules& rules) {
    auto delete_setting = [&](const char* key) {
        conn.execute("DELETE FROM app_settings WHERE setting_key = ?", {std::string(key)});
    };
    // Null stands for a setting that is absent, so once the setting has been deleted a later call
    // does nothing.
    Json employees = get_app_setting(conn, "hr_employees", nullptr);
    if (employees.is_array()) {
        for (const auto& row : employees) {
            auto employee = rules.settings_employee(row);
            if (!employee) continue;
            // A row already in the table wins over the settings. This also settles repeated ids
            // inside the setting: the first is written, and the second finds it and is skipped.
            if (stored_employee(conn, rules, (*employee)["employee_id"].get<std::string>())) continue;
            // An account held by an employee in the table stays there, and the moved employee is
            // kept without a link. write_employee_linked would do the opposite and take the
            // account from its present holder.
            std::string email = record_trimmed(*employee, "user_email");
            if (!email.empty() &&
                conn.execute("SELECT employee_id FROM hr_employees WHERE user_email = ?", {email}).fetchone())
                (*employee)["user_email"] = "";
            write_employee(conn, *employee);
        }
    }
    // Deleted through the same connection as the rows were written, so both belong to the caller's
    // transaction. A value that is not a list is deleted too, without moving anything.
    if (!employees.is_null()) delete_setting("hr_employees");
    Json attendance = get_app_setting(conn, "hr_attendance_records", nullptr);
    if (attendance.is_array()) {
        for (const auto& row : attendance) {
            auto record = rules.settings_attendance(row);
            if (!record) continue;
            // A record is left out when its id is stored or its employee already has a record for
            // that day, so the tables win here as well, and of two settings rows for one day the
            // first is kept.
            if (stored_attendance(conn, rules, (*record)["attendance_id"].get<std::string>()) || day_taken(conn, *record))
                continue;
            write_attendance(conn, *record);
        }
    }
    if (!attendance.is_null()) delete_setting("hr_attendance_records");
}

}  // namespace moravel::store
