/*
 * Decides whether a file may be opened and whether a path lies below a folder, comparing resolved
 * paths component by component. To be opened a file must exist and be a regular one; then either
 * its place in an own folder or its extension admits it.
 */
#include "core/openable_file.h"

#include "core/text.h"

#include <algorithm>
#include <set>
#include <string>
#include <system_error>

namespace moravel {

namespace fs = std::filesystem;

namespace {

const std::set<std::string, std::less<>> OPENABLE_EXTENSIONS = {
    ".pdf", ".png", ".jpg", ".jpeg", ".gif", ".bmp", ".tif", ".tiff", ".webp", ".xlsx", ".xlsm", ".xls",
    ".csv", ".doc", ".docx", ".txt", ".odt", ".ods", ".zip", ".7z", ".rar", ".gz", ".tar",
};

bool lies_inside(const fs::path& file, const fs::path& folder) {
    std::error_code error;
    const fs::path root = fs::weakly_canonical(folder, error);
    // An empty root has no components, so the loop below would accept every file.
    if (error || root.empty()) return false;
    auto f = file.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f) {
        if (f == file.end() || *f != *r) return false;
    }
    return true;
}

}  // namespace

bool is_openable_local_file(const fs::path& file, const std::vector<fs::path>& own_folders) {
    std::error_code error;
    // Links are resolved first so that the target decides: a link "a.pdf" to "run.sh" is judged as
    // ".sh".
    const fs::path real = fs::canonical(file, error);
    if (error || !fs::is_regular_file(real, error)) return false;
    for (const fs::path& folder : own_folders)
        if (lies_inside(real, folder)) return true;
    return OPENABLE_EXTENSIONS.contains(to_lower_ascii(real.extension().string()));
}

bool path_lies_inside(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    const fs::path file = fs::weakly_canonical(path, error);
    if (error) return false;
    const fs::path root = fs::weakly_canonical(folder, error);
    if (error) return false;
    // Whole components are compared, so "/data/ab" is not below "/data/a". The folder's components
    // must run out while the path still has one left.
    auto [root_end, file_at] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    return root_end == root.end() && file_at != file.end();
}

}  // namespace moravel
