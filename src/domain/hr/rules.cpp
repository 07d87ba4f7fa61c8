/*
 * Turns employee and attendance records, held as key-value maps, into what a page needs: search
 * text, the employee a command applies to, a new attendance record, the cells an edit changed, a
 * month's days and export rows. Employee lookups compare trimmed codes, while creating a record or
 * checking a form first normalises the id. The calendar summary and the default period both take
 * their dates from month_period, so they share one text form. No state is kept between calls, and
 * the records passed in are left unchanged.
 */
#include "domain/hr/rules.h"

#include "core/display.h"
#include "core/ids.h"
#include "core/style_code.h"
#include "core/text.h"

#include <chrono>
#include <cstdlib>

namespace moravel::hr {

namespace {

// The blank goes in only once there is text, so empty leading values add none. Lower-casing
// happens once at the end, over the whole text.
std::string joined_lower(const Record& record, std::initializer_list<const char*> keys) {
    std::string text;
    for (const char* key : keys) {
        if (!text.empty()) text += ' ';
        text += json_text(record.value(key, Json("")));
    }
    return to_lower_text(text);
}

std::string lower_trimmed_text(const Json& value) { return to_lower_text(trim(json_text(value))); }

std::string employee_code(const Record& employee) { return trim(json_text(employee.value("employee_id", Json("")))); }

std::optional<Record> by_code(const std::vector<Record>& employees, const std::string& id) {
    std::string wanted = trim(id);
    // A blank id must not reach the loop, where it would match the first employee that has no
    // code.
    if (wanted.empty()) return std::nullopt;
    for (const auto& employee : employees)
        if (employee_code(employee) == wanted) return employee;
    return std::nullopt;
}

std::string date_text(std::chrono::year_month_day date) {
    char buffer[16];
    // Zero padding gives month and day a fixed width, so the first eight characters, such as
    // "2024-02-", identify the month in summarize_month.
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return buffer;
}

}  // namespace

std::string employee_haystack(const Record& employee) {
    return joined_lower(employee, {"employee_id", "full_name", "display_name", "user_email", "department", "position"});
}

std::string attendance_haystack(const Record& record) {
    return joined_lower(record, {"work_date", "employee_id", "employee_name", "department", "status"});
}

std::string search_query(const std::string& text) { return to_lower_text(trim(text)); }

// A plain substring search with no case folding of its own: the query has to come through
// search_query to match the lower-cased haystack.
bool haystack_matches(const std::string& haystack, const std::string& query) {
    return query.empty() || haystack.find(query) != std::string::npos;
}

std::string employee_label(const Record& employee) {
    std::string id = employee_code(employee);
    std::string name = trim(json_text(employee.value("full_name", Json(""))));
    // Without a code there is no label, even when the employee has a name.
    if (id.empty()) return {};
    return name.empty() ? id : id + " - " + name;
}

bool is_own_employee(const Record& employee, const std::string& user_email) {
    std::string email = to_lower_text(trim(user_email));
    // An empty account email matches nobody; otherwise it would equal the empty user_email of an
    // employee linked to no account.
    return !email.empty() && lower_trimmed_text(employee.value("user_email", Json(""))) == email;
}

std::optional<Record> target_employee(const std::vector<Record>& employees, const std::string& selector_id,
                                      const std::string& selected_id, const std::string& user_email) {
    // A selector that is filled in decides alone. If its code is unknown the result is nothing, so
    // a command never falls through to a different employee than the one named.
    if (!trim(selector_id).empty()) return by_code(employees, selector_id);
    // An unknown or blank selected code, by contrast, falls through to the employee linked to the
    // account.
    if (auto selected = by_code(employees, selected_id)) return selected;
    for (const auto& employee : employees)
        if (is_own_employee(employee, user_email)) return employee;
    return std::nullopt;
}

Record manual_attendance(const Record& employee, const std::string& work_date, bool full_shift,
                         const std::string& actor_email, const std::string& now, const std::string& note) {
    Record record = default_hr_attendance_record_payload();
    auto text = [&](const char* key) { return trim(json_text(employee.value(key, Json("")))); };
    record["attendance_id"] = new_hex_id();
    record["employee_id"] = normalize_hr_employee_id(employee.value("employee_id", Json("")));
    record["user_email"] = text("user_email");
    record["employee_name"] = text("full_name");
    record["department"] = text("department");
    record["position"] = text("position");
    record["work_date"] = trim(work_date);
    const std::pair<const char*, const char*> shift[] = {{"shift_name", "Office"},
                                                         {"shift_start", "08:00"},
                                                         {"shift_end", "17:00"},
                                                         {"break_time_out", "12:00"},
                                                         {"break_time_in", "13:00"}};
    // Each shift field falls back separately: an employee with only shift_start "09:00" gets 09:00
    // to 17:00 with the break from 12:00 to 13:00.
    for (const auto& [key, fallback] : shift) record[key] = text(key).empty() ? fallback : text(key);
    const Json* grace = employee.contains("grace_minutes") ? &employee["grace_minutes"] : nullptr;
    // Three cases: no grace field gives 5, an empty text gives 0 through grace_minutes_of, and a
    // text that is no whole number leaves the value from the default payload.
    if (!grace) record["grace_minutes"] = 5;
    else if (auto minutes = grace_minutes_of(json_text(*grace))) record["grace_minutes"] = *minutes;
    // This is the state of a plain manual record; the full-shift step below replaces it.
    record["status"] = "Absent";
    record["manual_adjusted"] = true;
    record["created_by"] = trim(actor_email);
    record["updated_by"] = trim(actor_email);
    record["created_at"] = now;
    record["updated_at"] = now;
    // Has to run after the work date and shift fields are set, since the check and break times are
    // made from them. The note is stored only on this path; a plain manual record ignores the
    // argument.
    if (full_shift && !trim(work_date).empty()) {
        set_hr_full_shift_times(record);
        record["note"] = note;
    }
    return record;
}

RecordEdits field_edits(const Record& before, const Record& after, const std::vector<std::string>& keys,
                        const std::function<std::string(const std::string&)>& label_of) {
    RecordEdits edits;
    for (const auto& key : keys) {
        // A key absent from a record is compared as null, so adding or removing a field counts as
        // a change.
        Json base = before.contains(key) ? before[key] : Json();
        Json value = after.contains(key) ? after[key] : Json();
        // Both text and type must agree for a field to be skipped: the number 5 and the text "5"
        // read alike but still produce a cell.
        if (json_text(base) == json_text(value) && base.type() == value.type()) continue;
        edits.cells.push_back({Json::array({key}), base, value, label_of ? label_of(key) : hr_field_label(key)});
    }
    return edits;
}

std::optional<long long> grace_minutes_of(const std::string& text) {
    std::string value = trim(text);
    if (value.empty()) return 0;
    std::size_t start = (value[0] == '-' || value[0] == '+') ? 1 : 0;
    // A sign alone is no number. The limit of 12 characters, sign included, keeps the value well
    // inside long long, so the conversion below cannot overflow.
    if (start == value.size() || value.size() > 12) return std::nullopt;
    for (std::size_t i = start; i < value.size(); ++i)
        if (value[i] < '0' || value[i] > '9') return std::nullopt;
    // Negative numbers pass, so "-5" gives -5; the range is left to the field rules that
    // employee_form_problem calls.
    return std::strtoll(value.c_str(), nullptr, 10);
}

std::optional<HrFieldProblem> employee_form_problem(const Record& form, const std::vector<Record>& employees,
                                                           const std::string& original_id) {
    std::string id = normalize_hr_employee_id(form.value("employee_id", Json("")));
    if (id.empty()) return HrFieldProblem{"employee_id", "required"};
    std::string original = normalize_hr_employee_id(original_id);
    // The employee being edited is in the list too, so the search for duplicates runs only for a
    // new employee or a changed id. With original "EMP007" and a form id of "emp 7", both
    // normalise to "EMP007" and the search is skipped.
    if (original.empty() || original != id)
        for (const auto& employee : employees)
            if (normalize_hr_employee_id(employee.value("employee_id", Json(""))) == id)
                return HrFieldProblem{"employee_id", "exists"};
    auto grace = grace_minutes_of(json_text(form.value("grace_minutes", Json(""))));
    if (!grace) return HrFieldProblem{"grace_minutes", "number"};
    Record record = form;
    // The form may hold grace as text; the copy carries the parsed number into the field rules,
    // and the caller's form stays as typed.
    record["grace_minutes"] = *grace;
    return hr_employee_field_problem(record);
}

std::pair<std::string, std::string> month_period(int year, int month) {
    using namespace std::chrono;
    // The parameters hide the chrono types of the same name, hence the full qualification. The
    // last day follows the calendar: 2024 and 2 give "2024-02-01" and "2024-02-29".
    year_month ym{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month))};
    return {date_text(ym / 1), date_text(ym / last)};
}

std::pair<std::string, std::string> default_attendance_period(const std::string& today) {
    int year = std::atoi(today.substr(0, 4).c_str());
    int month = today.size() >= 7 ? std::atoi(today.substr(5, 2).c_str()) : 1;
    if (month < 1 || month > 12) month = 1;
    // January steps back into the year before: "2024-01-15" gives "2023-12-01" to "2024-01-31".
    int previous_year = month == 1 ? year - 1 : year;
    int previous_month = month == 1 ? 12 : month - 1;
    return {month_period(previous_year, previous_month).first, month_period(year, month).second};
}

// The limits are tested from the highest down, so each needs only its lower bound: 475 is
// "neutral", 300 "short_yellow" and 240 "short_red".
std::string day_color_key(long long worked_minutes) {
    if (worked_minutes >= 480) return "full";
    if (worked_minutes >= 471) return "neutral";
    if (worked_minutes >= 241) return "short_yellow";
    return "short_red";
}

std::map<std::string, CalendarDay> summarize_month(const std::vector<Record>& records, const std::string& employee_id,
                                                   int year, int month) {
    std::map<std::string, CalendarDay> days;
    std::string prefix = month_period(year, month).first.substr(0, 8);
    std::string id = trim(employee_id);
    for (const auto& record : records) {
        if (trim(json_text(record.value("employee_id", Json("")))) != id) continue;
        std::string date = trim(json_text(record.value("work_date", Json(""))));
        // The prefix is the year and month with both dashes, such as "2024-02-". The length check
        // drops values that carry a time after the date.
        if (date.size() != 10 || date.compare(0, 8, prefix) != 0) continue;
        long long minutes = 0;
        const Json& worked = record.value("worked_minutes", Json(0));
        // Worked minutes that are not a number count as 0, and negative ones are raised to 0
        // below, so both come out as "short_red".
        if (worked.is_number()) minutes = worked.get<long long>();
        CalendarDay day{record, std::max(0LL, minutes), day_color_key(std::max(0LL, minutes))};
        // Assignment, not insertion, is what lets a later record of the same day replace an
        // earlier one.
        days[date] = std::move(day);
    }
    return days;
}

std::vector<std::vector<int>> month_weeks(int year, int month) {
    using namespace std::chrono;
    year_month ym{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month))};
    weekday first{sys_days(ym / 1)};
    int offset = static_cast<int>(first.iso_encoding()) - 1;  // Monday 0
    int last_day = static_cast<int>(static_cast<unsigned>((ym / last).day()));
    std::vector<std::vector<int>> weeks;
    // The zeros stand for the days before the 1st. February 2024 starts on a Thursday, so offset 3
    // makes the first week 0 0 0 1 2 3 4, and the last week is 26 27 28 29 0 0 0.
    std::vector<int> week(static_cast<std::size_t>(offset), 0);
    for (int day = 1; day <= last_day; ++day) {
        week.push_back(day);
        if (week.size() == 7) {
            weeks.push_back(week);
            week.clear();
        }
    }
    // A month that ends on a Sunday has just emptied the week, and no blank row is added.
    if (!week.empty()) {
        week.resize(7, 0);
        weeks.push_back(week);
    }
    return weeks;
}

// The order here is the column order of export_rows. The extern declaration in the header gives
// this const external linkage; without it the list would be private to this source.
const std::vector<std::string> EXPORT_FIELDS = {"work_date",      "employee_id",  "employee_name", "department",
                                                "check_in_at",    "check_out_at", "worked_minutes", "working_day",
                                                "late_minutes",   "early_leave_minutes", "status"};

std::vector<std::vector<std::string>> export_rows(const std::vector<Record>& records) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(records.size());
    for (const auto& record : records) {
        std::vector<std::string> cells;
        for (const auto& key : EXPORT_FIELDS) cells.push_back(display_value(record.value(key, Json())));
        rows.push_back(std::move(cells));
    }
    return rows;
}

std::string export_file_name(const std::string& now) {
    std::string stamp;
    // Keeps the digits and cuts after the minutes: "2024-02-28 09:15:30" becomes "202402280915".
    // The time therefore has to start with the year and use two-digit parts.
    for (char c : now)
        if (c >= '0' && c <= '9') stamp += c;
    return "hr_attendance_" + stamp.substr(0, 12) + ".xlsx";
}

}  // namespace moravel::hr
