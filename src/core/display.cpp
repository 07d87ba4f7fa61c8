/*
 * Reads dates and times in several written forms, turns record values into display text and puts
 * size codes in order. A value for display is first made into text, then stripped of fraction and
 * zone, and is parsed only when its front has the shape of a date; text that fails a step is shown
 * as it stands. Parsing tries ISO 8601 first and then a list of fixed forms, matched by two
 * functions that call each other. Zones are checked or dropped but not applied, so the clock time
 * stays as written.
 */
#include "core/display.h"

#include "core/pattern.h"
#include "core/text.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>

namespace moravel {

namespace {

bool display_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::string_view MONTH_ABBR[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                             "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::string_view MONTH_FULL[12] = {"january", "february", "march",     "april",   "may",      "june",
                                             "july",    "august",   "september", "october", "november", "december"};
constexpr const char* MONTH_DISPLAY[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The word must be in lower case already, and `at` must not lie past the end, or the unsigned
// subtraction wraps.
bool starts_with_ci_at(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (lower(text[at + k]) != word[k]) return false;
    return true;
}

// Checks nothing itself: callers first confirm with digit_run that enough digits stand there.
// Widths of four at most keep the value well inside an int.
int read_number(std::string_view text, std::size_t at, std::size_t width) {
    int value = 0;
    for (std::size_t k = 0; k < width; ++k) value = value * 10 + (text[at + k] - '0');
    return value;
}

// A position at or past the end gives 0, so callers can test for digits without a bounds check of
// their own.
std::size_t digit_run(std::string_view text, std::size_t at) {
    std::size_t n = 0;
    while (at + n < text.size() && display_digit(text[at + n])) ++n;
    return n;
}


// Monday = 0.
int weekday(int y, int m, int d) {
    const long long days = days_from_civil(y, m, d);
    // Day 0, 1970-01-01, was a Thursday, hence the 3. Adding 7 lifts the negative remainder of
    // earlier dates: day -1 gives (-1 + 7 + 3) % 7 = 2, a Wednesday.
    return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

// Date of an ISO week date, or nothing for a week the year does not have.
std::optional<CalendarDate> iso_week_date(int year, int week, int day) {
    if (year < 1 || week < 1 || week > 53 || day < 1 || day > 7) return std::nullopt;
    if (week == 53) {
        // A year has a week 53 when it starts on a Thursday, or on a Wednesday in a leap year.
        // 2020 started on a Wednesday and has one; 2021 started on a Friday and has none.
        const int jan1 = weekday(year, 1, 1);
        const bool leap = is_valid_date(year, 2, 29);
        if (!(jan1 == 3 || (jan1 == 2 && leap))) return std::nullopt;
    }
    // 4 January lies in week 1 by definition, so going back to its Monday gives the start of that
    // week. For 2024-W02-3 that Monday is 1 January, and 7 + 2 days later is 10 January.
    const long long monday_week1 = days_from_civil(year, 1, 4) - weekday(year, 1, 4);
    return civil_from_days(monday_week1 + (week - 1) * 7 + (day - 1));
}

// ---- ISO 8601 date or date-time ------------------------------------------------

bool parse_iso_zone(std::string_view s, std::size_t i) {
    // Checks the shape of the zone and returns no offset. No zone at all is accepted too.
    if (i == s.size()) return true;
    if (s[i] == 'Z') return i + 1 == s.size();
    if (s[i] != '+' && s[i] != '-') return false;
    ++i;
    if (digit_run(s, i) < 2) return false;
    if (read_number(s, i, 2) > 23) return false;
    i += 2;
    if (i == s.size()) return true;
    const bool colon = s[i] == ':';
    if (colon) ++i;
    if (digit_run(s, i) < 2 || read_number(s, i, 2) > 59) return false;
    i += 2;
    if (i == s.size()) return true;
    // Seconds must follow the style of the minutes: "+05:30:15" and "+053015" pass, "+05:3015"
    // does not.
    if (colon != (s[i] == ':')) return false;
    if (colon) ++i;
    if (digit_run(s, i) < 2 || read_number(s, i, 2) > 59) return false;
    i += 2;
    if (i < s.size() && s[i] == '.') {
        const std::size_t n = digit_run(s, i + 1);
        if (n < 1) return false;
        i += 1 + n;
    }
    return i == s.size();
}

std::optional<LocalDateTime> parse_iso(std::string_view s) {
    std::size_t i = 0;
    if (digit_run(s, 0) < 4) return std::nullopt;
    const int year = read_number(s, 0, 4);
    i = 4;
    std::optional<CalendarDate> date;
    // A hyphen after the year obliges the rest of the date to use hyphens: "2024-03-05" and
    // "20240305" are read, "2024-0305" is not.
    const bool extended = i < s.size() && s[i] == '-';
    if (extended) ++i;
    if (i < s.size() && s[i] == 'W') {
        ++i;
        if (digit_run(s, i) < 2) return std::nullopt;
        const int week = read_number(s, i, 2);
        i += 2;
        // A week given without a day stands for its Monday.
        int day = 1;
        if (i < s.size() && (extended ? s[i] == '-' : display_digit(s[i]))) {
            if (extended) ++i;
            if (digit_run(s, i) < 1) return std::nullopt;
            day = s[i] - '0';
            ++i;
        }
        date = iso_week_date(year, week, day);
    } else {
        if (digit_run(s, i) < 2) return std::nullopt;
        const int month = read_number(s, i, 2);
        i += 2;
        if (extended) {
            if (i >= s.size() || s[i] != '-') return std::nullopt;
            ++i;
        }
        if (digit_run(s, i) < 2) return std::nullopt;
        const int day = read_number(s, i, 2);
        i += 2;
        if (is_valid_date(year, month, day)) date = CalendarDate{year, month, day};
    }
    // Also reached by well-formed dates that do not exist, such as 2023-02-29 or week 53 of a year
    // without one.
    if (!date) return std::nullopt;
    LocalDateTime out = LocalDateTime::from_date(*date);
    if (i == s.size()) return out;
    if (s[i] != 'T' && s[i] != ' ') return std::nullopt;
    ++i;

    if (digit_run(s, i) < 2) return std::nullopt;
    out.hour = read_number(s, i, 2);
    i += 2;
    bool colon = false;
    bool first = true;
    // Minutes and seconds may be left off and then stay as from_date set them. Both must agree on
    // the colon, so "14:3015" is refused.
    for (int* part : {&out.minute, &out.second}) {
        if (i >= s.size()) break;
        const bool has_colon = s[i] == ':';
        if (!has_colon && !display_digit(s[i])) break;
        if (!first && has_colon != colon) return std::nullopt;
        colon = has_colon;
        first = false;
        if (has_colon) ++i;
        if (digit_run(s, i) < 2) return std::nullopt;
        *part = read_number(s, i, 2);
        i += 2;
    }
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        const std::size_t n = digit_run(s, i + 1);
        if (n < 1) return std::nullopt;
        int micro = 0;
        // Pads a short fraction to six digits and drops digits past the sixth: ".5" becomes 500000
        // and ".1234567" becomes 123456.
        for (std::size_t k = 0; k < 6; ++k) micro = micro * 10 + (k < n ? s[i + 1 + k] - '0' : 0);
        out.microsecond = micro;
        i += 1 + n;
    }
    // The ranges are checked once all parts are read; an hour of 24 is refused.
    if (out.hour > 23 || out.minute > 59 || out.second > 59) return std::nullopt;
    if (!parse_iso_zone(s, i)) return std::nullopt;
    return out;
}

// ---- strptime-like forms ------------------------------------------------------

struct Fields {
    // A form without a clock time leaves the time fields at these zeros, which makes it midnight.
    int year = 1900;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Declared ahead because match_number and match_form call each other.
bool match_form(std::string_view fmt, std::size_t fi, std::string_view text, std::size_t ti, Fields& f);

// Tries two digits, then one, and keeps a width only if the rest of the form matches the rest of
// the text. The field gets its old value back after a failed try, so a wrong guess leaves no
// trace. Without digits the loop does not run and the match fails.
bool match_number(std::string_view fmt, std::size_t fi, std::string_view text, std::size_t ti, Fields& f,
                  int* field, int low, int high) {
    const std::size_t run = digit_run(text, ti);
    for (std::size_t width = std::min<std::size_t>(run, 2); width >= 1; --width) {
        const int value = read_number(text, ti, width);
        if (value < low || value > high) continue;
        const int saved = *field;
        *field = value;
        if (match_form(fmt, fi, text, ti + width, f)) return true;
        *field = saved;
    }
    return false;
}

// Matches one element of the form and recurses for the remainder; success needs form and text to
// end together, so trailing text fails the match. A '%' must be followed by a letter in the form,
// since the next character is read unchecked.
bool match_form(std::string_view fmt, std::size_t fi, std::string_view text, std::size_t ti, Fields& f) {
    if (fi == fmt.size()) return ti == text.size();
    const char c = fmt[fi];
    // One blank in the form stands for one or more blanks in the text.
    if (c == ' ') {
        std::size_t n = 0;
        while (ti + n < text.size() && is_blank(text[ti + n])) ++n;
        if (n == 0) return false;
        return match_form(fmt, fi + 1, text, ti + n, f);
    }
    if (c != '%') {
        if (ti >= text.size() || lower(text[ti]) != lower(c)) return false;
        return match_form(fmt, fi + 1, text, ti + 1, f);
    }
    const char spec = fmt[fi + 1];
    const std::size_t next = fi + 2;
    switch (spec) {
    case 'Y':
        if (digit_run(text, ti) < 4) return false;
        f.year = read_number(text, ti, 4);
        return match_form(fmt, next, text, ti + 4, f);
    case 'm': return match_number(fmt, next, text, ti, f, &f.month, 1, 12);
    case 'd': return match_number(fmt, next, text, ti, f, &f.day, 1, 31);
    case 'H': return match_number(fmt, next, text, ti, f, &f.hour, 0, 23);
    case 'M': return match_number(fmt, next, text, ti, f, &f.minute, 0, 59);
    case 'S': return match_number(fmt, next, text, ti, f, &f.second, 0, 59);
    case 'b':
    case 'B': {
        // "5-March-2024" fails the %b form, because "mar" matches but "c" stands where the hyphen
        // should be. The %B form then takes it.
        const auto& names = spec == 'b' ? MONTH_ABBR : MONTH_FULL;
        for (int m = 0; m < 12; ++m) {
            if (!starts_with_ci_at(text, ti, names[m])) continue;
            const int saved = f.month;
            f.month = m + 1;
            if (match_form(fmt, next, text, ti + names[m].size(), f)) return true;
            f.month = saved;
        }
        return false;
    }
    // The zone is checked and passed over, with nothing stored in the fields. Minutes are required
    // here, with or without a colon.
    case 'z': {
        if (ti < text.size() && text[ti] == 'Z') return match_form(fmt, next, text, ti + 1, f);
        if (ti >= text.size() || (text[ti] != '+' && text[ti] != '-')) return false;
        std::size_t k = ti + 1;
        if (digit_run(text, k) < 2) return false;
        k += 2;
        if (k < text.size() && text[k] == ':') ++k;
        if (digit_run(text, k) < 2 || read_number(text, k, 2) > 59) return false;
        return match_form(fmt, next, text, k + 2, f);
    }
    default: return false;
    }
}

std::optional<LocalDateTime> parse_form(std::string_view text, std::string_view fmt) {
    Fields f;
    if (!match_form(fmt, 0, text, 0, f)) return std::nullopt;
    // The matcher allows days up to 31 in every month, so 31 April gets this far and is refused
    // here.
    if (!is_valid_date(f.year, f.month, f.day)) return std::nullopt;
    return LocalDateTime{f.year, f.month, f.day, f.hour, f.minute, f.second, 0};
}

// Tried in order, and the first match wins. Month-first comes before day-first: "5/3/2024" is 3
// May, while "13/4/2024" cannot start with a month and is read as 13 April.
constexpr std::string_view RECORD_FORMS[] = {
    "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S%z", "%Y-%m-%dT%H:%M:%S", "%d-%b-%Y %H:%M:%S",
    "%d-%B-%Y %H:%M:%S", "%m/%d/%Y %H:%M:%S",   "%d/%m/%Y %H:%M:%S", "%d-%b-%Y",
    "%d-%B-%Y",          "%m/%d/%Y",            "%d/%m/%Y",
};

std::string two(int value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", value);
    return buf;
}

}  // namespace

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long long days_from_civil(int y, int m, int d) {
    // The year is counted from 1 March, which puts the leap day at its end; January and February
    // therefore belong to the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. The shift by 399 makes the division round down for
    // negative years.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Gives the days since 1 March from month lengths folded into one formula: for 1 April the
    // month index is 1, and (153 + 2) / 5 = 31, the length of March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 1 March of year 0 to 1970-01-01. That date itself gives 4
    // * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Undoes days_from_civil step by step, again on years that begin in March.
CalendarDate civil_from_days(long long z) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days so that dividing by 365 is exact. The last day of an era, 146096,
    // gives (146096 - 100 + 4 - 1) / 365 = 399 and not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // Month indexes 10 and 11 are January and February, for which the next line moves the year on
    // by one.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

bool is_valid_date(int year, int month, int day) {
    // The month must be checked before it is used as an index into DAYS.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int limit = DAYS[month - 1];
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) limit = 29;
    return day <= limit;
}

// Turns an ISO-like date-time into "date time" with a blank between, without fraction or zone:
// "2024-03-05T14:30:00.123 UTC+7" gives "2024-03-05 14:30:00". The hour is not shifted. Other text
// comes back trimmed.
std::string normalize_datetime_text(std::string_view value) {
    // Possessive blanks: a long run of them is passed once, not retried.
    static const Pattern ISO_LIKE(
        R"(([0-9]{4}-[0-9]{2}-[0-9]{2})[ T]([0-9]{2}:[0-9]{2}:[0-9]{2})(?:\.[0-9]+)?(?:\s*+(?:Z|(?:UTC\s*+)?[+-][0-9]{1,2}(?::?[0-9]{2})?))?)",
        Pattern::IgnoreCase);
    std::string text = trim(value);
    // A date and a clock time take 19 characters at least: a plain date needs no match.
    if (text.size() < 19) return text;
    PatternMatch m;
    // A match that breaks off at its limit counts as no match, and the trimmed text is returned.
    try {
        if (ISO_LIKE.full_match(text, &m)) return m.str(1) + " " + m.str(2);
    } catch (const PatternLimitError&) {
    }
    return text;
}

std::string normalize_datetime_text(const Json& value) {
    if (value.is_null()) return {};
    return normalize_datetime_text(json_text(value));
}

// Reads the text as ISO first, then normalized against the record forms. The second way takes what
// ISO refuses: "2024-03-05 14:30:00 +7" has a blank before its zone and a one-digit hour, but
// normalizing removes both. The result is the clock time as written, with no conversion to UTC or
// local time.
std::optional<LocalDateTime> parse_datetime_text(std::string_view value) {
    // A match starts only where a run of blanks starts, so long runs are
    // passed once.
    static const Pattern UTC_ZONE(R"((?<!\s)\s++UTC\s*+([+-])([0-9]{1,2})(?::?([0-9]{2}))?$)", Pattern::IgnoreCase);
    const std::string text = trim(value);
    if (text.empty()) return std::nullopt;

    // A separate copy is rewritten for the ISO reader, so the fallback below still starts from the
    // text as given.
    std::string candidate = text;
    PatternMatch m;
    bool zoned = false;
    try {
        // Only a text that names the zone can hold one.
        zoned = contains_ci(candidate, "utc") && UTC_ZONE.search(candidate, &m);
    } catch (const PatternLimitError&) {
    }
    if (zoned) {
        const std::string minutes = m.matched(3) ? m.str(3) : "00";
        // Rewrites the zone into the shape parse_iso_zone accepts: " UTC+7" becomes "+07:00". The
        // pattern allows at most two digits, so stoi cannot overflow.
        candidate = candidate.substr(0, m.position()) + m.str(1) + two(std::stoi(m.str(2))) + ":" + minutes;
    } else if (!candidate.empty() && candidate.back() == 'Z') {
        candidate = candidate.substr(0, candidate.size() - 1) + "+00:00";
    }
    if (auto iso = parse_iso(candidate)) return iso;

    const std::string normalized = normalize_datetime_text(text);
    for (std::string_view form : RECORD_FORMS)
        if (auto parsed = parse_form(normalized, form)) return parsed;
    return std::nullopt;
}

std::optional<LocalDateTime> parse_datetime_text(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return parse_datetime_text(json_text(value));
}

std::string format_display_date(const CalendarDate& date) {
    // The month must be 1 to 12, as it is used as an index. The day is not padded: "5-Mar-2024".
    return std::to_string(date.day) + "-" + MONTH_DISPLAY[date.month - 1] + "-" + std::to_string(date.year);
}

std::string format_display_datetime(const LocalDateTime& value) {
    std::string out = format_display_date(value.date());
    // Midnight is left out here, as the value cannot tell a written 00:00:00 from no time at all.
    // format_display_datetime_text looks at the text instead and keeps a written one.
    if (!value.is_midnight()) out += " " + two(value.hour) + ":" + two(value.minute) + ":" + two(value.second);
    return out;
}

namespace {

// A cheap test of the front of the text that checks no ranges and ignores what follows the date.
// "99/99/2024" passes here, and it is the parser that refuses it.
bool looks_like_date(std::string_view s) {
    // 2024-3-5, 5/3/24, 5-Mar-2024: a leading date shape followed by the end or a non-digit.
    const std::size_t lead = digit_run(s, 0);
    // Year first: one or two digits for month and day, so "2024-3-5" passes although the ISO
    // reader wants two digits for each.
    if (lead == 4 && s.size() > 4 && s[4] == '-') {
        const std::size_t a = digit_run(s, 5);
        if (a >= 1 && a <= 2 && 5 + a < s.size() && s[5 + a] == '-') {
            const std::size_t b = digit_run(s, 6 + a);
            if (b >= 1 && b <= 2) return true;
        }
    }
    if (lead >= 1 && lead <= 2 && lead < s.size()) {
        const char sep = s[lead];
        // Numbers with a slash or a hyphen, which may be mixed; the year may have two to four
        // digits.
        if (sep == '/' || sep == '-') {
            const std::size_t a = digit_run(s, lead + 1);
            const std::size_t after = lead + 1 + a;
            if (a >= 1 && a <= 2 && after < s.size() && (s[after] == '/' || s[after] == '-')) {
                const std::size_t b = digit_run(s, after + 1);
                if (b >= 2 && b <= 4) return true;
            }
        }
        if (sep == '-') {
            std::size_t letters = 0;
            while (lead + 1 + letters < s.size()) {
                const char c = s[lead + 1 + letters];
                if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) break;
                ++letters;
            }
            const std::size_t after = lead + 1 + letters;
            // Three to nine letters span "may" to "september". The name itself is not compared
            // with the months.
            if (letters >= 3 && letters <= 9 && after < s.size() && s[after] == '-') {
                const std::size_t b = digit_run(s, after + 1);
                if (b >= 2 && b <= 4) return true;
            }
        }
    }
    return false;
}

bool holds_clock_time(std::string_view s) {
    // The loop bounds keep i - 1 and i + 2 inside the text. A digit, a colon and two digits are
    // enough, so "9:05" counts.
    for (std::size_t i = 1; i + 2 < s.size(); ++i)
        if (s[i] == ':' && display_digit(s[i - 1]) && display_digit(s[i + 1]) && display_digit(s[i + 2])) return true;
    return false;
}

}  // namespace

// Gives empty text for values that count as nothing to show: null, false, zero and empty lists or
// objects. display_value then puts its placeholder there, so a quantity of 0 appears as missing.
std::string display_source_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_boolean()) return value.get<bool>() ? "True" : "";
    if (value.is_number()) return value.get<double>() == 0.0 ? std::string() : json_text(value);
    if ((value.is_array() || value.is_object()) && value.empty()) return {};
    return json_text(value);
}

std::string format_display_datetime_text(const Json& value) {
    const std::string text = normalize_datetime_text(display_source_text(value));
    if (text.empty() || !looks_like_date(text)) return text;
    const auto parsed = parse_datetime_text(text);
    // The shape test lets more through than the parser reads: "5/3/24" passes it, but every form
    // wants a four-digit year, so the text is shown unchanged.
    if (!parsed) return text;
    // The source text decides whether a time is shown: "2024-03-05 00:00:00" keeps its zeros,
    // while "2024-03-05" gets none.
    if (holds_clock_time(text))
        return format_display_date(parsed->date()) + " " + two(parsed->hour) + ":" + two(parsed->minute) + ":" +
               two(parsed->second);
    return format_display_date(parsed->date());
}

std::string display_value(const Json& value, std::string_view missing) {
    if (value.is_null()) return std::string(missing);
    std::string text = format_display_datetime_text(value);
    if (text.empty()) return std::string(missing);
    return text;
}

// Compares the finished text, so a value whose own text equals the placeholder counts as missing
// too.
bool is_missing_value(const Json& value, std::string_view missing) { return display_value(value, missing) == missing; }

std::string display_simple_domestic_pt(const Json& value, std::string_view missing) {
    static constexpr std::string_view PREFIX = "RazudoViruvizaRE-";
    std::string text = display_value(value, missing);
    // The prefix is matched with its exact case, and the display text is returned whole when it
    // does not start with it.
    if (text.starts_with(PREFIX)) return text.substr(PREFIX.size());
    return text;
}

std::string active_flag_label(const Json& value) { return parse_active_flag(value, true) ? "Active" : "Inactive"; }

// Removes blanks inside the code as well as around it, then upper-cases it: " x l " becomes "XL".
// Aliases are compared after that, so an alias holding a blank or a small letter would not match.
// A target is returned as it is, without a second lookup.
std::string normalize_size_code(std::string_view value) {
    std::string code;
    for (char c : trim(value))
        if (!is_blank(c)) code += c;
    code = to_upper_ascii(code);
    for (const auto& [alias, target] : SIZE_ALIASES)
        if (code == alias) return std::string(target);
    return code;
}

std::string normalize_size_code(const Json& value) {
    if (value.is_null()) return {};
    return normalize_size_code(json_text(value));
}

// Returns normalized codes without repeats: known ones first, by size system and place within it,
// then the others.
std::vector<std::string> sort_size_codes(const std::vector<std::string>& sizes) {
    struct Known {
        std::size_t run;
        std::size_t place;
        std::string code;
    };
    std::vector<Known> known;
    std::vector<std::string> others;
    std::set<std::string> seen;
    for (const auto& size : sizes) {
        std::string code = normalize_size_code(size);
        // Repeats are judged after normalizing, so "xl" and "X L" leave one entry.
        if (code.empty() || !seen.insert(code).second) continue;
        bool found = false;
        // The search ends at the first system that holds the code, so a code listed in two systems
        // sorts with the earlier one.
        for (std::size_t run = 0; run < SIZE_SYSTEMS.size() && !found; ++run) {
            const auto& codes = SIZE_SYSTEMS[run];
            for (std::size_t place = 0; place < codes.size(); ++place) {
                if (codes[place] == code) {
                    known.push_back({run, place, code});
                    found = true;
                    break;
                }
            }
        }
        if (!found) others.push_back(std::move(code));
    }
    // Two different codes cannot share both run and place, so the order does not depend on the
    // input order.
    std::sort(known.begin(), known.end(),
              [](const Known& a, const Known& b) { return std::tie(a.run, a.place) < std::tie(b.run, b.place); });
    // Unknown codes are compared as text, not as numbers: "10" comes before "9".
    std::sort(others.begin(), others.end());
    std::vector<std::string> out;
    out.reserve(known.size() + others.size());
    for (auto& k : known) out.push_back(std::move(k.code));
    for (auto& o : others) out.push_back(std::move(o));
    return out;
}

}  // namespace moravel
