/*
 * Defines the fields of a production order and turns loose input into the stored form, in which
 * each field is present as trimmed text. Normalising settles ids and dates first, then the batch
 * totals, which can replace order figures, and last the balance and cartons computed from them.
 * The ex-factory schedule lives inside the order as JSON text, and a good part of the code reads,
 * writes and sums its batches. Plain schedule text is summed in place and other text goes through
 * the parser, and both ways must give the same totals. Field lists are built at first use and
 * shared afterwards.
 */
#include "domain/production/record.h"

#include "core/ids.h"
#include "core/json_records.h"
#include "core/json_scan.h"
#include "core/number_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <unordered_map>

namespace moravel::domain::production {

// The order here is the key order of a normalised order, whose slots are found by position in this
// list. A payload key that is not listed is dropped there. Each name must appear once, because the
// record is filled without looking for duplicates.
const std::vector<std::string>& PRODUCTION_ORDER_FIELDS() {
    static const std::vector<std::string> fields = {
        "record_id", "source_type", "source_order_id", "source_item_key", "image_path", "created_at",
        "production_order", "factory", "mr_pic", "buyer", "style", "parent", "season", "po_number", "dept_number",
        "store_number", "po_date", "po_time", "ship_date", "cancel_date", "ex_fty_date_plan", "actual_ex_fty",
        "color", "size_range", "size_scale", "order_qty", "ship_qty", "status", "over_short_ship_qty",
        "over_short_ship_percent", "final_inspection_date", "actual_cut_qty", "carton_qty", "odd_carton_qty",
        "unit_per_carton", "carton_dimension", "odd_carton_dimension", "cbm", "net_weight", "gross_weight",
        "color_quantity_json", "ex_factory_schedule_json", "updated_at", "latest_user", "notes", "materials_json"};
    return fields;
}

// Any status outside this list is stored as "draft".
const std::vector<std::string>& PRODUCTION_STATUS_OPTIONS() {
    static const std::vector<std::string> options = {"draft", "checking", "approved", "shipped", "closed"};
    return options;
}

// The same two texts that recalculate_production_packing chooses between for the odd carton.
const std::vector<std::string>& PRODUCTION_CARTON_DIMENSION_OPTIONS() {
    static const std::vector<std::string> options = {CARTON_DIMENSION_FULL, CARTON_DIMENSION_SMALL};
    return options;
}

// The schedule writers handle the first column by hand as the batch number and start their loops
// at 1, so `batch_no` has to stay in front.
const std::vector<std::string>& PRODUCTION_EX_FACTORY_SCHEDULE_COLUMNS() {
    static const std::vector<std::string> columns(PRODUCTION_EX_FACTORY_SCHEDULE_COLUMN_NAMES.begin(),
                                                  PRODUCTION_EX_FACTORY_SCHEDULE_COLUMN_NAMES.end());
    return columns;
}

// A position in this list is also the position in the batch sums and in ProductionBatchFigures, so
// the lists must agree in order and length.
const std::vector<std::string>& PRODUCTION_EX_FACTORY_SCHEDULE_NUMERIC_KEYS() {
    static const std::vector<std::string> keys(PRODUCTION_EX_FACTORY_SCHEDULE_NUMERIC_NAMES.begin(),
                                               PRODUCTION_EX_FACTORY_SCHEDULE_NUMERIC_NAMES.end());
    return keys;
}

// `unit_per_carton` is among them, so copying shared values to another order can change its
// cartons; apply_production_shared_fields recomputes them for that reason.
const std::vector<std::string>& PRODUCTION_STYLE_SEASON_SHARED_KEYS() {
    static const std::vector<std::string> keys = {"mr_pic", "factory", "unit_per_carton"};
    return keys;
}

// An entry with an empty third part has no translation key and shows its English label in any
// language. Some entries, such as `select_flag` and `fabric_weight`, are columns without a stored
// field in PRODUCTION_ORDER_FIELDS.
const std::vector<ProductionFieldLabel>& PRODUCTION_FIELD_LABELS() {
    static const std::vector<ProductionFieldLabel> labels = {
        {"select_flag", "Export", "tree_export"},
        {"created_at", "Create Time", "create_time_column"},
        {"production_order", "Production Order", "production_order_column"},
        {"factory", "Factory", "production_factory_column"},
        {"mr_pic", "MR P.I.C", "production_mr_pic_column"},
        {"buyer", "Buyer", "production_buyer_column"},
        {"style", "Style", "samples_style_column"},
        {"parent", "Parent", "production_parent_column"},
        {"season", "Season", "production_season_column"},
        {"po_number", "PO Number", "production_po_number_column"},
        {"dept_number", "Dept Number", "production_dept_number_column"},
        {"store_number", "Store", "production_store_column"},
        {"po_date", "PO date", "production_po_date_column"},
        {"po_time", "PO time", "production_po_time_column"},
        {"ship_date", "Ship date (IHD)", "production_ship_date_column"},
        {"cancel_date", "Cancel date", "production_cancel_date_column"},
        {"ex_fty_date_plan", "Ex-fty date plan", "production_ex_fty_date_plan_column"},
        {"actual_ex_fty", "ACTUAL EX-FTY", "production_actual_ex_fty_column"},
        {"color", "Color", "samples_color_column"},
        {"size_range", "Size Range", "production_size_range_column"},
        {"size_scale", "Size Scale", "production_size_scale_column"},
        {"order_qty", "Order Qty", "production_order_qty_column"},
        {"ship_qty", "Ship Qty", "production_ship_qty_column"},
        {"status", "Status", "status"},
        {"over_short_ship_qty", "Over/Short ship qty", "production_over_short_ship_qty_column"},
        {"over_short_ship_percent", "Over/Short ship %", "production_over_short_ship_percent_column"},
        {"final_inspection_date", "Final inspection date", "production_final_inspection_date_column"},
        {"fabric_weight", "Fabric weight", ""},
        {"fabric_weight_uom", "Fabric Weight UOM", ""},
        {"actual_cut_qty", "Actual Cut Qty", ""},
        {"carton_qty", "Carton Qty", "production_carton_qty_column"},
        {"odd_carton_qty", "ODD CARTON QTY", "production_odd_carton_qty_column"},
        {"unit_per_carton", "Unit per carton", "production_unit_per_carton_column"},
        {"carton_dimension", "Carton dimension", "production_carton_dimension_column"},
        {"odd_carton_dimension", "ODD carton dimension", "production_odd_carton_dimension_column"},
        {"cbm", "CBM", "production_cbm_column"},
        {"net_weight", "Net weight", "production_net_weight_column"},
        {"gross_weight", "Gross weight", "production_gross_weight_column"},
        {"updated_at", "Revised time", "revised_time_column"},
        {"latest_user", "Latest User", "latest_user_column"},
    };
    return labels;
}

namespace {

// Gives null for an unknown key; both label functions then fall back to the key itself.
const ProductionFieldLabel* find_label(std::string_view key) {
    for (const auto& label : PRODUCTION_FIELD_LABELS())
        if (label.key == key) return &label;
    return nullptr;
}

std::string text_of(const Json& value) { return trim(truthy_text(value)); }

// A missing key and a blank value read the same, so callers test for empty only.
std::string field_text(const Record& row, const std::string& key) {
    auto it = row.find(key);
    return it == row.end() ? std::string() : text_of(*it);
}

bool has_digit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ---- dates --------------------------------------------------------------------------------

// Reads 1 to `max` digits (exactly `max` when `exact`) at `at`.
bool read_number(std::string_view text, std::size_t& at, int max, bool exact, int& out) {
    // The cap on digits keeps the value far from overflow. For a two-digit part, "2025" yields 20
    // and leaves "25", which then fails against the next separator. The position may have moved
    // when this fails, so a caller must give up on the pattern.
    std::size_t start = at;
    int value = 0;
    while (at < text.size() && at - start < static_cast<std::size_t>(max) && text[at] >= '0' && text[at] <= '9')
        value = value * 10 + (text[at++] - '0');
    std::size_t count = at - start;
    if (count == 0 || (exact && count != static_cast<std::size_t>(max))) return false;
    out = value;
    return true;
}

constexpr std::array<const char*, 12> MONTH_NAMES = {"january", "february", "march",     "april",
                                                     "may",     "june",     "july",      "august",
                                                     "september", "october", "november", "december"};

// The comparison ignores case. In the short form only the first three letters are consumed, so
// "September" leaves "tember" behind and the pattern with the full name is needed for it.
bool read_month_name(std::string_view text, std::size_t& at, bool full, int& out) {
    std::string rest = to_lower_ascii(text.substr(at));
    for (std::size_t m = 0; m < MONTH_NAMES.size(); ++m) {
        std::string name = full ? MONTH_NAMES[m] : std::string(MONTH_NAMES[m]).substr(0, 3);
        if (rest.rfind(name, 0) == 0) {
            at += name.size();
            out = static_cast<int>(m) + 1;
            return true;
        }
    }
    return false;
}

bool read_literal(std::string_view text, std::size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

// One pattern of the forms below: Y (four-digit year), y (two-digit year),
// m, d (one or two digits), b (month abbreviation), B (month name).
std::optional<std::chrono::year_month_day> read_pattern(std::string_view text, std::string_view pattern) {
    int year = 0, month = 0, day = 0;
    std::size_t at = 0;
    for (char p : pattern) {
        bool ok = true;
        switch (p) {
            case 'Y': ok = read_number(text, at, 4, true, year); break;
            case 'y':
                ok = read_number(text, at, 2, true, year);
                // Two-digit years split at 69: 68 becomes 2068 and 69 becomes 1969.
                year += year < 69 ? 2000 : 1900;
                break;
            case 'm': ok = read_number(text, at, 2, false, month); break;
            case 'd': ok = read_number(text, at, 2, false, day); break;
            case 'b': ok = read_month_name(text, at, false, month); break;
            case 'B': ok = read_month_name(text, at, true, month); break;
            default: ok = read_literal(text, at, p);
        }
        if (!ok) return std::nullopt;
    }
    // The whole text must be used up, so a date followed by a time does not match.
    if (at != text.size()) return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                     std::chrono::day(static_cast<unsigned>(day))};
    // Turns away dates that do not exist, such as 31 February, month 13 or day 0.
    if (!date.ok()) return std::nullopt;
    return date;
}

}  // namespace

std::string production_field_english_label(std::string_view key) {
    const auto* label = find_label(key);
    return label ? label->label : std::string(key);
}

std::string production_field_label(std::string_view key, const std::function<std::string(std::string_view)>& t) {
    const auto* label = find_label(key);
    if (!label) return std::string(key);
    // The translation is asked for only when the entry has a key and a translator was passed;
    // otherwise the English label stands.
    if (!label->text_key.empty() && t) return t(label->text_key);
    return label->label;
}

// ---- number and date texts ----------------------------------------------------------------

double production_float_of_text(std::string_view given) {
    std::string text = trim(given);
    // "1,250" reads as 1250 and "12.5%" as 12.5, not as 0.125.
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ',' || c == '%'; }), text.end());
    // Trimmed again because taking the sign out of "5 %" leaves a trailing blank. Text that does
    // not parse gives 0, so a caller that must tell it from a real zero has to look at the text.
    auto number = parse_decimal(trim(text));
    return number ? *number : 0.0;
}

// Numbers and booleans are taken directly; everything else goes through its text.
double production_float_value(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    return production_float_of_text(json_text(value));
}

// At most four decimals, without trailing zeros: 12.34567 gives "12.3457" and 2.5 gives "2.5". NaN
// and infinity give "0", so the stored text can be read back as a number.
std::string production_format_number(double value) {
    if (!std::isfinite(value)) return "0";
    // A whole number (most quantities) is its digits: what the rounding below gives it, without the texts.
    if (std::fabs(value) < 1e15 && value == std::trunc(value)) return std::to_string(static_cast<long long>(value));
    std::string fixed = fixed_decimal_text(value, 4);
    double rounded = parse_decimal(fixed).value_or(value);
    double whole = std::round(rounded);
    // Rounding can produce a whole number: 2.99996 becomes "3.0000" and is written as "3".
    if (std::fabs(rounded - whole) < 1e-9) {
        std::string text = fixed_decimal_text(whole, 0);
        // A tiny negative value rounds to minus zero, which would otherwise be stored with its
        // sign.
        return text == "-0" ? "0" : text;
    }
    while (!fixed.empty() && fixed.back() == '0') fixed.pop_back();
    if (!fixed.empty() && fixed.back() == '.') fixed.pop_back();
    return fixed;
}

// The same rounding as production_format_number, kept as a number for a cell instead of a text.
double production_excel_number(const Json& value) {
    double rounded = parse_decimal(fixed_decimal_text(production_float_value(value), 4)).value_or(0.0);
    // Also turns minus zero into plain zero.
    if (std::fabs(rounded) < 1e-9) return 0.0;
    double whole = std::round(rounded);
    if (std::fabs(rounded - whole) < 1e-9) return whole;
    return rounded;
}

std::string production_number_text(const Json& value) {
    std::string text = trim(json_text(value));
    if (text.empty()) return "";
    // A text is read as the text it is, not written out a second time.
    double number = value.is_string() ? production_float_of_text(text) : production_float_value(value);
    // Separates a real zero from text without a figure: "0" stays "0", while "n/a" becomes empty.
    if (number == 0.0 && !has_digit(text)) return "";
    return production_format_number(number);
}

std::string production_date_text(const Json& value) {
    std::string text = trim(json_text(value));
    // Both texts stand for an empty date. Anything else is kept as written, without a check that
    // it is a date.
    if (text == "00:00:00" || text == "0") return "";
    return text;
}

std::string production_text(const Json& value) { return value.is_null() ? std::string() : trim(json_text(value)); }

// The first pattern that fits wins. "03/04/2025" is therefore 4 March, while "25/12/2025" fails as
// month 25 and is then read as 25 December.
std::optional<std::chrono::year_month_day> production_parse_date(std::string_view value) {
    std::string text = trim(value);
    if (text.empty()) return std::nullopt;
    // Month first before day first, as the buyer's documents write them.
    for (std::string_view pattern : {"Y-m-d", "m/d/Y", "m/d/y", "d/m/Y", "d/m/y", "d-b-Y", "d-B-Y"})
        if (auto date = read_pattern(text, pattern)) return date;
    return std::nullopt;
}

// Expects a valid date with a year of at most four digits; the text is then ten characters long
// and fits the buffer.
std::string production_date_iso(const std::chrono::year_month_day& date) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return buffer;
}

// Returns one of the given texts, not a reformatted date. When none of them starts with a date,
// the last non-blank text is returned, so a remark is not lost.
std::string production_latest_date_text(const std::vector<std::string>& values) {
    std::string latest_text, last;
    std::optional<std::chrono::year_month_day> latest;
    for (const auto& value : values) {
        std::string text = trim(value);
        if (text.empty()) continue;
        last = text;
        // Only the first ten characters are read as a date, so "2025-03-01 10:00" takes part and
        // is returned with its time.
        auto date = text.size() >= 10 ? read_pattern(std::string_view(text).substr(0, 10), "Y-m-d") : std::nullopt;
        // Strictly later, so the first of two equal dates keeps its text.
        if (date && (!latest || *date > *latest)) {
            latest = date;
            latest_text = text;
        }
    }
    return latest ? latest_text : last;
}

// "AB123 NAVY" is keyed by "AB123", because its first word has both a letter and a digit. "POLO
// 123" has no digit in the first word and is keyed by the whole text.
std::string production_shipment_style_key(std::string_view value) {
    std::string text = collapse_whitespace(trim(value));
    if (text.empty()) return "";
    // Without a blank the search finds nothing and the whole text is taken as the first word. The
    // letter and digit tests run on the normalised word.
    std::string first = normalize_style_text(text.substr(0, text.find(' ')));
    bool letter = std::any_of(first.begin(), first.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    bool digit = has_digit(first);
    return letter && digit ? first : normalize_style_text(text);
}

std::string production_shipment_color_key(std::string_view value) {
    std::string text = collapse_whitespace(trim(value));
    if (text.empty()) return "";
    // A closing bracket at the end takes its last bracketed part with it: "Navy Blue (NB1)"
    // becomes "navy blue". Brackets in the middle of a colour stay.
    if (text.back() == ')') {
        std::size_t open = text.rfind('(');
        if (open != std::string::npos) text = trim(text.substr(0, open));
    }
    return collapse_whitespace(to_lower_text(text));
}

// ---- the record ---------------------------------------------------------------------------

Record default_production_order_payload() {
    // The id and the times stay blank here and are filled when the row is normalised.
    Record row = Record::object();
    for (const auto& field : PRODUCTION_ORDER_FIELDS()) row[field] = "";
    row["status"] = "draft";
    return row;
}

std::string production_ex_fty_plan_from_ihd(std::string_view ship_date) {
    auto date = production_parse_date(ship_date);
    if (!date) return "";
    // Counted in days, so month and year borders take care of themselves: "2025-03-01" gives
    // "2025-01-20". A ship date that cannot be read gives an empty plan.
    return production_date_iso(std::chrono::year_month_day{std::chrono::sys_days(*date) - std::chrono::days(40)});
}

// 190 shipped of 200 ordered gives "-10" and "-5%". With both quantities zero the stored values
// are left alone, and with nothing ordered only the percentage is left, since it would divide by
// zero.
void recalculate_production_balance(Record& row) {
    double ordered = production_float_value(row.value("order_qty", Json()));
    double shipped = production_float_value(row.value("ship_qty", Json()));
    if (ordered == 0.0 && shipped == 0.0) return;
    row["over_short_ship_qty"] = production_format_number(shipped - ordered);
    if (ordered != 0.0)
        row["over_short_ship_percent"] = production_format_number((shipped - ordered) / ordered * 100.0) + "%";
}

// 100 units at 24 a carton make 4 full cartons and 4 odd units, which go in the small carton; 110
// units leave 14, at least half a carton, and take the full size. Without a positive quantity and
// units per carton it returns early, which keeps carton figures already in the row.
void recalculate_production_packing(Record& row) {
    double shipped = production_float_value(row.value("ship_qty", Json()));
    double per_carton = production_float_value(row.value("unit_per_carton", Json()));
    if (shipped <= 0.0 || per_carton <= 0.0) return;
    double full = std::floor(shipped / per_carton);
    double odd = shipped - full * per_carton;
    row["carton_qty"] = production_format_number(full);
    row["odd_carton_qty"] = production_format_number(odd);
    // An exact division leaves no odd carton, so its dimension is cleared along with the quantity
    // becoming "0".
    if (odd <= 0.0) row["odd_carton_dimension"] = "";
    else row["odd_carton_dimension"] = odd >= per_carton / 2.0 ? CARTON_DIMENSION_FULL : CARTON_DIMENSION_SMALL;
}

// Gives nothing only for a payload that is not an object. The steps after the copy depend on their
// order: the id is needed for the order name, the creation time for the revised time, and the
// totals for the balance and cartons.
std::optional<Record> normalize_production_order_row(const Json& payload) {
    if (!payload.is_object()) return std::nullopt;
    // One walk over the payload, then the fields in their order: a record
    // finds a key by walking its keys, and a list of hundreds of orders
    // passes through here at every load and save.
    static const std::unordered_map<std::string_view, std::size_t> slot_of = [] {
        // The keys are views into the static field list, which lives on unchanged, so no names are
        // copied.
        std::unordered_map<std::string_view, std::size_t> out;
        const auto& fields = PRODUCTION_ORDER_FIELDS();
        for (std::size_t at = 0; at < fields.size(); ++at) out.emplace(fields[at], at);
        return out;
    }();
    const auto& fields = PRODUCTION_ORDER_FIELDS();
    // Points into the payload, which is not changed here. A null marks a field the payload did not
    // have.
    std::vector<const Json*> given(fields.size(), nullptr);
    for (const auto& [key, value] : payload.get_ref<const Json::object_t&>())
        if (auto it = slot_of.find(key); it != slot_of.end()) given[it->second] = &value;
    Record row = Record::object();
    // Appends straight to the record's storage, without the search for an existing key. This holds
    // only because the field list names each field once.
    auto& kept = row.get_ref<Record::object_t&>();
    kept.reserve(fields.size());
    for (std::size_t at = 0; at < fields.size(); ++at)
        kept.Container::emplace_back(fields[at], given[at] ? Json(text_of(*given[at]))
                                                 : Json(fields[at] == "status" ? "draft" : ""));
    if (field_text(row, "record_id").empty()) row["record_id"] = new_hex_id();
    row["style"] = normalize_style_identifier(row["style"]);
    std::string status = to_lower_ascii(field_text(row, "status"));
    const auto& statuses = PRODUCTION_STATUS_OPTIONS();
    row["status"] = std::find(statuses.begin(), statuses.end(), status) != statuses.end() ? status : "draft";
    if (field_text(row, "created_at").empty()) row["created_at"] = now_local_text();
    // Comes after the creation time is settled, so a new order has both times equal.
    if (field_text(row, "updated_at").empty()) row["updated_at"] = row["created_at"];
    // Uses the first eight characters of the id: "3f9a12bc77" gives "PROD-3F9A12BC". The id must
    // be filled before this.
    if (field_text(row, "production_order").empty())
        row["production_order"] = "PROD-" + to_upper_ascii(field_text(row, "record_id").substr(0, 8));
    // A plan date already given is kept; only a blank one is derived from the ship date. The
    // derived date then counts as one of the order's own batch figures in the next step.
    if (!field_text(row, "ship_date").empty() && field_text(row, "ex_fty_date_plan").empty())
        row["ex_fty_date_plan"] = production_ex_fty_plan_from_ihd(field_text(row, "ship_date"));
    // Must run before the balance and the cartons, because the batch totals can replace the ship
    // quantity those are computed from.
    apply_production_ex_factory_schedule_totals(row);
    recalculate_production_balance(row);
    // With a schedule text the cartons are not worked out from the ship quantity, which would
    // overwrite the figures the batches gave.
    if (field_text(row, "ex_factory_schedule_json").empty()) recalculate_production_packing(row);
    return row;
}

// Entries that are not objects are dropped without notice, and a payload that is not a list gives
// no rows.
std::vector<Record> normalize_production_rows(const Json& payload) {
    std::vector<Record> rows;
    if (!payload.is_array()) return rows;
    for (const auto& item : payload)
        if (auto row = normalize_production_order_row(item)) rows.push_back(std::move(*row));
    return rows;
}

// ---- ex-factory batches -------------------------------------------------------------------

namespace {

// The position here is also the position in BatchTotals::dates. BatchTotals::add_texts holds these
// texts in an array of three, so a further key needs that array enlarged.
const std::vector<std::string>& batch_date_keys() {
    static const std::vector<std::string> keys = {"ex_fty_date_plan", "actual_ex_fty", "final_inspection_date"};
    return keys;
}

// The batch number is left out because numbering fills it for empty batches too. A "0" in any
// other column counts as content.
bool batch_is_empty(const Record& batch) {
    for (const auto& [key, value] : batch.items())
        if (key != "batch_no" && !json_text(value).empty()) return false;
    return true;
}

}  // namespace

// A `batch_no` of 0 keeps the number in the payload; any other value replaces it. A payload that
// is not an object gives a batch with its other columns blank.
Record normalize_production_ex_factory_batch(const Json& payload, int batch_no) {
    // Read in place: the payload may be a whole order.
    static const Json none;
    // Returns references into the payload or to the static null, so no value is copied.
    auto value = [&](const std::string& key) -> const Json& {
        if (!payload.is_object()) return none;
        auto it = payload.find(key);
        return it == payload.end() ? none : *it;
    };
    // The columns go in in their order, each once: appended without a search
    // for a key already there (an import reads thousands of batches).
    Record batch = Record::object();
    auto& slots = batch.get_ref<Json::object_t&>();
    const auto& columns = PRODUCTION_EX_FACTORY_SCHEDULE_COLUMNS();
    slots.reserve(columns.size());
    // Worked out once, at the first call, and matched to the columns by position.
    static const std::vector<bool> is_date = [&] {
        std::vector<bool> out;
        for (const auto& key : columns)
            out.push_back(std::find(batch_date_keys().begin(), batch_date_keys().end(), key) != batch_date_keys().end());
        return out;
    }();
    for (std::size_t at = 0; at < columns.size(); ++at) {
        const std::string& key = columns[at];
        std::string text;
        if (key == "batch_no") text = batch_no != 0 ? std::to_string(batch_no) : production_text(value(key));
        else if (key == "color") text = production_text(value(key));
        else if (is_date[at]) text = production_date_text(value(key));
        else text = production_number_text(value(key));
        slots.emplace_back(key, std::move(text));
    }
    return batch;
}

namespace {

// Whether an order without a schedule text holds figures of its own, which
// then stand as its one batch.
bool has_own_batch_figures(const Record& row) {
    // The colour is deliberately not among these keys: an order that has only a colour does not
    // count as having a batch.
    static const char* own_keys[] = {"ex_fty_date_plan", "actual_ex_fty", "final_inspection_date",
                                     "ship_qty",         "carton_qty",    "odd_carton_qty",
                                     "cbm",              "net_weight",    "gross_weight"};
    return std::any_of(std::begin(own_keys), std::end(own_keys),
                       [&](const char* key) { return !field_text(row, key).empty(); });
}

}  // namespace

std::vector<Record> load_production_ex_factory_schedule(const Record& row) {
    std::vector<Record> batches;
    std::string text = field_text(row, "ex_factory_schedule_json");
    if (text.empty()) {
        if (has_own_batch_figures(row)) {
            // The order itself is passed as the payload, and the batch picks out the columns it
            // knows.
            Record batch = normalize_production_ex_factory_batch(row, 1);
            if (!batch_is_empty(batch)) batches.push_back(std::move(batch));
        }
        return batches;
    }
    // Read in one pass: the server totals every order of a schedule import.
    Json parsed = read_json_text(text);
    // Text that parses to something other than a list gives no batches, and the order's own
    // figures are not used in its place.
    if (!parsed.is_array()) return batches;
    int position = 0;
    for (const auto& item : parsed) {
        // The position counts empty entries as well, so a list with an empty second entry gives
        // batches 1 and 3. The writers number only the rows they keep, so dumping closes such
        // gaps.
        Record batch = normalize_production_ex_factory_batch(item, ++position);
        if (!batch_is_empty(batch)) batches.push_back(std::move(batch));
    }
    return batches;
}

std::string dump_production_ex_factory_schedule(const std::vector<Json>& rows) {
    // Pointers to the caller's rows, used only during this call, so the rows are not copied.
    std::vector<const Json*> held;
    held.reserve(rows.size());
    for (const auto& row : rows) held.push_back(&row);
    return dump_production_ex_factory_schedule(held);
}

namespace {

// A text as dump_json writes it: plain printable ASCII as it is, anything
// else through the JSON writer itself.
void append_json_text(std::string& out, std::string_view text) {
    // Bytes beyond ASCII fail this test whether char is signed or not: they are either negative or
    // above 0x7e. Quotes and backslashes need escaping and take the slower way.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\';
    });
    if (!plain) {
        out += dump_json(Json(std::string(text)));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

}  // namespace

namespace {

// The text of a list of batches, numbered from 1 and without empty columns,
// written as it is made (an import dumps one schedule for each of thousands
// of orders): `fill` gives a row's texts of the columns after batch_no, and
// whether any holds one.
template <class Row, class Fill>
std::string write_batches(const std::vector<const Row*>& rows, Fill&& fill) {
    const auto& columns = PRODUCTION_EX_FACTORY_SCHEDULE_COLUMNS();
    std::string out;
    // Reused from row to row. A fill that returns true must therefore set each slot after the
    // first, or the text of an earlier row would be written again.
    std::vector<std::string_view> texts(columns.size());
    int number = 0;
    for (const Row* row : rows) {
        if (!fill(*row, texts)) continue;
        // The opening bracket comes with the first row kept, so a list without any filled row
        // gives an empty text rather than "[]". Readers take an empty text to mean that the order
        // has no schedule.
        out += number == 0 ? "[{\"batch_no\":\"" : ",{\"batch_no\":\"";
        out += std::to_string(++number);
        out += '"';
        for (std::size_t at = 1; at < columns.size(); ++at) {
            if (texts[at].empty()) continue;
            out += ",\"";
            // Column names are written without escaping, so they must stay plain ASCII without
            // quotes or backslashes.
            out += columns[at];
            out += "\":";
            append_json_text(out, texts[at]);
        }
        out += '}';
    }
    if (number > 0) out += ']';
    return out;
}

}  // namespace

std::string dump_production_ex_factory_schedule(const std::vector<const Json*>& rows) {
    static const Json none;
    const auto& columns = PRODUCTION_EX_FACTORY_SCHEDULE_COLUMNS();
    // Owns the cleaned texts, since the writer receives only views. It lives outside the lambda so
    // that the views are still valid when the row is written.
    std::vector<std::string> held(columns.size());
    return write_batches(rows, [&](const Json& row, std::vector<std::string_view>& texts) {
        // As normalize_production_ex_factory_batch reads the row.
        if (!row.is_object()) return false;
        const auto& fields = row.get_ref<const Json::object_t&>();
        std::size_t from = 0;
        bool filled = false;
        for (std::size_t at = 1; at < columns.size(); ++at) {
            const std::string& key = columns[at];
            const Json* found = find_field_from(fields, from, key);
            const Json& value = found ? *found : none;
            if (key == "color") held[at] = production_text(value);
            else if (std::find(batch_date_keys().begin(), batch_date_keys().end(), key) != batch_date_keys().end())
                held[at] = production_date_text(value);
            else held[at] = production_number_text(value);
            // The view is taken after the assignment, because assigning can move the string's
            // storage.
            texts[at] = held[at];
            filled = filled || !held[at].empty();
        }
        return filled;
    });
}

// These rows have no batch number, so entry 0 belongs to column 1. The texts are written as they
// stand, which means the caller must already have them in stored form.
std::string dump_production_ex_factory_schedule(const std::vector<const ProductionBatchTexts*>& rows) {
    return write_batches(rows, [](const ProductionBatchTexts& row, std::vector<std::string_view>& texts) {
        bool filled = false;
        for (std::size_t at = 1; at < texts.size(); ++at) {
            texts[at] = row[at - 1];
            filled = filled || !texts[at].empty();
        }
        return filled;
    });
}

// Each key is set even without rows: the sums are then "0" and the dates empty. Figures are added
// as numbers and written once, so 120.5 and 79.5 give "200".
Record production_ex_factory_schedule_totals(const std::vector<Record>& rows) {
    Record totals = Record::object();
    for (const auto& key : PRODUCTION_EX_FACTORY_SCHEDULE_NUMERIC_KEYS()) {
        double sum = 0.0;
        for (const auto& row : rows) sum += production_float_value(row.value(key, Json()));
        totals[key] = production_format_number(sum);
    }
    for (const auto& key : batch_date_keys()) {
        std::vector<std::string> values;
        for (const auto& row : rows) values.push_back(json_text(row.value(key, Json())));
        totals[key] = production_latest_date_text(values);
    }
    return totals;
}

namespace {

// Digits, a point and one to four digits.
bool plain_decimal(std::string_view text) {
    // Accepts "12.5" but not ".5", "12." or "1.23456". Signs and commas are refused too; such
    // texts take the general way.
    const std::size_t point = text.find('.');
    if (point == 0 || point == std::string_view::npos || text.size() - point - 1 < 1 || text.size() - point - 1 > 4)
        return false;
    for (std::size_t at = 0; at < text.size(); ++at)
        if (at != point && (text[at] < '0' || text[at] > '9')) return false;
    return true;
}

// The totals of batches summed as each is read, from the values their stored
// form would hold: the server totals every order of a schedule import, and
// building each batch's record only to read it back cost most of that.
struct BatchTotals {
    // One sum for each numeric key, by position.
    std::vector<double> sums = std::vector<double>(PRODUCTION_EX_FACTORY_SCHEDULE_NUMERIC_KEYS().size(), 0.0);
    std::vector<std::vector<std::string>> dates = std::vector<std::vector<std::string>>(batch_date_keys().size());
    // Tells a schedule without a filled batch from one whose figures add up to zero. Only the
    // latter changes an order.
    bool any = false;
    bool keep_dates = true;  // false: a batch's dates only tell whether it holds anything

    // As normalize_production_ex_factory_batch reads it; an empty batch counts for nothing.
    void add(const Json& payload) {
        static const Json none;
        if (!payload.is_object()) return;
        const auto& fields = payload.get_ref<const Json::object_t&>();
        std::size_t from = 0;
        auto value = [&](const std::string& key) -> const Json& {
            const Json* found = find_field_from(fields, from, key);
            return found ? *found : none;
        };
        bool filled = !production_text(value("color")).empty();
        std::vector<std::string> date_texts, number_texts;
        for (const auto& key : batch_date_keys()) {
            date_texts.push_back(production_date_text(value(key)));
            filled = filled || !date_texts.back().empty();
        }
        for (const auto& key : PRODUCTION_EX_FACTORY_SCHEDULE_NUMERIC_KEYS()) {
            number_texts.push_back(production_number_text(value(key)));
            filled = filled || !number_texts.back().empty();
        }
        // Nothing has been added up to this point, so an empty batch leaves the totals as they
        // were.
        if (!filled) return;
        any = true;
        // Sums the written texts, not the raw values, to match what the stored batches would give.
        // Two figures of 1.00004 are each stored as "1" and make 2, where the raw sum would be
        // written as "2.0001".
        for (std::size_t at = 0; at < number_texts.size(); ++at) sums[at] += production_float_of_text(number_texts[at]);
        if (keep_dates)
            for (std::size_t at = 0; at < date_texts.size(); ++at) dates[at].push_back(std::move(date_texts[at]));
    }

    // The same from a batch whose fields are all texts, given as they stand
    // between their quotes: a whole number is summed as it reads, without
    // the round through a value and its text that add() makes.
    void add_texts(const std::vector<std::pair<std::string_view, std::string_view>>& fields) {
        // Searches the whole list for each key, which is cheap for the few fields of a batch and
        // does not need them in column order.
        auto field = [&](const std::string& key) -> std::string_view {
            std::string_view found;
            for (const auto& [name, text] : fields)
                if (name == key) found = text;  // a repeated key takes its later text, as the parser does
            return found;
        };
        bool filled = !trim(field("color")).empty();
        std::array<std::string, 3> date_texts;
        for (std::size_t at = 0; at < batch_date_keys().size(); ++at) {
            std::string text = trim(field(batch_date_keys()[at]));
            // The same two empty dates that production_date_text clears; a change there has to be
            // repeated here.
            if (text == "00:00:00" || text == "0") text.clear();
            filled = filled || !text.empty();
            date_texts[at] = std::move(text);
        }
        const auto& numeric = PRODUCTION_EX_FACTORY_SCHEDULE_NUMERIC_KEYS();
        // Starts at zero, so a blank column adds nothing to its sum.
        ProductionBatchFigures numbers{};
        for (std::size_t at = 0; at < numeric.size(); ++at) {
            const std::string_view raw = field(numeric[at]);
            std::string_view digits = raw;
            while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
            while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
            // Blank: no figure. (The text holds printable ASCII only: a blank is spaces.)
            if (digits.empty()) continue;
            // Up to fifteen digits fit a double exactly, so adding digit by digit loses nothing. A
            // "0" marks the batch as filled, as it does in production_number_text.
            const bool whole = digits.size() <= 15 &&
                               std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (whole) {
                double value = 0.0;
                for (char c : digits) value = value * 10.0 + (c - '0');
                numbers[at] = value;
                filled = true;
                continue;
            }
            // A plain decimal of at most four places and fifteen digits reads
            // back from its written form as the same number: taken as it reads.
            if (digits.size() <= 15 && plain_decimal(digits)) {
                if (auto value = parse_decimal(digits)) {
                    numbers[at] = *value;
                    filled = true;
                    continue;
                }
            }
            // Whatever is left, such as "1,200" or "-5", is cleaned and read as add() would do it:
            // "1,200" becomes "1200" and counts as 1200.
            const std::string text = production_number_text(Json(std::string(raw)));
            filled = filled || !text.empty();
            numbers[at] = production_float_value(Json(text));
        }
        if (!filled) return;
        any = true;
        for (std::size_t at = 0; at < numeric.size(); ++at) sums[at] += numbers[at];
        if (keep_dates)
            for (std::size_t at = 0; at < date_texts.size(); ++at) dates[at].push_back(std::move(date_texts[at]));
    }
};

// Reads a schedule text as the list of flat objects of plain texts its writer
// makes, handing each object's fields to `each`; false (the caller reads it
// the general way) for anything else: other values, escapes, bytes beyond
// ASCII, nesting, or text that is not JSON.
template <class Each>
bool read_plain_batches(std::string_view text, Each&& each) {
    // The fields handed on are views into `text`, so `each` must use or copy them before the text
    // goes away.
    JsonScan scan{text};
    auto quoted = [&](std::string_view& out) {
        if (!scan.take('"')) return false;
        const std::size_t start = scan.at;
        for (; scan.at < text.size(); ++scan.at) {
            const auto c = static_cast<unsigned char>(text[scan.at]);
            if (c == '"') break;
            // An escape would make the raw characters differ from the value they stand for, so
            // such a text is left to the parser.
            if (c == '\\' || c < 0x20 || c >= 0x80) return false;
        }
        // The text ended before the closing quote.
        if (scan.at >= text.size()) return false;
        out = text.substr(start, scan.at - start);
        ++scan.at;
        return true;
    };
    std::vector<std::pair<std::string_view, std::string_view>> fields;
    if (!scan.take('[')) return false;
    // An empty list is accepted only at the start. After a comma another object is required, so a
    // list with a trailing comma is refused.
    bool first = true;
    while (true) {
        if (first && scan.take(']')) break;
        if (!scan.take('{')) return false;
        fields.clear();
        if (!scan.take('}')) {
            while (true) {
                std::string_view key, value;
                if (!quoted(key) || !scan.take(':') || !quoted(value)) return false;
                fields.emplace_back(key, value);
                if (scan.take(',')) continue;
                if (!scan.take('}')) return false;
                break;
            }
        }
        // Called as soon as an object is read, before the rest of the text is known to fit. A
        // caller that gets false must throw away what it has gathered.
        each(fields);
        first = false;
        if (scan.take(',')) continue;
        if (!scan.take(']')) return false;
        break;
    }
    // Anything after the closing bracket makes the whole text unfit for this way.
    return scan.ended();
}

}  // namespace

namespace {

// Totals the batches of a schedule text: plain texts in place, any other
// text parsed. False for a text that is no list.
bool total_schedule_text(std::string_view text, BatchTotals& totals) {
    if (read_plain_batches(text, [&](const auto& fields) { totals.add_texts(fields); })) return true;
    // The fast reader may have added some batches before it gave up. Starting again from zero
    // keeps them from being counted twice, and the choice about dates is carried over.
    BatchTotals fresh;
    fresh.keep_dates = totals.keep_dates;
    totals = std::move(fresh);
    const Json parsed = read_json_text(text);
    if (!parsed.is_array()) return false;
    for (const auto& item : parsed) totals.add(item);
    return true;
}

}  // namespace

// Gives nothing for a blank text, a text that is no list and a list of empty batches alike, so a
// caller can tell "no figures" from figures of zero.
std::optional<ProductionBatchFigures> production_ex_factory_schedule_figure_totals(std::string_view text) {
    BatchTotals totals;
    // Only the figures are returned, so dates need not be kept; they still decide whether a batch
    // is empty.
    totals.keep_dates = false;
    text = trim_view(text);
    if (text.empty() || !total_schedule_text(text, totals) || !totals.any) return std::nullopt;
    ProductionBatchFigures out{};
    // Relies on there being no more numeric keys than ProductionBatchFigures has places.
    std::copy(totals.sums.begin(), totals.sums.end(), out.begin());
    return out;
}

void apply_production_ex_factory_schedule_totals(Record& row) {
    // The batches as load_production_ex_factory_schedule reads them.
    BatchTotals totals;
    // A text value is read where it stands (an order's schedule is long).
    std::string held;
    // Looks either into the row's own string or into `held`. The row must not be changed while
    // this view is in use, so the totals are written only after all batches are read.
    std::string_view text;
    if (auto it = row.find("ex_factory_schedule_json"); it != row.end() && it->is_string()) {
        text = trim_view(it->get_ref<const std::string&>());
    } else {
        held = field_text(row, "ex_factory_schedule_json");
        text = held;
    }
    if (text.empty()) {
        // The order's own figures as its one batch, read in place.
        if (!has_own_batch_figures(row)) return;
        totals.add(row);
    } else if (!total_schedule_text(text, totals)) {
        // A schedule text that is not a list leaves the order's figures as they are.
        return;
    }
    if (!totals.any) return;
    const auto& numeric = PRODUCTION_EX_FACTORY_SCHEDULE_NUMERIC_KEYS();
    // Each numeric column is replaced, and one that no batch fills becomes "0". Dates are treated
    // differently below: where the batches hold none, the order keeps its own.
    for (std::size_t at = 0; at < numeric.size(); ++at) row[numeric[at]] = production_format_number(totals.sums[at]);
    for (std::size_t at = 0; at < batch_date_keys().size(); ++at)
        if (std::string latest = production_latest_date_text(totals.dates[at]); !latest.empty())
            row[batch_date_keys()[at]] = std::move(latest);
}

// ---- values shared per style and season ----------------------------------------------------

namespace {

// Case and spacing do not matter, so "  Fall  2025" and "fall 2025" fall under one key.
std::string season_key_of(const Json& row) {
    auto season = row.find("season");
    return trim(collapse_whitespace(to_lower_text(trim(truthy_text(season == row.end() ? Json() : *season)))));
}

std::string style_key_of(const Json& row) {
    auto style = row.find("style");
    return style == row.end() ? std::string() : normalize_style_identifier(*style);
}

}  // namespace

// A row that is not an object gets the key of two empty parts.
StyleSeasonKey production_style_season_key(const Json& row) {
    if (!row.is_object()) return {};
    return {style_key_of(row), season_key_of(row)};
}

// Gives the same answer as comparing production_style_season_key with `key`, but skips the season
// when the style already differs. The two must change together.
bool production_row_of_style_season(const Json& row, const StyleSeasonKey& key) {
    if (!row.is_object()) return key.first.empty() && key.second.empty();
    return style_key_of(row) == key.first && season_key_of(row) == key.second;
}

// A season alone does not identify anything, so without a style the text is empty. "AB123" with
// "fall 2025" gives "AB123|fall 2025".
std::string production_style_season_text(const StyleSeasonKey& key) {
    if (key.first.empty()) return "";
    return key.first + "|" + key.second;
}

// The result holds each shared key, with an empty text where the row has none.
Record production_shared_fields_from_row(const Json& row) {
    Record shared = Record::object();
    for (const auto& key : PRODUCTION_STYLE_SEASON_SHARED_KEYS())
        shared[key] = row.is_object() ? text_of(row.value(key, Json())) : std::string();
    return shared;
}

Record apply_production_shared_fields(const Json& row, const Json& shared_values, std::string_view updated_at) {
    Record copy = row.is_object() ? Record(row) : Record::object();
    // An empty or missing shared value overwrites the row's own, so the caller must pass the full
    // set and not just the changes.
    for (const auto& key : PRODUCTION_STYLE_SEASON_SHARED_KEYS())
        copy[key] = shared_values.is_object() ? text_of(shared_values.value(key, Json())) : std::string();
    // A blank time leaves the row's own revised time in place.
    if (!trim(updated_at).empty()) copy["updated_at"] = trim(updated_at);
    // The units per carton may just have changed, and normalising leaves out this step for an
    // order with a schedule text.
    recalculate_production_packing(copy);
    // Normalising gives nothing only for a value that is not an object, and `copy` is one in
    // either case above, so the result can be taken without a test.
    return *normalize_production_order_row(copy);
}

}  // namespace moravel::domain::production
