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
// In-place write of a file that only its owner may read (mode 0600 from its
// creation on, also when it existed with a wider mode); folders made for it are
// the owner's alone (0700). For mail, settings and anything else holding secrets.
void write_private_file(const std::filesystem::path& path, std::string_view content);
// Creates the missing folders of `dir`, each made 0700. Throws AppError.
void create_private_directories(const std::filesystem::path& dir);
// The whole file, or nullopt when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace moravel
