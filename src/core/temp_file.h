#pragma once
// Files written through a temporary file in the same folder, so that a reader
// sees the old or the new file whole, never a half-written one.
#include <filesystem>
#include <functional>

namespace moravel {

// Creates the target's folder, lets `write` fill a temporary path beside the
// target, then renames it over the target. On any failure the temporary file
// is removed and the target left as it was. Throws what `write` throws, or
// AppError when the rename fails.
void replace_file_via_temp(const std::filesystem::path& target,
                           const std::function<void(const std::filesystem::path& temp)>& write);

}  // namespace moravel
