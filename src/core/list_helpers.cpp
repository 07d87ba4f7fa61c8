/*
 * Turns the texts of list cells and filter boxes into values that can be compared. The sort
 * parsers choose the kind of key from the column name, the date readers try several written forms
 * in a fixed order, and filter_matches_row combines the date range test with a case-blind text
 * search. The functions keep no state, and unreadable input gives a fallback value or an empty
 * result.
 */
#include "core/list_helpers.h"

#include "core/number_text.h"
#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace moravel {

std::string translate_option(const ListOptions& options, std::string_view key, const OptionLabel& label) {
    for (const auto& option : options)
        if (option.key == key) return label(option);
    return std::string(key);
}

std::optional<std::string> option_key_for_label(const ListOptions& options, std::string_view label,
                                                const OptionLabel& option_label) {
    for (const auto& option : options)
        if (option_label(option) == label) return std::string(option.key);
    return std::nullopt;
}

// More digits means a larger number only because leading zeros were dropped; at equal length the
// text order is the numeric order. So 99 comes before 100, though "99" is the greater text.
std::strong_ordering DigitNumber::operator<=>(const DigitNumber& other) const {
    if (digits.size() != other.digits.size()) return digits.size() <=> other.digits.size();
    return digits <=> other.digits;
}

// Joins all digits of the text, whatever stands between them: "PO-0042/7" gives 427. A text
// without digits and one of zeros both give the empty number, so they sort as equal.
DigitNumber digits_number(std::string_view text) {
    DigitNumber out;
    for (char c : text) {
        if (c < '0' || c > '9') continue;
        if (out.digits.empty() && c == '0') continue;
        out.digits += c;
    }
    return out;
}

namespace {

bool list_digit(char c) { return c >= '0' && c <= '9'; }

double to_double(std::string_view text, bool& ok) {
    const auto value = parse_decimal(text);
    ok = value.has_value();
    return value.value_or(0.0);
}

// Bytes from 0x80 up count as letters, so that characters of several UTF-8 bytes are kept whole in
// a style's letters.
bool is_letter_byte(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80; }

}  // namespace

// Tries each position as a start until a digit is found after the optional sign. In "USD 12" the
// letters and the blank fail, and the read begins at the 1. A sign right before a digit belongs to
// the number, so "A-12" collects -12.
double first_amount(std::string_view text) {
    // An optional "$", blanks, an optional sign, a digit, digits and commas, an optional fraction.
    for (std::size_t start = 0; start < text.size(); ++start) {
        std::size_t i = start;
        if (text[i] == '$') {
            ++i;
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        } else if (text[i] == ' ' || text[i] == '\t') {
            continue;
        }
        std::string number;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
        // No digit here: the search goes on one character further, not from i, so nothing after a
        // lone "$" is passed over.
        if (i >= text.size() || !list_digit(text[i])) continue;
        while (i < text.size() && (list_digit(text[i]) || text[i] == ',')) {
            if (text[i] != ',') number += text[i];
            ++i;
        }
        // The point is taken only with a digit behind it, so the full stop in "12." is not handed
        // to the parser.
        if (i + 1 < text.size() && text[i] == '.' && list_digit(text[i + 1])) {
            number += '.';
            ++i;
            while (i < text.size() && list_digit(text[i])) number += text[i++];
        }
        bool ok = false;
        const double value = to_double(number, ok);
        return ok ? value : 0.0;
    }
    return 0.0;
}

// The kind of key depends on the column alone, never on the cell. SortKey compares the kind before
// the content, so a fallback of another kind would put unreadable cells in a block of their own.
// Hence 0.0 for amounts and the earliest time for dates.
SortKey parse_sort_value(std::string_view key, std::string_view value) {
    if (key == "po_number" || key == "total_qty" || key == "dept_number" || key == "version_number" ||
        key == "total_packs_ordered")
        return digits_number(value);
    if (key == "line_comp" || key == "line_cost" || key == "total_cost" || key == "line_retail")
        return first_amount(value);
    if (key == "created_at" || key == "updated_at")
        return parse_datetime_text(value).value_or(LocalDateTime::earliest());
    if (key == "ihd" || key == "po_date" || key == "ship_date" || key == "order_date" || key == "cancel_date" ||
        key == "ex_fty_date_plan") {
        const auto nearest = parse_nearest_date_sort_value(value);
        return nearest ? LocalDateTime::from_date(*nearest) : LocalDateTime::earliest();
    }
    if (key == "size_range" || key == "size_scale") {
        // Empty pieces are dropped, so "S--L" and "S-L" give the same sizes.
        std::vector<std::string> pieces;
        for (auto& piece : split(value, '-'))
            if (!piece.empty()) pieces.push_back(std::move(piece));
        return sort_size_codes(pieces);
    }
    return collation_key(value);
}

SortKey parse_costing_sort_value(std::string_view key, std::string_view value) {
    if (key == "style_code") {
        const std::string upper = to_upper_ascii(value);
        std::string letters;
        for (char c : upper)
            if (is_letter_byte(static_cast<unsigned char>(c))) letters += c;
        // The pair compares letters first, then the number: "ab-120c" becomes ABC with 120, which
        // sorts after ABC with 99.
        return std::make_pair(letters, digits_number(upper));
    }
    if (key == "created_at" || key == "updated_at")
        return parse_datetime_text(value).value_or(LocalDateTime::earliest());
    if (key == "max_qty" || key == "min_qty" || key == "inner_pack" || key == "outer_pack" || key == "dept_number" ||
        key == "total_units" || key == "allocation_multiple")
        return digits_number(value);
    if (key == "item_retail") {
        // The whole cleaned text is parsed here, unlike first_amount, which looks for a number
        // within the text.
        std::string cleaned;
        for (char c : value)
            if (c != '$' && c != ',') cleaned += c;
        bool ok = false;
        const double number = to_double(trim(cleaned), ok);
        return ok ? number : 0.0;
    }
    return collation_key(value);
}

std::optional<CalendarDate> parse_date_filter_value(std::string_view value) {
    const std::string text = trim(value);
    if (text.empty()) return std::nullopt;
    // Year-month-day first, then the day-first slash form before the month-first one.
    auto read_parts = [&](char sep) -> std::optional<std::array<int, 3>> {
        const auto parts = split(text, sep);
        if (parts.size() != 3) return std::nullopt;
        std::array<int, 3> out{};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& p = parts[i];
            if (p.empty() || !std::all_of(p.begin(), p.end(), list_digit)) return std::nullopt;
            // The year stands first in the dash form and last in the slash form and needs exactly
            // four digits; month and day take one or two. These lengths also keep atoi within the
            // range of an int.
            const std::size_t max_len = i == (sep == '-' ? 0 : 2) ? 4 : 2;
            const std::size_t min_len = i == (sep == '-' ? 0 : 2) ? 4 : 1;
            if (p.size() < min_len || p.size() > max_len) return std::nullopt;
            out[i] = std::atoi(p.c_str());
        }
        return out;
    };
    if (auto ymd = read_parts('-'); ymd && is_valid_date((*ymd)[0], (*ymd)[1], (*ymd)[2]))
        return CalendarDate{(*ymd)[0], (*ymd)[1], (*ymd)[2]};
    if (auto slash = read_parts('/')) {
        const auto& p = *slash;
        // The day-first reading wins when both are possible: 03/05/2024 is 3 May. 03/25/2024 has
        // no month 25, so the next line reads it as 25 March.
        if (is_valid_date(p[2], p[1], p[0])) return CalendarDate{p[2], p[1], p[0]};
        if (is_valid_date(p[2], p[0], p[1])) return CalendarDate{p[2], p[0], p[1]};
    }
    // Month names: the record reader's day-month-year forms read them the same way.
    if (auto parsed = parse_datetime_text(text)) return parsed->date();
    return std::nullopt;
}

std::optional<CalendarDate> parse_nearest_date_sort_value(std::string_view value) {
    std::string text(value);
    // Commas and line breaks both separate the dates of a cell.
    std::replace(text.begin(), text.end(), ',', '\n');
    std::optional<CalendarDate> earliest;
    for (const auto& raw : split(text, '\n')) {
        const std::string line = trim(raw);
        if (line.empty()) continue;
        // A piece made only of digits and plus signs, such as "+2", is skipped before any date
        // form is tried.
        if (std::all_of(line.begin(), line.end(), [](char c) { return c == '+' || list_digit(c); })) continue;
        // Read as the list shows it: slash dates month first, as the buyer
        // writes them; the filter's own forms after that.
        std::optional<CalendarDate> date;
        if (const auto shown = parse_datetime_text(line)) date = shown->date();
        else date = parse_date_filter_value(line);
        if (date && (!earliest || *date < *earliest)) earliest = date;
    }
    return earliest;
}

bool is_within_date_range(const Json& created_at, std::string_view from_text, std::string_view to_text) {
    const auto record = parse_datetime_text(created_at);
    const std::string from = trim(from_text);
    const std::string to = trim(to_text);
    const auto from_date = parse_date_filter_value(from);
    const auto to_date = parse_date_filter_value(to);
    // A bound that was typed but not understood fails every record, rather than counting as no
    // bound at all.
    if (!from.empty() && !from_date) return false;
    if (!to.empty() && !to_date) return false;
    if (!record) return from.empty() && to.empty();
    // The time of day is dropped, so a record from late on the last day is still inside the range.
    const CalendarDate day = record->date();
    if (from_date && day < *from_date) return false;
    if (to_date && day > *to_date) return false;
    return true;
}

ListSort sort_after_heading_click(const ListSort& current, std::string_view column) {
    // Any order other than "desc" turns to "desc", an empty one included.
    if (current.key == column) return {current.key, current.order == "desc" ? "asc" : "desc"};
    return {std::string(column), "asc"};
}

bool filter_matches_row(const Record& row, const ListFilter& filter, const std::set<std::string, std::less<>>& date_fields,
                        const std::vector<std::string>& all_fields, const FieldValueGetter& value_of,
                        std::string_view missing) {
    // A getter, when given, replaces the look-up in the row. Without one, a missing key or a row
    // that is no object reads as null.
    auto value = [&](std::string_view field) -> Json {
        if (value_of) return value_of(row, field);
        if (!row.is_object()) return Json();
        auto it = row.find(field);
        return it == row.end() ? Json() : *it;
    };
    const std::string field = trim(filter.field).empty() ? std::string(ALL_FIELDS_KEY) : filter.field;
    const std::string query = fold_case(trim(filter.query));
    const std::string from = trim(filter.from);
    const std::string to = trim(filter.to);

    // With a bound on a date field the query is not looked at; without bounds the same field is
    // searched as text.
    if (date_fields.contains(field) && (!from.empty() || !to.empty()))
        return is_within_date_range(value(field), from, to);
    if (query.empty()) return true;
    if (field == ALL_FIELDS_KEY) {
        std::string haystack;
        for (std::size_t i = 0; i < all_fields.size(); ++i) {
            // The fields are joined by one space, so a query can match across two neighbours: "12
            // red" finds a 12 followed by a field starting with red.
            if (i) haystack += ' ';
            haystack += display_value(value(all_fields[i]), missing);
        }
        return fold_case(haystack).find(query) != std::string::npos;
    }
    return fold_case(trim(display_value(value(field), missing))).find(query) != std::string::npos;
}

FilterInputState filter_input_state(std::string_view field, const std::set<std::string, std::less<>>& date_fields,
                                    const std::set<std::string, std::less<>>& range_fields) {
    const bool is_date = date_fields.contains(field);
    const bool is_range = range_fields.contains(field);
    // A range field takes both inputs whether or not it is also listed as a date field; a plain
    // field takes only the query.
    return {!is_date || is_range, is_date || is_range};
}

}  // namespace moravel
