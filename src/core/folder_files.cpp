/*
 * Lists a folder's regular files, flat or recursively, in path order. Both walks pass entries
 * through one filter that tests type, then name, then identity by canonical path. The recursive
 * walk also keeps the canonical folders it has entered, starting with the root, so links cannot
 * lead it round. A root that cannot be resolved gives an empty list.
 */
#include "core/folder_files.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace moravel {

std::vector<fs::path> collect_folder_files(const fs::path& folder, const FolderWalk& walk) {
    std::vector<fs::path> files;
    std::set<fs::path> seen_files;
    std::set<fs::path> walked;
    std::error_code ec;
    fs::path root = fs::canonical(folder, ec);
    if (ec) return files;
    walked.insert(root);
    auto take = [&](const fs::directory_entry& entry) {
        std::error_code entry_ec;
        // is_regular_file follows links: a link to a FIFO is no file either.
        if (!entry.is_regular_file(entry_ec) || entry_ec) return;
        // Tested before the file is marked seen, so a link with a refused name doesn't block an
        // accepted name for the same file.
        if (walk.accept && !walk.accept(entry.path())) return;
        fs::path real = fs::canonical(entry.path(), entry_ec);
        // Duplicates are judged by the resolved path, but the path as reached is returned.
        if (!entry_ec && seen_files.insert(real).second) files.push_back(entry.path());
    };
    if (!walk.recursive) {
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        if (ec) return files;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            take(*it);
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    auto options = fs::directory_options::skip_permission_denied | fs::directory_options::follow_directory_symlink;
    fs::recursive_directory_iterator it(folder, options, ec), end;
    if (ec) return files;
    while (it != end) {
        const fs::directory_entry& entry = *it;
        std::error_code entry_ec;
        if (entry.is_directory(entry_ec)) {
            // A link back to a folder already walked would loop for ever.
            fs::path real = fs::canonical(entry.path(), entry_ec);
            // Must come before the increment, which is what descends into the folder.
            if (entry_ec || !walked.insert(real).second) it.disable_recursion_pending();
        } else {
            take(entry);
        }
        it.increment(ec);
        if (ec) {
            // An unreadable entry ends only its own folder.
            ec.clear();
            // A failed increment may leave the end iterator, which must not be popped.
            if (it == end) break;
            it.pop(ec);
            if (ec) break;
        }
    }
    // Directory order is unspecified; sorting makes the result's order stable.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace moravel
