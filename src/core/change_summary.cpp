#include "core/change_summary.h"

#include "core/text.h"

#include <algorithm>
#include <vector>

namespace moravel {

namespace {

constexpr const char* SKIPPED_FIELDS[] = {"image",      "image_path",   "preview_images", "created_at",
                                          "updated_at", "last_updated", "source_files",   "source_file_signatures"};
constexpr std::size_t MAX_CHANGE_LINES = 8;

bool is_skipped_field(const std::string& key) {
    for (const char* skipped : SKIPPED_FIELDS)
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
    std::string text;
    if (value.is_object()) {
        text = "[dict:" + std::to_string(value.size()) + " keys]";
    } else if (value.is_array()) {
        text = "[list:" + std::to_string(value.size()) + " items]";
    } else {
        text = json_text(value);
        text = replace_all(replace_all(replace_all(text, "\r\n", " | "), "\r", " | "), "\n", " | ");
        text = trim(text);
    }
    if (utf8_length(text) <= limit) return text;
    return rtrim(utf8_prefix(text, limit >= 3 ? limit - 3 : 0)) + "...";
}

ChangedFields describe_changed_fields(const Json& before, const Json& after) {
    ChangedFields result;
    if (!before.is_object() || !after.is_object()) return result;
    // Keys in name order, read in place: a batch describes thousands of whole records.
    std::vector<const std::string*> keys;
    keys.reserve(before.size() + after.size());
    for (const auto& field : before.get_ref<const Json::object_t&>()) keys.push_back(&field.first);
    for (const auto& field : after.get_ref<const Json::object_t&>()) keys.push_back(&field.first);
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    keys.erase(std::unique(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a == *b; }),
               keys.end());
    static const Json none;
    auto value_of = [](const Json& record, const std::string& key) -> const Json& {
        auto it = record.find(key);
        return it == record.end() ? none : *it;
    };
    for (const std::string* name : keys) {
        const std::string& key = *name;
        if (is_skipped_field(key)) continue;
        const Json& old_value = value_of(before, key);
        const Json& new_value = value_of(after, key);
        if (old_value == new_value) continue;
        std::string old_text = compact_entity_history_text(old_value, 90);
        std::string new_text = compact_entity_history_text(new_value, 90);
        result.fields.push_back(key);
        result.lines.push_back(key + ": " + (old_text.empty() ? "-" : old_text) + " -> " +
                               (new_text.empty() ? "-" : new_text));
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
    decision.fields = changed.fields;
    for (const auto& line : details ? *details : changed.lines) {
        std::string trimmed = trim(line);
        if (!trimmed.empty()) decision.details.push_back(trimmed);
    }
    bool previous_version = before.is_object() && !before.empty();
    decision.record =
        !(normalized == "update" && previous_version && decision.fields.empty() && decision.details.empty());
    return decision;
}

}  // namespace moravel
