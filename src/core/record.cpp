/*
 * Reads loosely typed JSON values as text, numbers, flags or workflow states, and copies, searches
 * and parses key-ordered records. The keyed readers check that the record is an object, look the
 * key up and pass the value to the matching converter, so a wrong shape or a missing key ends in
 * the caller's fallback instead of an exception. The functions that work on the field container
 * directly rely on the library keeping an ordered object as a vector of pairs.
 */
#include "core/record.h"
#include "core/record_room.h"

#include "core/json_text.h"
#include "core/number_text.h"
#include "core/text.h"

#include <cmath>
#include <cstdlib>

namespace moravel {

std::string json_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    // Numbers keep their JSON form, so 5 gives "5" and 5.0 gives "5.0"; a list or map comes out as
    // compact JSON.
    return value.dump();
}

std::string record_text(const Record& record, std::string_view key, std::string_view fallback) {
    if (!record.is_object()) return std::string(fallback);
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::string(fallback);
    return json_text(*it);
}

std::string record_trimmed(const Record& record, std::string_view key, std::string_view fallback) {
    return trim(record_text(record, key, fallback));
}

std::optional<double> json_number(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    // Commas go wherever they stand: " 1,234.5 " is parsed as "1234.5".
    std::string text = replace_all(trim(value.get<std::string>()), ",", "");
    if (text.empty()) return std::nullopt;
    return parse_decimal(text);
}

double record_number(const Record& record, std::string_view key, double fallback) {
    if (!record.is_object()) return fallback;
    auto it = record.find(key);
    if (it == record.end()) return fallback;
    return json_number(*it).value_or(fallback);
}

bool parse_active_flag(const Json& value, bool fallback) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    // A null turns into blank text here, so it yields the fallback and not false.
    std::string text = to_lower_ascii(trim(json_text(value)));
    if (text.empty()) return fallback;
    if (text == "1" || text == "y" || text == "yes" || text == "true" || text == "active") return true;
    if (text == "0" || text == "n" || text == "no" || text == "false" || text == "inactive") return false;
    return fallback;
}

bool record_flag(const Record& record, std::string_view key, bool fallback) {
    if (!record.is_object()) return fallback;
    auto it = record.find(key);
    if (it == record.end()) return fallback;
    return parse_active_flag(*it, fallback);
}

namespace {
bool is_workflow_status(const std::string& text) {
    for (const char* status : WORKFLOW_STATUS_VALUES)
        if (text == status) return true;
    return false;
}
}  // namespace

std::string normalize_workflow_status(const Json& value, std::string_view fallback) {
    std::string text = to_lower_ascii(trim(json_text(value)));
    if (is_workflow_status(text)) return text;
    std::string def = to_lower_ascii(trim(fallback));
    if (def.empty()) def = "draft";
    return is_workflow_status(def) ? def : "draft";
}

// `from` must not exceed the field count, as the wrap subtracts the size once. With 5 fields and
// `from` 3 the order is 3, 4, 0, 1, 2; a hit at 4 sets `from` to 0, and a miss leaves it
// unchanged.
const Json* find_field_from(const Json::object_t& fields, std::size_t& from, std::string_view key) {
    const std::size_t size = fields.size();
    for (std::size_t step = 0; step < size; ++step) {
        std::size_t at = from + step;
        if (at >= size) at -= size;
        const auto& entry = *(fields.begin() + static_cast<std::ptrdiff_t>(at));
        if (entry.first == key) {
            from = at + 1 == size ? 0 : at + 1;
            return &entry.second;
        }
    }
    return nullptr;
}

Record record_without(const Record& record, std::string_view key) {
    Record kept = Record::object();
    if (!record.is_object()) return kept;
    auto& fields = kept.get_ref<Record::object_t&>();
    for (const auto& [name, value] : record.get_ref<const Record::object_t&>())
        if (name != key) fields.emplace_back(name, value);
    return kept;
}

void reserve_record_keys(Record& record, std::size_t more) {
    if (!record.is_object()) return;
    auto& fields = record.get_ref<Record::object_t&>();
    if (fields.capacity() >= fields.size() + more) return;
    Record::object_t roomy;
    roomy.reserve(fields.size() + more);
    // The keys in the pairs are const, so a vector growing by itself would copy whole values; here
    // the values are moved and just the names are copied.
    for (auto& [name, value] : fields) roomy.emplace_back(name, std::move(value));
    fields = std::move(roomy);
}

Record parse_record_json(std::string_view text) {
    if (trim(text).empty()) return Record::object();
    // With exceptions turned off, broken text comes back as a discarded value, which must be
    // tested before use.
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return Record::object();
    return parsed;
}

std::string dump_json(const Json& value, bool ensure_ascii) {
    // Invalid UTF-8 is replaced here; the library's default handler would throw.
    if (ensure_ascii) return value.dump(-1, ' ', true, Json::error_handler_t::replace);
    // The same text, without the library's walk of each character of plain text.
    std::string text;
    append_json_value(text, value);
    return text;
}

}  // namespace moravel
