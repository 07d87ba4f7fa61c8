#include "domain/samples/options.h"

#include "core/style_code.h"
#include "core/text.h"
#include "domain/samples/records.h"

#include <algorithm>

namespace moravel::domain::samples {

namespace {

std::string text_at(const Json& map, std::string_view key) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    if (it == map.end()) return {};
    return trim(it->is_string() ? it->get<std::string>() : truthy_text(*it));
}

std::string entry_image(const Json& entry) {
    std::string image = text_at(entry, "image_path");
    if (!image.empty()) return image;
    auto it = entry.find("preview_images");
    if (it != entry.end() && it->is_array())
        for (const auto& ref : *it) {
            std::string text = trim(ref.is_string() ? ref.get<std::string>() : truthy_text(ref));
            if (!text.empty()) return text;
        }
    return {};
}

std::string entry_code(const Json& entry) { return normalize_style_identifier(entry.value("style_code", Json())); }

const Json& overview_colors(const Json& row) {
    static const Json none = Json::array();
    auto overview = row.find("overview_data");
    if (overview == row.end() || !overview->is_object()) return none;
    auto colors = overview->find("colors");
    return colors != overview->end() && colors->is_array() ? *colors : none;
}

bool contains_folded(const std::vector<std::string>& list, std::string_view text) {
    const std::string folded = fold_case(text);
    return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return fold_case(s) == folded; });
}

void sort_folded(std::vector<std::string>& names) {
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return fold_case(a) < fold_case(b); });
}

bool is_remote(std::string_view ref) { return starts_with_ci(ref, "http://") || starts_with_ci(ref, "https://"); }

}  // namespace

std::vector<SampleStyleOption> sample_style_option_rows(const Records& tech_pack_rows, const Records& library) {
    const Records& source = tech_pack_rows.empty() ? library : tech_pack_rows;
    std::vector<SampleStyleOption> options;
    std::vector<std::string> seen;
    for (const auto& entry : source) {
        if (!entry.is_object()) continue;
        std::string code = entry_code(entry);
        if (code.empty() || std::find(seen.begin(), seen.end(), code) != seen.end()) continue;
        seen.push_back(code);
        std::string name = text_at(entry, "style_name");
        if (name.empty()) name = text_at(entry.value("overview_data", Json::object()), "style_name");
        if (name.empty()) name = text_at(entry, "description");
        SampleStyleOption option{code, name, name.empty() ? code : code + " - " + name, entry_image(entry), name};
        options.push_back(std::move(option));
    }
    std::stable_sort(options.begin(), options.end(), [](const SampleStyleOption& a, const SampleStyleOption& b) {
        return fold_case(a.label) < fold_case(b.label);
    });
    return options;
}

std::optional<SampleStyleOption> find_sample_style_option(const std::vector<SampleStyleOption>& options,
                                                          std::string_view style_code) {
    std::string code = normalize_style_text(style_code);
    if (code.empty()) return std::nullopt;
    for (const auto& option : options)
        if (normalize_style_text(option.style_code) == code) return option;
    return std::nullopt;
}

std::map<std::string, std::vector<std::string>, std::less<>> sample_pic_options_by_role(const SharedNameLists& shared,
                                                                                        const Records& samples) {
    static const std::pair<const char*, const char*> ROLES[] = {
        {"mr_pic", "mr"}, {"pattern_pic", "pattern"}, {"sewer_pic", "sewer"}, {"ie_pic", "ie"}};
    std::map<std::string, std::vector<std::string>, std::less<>> out;
    for (const auto& [role, group] : ROLES) {
        auto& names = out[role];
        bool sewer = std::string_view(role) == "sewer_pic";
        if (auto it = shared.find(group); it != shared.end())
            for (const auto& name : it->second) append_unique_sample_pic_option(names, Json(name), sewer);
        for (const auto& sample : samples)
            if (sample.is_object()) append_unique_sample_pic_option(names, sample.value(role, Json("")), sewer);
        sort_folded(names);
    }
    return out;
}

std::vector<std::string> sample_type_options_list(const SharedNameLists& shared, const Records& samples) {
    std::vector<std::string> types;
    if (auto it = shared.find("sample_type"); it != shared.end()) types = it->second;
    for (const auto& sample : samples) {
        std::string type = text_at(sample, "sample_type");
        if (type.empty()) continue;
        const std::string lower = to_lower_text(type);
        bool present = std::any_of(types.begin(), types.end(), [&](const std::string& t) { return to_lower_text(t) == lower; });
        if (!present) types.push_back(type);
    }
    return types;
}

std::vector<std::string> sample_size_options() { return {SAMPLE_SIZE_OPTIONS.begin(), SAMPLE_SIZE_OPTIONS.end()}; }

std::vector<std::string> sample_color_options_list(const Records& tech_pack_rows, const Records& samples) {
    std::vector<std::string> colors = {SAMPLE_COLOR_AVAILABLE};
    auto add = [&](const std::string& text) {
        std::string color = trim(text);
        if (!color.empty() && !contains_folded(colors, color)) colors.push_back(color);
    };
    for (const auto& row : tech_pack_rows) {
        if (!row.is_object()) continue;
        for (const auto& entry : overview_colors(row)) {
            if (!entry.is_object()) continue;
            for (const char* key : {"colorway", "name", "duvidu_name", "color_code"}) {
                std::string value = text_at(entry, key);
                if (!value.empty()) {
                    add(value);
                    break;
                }
            }
        }
    }
    for (const auto& sample : samples)
        for (const auto& line : split_sample_multiline_field(sample.is_object() ? sample.value("color", Json("")) : Json("")))
            add(line);
    return colors;
}

bool has_tech_pack_row(const Records& tech_pack_rows, std::string_view style_code) {
    std::string code = normalize_style_text(style_code);
    return !code.empty() && std::any_of(tech_pack_rows.begin(), tech_pack_rows.end(), [&](const Record& row) {
        return row.is_object() && entry_code(row) == code;
    });
}

std::vector<std::string> extract_tech_pack_colors(const Records& tech_pack_rows, std::string_view style_code) {
    std::vector<std::string> colors = {SAMPLE_COLOR_AVAILABLE};
    std::string code = normalize_style_text(style_code);
    if (code.empty()) return colors;
    auto row = std::find_if(tech_pack_rows.begin(), tech_pack_rows.end(),
                            [&](const Record& r) { return r.is_object() && entry_code(r) == code; });
    if (row == tech_pack_rows.end()) return colors;
    std::vector<std::string> found;
    for (const auto& entry : overview_colors(*row)) {
        if (!entry.is_object()) continue;
        for (const char* key : {"colorway", "name", "duvidu_name", "color_code"}) {
            std::string value = text_at(entry, key);
            if (!value.empty() && std::find(found.begin(), found.end(), value) == found.end()) {
                found.push_back(value);
                break;
            }
        }
    }
    colors.insert(colors.end(), found.begin(), found.end());
    return colors;
}

std::string find_tech_pack_image_for_sample_style(const Records& tech_pack_rows, const Records& library,
                                                  std::string_view style_code) {
    std::string code = normalize_style_text(style_code);
    if (code.empty()) return {};
    for (const Records* source : {&tech_pack_rows, &library})
        for (const auto& entry : *source)
            if (entry.is_object() && entry_code(entry) == code)
                if (std::string image = entry_image(entry); !image.empty()) return image;
    return {};
}

std::string resolve_sample_row_image(const std::vector<SampleStyleOption>& options, const Records& tech_pack_rows,
                                     const Records& library, const Record& sample) {
    std::vector<std::string> candidates;
    std::string main = text_at(sample, "style_code");
    if (main.empty()) main = text_at(sample, "style");
    candidates.push_back(main);
    for (const auto& line : split_sample_multiline_field(sample.is_object() ? sample.value("sample_item_styles", Json(""))
                                                                             : Json("")))
        candidates.push_back(line);
    for (const auto& candidate : candidates) {
        if (auto option = find_sample_style_option(options, candidate); option && !option->image.empty())
            return option->image;
        if (std::string image = find_tech_pack_image_for_sample_style(tech_pack_rows, library, candidate); !image.empty())
            return image;
    }
    return text_at(sample, "image");
}

std::string format_sample_image_display(std::string_view reference) {
    std::string ref = trim(reference);
    if (ref.empty()) return {};
    if (is_remote(ref)) {
        std::string path = ref.substr(ref.find("//") + 2);
        auto query = path.find_first_of("?#");
        if (query != std::string::npos) path.erase(query);
        auto slash = path.find('/');
        std::string name = slash == std::string::npos ? std::string() : path.substr(path.rfind('/') + 1);
        return name.empty() ? ref : ".../" + name;
    }
    auto cut = ref.find_last_of("/\\");
    std::string name = cut == std::string::npos ? ref : ref.substr(cut + 1);
    return "Pending upload - " + (name.empty() ? ref : name);
}

}  // namespace moravel::domain::samples
