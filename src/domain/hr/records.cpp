/*
 * Turns loose JSON rows of employees and attendance days into records with a fixed set of typed
 * fields, checks them, and works out the late, early-leave and worked minutes. A typed-in row
 * passes through normalising, a check that reports the first problem, completion of its times, and
 * the metrics, in that order, because the metrics read only complete date-times. Check-in,
 * check-out and full-shift days are built from an employee record plus the stored day, if there is
 * one, and then go through the same normalising and metrics. Rows from older settings take a
 * lenient path that drops what cannot be used instead of throwing. The store reaches all this
 * through one table of functions, built at the end, and no state is kept besides that table.
 */
#include "domain/hr/records.h"

#include "core/errors.h"
#include "core/ids.h"
#include "core/json_truth.h"
#include "core/number_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "core/whole_number.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

namespace moravel::hr {

namespace {

// Lower-casing makes the same address typed in another letter case give the same text.
std::string email_text(const Json& value) { return to_lower_text(trim(truthy_text(value))); }

// The pointer refers into `map`, so it holds only as long as `map` lives and is not changed. A
// value that is not an object counts as having no keys.
const Json* find_key(const Json& map, const char* key) {
    if (!map.is_object()) return nullptr;
    auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

// Absent and null give "".
std::string text_field(const Json& map, const char* key) {
    const Json* value = find_key(map, key);
    return value ? trim(truthy_text(*value)) : std::string();
}

// The default replaces an absent, null or empty value; blanks alone give "".
std::string defaulted_field(const Json& map, const char* key, const char* fallback) {
    const Json* value = find_key(map, key);
    if (!value || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty()))
        return fallback;
    return trim(truthy_text(*value));
}

// Blanks count as empty here, unlike in defaulted_field, where only a zero-length string brings in
// the default.
bool is_empty_value(const Json* value) {
    return !value || value->is_null() || (value->is_string() && trim(value->get_ref<const std::string&>()).empty());
}

// Fractions are cut off; values beyond a whole number are refused.
long long whole_number(const Json& value, const char* key) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Truncation goes toward zero, so 7.9 gives 7 and -7.9 gives -7. Infinities and NaN skip this
    // step.
    if (value.is_number_float() && std::isfinite(value.get<double>()))
        if (auto whole = parse_whole_number(std::trunc(value.get<double>()))) return *whole;
    if (auto whole = parse_whole_number(value)) return *whole;
    throw AppError(std::string(key) + " must be a whole number.");
}

// Grace: 5 when absent; 0 when null, empty or zero.
long long grace_field(const Json& map) {
    const Json* value = find_key(map, "grace_minutes");
    if (!value) return 5;
    if (is_empty_value(value)) return 0;
    return whole_number(*value, "grace_minutes");
}

// Absent, null and blank all count as 0; anything else that is not a whole number throws, naming
// the key.
long long minutes_field(const Json& map, const char* key) {
    const Json* value = find_key(map, key);
    return is_empty_value(value) ? 0 : whole_number(*value, key);
}

// Keeps fractions, unlike whole_number, because half days are stored as 0.5. Text that is not a
// decimal number throws.
double working_day_field(const Json& map) {
    const Json* value = find_key(map, "working_day");
    if (is_empty_value(value)) return 0.0;
    if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) {
        std::string text = trim(value->get_ref<const std::string&>());
        if (auto number = parse_decimal(text)) return *number;
    }
    throw AppError("working_day must be a number.");
}

// The fallback stands in for an absent key only; a null that is present still goes through
// loose_flag.
bool flag_field(const Json& map, const char* key, bool fallback) {
    const Json* value = find_key(map, key);
    return value ? loose_flag(*value) : fallback;
}

// An empty object as `source` yields the standard shift, which is how the default payloads use it.
// A field holding only blanks stays "", so the metrics later find no planned time for it.
void set_shift_fields(Record& record, const Json& source) {
    record["shift_name"] = defaulted_field(source, "shift_name", "Office");
    record["shift_start"] = defaulted_field(source, "shift_start", "08:00");
    record["shift_end"] = defaulted_field(source, "shift_end", "17:00");
    record["break_time_out"] = defaulted_field(source, "break_time_out", "12:00");
    record["break_time_in"] = defaulted_field(source, "break_time_in", "13:00");
}

// ---------------------------------------------------------------- times

// Days since 1970-01-01 of "YYYY-MM-DD".
std::optional<long long> parse_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    int year = std::atoi(std::string(text.substr(0, 4)).c_str());
    unsigned month = static_cast<unsigned>(std::atoi(std::string(text.substr(5, 2)).c_str()));
    unsigned day = static_cast<unsigned>(std::atoi(std::string(text.substr(8, 2)).c_str()));
    // The digits alone allow dates such as 2023-02-29; ok() refuses them by the real length of the
    // month, leap years included.
    std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    if (!date.ok()) return std::nullopt;
    // 1970-01-01 gives 0 and 1970-01-02 gives 1; earlier days are negative.
    return std::chrono::sys_days(date).time_since_epoch().count();
}

// Checks the form only: "75" gives 75, so callers must test the upper limit themselves.
std::optional<int> two_digits(std::string_view text) {
    if (text.size() != 2 || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        !std::isdigit(static_cast<unsigned char>(text[1])))
        return std::nullopt;
    return (text[0] - '0') * 10 + (text[1] - '0');
}

// Seconds into the day of a planned time "H:MM" or "HH:MM" (seconds allowed).
std::optional<long long> parse_clock(std::string_view text) {
    std::size_t colon = text.find(':');
    // The hour needs one or two characters before the colon, so ":30" and "008:30" are refused.
    if (colon == std::string_view::npos || colon == 0 || colon > 2) return std::nullopt;
    std::string_view hour_text = text.substr(0, colon);
    if (!std::all_of(hour_text.begin(), hour_text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    int hour = std::atoi(std::string(hour_text).c_str());
    std::string_view rest = text.substr(colon + 1);
    // A shorter rest is harmless: substr cuts at the end, two_digits refuses the piece, and the
    // length test below rejects it as well.
    auto minute = two_digits(rest.substr(0, 2));
    int second = 0;
    if (rest.size() == 5 && rest[2] == ':') {
        auto seconds = two_digits(rest.substr(3));
        if (!seconds || *seconds > 59) return std::nullopt;
        second = *seconds;
    } else if (rest.size() != 2) {
        return std::nullopt;
    }
    if (!minute || hour > 23 || *minute > 59) return std::nullopt;
    // "8:05" gives 8 * 3600 + 5 * 60 = 29100, and "08:05:30" gives 29130. The result stays below
    // 86400, which moment_text relies on.
    return hour * 3600LL + *minute * 60LL + second;
}

// Seconds since the epoch (no time zone) of "YYYY-MM-DD HH:MM:SS" or with a "T".
std::optional<long long> parse_moment(std::string_view text) {
    // The length is tested first, so the fixed positions read here and the substr calls below stay
    // inside the text.
    if (text.size() != 19 || (text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    auto day = parse_day(text.substr(0, 10));
    auto hour = two_digits(text.substr(11, 2));
    auto minute = two_digits(text.substr(14, 2));
    auto second = two_digits(text.substr(17, 2));
    if (!day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    // "1970-01-02 00:01:00" gives 86400 + 60 = 86460. Planned times are put on the same scale by
    // apply_hr_attendance_metrics, so the two can be subtracted directly.
    return *day * 86400LL + *hour * 3600LL + *minute * 60LL + *second;
}

// Whole minutes from `from` to `to`, at least 0.
long long minutes_between(long long from, long long to) { return to > from ? (to - from) / 60 : 0; }

// Drops records with an empty id, keeps the first of those sharing an id, then sorts. Employees go
// up by name and id; attendance goes down by date, name and id, so the newest day comes first. The
// id and the sort fields must be strings, as they are after normalising, or the read throws.
std::vector<Record> sorted_unique(std::vector<Record> records, const char* id_key, bool employees) {
    std::vector<Record> unique;
    std::unordered_set<std::string> seen;
    for (auto& record : records) {
        const std::string& id = record[id_key].get_ref<const std::string&>();
        // The set holds its own copy of the id, so moving the record away afterwards does not
        // disturb later duplicate tests.
        if (id.empty() || !seen.insert(id).second) continue;
        unique.push_back(std::move(record));
    }
    // Both branches must return the same tuple type, hence the empty third string for employees.
    auto key = [&](const Record& r) {
        if (employees)
            return std::make_tuple(to_lower_text(r["full_name"].get<std::string>()),
                                   to_lower_text(r["employee_id"].get<std::string>()), std::string());
        return std::make_tuple(r["work_date"].get<std::string>(), to_lower_text(r["employee_name"].get<std::string>()),
                               to_lower_text(r["employee_id"].get<std::string>()));
    };
    // decltype names the key's type without running front(), so this line is fine for an empty
    // list too.
    std::vector<std::pair<decltype(key(unique.front())), std::size_t>> keys;
    if (unique.empty()) return unique;
    // Keys are worked out once per record and sorted with the record's index, which avoids
    // lower-casing the names again in each comparison.
    for (std::size_t i = 0; i < unique.size(); ++i) keys.emplace_back(key(unique[i]), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        return employees ? a.first < b.first : b.first < a.first;
    });
    std::vector<Record> sorted;
    sorted.reserve(unique.size());
    // Each index occurs once in `keys`, so no record is moved from twice.
    for (const auto& entry : keys) sorted.push_back(std::move(unique[entry.second]));
    return sorted;
}

using Today = store::HrDayChange;

// Lays the stored day over the defaults, then overwrites the person and shift fields with the
// employee's present ones. A shift changed between check-in and check-out therefore applies to the
// whole day. `employee` must hold each key read here, as a normalised one does.
Record build_day_record(const std::optional<Record>& stored, const Record& employee, const Today& when) {
    Record record = default_hr_attendance_record_payload();
    if (stored) record.update(*stored);
    // A stored day keeps its id, so writing it again refers to the same day; a new id is made when
    // there is none.
    if (record_trimmed(record, "attendance_id").empty()) record["attendance_id"] = new_hex_id();
    record["employee_id"] = employee["employee_id"];
    record["user_email"] = employee["user_email"];
    record["employee_name"] = employee["full_name"];
    record["department"] = employee["department"];
    record["position"] = employee["position"];
    record["work_date"] = when.date;
    for (const char* key : {"shift_name", "shift_start", "shift_end", "break_time_out", "break_time_in", "grace_minutes"})
        record[key] = employee[key];
    std::string actor_email = to_lower_text(trim(when.actor));
    record["updated_by"] = actor_email;
    record["updated_at"] = when.now;
    // Creator and creation time are filled in only while blank, so a check-out does not replace
    // what the check-in recorded.
    if (record_trimmed(record, "created_by").empty()) record["created_by"] = actor_email;
    if (record_trimmed(record, "created_at").empty()) record["created_at"] = when.now;
    return record;
}

// Today's record with the check-in stamped; a second check-in is refused.
Record checked_in_record(const Record& employee, const std::optional<Record>& stored, const Today& when) {
    Record record = build_day_record(stored, employee, when);
    // The test reads the merged record, which carries over any stored check-in. A stored day
    // without a check-in passes and is completed under its own id.
    if (!record_trimmed(record, "check_in_at").empty()) throw AppError("This employee has already checked in today.");
    record["check_in_at"] = when.now;
    return record;
}

// Today's record with the check-out stamped; only after a check-in, and only once.
Record checked_out_record(const Record& employee, const std::optional<Record>& stored, const Today& when) {
    // Both refusals look at the stored day before anything is built, because a check-out needs an
    // earlier check-in to measure from.
    if (!stored || record_trimmed(*stored, "check_in_at").empty())
        throw AppError("This employee has not checked in today.");
    if (!record_trimmed(*stored, "check_out_at").empty())
        throw AppError("This employee has already checked out today.");
    Record record = build_day_record(stored, employee, when);
    record["check_out_at"] = when.now;
    return record;
}

// Pads to two characters so that the finished text has the fixed positions parse_moment expects.
std::string two_digit(long long value) {
    std::string text = std::to_string(value);
    return text.size() < 2 ? "0" + text : text;
}

// "YYYY-MM-DD HH:MM:SS" of a day and seconds into it.
std::string moment_text(const std::string& day, long long seconds) {
    // With day "2024-02-28", 29100 seconds give "2024-02-28 08:05:00". The seconds must lie within
    // one day, or the hour would go past 23.
    return day + " " + two_digit(seconds / 3600) + ":" + two_digit(seconds / 60 % 60) + ":" + two_digit(seconds % 60);
}

// A check or break time: a date-time in the stored form (seconds optional),
// or a time alone on the work date. Nothing for an unreadable text.
std::optional<std::string> stored_moment(const std::string& text, const std::string& work_date) {
    if (auto moment = parse_moment(text)) {
        // Only the separator can differ from the stored form, so a "T" becomes a blank and the
        // rest is kept. The date in the text wins over the work date, so a check-out may fall on
        // the next day.
        std::string out = text;
        out[10] = ' ';
        return out;
    }
    // Sixteen characters is the form without seconds: "2024-02-28T08:05" becomes "2024-02-28
    // 08:05:00".
    if (text.size() == 16 && parse_moment(text + ":00")) return text.substr(0, 10) + " " + text.substr(11) + ":00";
    // A time alone needs a readable work date to stand on.
    if (!parse_day(work_date)) return std::nullopt;
    if (auto clock = parse_clock(text)) return moment_text(work_date, *clock);
    return std::nullopt;
}

// These hold plain times of day and are checked with parse_clock; the check times below hold full
// date-times.
constexpr std::array<const char*, 4> SHIFT_TIME_KEYS = {"shift_start", "shift_end", "break_time_out", "break_time_in"};
// The order matters: hr_attendance_field_problem reads places 0 and 1 as check-in and check-out,
// and 2 and 3 as break out and break in.
constexpr std::array<const char*, 4> CHECK_TIME_KEYS = {"check_in_at", "check_out_at", "break_out_at", "break_in_at"};

// Puts a planned time on the record's work date. The date is not checked here, so callers must
// supply a valid one.
std::string planned_moment(const Record& record, const char* key, const char* fallback) {
    std::string day = record_trimmed(record, "work_date");
    auto clock = parse_clock(record_trimmed(record, key));
    // `fallback` has to be a time parse_clock accepts, because the result is used below without
    // another test. It covers shift fields that are blank or unreadable.
    if (!clock) clock = parse_clock(fallback);
    return moment_text(day, *clock);
}

}  // namespace

// ---------------------------------------------------------------- normalisers

std::string normalize_hr_employee_id(const Json& value) {
    std::string upper = to_upper_text(truthy_text(value));
    std::string text;
    // Every white space goes, also a no-break space pasted from a sheet or an
    // ideographic one typed through an input method.
    for (std::size_t i = 0; i < upper.size();) {
        UChar32 c = 0;
        std::size_t start = i;
        U8_NEXT(upper.data(), i, upper.size(), c);
        // Malformed bytes give a negative `c`; they are not treated as white space and are kept as
        // they stand.
        if (c >= 0 && u_isUWhiteSpace(c)) continue;  // ASCII blanks too
        text.append(upper, start, i - start);
    }
    if (text.empty()) return text;
    std::size_t digits_start = text.size();
    while (digits_start > 0 && std::isdigit(static_cast<unsigned char>(text[digits_start - 1]))) --digits_start;
    // An id without digits at its end gets a first number: "ab" becomes "AB001".
    if (digits_start == text.size()) return text + "001";
    std::size_t digits = text.size() - digits_start;
    // Short numbers are padded to three digits, so "nv 7" becomes "NV007" and "NV07" gives the
    // same id; "NV1234" stays as it is. Running the function on its own result changes nothing.
    if (digits < 3) text.insert(digits_start, 3 - digits, '0');
    return text;
}

Record default_hr_employee_payload() {
    Record record = Record::object();
    // Every key starts as text, then the lines below give the numbers, the flag and the shift
    // their own values; in the other order they would be blanked again.
    for (const char* key : HR_EMPLOYEE_KEYS) record[key] = "";
    set_shift_fields(record, Record::object());
    record["grace_minutes"] = 5;
    record["is_active"] = true;
    return record;
}

// The starting point for normalising, for check-ins and for full-shift days, so a field that none
// of them sets keeps the value given here.
Record default_hr_attendance_record_payload() {
    Record record = Record::object();
    for (const char* key : HR_ATTENDANCE_KEYS) record[key] = "";
    set_shift_fields(record, Record::object());
    record["grace_minutes"] = 5;
    record["late_minutes"] = 0;
    record["early_leave_minutes"] = 0;
    record["worked_minutes"] = 0;
    record["working_day"] = 0.0;
    record["status"] = "Absent";
    record["manual_adjusted"] = false;
    return record;
}

Record normalize_hr_employee(const Json& value) {
    // Anything but an object is read as an empty one and gives a record of defaults, with an empty
    // employee_id that the callers then refuse or drop.
    const Json& map = value.is_object() ? value : Record::object();
    Record record = default_hr_employee_payload();
    for (const char* key : {"full_name", "department", "position", "phone", "join_date", "note", "created_at",
                            "updated_at"})
        record[key] = text_field(map, key);
    // The key is looked up first because reading an absent key of a const object with [] is not
    // allowed.
    record["employee_id"] = normalize_hr_employee_id(find_key(map, "employee_id") ? map["employee_id"] : Json());
    record["user_email"] = email_text(find_key(map, "user_email") ? map["user_email"] : Json());
    // "nick_name" is read only when "display_name" is absent; a display name that is present but
    // empty stays empty.
    record["display_name"] = text_field(map, find_key(map, "display_name") ? "display_name" : "nick_name");
    record["email"] = email_text(find_key(map, "email") ? map["email"] : Json());
    set_shift_fields(record, map);
    record["grace_minutes"] = grace_field(map);
    record["is_active"] = flag_field(map, "is_active", true);
    return record;
}

// Brings the fields to their types but does not judge them: a work date or check time of the wrong
// form passes through as text. Numbers that cannot be read throw AppError.
Record normalize_hr_attendance_record(const Json& value) {
    const Json& map = value.is_object() ? value : Record::object();
    Record record = default_hr_attendance_record_payload();
    for (const char* key : {"attendance_id", "employee_name", "department", "position", "work_date", "check_in_at",
                            "check_out_at", "break_out_at", "break_in_at", "note", "created_at", "updated_at"})
        record[key] = text_field(map, key);
    record["employee_id"] = normalize_hr_employee_id(find_key(map, "employee_id") ? map["employee_id"] : Json());
    for (const char* key : {"user_email", "created_by", "updated_by"})
        record[key] = email_text(find_key(map, key) ? map[key] : Json());
    set_shift_fields(record, map);
    record["grace_minutes"] = grace_field(map);
    for (const char* key : {"late_minutes", "early_leave_minutes", "worked_minutes"})
        record[key] = minutes_field(map, key);
    record["working_day"] = working_day_field(map);
    record["status"] = defaulted_field(map, "status", "Absent");
    record["manual_adjusted"] = flag_field(map, "manual_adjusted", false);
    return record;
}

// Entries that are not objects are skipped, and a payload that is not an array gives an empty
// list. An unreadable number in one row throws for the whole call, unlike the settings path with
// readable_row.
std::vector<Record> normalize_hr_employee_rows(const Json& payload) {
    std::vector<Record> records;
    if (payload.is_array())
        for (const auto& item : payload)
            if (item.is_object()) records.push_back(normalize_hr_employee(item));
    return sorted_unique(std::move(records), "employee_id", true);
}

// Duplicates are judged by attendance_id, not by employee and date, so two records of one day with
// different ids both stay.
std::vector<Record> normalize_hr_attendance_rows(const Json& payload) {
    std::vector<Record> records;
    if (payload.is_array())
        for (const auto& item : payload)
            if (item.is_object()) records.push_back(normalize_hr_attendance_record(item));
    return sorted_unique(std::move(records), "attendance_id", false);
}

// Overwrites the three minute counts, working_day and mostly the status, whatever the record held
// before. All times must be seconds on the same scale; a missing one makes the figures that need
// it 0.
void apply_hr_attendance_times(Record& record, const HrAttendanceTimes& times) {
    // The names are bound by position, so they must follow the member order of HrAttendanceTimes,
    // as must the list built in apply_hr_attendance_metrics.
    const auto& [shift_start, shift_end, break_start, break_end, check_in, check_out, break_out, break_in] = times;
    // Counts from the start of the shift; grace_minutes is not taken off here. Part minutes are
    // cut, so 59 seconds late gives 0.
    long long late = check_in && shift_start ? minutes_between(*shift_start, *check_in) : 0;
    long long worked = check_in && check_out ? minutes_between(*check_in, *check_out) : 0;
    long long break_minutes = 0;
    // Stamped breaks go before the planned one. The planned break is taken off only if the stay
    // covers all of it: 08:00 to 12:30 with a break of 12:00 to 13:00 counts the full 270 minutes.
    if (break_out && break_in) break_minutes = minutes_between(*break_out, *break_in);
    else if (break_start && break_end && check_in && check_out && *check_in <= *break_start && *check_out >= *break_end)
        break_minutes = minutes_between(*break_start, *break_end);
    // A stamped break longer than the stay would give a negative count, so it stops at 0.
    worked = std::max(0LL, worked - break_minutes);
    long long early = check_out && shift_end ? minutes_between(*check_out, *shift_end) : 0;

    record["late_minutes"] = late;
    record["early_leave_minutes"] = early;
    record["worked_minutes"] = worked;
    // 08:00 to 17:00 less a 60-minute break is exactly 480, a whole day. Arriving at 08:10 gives
    // 530 - 60 = 470, which is half a day; below 240 counts as none.
    record["working_day"] = worked >= 480 ? 1.0 : worked >= 240 ? 0.5 : 0.0;
    if (check_in && check_out) record["status"] = "Present";
    else if (check_in) record["status"] = "Checked in";
    else {
        // Without a check-in the status already set is kept, so one entered by hand survives a new
        // calculation.
        std::string status = record_trimmed(record, "status");
        record["status"] = status.empty() ? "Absent" : status;
    }
}

// Reads the record's texts into seconds and hands them on. Times that do not parse are treated as
// missing, not refused, so checking has to happen beforehand.
void apply_hr_attendance_metrics(Record& record) {
    auto day = parse_day(record_trimmed(record, "work_date"));
    auto planned = [&](const char* key) -> std::optional<long long> {
        if (!day) return std::nullopt;
        auto clock = parse_clock(record_trimmed(record, key));
        if (!clock) return std::nullopt;
        return *day * 86400LL + *clock;
    };
    // Takes full date-times only. A check time such as "8:05" would count as missing, which is why
    // complete_hr_attendance_times must run first on typed-in rows.
    auto actual = [&](const char* key) { return parse_moment(record_trimmed(record, key)); };
    apply_hr_attendance_times(record, {planned("shift_start"), planned("shift_end"), planned("break_time_out"),
                                       planned("break_time_in"), actual("check_in_at"), actual("check_out_at"),
                                       actual("break_out_at"), actual("break_in_at")});
}

std::vector<Record> sort_hr_employees(std::vector<Record> employees) {
    return sorted_unique(std::move(employees), "employee_id", true);
}

std::vector<Record> sort_hr_attendance_records(std::vector<Record> records) {
    return sorted_unique(std::move(records), "attendance_id", false);
}

// ---------------------------------------------------------------- field rules

std::string hr_field_label(std::string_view field) {
    static const std::pair<const char*, const char*> labels[] = {
        {"employee_id", "Employee ID"},      {"work_date", "Work Date"},           {"join_date", "Join Date"},
        {"shift_start", "Shift Start"},      {"shift_end", "Shift End"},           {"break_time_out", "Break Time Out"},
        {"break_time_in", "Break Time In"},  {"grace_minutes", "Grace Minutes"},   {"check_in_at", "Check In Time"},
        {"check_out_at", "Check Out Time"},  {"break_out_at", "Break Out Time"},   {"break_in_at", "Break In Time"},
        {"full_name", "Full Name"},          {"display_name", "Display Name"},     {"user_email", "Linked Account"},
        {"department", "Department"},        {"position", "Position"},             {"phone", "Phone"},
        {"email", "Email"},                  {"shift_name", "Shift"},              {"is_active", "Active"},
        {"note", "Note"},                    {"employee_name", "Full Name"},       {"status", "Status"}};
    for (const auto& [key, label] : labels)
        if (field == key) return label;
    // An unlisted field is shown under its own key, so a message can still be made for it.
    return std::string(field);
}

// The kinds are plain strings shared with the two check functions below; one not listed here gets
// the general last message. `other` is used for "order" alone.
std::string hr_field_problem_text(const HrFieldProblem& problem) {
    std::string label = hr_field_label(problem.field);
    if (problem.kind == "date") return label + " must be a date such as 2024-02-28.";
    if (problem.kind == "time") return label + " must be a time such as 8:00 or a date and time.";
    if (problem.kind == "order") return label + " must not be before " + hr_field_label(problem.other) + ".";
    if (problem.kind == "grace") return label + " must be from 0 to 240.";
    if (problem.kind == "required") return label + " is required.";
    return label + " is not valid.";
}

// Returns the first problem found, or nothing. Blank dates and times are allowed, since the
// metrics and the planned times cope without them.
std::optional<HrFieldProblem> hr_employee_field_problem(const Record& employee) {
    std::string join = record_trimmed(employee, "join_date");
    if (!join.empty() && !parse_day(join)) return HrFieldProblem{"join_date", "date"};
    for (const char* key : SHIFT_TIME_KEYS) {
        std::string text = record_trimmed(employee, key);
        if (!text.empty() && !parse_clock(text)) return HrFieldProblem{key, "time"};
    }
    const Json grace = employee.value("grace_minutes", Json(5));
    // Anything but an integer becomes -1 and so fails the range test; an absent value counts as 5.
    long long minutes = grace.is_number_integer() ? grace.get<long long>() : -1;
    if (minutes < 0 || minutes > 240) return HrFieldProblem{"grace_minutes", "grace"};
    return std::nullopt;
}

// Meant for a normalised record whose check times may still be in short form. It changes nothing:
// each time is completed in a local copy for the comparison, and the first problem is returned.
std::optional<HrFieldProblem> hr_attendance_field_problem(const Record& record) {
    std::string day = record_trimmed(record, "work_date");
    if (day.empty()) return HrFieldProblem{"work_date", "required"};
    if (!parse_day(day)) return HrFieldProblem{"work_date", "date"};
    for (const char* key : SHIFT_TIME_KEYS) {
        std::string text = record_trimmed(record, key);
        if (!text.empty() && !parse_clock(text)) return HrFieldProblem{key, "time"};
    }
    std::optional<long long> moments[4];
    for (std::size_t i = 0; i < CHECK_TIME_KEYS.size(); ++i) {
        std::string text = record_trimmed(record, CHECK_TIME_KEYS[i]);
        if (text.empty()) continue;
        // Completing the text first lets a time alone and a full date-time be compared: on
        // 2024-02-28, "8:00" comes before "2024-02-29 01:00".
        auto stored = stored_moment(text, day);
        if (!stored) return HrFieldProblem{CHECK_TIME_KEYS[i], "time"};
        moments[i] = parse_moment(*stored);
    }
    // Order is tested only when both ends are present, and equal times pass.
    if (moments[0] && moments[1] && *moments[1] < *moments[0]) return HrFieldProblem{"check_out_at", "order", "check_in_at"};
    if (moments[2] && moments[3] && *moments[3] < *moments[2]) return HrFieldProblem{"break_in_at", "order", "break_out_at"};
    const Json grace = record.value("grace_minutes", Json(5));
    long long minutes = grace.is_number_integer() ? grace.get<long long>() : -1;
    if (minutes < 0 || minutes > 240) return HrFieldProblem{"grace_minutes", "grace"};
    return std::nullopt;
}

// A text that cannot be read is left as it was, and one already in the stored form comes out the
// same, so repeating the call does no harm.
void complete_hr_attendance_times(Record& record) {
    std::string day = record_trimmed(record, "work_date");
    for (const char* key : CHECK_TIME_KEYS) {
        std::string text = record_trimmed(record, key);
        if (text.empty()) continue;
        if (auto stored = stored_moment(text, day)) record[key] = *stored;
    }
}

// Stamps all four times, breaks included, from the record's own shift fields, so those and
// work_date must be set before the call.
void set_hr_full_shift_times(Record& record) {
    record["check_in_at"] = planned_moment(record, "shift_start", "08:00");
    record["check_out_at"] = planned_moment(record, "shift_end", "17:00");
    record["break_out_at"] = planned_moment(record, "break_time_out", "12:00");
    record["break_in_at"] = planned_moment(record, "break_time_in", "13:00");
    record["status"] = "Present";
}

// Compares a completed copy with a planned copy and leaves the record alone. All four times must
// match: a day with the right check-in and check-out but no break stamps is not a full-shift day.
bool is_hr_full_shift_day(const Record& record) {
    if (!parse_day(record_trimmed(record, "work_date"))) return false;
    Record planned = record;
    // The date is checked above because planned_moment would put any text in front of the time.
    set_hr_full_shift_times(planned);
    Record stored = record;
    complete_hr_attendance_times(stored);
    for (const char* key : CHECK_TIME_KEYS)
        if (record_trimmed(stored, key) != record_trimmed(planned, key)) return false;
    return true;
}

// ---------------------------------------------------------------- records to store

namespace {

void refuse_problem(const std::optional<HrFieldProblem>& problem) {
    if (problem) throw AppError(hr_field_problem_text(*problem));
}

// A stored record, ready to be written: normalised and its metrics computed.
Record with_metrics(const Record& day) {
    // Normalising does not complete short times, so the check times must already be full
    // date-times to count in the metrics.
    Record record = normalize_hr_attendance_record(day);
    apply_hr_attendance_metrics(record);
    return record;
}

// The day of a planned full shift; nothing for a stored day with check times
// of its own that is not to be replaced.
std::optional<Record> full_shift_record(const Record& employee, const std::optional<Record>& stored,
                                        const Today& change) {
    if (stored) {
        bool has_times = false;
        for (const char* key : CHECK_TIME_KEYS) has_times = has_times || !record_trimmed(*stored, key).empty();
        // Days without check times, and days that still match their plan, may be rewritten freely;
        // days with other times need `replace`.
        if (has_times && !is_hr_full_shift_day(*stored) && !change.replace) return std::nullopt;
    }
    const std::string actor = to_lower_text(trim(change.actor));
    // Starts from the defaults and not from the stored day, unlike build_day_record. Only the id
    // and the creation fields are carried over; old times, status and note are replaced.
    Record record = default_hr_attendance_record_payload();
    record["attendance_id"] = stored ? (*stored)["attendance_id"].get<std::string>() : new_hex_id();
    record["employee_id"] = employee["employee_id"];
    record["user_email"] = employee["user_email"];
    record["employee_name"] = employee["full_name"];
    record["department"] = employee["department"];
    record["position"] = employee["position"];
    record["work_date"] = change.date;
    for (const char* key : {"shift_name", "shift_start", "shift_end", "break_time_out", "break_time_in",
                            "grace_minutes"})
        record[key] = employee[key];
    record["manual_adjusted"] = true;
    record["note"] = change.note;
    record["created_by"] = stored && !record_trimmed(*stored, "created_by").empty() ? (*stored)["created_by"]
                                                                                  : Json(actor);
    record["created_at"] = stored && !record_trimmed(*stored, "created_at").empty() ? (*stored)["created_at"]
                                                                                  : Json(change.now);
    record["updated_by"] = actor;
    record["updated_at"] = change.now;
    // Must come after the shift fields and work_date are set, since the planned times are made
    // from them.
    set_hr_full_shift_times(record);
    return with_metrics(record);
}

// A row of an older setting; numbers that cannot be read are dropped, since
// the metrics are computed again anyway.
template <class Normalize>
std::optional<Record> readable_row(const Json& row, Normalize&& normalize) {
    if (!row.is_object()) return std::nullopt;
    try {
        return normalize(row);
    } catch (const AppError&) {
    }
    // The second try drops all five numbers even if just one was bad, so a readable grace of 10
    // next to a broken count ends up as the default 5.
    Json copy = row;
    for (const char* key : {"grace_minutes", "late_minutes", "early_leave_minutes", "worked_minutes", "working_day"})
        copy.erase(key);
    try {
        return normalize(copy);
    } catch (const AppError&) {
        return std::nullopt;
    }
}

// Gives nothing for a row without a usable id. The field checks are not run, so an odd join date
// or shift time does not cost the employee.
std::optional<Record> settings_employee(const Json& row) {
    auto employee = readable_row(row, normalize_hr_employee);
    if (!employee || record_trimmed(*employee, "employee_id").empty()) return std::nullopt;
    return employee;
}

std::optional<Record> settings_attendance(const Json& row) {
    auto record = readable_row(row, normalize_hr_attendance_record);
    if (!record || record_trimmed(*record, "attendance_id").empty() || record_trimmed(*record, "employee_id").empty() ||
        record_trimmed(*record, "work_date").empty())
        return std::nullopt;
    // Completion goes first so that short times in old rows count in the metrics; the counts that
    // came with the row are overwritten.
    complete_hr_attendance_times(*record);
    apply_hr_attendance_metrics(*record);
    return record;
}

}  // namespace

// Strict counterpart of settings_employee: problems throw AppError with a readable message. The id
// is tested after normalising, so one made of blanks counts as missing.
Record checked_hr_employee(const Json& row) {
    Record employee = normalize_hr_employee(row);
    if (employee["employee_id"].get_ref<const std::string&>().empty()) throw AppError("Employee ID is required.");
    refuse_problem(hr_employee_field_problem(employee));
    return employee;
}

Record checked_hr_attendance(const Json& row) {
    Record record = normalize_hr_attendance_record(row);
    if (record["employee_id"].get_ref<const std::string&>().empty()) throw AppError("Employee ID is required.");
    refuse_problem(hr_attendance_field_problem(record));
    // The check has to come before this step, which passes over unreadable times silently, and the
    // metrics have to come after it.
    complete_hr_attendance_times(record);
    apply_hr_attendance_metrics(record);
    return record;
}

// Hands the store these functions as a table, so that it can apply the rules through the table's
// members.
const store::HrRecordRules& hr_record_rules() {
    // Built on the first call and shared from then on; the language makes this initialisation safe
    // across threads, and the reference stays valid until the program ends.
    static const store::HrRecordRules rules = [] {
        store::HrRecordRules r;
        r.employee_id = normalize_hr_employee_id;
        r.employee = normalize_hr_employee;
        r.attendance = normalize_hr_attendance_record;
        r.sort_employees = sort_hr_employees;
        r.sort_attendance = sort_hr_attendance_records;
        r.checked_employee = checked_hr_employee;
        r.checked_attendance = checked_hr_attendance;
        // Returns the trimmed day unchanged or throws, so a blank text is refused too.
        r.work_date = [](const std::string& text) {
            std::string day = trim(text);
            if (!parse_day(day)) throw AppError(hr_field_problem_text({"work_date", "date"}));
            return day;
        };
        r.full_shift_day = full_shift_record;
        // The stamp is `when.now` as given, so it has to be in the "YYYY-MM-DD HH:MM:SS" form for
        // the metrics to see the check-in and set the status to "Checked in".
        r.checked_in = [](const Record& employee, const std::optional<Record>& stored, const Today& when) {
            return with_metrics(checked_in_record(employee, stored, when));
        };
        // Recalculates with both stamps present, which fills in the worked minutes and turns the
        // status to "Present".
        r.checked_out = [](const Record& employee, const std::optional<Record>& stored, const Today& when) {
            return with_metrics(checked_out_record(employee, stored, when));
        };
        r.settings_employee = settings_employee;
        r.settings_attendance = settings_attendance;
        return r;
    }();
    return rules;
}

}  // namespace moravel::hr
