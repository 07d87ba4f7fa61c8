#pragma once
// The sample room's month: its weeks (ending on Saturday), its workers and
// the attendance typed per worker and week, kept as one setting per month and
// changed entry by entry, so two people typing different workers both keep
// what they typed.
#include "core/record.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::domain::samples {

inline constexpr const char* SAMPLE_ROOM_REPORT_ATTENDANCE_KEY_PREFIX = "sample_room_performance_attendance";
inline constexpr const char* SAMPLE_ROOM_UNASSIGNED_WORKER = "Unassigned";
// The three texts of a week's entry, with the grid's labels.
inline constexpr const char* SAMPLE_ROOM_ATTENDANCE_FIELDS[3] = {"working_day", "saturday", "leave"};
inline constexpr const char* SAMPLE_ROOM_ATTENDANCE_LABELS[3] = {"Working", "Sat", "Leave"};
inline constexpr double SAMPLE_ROOM_MAX_WEEK_DAYS = 7.0;

// The built-in sewers (none: the shared lists name them).
const std::vector<std::string>& sample_room_report_workers();

using MonthWeek = std::pair<int, int>;  // first and last day
std::vector<MonthWeek> sample_room_month_weeks(int year, int month);
int sample_room_week_index(int day, const std::vector<MonthWeek>& weeks);
std::string sample_room_attendance_setting_key(int year, int month);
// The name part of a sewer entry: first line, before ":" or "=".
std::string normalize_sample_room_worker_name(std::string_view value);
// The built-in workers, then the sewer names not yet listed (compared with case folding).
std::vector<std::string> sample_room_report_worker_options(const std::vector<std::string>& sewer_options);
// "August"; "Aug".
std::string english_month_name(int month);
std::string english_month_abbreviation(int month);
// The year and month a list search of six digits names ("202608"), else none.
std::optional<std::pair<int, int>> sample_room_month_of_search(std::string_view text);

// The month's attendance for the window: each given worker's weeks with the stored texts.
Record sample_room_attendance_for_workers(int year, int month, const std::vector<std::string>& workers,
                                          const Json& stored);
// The first number of an attendance text, a comma read as the decimal point; 0 without one.
double sample_room_attendance_number(std::string_view text);
// A typed count: empty, or a number of 0 to 7 (comma or point). A text for
// the user when it is refused, naming the cell ("Worker 1 W2 Working").
std::optional<std::string> sample_room_attendance_entry_error(std::string_view worker, int week, int field,
                                                              std::string_view text);
std::string sample_room_attendance_cell_name(std::string_view worker, std::string_view week, std::string_view field);

// One changed entry: what it held when loaded and what it holds now.
struct AttendanceEntryChange {
    std::string worker;
    std::string week;   // "1" to "6"
    std::string field;  // working_day, saturday or leave
    std::string base;
    std::string value;
    bool operator==(const AttendanceEntryChange&) const = default;
};
Json attendance_changes_json(const std::vector<AttendanceEntryChange>& changes);
// Throws std::invalid_argument naming what is wrong.
std::vector<AttendanceEntryChange> attendance_changes_from_json(const Json& value);

struct AttendanceMerge {
    Record month = Record::object();      // the stored month with the changes in place
    std::vector<std::string> conflicts;   // cells changed since by someone else
};
// Entries whose stored text is still their base take the new text; one
// stored since with another text is a conflict (an equal text is not).
AttendanceMerge merge_sample_room_attendance(const Json& stored, int year, int month,
                                             const std::vector<AttendanceEntryChange>& changes);

}  // namespace moravel::domain::samples
