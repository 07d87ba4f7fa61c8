#pragma once
// Reading dates in the many forms that reach the system and showing every
// value the same way: dates as 5-Mar-2024, a missing value as "-", size codes
// in the order of their size runs.
#include "core/record.h"

#include <array>
#include <compare>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel {

struct CalendarDate {
    int year = 1;
    int month = 1;
    int day = 1;
    auto operator<=>(const CalendarDate&) const = default;
};

// A date-time without zone: the clock time as written, never converted.
struct LocalDateTime {
    int year = 1;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    auto operator<=>(const LocalDateTime&) const = default;

    CalendarDate date() const { return {year, month, day}; }
    bool is_midnight() const { return hour == 0 && minute == 0 && second == 0 && microsecond == 0; }
    static LocalDateTime from_date(const CalendarDate& d) { return {d.year, d.month, d.day}; }
    // The earliest representable date-time: where a missing date sorts.
    static constexpr LocalDateTime earliest() { return {}; }
};

bool is_valid_date(int year, int month, int day);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long long days_from_civil(int y, int m, int d);
CalendarDate civil_from_days(long long z);

// An ISO-like date-time text with "T" or a blank, seconds, optional fraction
// and zone, reduced to "YYYY-MM-DD HH:MM:SS"; any other text comes back trimmed.
std::string normalize_datetime_text(std::string_view value);
std::string normalize_datetime_text(const Json& value);
inline std::string normalize_datetime_text(const std::string& v) { return normalize_datetime_text(std::string_view(v)); }
inline std::string normalize_datetime_text(const char* v) { return normalize_datetime_text(std::string_view(v)); }

// A date or date-time in any accepted form; a slash date reads month first
// (03/05/2024 is 5 March) and day first only when that fails.
std::optional<LocalDateTime> parse_datetime_text(std::string_view value);
std::optional<LocalDateTime> parse_datetime_text(const Json& value);
inline std::optional<LocalDateTime> parse_datetime_text(const std::string& v) {
    return parse_datetime_text(std::string_view(v));
}
inline std::optional<LocalDateTime> parse_datetime_text(const char* v) { return parse_datetime_text(std::string_view(v)); }

// "5-Mar-2024"; a date-time adds " 14:07:00" unless it is exactly midnight.
std::string format_display_date(const CalendarDate& date);
std::string format_display_datetime(const LocalDateTime& value);
// The display form of a stored value: dates and date-looking texts in the
// display form, other texts trimmed; zero, false, null and empty give "".
std::string format_display_datetime_text(const Json& value);
// The text form a value is displayed from: "" for null, false, zero and empty.
std::string display_source_text(const Json& value);

inline constexpr std::string_view MISSING_DISPLAY_VALUE = "-";
// The display form, or the missing-value mark when that is empty.
std::string display_value(const Json& value, std::string_view missing = MISSING_DISPLAY_VALUE);
bool is_missing_value(const Json& value, std::string_view missing = MISSING_DISPLAY_VALUE);
// A purchase order's document code without its leading "RazudoViruvizaRE-".
std::string display_simple_domestic_pt(const Json& value, std::string_view missing = MISSING_DISPLAY_VALUE);
// "Active" or "Inactive"; an empty value counts as active.
std::string active_flag_label(const Json& value);

// The ordered size runs; codes sort by run, then by place within the run.
namespace size_detail {
inline constexpr std::string_view LETTER_RUN[] = {"XS", "S", "M", "L", "XL", "2XL", "3XL"};
inline constexpr std::string_view PLUS_RUN[] = {"1X", "2X", "3X"};
inline constexpr std::string_view PETITE_RUN[] = {"PXS", "PS", "PM", "PL", "PXL"};
}  // namespace size_detail
inline constexpr std::array<std::span<const std::string_view>, 3> SIZE_SYSTEMS = {
    size_detail::LETTER_RUN, size_detail::PLUS_RUN, size_detail::PETITE_RUN};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 10> SIZE_ALIASES = {{
    {"XXL", "2XL"},
    {"XXXL", "3XL"},
    {"PETXS", "PXS"},
    {"PETSM", "PS"},
    {"PETS", "PS"},
    {"PETMD", "PM"},
    {"PETM", "PM"},
    {"PETLG", "PL"},
    {"PETL", "PL"},
    {"PETXL", "PXL"},
}};

// Trimmed, upper case, without blanks, aliases replaced ("pet s" is "PS").
std::string normalize_size_code(std::string_view value);
std::string normalize_size_code(const Json& value);
inline std::string normalize_size_code(const std::string& v) { return normalize_size_code(std::string_view(v)); }
inline std::string normalize_size_code(const char* v) { return normalize_size_code(std::string_view(v)); }
// Normalised codes without repeats: known sizes by run and place, then the
// rest in plain text order.
std::vector<std::string> sort_size_codes(const std::vector<std::string>& sizes);

}  // namespace moravel
