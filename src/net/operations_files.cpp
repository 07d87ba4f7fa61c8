/*
 * Lists, downloads, uploads and deletes files in server folders, and guesses content types from
 * file names. Downloads are written to a temporary neighbour first and renamed at the end. Uploads
 * send the chunks under one id, and a closing request then names that id with the target folder.
 * Both clean up after a failure and pass the original error on to the caller.
 */
#include "net/operations_files.h"

#include "core/fileutil.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/url.h"

namespace moravel::net {

using namespace operation_detail;

namespace fs = std::filesystem;

Record fetch_folder_contents(const ServerSettings& settings, std::string_view email, std::string_view path) {
    return get(settings, with_query("/api/folder/contents", {{"email", trim(email)}, {"path", trim(path)}}));
}

Record fetch_folder_summary(const ServerSettings& settings, std::string_view email, std::string_view path) {
    return get(settings, with_query("/api/folder/summary", {{"email", trim(email)}, {"path", trim(path)}}));
}

// The partial file, its rename and its removal all happen inside with_api_errors, so failures of
// the disk pass through it as well as those of the request.
fs::path download_server_file(const ServerSettings& settings, std::string_view path, const fs::path& destination,
                              std::string_view email, const std::function<bool(std::uint64_t, std::uint64_t)>& progress) {
    FormFields query = {{"path", trim(path)}};
    // A blank e-mail is left out of the query, not sent as an empty field.
    if (!trim(email).empty()) query.emplace_back("email", trim(email));
    std::string api_path = with_query("/api/files", query);
    return with_api_errors(api_path, [&] {
        HttpRequest request;
        request.url = build_api_url(settings, api_path);
        request.headers = api_headers("*/*");
        // A bare file name has no parent path, and there is then no folder to create.
        if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
        // The body goes to a hidden file beside the target, renamed over it
        // when complete, so a failure leaves the destination as it was.
        fs::path partial = destination.parent_path() /
                           ("." + destination.filename().string() + "." + new_hex_id().substr(0, 8) + ".part");
        request.body_file = partial;
        request.on_progress = progress;
        try {
            // Returns only once the body is complete; a failure or a cancel throws and so skips
            // the rename.
            open_url(request, at_least(settings, 20));
            fs::rename(partial, destination);
        } catch (...) {
            // The error_code form keeps a failed removal from throwing, which would replace the
            // error being passed on.
            std::error_code ec;
            fs::remove(partial, ec);
            throw;
        }
        return destination;
    });
}

Record delete_server_path(const ServerSettings& settings, std::string_view email, std::string_view path) {
    return post_multipart(settings, "/api/files/delete", {{"email", trim(email)}, {"path", trim(path)}}, std::nullopt,
                          at_least(settings, 20));
}

Record create_server_folder(const ServerSettings& settings, std::string_view email, std::string_view target_dir,
                            std::string_view folder_name, bool overwrite) {
    return post(settings, "/api/folders/create",
                body({{"email", trim(email)},
                      {"target_dir", trim(target_dir)},
                      {"folder_name", trim(folder_name)},
                      {"overwrite", overwrite}}));
}

// Checks the file, sends its chunks, then asks the server to join them. The join names the upload
// id, so it can only follow the last chunk. Other failures than an unreachable server are answered
// with an abort before the error goes on.
Record upload_server_file(const ServerSettings& settings, std::string_view email, std::string_view target_dir,
                          const fs::path& source_path, bool overwrite, std::string_view relative_path,
                          const UploadProgress& progress) {
    fs::path source = require_regular_file(source_path);
    std::error_code ec;
    // With the error_code form a file that vanished since the check above is reported as an
    // AppError, like the other refusals here.
    auto size = fs::file_size(source, ec);
    if (ec) throw AppError("File not found: " + source.string());
    // A file of exactly the limit still passes. The shift by 20 turns bytes into units of
    // 1,048,576 for the message.
    if (size > MAX_CHUNKED_UPLOAD_BYTES)
        throw AppError("File is too large to upload (at most " + std::to_string(MAX_CHUNKED_UPLOAD_BYTES >> 20) +
                       " MB): " + source.string());
    ChunkedUpload upload;
    // The id is made here, before the first chunk, because send_file_chunks returns nothing when
    // it throws and the abort below still has to name the upload.
    upload.upload_id = new_hex_id();
    try {
        upload = send_file_chunks(settings, source, "/api/files/upload-chunk", std::nullopt, progress, upload.upload_id);
        // Joining gets at least 60 seconds, more than the 20 used for the other file calls.
        return post(settings, "/api/files/upload-complete",
                    body({{"email", trim(email)},
                          {"target_dir", trim(target_dir)},
                          {"upload_id", upload.upload_id},
                          {"overwrite", overwrite},
                          {"relative_path", trim(relative_path)}}),
                    at_least(settings, 60));
    } catch (const ServerUnreachableError&) {
        throw;  // what it holds lapses on the server an hour after its last chunk
    } catch (...) {
        // A cancelled or failed upload's chunks go now, and the quota they held.
        try {
            // The 5 second timeout keeps the caller from waiting long for a clean-up before it
            // sees the real error.
            post(settings, "/api/files/upload-abort", body({{"upload_id", upload.upload_id}}), 5);
        } catch (const AppError&) {
            // None arrived, or the server is gone: the reservation lapses there.
        }
        // The inner handler has ended by now, so this rethrows the upload's own error and not the
        // abort's.
        throw;
    }
}

std::string guess_content_type(std::string_view filename) {
    static const std::pair<const char*, const char*> types[] = {
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".bmp", "image/bmp"},
        {".webp", "image/webp"},
        {".tif", "image/tiff"},
        {".tiff", "image/tiff"},
        {".svg", "image/svg+xml"},
        {".txt", "text/plain"},
        {".csv", "text/csv"},
        {".htm", "text/html"},
        {".html", "text/html"},
        {".json", "application/json"},
        {".xml", "application/xml"},
        {".zip", "application/zip"},
        {".xls", "application/vnd.ms-excel"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
        {".doc", "application/msword"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".ppt", "application/vnd.ms-powerpoint"},
        {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {".dxf", "image/vnd.dxf"},
        {".eml", "message/rfc822"},
    };
    // Only the last extension counts, in any letter case: "Scan.PDF" gives ".pdf", and "a.tar.gz"
    // gives ".gz", which is not in the table. A name that is just ".pdf" has no extension and gets
    // the general type.
    std::string ext = to_lower_ascii(fs::path(std::string(filename)).extension().string());
    for (const auto& [suffix, type] : types)
        if (ext == suffix) return type;
    return "application/octet-stream";
}

}  // namespace moravel::net
