#pragma once
// File helpers: whole-file reads and writes that are never half-done.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace moravel {

// Writes to a temporary file in the same folder, then renames it over `path`,
// so a reader sees the old or the new content, never a mix. Throws AppError.
void atomic_write_file(const std::filesystem::path& path, std::string_view content);
// Plain in-place write (creates the parent folder). Throws AppError.
void write_text_file(const std::filesystem::path& path, std::string_view content);
// The whole file, or nullopt when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace moravel
