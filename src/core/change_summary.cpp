#include "core/change_summary.h"

#include "core/text.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace moravel {

namespace {

constexpr std::string_view SKIPPED_FIELDS[] = {"image",      "image_path",   "preview_images", "created_at",
                                               "updated_at", "last_updated", "source_files",   "source_file_signatures"};
constexpr std::size_t MAX_CHANGE_LINES = 8;

bool is_skipped_field(std::string_view key) {
    for (std::string_view skipped : SKIPPED_FIELDS)
        if (key == skipped) return true;
    return false;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

// The first `count` characters of UTF-8 text.
std::string utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count) return std::string(text.substr(0, i));
            ++seen;
        }
    }
    return std::string(text);
}

std::string rtrim(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

}  // namespace

std::string compact_entity_history_text(const Json& value, std::size_t limit) {
    // A text of one line, as most fields are, without the copies the general case makes.
    if (value.is_string()) {
        const std::string& given = value.get_ref<const std::string&>();
        if (given.find_first_of("\r\n") == std::string::npos)
            if (std::string_view trimmed = trim_view(given); utf8_length(trimmed) <= limit) return std::string(trimmed);
    }
    std::string text;
    if (value.is_object()) {
        text = "[dict:" + std::to_string(value.size()) + " keys]";
    } else if (value.is_array()) {
        text = "[list:" + std::to_string(value.size()) + " items]";
    } else {
        text = json_text(value);
        if (text.find_first_of("\r\n") != std::string::npos)
            text = replace_all(replace_all(replace_all(text, "\r\n", " | "), "\r", " | "), "\n", " | ");
        text = trim(text);
    }
    if (utf8_length(text) <= limit) return text;
    return rtrim(utf8_prefix(text, limit >= 3 ? limit - 3 : 0)) + "...";
}

ChangedFields describe_changed_fields(const Json& before, const Json& after) {
    ChangedFields result;
    if (!before.is_object() || !after.is_object()) return result;
    static const Json none;
    auto add_line = [&](const std::string& key, const Json& old_value, const Json& new_value) {
        std::string old_text = compact_entity_history_text(old_value, 90);
        std::string new_text = compact_entity_history_text(new_value, 90);
        result.fields.push_back(key);
        result.lines.push_back(key + ": " + (old_text.empty() ? "-" : old_text) + " -> " +
                               (new_text.empty() ? "-" : new_text));
    };
    // A new record: every field it holds is a change, and only the first lines
    // in key order are written, so those keys are picked without sorting all.
    if (before.empty()) {
        using Field = Json::object_t::value_type;
        std::vector<const Field*> first;
        first.reserve(MAX_CHANGE_LINES + 1);
        for (const auto& field : after.get_ref<const Json::object_t&>()) {
            if (field.second.is_null()) continue;
            if (first.size() == MAX_CHANGE_LINES && !(field.first < first.back()->first)) continue;
            if (is_skipped_field(field.first)) continue;
            auto at = std::upper_bound(first.begin(), first.end(), field.first,
                                       [](const std::string& key, const Field* other) { return key < other->first; });
            // A key held twice: its first value stands, as in a record described whole.
            if (at != first.begin() && (*(at - 1))->first == field.first) continue;
            first.insert(at, &field);
            if (first.size() > MAX_CHANGE_LINES) first.pop_back();
        }
        for (const Field* field : first) add_line(field->first, none, field->second);
        return result;
    }
    // Keys in name order with both values at hand, read in place: a batch
    // describes thousands of whole records, and searching a record for each
    // of its keys costs more than the rest.
    struct Field {
        const std::string* key;
        const Json* old_value;
        const Json* new_value;
    };
    std::vector<Field> fields;
    fields.reserve(before.size() + after.size());
    for (const auto& field : before.get_ref<const Json::object_t&>())
        fields.push_back({&field.first, &field.second, nullptr});
    for (const auto& field : after.get_ref<const Json::object_t&>())
        fields.push_back({&field.first, nullptr, &field.second});
    // Stable: of one key, the value before comes first. A batch's records
    // share their keys in one order, so the order found for the last record's
    // keys is used again while the keys are the same.
    thread_local std::vector<std::string> last_keys;
    thread_local std::vector<std::uint32_t> last_order;
    bool same_keys = last_keys.size() == fields.size();
    for (std::size_t i = 0; same_keys && i < fields.size(); ++i) same_keys = last_keys[i] == *fields[i].key;
    if (!same_keys) {
        last_order.resize(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) last_order[i] = static_cast<std::uint32_t>(i);
        std::stable_sort(last_order.begin(), last_order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return *fields[a].key < *fields[b].key; });
        last_keys.clear();
        for (const auto& field : fields) last_keys.push_back(*field.key);
    }
    std::vector<Field> sorted;
    sorted.reserve(fields.size());
    for (std::uint32_t at : last_order) sorted.push_back(fields[at]);
    fields = std::move(sorted);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& key = *fields[i].key;
        const Json* old_value = fields[i].old_value;
        const Json* new_value = fields[i].new_value;
        if (i + 1 < fields.size() && *fields[i + 1].key == key) {
            if (!new_value) new_value = fields[i + 1].new_value;
            ++i;
        }
        if (is_skipped_field(key)) continue;
        const Json& old_ref = old_value ? *old_value : none;
        const Json& new_ref = new_value ? *new_value : none;
        if (old_ref == new_ref) continue;
        add_line(key, old_ref, new_ref);
        if (result.lines.size() >= MAX_CHANGE_LINES) break;
    }
    return result;
}

HistoryDecision should_record_entity_history(std::string_view action, const Json& before, const Json& after,
                                             const ChangeDetails& details) {
    std::string normalized = to_lower_ascii(trim(action));
    if (normalized.empty()) normalized = "update";
    // Read in place: a batch records thousands of whole records.
    static const Json empty = Json::object();
    ChangedFields changed = describe_changed_fields(before.is_null() ? empty : before, after.is_null() ? empty : after);
    HistoryDecision decision;
    decision.fields = std::move(changed.fields);
    for (const auto& line : details ? *details : changed.lines) {
        std::string trimmed = trim(line);
        if (!trimmed.empty()) decision.details.push_back(std::move(trimmed));
    }
    bool previous_version = before.is_object() && !before.empty();
    decision.record =
        !(normalized == "update" && previous_version && decision.fields.empty() && decision.details.empty());
    return decision;
}

}  // namespace moravel
