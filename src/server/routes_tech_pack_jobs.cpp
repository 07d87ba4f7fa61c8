// Tech-pack PDFs uploaded for reading on the server: the chunked upload, the
// completing call that queues a job, and the job poll.
#include "core/ids.h"
#include "core/style_code.h"
#include "core/text.h"
#include "server/routes.h"
#include "server/tech_pack_jobs.h"
#include "store/tech_pack_jobs.h"

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace moravel::server {

namespace {

// Chunks of tech-pack uploads are kept apart from shared-file uploads.
constexpr const char* IMPORT_UPLOAD_BUCKET = "tech_pack_import";
constexpr std::size_t MAX_POLLED_JOBS = 500;

// The commands that upload tech-pack PDFs: the two imports and the PLM download.
const std::initializer_list<std::string_view> TECH_PACK_UPLOADS = {
    "action.tech_pack.import_pdf", "action.tech_pack.import_folder", "action.tool.download_tech_pack"};

bool is_job_id(const std::string& id) {
    return id.size() == 32 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool starts_as_pdf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[4] = {0};
    in.read(head, 4);
    return in.gcount() == 4 && std::string_view(head, 4) == "%PDF";
}

// The ids asked for: trimmed, well-formed (no other id can exist), each once, at most MAX_POLLED_JOBS.
std::vector<std::string> polled_ids(const std::string& query) {
    std::vector<std::string> ids;
    for (const auto& part : split(query, ',')) {
        std::string id = to_lower_ascii(trim(part));
        if (is_job_id(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        if (ids.size() >= MAX_POLLED_JOBS) break;
    }
    return ids;
}

}  // namespace

void register_tech_pack_job_routes(ApiRouter& router, const ServerOptions& options, TechPackJobRunner& runner) {
    const fs::path db = options.db_path;
    const fs::path uploads = options.shared_dir / ".uploads";
    const fs::path imports = tech_pack_import_folder(options.shared_dir);

    router.post_raw("/api/tech-pack/import-source-chunk", "/api/tech-pack/import-source-chunk", Guard::Session,
                    [db, uploads, &options](ApiRequest& request, httplib::Response& res) {
        require_action(request, db, TECH_PACK_UPLOADS);
        receive_upload_chunk(request, res, uploads, IMPORT_UPLOAD_BUCKET, options);
    }, UPLOAD_CHUNK_REQUEST_BYTES);

    router.post("/api/tech-pack/import-source-complete", "/api/tech-pack/import-source-complete", Guard::Session,
                [db, uploads, imports, &runner, &options](ApiRequest& request) {
        require_action(request, db, TECH_PACK_UPLOADS);
        std::string upload_id = trim(json_text(request.body.value("upload_id", Json())));
        UploadMeta meta = read_upload_meta(request, uploads, upload_id);
        if (meta.bucket != IMPORT_UPLOAD_BUCKET) throw HttpError(404, "Upload not found.");
        store::TechPackImportJob job;
        job.job_id = new_hex_id();
        job.owner_email = request.user_email();
        job.filename = meta.filename;
        // Letters and digits only: the code never reaches a path as it was sent.
        job.target_style_code = normalize_style_identifier(request.body.value("target_style_code", Json("")));
        job.queued_at = store::epoch_seconds_now();
        // The upload waits in a folder of its job, under its own (checked) name.
        const fs::path folder = imports / job.job_id;
        // Read and removed once its job ends: it holds none of the owner's quota after.
        join_upload(uploads, upload_id, meta, folder / meta.filename, options, false);
        std::error_code ec;
        if (!starts_as_pdf(folder / meta.filename)) {
            fs::remove_all(folder, ec);
            throw HttpError(400, "The file is not a PDF: " + meta.filename);
        }
        try {
            store::queue_tech_pack_import_job(db, job);
        } catch (...) {
            fs::remove_all(folder, ec);
            throw;
        }
        runner.wake();
        return Json{{"job_id", job.job_id}, {"status", "queued"}, {"filename", job.filename}};
    });

    router.get("/api/tech-pack/import-jobs", "/api/tech-pack/import-jobs", Guard::Session, [db](ApiRequest& request) {
        std::string query = request.query("job_ids");
        std::vector<std::string> ids = polled_ids(query);
        Json items = Json::array();
        if (!trim(query).empty() && ids.empty()) return Json{{"items", items}};
        // Another account's job reads as missing: its file name stays with its owner.
        std::string owner = request.user_role() == "admin" ? "" : request.user_email();
        for (const auto& job : store::find_tech_pack_import_jobs(db, ids, owner, MAX_POLLED_JOBS))
            // "outcome" tells a file stored from one its style held already ("duplicate").
            items.push_back({{"job_id", job.job_id}, {"status", job.status}, {"filename", job.filename},
                             {"error", job.error}, {"outcome", job.outcome}});
        return Json{{"items", items}};
    });
}

}  // namespace moravel::server
