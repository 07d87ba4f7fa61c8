/*
 * Turns loose JSON into the fixed-order text record a BOM item is kept as, and reads the lists
 * held inside an item's source payload. A field plan, built once, pairs each key with its rule;
 * both normaliser overloads walk it, one copying from the payload and the other reusing its
 * strings. The row readers parse source_payload_json, prefer the list found there and fall back to
 * the item's own columns when that list gives no row. Numbers are read in two ways: a strict text
 * form that leaves unparsable text as typed, and a lenient value that takes the first number found
 * in the text.
 */
#include "domain/bom/record.h"

#include "core/debug_log.h"
#include "core/ids.h"
#include "core/number_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"

#include <charconv>
#include <cmath>
#include <set>

namespace moravel::domain::bom {

namespace {

// Trimmed after the conversion, so a value of blanks only counts as empty and takes the
// normaliser's defaults.
std::string bom_field_text(const Json& value) { return trim(truthy_text(value)); }

bool in_list(std::string_view key, const auto& list) {
    for (const char* entry : list)
        if (key == entry) return true;
    return false;
}

// Capitals and digits only: the caller must upper-case first, or lower-case letters would count as
// separators.
bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Shortest round-trip digits and decimal exponent of a finite value, Python's repr layout.
std::string python_float_repr(double value) {
    // Both zeros compare equal to 0, so only the sign bit tells -0.0 from 0.0.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buf[64];
    // Without a precision to_chars writes the fewest digits that read back as the same double. It
    // adds no terminating zero, so the string is built from the written range.
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, result.ptr);
    bool negative = sci.front() == '-';
    if (negative) sci.erase(0, 1);
    auto e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    int exponent = std::stoi(sci.substr(e + 1));
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    std::string out;
    // The limits at which Python changes layout: 0.0001 stays as it is, 0.00001 becomes "1e-05"
    // and 1e16 becomes "1e+16". The exponent has at least two digits.
    if (exponent < -4 || exponent >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        std::string exp_digits = std::to_string(std::abs(exponent));
        if (exp_digits.size() < 2) exp_digits = "0" + exp_digits;
        out += std::string("e") + (exponent < 0 ? "-" : "+") + exp_digits;
    } else if (exponent < 0) {
        // For 0.05 the digits are "5" and the exponent is -2, so one zero goes between the point
        // and the digits.
        out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        // Digits before the point: 1250 has digits "125" and whole 4, so it is padded to "1250.0";
        // 12.5 has the same digits and whole 2, so it is cut into "12.5".
        auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) out = digits + std::string(whole - digits.size(), '0') + ".0";
        else out = digits.substr(0, whole) + "." + digits.substr(whole);
    }
    return negative ? "-" + out : out;
}

}  // namespace

bool is_bom_item_field(std::string_view key) { return in_list(key, BOM_ITEM_FIELDS); }

Record default_bom_item_payload() {
    // Made once and copied: an import builds thousands of items from it, and
    // adding the fields one by one searched the growing item for each.
    static const Record made = [] {
        Record item = Record::object();
        auto& fields = item.get_ref<Record::object_t&>();
        fields.reserve(BOM_ITEM_FIELDS.size());
        // Appends to the underlying vector without ordered_map's search for an equal key, so the
        // field list must not hold a key twice.
        for (const char* key : BOM_ITEM_FIELDS) fields.Container::emplace_back(key, "");
        item["item_type"] = "Other";
        item["status"] = "draft";
        return item;
    }();
    return made;
}

namespace {

// What the normaliser does to each of the 58 fields and the nine computed
// ones, by position.
enum class BomFieldRule : unsigned char { Text, Id, Styles, Type, Status, Unit, Number, Computed };

struct BomFieldPlan {
    const char* key;
    BomFieldRule rule;
};

constexpr std::size_t PLANNED_BOM_FIELDS = BOM_ITEM_FIELDS.size() + BOM_REQUIREMENT_FIELDS.size();

// The order is a contract: the stored fields come first and the computed ones after them, since
// the in-place path matches payload entries to rules by position alone.
const std::array<BomFieldPlan, PLANNED_BOM_FIELDS>& bom_field_plan() {
    static const std::array<BomFieldPlan, PLANNED_BOM_FIELDS> plan = [] {
        std::array<BomFieldPlan, PLANNED_BOM_FIELDS> out{};
        std::size_t at = 0;
        for (const char* key : BOM_ITEM_FIELDS) {
            std::string_view name = key;
            // A field named in none of the tests below is plain text. The first test that fits
            // wins, so a key should stand in only one of the lists.
            BomFieldRule rule = BomFieldRule::Text;
            if (name == "item_id") rule = BomFieldRule::Id;
            else if (name == "style_code" || name == "source_style_code") rule = BomFieldRule::Styles;
            else if (name == "item_type") rule = BomFieldRule::Type;
            else if (name == "status") rule = BomFieldRule::Status;
            else if (in_list(name, BOM_UNIT_FIELDS)) rule = BomFieldRule::Unit;
            else if (in_list(name, BOM_NUMBER_FIELDS)) rule = BomFieldRule::Number;
            out[at++] = {key, rule};
        }
        // Computed fields are only trimmed here; their figures are filled in by the requirement
        // pass.
        for (const char* key : BOM_REQUIREMENT_FIELDS) out[at++] = {key, BomFieldRule::Computed};
        return out;
    }();
    return plan;
}

}  // namespace

namespace {

// A text field as normalised: a string value already trimmed is moved out of a
// payload the caller gives up, else read as from any payload.
std::string bom_field_text_of(const Json& value, bool take) {
    // The const_cast is valid only because take is set for a payload the caller handed over as an
    // rvalue. The string left behind is moved-from and must be written again or dropped.
    if (take && value.is_string()) {
        std::string& text = const_cast<Json&>(value).get_ref<std::string&>();
        // Equal sizes mean trimming would remove nothing, so the whole string can be moved;
        // otherwise the trimmed copy below is made.
        if (trim_view(text).size() == text.size()) return std::move(text);
    }
    return bom_field_text(value);
}

// Trims first, then applies the field's rule. A missing key arrives as nullptr and is treated as
// empty text, so it takes the same defaults: a new id, type "Other", status "draft". An item
// without an id therefore gets another id each time it is normalised from the same source.
std::string normalized_bom_field(const BomFieldPlan& field, const Json* value, bool take) {
    std::string text = value ? bom_field_text_of(*value, take) : std::string();
    switch (field.rule) {
        case BomFieldRule::Text:
        case BomFieldRule::Computed: break;
        case BomFieldRule::Id:
            if (text.empty()) text = new_hex_id();
            break;
        case BomFieldRule::Styles: text = normalize_style_list_text(text); break;
        case BomFieldRule::Type:
            if (text.empty()) text = "Other";
            break;
        case BomFieldRule::Status:
            text = to_lower_text(text);
            if (text.empty()) text = "draft";
            break;
        case BomFieldRule::Unit: text = to_upper_text(text); break;
        case BomFieldRule::Number: text = safe_float_text(std::string_view(text)); break;
    }
    return text;
}

// True when the payload holds the planned keys in their order and no other
// (the server's rows, with or without the computed ones).
bool in_planned_layout(const Json::object_t& given) {
    const auto& plan = bom_field_plan();
    // The upper limit also keeps the position counter below from running past the plan.
    if (given.size() < BOM_ITEM_FIELDS.size() || given.size() > plan.size()) return false;
    std::size_t at = 0;
    for (const auto& entry : given)
        if (entry.first != plan[at++].key) return false;
    return true;
}

// Gives the plan's fields in the plan's order by either path. The in-place path needs a payload
// given up and already in that layout; any other object is rebuilt field by field, which drops
// keys the plan does not know.
std::optional<Record> normalized_bom_item(const Json& payload, bool take) {
    if (!payload.is_object()) return std::nullopt;
    const auto& given = payload.get_ref<const Json::object_t&>();
    if (take && in_planned_layout(given)) {
        // Normalised where it stands: a load of tens of thousands of items
        // makes none of their keys again, nor frees the ones it had.
        Record item = std::move(const_cast<Json&>(payload));
        auto& fields = item.get_ref<Record::object_t&>();
        fields.reserve(PLANNED_BOM_FIELDS + BOM_ROW_ADDED_FIELDS);
        const auto& plan = bom_field_plan();
        // Taken before anything is appended, since the second loop must start at the first field
        // the payload lacks.
        const std::size_t held = fields.size();
        for (std::size_t at = 0; at < held; ++at) {
            Json& value = (fields.begin() + static_cast<std::ptrdiff_t>(at))->second;
            // A text stays in the value that holds it: no value is made again.
            if (value.is_string()) value.get_ref<std::string&>() = normalized_bom_field(plan[at], &value, true);
            else value = normalized_bom_field(plan[at], &value, true);
        }
        // The layout check guarantees the stored fields are present, so only computed ones can be
        // missing; they are added as empty text.
        for (std::size_t at = held; at < plan.size(); ++at)
            fields.Container::emplace_back(plan[at].key, normalized_bom_field(plan[at], nullptr, true));
        return item;
    }
    Record item = Record::object();
    auto& fields = item.get_ref<Record::object_t&>();
    fields.reserve(PLANNED_BOM_FIELDS + BOM_ROW_ADDED_FIELDS);
    std::size_t from = 0;
    // Built in key order without searching the record being made: a load
    // normalises tens of thousands of items.
    for (const BomFieldPlan& field : bom_field_plan())
        fields.Container::emplace_back(field.key, normalized_bom_field(field, find_field_from(given, from, field.key), take));
    return item;
}

}  // namespace

std::optional<Record> normalize_bom_item_payload(const Json& payload) { return normalized_bom_item(payload, false); }

// Inside the function the payload is an lvalue, so nothing moves until the take flag says so. The
// caller must not read the payload afterwards.
std::optional<Record> normalize_bom_item_payload(Json&& payload) { return normalized_bom_item(payload, true); }

Record load_bom_source_payload(std::string_view text) { return parse_record_json(trim(text)); }

std::string dump_bom_source_payload(const Json& payload) { return dump_json(payload); }

// A separator is only remembered, and written as one "-" when the next kept character comes. Runs
// therefore shrink to one and the ends stay clean: " navy  blue/2 " gives "NAVY-BLUE-2". Bytes
// outside ASCII count as separators.
std::string bom_sub_code_token(std::string_view value) {
    std::string upper = to_upper_text(collapse_whitespace(value));
    std::string out;
    bool gap = false;
    for (char c : upper) {
        if (ascii_alnum(c)) {
            if (gap && !out.empty()) out += '-';
            gap = false;
            out += c;
        } else {
            gap = true;
        }
    }
    return out;
}

// Item code "ab 12" with value "10mm" gives "AB-12-10MM". When either part has no letter or digit
// the result is empty, so no half code comes out.
std::string build_bom_sub_code(std::string_view item_code, std::string_view value) {
    std::string code = bom_sub_code_token(item_code);
    std::string token = bom_sub_code_token(value);
    if (code.empty() || token.empty()) return {};
    return code + "-" + token;
}

// Makes "10 mm" and "10  MM" the same option, whatever the blanks and letter case.
std::string normalize_trim_size_option(std::string_view value) { return to_upper_text(collapse_whitespace(value)); }

namespace {
// The list under bom_sub_codes of the record's payload, when it is one.
Json sub_code_list(const Record& record, const char* name) {
    Record payload = load_bom_source_payload(record_text(record, "source_payload_json"));
    auto codes = payload.find("bom_sub_codes");
    // A missing or misshapen level gives an empty array, so the callers loop over nothing and go
    // on to their fallback columns.
    if (codes == payload.end() || !codes->is_object()) return Json::array();
    auto list = codes->find(name);
    if (list == codes->end() || !list->is_array()) return Json::array();
    return *list;
}
}  // namespace

// The payload's list comes first, then the item's trim_size_um, then one blank row, so the result
// has at least one row. Repeated sizes in the list are kept.
std::vector<BomTrimSizeSubCodeRow> bom_trim_size_rows_from_payload(const Record& record) {
    std::vector<BomTrimSizeSubCodeRow> rows;
    std::string item_code = record_text(record, "item_code");
    for (const auto& entry : sub_code_list(record, "trim_sizes")) {
        if (!entry.is_object()) continue;
        std::string size = normalize_trim_size_option(truthy_text(entry.value("trim_size", Json())));
        if (size.empty()) continue;
        std::string sub_code = trim(truthy_text(entry.value("sub_code", Json())));
        // A stored sub-code wins; only an empty one is built from the item code and the normalised
        // size.
        if (sub_code.empty()) sub_code = build_bom_sub_code(item_code, size);
        rows.push_back({size, sub_code});
    }
    if (!rows.empty()) return rows;
    std::string own = normalize_trim_size_option(record_text(record, "trim_size_um"));
    if (!own.empty()) return {{own, build_bom_sub_code(item_code, own)}};
    return {{"", ""}};
}

// Follows the same steps as the trim sizes: payload list, own columns, one blank row. An entry
// stays when any of its three texts is set.
std::vector<BomColorRow> bom_color_rows_from_payload(const Record& record) {
    std::vector<BomColorRow> rows;
    std::string item_code = record_text(record, "item_code");
    for (const auto& entry : sub_code_list(record, "colors")) {
        if (!entry.is_object()) continue;
        std::string color = trim(truthy_text(entry.value("color", Json())));
        std::string code = trim(truthy_text(entry.value("color_code", Json())));
        std::string sub_code = trim(truthy_text(entry.value("sub_code", Json())));
        // Built from the colour code, not the colour name, so a colour without a code has no
        // sub-code unless one is stored.
        if (sub_code.empty()) sub_code = build_bom_sub_code(item_code, code);
        if (color.empty() && code.empty() && sub_code.empty()) continue;
        rows.push_back({color, code, sub_code});
    }
    if (!rows.empty()) return rows;
    std::string color = record_trimmed(record, "color");
    std::string code = record_trimmed(record, "color_code");
    if (!color.empty() || !code.empty()) return {{color, code, build_bom_sub_code(item_code, code)}};
    return {{"", "", ""}};
}

// Unlike the other two readers this one can return no rows, when neither the payload nor
// style_code names a style.
std::vector<BomConsumptionRow> bom_item_consumption_rows_from_payload(const Record& record) {
    std::vector<BomConsumptionRow> rows;
    Record payload = load_bom_source_payload(record_text(record, "source_payload_json"));
    auto list = payload.find("item_consumption");
    std::set<std::string> taken;
    if (list != payload.end() && list->is_array()) {
        for (const auto& entry : *list) {
            if (!entry.is_object()) continue;
            std::string style = normalize_style_identifier(entry.value("style_code", Json()));
            // insert reports false for a style already taken, so the first entry of a style wins
            // and later ones are dropped.
            if (style.empty() || !taken.insert(style).second) continue;
            rows.push_back({"costing", style, safe_float_text(entry.value("consumption", Json()))});
        }
    }
    if (!rows.empty()) return rows;
    // Each style of the item gets the same per-garment quantity: two styles and a quantity of 1.5
    // give two rows of "1.5".
    std::string qty = safe_float_text(record_text(record, "qty_per_garment"));
    for (const auto& style : split(normalize_style_list_text(record_text(record, "style_code")), ',')) {
        std::string code = trim(style);
        if (!code.empty()) rows.push_back({"costing", code, qty});
    }
    return rows;
}

std::string safe_float_text(const Json& value) { return safe_float_text(std::string_view(truthy_text(value))); }

// Text that is not a finite number comes back trimmed but otherwise as typed, so a note in a
// number field survives normalising.
std::string safe_float_text(std::string_view value) {
    std::string text = trim(value);
    if (text.empty()) return text;
    auto number = parse_decimal(text);
    if (!number || !std::isfinite(*number)) return text;
    return python_float_repr(*number);
}

double safe_float_value(const Json& value) { return safe_float_value(std::string_view(truthy_text(value))); }

double safe_float_value(std::string_view value) {
    std::string text = replace_all(trim(value), ",", "");
    if (text.empty()) return 0.0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::size_t start = i;
        std::size_t at = i;
        if (text[at] == '-') ++at;
        // A minus counts only directly before a digit: "- 5" skips the sign and reads 5.
        if (at >= text.size() || !digit(text[at])) continue;
        while (at < text.size() && digit(text[at])) ++at;
        // The point belongs to the number only when a digit follows, so "12. pcs" reads as 12.
        if (at + 1 < text.size() && text[at] == '.' && digit(text[at + 1])) {
            ++at;
            while (at < text.size() && digit(text[at])) ++at;
        }
        if (auto number = parse_decimal(std::string_view(text).substr(start, at - start))) return *number;
        return 0.0;
    }
    // Reached only when the text has no digit at all; the finite check keeps an infinity or NaN
    // out of the sums.
    auto whole = parse_decimal(text);
    return whole && std::isfinite(*whole) ? *whole : 0.0;
}

std::string format_metric_text(double number) {
    if (!std::isfinite(number)) number = 0.0;
    // printf rounds the exact binary value, as a correctly rounded round() does.
    std::string text = fixed_decimal_text(number, 4);
    while (!text.empty() && text.back() == '0') text.pop_back();
    // The point stops the stripping above, so 100 goes from "100.0000" to "100." and then "100",
    // keeping its own zeros. A tiny negative such as -0.00001 ends as "-0" and is shown as "0".
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (text == "-0" || text.empty()) return "0";
    return text;
}

std::string format_metric_with_uom(double number, std::string_view unit) {
    std::string text = format_metric_text(number);
    std::string u = to_upper_text(trim(unit));
    return u.empty() ? text : text + " " + u;
}

std::string bom_now_text() { return now_local_text(); }

void append_bom_debug_log(std::string_view message) {
    append_debug_log("bom_debug.log", message, LogStamp::BracketedSpace);
}

std::string bom_field_label(std::string_view key) {
    // Holds the keys whose label the general rule below would get wrong: "moq_unit" would
    // otherwise read "Moq Unit".
    static const std::pair<std::string_view, std::string_view> special[] = {
        {"uom", "UOM"}, {"qty_per_garment", "Qty / Garment"}, {"trim_size_um", "Trim Size"},
        {"gsm_value", "GSM"}, {"gsm_unit", "GSM Unit"}, {"moq", "MOQ"}, {"moq_unit", "MOQ Unit"},
        {"moq_charge", "MOQ Charge"}, {"moq_charge_unit", "MOQ Charge Unit"}, {"mcq", "MCQ"},
        {"mcq_unit", "MCQ Unit"}, {"mcq_charge", "MCQ Charge"}, {"mcq_charge_unit", "MCQ Charge Unit"},
        {"purchase_uom", "Purchase UOM"}, {"fds_date", "FDS Date"}, {"bom_version", "BOM Version"},
        {"bom_name", "BOM Name"}, {"article_ref", "Article"}, {"waste_percent", "Waste %"},
        {"default_supplier", "Supplier"}, {"position_of_use", "Position"}};
    for (const auto& [name, label] : special)
        if (name == key) return std::string(label);
    std::string out;
    bool start = true;
    for (char c : key) {
        if (c == '_') {
            out += ' ';
            start = true;
        } else {
            out += start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            start = false;
        }
    }
    return out;
}

}  // namespace moravel::domain::bom
