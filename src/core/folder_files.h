#pragma once
// The files a folder offers to an import: regular files only (a FIFO, a
// device or a socket named like a document would block or mislead the reader),
// each once, unreadable folders passed over, and a folder reached again
// through a link not walked twice.
#include <filesystem>
#include <functional>
#include <vector>

namespace moravel {

struct FolderWalk {
    bool recursive = false;  // false: the folder's own entries only
    // Which file names to take; none: every regular file.
    std::function<bool(const std::filesystem::path&)> accept;
};

// The accepted regular files under `folder`, sorted by path.
std::vector<std::filesystem::path> collect_folder_files(const std::filesystem::path& folder, const FolderWalk& walk);

}  // namespace moravel
