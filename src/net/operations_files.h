#pragma once
// Server folders and their files (the e-mail is the signed-in user's).
#include "net/operations_common.h"
#include "net/server_api.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace moravel::net {

Record fetch_folder_contents(const ServerSettings& settings, std::string_view email, std::string_view path = "");
// The files, folders and bytes below a server folder: {"files", "folders", "bytes"}.
Record fetch_folder_summary(const ServerSettings& settings, std::string_view email, std::string_view path);
// Writes the file's bytes to `destination` (replacing it; nothing is written
// on failure) and returns it. `progress` is told the bytes received and in
// all; false breaks the download off (TransferCancelled), leaving nothing.
std::filesystem::path download_server_file(const ServerSettings& settings, std::string_view path,
                                           const std::filesystem::path& destination, std::string_view email = "",
                                           const std::function<bool(std::uint64_t, std::uint64_t)>& progress = {});
Record delete_server_path(const ServerSettings& settings, std::string_view email, std::string_view path);
Record create_server_folder(const ServerSettings& settings, std::string_view email, std::string_view target_dir,
                            std::string_view folder_name, bool overwrite = false);
// Sends the file in chunks and has the server join them into `target_dir`
// (at `relative_path` below it when given). A file over
// MAX_CHUNKED_UPLOAD_BYTES is refused before anything is sent.
Record upload_server_file(const ServerSettings& settings, std::string_view email, std::string_view target_dir,
                          const std::filesystem::path& source_path, bool overwrite = false,
                          std::string_view relative_path = "", const UploadProgress& progress = {});

// The content type of a file name by its extension; "application/octet-stream" when unknown.
std::string guess_content_type(std::string_view filename);

}  // namespace moravel::net
