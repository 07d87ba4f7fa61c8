#include "core/charset.h"
#include "core/fileutil.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "core/url.h"
#include "server/routes.h"
#include "server/safe_path.h"
#include "store/app_settings.h"
#include "store/connection.h"

#include <httplib.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <cerrno>
#include <charconv>
#include <optional>
#include <algorithm>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;

namespace moravel::server {

namespace {

// The client sends shared files in chunks of this size (the last one shorter).
constexpr std::size_t SHARED_CHUNK_BYTES = 131072;
constexpr int MAX_CHUNKS = 4096;  // 512 MiB in all
// An upload not completed within a day is abandoned: its folder goes. What it
// holds of its owner's quota lapses sooner, an hour after its last chunk, by
// the database's clock (server processes that share the database agree on it).
constexpr auto ABANDONED_AFTER = std::chrono::hours(24);
constexpr const char* RESERVATIONS_TABLE = "shared_upload_reservations";

int parse_count(const std::string& text, const char* what) {
    try {
        std::size_t used = 0;
        int value = std::stoi(trim(text), &used);
        if (used == trim(text).size()) return value;
    } catch (...) {
    }
    throw HttpError(400, std::string("Invalid ") + what + ".");
}

bool is_upload_id(const std::string& id) {
    return id.size() == 32 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
bool is_bucket(const std::string& bucket) {
    return !bucket.empty() && bucket.size() <= 64 && std::all_of(bucket.begin(), bucket.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
           });
}

std::string modified_text(const fs::path& path) {
    std::error_code ec;
    auto when = fs::last_write_time(path, ec);
    if (ec) return {};
    auto system_time = std::chrono::file_clock::to_sys(when);
    auto seconds = std::chrono::time_point_cast<std::chrono::system_clock::duration>(system_time);
    return format_local_time(seconds, "%Y-%m-%d %H:%M:%S");
}

// A listed file's size and modification time, from one status read where
// the system gives both at once.
std::pair<std::int64_t, std::string> size_and_modified(const fs::directory_entry& entry) {
#ifndef _WIN32
    struct stat status {};
    if (::stat(entry.path().c_str(), &status) == 0) {
        auto when = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
        return {static_cast<std::int64_t>(status.st_size), format_local_time(when, "%Y-%m-%d %H:%M:%S")};
    }
#endif
    std::error_code ec;
    return {static_cast<std::int64_t>(entry.file_size(ec)), modified_text(entry.path())};
}

std::string content_type_for(const std::string& extension) {
    static const std::pair<const char*, const char*> types[] = {
        {".png", "image/png"},   {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
        {".bmp", "image/bmp"},   {".webp", "image/webp"},      {".pdf", "application/pdf"},
        {".json", "application/json"}, {".txt", "text/plain; charset=utf-8"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}};
    std::string ext = to_lower_ascii(extension);
    for (const auto& [suffix, type] : types)
        if (ext == suffix) return type;
    return "application/octet-stream";
}

const char* const QUOTA_TEXT = "Your shared files have reached their storage quota.";
const char* const NO_SPACE_TEXT = "The server is short of storage space. Please try again later.";
const char* const STORE_FAILED_TEXT = "Cannot store the uploaded file.";

std::string usage_key(const std::string& owner) { return "server.shared_bytes:" + owner; }

std::int64_t stored_usage(store::Connection& conn, const std::string& owner) {
    Json stored = store::get_app_setting(conn, usage_key(owner), Json(0));
    return stored.is_number() ? stored.get<std::int64_t>() : 0;
}

// Adds `delta` bytes (or takes them back) to the owner's usage.
void change_usage(const ServerOptions& options, const std::string& owner, std::int64_t delta) {
    if (owner.empty() || delta == 0) return;
    store::with_record_transaction(options.db_path, "app_settings", usage_key(owner), [&](store::Connection& conn) {
        store::set_app_setting(conn, usage_key(owner), Json(std::max<std::int64_t>(0, stored_usage(conn, owner) + delta)));
    });
}

// ---- Reservations: what an unfinished upload holds of its owner's quota, one
// row each, with the time of its last chunk as the database gave it.

// Rows whose last chunk came an hour ago or more no longer hold anything.
std::string lapsed_before_sql(const store::Connection& conn) {
    return conn.is_postgres() ? "CURRENT_TIMESTAMP - INTERVAL '1 hour'" : "datetime('now', '-1 hour')";
}

std::int64_t row_integer(const Json& value) {
    if (value.is_number()) return value.get<std::int64_t>();
    std::string text = json_text(value);
    std::int64_t number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

// Ends the reservation of `upload_id` (only while it has lapsed when
// `lapsed_only`) and gives its bytes back to the owner's quota, in one
// transaction under the owner's usage lock. Whether this call ended it: a
// reservation is given back once, whoever ends it.
bool end_reservation(const ServerOptions& options, const std::string& upload_id, const std::string& owner,
                     bool lapsed_only, std::int64_t add_to_usage = 0) {
    return store::with_record_transaction(
        options.db_path, "app_settings", usage_key(owner), [&](store::Connection& conn) {
            std::string where = " WHERE upload_id = ? AND owner = ?";
            if (lapsed_only) where += " AND last_chunk_at < " + lapsed_before_sql(conn);
            // What the delete itself removed: a chunk that moved the time on meanwhile keeps it.
            auto row = conn.execute(std::string("DELETE FROM ") + RESERVATIONS_TABLE + where + " RETURNING reserved",
                                    {upload_id, owner})
                           .fetchone();
            const std::int64_t released = row ? row_integer((*row)["reserved"]) : 0;
            const std::int64_t delta = add_to_usage - released;
            if (delta != 0)
                store::set_app_setting(conn, usage_key(owner),
                                       Json(std::max<std::int64_t>(0, stored_usage(conn, owner) + delta)));
            return row.has_value();
        });
}

// Gives back what lapsed reservations hold and removes their chunks.
void end_lapsed_reservations(const fs::path& uploads, const ServerOptions& options) {
    auto lapsed = store::with_transaction(options.db_path, store::Access::Read, [&](store::Connection& conn) {
        return conn
            .execute(std::string("SELECT upload_id, owner FROM ") + RESERVATIONS_TABLE +
                         " WHERE last_chunk_at < " + lapsed_before_sql(conn) + " ORDER BY last_chunk_at LIMIT 200")
            .fetchall();
    });
    for (const auto& row : lapsed) {
        const std::string upload_id = json_text(row["upload_id"]);
        if (!end_reservation(options, upload_id, json_text(row["owner"]), true)) continue;
        std::error_code ec;
        if (is_upload_id(upload_id)) fs::remove_all(uploads / upload_id, ec);
    }
}

// A chunk of a reservation: the time of its last chunk moves on. 404 when the
// reservation lapsed or was ended (its chunks are no longer kept).
void touch_reservation(const ServerOptions& options, const std::string& upload_id, const std::string& owner) {
    const std::int64_t touched = store::with_record_transaction(
        options.db_path, RESERVATIONS_TABLE, upload_id, [&](store::Connection& conn) {
            return conn
                .execute(std::string("UPDATE ") + RESERVATIONS_TABLE +
                             " SET last_chunk_at = CURRENT_TIMESTAMP WHERE upload_id = ? AND owner = ? AND "
                             "last_chunk_at >= " + lapsed_before_sql(conn),
                         {upload_id, owner})
                .rowcount;
        });
    if (touched <= 0) throw HttpError(404, "Upload not found.");
}

bool reservation_holds(const ServerOptions& options, const std::string& upload_id, const std::string& owner) {
    return store::with_transaction(options.db_path, store::Access::Read, [&](store::Connection& conn) {
        return conn
            .execute(std::string("SELECT upload_id FROM ") + RESERVATIONS_TABLE +
                         " WHERE upload_id = ? AND owner = ? AND last_chunk_at >= " + lapsed_before_sql(conn),
                     {upload_id, owner})
            .fetchone()
            .has_value();
    });
}

// Refuses (507) when writing `bytes` would leave the disk below the free-space floor.
void require_free_space(const fs::path& folder, std::uintmax_t bytes, const ServerOptions& options) {
    std::error_code ec;
    auto space = fs::space(folder, ec);
    if (!ec && space.available < options.shared_min_free_bytes + bytes) throw HttpError(507, NO_SPACE_TEXT);
}

// A file operation whose failure reaches the client without the server's paths;
// the full reason goes to the server's log.
template <class Fn>
auto storing(Fn&& fn) {
    try {
        return fn();
    } catch (const HttpError&) {
        throw;
    } catch (const std::exception& error) {
        std::cerr << "Shared upload: " << error.what() << "\n";
        throw HttpError(500, STORE_FAILED_TEXT);
    }
}

Json meta_json(const UploadMeta& meta) {
    return Json{{"bucket", meta.bucket}, {"filename", meta.filename}, {"total_chunks", meta.total_chunks},
                {"owner", meta.owner}, {"reserved", meta.reserved}, {"lapses", meta.lapses}};
}

UploadMeta meta_from_json(const Json& meta) {
    UploadMeta out;
    out.total_chunks = meta.value("total_chunks", 0);
    out.bucket = meta.value("bucket", "uploads");
    out.filename = meta.value("filename", "file");
    out.owner = meta.value("owner", "");
    out.reserved = meta.value("reserved", std::uintmax_t{0});
    out.lapses = meta.value("lapses", false);
    return out;
}

// Removes the chunks of uploads whose last chunk came more than a day ago,
// and gives their owners back what the uploads held of their quota.
void remove_abandoned_uploads(const fs::path& uploads, const ServerOptions& options) {
    std::error_code ec;
    auto now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::directory_iterator(uploads, ec)) {
        std::error_code entry_ec;
        auto touched = fs::last_write_time(entry.path(), entry_ec);
        if (entry_ec || now - touched <= ABANDONED_AFTER) continue;
        auto text = read_file(entry.path() / "meta.json");
        Json meta = text ? Json::parse(*text, nullptr, false) : Json();
        // A reservation row gives its quota back when it lapses, not here.
        if (fs::remove_all(entry.path(), entry_ec) > 0 && !entry_ec && meta.is_object()) {
            UploadMeta abandoned = meta_from_json(meta);
            if (!abandoned.lapses) change_usage(options, abandoned.owner, -static_cast<std::int64_t>(abandoned.reserved));
        }
    }
}

// An upload's chunks go straight into one data file at their places, and a
// map of one byte per chunk says which have come: completing it is a rename,
// not a second copy of every byte.
constexpr const char* UPLOAD_DATA_FILE = "data.bin";
constexpr const char* UPLOAD_RECEIVED_FILE = "received.map";

// Writes `bytes` at `offset` of `file` (created when missing); `ends_file`
// cuts the file after them (a repeated last chunk of another length).
void write_at(const fs::path& file, std::uintmax_t offset, std::string_view bytes, bool ends_file) {
#ifndef _WIN32
    // One open per chunk: every chunk of a large upload passes here twice.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw AppError("Cannot open " + file.string());
    std::size_t written = 0;
    bool good = true;
    while (good && written < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + written, bytes.size() - written,
                             static_cast<off_t>(offset + written));
        if (n < 0 && errno == EINTR) continue;
        good = n > 0;
        if (good) written += static_cast<std::size_t>(n);
    }
    if (good && ends_file) good = ::ftruncate(fd, static_cast<off_t>(offset + bytes.size())) == 0;
    good = ::close(fd) == 0 && good;
    if (!good) throw AppError("Cannot write " + file.string());
#else
    {
        // Opened for update so that other chunks already in place stay.
        std::ofstream create(file, std::ios::binary | std::ios::app);
        if (!create) throw AppError("Cannot open " + file.string());
    }
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) throw AppError("Cannot write " + file.string());
    out.close();
    if (ends_file) fs::resize_file(file, offset + bytes.size());
#endif
}

// The first chunk not yet received, or -1 when every one has come.
int first_missing_chunk(const fs::path& dir, int total) {
    auto map = read_file(dir / UPLOAD_RECEIVED_FILE);
    for (int i = 0; i < total; ++i)
        if (!map || static_cast<std::size_t>(i) >= map->size() || (*map)[static_cast<std::size_t>(i)] != '\1') return i;
    return -1;
}

// Moves the upload's data file to the target, through a temporary file in the
// target's folder that is renamed over it at the end (copied by streaming
// when the two lie on different disks).
std::uintmax_t move_upload_data(const fs::path& dir, int total, const fs::path& target) {
    int missing = first_missing_chunk(dir, total);
    if (missing >= 0) throw HttpError(409, "Upload is missing chunk " + std::to_string(missing) + ".");
    const fs::path data = dir / UPLOAD_DATA_FILE;
    fs::create_directories(target.parent_path());
    fs::path temporary = target.parent_path() / ("." + target.filename().string() + "." + new_hex_id().substr(0, 8) + ".tmp");
    std::error_code ec;
    std::uintmax_t size = fs::file_size(data, ec);
    if (ec) throw HttpError(409, "Upload is missing chunk 0.");
    fs::rename(data, temporary, ec);
    if (ec) {
        fs::copy_file(data, temporary, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            fs::remove(temporary, ec);
            throw HttpError(500, "Cannot store the uploaded file.");
        }
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        fs::remove(temporary, ec);
        throw HttpError(500, "Cannot store the uploaded file.");
    }
    return size;
}

// Sends a file in pieces as the client reads it, never the whole file at once.
void stream_file(httplib::Response& res, const fs::path& file, const std::string& content_type) {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (ec || !*in) throw HttpError(404, "File not found.");
    res.set_content_provider(
        static_cast<std::size_t>(size), content_type,
        [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::vector<char> buffer(std::min<std::size_t>(length, 64 * 1024));
            in->seekg(static_cast<std::streamoff>(offset));
            in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            if (in->gcount() <= 0) return false;
            return sink.write(buffer.data(), static_cast<std::size_t>(in->gcount()));
        });
}

}  // namespace

void receive_upload_chunk(ApiRequest& request, httplib::Response& res, const fs::path& uploads,
                          const std::string& bucket, const ServerOptions& options) {
    const auto* file = request.form_file("file");
    if (!file) throw HttpError(400, "A file part is required.");
    if (file->content.size() > SHARED_CHUNK_BYTES)
        throw HttpError(413, "A chunk may hold at most " + std::to_string(SHARED_CHUNK_BYTES) + " bytes.");
    std::string upload_id = trim(request.form_field("upload_id"));
    std::string filename = trim(request.form_field("filename"));
    int index = parse_count(request.form_field("chunk_index"), "chunk index");
    int total = parse_count(request.form_field("total_chunks"), "chunk count");
    if (!is_upload_id(upload_id)) throw HttpError(400, "Invalid upload id.");
    if (!is_bucket(bucket)) throw HttpError(400, "Invalid bucket name.");
    // The name is kept in the upload's JSON record, which holds UTF-8 only.
    if (!is_safe_name(filename) || filename.front() == '.' || decode_to_utf8(filename) != filename)
        throw HttpError(400, "Invalid file name.");
    if (total > MAX_CHUNKS) throw HttpError(413, "The file is too large to share.");
    if (total < 1 || index < 0 || index >= total) throw HttpError(400, "Invalid chunk index.");
    // Every chunk but the last is full, so the count bounds the size.
    if (index + 1 < total && file->content.size() != SHARED_CHUNK_BYTES)
        throw HttpError(400, "Only the last chunk may be shorter than " + std::to_string(SHARED_CHUNK_BYTES) +
                                 " bytes.");
    if (index == 0) storing([&] { remove_abandoned_uploads(uploads, options); });
    std::optional<std::string> stored_meta = read_file(uploads / upload_id / "meta.json");
    // Lapsed reservations count no more once a new one is about to be counted.
    if (!stored_meta) end_lapsed_reservations(uploads, options);
    fs::path dir = uploads / upload_id;
    UploadMeta wanted;
    wanted.bucket = bucket;
    wanted.filename = filename;
    wanted.total_chunks = total;
    wanted.owner = request.user_email();
    // The whole file is held of the owner's quota from its first chunk on.
    wanted.reserved = static_cast<std::uintmax_t>(total) * SHARED_CHUNK_BYTES;
    wanted.lapses = true;
    // The upload of the stored record; a chunk of a reservation moves its time on.
    auto same_upload = [&](const std::string& text) {
        Json parsed = Json::parse(text, nullptr, false);
        UploadMeta previous = meta_from_json(parsed.is_object() ? parsed : Json::object());
        if (previous.bucket != wanted.bucket || previous.filename != wanted.filename ||
            previous.total_chunks != wanted.total_chunks || previous.owner != wanted.owner)
            throw HttpError(409, "Upload chunks disagree about the file.");
        return previous;
    };
    require_free_space(uploads.parent_path(), file->content.size(), options);
    if (stored_meta) {
        if (same_upload(*stored_meta).lapses) touch_reservation(options, upload_id, wanted.owner);
    } else {
        // Under the owner's usage lock, so two first chunks reserve once.
        bool raced = store::with_record_transaction(
            options.db_path, "app_settings", usage_key(wanted.owner), [&](store::Connection& conn) {
                if (auto other = read_file(dir / "meta.json")) return same_upload(*other).lapses;
                std::int64_t used = stored_usage(conn, wanted.owner);
                if (options.shared_quota_bytes > 0 &&
                    static_cast<std::uintmax_t>(used) + wanted.reserved > options.shared_quota_bytes)
                    throw HttpError(507, QUOTA_TEXT);
                conn.execute(std::string("INSERT INTO ") + RESERVATIONS_TABLE +
                                 " (upload_id, owner, reserved, last_chunk_at) VALUES (?, ?, ?, CURRENT_TIMESTAMP)",
                             {upload_id, wanted.owner, static_cast<std::int64_t>(wanted.reserved)});
                store::set_app_setting(conn, usage_key(wanted.owner),
                                       Json(used + static_cast<std::int64_t>(wanted.reserved)));
                storing([&] { atomic_write_file(dir / "meta.json", meta_json(wanted).dump()); });
                return false;
            });
        if (raced) touch_reservation(options, upload_id, wanted.owner);
    }
    storing([&] {
        write_at(dir / UPLOAD_DATA_FILE, static_cast<std::uintmax_t>(index) * SHARED_CHUNK_BYTES, file->content,
                 index + 1 == total);
        // Marked once its bytes are in place.
        write_at(dir / UPLOAD_RECEIVED_FILE, static_cast<std::uintmax_t>(index), std::string_view("\1", 1), false);
    });
    std::error_code ec;
    fs::last_write_time(dir, fs::file_time_type::clock::now(), ec);
    send_json(res, 200, Json{{"ok", true}, {"upload_id", upload_id}, {"chunk_index", index}});
}

UploadMeta read_upload_meta(const ApiRequest& request, const fs::path& uploads, const std::string& upload_id) {
    if (!is_upload_id(upload_id)) throw HttpError(400, "Invalid upload id.");
    auto meta_text = read_file(uploads / upload_id / "meta.json");
    if (!meta_text) throw HttpError(404, "Upload not found.");
    Json meta = Json::parse(*meta_text, nullptr, false);
    if (!meta.is_object()) throw HttpError(404, "Upload not found.");
    UploadMeta out = meta_from_json(meta);
    if (out.total_chunks < 1 || out.total_chunks > MAX_CHUNKS || !is_bucket(out.bucket) ||
        !is_safe_name(out.filename) || out.filename.front() == '.' ||
        (!out.owner.empty() && out.owner != request.user_email()))
        throw HttpError(404, "Upload not found.");
    return out;
}

std::uintmax_t join_upload(const fs::path& uploads, const std::string& upload_id, const UploadMeta& meta,
                           const fs::path& target, const ServerOptions& options, bool stays) {
    fs::path dir = uploads / upload_id;
    // A lapsed reservation no longer counted against the quota: its file is not kept.
    if (meta.lapses && !reservation_holds(options, upload_id, meta.owner)) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        throw HttpError(404, "Upload not found.");
    }
    std::uintmax_t size = storing([&] { return move_upload_data(dir, meta.total_chunks, target); });
    std::error_code ec;
    fs::remove_all(dir, ec);
    const std::int64_t kept = stays ? static_cast<std::int64_t>(size) : 0;
    if (meta.lapses) end_reservation(options, upload_id, meta.owner, false, kept);
    else change_usage(options, meta.owner, kept - static_cast<std::int64_t>(meta.reserved));
    return size;
}

void abort_upload(const ApiRequest& request, const fs::path& uploads, const std::string& upload_id,
                  const std::string& bucket, const ServerOptions& options) {
    UploadMeta meta = read_upload_meta(request, uploads, upload_id);
    if (!bucket.empty() && meta.bucket != bucket) throw HttpError(404, "Upload not found.");
    // Taken out of the way by one rename first, so that two aborts give the
    // quota back once.
    fs::path claimed = uploads / (upload_id + ".aborted-" + new_hex_id().substr(0, 8));
    std::error_code ec;
    fs::rename(uploads / upload_id, claimed, ec);
    if (ec) throw HttpError(404, "Upload not found.");
    // Without its record, what a failed removal leaves holds no quota for the daily clean-up to give back again.
    fs::remove(claimed / "meta.json", ec);
    fs::remove_all(claimed, ec);
    if (meta.lapses) end_reservation(options, upload_id, meta.owner, false);
    else change_usage(options, meta.owner, -static_cast<std::int64_t>(meta.reserved));
}

std::string shared_file_path(const std::string& bucket, const std::string& stored_name) {
    // Names may hold blanks, "#" or "?": the address carries them percent-encoded.
    return "/shared/" + bucket + "/" + replace_all(net::form_quote(stored_name), "+", "%20");
}

std::string shared_file_address(const ServerOptions& options, const std::string& path) {
    // Addresses of stored files name the server as its settings give it, never
    // as a request's Host header claims.
    std::string base = trim(options.public_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) {
        std::string host = options.host == "0.0.0.0" || options.host.empty() ? "127.0.0.1" : options.host;
        base = "http://" + host + ":" + std::to_string(options.port);
    }
    return base + path;
}

void register_shared_file_routes(ApiRouter& router, httplib::Server& http, const ServerOptions& options) {
    fs::path shared = options.shared_dir;
    fs::path uploads = shared / ".uploads";
    router.post_raw("/api/shared/upload-chunk", "/api/shared/upload-chunk", Guard::Session,
                    [uploads, &options](ApiRequest& request, httplib::Response& res) {
        std::string bucket = trim(request.form_field("bucket"));
        // Files of tech-pack records come from those who may change the records.
        if (bucket == "tech-pack-attachments" || bucket == "tech-pack-bom")
            require_action(request, options.db_path,
                           {"action.tech_pack.import_pdf", "action.tech_pack.import_folder", "action.tech_pack.edit_style",
                            "action.tech_pack.detail_edit", "action.tech_pack.detail_save", "action.consumption.approve",
                            "action.tool.download_tech_pack"});
        receive_upload_chunk(request, res, uploads, bucket.empty() ? "uploads" : bucket, options);
    }, UPLOAD_CHUNK_REQUEST_BYTES);

    // A user ends his own unfinished upload (a failed or cancelled one): its
    // chunks go at once, and what it held of his quota; another's is not found.
    router.post("/api/shared/upload-abort", "/api/shared/upload-abort", Guard::Session,
                [uploads, &options](ApiRequest& request) {
        abort_upload(request, uploads, trim(json_text(request.body.value("upload_id", Json()))), "", options);
        return Json{{"ok", true}};
    });

    router.post_raw("/api/shared/upload-complete", "/api/shared/upload-complete", Guard::Session,
                    [shared, uploads, &options](ApiRequest& request, httplib::Response& res) {
        std::string upload_id = trim(json_text(request.body.value("upload_id", Json())));
        UploadMeta meta = read_upload_meta(request, uploads, upload_id);
        std::string bucket = meta.bucket;
        std::string filename = meta.filename;
        // A random prefix keeps names unique and unguessable.
        std::string stored_name = new_hex_id().substr(0, 12) + "_" + filename;
        std::uintmax_t size = join_upload(uploads, upload_id, meta, shared / bucket / stored_name, options, true);
        std::string path = shared_file_path(bucket, stored_name);
        send_json(res, 200,
                  Json{{"ok", true},
                       {"url", shared_file_address(options, path)},
                       {"path", path},
                       {"bucket", bucket},
                       {"filename", filename},
                       {"size", size}});
    });

    // Stored shared files are served read-only; names carry a random prefix.
    router.document("/shared/{path}", "GET");
    http.Get(R"(/shared/(.+))", [shared](const httplib::Request& req, httplib::Response& res) {
        std::string rel = req.matches[1];
        auto target = resolve_inside(shared, rel);
        // Hidden folders (chunks of unfinished uploads, files waiting for their
        // import job) are not served, however the path is written.
        auto inside_uploads = [&] {
            std::string stored = relative_text(shared, *target);
            return !stored.empty() && stored.front() == '.';
        };
        std::error_code ec;
        if (!target || inside_uploads() || !fs::is_regular_file(*target, ec)) {
            send_error(res, 404, "File not found.");
            return;
        }
        // Served as the stored type only: a browser must not guess a page out of a file.
        res.set_header("X-Content-Type-Options", "nosniff");
        try {
            stream_file(res, *target, content_type_for(target->extension().string()));
        } catch (const HttpError& error) {
            send_error(res, error.status(), error.what());
        }
    });
}

// The explorer's listing shows at most this many entries and says how many more there are.
constexpr std::size_t MAX_LISTED_ENTRIES = 5000;

namespace {

// A name the explorer never shows nor reaches: unfinished uploads, import queues.
bool is_hidden_name(const std::string& name) { return !name.empty() && name.front() == '.'; }

bool has_hidden_part(const std::string& relative) {
    for (const auto& part : split(relative, '/'))
        if (is_hidden_name(part)) return true;
    return false;
}

// The entry when it lies inside the root once links are followed, else none.
bool stays_inside(const fs::path& root, const fs::directory_entry& entry) {
    std::error_code ec;
    if (!entry.is_symlink(ec)) return true;
    auto target = resolve_inside(root, relative_text(root, entry.path().parent_path()) + "/" +
                                           entry.path().filename().string());
    return target && !has_hidden_part(relative_text(root, *target));
}

// Files and bytes below a folder, links and hidden names left out.
Json folder_summary(const fs::path& root, const fs::path& dir) {
    std::int64_t files = 0, folders = 0, bytes = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const auto& entry = *it;
        std::error_code entry_ec;
        if (is_hidden_name(entry.path().filename().string()) || entry.is_symlink(entry_ec)) {
            if (entry.is_directory(entry_ec)) it.disable_recursion_pending();
            continue;
        }
        if (entry.is_directory(entry_ec)) {
            ++folders;
        } else if (entry.is_regular_file(entry_ec)) {
            ++files;
            bytes += static_cast<std::int64_t>(entry.file_size(entry_ec));
        }
    }
    (void)root;
    return Json{{"files", files}, {"folders", folders}, {"bytes", bytes}};
}

}  // namespace

void register_folder_routes(ApiRouter& router, const ServerOptions& options) {
    fs::path root = options.folders_root;
    fs::path uploads = options.shared_dir / ".uploads";

    auto admin_target = [root](ApiRequest& request, const std::string& email, const std::string& path) {
        require_role(request, "admin");
        require_self(request, email);
        auto target = resolve_inside(root, path);
        // Hidden names are out of reach however the path is written, through a link too.
        if (!target || has_hidden_part(trim(path)) || has_hidden_part(relative_text(root, *target)))
            throw HttpError(400, "The path is outside the server folder.");
        return *target;
    };
    auto shown_path = [root](const fs::path& target) { return "/" + relative_text(root, target); };

    router.get("/api/folder/contents", "/api/folder/contents", Guard::Session,
               [root, admin_target, shown_path](ApiRequest& request) {
        fs::path dir = admin_target(request, request.query("email"), request.query("path"));
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) throw HttpError(404, "Folder not found.");
        Json folders = Json::array();
        Json files = Json::array();
        std::vector<fs::directory_entry> entries;
        // A name no path may hold (":", control characters) could be listed
        // but never opened: it is left out like a hidden one.
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (!is_hidden_name(name) && is_safe_name(name) && stays_inside(root, entry)) entries.push_back(entry);
        }
        // Folders first, each part by name, so that a cut listing keeps the folders.
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            std::error_code a_ec, b_ec;
            bool a_dir = a.is_directory(a_ec), b_dir = b.is_directory(b_ec);
            if (a_dir != b_dir) return a_dir;
            return a.path().filename() < b.path().filename();
        });
        std::size_t listed = 0;
        // The folder's path is made once; each entry's is that and its name
        // (a link left in the listing shows where it lies, not where it leads).
        const std::string folder_path = shown_path(dir);
        const std::string prefix = folder_path == "/" ? folder_path : folder_path + "/";
        for (const auto& entry : entries) {
            if (listed == MAX_LISTED_ENTRIES) break;
            std::string name = entry.path().filename().string();
            std::string path = prefix + name;
            if (entry.is_directory(ec)) {
                folders.push_back({{"name", name}, {"path", path}, {"modified", modified_text(entry.path())}});
            } else if (entry.is_regular_file(ec)) {
                auto [size, modified] = size_and_modified(entry);
                files.push_back({{"name", name}, {"path", path}, {"size", size}, {"modified", std::move(modified)}});
            } else {
                continue;
            }
            ++listed;
        }
        std::size_t more = 0;
        for (std::size_t i = listed; i < entries.size(); ++i) {
            std::error_code entry_ec;
            if (entries[i].is_directory(entry_ec) || entries[i].is_regular_file(entry_ec)) ++more;
        }
        return Json{{"path", folder_path}, {"root", "/"}, {"folders", folders}, {"files", files},
                    {"more", static_cast<std::int64_t>(more)}};
    });

    // What a folder download or delete would take, before it is asked for.
    router.get("/api/folder/summary", "/api/folder/summary", Guard::Session, [root, admin_target](ApiRequest& request) {
        fs::path dir = admin_target(request, request.query("email"), request.query("path"));
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) throw HttpError(404, "Folder not found.");
        return folder_summary(root, dir);
    });

    router.get_raw("/api/files", "/api/files", Guard::Session,
                   [admin_target](ApiRequest& request, httplib::Response& res) {
        fs::path file = admin_target(request, request.query("email"), request.query("path"));
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) throw HttpError(404, "File not found.");
        res.set_header("X-Content-Type-Options", "nosniff");
        stream_file(res, file, "application/octet-stream");
    });

    router.post("/api/files/delete", "/api/files/delete", Guard::Session,
                [root, admin_target, shown_path](ApiRequest& request) {
        fs::path target = admin_target(request, request.form_field("email"), request.form_field("path"));
        std::error_code ec;
        if (fs::equivalent(target, root, ec)) throw HttpError(400, "The root folder cannot be deleted.");
        if (!fs::exists(target, ec)) throw HttpError(404, "File not found.");
        auto removed = fs::remove_all(target, ec);
        if (ec) throw HttpError(500, "Cannot delete: " + ec.message());
        std::cerr << "Folder explorer: " << request.user_email() << " deleted " << shown_path(target) << "\n";
        return Json{{"ok", true}, {"deleted", static_cast<std::int64_t>(removed)}};
    });

    // Overwrite keeps a folder of the same name and what it holds: the upload
    // that follows replaces same-named files only.
    router.post("/api/folders/create", "/api/folders/create", Guard::Session,
                [admin_target, shown_path](ApiRequest& request) {
        const Json& body = request.body;
        fs::path dir = admin_target(request, json_text(body.value("email", Json())),
                                    json_text(body.value("target_dir", Json())));
        std::string name = trim(json_text(body.value("folder_name", Json())));
        if (!is_safe_name(name) || is_hidden_name(name)) throw HttpError(400, "Invalid folder name.");
        bool overwrite = parse_active_flag(body.value("overwrite", Json(false)), false);
        fs::path target = dir / name;
        std::error_code ec;
        if (fs::exists(target, ec)) {
            if (!fs::is_directory(target, ec)) throw HttpError(409, "A file of that name already exists.");
            if (!overwrite) throw HttpError(409, "Folder already exists.");
        }
        fs::create_directories(target, ec);
        if (ec) throw HttpError(500, "Cannot create folder: " + ec.message());
        return Json{{"ok", true}, {"path", shown_path(target)}};
    });

    // The target of an upload below `dir`: 400 for a name that is not allowed,
    // 409 for a folder in the way or a file kept without overwrite.
    auto upload_target = [](const fs::path& dir, const std::string& relative, bool overwrite) {
        auto target = resolve_inside(dir, relative);
        if (!target || !is_safe_name(target->filename().string()) || has_hidden_part(trim(relative)))
            throw HttpError(400, "Invalid file name.");
        std::error_code ec;
        // A file never replaces a folder, not even with overwrite.
        if (fs::is_directory(*target, ec)) throw HttpError(409, "A folder of that name already exists.");
        if (fs::exists(*target, ec) && !overwrite) throw HttpError(409, "File already exists.");
        return *target;
    };

    // A file of any size comes in the shared-file chunks and is joined here by
    // streaming, within the shared store's quota while it travels.
    router.post_raw("/api/files/upload-chunk", "/api/files/upload-chunk", Guard::Session,
                    [uploads, &options](ApiRequest& request, httplib::Response& res) {
        require_role(request, "admin");
        receive_upload_chunk(request, res, uploads, "explorer", options);
    }, UPLOAD_CHUNK_REQUEST_BYTES);

    // A cancelled upload's chunks go at once, and the quota they held with them.
    router.post("/api/files/upload-abort", "/api/files/upload-abort", Guard::Session,
                [uploads, &options](ApiRequest& request) {
        require_role(request, "admin");
        abort_upload(request, uploads, trim(json_text(request.body.value("upload_id", Json()))), "explorer", options);
        return Json{{"ok", true}};
    });

    router.post("/api/files/upload-complete", "/api/files/upload-complete", Guard::Session,
                [uploads, &options, admin_target, upload_target, shown_path](ApiRequest& request) {
        const Json& body = request.body;
        fs::path dir = admin_target(request, json_text(body.value("email", Json())),
                                    json_text(body.value("target_dir", Json())));
        UploadMeta meta = read_upload_meta(request, uploads, trim(json_text(body.value("upload_id", Json()))));
        if (meta.bucket != "explorer") throw HttpError(404, "Upload not found.");
        std::string relative = trim(json_text(body.value("relative_path", Json())));
        if (relative.empty()) relative = meta.filename;
        bool overwrite = parse_active_flag(body.value("overwrite", Json(false)), false);
        fs::path target = upload_target(dir, relative, overwrite);
        std::uintmax_t size =
            join_upload(uploads, trim(json_text(body.value("upload_id", Json()))), meta, target, options, false);
        std::cerr << "Folder explorer: " << request.user_email() << " uploaded " << shown_path(target) << " (" << size
                  << " bytes)\n";
        return Json{{"ok", true}, {"path", shown_path(target)}, {"size", static_cast<std::int64_t>(size)}};
    });
}

}  // namespace moravel::server
