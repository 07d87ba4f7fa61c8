#include "domain/bom/color_library.h"

#include "core/style_code.h"
#include "core/text.h"
#include "domain/bom/record.h"

#include <algorithm>
#include <set>

namespace moravel::domain::bom {

std::string normalize_bom_color_library_key(const Json& value) {
    return to_upper_text(collapse_whitespace(json_text(value)));
}

bool bom_color_code_is_blank(const Json& value) {
    std::string code = to_upper_text(trim(json_text(value)));
    for (const char* word : {"", "N/A", "0", "NA", "NONE", "NULL", "-"})
        if (code == word) return true;
    return false;
}

std::string normalize_bom_color_code_value(const Json& value) {
    std::string code = trim(json_text(value));
    if (bom_color_code_is_blank(code)) return {};
    bool digits = !code.empty() && code.size() <= 2 &&
                  std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) return std::string(3 - code.size(), '0') + code;
    return code;
}

std::vector<ColorCodeLibraryEntry> normalize_bom_color_code_library_payload(const Json& value) {
    const Json* items = nullptr;
    if (value.is_array()) {
        items = &value;
    } else if (value.is_object()) {
        auto it = value.find("items");
        if (it != value.end() && it->is_array()) items = &*it;
    }
    std::vector<ColorCodeLibraryEntry> entries;
    if (!items) return entries;
    std::set<std::string> taken;
    for (const auto& item : *items) {
        if (!item.is_object()) continue;
        std::string color = normalize_bom_color_library_key(item.value("color", Json()));
        if (color.empty() || !taken.insert(color).second) continue;
        Json code = item.value("primary_code", Json());
        if (trim(json_text(code)).empty()) code = item.value("color_code", Json());
        entries.push_back({color, normalize_bom_color_code_value(code)});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.color < b.color; });
    return entries;
}

Json bom_color_code_library_value(const std::vector<ColorCodeLibraryEntry>& entries) {
    Json items = Json::array();
    for (const auto& entry : entries) items.push_back(Json{{"color", entry.color}, {"primary_code", entry.color_code}});
    return Json{{"items", items}};
}

ColorCodeMap bom_color_code_lookup(const std::vector<ColorCodeLibraryEntry>& entries) {
    ColorCodeMap lookup;
    for (const auto& entry : entries)
        if (!trim(entry.color).empty() && !bom_color_code_is_blank(entry.color_code))
            lookup[entry.color] = trim(entry.color_code);
    return lookup;
}

std::string resolve_bom_color_code(const ColorCodeMap& lookup, const Json& color) {
    std::string key = normalize_bom_color_library_key(color);
    if (key.empty()) return {};
    auto it = lookup.find(key);
    return it == lookup.end() ? std::string() : it->second;
}

Record apply_bom_color_code_library_to_row(const ColorCodeMap& lookup, const Record& item) {
    Record copy = item;
    if (lookup.empty() || !copy.is_object()) return copy;
    Record payload = load_bom_source_payload(record_text(copy, "source_payload_json"));
    Json sub_codes = payload.value("bom_sub_codes", Json::object());
    if (!sub_codes.is_object()) sub_codes = Json::object();
    auto colors = sub_codes.find("colors");
    if (colors != sub_codes.end() && colors->is_array()) {
        for (auto& variant : *colors) {
            if (!variant.is_object() || !bom_color_code_is_blank(variant.value("color_code", Json()))) continue;
            std::string code = resolve_bom_color_code(lookup, variant.value("color", Json()));
            if (!code.empty()) variant["color_code"] = code;
        }
        payload["bom_sub_codes"] = sub_codes;
        copy["source_payload_json"] = dump_bom_source_payload(payload);
    }
    if (!bom_color_code_is_blank(copy.value("color_code", Json()))) return copy;
    std::string color = record_trimmed(copy, "color");
    if (color.empty()) return copy;
    if (std::string whole = resolve_bom_color_code(lookup, color); !whole.empty()) {
        copy["color_code"] = whole;
        return copy;
    }
    std::vector<std::string> codes;
    std::size_t parts = 0;
    for (const auto& piece : split(color, ',')) {
        std::string part = trim(piece);
        if (part.empty()) continue;
        ++parts;
        std::string code = resolve_bom_color_code(lookup, part);
        if (code.empty()) return copy;
        codes.push_back(code);
    }
    if (parts >= 2) copy["color_code"] = join(codes, ", ");
    return copy;
}

}  // namespace moravel::domain::bom
