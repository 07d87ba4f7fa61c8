#include "core/charset.h"
#include "core/fileutil.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "net/url.h"
#include "server/routes.h"
#include "server/safe_path.h"

#include <fstream>
#include <algorithm>

namespace fs = std::filesystem;

namespace moravel::server {

namespace {

constexpr int MAX_CHUNKS = 8192;  // 1 GiB at 128 KiB a chunk

std::string form_field(const httplib::Request& req, const char* name) {
    if (req.has_file(name)) return req.get_file_value(name).content;
    return req.has_param(name) ? req.get_param_value(name) : std::string();
}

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

std::string base_url(const httplib::Request& req) {
    std::string host = req.get_header_value("Host");
    return host.empty() ? std::string() : "http://" + host;
}

}  // namespace

void register_shared_file_routes(ApiRouter& router, httplib::Server& http, const ServerOptions& options) {
    fs::path shared = options.shared_dir;
    fs::path uploads = shared / ".uploads";

    router.post_raw("/api/shared/upload-chunk", "/api/shared/upload-chunk", Guard::Session,
                    [shared, uploads](ApiRequest& request, httplib::Response& res) {
        const auto& req = request.http;
        if (!req.is_multipart_form_data() || !req.has_file("file")) throw HttpError(400, "A file part is required.");
        std::string upload_id = trim(form_field(req, "upload_id"));
        std::string bucket = trim(form_field(req, "bucket"));
        if (bucket.empty()) bucket = "uploads";
        std::string filename = trim(form_field(req, "filename"));
        int index = parse_count(form_field(req, "chunk_index"), "chunk index");
        int total = parse_count(form_field(req, "total_chunks"), "chunk count");
        if (!is_upload_id(upload_id)) throw HttpError(400, "Invalid upload id.");
        if (!is_bucket(bucket)) throw HttpError(400, "Invalid bucket name.");
        // The name is kept in the upload's JSON record, which holds UTF-8 only.
        if (!is_safe_name(filename) || filename.front() == '.' || decode_to_utf8(filename) != filename)
            throw HttpError(400, "Invalid file name.");
        if (total < 1 || total > MAX_CHUNKS || index < 0 || index >= total) throw HttpError(400, "Invalid chunk index.");
        fs::path dir = uploads / upload_id;
        Json meta = {{"bucket", bucket}, {"filename", filename}, {"total_chunks", total}};
        auto stored = read_file(dir / "meta.json");
        if (stored) {
            Json previous = Json::parse(*stored, nullptr, false);
            if (previous != meta) throw HttpError(409, "Upload chunks disagree about the file.");
        } else {
            atomic_write_file(dir / "meta.json", meta.dump());
        }
        atomic_write_file(dir / (std::to_string(index) + ".part"), req.get_file_value("file").content);
        send_json(res, 200, Json{{"ok", true}, {"upload_id", upload_id}, {"chunk_index", index}});
    });

    router.post_raw("/api/shared/upload-complete", "/api/shared/upload-complete", Guard::Session,
                    [shared, uploads](ApiRequest& request, httplib::Response& res) {
        std::string upload_id = trim(json_text(request.body.value("upload_id", Json())));
        if (!is_upload_id(upload_id)) throw HttpError(400, "Invalid upload id.");
        fs::path dir = uploads / upload_id;
        auto meta_text = read_file(dir / "meta.json");
        if (!meta_text) throw HttpError(404, "Upload not found.");
        Json meta = Json::parse(*meta_text, nullptr, false);
        if (!meta.is_object()) throw HttpError(404, "Upload not found.");
        int total = meta.value("total_chunks", 0);
        std::string bucket = meta.value("bucket", "uploads");
        std::string filename = meta.value("filename", "file");
        std::string content;
        for (int i = 0; i < total; ++i) {
            auto part = read_file(dir / (std::to_string(i) + ".part"));
            if (!part) throw HttpError(409, "Upload is missing chunk " + std::to_string(i) + ".");
            content += *part;
        }
        // A random prefix keeps names unique and unguessable.
        std::string stored_name = new_hex_id().substr(0, 12) + "_" + filename;
        atomic_write_file(shared / bucket / stored_name, content);
        std::error_code ec;
        fs::remove_all(dir, ec);
        // Names may hold blanks, "#" or "?": the address carries them percent-encoded.
        std::string path = "/shared/" + bucket + "/" + replace_all(net::form_quote(stored_name), "+", "%20");
        send_json(res, 200,
                  Json{{"ok", true},
                       {"url", base_url(request.http) + path},
                       {"path", path},
                       {"bucket", bucket},
                       {"filename", filename},
                       {"size", content.size()}});
    });

    // Stored shared files are served read-only; names carry a random prefix.
    router.document("/shared/{path}", "GET");
    http.Get(R"(/shared/(.+))", [shared](const httplib::Request& req, httplib::Response& res) {
        std::string rel = req.matches[1];
        auto target = resolve_inside(shared, rel);
        // Chunks of unfinished uploads are not served, however the path is written.
        auto inside_uploads = [&] {
            std::string stored = relative_text(shared, *target);
            return stored == ".uploads" || stored.rfind(".uploads/", 0) == 0;
        };
        std::error_code ec;
        if (!target || inside_uploads() || !fs::is_regular_file(*target, ec)) {
            send_error(res, 404, "File not found.");
            return;
        }
        auto content = read_file(*target);
        if (!content) {
            send_error(res, 404, "File not found.");
            return;
        }
        res.set_content(*content, content_type_for(target->extension().string()));
    });
}

void register_folder_routes(ApiRouter& router, const ServerOptions& options) {
    fs::path root = options.folders_root;

    auto admin_target = [root](ApiRequest& request, const std::string& email, const std::string& path) {
        require_role(request, "admin");
        require_self(request, email);
        auto target = resolve_inside(root, path);
        if (!target) throw HttpError(400, "The path is outside the server folder.");
        return *target;
    };

    router.get("/api/folder/contents", "/api/folder/contents", Guard::Session, [root, admin_target](ApiRequest& request) {
        fs::path dir = admin_target(request, request.query("email"), request.query("path"));
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) throw HttpError(404, "Folder not found.");
        Json folders = Json::array();
        Json files = Json::array();
        std::vector<fs::directory_entry> entries;
        for (const auto& entry : fs::directory_iterator(dir, ec)) entries.push_back(entry);
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
        for (const auto& entry : entries) {
            std::string name = entry.path().filename().string();
            std::string path = "/" + relative_text(root, entry.path());
            if (entry.is_directory(ec)) {
                folders.push_back({{"name", name}, {"path", path}, {"modified", modified_text(entry.path())}});
            } else if (entry.is_regular_file(ec)) {
                files.push_back({{"name", name},
                                 {"path", path},
                                 {"size", static_cast<std::int64_t>(entry.file_size(ec))},
                                 {"modified", modified_text(entry.path())}});
            }
        }
        std::string shown = "/" + relative_text(root, dir);
        return Json{{"path", shown}, {"root", "/"}, {"folders", folders}, {"files", files}};
    });

    router.get_raw("/api/files", "/api/files", Guard::Session,
                   [admin_target](ApiRequest& request, httplib::Response& res) {
        fs::path file = admin_target(request, request.query("email"), request.query("path"));
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) throw HttpError(404, "File not found.");
        auto content = read_file(file);
        if (!content) throw HttpError(404, "File not found.");
        res.set_content(*content, "application/octet-stream");
    });

    router.post("/api/files/delete", "/api/files/delete", Guard::Session, [root, admin_target](ApiRequest& request) {
        const auto& req = request.http;
        fs::path target = admin_target(request, form_field(req, "email"), form_field(req, "path"));
        std::error_code ec;
        if (fs::equivalent(target, root, ec)) throw HttpError(400, "The root folder cannot be deleted.");
        if (!fs::exists(target, ec)) throw HttpError(404, "File not found.");
        auto removed = fs::remove_all(target, ec);
        if (ec) throw HttpError(500, "Cannot delete: " + ec.message());
        return Json{{"ok", true}, {"deleted", static_cast<std::int64_t>(removed)}};
    });

    router.post("/api/folders/create", "/api/folders/create", Guard::Session, [root, admin_target](ApiRequest& request) {
        const Json& body = request.body;
        fs::path dir = admin_target(request, json_text(body.value("email", Json())),
                                    json_text(body.value("target_dir", Json())));
        std::string name = trim(json_text(body.value("folder_name", Json())));
        if (!is_safe_name(name)) throw HttpError(400, "Invalid folder name.");
        bool overwrite = parse_active_flag(body.value("overwrite", Json(false)), false);
        fs::path target = dir / name;
        std::error_code ec;
        if (fs::exists(target, ec)) {
            if (!overwrite) throw HttpError(409, "Folder already exists.");
            fs::remove_all(target, ec);
        }
        fs::create_directories(target, ec);
        if (ec) throw HttpError(500, "Cannot create folder: " + ec.message());
        return Json{{"ok", true}, {"path", "/" + relative_text(root, target)}};
    });

    router.post("/api/files/upload", "/api/files/upload", Guard::Session, [root, admin_target](ApiRequest& request) {
        const auto& req = request.http;
        if (!req.is_multipart_form_data() || !req.has_file("file")) throw HttpError(400, "A file part is required.");
        const auto& part = req.get_file_value("file");
        fs::path dir = admin_target(request, form_field(req, "email"), form_field(req, "target_dir"));
        std::string relative = trim(form_field(req, "relative_path"));
        if (relative.empty()) relative = part.filename;
        auto target = resolve_inside(dir, relative);
        if (!target || !is_safe_name(target->filename().string())) throw HttpError(400, "Invalid file name.");
        bool overwrite = parse_active_flag(Json(form_field(req, "overwrite")), false);
        std::error_code ec;
        // A file never replaces a folder, not even with overwrite.
        if (fs::is_directory(*target, ec)) throw HttpError(409, "A folder of that name already exists.");
        if (fs::exists(*target, ec) && !overwrite) throw HttpError(409, "File already exists.");
        atomic_write_file(*target, part.content);
        return Json{{"ok", true}, {"path", "/" + relative_text(root, *target)}};
    });
}

}  // namespace moravel::server
