#include "domain/admin/folder_explorer.h"

#include "core/text.h"

#include <array>
#include <cmath>

namespace moravel::domain {

namespace {

std::string explorer_slashes(std::string text) { return replace_all(trim(text), "\\", "/"); }

}  // namespace

std::string admin_folder_explorer_format_size(const Json& value) {
    double number = 0;
    if (value.is_null()) return "0 B";
    if (value.is_number()) {
        number = value.get<double>();
    } else {
        std::string text = trim(json_text(value));
        if (text.empty()) return "0 B";
        try {
            std::size_t used = 0;
            number = std::stod(text, &used);
            if (used != text.size() || !std::isfinite(number)) return "-";
        } catch (...) {
            return "-";
        }
    }
    if (number < 0) return "-";
    double size = std::floor(number);
    if (size == 0) return "0 B";
    static const std::array<const char*, 5> units = {"B", "KB", "MB", "GB", "TB"};
    std::size_t unit = 0;
    while (size >= 1024 && unit + 1 < units.size()) {
        size /= 1024;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", size, units[unit]);
    return text;
}

std::string admin_folder_explorer_parent_path(const std::string& path) {
    std::string text = explorer_slashes(path);
    if (text.empty()) return {};
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text == "/") return "/";
    auto slash = text.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return text.substr(0, slash);
}

std::string admin_folder_explorer_up_target(const std::string& current, const std::string& root) {
    const std::string known_root = trim(root);
    if (trim(current).empty()) return {};
    if (!known_root.empty() && current == known_root) return known_root;
    std::string parent = admin_folder_explorer_parent_path(current);
    if (parent == current) return known_root;
    if (!known_root.empty() && explorer_slashes(parent).rfind(explorer_slashes(known_root), 0) != 0) return known_root;
    return parent;
}

std::string safe_local_file_name(const std::string& name, bool* changed) {
    std::string safe;
    for (unsigned char c : name) {
        bool bad = c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' ||
                   c == '|' || c == '?' || c == '*';
        safe += bad ? '_' : static_cast<char>(c);
    }
    while (!safe.empty() && (safe.back() == '.' || safe.back() == ' ')) safe.back() = '_';
    std::string stem = to_upper_ascii(safe.substr(0, safe.find('.')));
    static const std::array<const char*, 22> reserved = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                                         "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                                         "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    for (const char* word : reserved)
        if (stem == word) safe = "_" + safe;
    if (safe.empty() || safe == "_" || safe == "__") safe = "download.bin";
    if (changed) *changed = safe != name;
    return safe;
}

std::optional<std::filesystem::path> tree_download_place(const std::string& remote_folder, const std::string& file_path,
                                                         const std::string& file_name,
                                                         const std::filesystem::path& local_root, bool* renamed) {
    std::string folder = explorer_slashes(remote_folder);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    std::string path = explorer_slashes(file_path);
    std::string relative;
    if (!folder.empty() && path.rfind(folder + "/", 0) == 0) {
        relative = path.substr(folder.size());
        while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    } else {
        relative = trim(file_name).empty() ? "download.bin" : trim(file_name);
    }
    if (renamed) *renamed = false;
    std::filesystem::path place = local_root;
    for (const auto& part : split(relative, '/')) {
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        bool changed = false;
        place /= safe_local_file_name(part, &changed);
        if (changed && renamed) *renamed = true;
    }
    if (place == local_root) return std::nullopt;
    return place;
}

bool folder_needs_second_confirmation(const Json& summary) {
    auto number = [&](const char* key) {
        const Json& value = summary.is_object() && summary.contains(key) ? summary[key] : Json();
        return value.is_number() ? value.get<double>() : 0.0;
    };
    return number("files") > 10000 || number("bytes") > 5.0 * 1024 * 1024 * 1024;
}

}  // namespace moravel::domain
