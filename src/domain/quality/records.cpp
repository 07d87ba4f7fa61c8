/*
 * Turns loosely typed payloads into uniform inspection records whose quantities and summaries are
 * text. normalize_qa_inspection does the main work: it cleans the identity fields and order lines,
 * totals the lines, and only then asks for a sampling plan, because the plan is looked up from the
 * total, level and AQL already in the record. The summaries of season, image, orders and styles
 * are derived last from the same cleaned lines. Quantities pass through _number on the way in and
 * _number_text on the way out, so grouped text such as "1,500" can be read again. The merge and
 * the status tests work on records that are already stored.
 */
#include "domain/quality/records.h"

#include "core/ids.h"
#include "core/number_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/quality/sampling.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace moravel::quality {

namespace {

std::string value_text(const Json& value) {
    if (value.is_null()) return {};
    return json_text(value);
}

// The record has to be a map. Callers check that first or pass lines already filtered to maps.
std::string key_text(const Json& record, const char* key) {
    auto it = record.find(key);
    return it == record.end() ? std::string() : value_text(*it);
}

// The integer part with "," between thousands.
std::string grouped(std::string digits) {
    // Works from the last digit to the first, so the groups of three count from the right: 1234567
    // becomes "1,234,567". A sign would be counted as a digit, which is why _number_text removes
    // it beforehand.
    std::string out;
    int count = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (count && count % 3 == 0) out.insert(out.begin(), ',');
        out.insert(out.begin(), *it);
        ++count;
    }
    return out;
}

// The order of the keys is the order of preference, and the fallback is used only when every key
// is missing, null or empty.
std::string first_non_empty(const Json& record, std::initializer_list<const char*> keys, const char* fallback) {
    for (const char* key : keys) {
        std::string text = key_text(record, key);
        if (!text.empty()) return trim(text);
    }
    return trim(fallback);
}

}  // namespace

// Accepts a value of any kind, unlike key_text, and returns the text untrimmed.
std::string qa_field_text(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it == record.end() ? std::string() : value_text(*it);
}

// A percent sign is dropped without scaling, so "4.5%" reads as 4.5 and "1,200" as 1200.
double _number(const Json& value) {
    std::string text;
    for (char c : value_text(value))
        if (c != ',' && c != '%') text += c;
    auto number = parse_decimal(trim(text));
    return number && std::isfinite(*number) ? *number : 0.0;
}

std::string _number_text(double value) {
    if (!std::isfinite(value)) return "0";
    std::string text;
    // Whole numbers below 1e15 print without decimals. Everything else goes through two decimals
    // and then loses its trailing zeros, so 2.50 ends as "2.5".
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        text = fixed_decimal_text(value, 0);
    } else {
        text = fixed_decimal_text(value, 2);
        // Zeros are stripped only behind a point, since the zeros of a whole number are part of
        // its value.
        if (text.find('.') != std::string::npos) {
            while (!text.empty() && text.back() == '0') text.pop_back();
            if (!text.empty() && text.back() == '.') text.pop_back();
        }
    }
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.erase(0, 1);
    std::size_t point = text.find('.');
    std::string whole = text.substr(0, point);
    std::string out = grouped(whole) + (point == std::string::npos ? "" : text.substr(point));
    // A small negative such as -0.001 rounds to zero, and returning here keeps it from printing as
    // "-0".
    if (out == "0") return out;
    return negative ? "-" + out : out;
}

std::string _number_text(const Json& value) { return _number_text(_number(value)); }

// Total, level and AQL must be in the record before the call. Any accept and reject already there
// are overwritten. The default level serves the lookup only and is not written back to
// inspection_level.
void apply_qa_sampling_plan(Record& record) {
    std::string level = record_trimmed(record, "inspection_level");
    if (level.empty()) level = "General I";
    Record plan = qa_sampling_plan(record.value("total_qty", Json("")), level, record_text(record, "aql_value"));
    record["code_letter"] = plan["code_letter"];
    record["sample_size"] = _number_text(plan["sample_size"].get<double>());
    record["accept"] = std::to_string(plan["accept"].get<int>());
    record["reject"] = std::to_string(plan["reject"].get<int>());
    // This stamp makes normalize_qa_inspection keep the stored plan from then on. Code that
    // changes the total, level or AQL of a stamped record has to call this function itself to get
    // new numbers.
    record["aql_plan_version"] = QA_AQL_PLAN_VERSION;
}

std::optional<Record> normalize_qa_inspection(const Json& payload) {
    if (!payload.is_object()) return std::nullopt;
    // Starts from a copy, so keys not handled below pass through unchanged.
    Record record = payload;
    std::string id = trim(key_text(record, "inspection_id"));
    // A payload without an id gets a fresh one on each call, so normalising it twice gives two
    // different records.
    record["inspection_id"] = id.empty() ? new_hex_id() : id;
    record["report_number"] = trim(key_text(record, "report_number"));
    std::string status = key_text(record, "status");
    record["status"] = trim(status.empty() ? "Booked" : status);
    std::string type = key_text(record, "inspection_type");
    record["inspection_type"] = trim(type.empty() ? "Final" : type);

    // Only maps are kept, because the loops below look up keys in each line.
    Json lines = Json::array();
    auto given = record.find("production_orders");
    if (given != record.end() && given->is_array())
        for (const auto& line : *given)
            if (line.is_object()) lines.push_back(line);
    record["production_orders"] = lines;

    // The total comes from the lines alone and replaces whatever total the payload carried. Lines
    // of "1,200" and "300" give "1,500"; no lines give "0".
    double total = 0;
    for (const auto& line : lines) total += _number(line.value("inspection_qty", Json()));
    record["total_qty"] = _number_text(total);

    // Records with separate minor and major fields are folded into the single ones, minor
    // preferred. The AQL has to be settled before the plan lookup below, which reads it.
    record["aql_value"] = first_non_empty(record, {"aql_value", "minor_aql", "major_aql"}, "4.0");
    record["accept"] = first_non_empty(record, {"accept", "minor_accept", "major_accept"}, "");
    record["reject"] = first_non_empty(record, {"reject", "minor_reject", "major_reject"}, "");
    if (key_text(record, "aql_plan_version") != QA_AQL_PLAN_VERSION) apply_qa_sampling_plan(record);

    std::string season = trim(key_text(record, "season"));
    if (season.empty()) {
        std::vector<std::string> seasons;
        // Without a season of its own, the record takes the distinct seasons of its lines, in line
        // order.
        for (const auto& line : lines) {
            std::string one = trim(key_text(line, "season"));
            if (!one.empty() && std::find(seasons.begin(), seasons.end(), one) == seasons.end()) seasons.push_back(one);
        }
        season = join(seasons, "\n");
    }
    record["season"] = season;

    std::string image = trim(key_text(record, "image_path"));
    for (const auto& line : lines) {
        if (!image.empty()) break;
        image = trim(key_text(line, "image_path"));
    }
    record["image_path"] = image;

    std::vector<std::string> orders;
    for (const auto& line : lines) {
        std::string po = trim(key_text(line, "po_number"));
        if (po.empty()) po = trim(key_text(line, "production_order"));
        // Repeated and empty orders are kept, so the summary has one entry per line: "A", "" and
        // "A" give "A", a blank line and "A".
        orders.push_back(po);
    }
    record["po_summary"] = join(orders, "\n");

    std::vector<std::string> styles;
    for (const auto& line : lines) {
        std::string style = normalize_style_identifier(line.value("style", Json()));
        // Duplicates are judged after normalising, so two spellings that normalise alike appear
        // once.
        if (!style.empty() && std::find(styles.begin(), styles.end(), style) == styles.end()) styles.push_back(style);
    }
    record["style_summary"] =
        styles.empty() ? normalize_style_identifier(record.value("style_group", Json())) : join(styles, "\n");
    return record;
}

std::vector<Record> _normalize_qa_rows(const Json& payload) {
    std::vector<Record> rows;
    if (!payload.is_array()) return rows;
    for (const auto& item : payload)
        if (auto record = normalize_qa_inspection(item)) rows.push_back(std::move(*record));
    return rows;
}

Record merge_qa_booking_update(const Json& latest, const Json& booking_payload) {
    Record merged = latest.is_object() ? latest : Record::object();
    auto stored_report = merged.find("inspection_report");
    // Copied before the overlay, which may replace the same key.
    Json report = stored_report != merged.end() ? *stored_report : Json();
    if (booking_payload.is_object())
        for (const auto& [key, value] : booking_payload.items()) merged[key] = value;
    // A report carried by the booking never survives: the stored one is put back, or the key is
    // removed when no map was stored.
    if (report.is_object()) merged["inspection_report"] = report;
    else merged.erase("inspection_report");
    return merged;
}

bool qa_inspection_has_started(const Json& record) {
    if (!record.is_object()) return false;
    std::string status = trim(key_text(record, "status"));
    return status == "In Progress" || status == "Completed";
}

// Not the opposite of qa_inspection_has_started: a "Cancelled" or unknown status is neither
// started nor editable.
bool qa_inspection_booking_is_editable(const Json& record) {
    if (!record.is_object()) return false;
    std::string status = trim(key_text(record, "status"));
    return status == "Booked" || status == "Confirmed";
}

bool qa_inspection_is_completed(const Json& record) {
    return record.is_object() && trim(key_text(record, "status")) == "Completed";
}

}  // namespace moravel::quality
