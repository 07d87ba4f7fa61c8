/*
 * Turns what the booking window holds into a booking to send, or into the key of the first
 * refusal. Each order becomes an entry whose cell texts are cleaned when typed, brought in step
 * with their pair and finally read back as numbers for the payload. The payload relies on the row
 * checks and the sampling plan of the neighbouring modules. For an edit, the finished payload is
 * compared with the opened record to list the changed fields. The functions keep no state between
 * calls, so the caller owns the entries and the form.
 */
#include "domain/quality/booking_form.h"

#include "core/number_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/text_catalog.h"
#include "domain/quality/booking.h"
#include "domain/quality/records.h"
#include "domain/quality/sampling.h"
#include "domain/quality/tab.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace moravel::quality {

namespace {

// Fields compared for an edit. Totals and sampling values such as `total_qty`, `code_letter` and
// `sample_size` are not in the list, so a change in them yields no edit of its own.
constexpr std::string_view BOOKING_EDIT_FIELDS[] = {
    "inspection_type", "status",     "booking_date", "inspection_date", "factory_code", "factory_name", "buyer",
    "style_group",     "inspection_level", "aql_value", "result", "season", "image_path", "image_style"};
// `production_record_id` is absent because it is what pairs a sent line with its stored one.
constexpr std::string_view LINE_EDIT_FIELDS[] = {"production_order", "po_number",      "style",          "color",
                                                 "season",           "image_path",     "order_qty",      "inspection_qty",
                                                 "sewing_qty",       "packing_qty",    "sewing_percent", "packing_percent"};

// The key is copied into a string first because a string_view need not end in a null character,
// which `c_str()` guarantees.
std::string text_of(const Json& record, std::string_view key) {
    return trim(qa_field_text(record, std::string(key).c_str()));
}

// A quantity or percentage text as a number ("," and "%" left out); none when it is no number.
std::optional<double> read_number(std::string_view text) {
    // "1,200" is read as 1200 and "45%" as 45. Infinite and not-a-number results count as no
    // number.
    std::string kept;
    for (char c : text)
        if (c != ',' && c != '%') kept += c;
    auto number = parse_decimal(trim(kept));
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

bool is_percent(std::string_view field) { return field == "sewing_percent" || field == "packing_percent"; }

// A blank text stays blank, so progress nobody entered remains distinct from an entered 0.
std::string number_or_empty(const std::string& text) {
    return trim(text).empty() ? std::string() : _number_text(Json(text));
}

// Builds a fresh result whose payload is empty, so a refusal never carries a half-built booking.
QaBookingCheck refused(std::string key, Record values = Record::object()) {
    QaBookingCheck check;
    check.refusal_key = std::move(key);
    check.values = std::move(values);
    return check;
}

}  // namespace

// Returns a reference, so a missing field needs the static empty string to refer to. The reference
// to a present cell lasts as long as that cell does.
const std::string& QaProgressEntry::cell(std::string_view field) const {
    static const std::string empty;
    auto it = cells.find(field);
    return it == cells.end() ? empty : it->second;
}

// A row that is not an object becomes an empty one, giving five blank cells. The loop skips
// `inspection_qty`, since copying it again would overwrite the fallback to the order quantity.
QaProgressEntry qa_progress_entry(const Record& row) {
    QaProgressEntry entry;
    entry.row = row.is_object() ? row : Record::object();
    std::string inspection = text_of(entry.row, "inspection_qty");
    entry.cells["inspection_qty"] = inspection.empty() ? text_of(entry.row, "order_qty") : inspection;
    for (std::string_view field : QA_PROGRESS_FIELDS)
        if (field != "inspection_qty") entry.cells[std::string(field)] = text_of(entry.row, field);
    return entry;
}

// The negative test comes before the percentage cap, so "-5" gives an empty text in every field.
// "120%" becomes "100" in a percentage field, while a quantity field keeps 120.
std::string qa_committed_progress_text(std::string_view field, std::string_view typed) {
    const std::string text = trim(typed);
    if (text.empty()) return {};
    std::optional<double> number = read_number(text);
    if (!number) return "0";
    if (*number < 0) return {};
    if (is_percent(field) && *number > 100) return "100";
    return _number_text(*number);
}

// With an inspection quantity of 200, a sewing quantity of 50 sets 25 percent, and 25 percent sets
// a quantity of 50. A base of 0 empties the counterpart instead of dividing by zero.
void qa_bring_progress_in_step(QaProgressEntry& entry, std::string_view field) {
    const double base = _number(Json(entry.cell("inspection_qty")));
    auto percent_of = [&](const std::string& quantity) {
        return base == 0 ? std::string() : _number_text(_number(Json(quantity)) / base * 100.0);
    };
    auto quantity_of = [&](const std::string& percent) {
        return base == 0 ? std::string() : _number_text(base * _number(Json(percent)) / 100.0);
    };
    // A change to a sewing or packing cell touches only its own pair. A changed inspection
    // quantity keeps both entered quantities and recomputes both percentages, leaving a percentage
    // blank where its quantity is blank.
    for (const char* pair : {"sewing", "packing"}) {
        const std::string qty = std::string(pair) + "_qty", percent = std::string(pair) + "_percent";
        if (field == qty) entry.cells[percent] = percent_of(entry.cell(qty));
        else if (field == percent) entry.cells[qty] = quantity_of(entry.cell(percent));
        else if (field == "inspection_qty")
            entry.cells[percent] = trim(entry.cell(qty)).empty() ? std::string() : percent_of(entry.cell(qty));
    }
}

std::string qa_progress_total_text(const std::vector<QaProgressEntry>& entries) {
    double total = 0;
    for (const auto& entry : entries) total += _number(Json(entry.cell("inspection_qty")));
    return _number_text(total);
}

// The text is trimmed and then tried in two forms; days that do not exist, such as 30 February,
// are refused in both.
std::optional<CalendarDate> qa_booking_date(std::string_view text) {
    const std::string t = trim(text);
    auto digits = [&](std::size_t from, std::size_t count) -> std::optional<int> {
        if (from + count > t.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (t[i] < '0' || t[i] > '9') return std::nullopt;
            value = value * 10 + (t[i] - '0');
        }
        return value;
    };
    // "5-Mar-2026" also has ten characters, but its fifth is "r", so the hyphen positions are what
    // tell the two forms apart. A text with this shape is not tried as the other form when its
    // digits fail.
    if (t.size() == 10 && t[4] == '-' && t[7] == '-') {
        auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
        if (y && m && d && is_valid_date(*y, *m, *d)) return CalendarDate{*y, *m, *d};
        return std::nullopt;
    }
    // The picker's form: day without a leading zero, three-letter month, four-digit year.
    auto parts = split(t, '-');
    if (parts.size() != 3 || parts[0].empty() || parts[0].size() > 2 || parts[1].size() != 3 || parts[2].size() != 4)
        return std::nullopt;
    // Month names are compared in lower case, so "MAR" and "Mar" both give 3. An unknown name
    // leaves `m` at 0, which is refused below.
    static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    const std::string month = to_lower_ascii(parts[1]);
    int m = 0;
    for (int i = 0; i < 12; ++i)
        if (month == months[i]) m = i + 1;
    int d = 0, y = 0;
    for (char c : parts[0]) {
        if (c < '0' || c > '9') return std::nullopt;
        d = d * 10 + (c - '0');
    }
    for (char c : parts[2]) {
        if (c < '0' || c > '9') return std::nullopt;
        y = y * 10 + (c - '0');
    }
    if (!m || !is_valid_date(y, m, d)) return std::nullopt;
    return CalendarDate{y, m, d};
}

// Zero padding gives each part a fixed width, so 5 March 2026 becomes 2026-03-05 and such texts
// sort in date order.
std::string qa_iso_date(const CalendarDate& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

// Both date forms lead to the same digits: "5-Mar-2026" and "2026-03-05" give 20260305. An
// unfinished text such as "5-Mar" shows as "5Mar", so the preview can follow the typing.
std::string qa_report_number_preview(std::string_view style_group, std::string_view factory_code,
                                     std::string_view booking_date_text) {
    std::string date;
    if (auto day = qa_booking_date(booking_date_text)) {
        for (char c : qa_iso_date(*day))
            if (c != '-') date += c;
    } else {
        for (char c : trim(booking_date_text))
            if (c != '-') date += c;
    }
    std::vector<std::string> parts;
    for (std::string part : {trim(style_group), trim(factory_code), date})
        if (!part.empty()) parts.push_back(std::move(part));
    return join(parts, "-");
}

// Checks run from the whole booking to the single line: row rules, factory, dates, then each
// order's numbers. The first failure returns at once, and the payload is assembled only after
// every line has passed.
QaBookingCheck qa_booking_payload(const QaBookingForm& form) {
    std::vector<Record> rows;
    for (const auto& entry : form.entries) rows.push_back(entry.row);
    QaBookingRowsCheck rows_check = validate_inspection_booking_rows(rows);
    if (!rows_check.valid) return refused(rows_check.message_key, rows_check.values);

    const std::string factory_name = trim(form.factory_name);
    std::string factory_code;
    // The code is looked up by the trimmed name. In an edit, the opened record's code stands in
    // when the name is not among the loaded factories or its code is blank.
    if (auto it = form.factory_codes.find(factory_name); it != form.factory_codes.end()) factory_code = trim(it->second);
    if (factory_code.empty() && form.opened) factory_code = text_of(*form.opened, "factory_code");
    if (factory_name.empty() || factory_code.empty()) return refused("qa_factory_required");

    // Both texts must parse before they can be compared. An inspection on the booking day itself
    // is allowed.
    auto booking = qa_booking_date(form.booking_date), inspection = qa_booking_date(form.inspection_date);
    if (!booking || !inspection) return refused("qa_date_invalid");
    if (*inspection < *booking) return refused("qa_inspection_date_warning");

    Json lines = Json::array();
    double total = 0;
    std::vector<std::string> seasons;
    for (const auto& entry : form.entries) {
        const double qty = _number(Json(entry.cell("inspection_qty")));
        // Written as a negated comparison so that a value that is not a number is refused along
        // with zero and negatives.
        if (!(qty > 0)) return refused("qa_qty_required");
        // "1.200" typed for 1,200 reads 1.2: a lot is counted in whole pieces.
        if (qty != std::floor(qty)) {
            // The refusal names the order by its PO number, or by its production order when that
            // is blank.
            std::string po = text_of(entry.row, "po_number");
            if (po.empty()) po = text_of(entry.row, "production_order");
            return refused("qa_qty_whole", Record{{"po", po}, {"qty", entry.cell("inspection_qty")}});
        }
        // Typed percentages are capped when committed, but derived ones are not: a sewing quantity
        // of 300 on a base of 200 gives 150 percent and is refused here.
        for (const char* percent : {"sewing_percent", "packing_percent"}) {
            const double value = _number(Json(entry.cell(percent)));
            if (value < 0 || value > 100) return refused("qa_percent_range");
        }
        Record line = Record::object();
        line["production_record_id"] = text_of(entry.row, "record_id");
        for (const char* key : {"production_order", "po_number", "color", "season", "image_path"})
            line[key] = text_of(entry.row, key);
        std::string style = text_of(entry.row, "style");
        if (style.empty()) style = text_of(entry.row, "style_code");
        line["style"] = normalize_style_identifier(Json(style));
        line["order_qty"] = _number_text(entry.row.value("order_qty", Json("")));
        line["inspection_qty"] = _number_text(qty);
        for (const char* key : {"sewing_qty", "sewing_percent", "packing_qty", "packing_percent"})
            line[key] = number_or_empty(entry.cell(key));
        // Each season is kept once, in the order of its first line; the booking stores them joined
        // by line breaks.
        const std::string season = text_of(entry.row, "season");
        if (!season.empty() && std::find(seasons.begin(), seasons.end(), season) == seasons.end())
            seasons.push_back(season);
        total += qty;
        lines.push_back(std::move(line));
    }
    // The sampling plan is drawn for the total of all lines, so the orders are sampled as one lot.
    // The total is above zero here, because an empty selection and any line without a positive
    // quantity were refused earlier.
    Record plan = qa_sampling_plan(Json(total), form.inspection_level, form.aql_value);

    // An edit keeps the report number, creation time and creator of the opened record and takes
    // status and result from the form. A new booking starts as Booked with an empty result, and
    // its payload has no report number.
    const bool edit = form.opened.has_value();
    Record payload = Record::object();
    payload["inspection_id"] = form.inspection_id;
    if (edit) payload["report_number"] = text_of(*form.opened, "report_number");
    payload["inspection_type"] = form.inspection_type;
    payload["status"] = edit ? form.status : std::string("Booked");
    payload["booking_date"] = qa_iso_date(*booking);
    payload["inspection_date"] = qa_iso_date(*inspection);
    payload["factory_code"] = factory_code;
    payload["factory_name"] = factory_name;
    payload["buyer"] = trim(form.buyer);
    payload["style_group"] = form.style_group;
    // The lines are moved out here, so `lines` must not be read after this point.
    payload["production_orders"] = std::move(lines);
    payload["total_qty"] = _number_text(total);
    payload["aql_standard"] = QA_AQL_STANDARD;
    payload["aql_plan_version"] = QA_AQL_PLAN_VERSION;
    payload["inspection_level"] = form.inspection_level;
    payload["aql_value"] = form.aql_value;
    payload["code_letter"] = plan["code_letter"];
    payload["sample_size"] = _number_text(plan["sample_size"].get<double>());
    payload["accept"] = std::to_string(plan["accept"].get<int>());
    payload["reject"] = std::to_string(plan["reject"].get<int>());
    payload["result"] = edit ? form.result : std::string();
    payload["created_at"] = edit ? text_of(*form.opened, "created_at") : form.now;
    // Set on every save; the inspection type rule uses this stamp to find the latest Final or
    // Re-Final.
    payload["updated_at"] = form.now;
    payload["created_by"] = edit ? text_of(*form.opened, "created_by") : form.created_by;
    payload["season"] = join(seasons, "\n");
    QaBookingCheck check;
    check.payload = std::move(payload);
    return check;
}

// Keys not in this table go on to the booking rules' own texts, so one call serves refusals from
// both places. The values fill the named places, such as {qty} and {po}.
std::string qa_booking_form_text(std::string_view key, const Json& values) {
    static const std::map<std::string, std::string, std::less<>> texts = {
        {"qa_factory_required", "Please select a factory with a factory code."},
        {"qa_date_invalid", "Please use YYYY-MM-DD for booking and inspection dates."},
        {"qa_inspection_date_warning", "Inspection date cannot be before booking date."},
        {"qa_qty_required", "Inspection Qty must be greater than zero for every PO."},
        {"qa_qty_whole", "Inspection Qty must be a whole number of pieces: {qty} for PO {po}."},
        {"qa_percent_range", "Sewing and packing percentages must be between 0 and 100."},
    };
    auto it = texts.find(key);
    if (it == texts.end()) return qa_booking_message_text(key, values);
    TextValues named;
    if (values.is_object())
        for (const auto& [name, value] : values.items()) named.emplace_back(name, TextValue(value));
    return format_text(it->second, named);
}

// Texts are compared trimmed, so a difference in outer blanks alone is no edit. Each edit holds
// its path, the stored value or null when the field was absent, the new value and a label.
RecordEdits qa_booking_edits(const Record& opened, const Record& payload,
                             const std::map<std::string, std::string, std::less<>>& labels) {
    auto label_of = [&](std::string_view field) {
        auto it = labels.find(field);
        return it == labels.end() ? qa_field_label_fallback(field) : it->second;
    };
    RecordEdits edits;
    for (std::string_view field : BOOKING_EDIT_FIELDS) {
        const std::string key(field);
        // A field the payload does not carry is left alone rather than treated as cleared.
        if (!payload.contains(key)) continue;
        if (text_of(payload, field) == text_of(opened, field)) continue;
        edits.cells.push_back({Json::array({key}), opened.value(key, Json()), payload[key], label_of(field)});
    }
    // An opened record without lines is read as having an empty list, so no line finds a partner
    // and only booking fields are reported.
    const Json& stored_lines = opened.contains("production_orders") ? opened["production_orders"] : Json::array();
    if (!payload.contains("production_orders") || !stored_lines.is_array()) return edits;
    for (const auto& line : payload["production_orders"]) {
        const std::string id = text_of(line, "production_record_id");
        auto stored = std::find_if(stored_lines.begin(), stored_lines.end(), [&](const Json& candidate) {
            return candidate.is_object() && text_of(candidate, "production_record_id") == id;
        });
        // Only lines found in the opened record are compared; one with a blank or unmatched id
        // adds no edit.
        if (id.empty() || stored == stored_lines.end()) continue;
        for (std::string_view field : LINE_EDIT_FIELDS) {
            const std::string key(field);
            if (!line.contains(key) || text_of(line, field) == text_of(*stored, field)) continue;
            // The path names the line by its production order id instead of its position, so it
            // does not depend on the order of the stored lines.
            Json step = Json{{"match", Json{{"production_record_id", id}}}};
            edits.cells.push_back({Json::array({"production_orders", step, key}), stored->value(key, Json()), line[key],
                                   label_of(field) + " (" + text_of(line, "po_number") + ")"});
        }
    }
    return edits;
}

}  // namespace moravel::quality
