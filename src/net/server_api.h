#pragma once
#include <cstdint>
// The request core of the server API: URLs, headers, JSON bodies, the check
// of replies, error texts, multipart bodies and chunked uploads. Every failure
// leaves as AppError with a text meant for the user; the server's own failures
// as ServerFailure kinds that keep what happened:
//   ApiStatusError "HTTP {code}: {detail}",
//   ServerUnreachableError "Connection failed: {reason}" or "API Base URL is empty.",
//   ServerFailure "Response JSON must be an object." or another unreadable reply,
// and AppError "File not found: {path}" or the failure's own text (time-outs
// while waiting contain "timed out").
#include "core/record.h"
#include "core/record_edits.h"
#include "net/http_client.h"
#include "net/server_settings.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::net {

inline constexpr const char* MULTIPART_BOUNDARY_PREFIX = "----OrlanERPBoundary";
inline constexpr std::size_t UPLOAD_CHUNK_BYTES = 131072;
// The server joins at most this many chunks into one file (512 MiB).
inline constexpr std::uintmax_t MAX_UPLOAD_CHUNKS = 4096;
inline constexpr std::uintmax_t MAX_CHUNKED_UPLOAD_BYTES = MAX_UPLOAD_CHUNKS * UPLOAD_CHUNK_BYTES;
inline constexpr int CHUNK_POST_MIN_TIMEOUT_SECONDS = 20;
inline constexpr const char* DEFAULT_UPLOAD_BUCKET = "uploads";
inline constexpr const char* RECORD_PATCH_PATH = "/api/tech-pack/record-patch";
inline constexpr const char* API_DEBUG_LOG_NAME = "tech_pack_save_debug.log";

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The server could not serve a request: no answer, an error status, or a
// reply that is not what the API sends.
class ServerFailure : public AppError {
public:
    using AppError::AppError;
};

// The server answered with an error status; `detail` is its own explanation,
// and a 409 of a merge names the fields that moved on.
class ApiStatusError : public ServerFailure {
public:
    ApiStatusError(int status, std::string detail, std::vector<EditConflict> conflicts = {}, Json stored = nullptr);
    int status() const { return status_; }
    const std::string& detail() const { return detail_; }
    const std::vector<EditConflict>& conflicts() const { return conflicts_; }
    // The record as stored now, when the 409 carried it ("item").
    const Json& stored() const { return stored_; }

private:
    int status_;
    std::string detail_;
    std::vector<EditConflict> conflicts_;
    Json stored_;
};

// The fields of a refused merge: those of a RecordEditConflict (local store)
// or of a server's 409 that names them; nothing for any other failure.
std::optional<std::vector<EditConflict>> edit_conflicts_of(const std::exception& error);
// The stored record a refused merge carried, else null.
Json edit_conflict_stored_record(const std::exception& error);

// No server answered (or none is set up).
class ServerUnreachableError : public ServerFailure {
public:
    using ServerFailure::ServerFailure;
};

// The failure is the server's answer with this status.
bool has_api_status(const std::exception& error, int status);

// The signed-in user's session token, one per process. While it is set, every
// request of this core carries it as "Authorization: Bearer <token>".
void set_session_token(std::string_view token);
void clear_session_token();
std::string session_token();

// Whole seconds of the settings' time-out (8 when unset, at least 1).
int api_timeout_seconds(const ServerSettings& settings);
// `api_base_url` trimmed without trailing slashes; throws "API Base URL is empty.".
std::string api_base_url(const ServerSettings& settings);
// The base URL, one "/" and the path without its leading slashes, resolved.
std::string build_api_url(const ServerSettings& settings, std::string_view path);
// Decodes the body by its charset (UTF-8 by default, bad bytes replaced) and
// parses it; throws "Response JSON must be an object." for other JSON.
Record read_json_response(const HttpResponse& reply);
// "[time] API {message}" in the debug folder's tech_pack_save_debug.log.
void append_api_debug_log(std::string_view message);
// The headers every request of this core carries (User-Agent, Accept, token).
HeaderList api_headers(std::string_view accept = "application/json");

// One JSON request: `method` in any case, `path` with its query already
// encoded, `payload` nullopt for no body; a non-zero `timeout_seconds`
// replaces the settings' time-out.
// Counts the writes (requests other than GET) this process has sent; a cache
// of what the server holds is stale once it moved.
std::uint64_t api_write_generation();
Record request_json(const ServerSettings& settings, std::string_view method, std::string_view path,
                    const std::optional<Json>& payload = std::nullopt, int timeout_seconds = 0);
// The same with a body, written from the payload where it is (no copy into an optional).
Record request_json(const ServerSettings& settings, std::string_view method, std::string_view path, const Json& payload,
                    int timeout_seconds = 0);
// The same with the body's JSON text made already (a batch of hundreds of
// records written straight from them, not copied into a request first).
Record request_json_text(const ServerSettings& settings, std::string_view method, std::string_view path,
                         std::string body, int timeout_seconds = 0);

struct FilePart {
    std::string field_name;
    std::string filename;
    std::string content_type;
    std::string bytes;
};

// The multipart/form-data body for `boundary`: the text fields in order, then
// the file part when given, then the closing line.
std::string build_multipart_body(std::string_view boundary, const FormFields& fields,
                                 const std::optional<FilePart>& file);
// A new boundary: the prefix and 32 hexadecimal digits of a random UUID.
std::string new_multipart_boundary();

// POST of a multipart form (with a file part when given); the reply check and
// error texts of request_json.
Record post_multipart(const ServerSettings& settings, std::string_view path, const FormFields& fields,
                      const std::optional<FilePart>& file, int timeout_seconds = 0);

// What a chunked upload sent, for its completing call.
struct ChunkedUpload {
    std::string upload_id;
    std::string filename;
    std::uintmax_t total_chunks = 0;
};
// Posts the file's chunks to `chunk_path` (fields upload_id, [bucket,]
// filename, chunk_index, total_chunks and the part "file"); throws
// "File not found: {path}" before any request. `progress` is told the bytes
// sent and in all before the first chunk and after each; false stops the
// upload there (TransferCancelled). The upload goes by `upload_id` when one
// is given (32 lowercase hex digits), else by a new one.
using UploadProgress = std::function<bool(std::uintmax_t sent, std::uintmax_t total)>;
ChunkedUpload send_file_chunks(const ServerSettings& settings, const std::filesystem::path& file_path,
                               std::string_view chunk_path, const std::optional<std::string>& bucket,
                               const UploadProgress& progress = {}, const std::string& upload_id = {});

// The chunked upload of a local file to the shared-file store; the bucket is
// "uploads" when blank. Callers read the stored file's `url` from the reply.
Record upload_shared_file(const ServerSettings& settings, const std::filesystem::path& file_path,
                          std::string_view bucket = DEFAULT_UPLOAD_BUCKET);

// Runs `fn`, turning its failures into the request core's texts.
// (For operations that send raw requests of their own.)
template <class Fn>
auto with_api_errors(std::string_view path, Fn&& fn) -> decltype(fn());

// Turns a failure of one exchange into AppError with the core's text.
[[noreturn]] void rethrow_api_error(std::string_view path);

template <class Fn>
auto with_api_errors(std::string_view path, Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (...) {
        rethrow_api_error(path);
    }
}

// The trimmed path of an existing regular file; throws "File not found: {path}".
std::filesystem::path require_regular_file(const std::filesystem::path& file_path);

}  // namespace moravel::net
