/*
 * Decides which sample rows a list shows, how a row is tagged, what it adds to the quantity total
 * and what text its cells hold. A typed filter is trimmed and, for request numbers, rounded to
 * whole months on commit; an inactive one is reduced to none; samples_row_passes then requires a
 * row to match all the filters it is given. Query and row text are both case-folded before they
 * are compared. No function here keeps state between calls.
 */
#include "domain/samples/list_rules.h"

#include "core/list_helpers.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/samples/records.h"

#include <algorithm>
#include <cstdio>

namespace moravel::domain::samples {

namespace {

std::string row_field(const Record& row, std::string_view key) {
    auto it = row.find(key);
    if (it == row.end()) return {};
    return it->is_string() ? it->get<std::string>() : truthy_text(*it);
}

std::string iso_date(const CalendarDate& date) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date.year, date.month, date.day);
    return buffer;
}

int last_day_of_month(int year, int month) {
    // Counts down from 31 until the date is valid: February 2026 refuses 31, 30 and 29 and ends at
    // 28, which is not itself checked.
    int day = 31;
    while (day > 28 && !is_valid_date(year, month, day)) --day;
    return day;
}

// Year * 12 + month of a bound; none when the bound does not read.
std::optional<int> bound_month(std::string_view bound) {
    auto date = parse_date_filter_value(bound);
    if (!date) return std::nullopt;
    // Keeps months consecutive across a year's end: 2026-12 gives 24324 and 2027-01 gives 24325.
    return date->year * 12 + date->month;
}

}  // namespace

bool is_samples_date_field(std::string_view field) {
    return std::find(SAMPLES_DATE_FILTER_FIELDS.begin(), SAMPLES_DATE_FILTER_FIELDS.end(), field) !=
           SAMPLES_DATE_FILTER_FIELDS.end();
}

std::optional<SampleFilter> active_sample_filter(const SampleFilter& committed) {
    SampleFilter f{committed.field.empty() ? SAMPLES_ALL_FIELD : committed.field, trim(committed.query),
                   trim(committed.from), trim(committed.to)};
    if (is_samples_date_field(f.field)) {
        if (f.from.empty() && f.to.empty()) return std::nullopt;
        // A date field is matched by its bounds alone, so leftover query text is dropped and
        // cannot make two otherwise equal filters differ.
        f.query.clear();
        return f;
    }
    if (f.field == SAMPLES_MONTH_RANGE_FIELD) {
        if (f.query.empty() && f.from.empty() && f.to.empty()) return std::nullopt;
        return f;
    }
    if (f.query.empty()) return std::nullopt;
    f.from.clear();
    f.to.clear();
    return f;
}

SampleFilter commit_sample_filter(SampleFilter typed) {
    typed.query = trim(typed.query);
    typed.from = trim(typed.from);
    typed.to = trim(typed.to);
    if (typed.field != SAMPLES_MONTH_RANGE_FIELD) return typed;
    if (auto from = parse_date_filter_value(typed.from)) typed.from = iso_date({from->year, from->month, 1});
    // The last day depends on the year as well: 10 February 2026 becomes 2026-02-28.
    if (auto to = parse_date_filter_value(typed.to))
        typed.to = iso_date({to->year, to->month, last_day_of_month(to->year, to->month)});
    return typed;
}

std::string sample_request_month_of(const CalendarDate& date) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d%02d", date.year, date.month);
    return buffer;
}

SampleFilter default_sample_request_filter(const CalendarDate& today) {
    // The month goes in as query text with no bounds, so the row test looks for "202612" anywhere
    // in the request number instead of comparing months.
    return SampleFilter{SAMPLES_MONTH_RANGE_FIELD, sample_request_month_of(today), "", ""};
}

std::string sample_all_fields_text(const Record& row) {
    std::string text;
    for (const char* key : SAMPLES_COLUMNS) {
        if (!text.empty()) text += ' ';
        auto it = row.find(key);
        text += display_value(it == row.end() ? Json() : *it);
    }
    return fold_case(text);
}

bool samples_row_matches_filter(const Record& row, const SampleFilter& filter) {
    const std::string query = fold_case(trim(filter.query));
    const std::string from = trim(filter.from), to = trim(filter.to);
    if (filter.field == SAMPLES_MONTH_RANGE_FIELD && (!from.empty() || !to.empty())) {
        std::string key = sample_request_month_key(row_field(row, "request_number"));
        if (key.empty()) return false;
        // The same scale as bound_month: "202612" gives 2026 * 12 + 12 = 24324. The key must begin
        // with digits for both parts, since std::stoi throws on other text.
        int month = std::stoi(key.substr(0, 4)) * 12 + std::stoi(key.substr(4, 2));
        if (!from.empty()) {
            auto low = bound_month(from);
            // A bound that does not read as a date rejects the row; it is not treated as an open
            // end.
            if (!low || month < *low) return false;
        }
        if (!to.empty()) {
            auto high = bound_month(to);
            if (!high || month > *high) return false;
        }
        // With a query as well, the row goes on to the text search below and must pass both tests.
        if (query.empty()) return true;
    } else if (is_samples_date_field(filter.field) && (!from.empty() || !to.empty())) {
        auto it = row.find(filter.field);
        // The query has no say here, once a date field has a bound.
        return is_within_date_range(it == row.end() ? Json("") : *it, from, to);
    }
    if (query.empty()) return true;
    if (filter.field == SAMPLES_ALL_FIELD) return sample_all_fields_text(row).find(query) != std::string::npos;
    // Taken from the formatter, as in sample_cell_text, so the search sees what the cell shows.
    if (filter.field == "pic_summary")
        return fold_case(format_sample_pic_summary(row)).find(query) != std::string::npos;
    auto it = row.find(filter.field);
    return fold_case(trim(display_value(it == row.end() ? Json() : *it))).find(query) != std::string::npos;
}

bool samples_row_passes(const Record& row, const std::vector<SampleFilter>& filters, bool hide_done) {
    if (hide_done && is_sample_product_done(row)) return false;
    // With no filters this is true, so only hide_done can drop the row.
    return std::all_of(filters.begin(), filters.end(),
                       [&](const SampleFilter& f) { return samples_row_matches_filter(row, f); });
}

SampleRowTag sample_row_tag(const Record& row, const CalendarDate& today) {
    if (is_sample_overdue(row, today)) return SampleRowTag::overdue;
    if (is_sample_product_done(row)) return SampleRowTag::done;
    return SampleRowTag::none;
}

double sample_row_total_quantity(const Record& row) {
    std::string total = trim(row_field(row, "total_quantity"));
    // A stored total that is not blank wins; the quantity lines are added up only without one.
    if (!total.empty()) return parse_sample_quantity_number(total);
    std::string computed = calculate_sample_quantity_total(split_sample_multiline_field(row_field(row, "quantity")));
    return parse_sample_quantity_number(computed);
}

std::string sample_cell_text(const Record& row, std::string_view column) {
    if (column == "pic_summary") return format_sample_pic_summary(row);
    if (column == "quantity") return display_value(format_sample_quantity_display(row_field(row, "quantity")));
    auto it = row.find(column);
    return display_value(it == row.end() ? Json() : *it);
}

}  // namespace moravel::domain::samples
