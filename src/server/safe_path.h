#pragma once
// Paths that come from a request stay inside their root folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace moravel::server {

// The path below `root` that `relative` names ("" or "/" name the root itself),
// or nothing when it would leave the root: "..", an absolute path, a drive or
// backslash form, control characters, or a link that points outside.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& root, std::string_view relative);

// The path of `full` relative to `root` with forward slashes ("" for the root).
std::string relative_text(const std::filesystem::path& root, const std::filesystem::path& full);

// A single file or folder name: no separators, not "." or "..", no control characters.
bool is_safe_name(std::string_view name);

}  // namespace moravel::server
