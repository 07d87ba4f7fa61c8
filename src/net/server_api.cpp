/*
 * Carries requests to the server: puts together URL, headers and body, sends them through
 * open_url, and returns the reply as a JSON object or throws a kind of AppError. JSON requests
 * meet in send_json_request and forms in post_multipart; both run inside with_api_errors, so
 * rethrow_api_error decides the final type of a failure. Chunked uploads send their chunks as
 * forms and finish with a JSON call. The process shares two pieces of state: the session token,
 * read under a mutex for the headers of each request, and an atomic count of the JSON requests
 * other than GET.
 */
#include "net/server_api.h"

#include "core/charset.h"
#include "core/debug_log.h"
#include "core/ids.h"
#include "core/json_records.h"
#include "core/text.h"
#include "core/url.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>

namespace moravel::net {

namespace fs = std::filesystem;

namespace {

// Mutex and token are function-local statics, made on first use, so they also work when called
// during the start-up of other static objects.
std::mutex& token_mutex() {
    static std::mutex m;
    return m;
}

std::string& token_storage() {
    static std::string token;
    return token;
}

bool has_control_chars(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
        // control characters: 0xC3 is 195 here, not -61, so UTF-8 text passes.
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Multipart names go between double quotes: quote and line breaks are
// percent-encoded as browsers do, so no name can end its header line.
std::string quoted_form_name(std::string_view name) {
    // The name a"b becomes "a%22b"; a percent sign already in the name is left as it is.
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string hex_uuid() { return replace_all(new_uuid(), "-", ""); }

}  // namespace

void set_session_token(std::string_view token) {
    // A blank token is stored as an empty string, which api_headers takes as not signed in.
    std::string value = trim(token);
    std::lock_guard lock(token_mutex());
    token_storage() = std::move(value);
}

void clear_session_token() { set_session_token(""); }

std::string session_token() {
    // The copy is made while the lock is still held, so a token being replaced is never seen half
    // written.
    std::lock_guard lock(token_mutex());
    return token_storage();
}

int api_timeout_seconds(const ServerSettings& settings) { return settings_timeout_seconds(settings); }

std::string api_base_url(const ServerSettings& settings) {
    std::string base = record_trimmed(settings, "api_base_url");
    while (!base.empty() && base.back() == '/') base.pop_back();
    // A base made only of slashes has been stripped to nothing by now and fails like an unset one.
    if (base.empty()) throw ServerUnreachableError("API Base URL is empty.");
    return base;
}

std::string build_api_url(const ServerSettings& settings, std::string_view path) {
    std::string base = api_base_url(settings);
    // In URL resolution a leading slash would replace the base's own path, and a base without a
    // closing slash would lose its last segment. With a base path of "/erp", "/api/x" thus becomes
    // "/erp/api/x".
    std::size_t lead = path.find_first_not_of('/');
    std::string relative = lead == std::string_view::npos ? std::string() : std::string(path.substr(lead));
    return resolve_url(base + "/", relative);
}

// The base class is initialized before the members, so the message reads detail before it is moved
// into detail_.
ApiStatusError::ApiStatusError(int status, std::string detail, std::vector<EditConflict> conflicts, Json stored)
    : ServerFailure("HTTP " + std::to_string(status) + ": " + detail),
      status_(status),
      detail_(std::move(detail)),
      conflicts_(std::move(conflicts)),
      stored_(std::move(stored)) {}

Json edit_conflict_stored_record(const std::exception& error) {
    if (const auto* conflict = dynamic_cast<const RecordEditConflict*>(&error)) return conflict->stored();
    if (const auto* failure = dynamic_cast<const ApiStatusError*>(&error)) return failure->stored();
    return nullptr;
}

std::optional<std::vector<EditConflict>> edit_conflicts_of(const std::exception& error) {
    if (const auto* conflict = dynamic_cast<const RecordEditConflict*>(&error)) return conflict->conflicts();
    const auto* failure = dynamic_cast<const ApiStatusError*>(&error);
    // A 409 that names no fields is no merge conflict to the caller; it gives nullopt like other
    // failures.
    if (failure && failure->status() == 409 && !failure->conflicts().empty()) return failure->conflicts();
    return std::nullopt;
}

bool has_api_status(const std::exception& error, int status) {
    const auto* failure = dynamic_cast<const ApiStatusError*>(&error);
    return failure && failure->status() == status;
}

// Does not catch what the parser throws; inside with_api_errors a Json::exception becomes a
// ServerFailure.
Record read_json_response(const HttpResponse& reply) {
    std::string charset = content_type_charset(reply.header("Content-Type").value_or(""));
    std::string text = decode_to_utf8(reply.body, charset);
    // Lists of records read without searching each record for its keys.
    Json parsed = parse_json_records(text);
    if (!parsed.is_object()) throw ServerFailure("Response JSON must be an object.");
    return parsed;
}

void append_api_debug_log(std::string_view message) {
    append_debug_log(API_DEBUG_LOG_NAME, "API " + std::string(message), LogStamp::BracketedIso);
}

HeaderList api_headers(std::string_view accept) {
    HeaderList headers = {{"User-Agent", USER_AGENT}, {"Accept", std::string(accept)}};
    std::string token = session_token();
    // A line break in the token would end the header line early, so a token with control
    // characters is left out and the request goes without Authorization.
    if (!token.empty() && !has_control_chars(token)) headers.emplace_back("Authorization", "Bearer " + token);
    return headers;
}

// Call it only while an exception is being handled: the bare throw picks up the current one, and
// without one the program terminates. The first handler that matches wins, so the specific
// transport failures stand before AppError and std::runtime_error.
void rethrow_api_error(std::string_view path) {
    try {
        throw;
    } catch (const HttpStatusError& e) {
        if (path == RECORD_PATCH_PATH)
            append_api_debug_log("http-error path=" + std::string(path) + " code=" + std::to_string(e.status()) +
                                 " reason=" + e.reason());
        // The reason phrase is the fallback; a "detail" in the body replaces it, so a 409 with
        // detail "Changed" reads "HTTP 409: Changed". What was read before a failure in the block
        // below is kept.
        std::string detail = e.reason();
        std::vector<EditConflict> conflicts;
        Json stored;
        try {
            Record body = read_json_response(e.reply());
            if (auto it = body.find("detail"); it != body.end())
                detail = it->is_string() ? it->get<std::string>() : dump_json(*it);
            if (auto it = body.find("conflicts"); it != body.end()) conflicts = edit_conflicts_from_json(*it);
            // Needs the conflicts read first: the stored record is kept only along with the fields
            // it explains.
            if (auto it = body.find("item"); it != body.end() && it->is_object() && !conflicts.empty()) stored = *it;
        } catch (...) {
            // Not a JSON object: the reason phrase stands.
        }
        throw ApiStatusError(e.status(), detail, std::move(conflicts), std::move(stored));
    } catch (const ConnectionError& e) {
        throw ServerUnreachableError(std::string("Connection failed: ") + e.what());
    } catch (const ExchangeError& e) {
        throw ServerFailure(e.what());
    } catch (const AppError&) {
        // Keeps the exact type, so an ApiStatusError from a nested request passes through an outer
        // with_api_errors unchanged.
        throw;
    } catch (const Json::exception& e) {
        // A reply body that is not the JSON the API sends.
        throw ServerFailure(e.what());
    } catch (const std::runtime_error& e) {
        // File and system failures keep their text; a programming error or an
        // exhausted memory leaves as it is.
        throw AppError(e.what());
    }
}

namespace {
std::atomic<std::uint64_t> api_writes_sent{0};
}  // namespace

std::uint64_t api_write_generation() { return api_writes_sent.load(); }

namespace {
Record send_json_request(const ServerSettings& settings, std::string_view method, std::string_view path,
                         std::optional<std::string> body, int timeout_seconds) {
    return with_api_errors(path, [&] {
        HttpRequest request;
        // Comes before the count below: with no base URL set, this throws and no write is counted.
        request.url = build_api_url(settings, path);
        request.method = to_upper_ascii(method);
        // Counted before sending and whatever the outcome, because a write that timed out may
        // still have changed the server. The method is in upper case by now, so "get" is not
        // counted as a write.
        if (request.method != "GET") api_writes_sent.fetch_add(1);
        request.headers = api_headers();
        if (body) {
            request.body = std::move(*body);
            request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
            if (path == RECORD_PATCH_PATH)
                append_api_debug_log("request path=" + std::string(path) + " method=" + request.method +
                                     " body_bytes=" + std::to_string(request.body->size()));
        }
        // 0 takes the time-out of the settings; a negative value is raised to 1 second.
        int timeout = timeout_seconds != 0 ? std::max(timeout_seconds, 1) : api_timeout_seconds(settings);
        return read_json_response(open_url(request, timeout));
    });
}
}  // namespace

Record request_json(const ServerSettings& settings, std::string_view method, std::string_view path,
                    const std::optional<Json>& payload, int timeout_seconds) {
    return send_json_request(settings, method, path, payload ? std::optional<std::string>(dump_json(*payload)) : std::nullopt,
                             timeout_seconds);
}

// This overload sends a body in every case: a null payload goes out as the JSON text null, whereas
// nullopt in the other one sends none.
Record request_json(const ServerSettings& settings, std::string_view method, std::string_view path, const Json& payload,
                    int timeout_seconds) {
    return send_json_request(settings, method, path, dump_json(payload), timeout_seconds);
}

Record request_json_text(const ServerSettings& settings, std::string_view method, std::string_view path,
                         std::string body, int timeout_seconds) {
    return send_json_request(settings, method, path, std::move(body), timeout_seconds);
}

// The receiver splits the form at this text, so it must not occur in the contents; the random
// digits make that very unlikely.
std::string new_multipart_boundary() { return MULTIPART_BOUNDARY_PREFIX + hex_uuid(); }

std::string build_multipart_body(std::string_view boundary, const FormFields& fields,
                                 const std::optional<FilePart>& file) {
    const std::string dash = "--" + std::string(boundary);
    // The body is made once at its size: a file part is copied once, not
    // through temporaries and regrowths (a chunk upload makes thousands).
    std::size_t size = dash.size() + 4;
    // The 64 covers the fixed text of a field, 47 bytes with quotes and line breaks; the 128 below
    // does so for the file part's 76. Names that grow by percent-encoding may exceed the estimate,
    // which costs only a regrowth.
    for (const auto& [name, value] : fields) size += dash.size() + name.size() + value.size() + 64;
    if (file) size += dash.size() + file->field_name.size() + file->filename.size() + file->content_type.size() +
                      file->bytes.size() + 128;
    std::string body;
    body.reserve(size);
    for (const auto& [name, value] : fields) {
        body.append(dash).append("\r\n");
        body.append("Content-Disposition: form-data; name=").append(quoted_form_name(name)).append("\r\n\r\n");
        body.append(value).append("\r\n");
    }
    if (file) {
        body.append(dash).append("\r\n");
        body.append("Content-Disposition: form-data; name=").append(quoted_form_name(file->field_name));
        body.append("; filename=").append(quoted_form_name(file->filename)).append("\r\n");
        std::string type = file->content_type;
        // The type is written without quotes, so a control character in it could break the part's
        // headers.
        if (has_control_chars(type)) type = "application/octet-stream";
        body.append("Content-Type: ").append(type).append("\r\n\r\n");
        body.append(file->bytes).append("\r\n");
    }
    // The two extra hyphens mark the end of the form; without them the receiver would wait for
    // another part.
    body.append(dash).append("--\r\n");
    return body;
}

Record post_multipart(const ServerSettings& settings, std::string_view path, const FormFields& fields,
                      const std::optional<FilePart>& file, int timeout_seconds) {
    return with_api_errors(path, [&] {
        HttpRequest request;
        request.url = build_api_url(settings, path);
        request.method = "POST";
        // Header and body must use the same boundary, so it is made once per request.
        std::string boundary = new_multipart_boundary();
        request.headers = api_headers();
        request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
        request.body = build_multipart_body(boundary, fields, file);
        int timeout = timeout_seconds != 0 ? std::max(timeout_seconds, 1) : api_timeout_seconds(settings);
        return read_json_response(open_url(request, timeout));
    });
}

fs::path require_regular_file(const fs::path& file_path) {
    std::string text = trim(file_path.string());
    // With an error code the check does not throw: a path that cannot be examined is reported as
    // not found, and so is a folder.
    std::error_code ec;
    if (text.empty() || !fs::is_regular_file(fs::path(text), ec)) throw AppError("File not found: " + text);
    return fs::path(text);
}

// Sends the file in chunks of UPLOAD_CHUNK_BYTES, one after another, reading
// one chunk at a time; a failing chunk ends the upload with its failure.
ChunkedUpload send_file_chunks(const ServerSettings& settings, const fs::path& file_path, std::string_view chunk_path,
                               const std::optional<std::string>& bucket, const UploadProgress& progress,
                               const std::string& upload_id) {
    fs::path path = require_regular_file(file_path);
    ChunkedUpload upload;
    upload.upload_id = upload_id.empty() ? hex_uuid() : upload_id;
    upload.filename = path.filename().string();
    std::uintmax_t size = fs::file_size(path);
    // Rounds up: 131072 bytes make 1 chunk, 131073 make 2. An empty file still makes 1, so that
    // the server receives a chunk for it.
    upload.total_chunks = std::max<std::uintmax_t>(1, (size + UPLOAD_CHUNK_BYTES - 1) / UPLOAD_CHUNK_BYTES);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw AppError("File not found: " + path.string());
    // With settings of 8 seconds a chunk gets 20; with 45 it keeps 45.
    int timeout = std::max(CHUNK_POST_MIN_TIMEOUT_SECONDS, api_timeout_seconds(settings));
    std::string chunk;
    std::uintmax_t sent = 0;
    for (std::uintmax_t index = 0; index < upload.total_chunks; ++index) {
        // Asked before the chunk is read, so a false here means that nothing more is sent.
        if (progress && !progress(sent, size)) throw TransferCancelled();
        chunk.assign(UPLOAD_CHUNK_BYTES, '\0');
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // The last chunk shrinks to what was read: 300000 bytes go out as 131072, 131072 and
        // 37856.
        chunk.resize(static_cast<std::size_t>(in.gcount()));
        // Taken now because the chunk is moved into the file part below.
        const std::size_t length = chunk.size();
        FormFields fields = {{"upload_id", upload.upload_id}};
        if (bucket) fields.emplace_back("bucket", *bucket);
        fields.emplace_back("filename", upload.filename);
        fields.emplace_back("chunk_index", std::to_string(index));
        fields.emplace_back("total_chunks", std::to_string(upload.total_chunks));
        post_multipart(settings, chunk_path, fields,
                       FilePart{"file", upload.filename + ".part", "application/octet-stream", std::move(chunk)},
                       timeout);
        sent += length;
        chunk = std::string();
    }
    // The closing report; its answer is ignored, as all chunks have been sent.
    if (progress) progress(sent, size);
    return upload;
}

Record upload_shared_file(const ServerSettings& settings, const fs::path& file_path, std::string_view bucket) {
    std::string chosen = trim(bucket);
    if (chosen.empty()) chosen = DEFAULT_UPLOAD_BUCKET;
    fs::path path = require_regular_file(file_path);
    // Made here and not in send_file_chunks, so that the abort below knows the id even when that
    // call throws.
    const std::string upload_id = hex_uuid();
    // Whether the server took a chunk, and so holds a reservation for the upload.
    bool reserved = false;
    try {
        ChunkedUpload upload = send_file_chunks(
            settings, path, "/api/shared/upload-chunk", chosen,
            [&reserved](std::uintmax_t sent, std::uintmax_t) {
                // Progress is first called with 0 bytes; more than 0 means that the server
                // accepted a chunk. If the first chunk fails, the flag stays false and no abort is
                // sent.
                reserved = reserved || sent > 0;
                return true;
            },
            upload_id);
        // An empty file never reports more than 0 bytes, so the flag is also set once the chunks
        // are through; a failing completion is then aborted too.
        reserved = true;
        Json body = Json::object();
        body["upload_id"] = upload.upload_id;
        return request_json(settings, "POST", "/api/shared/upload-complete", body);
    } catch (const ServerUnreachableError&) {
        throw;  // what it holds lapses on the server an hour after its last chunk
    } catch (...) {
        if (!reserved) throw;
        // A failed upload ends its reservation now: the user's quota is free at once.
        try {
            Json body = Json::object();
            body["upload_id"] = upload_id;
            // The short time-out of 5 seconds limits how long the caller waits for the real
            // failure.
            request_json(settings, "POST", "/api/shared/upload-abort", body, 5);
        } catch (const std::exception&) {
            // None arrived, or the server is gone: the reservation lapses there.
        }
        // The inner handler has ended here, so this rethrows the failure of the upload, not that
        // of the abort.
        throw;
    }
}

}  // namespace moravel::net
