#pragma once
// Rules of the HR page over employee and attendance records: search, the
// employee the attendance commands act on, manual and full-shift records,
// what an edit sends, the month calendar and the export.
#include "core/record.h"
#include "core/record_edits.h"
#include "domain/hr/records.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace moravel::hr {

// The values a search looks in, joined by blanks and lower-cased.
std::string employee_haystack(const Record& employee);
std::string attendance_haystack(const Record& record);
// Trimmed and lower-cased; an empty query matches every row.
std::string search_query(const std::string& text);
bool haystack_matches(const std::string& haystack, const std::string& query);

// "{employee_id} - {full_name}", or the code alone.
std::string employee_label(const Record& employee);

// The employee the attendance commands act on: the selector's, else the one
// selected on the Employees page, else the one linked to the signed-in
// account. Each is named by code.
std::optional<Record> target_employee(const std::vector<Record>& employees, const std::string& selector_id,
                                      const std::string& selected_id, const std::string& user_email);
// Whether the employee is linked to the account.
bool is_own_employee(const Record& employee, const std::string& user_email);

// A new manual attendance record of the employee on the date; with
// `full_shift`, checked in and out at the planned shift, "Present".
Record manual_attendance(const Record& employee, const std::string& work_date, bool full_shift,
                         const std::string& actor_email, const std::string& now, const std::string& note = {});

// The cells of the fields whose values differ, each with its base and label
// (the English label when no label function is given).
RecordEdits field_edits(const Record& before, const Record& after, const std::vector<std::string>& keys,
                        const std::function<std::string(const std::string&)>& label_of = {});

// The employee dialog's checks before a save: "employee_id" missing
// ("required") or taken ("exists"); "grace_minutes" not a whole number
// ("number"); else the store's field rules.
std::optional<HrFieldProblem> employee_form_problem(const Record& form, const std::vector<Record>& employees,
                                                           const std::string& original_id);
// The grace text as a whole number: empty is 0; nothing for anything else.
std::optional<long long> grace_minutes_of(const std::string& text);

// The default period of the attendance page: the first day of the month
// before `today` to the last day of `today`'s month ("YYYY-MM-DD").
std::pair<std::string, std::string> default_attendance_period(const std::string& today);
// The first and last day of a month.
std::pair<std::string, std::string> month_period(int year, int month);

// The calendar's colour of a day from its stored worked minutes: "full" from
// 480, "neutral" from 471, "short_yellow" from 241, else "short_red".
std::string day_color_key(long long worked_minutes);
struct CalendarDay {
    Record row;
    long long worked_minutes = 0;
    std::string color_key;
};
// The employee's days of one month by work date; of two records of a day the
// later in the list counts.
std::map<std::string, CalendarDay> summarize_month(const std::vector<Record>& records, const std::string& employee_id,
                                                   int year, int month);
// The weeks of a month, Monday first; 0 for a cell outside the month.
std::vector<std::vector<int>> month_weeks(int year, int month);

// The attendance export: headers' keys and each row's cells as shown.
extern const std::vector<std::string> EXPORT_FIELDS;
std::vector<std::vector<std::string>> export_rows(const std::vector<Record>& records);
// "hr_attendance_" and the local time "YYYYMMDDHHMM", ".xlsx".
std::string export_file_name(const std::string& now);

}  // namespace moravel::hr
