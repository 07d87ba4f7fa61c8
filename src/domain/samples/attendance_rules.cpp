/*
 * Splits a month into weeks that end on Saturday, and reads, checks and merges the days typed per
 * worker and week. A stored month holds "rows", keyed by worker, then by week number as text, then
 * by field name. sample_room_attendance_for_workers lays that out as texts for given workers. A
 * list of changed entries turns into JSON and back, and merge_sample_room_attendance applies it to
 * a stored month, one entry at a time. Nothing typed is kept here between calls.
 */
#include "domain/samples/attendance_rules.h"

#include "core/number_text.h"
#include "core/text.h"
#include "domain/samples/records.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace moravel::domain::samples {

namespace {

// Gives "" for an entry that is no object or lacks the field, so a gap in the stored month reads
// like an empty cell. The merge compares against this trimmed text.
std::string entry_text(const Json& entry, const char* field) {
    if (!entry.is_object()) return {};
    auto it = entry.find(field);
    if (it == entry.end()) return {};
    return trim(it->is_string() ? it->get<std::string>() : truthy_text(*it));
}

// The empty label doubles as the sign of an unknown field, which attendance_changes_from_json uses
// to refuse an entry.
const char* field_label(std::string_view field) {
    for (int at = 0; at < 3; ++at)
        if (field == SAMPLE_ROOM_ATTENDANCE_FIELDS[at]) return SAMPLE_ROOM_ATTENDANCE_LABELS[at];
    return "";
}

}  // namespace

const std::vector<std::string>& sample_room_report_workers() {
    static const std::vector<std::string> workers;
    return workers;
}

// Walks from day 1, ending each week on its Saturday or on the month's last day. August 2026
// starts on a Saturday and gives 1-1, 2-8, 9-15, 16-22, 23-29 and 30-31: six weeks, the most a
// month can have.
std::vector<MonthWeek> sample_room_month_weeks(int year, int month) {
    using namespace std::chrono;
    std::vector<MonthWeek> weeks;
    // A month out of range gives no weeks, which callers see as an empty list.
    if (month < 1 || month > 12) return weeks;
    const year_month ym{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)}};
    const int last = static_cast<int>(static_cast<unsigned>(year_month_day_last{ym / std::chrono::last}.day()));
    int first = 1;
    while (first <= last) {
        const weekday wd{sys_days{ym / day{static_cast<unsigned>(first)}}};
        // c_encoding counts Sunday as 0 and Saturday as 6, so a Sunday start adds 6 days and a
        // Saturday start adds none.
        const int to_saturday = (6 - static_cast<int>(wd.c_encoding()) + 7) % 7;
        const int end = std::min(first + to_saturday, last);
        weeks.emplace_back(first, end);
        first = end + 1;
    }
    return weeks;
}

// Week numbers count from 1, as the stored keys do; 0 means that the day lies in none of the
// weeks.
int sample_room_week_index(int day, const std::vector<MonthWeek>& weeks) {
    for (std::size_t at = 0; at < weeks.size(); ++at)
        if (day >= weeks[at].first && day <= weeks[at].second) return static_cast<int>(at) + 1;
    return 0;
}

// The month is padded to two digits, so August 2026 ends in "_202608" and cannot run together with
// another month's key.
std::string sample_room_attendance_setting_key(int year, int month) {
    char key[96];
    std::snprintf(key, sizeof key, "%s_%d%02d", SAMPLE_ROOM_REPORT_ATTENDANCE_KEY_PREFIX, year, month);
    return key;
}

std::string normalize_sample_room_worker_name(std::string_view value) { return trim(sample_sewer_option_name(value)); }

std::vector<std::string> sample_room_report_worker_options(const std::vector<std::string>& sewer_options) {
    std::vector<std::string> workers = sample_room_report_workers();
    // Holds the case-folded form of every name in `workers`, so names differing just in case are
    // listed once, in the spelling met first.
    std::vector<std::string> folded;
    for (const auto& worker : workers) folded.push_back(fold_case(worker));
    for (const auto& option : sewer_options) {
        std::string name = normalize_sample_room_worker_name(option);
        if (name.empty()) continue;
        std::string key = fold_case(name);
        if (std::find(folded.begin(), folded.end(), key) != folded.end()) continue;
        folded.push_back(std::move(key));
        workers.push_back(std::move(name));
    }
    return workers;
}

std::string english_month_name(int month) {
    static const char* NAMES[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
    return month >= 1 && month <= 12 ? NAMES[month - 1] : "";
}

// An unknown month has an empty name, and substr(0, 3) of that is still "".
std::string english_month_abbreviation(int month) { return english_month_name(month).substr(0, 3); }

std::optional<std::pair<int, int>> sample_room_month_of_search(std::string_view text) {
    // Six plain digits are required before std::stoi runs, so it can neither throw nor meet a
    // sign. "202613" passes here and is refused below for its month.
    if (text.size() != 6 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int year = std::stoi(std::string(text.substr(0, 4)));
    const int month = std::stoi(std::string(text.substr(4, 2)));
    if (year == 0 || month < 1 || month > 12) return std::nullopt;
    return std::make_pair(year, month);
}

// Builds a full grid: a worker or week with nothing stored still gets its three fields as "".
// Stored workers outside the given list are left out, so the result is a view and not a
// replacement for the stored month.
Record sample_room_attendance_for_workers(int year, int month, const std::vector<std::string>& workers,
                                          const Json& stored) {
    const std::size_t weeks = sample_room_month_weeks(year, month).size();
    const Json stored_rows = stored.is_object() ? stored.value("rows", Json::object()) : Json::object();
    Record rows = Record::object();
    for (const auto& worker : workers) {
        // value() returns a stored null or text as it is, so the type is checked again at every
        // level.
        const Json weeks_of = stored_rows.is_object() ? stored_rows.value(worker, Json::object()) : Json::object();
        Record row = Record::object();
        for (std::size_t week = 1; week <= weeks; ++week) {
            const std::string key = std::to_string(week);
            const Json entry = weeks_of.is_object() ? weeks_of.value(key, Json()) : Json();
            Record texts = Record::object();
            for (const char* field : SAMPLE_ROOM_ATTENDANCE_FIELDS) texts[field] = entry_text(entry, field);
            row[key] = std::move(texts);
        }
        rows[worker] = std::move(row);
    }
    return Record{{"year", year}, {"month", month}, {"rows", std::move(rows)}};
}

double sample_room_attendance_number(std::string_view text) {
    std::string typed = trim(text);
    // The comma becomes a point before the number is searched, so that "1,5" is taken as one
    // number, 1.5.
    std::replace(typed.begin(), typed.end(), ',', '.');
    auto [at, length] = first_decimal_run(typed);
    if (length == 0) return 0.0;
    std::string run = typed.substr(at, length);
    if (!run.empty() && run.front() == '-') run.erase(run.begin());  // a sign is ignored
    return parse_leading_decimal(run).value_or(0.0);
}

std::string sample_room_attendance_cell_name(std::string_view worker, std::string_view week, std::string_view field) {
    return std::string(worker) + " W" + std::string(week) + " " + field_label(field);
}

// `field` indexes the three attendance fields and must be 0 to 2. "2,5" and "7" pass, "8" is
// refused.
std::optional<std::string> sample_room_attendance_entry_error(std::string_view worker, int week, int field,
                                                              std::string_view text) {
    std::string typed = trim(text);
    if (typed.empty()) return std::nullopt;
    std::replace(typed.begin(), typed.end(), ',', '.');
    const std::string cell =
        sample_room_attendance_cell_name(worker, std::to_string(week), SAMPLE_ROOM_ATTENDANCE_FIELDS[field]);
    const std::optional<double> number = parse_decimal(typed);
    if (!number || *number < 0) return cell + ": please type a number of days.";
    if (*number > SAMPLE_ROOM_MAX_WEEK_DAYS) return cell + ": a week has at most 7 days.";
    return std::nullopt;
}

// Uses the key names that attendance_changes_from_json reads back.
Json attendance_changes_json(const std::vector<AttendanceEntryChange>& changes) {
    Json list = Json::array();
    for (const auto& change : changes)
        list.push_back({{"worker", change.worker},
                        {"week", change.week},
                        {"field", change.field},
                        {"base", change.base},
                        {"value", change.value}});
    return list;
}

// The first bad item throws, so a caller gets the whole list or nothing. Texts are trimmed here to
// compare equal to the trimmed stored text in the merge.
std::vector<AttendanceEntryChange> attendance_changes_from_json(const Json& value) {
    if (!value.is_array()) throw std::invalid_argument("entries must be a list.");
    std::vector<AttendanceEntryChange> changes;
    for (const auto& item : value) {
        if (!item.is_object()) throw std::invalid_argument("Each entry must be an object.");
        AttendanceEntryChange change{trim(json_text(item.value("worker", Json()))), trim(json_text(item.value("week", Json()))),
                                     trim(json_text(item.value("field", Json()))), trim(json_text(item.value("base", Json()))),
                                     trim(json_text(item.value("value", Json())))};
        if (change.worker.empty()) throw std::invalid_argument("Each entry needs a worker.");
        const auto week = parse_decimal(change.week);
        // The range is tested before the cast, so the value fits an int; 2.5 then fails because it
        // differs from 2.
        if (!week || *week < 1 || *week > 6 || *week != static_cast<int>(*week))
            throw std::invalid_argument("Each entry needs a week from 1 to 6.");
        if (*field_label(change.field) == '\0') throw std::invalid_argument("Unknown attendance field: " + change.field);
        changes.push_back(std::move(change));
    }
    return changes;
}

// Starts from the stored month, so workers, weeks and other keys that no change names stay as they
// are.
AttendanceMerge merge_sample_room_attendance(const Json& stored, int year, int month,
                                             const std::vector<AttendanceEntryChange>& changes) {
    AttendanceMerge merge;
    if (stored.is_object()) merge.month = stored;
    merge.month["year"] = year;
    merge.month["month"] = month;
    if (!merge.month.contains("rows") || !merge.month["rows"].is_object()) merge.month["rows"] = Json::object();
    // The year, the month and "rows" are in place before this reference is taken; no key is added
    // to the month after it.
    Json& rows = merge.month["rows"];
    for (const auto& change : changes) {
        Json& worker = rows[change.worker];
        if (!worker.is_object()) worker = Json::object();
        Json& entry = worker[change.week];
        if (!entry.is_object()) entry = Json::object();
        const std::string now = entry_text(entry, change.field.c_str());
        // With base "5" and stored "4", a new "6" is a conflict, while a new "4" is not, since
        // both sides typed the same.
        if (now != change.base && now != change.value) {
            merge.conflicts.push_back(sample_room_attendance_cell_name(change.worker, change.week, change.field));
            // A conflict keeps the stored text and the remaining changes still go in.
            continue;
        }
        entry[change.field] = change.value;
    }
    return merge;
}

}  // namespace moravel::domain::samples
