// The update manifest and packages, served read-only from the updates folder
// named at the server's start. The manifest is signed by the maker; the server
// only hands the files out.
#include "server/server_updates.h"

#include <httplib.h>

#include <fstream>
#include <memory>

namespace moravel::server {

namespace fs = std::filesystem;

namespace {

const char* const NO_UPDATES_TEXT = "This server offers no updates.";

// A plain file name: letters, digits, ".", "-" and "_", not beginning with ".".
bool is_update_file_name(const std::string& name) {
    // The length check runs before front(), which must not be called on an empty string. Refusing
    // a leading "." turns away "..", and the loop below refuses "/" and "\", so an accepted name
    // stays a single entry directly inside the folder.
    if (name.empty() || name.size() > 200 || name.front() == '.') return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

void serve_update_file(const fs::path& dir, const std::string& name, const std::string& type, httplib::Response& res) {
    // An empty folder path means no updates are offered; joined with a name it would otherwise
    // point into the working directory.
    if (dir.empty()) return send_error(res, 404, NO_UPDATES_TEXT);
    std::error_code ec;
    fs::path file = dir / name;
    // The symlink test has to be separate because is_regular_file follows links and would accept a
    // link to a file elsewhere.
    if (!is_update_file_name(name) || fs::is_symlink(file, ec) || !fs::is_regular_file(file, ec))
        return send_error(res, 404, "File not found.");
    auto size = fs::file_size(file, ec);
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    // A failed file_size returns the largest integer, so ec must be checked before that size is
    // announced as the content length.
    if (ec || !*in) return send_error(res, 404, "File not found.");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content_provider(static_cast<std::size_t>(size), type,
                             [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // The library calls this repeatedly with the next offset and the
                                 // length still to send. A file of 614400 bytes goes out as
                                 // 262144, 262144 and 90112 bytes, so memory use stays bounded.
                                 std::vector<char> buffer(std::min<std::size_t>(length, 256 * 1024));
                                 in->seekg(static_cast<std::streamoff>(offset));
                                 in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                 // No bytes at this offset, as when the file shrank after it was
                                 // measured: false aborts the response.
                                 if (in->gcount() <= 0) return false;
                                 return sink.write(buffer.data(), static_cast<std::size_t>(in->gcount()));
                             });
}

}  // namespace

void register_update_routes(ApiRouter& router, httplib::Server& http, const ServerOptions& options) {
    const fs::path dir = options.updates_dir;
    router.document("/manifests/{name}", "GET");
    http.Get(R"(/manifests/([^/]+))", [dir](const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[1];
        // "a.json" is the shortest name that passes. The size test comes first because compare
        // would throw on a start position beyond the end.
        if (name.size() < 6 || name.compare(name.size() - 5, 5, ".json") != 0)
            return send_error(res, 404, "File not found.");
        serve_update_file(dir, name, "application/json", res);
    });
    router.document("/updates/{name}", "GET");
    http.Get(R"(/updates/([^/]+))", [dir](const httplib::Request& req, httplib::Response& res) {
        serve_update_file(dir, req.matches[1], "application/octet-stream", res);
    });
}

}  // namespace moravel::server
