/*
 * Finds the PDFs of a folder and looks after the picture files that a parsed line-sheet record
 * names. One path copies crops and pages into a debug bundle beside a manifest and leaves the
 * record as it was; the other copies them out of the cache folder and rewrites the record's items
 * to name the copies. Both take a fresh folder named from the source PDF and a local time stamp,
 * so imports don't write into each other's folders. Items whose picture path is blank or names no
 * regular file pass through without a copy.
 */
#include "domain/costing/costing_import.h"

#include "core/fileutil.h"
#include "core/openable_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "domain/common/collections.h"
#include "domain/costing/style_rows.h"
#include "readers/costing_parser.h"
#include "readers/costing_ws_parser.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>

namespace moravel::domain::costing {

namespace fs = std::filesystem;

std::string costing_item_text(const Json& map, const char* key) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    return it == map.end() || it->is_null() ? std::string() : trim(json_text(*it));
}

namespace {

std::string local_stamp() { return format_local_time(std::chrono::system_clock::now(), "%Y%m%d%H%M%S"); }

// `base`, else `base_2`, `base_3`...: the first name that did not exist, created here.
fs::path create_unique_folder(const fs::path& parent, const std::string& base) {
    fs::create_directories(parent);
    for (int n = 1;; ++n) {
        fs::path candidate = parent / (n == 1 ? base : base + "_" + std::to_string(n));
        std::error_code error;
        // create_directory returns false without an error when the folder is already there, so the
        // loop tries the next number; with "A" and "A_2" taken it creates "A_3". Creating the
        // folder is itself the test, which leaves no gap between checking a name and claiming it.
        if (fs::create_directory(candidate, error)) return candidate;
        if (error) throw AppError("Could not create folder " + candidate.string() + ": " + error.message());
    }
}

bool is_inside(const fs::path& path, const fs::path& folder) {
    return path_lies_inside(path, folder);
}

bool regular_file(const std::string& path) {
    std::error_code error;
    // With the error code, a path that can't be examined counts as no file instead of throwing.
    return !path.empty() && fs::is_regular_file(fs::path(path), error);
}

}  // namespace

CostingImportFolders costing_import_folders() {
    const RuntimePaths& paths = runtime_paths();
    return {paths.costing_cache_dir, paths.debug_dir, paths.data_dir / "costing_images"};
}

std::vector<fs::path> collect_costing_folder_pdfs(const fs::path& folder) {
    std::set<fs::path> found;
    std::error_code error;
    // A folder that can't be opened gives an empty list, and an error on the way ends the walk
    // with what was found so far. Subfolders without read permission are skipped. The set supplies
    // the sorted order.
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        std::error_code kind;
        if (!it->is_regular_file(kind)) continue;
        const std::string name = it->path().filename().string();
        if (name.size() >= 4) {
            std::string tail = name.substr(name.size() - 4);
            if (tail == ".pdf" || tail == ".PDF") found.insert(it->path());
        }
    }
    return {found.begin(), found.end()};
}

fs::path write_costing_debug_bundle(const Record& record, const fs::path& debug_dir) {
    const std::string stamp = local_stamp();
    std::string source = costing_item_text(record, "source_pdf");
    std::string stem = source.empty() ? std::string("costing") : fs::path(source).stem().string();
    if (stem.empty()) stem = "costing";
    fs::path bundle = create_unique_folder(debug_dir / "costing", stem + "_" + stamp);
    fs::create_directories(bundle / "crops");
    fs::create_directories(bundle / "pages");
    Json items = Json::array();
    if (record.contains("items") && record["items"].is_array()) {
        for (const Json& item : record["items"]) {
            // The debug paths go on a copy, since the record belongs to the caller and its items
            // must keep their own image paths.
            Json copy = item;
            std::string crop = costing_item_text(item, "image_path");
            if (regular_file(crop)) {
                fs::path target = bundle / "crops" / fs::path(crop).filename();
                fs::copy_file(crop, target, fs::copy_options::overwrite_existing);
                copy["debug_image_path"] = target.string();
            }
            std::string page = costing_item_text(item, "page_image_path");
            if (regular_file(page)) {
                fs::path target = bundle / "pages" / fs::path(page).filename();
                // Several items can share one page image, so only the first of them copies it;
                // each still gets the path.
                if (!fs::exists(target)) fs::copy_file(page, target);
                copy["debug_page_image_path"] = target.string();
            }
            items.push_back(std::move(copy));
        }
    }
    Json manifest{{"collection", record.value("collection", Json())},
                  {"season", record.value("season", Json())},
                  {"source_pdf", record.value("source_pdf", Json())},
                  {"created_at", stamp},
                  {"items", std::move(items)}};
    // Text that isn't valid UTF-8 is written with replacement characters; the default handler
    // would throw and lose the manifest.
    write_text_file(bundle / "manifest.json", manifest.dump(2, ' ', false, Json::error_handler_t::replace));
    return bundle;
}

fs::path keep_costing_import_images(Record& record, const fs::path& cache_folder, const fs::path& kept_images_dir) {
    if (!record.contains("items") || !record["items"].is_array()) return {};
    fs::path kept;
    std::error_code error;
    // Both the root and each picture path are made canonical, so that links or ".." parts don't
    // spoil the relative path taken below.
    const fs::path root = fs::weakly_canonical(cache_folder, error);
    for (Json& item : record["items"]) {
        if (!item.is_object()) continue;
        for (const char* key : {"image_path", "page_image_path"}) {
            std::string path = costing_item_text(item, key);
            if (!regular_file(path) || !is_inside(path, cache_folder)) continue;
            // The folder is made at the first picture that needs copying, so an import without any
            // leaves no empty folder and returns an empty path.
            if (kept.empty()) {
                std::string stem = fs::path(costing_item_text(record, "source_pdf")).stem().string();
                kept = create_unique_folder(kept_images_dir, (stem.empty() ? std::string("costing") : stem) + "_" + local_stamp());
            }
            // The copy keeps its place below the cache folder: pages and crops never meet.
            fs::path relative = fs::weakly_canonical(fs::path(path), error).lexically_relative(root);
            fs::path target = kept / relative;
            fs::create_directories(target.parent_path());
            if (!fs::exists(target)) fs::copy_file(path, target);
            item[key] = target.string();
        }
    }
    return kept;
}

}  // namespace moravel::domain::costing
