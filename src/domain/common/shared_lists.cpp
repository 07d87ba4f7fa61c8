/*
 * Cleans group keys and extends the shared lists without repeating a text; the translation key is
 * left to the store's own function.
 */
#include "domain/common/shared_lists.h"

#include "core/text.h"
#include "store/tech_pack_merge.h"
#include "store/shared_lists.h"

namespace moravel::data {

namespace {

std::string text_of(const Json& value) { return value.is_null() ? std::string() : json_text(value); }

}  // namespace

std::string normalize_shared_list_group_key(std::string_view value, const std::set<std::string>& existing_keys) {
    std::string base;
    bool gap = false;
    // A gap is written as "_" just before the next kept character, so none leads, trails or
    // doubles: " Main / Fabric! " gives "main_fabric".
    for (char c : to_lower_ascii(trim(value))) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (gap && !base.empty()) base += '_';
            base += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    if (base.empty()) base = "group";
    std::string key = base;
    // With "group" and "group_2" taken, the result is "group_3".
    for (int n = 2; existing_keys.count(key); ++n) key = base + "_" + std::to_string(n);
    return key;
}

Record enrich_shared_lists_with_sample_data(const Record& groups, const RecordList& sample_rows) {
    // Works on a copy, leaving the caller's groups unchanged.
    Record lists = groups.is_object() ? groups : Record::object();
    static const std::pair<const char*, const char*> FIELDS[] = {
        {"mr", "mr_pic"}, {"sewer", "sewer_pic"}, {"pattern", "pattern_pic"}, {"ie", "ie_pic"}, {"sample_type", "sample_type"}};
    for (const auto& [group, field] : FIELDS) {
        // Existing lists are extended; a missing one is not created.
        if (!lists.contains(group) || !lists[group].is_array()) continue;
        Json& values = lists[group];
        std::set<std::string> seen;
        for (const auto& value : values) seen.insert(to_lower_text(trim(text_of(value))));
        for (const auto& row : sample_rows) {
            if (!row.is_object() || !row.contains(field)) continue;
            std::string text = trim(text_of(row[field]));
            // Compared trimmed and lower-cased, so "lace" is not added beside "Lace"; the insert
            // also blocks repeats among the rows.
            if (text.empty() || !seen.insert(to_lower_text(text)).second) continue;
            values.push_back(text);
        }
    }
    return lists;
}

std::string normalize_tech_pack_pom_translation_key(const Json& value) {
    return store::normalize_tech_pack_pom_translation_key(value);
}

}  // namespace moravel::data
