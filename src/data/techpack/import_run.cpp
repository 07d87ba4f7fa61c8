/*
 * Uploads tech-pack PDFs to the server one by one and polls import jobs that are still open. An
 * upload sorts each file into imported, skipped, failed or queued by the reply's status; the
 * queued job ids are what a caller can pass to the poll, which sorts jobs in much the same way.
 * Both read the library and the hidden styles again when at least one import stored something.
 * Failures caught on the way end up in the returned result as text.
 */
#include "data/techpack/import_run.h"

#include "core/errors.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/tech_pack_source.h"
#include "domain/techpack/tech_pack_merge.h"
#include "net/operations_tech_packs.h"

#include <algorithm>

namespace moravel::data::techpack {

namespace fs = std::filesystem;

namespace {

std::string file_name_of(const fs::path& path) { return path.filename().string(); }

}  // namespace

namespace {

std::string error_text(const std::exception& error) { return trim(error.what()); }

}  // namespace

namespace {

// A reply without a status gives an empty string, which matches neither "done" nor "error" in the
// callers.
std::string lower_status(const Json& reply) { return to_lower_ascii(trim(json_text(reply.value("status", Json(""))))); }

// A finished job whose style held the file already stored nothing.
bool is_duplicate_outcome(const Json& reply) {
    return to_lower_ascii(trim(json_text(reply.value("outcome", Json(""))))) == "duplicate";
}

// The library and hidden styles as the data source gives them now.
std::pair<std::vector<Record>, std::set<std::string>> reload_library(const data::DataContext& ctx) {
    // With no hooks and no image sync allowed, this read does not write the library back to the
    // server.
    data::TechPackLibraryRead library = data::load_tech_pack_library_from_source(ctx);
    data::TechPackHiddenStylesRead hidden = data::load_tech_pack_hidden_styles_from_source(ctx);
    return {std::move(library.rows), std::move(hidden.styles)};
}

}  // namespace

domain::techpack::TechPackUploadRun run_tech_pack_server_upload(
    const data::DataContext& ctx, const std::vector<fs::path>& paths, const TextCatalog& texts,
    const std::function<void(std::size_t, std::size_t, const fs::path&)>& on_file, const std::atomic<bool>* stop) {
    domain::techpack::TechPackUploadRun run;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Tested between files: a file being sent is finished, and the reload below still runs for
        // what was imported before the stop.
        if (stop && *stop) break;
        const fs::path& path = paths[i];
        const std::string name = file_name_of(path);
        if (on_file) on_file(i + 1, paths.size(), path);
        // Each file has its own try, so a failure is noted under its name and the loop goes on to
        // the next file.
        try {
            domain::techpack::resolve_tech_pack_import_pdf(path, texts);
            ctx.ensure_local_server_running();
            Record reply = net::import_tech_pack_source_file(ctx.server_settings(), path);
            const std::string status = lower_status(reply);
            // The duplicate test must come before the plain "done", or a file that stored nothing
            // would count as imported and cause a reload.
            if (status == "done" && is_duplicate_outcome(reply)) {
                run.skipped.push_back(name);
            } else if (status == "done") {
                ++run.imported_now;
            } else if (status == "error") {
                std::string error = trim(json_text(reply.value("error", Json(""))));
                run.failures.push_back(domain::techpack::make_import_failure(name, error.empty() ? name : error));
            } else if (std::string job = trim(json_text(reply.value("job_id", Json("")))); !job.empty()) {
                // Another status with a job id means the work is still open, and the id is kept
                // for polling.
                run.queued_job_ids.push_back(job);
            } else {
                run.failures.push_back(
                    domain::techpack::make_import_failure(name, texts.t("tech_pack_import_not_queued")));
            }
        } catch (const std::exception& failure) {
            run.failures.push_back(domain::techpack::make_import_failure(name, error_text(failure)));
        }
    }
    if (run.imported_now > 0) {
        try {
            auto [library, hidden] = reload_library(ctx);
            run.library = std::move(library);
            run.hidden_styles = std::move(hidden);
        } catch (const std::exception& failure) {
            std::string text = error_text(failure);
            // The imports themselves stand, so imported_now keeps its count; the file name is
            // empty since the failure belongs to no single file.
            run.failures.push_back(
                domain::techpack::make_import_failure("", text.empty() ? texts.t("tech_pack_import_failed") : text));
        }
    }
    return run;
}

domain::techpack::TechPackImportPollResult poll_tech_pack_import_jobs(const data::DataContext& ctx,
                                                                      std::vector<std::string> job_ids,
                                                                      bool local_mode, const TextCatalog& texts) {
    domain::techpack::TechPackImportPollResult result;
    // unique removes just neighbouring repeats, so the ids must be sorted first: b, a, b becomes
    // a, b.
    std::sort(job_ids.begin(), job_ids.end());
    job_ids.erase(std::unique(job_ids.begin(), job_ids.end()), job_ids.end());
    result.polled_job_ids = job_ids;
    try {
        if (local_mode) ctx.ensure_local_server_running();
        std::map<std::string, Record> jobs;
        for (Record& job : net::fetch_tech_pack_import_jobs(ctx.server_settings(), job_ids)) {
            // The key first: the assignment's right side (a by-value move) is evaluated before its left.
            std::string id = trim(json_text(job.value("job_id", Json(""))));
            jobs[id] = std::move(job);
        }
        // Goes by the ids asked for, so each lands in one result list or in the completed count,
        // and a job the server adds unasked is ignored.
        for (const std::string& id : job_ids) {
            auto found = jobs.find(id);
            if (found == jobs.end()) {
                result.missing_job_ids.push_back(id);
                continue;
            }
            const std::string status = lower_status(found->second);
            if (status == "done" && is_duplicate_outcome(found->second)) {
                std::string filename = trim(json_text(found->second.value("filename", Json(""))));
                result.skipped.push_back(filename.empty() ? id : filename);
            } else if (status == "done") {
                ++result.completed;
            } else if (status == "error") {
                std::string filename = trim(json_text(found->second.value("filename", Json(""))));
                std::string detail = trim(json_text(found->second.value("error", Json(""))));
                const std::string outcome = trim(json_text(found->second.value("outcome", Json(""))));
                // A file the server could not read as a PDF is said in the user's language.
                if (outcome == domain::techpack::TECH_PACK_UNREADABLE_PDF_OUTCOME)
                    detail = texts.t("tech_pack_import_unreadable_pdf", {{"name", filename}});
                result.failed.push_back(domain::techpack::make_import_failure(
                    filename.empty() ? id : filename, detail.empty() ? "Unknown error" : detail));
            } else {
                // A status not known above leaves the job active, to be polled again.
                result.active_job_ids.push_back(id);
            }
        }
        if (result.completed > 0) {
            // Runs inside the try, so a failed reload turns the whole poll into an error.
            auto [library, hidden] = reload_library(ctx);
            result.library = std::move(library);
            result.hidden_styles = std::move(hidden);
        }
        result.status = "success";
    } catch (const std::exception& failure) {
        // Starts from a blank result so that half-filled lists and counts are not reported with
        // the error; job_ids is still whole because it was copied above, not moved.
        result = domain::techpack::TechPackImportPollResult{};
        result.polled_job_ids = job_ids;
        result.status = "error";
        result.message = error_text(failure).empty() ? std::string("Unknown error") : error_text(failure);
    }
    return result;
}

}  // namespace moravel::data::techpack
