/*
 * Works out sizes, server paths and local file places for browsing, downloading and uploading
 * folders, with listing and fetching left to callbacks. Server paths are compared with backslashes
 * turned into slashes and outer blanks removed. A tree download takes folders from a queue, asks
 * tree_download_place where each listed file belongs, and passes the answer to the fetch callback;
 * that function in turn cleans every path part with safe_local_file_name. An upload plan goes the
 * other way, from local files to server paths.
 */
#include "domain/admin/folder_explorer.h"

#include "core/errors.h"
#include "core/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>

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
            // stod stops at the first character it can't use, so "12abc" reads 12 with 2 of 5
            // characters used and gives "-". It also accepts "inf" and "nan", hence the finite
            // check.
            if (used != text.size() || !std::isfinite(number)) return "-";
        } catch (...) {
            return "-";
        }
    }
    if (number < 0) return "-";
    // Cutting the fraction comes before the zero test, so 0.7 shows as "0 B".
    double size = std::floor(number);
    if (size == 0) return "0 B";
    static const std::array<const char*, 5> units = {"B", "KB", "MB", "GB", "TB"};
    std::size_t unit = 0;
    // 1536 is divided once and shows as "1.5 KB". The bound on unit stops at TB, so larger sizes
    // just get a larger number.
    while (size >= 1024 && unit + 1 < units.size()) {
        size /= 1024;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", size, units[unit]);
    return text;
}

// Trailing slashes are ignored: "/a/b/" gives "/a", "/a" gives "/", and a bare "a" gives an empty
// text.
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
    // The parent equals the current path only at "/", where there is nothing further up.
    if (parent == current) return known_root;
    // With root "/data/x" and current "/data/x/", the equality test above misses because of the
    // slash; the parent "/data" does not begin with the root, so the root is returned.
    if (!known_root.empty() && explorer_slashes(parent).rfind(explorer_slashes(known_root), 0) != 0) return known_root;
    return parent;
}

std::string safe_local_file_name(const std::string& name, bool* changed) {
    std::string safe;
    // Reading bytes as unsigned keeps UTF-8 bytes from 0x80 up out of the control character test;
    // as negative chars they would be replaced.
    for (unsigned char c : name) {
        bool bad = c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' ||
                   c == '|' || c == '?' || c == '*';
        safe += bad ? '_' : static_cast<char>(c);
    }
    while (!safe.empty() && (safe.back() == '.' || safe.back() == ' ')) safe.back() = '_';
    // Windows reserves these names with an extension too, so the test uses the text before the
    // first dot in upper case: "con.txt" becomes "_con.txt".
    std::string stem = to_upper_ascii(safe.substr(0, safe.find('.')));
    static const std::array<const char*, 22> reserved = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                                         "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                                         "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    for (const char* word : reserved)
        if (stem == word) safe = "_" + safe;
    // Names made only of one or two dots or blanks have become underscores by now and get a usable
    // name instead.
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
    // The added slash keeps a sibling out: "/a/bc/f" does not count as below "/a/b". A path
    // outside the folder falls back to the file name alone.
    if (!folder.empty() && path.rfind(folder + "/", 0) == 0) {
        relative = path.substr(folder.size());
        while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    } else {
        relative = trim(file_name).empty() ? "download.bin" : trim(file_name);
    }
    if (renamed) *renamed = false;
    std::filesystem::path place = local_root;
    for (const auto& part : split(relative, '/')) {
        // One empty, "." or ".." part rejects the whole place, so a listed path can't climb out of
        // the local root.
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        bool changed = false;
        // The cleaned part holds no slash or colon, so appending it can't replace the path built
        // so far, as an absolute part would.
        place /= safe_local_file_name(part, &changed);
        if (changed && renamed) *renamed = true;
    }
    if (place == local_root) return std::nullopt;
    return place;
}

// Both limits are exclusive: exactly 10000 files or 5368709120 bytes do not ask again. A missing
// or non-numeric value counts as 0.
bool folder_needs_second_confirmation(const Json& summary) {
    auto number = [&](const char* key) {
        const Json& value = summary.is_object() && summary.contains(key) ? summary[key] : Json();
        return value.is_number() ? value.get<double>() : 0.0;
    };
    return number("files") > 10000 || number("bytes") > 5.0 * 1024 * 1024 * 1024;
}

FolderTreeDownload download_admin_folder_tree(const std::string& remote_folder,
                                              const std::filesystem::path& destination_root,
                                              const std::function<Json(const std::string& path)>& list,
                                              const std::function<void(const std::string& remote_path,
                                                                       const std::filesystem::path& local_file)>& fetch,
                                              const std::function<void(int count)>& step) {
    std::string folder = explorer_slashes(remote_folder);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    // The top folder "/" is empty after the slashes are stripped, so it is refused here as well.
    if (folder.empty()) throw AppError("Please select one folder or file first.");
    std::string last = folder.substr(folder.rfind('/') + 1);
    FolderTreeDownload result;
    result.local_folder = destination_root / (last.empty() ? std::string("server-folder") : safe_local_file_name(last));
    // New folders join the back and the next one leaves the front, which makes the walk breadth
    // first.
    std::deque<std::string> queue{folder};
    while (!queue.empty()) {
        std::string current = queue.front();
        queue.pop_front();
        Json listing = list(current);
        if (!listing.is_object()) continue;
        if (listing.contains("more") && listing["more"].is_number_integer())
            result.not_listed += listing["more"].get<std::int64_t>();
        for (const auto& entry : listing.value("folders", Json::array())) {
            if (!entry.is_object()) continue;
            std::string path = trim(json_text(entry.value("path", Json())));
            if (!path.empty()) queue.push_back(path);
        }
        for (const auto& entry : listing.value("files", Json::array())) {
            if (!entry.is_object()) continue;
            std::string path = trim(json_text(entry.value("path", Json())));
            if (path.empty()) continue;
            bool renamed = false;
            // The place is measured from the starting folder, not from current, so subfolders keep
            // their structure locally.
            auto place = tree_download_place(folder, path, json_text(entry.value("name", Json())), result.local_folder,
                                             &renamed);
            if (!place) continue;
            // An exception from fetch leaves the function here, so a file is counted and reported
            // only once its fetch has returned.
            fetch(path, *place);
            if (renamed) result.renamed.push_back(path);
            ++result.files;
            if (step) step(result.files);
        }
    }
    return result;
}

std::vector<std::pair<std::filesystem::path, std::string>> folder_upload_plan(const std::filesystem::path& local_folder) {
    namespace fs = std::filesystem;
    std::vector<std::pair<fs::path, std::string>> plan;
    fs::path folder = local_folder;
    // A path ending in a separator has an empty filename; its parent is the same folder without
    // the separator, which supplies the name below.
    if (!folder.has_filename()) folder = folder.parent_path();
    const std::string name = folder.filename().string();
    for (const auto& entry : fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied)) {
        // The link test is needed because is_regular_file follows links and would accept a link to
        // a file.
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        // For the folder "/tmp/photos", the file "/tmp/photos/a/b.jpg" goes to "photos/a/b.jpg";
        // generic_string gives forward slashes on Windows too.
        plan.emplace_back(entry.path(), name + "/" + entry.path().lexically_relative(folder).generic_string());
    }
    // One order on every system: the server's listing order.
    std::sort(plan.begin(), plan.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return plan;
}

}  // namespace moravel::domain
