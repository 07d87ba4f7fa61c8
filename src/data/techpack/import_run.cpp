#include "data/techpack/import_run.h"

#include "core/errors.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "data/tech_pack_source.h"
#include "domain/techpack/tech_pack_merge.h"
#include "net/operations_tech_packs.h"
#include "readers/tech_pack_parser.h"

#include <algorithm>
#include <system_error>

namespace moravel::data::techpack {

namespace fs = std::filesystem;

namespace {

std::string file_name_of(const fs::path& path) { return path.filename().string(); }

}  // namespace

namespace {

std::string error_text(const std::exception& error) { return trim(error.what()); }

}  // namespace

namespace {

std::string lower_status(const Json& reply) { return to_lower_ascii(trim(json_text(reply.value("status", Json(""))))); }

// A finished job whose style held the file already stored nothing.
bool is_duplicate_outcome(const Json& reply) {
    return to_lower_ascii(trim(json_text(reply.value("outcome", Json(""))))) == "duplicate";
}

// The library and hidden styles as the data source gives them now.
std::pair<std::vector<Record>, std::set<std::string>> reload_library(const data::DataContext& ctx) {
    data::TechPackLibraryRead library = data::load_tech_pack_library_from_source(ctx);
    data::TechPackHiddenStylesRead hidden = data::load_tech_pack_hidden_styles_from_source(ctx);
    return {std::move(library.rows), std::move(hidden.styles)};
}

}  // namespace

domain::techpack::TechPackImportResult import_single_tech_pack_path_sync(const data::DataContext& ctx,
                                                                         const fs::path& pdf_path,
                                                                         const fs::path& preview_dir,
                                                                         std::string_view target_style_code,
                                                                         const TextCatalog& texts) {
    domain::techpack::TechPackImportResult result;
    auto fail = [&](std::string message) {
        result.status = "failed";
        result.missing_style_code = domain::techpack::is_missing_style_code_reason(message);
        result.message = std::move(message);
        return result;
    };
    std::string error;
    std::optional<Record> read;
    try {
        // Only a PDF within the size cap reaches the reader.
        read = domain::techpack::infer_tech_pack_record_from_path(
            domain::techpack::resolve_tech_pack_import_pdf(pdf_path, texts), preview_dir, &error, texts);
    } catch (const std::exception& refused) {
        error = error_text(refused);
    }
    if (!read) return fail(error.empty() ? file_name_of(pdf_path) : error);
    const Json signatures = read->value("source_file_signatures", Json::array());
    const std::string signature = signatures.empty() ? std::string() : json_text(signatures.front());
    const std::string last_updated = json_text(read->value("last_updated", Json("")));
    auto prepared =
        domain::techpack::prepare_tech_pack_import(std::move(*read), signature, target_style_code, last_updated);
    if (!prepared) return fail(domain::techpack::missing_style_code_message(file_name_of(pdf_path)));
    domain::techpack::TechPackStoreImport stored = store::import_tech_pack_record(
        ctx.db_path(), domain::techpack::tech_pack_import_style_code(*prepared),
        domain::techpack::tech_pack_import_rules(*prepared));
    result.status = stored.status;
    result.style_code = stored.style_code;
    result.record = std::move(stored.record);
    return result;
}

domain::techpack::TechPackLocalImportRun run_tech_pack_local_import(
    const data::DataContext& ctx, const std::vector<fs::path>& paths, const fs::path& preview_dir,
    const TextCatalog& texts, const domain::techpack::TechPackLocalImportCallbacks& callbacks,
    const std::atomic<bool>* stop) {
    domain::techpack::TechPackLocalImportRun run;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (stop && *stop) break;
        const fs::path& path = paths[i];
        if (callbacks.on_file) callbacks.on_file(path);
        domain::techpack::TechPackImportResult result;
        try {
            result = import_single_tech_pack_path_sync(ctx, path, preview_dir, "", texts);
        } catch (const std::exception& failure) {
            // The store failed: what was stored stays, nothing more is tried.
            run.store_error = error_text(failure).empty() ? std::string("Unknown error") : error_text(failure);
            for (std::size_t rest = i; rest < paths.size(); ++rest) run.not_imported.push_back(file_name_of(paths[rest]));
            break;
        }
        if (result.status == "failed") {
            run.error_by_file[path.string()] = result.message;
            run.failures.push_back(domain::techpack::make_import_failure(file_name_of(path), result.message));
            if (callbacks.on_failed) callbacks.on_failed(file_name_of(path), result.message);
            continue;
        }
        run.read_files.insert(path.string());
        if (result.status == "duplicate") {
            run.skipped.push_back(file_name_of(path));
            continue;
        }
        run.imported.push_back(file_name_of(path));
        if (callbacks.on_imported) callbacks.on_imported(result);
    }
    return run;
}

domain::techpack::TechPackUploadRun run_tech_pack_server_upload(
    const data::DataContext& ctx, const std::vector<fs::path>& paths, const TextCatalog& texts,
    const std::function<void(std::size_t, std::size_t, const fs::path&)>& on_file, const std::atomic<bool>* stop) {
    domain::techpack::TechPackUploadRun run;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (stop && *stop) break;
        const fs::path& path = paths[i];
        const std::string name = file_name_of(path);
        if (on_file) on_file(i + 1, paths.size(), path);
        try {
            domain::techpack::resolve_tech_pack_import_pdf(path, texts);
            ctx.ensure_local_server_running();
            Record reply = net::import_tech_pack_source_file(ctx.server_settings(), path);
            const std::string status = lower_status(reply);
            if (status == "done" && is_duplicate_outcome(reply)) {
                run.skipped.push_back(name);
            } else if (status == "done") {
                ++run.imported_now;
            } else if (status == "error") {
                std::string error = trim(json_text(reply.value("error", Json(""))));
                run.failures.push_back(domain::techpack::make_import_failure(name, error.empty() ? name : error));
            } else if (std::string job = trim(json_text(reply.value("job_id", Json("")))); !job.empty()) {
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
                result.active_job_ids.push_back(id);
            }
        }
        if (result.completed > 0) {
            auto [library, hidden] = reload_library(ctx);
            result.library = std::move(library);
            result.hidden_styles = std::move(hidden);
        }
        result.status = "success";
    } catch (const std::exception& failure) {
        result = domain::techpack::TechPackImportPollResult{};
        result.polled_job_ids = job_ids;
        result.status = "error";
        result.message = error_text(failure).empty() ? std::string("Unknown error") : error_text(failure);
    }
    return result;
}

}  // namespace moravel::data::techpack
