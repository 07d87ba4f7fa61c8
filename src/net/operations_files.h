#pragma once
// Server folders and their files (the e-mail is the signed-in user's).
#include "net/operations_common.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace moravel::net {

Record fetch_folder_contents(const ServerSettings& settings, std::string_view email, std::string_view path = "");
// Writes the file's bytes to `destination` (replacing it; nothing is written
// on failure) and returns it.
std::filesystem::path download_server_file(const ServerSettings& settings, std::string_view path,
                                           const std::filesystem::path& destination, std::string_view email = "");
Record delete_server_path(const ServerSettings& settings, std::string_view email, std::string_view path);
Record create_server_folder(const ServerSettings& settings, std::string_view email, std::string_view target_dir,
                            std::string_view folder_name, bool overwrite = false);
Record upload_server_file(const ServerSettings& settings, std::string_view email, std::string_view target_dir,
                          const std::filesystem::path& source_path, bool overwrite = false,
                          std::string_view relative_path = "");

// The content type of a file name by its extension; "application/octet-stream" when unknown.
std::string guess_content_type(std::string_view filename);

}  // namespace moravel::net
