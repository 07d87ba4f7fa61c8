#include "domain/techpack/import_run.h"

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

namespace fs = std::filesystem;

namespace moravel::domain::techpack {

namespace {

// The reader's text of a file without a style code, and the merge's.
constexpr std::string_view READER_NO_STYLE = "Khong xac dinh duoc style code tu file:";
constexpr std::string_view MERGE_NO_STYLE = "Could not detect style code.";

std::string file_name_of(const fs::path& path) { return path.filename().string(); }

std::string listed(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size() && i < TECH_PACK_IMPORT_SHOWN_LINES; ++i) text += "\n" + lines[i];
    return text;
}

// A heading, an empty line and the lines, as the boxes show them.
std::string section(const std::string& heading, const std::vector<std::string>& lines) {
    return heading + "\n" + listed(lines);
}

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

std::string error_text(const std::exception& error) { return trim(error.what()); }

}  // namespace

fs::path resolve_tech_pack_import_pdf(const fs::path& path, const TextCatalog& texts) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw AppError("File not found: " + path.string());
    if (!to_lower_ascii(file_name_of(path)).ends_with(".pdf")) throw AppError(texts.t("tech_pack_import_not_pdf"));
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) throw AppError("Cannot read file: " + path.string());
    if (size > TECH_PACK_PDF_MAX_BYTES)
        throw AppError(texts.t("tech_pack_import_too_large",
                               {{"size", std::to_string(TECH_PACK_PDF_MAX_BYTES / (1024 * 1024))}}));
    return path;
}

bool is_missing_style_code_reason(std::string_view reason) {
    const std::string text = trim(reason);
    return text.starts_with(READER_NO_STYLE) || text.ends_with(MERGE_NO_STYLE);
}

TechPackImportFailure make_import_failure(std::string file_name, std::string reason) {
    TechPackImportFailure failure;
    failure.missing_style_code = is_missing_style_code_reason(reason);
    failure.file_name = std::move(file_name);
    failure.reason = trim(reason);
    return failure;
}

std::string import_failure_line(const TechPackImportFailure& failure) {
    if (failure.file_name.empty()) return failure.reason;
    if (failure.reason.empty()) return failure.file_name;
    // A text that names the file already says which one it is.
    if (failure.reason.find(failure.file_name) != std::string::npos) return failure.reason;
    return failure.file_name + ": " + failure.reason;
}

std::string import_failure_message(const std::vector<TechPackImportFailure>& failures, const TextCatalog& texts) {
    std::vector<std::string> no_style, other;
    for (std::size_t i = 0; i < failures.size() && i < TECH_PACK_IMPORT_SHOWN_LINES; ++i) {
        const TechPackImportFailure& failure = failures[i];
        if (failure.missing_style_code && !failure.file_name.empty())
            no_style.push_back(failure.file_name);
        else
            other.push_back(import_failure_line(failure));
    }
    std::string text;
    if (!no_style.empty()) text = section(texts.t("tech_pack_import_failed"), no_style);
    if (!other.empty()) {
        if (!text.empty()) text += "\n\n";
        text += section(texts.t("tech_pack_import_failed_other"), other);
    }
    return text;
}

std::string import_failure_status(const std::vector<TechPackImportFailure>& failures, const TextCatalog& texts) {
    if (failures.empty()) return {};
    const bool all_no_style = std::all_of(failures.begin(), failures.end(),
                                          [](const TechPackImportFailure& f) { return f.missing_style_code; });
    if (all_no_style) return texts.t("tech_pack_import_failed");
    return texts.t("tech_pack_import_failed_count", {{"count", std::to_string(failures.size())}});
}

// ---- the road without a server ---------------------------------------------------

std::optional<Record> infer_tech_pack_record_from_path(const fs::path& pdf_path, const fs::path& preview_dir,
                                                       std::string* error) {
    try {
        std::error_code ec;
        fs::create_directories(preview_dir, ec);
        Record record = readers::parse_tech_pack_pdf(pdf_path.string(), preview_dir);
        if (!record.is_object()) throw AppError(file_name_of(pdf_path));
        record["last_updated"] = now_local_text();
        record["source_file_signatures"] = Json::array({build_tech_pack_source_signature(pdf_path)});
        return record;
    } catch (const std::exception& failure) {
        if (error) *error = error_text(failure).empty() ? file_name_of(pdf_path) : error_text(failure);
    } catch (...) {
        if (error) *error = file_name_of(pdf_path);
    }
    return std::nullopt;
}

TechPackImportResult import_single_tech_pack_path_sync(const data::DataContext& ctx, const fs::path& pdf_path,
                                                       const fs::path& preview_dir,
                                                       std::string_view target_style_code, const TextCatalog& texts) {
    TechPackImportResult result;
    auto fail = [&](std::string message) {
        result.status = "failed";
        result.missing_style_code = is_missing_style_code_reason(message);
        result.message = std::move(message);
        return result;
    };
    std::string error;
    std::optional<Record> read;
    try {
        // Only a PDF within the size cap reaches the reader.
        read = infer_tech_pack_record_from_path(resolve_tech_pack_import_pdf(pdf_path, texts), preview_dir,
                                                &error);
    } catch (const std::exception& refused) {
        error = error_text(refused);
    }
    if (!read) return fail(error.empty() ? file_name_of(pdf_path) : error);
    const Json signatures = read->value("source_file_signatures", Json::array());
    const std::string signature = signatures.empty() ? std::string() : json_text(signatures.front());
    const std::string last_updated = json_text(read->value("last_updated", Json("")));
    auto prepared = prepare_tech_pack_import(std::move(*read), signature, target_style_code, last_updated);
    if (!prepared) return fail(missing_style_code_message(file_name_of(pdf_path)));
    TechPackStoreImport stored = import_tech_pack_into_store(ctx.db_path(), *prepared);
    result.status = stored.status;
    result.style_code = stored.style_code;
    result.record = std::move(stored.record);
    return result;
}

TechPackLocalImportRun run_tech_pack_local_import(const data::DataContext& ctx, const std::vector<fs::path>& paths,
                                                  const fs::path& preview_dir, const TextCatalog& texts,
                                                  const TechPackLocalImportCallbacks& callbacks,
                                                  const std::atomic<bool>* stop) {
    TechPackLocalImportRun run;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (stop && *stop) break;
        const fs::path& path = paths[i];
        if (callbacks.on_file) callbacks.on_file(path);
        TechPackImportResult result;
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
            run.failures.push_back(make_import_failure(file_name_of(path), result.message));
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

TechPackImportBoxes local_import_boxes(const TechPackLocalImportRun& run, const TextCatalog& texts) {
    TechPackImportBoxes boxes;
    std::string warning;
    if (run.store_error) {
        warning = texts.t("tech_pack_import_store_failed", {{"error", *run.store_error}});
        if (!run.imported.empty()) warning += "\n\n" + section(texts.t("tech_pack_import_stored_files"), run.imported);
        warning += "\n\n" + section(texts.t("tech_pack_import_unstored_files"), run.not_imported);
    }
    if (std::string failures = import_failure_message(run.failures, texts); !failures.empty())
        warning += (warning.empty() ? "" : "\n\n") + failures;
    boxes.warning = warning;
    boxes.skipped = skipped_duplicates_message(run.skipped);
    if (!run.imported.empty()) {
        boxes.done = texts.t("tech_pack_import_done", {{"count", std::to_string(run.imported.size())}});
        boxes.status = boxes.done;
    } else if (run.store_error) {
        boxes.status = texts.t("tech_pack_import_store_failed", {{"error", *run.store_error}});
    } else {
        boxes.status = import_failure_status(run.failures, texts);
    }
    return boxes;
}

// ---- the server road ----------------------------------------------------------------

TechPackUploadRun run_tech_pack_server_upload(
    const data::DataContext& ctx, const std::vector<fs::path>& paths, const TextCatalog& texts,
    const std::function<void(std::size_t, std::size_t, const fs::path&)>& on_file, const std::atomic<bool>* stop) {
    TechPackUploadRun run;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (stop && *stop) break;
        const fs::path& path = paths[i];
        const std::string name = file_name_of(path);
        if (on_file) on_file(i + 1, paths.size(), path);
        try {
            resolve_tech_pack_import_pdf(path, texts);
            ctx.ensure_local_server_running();
            Record reply = net::import_tech_pack_source_file(ctx.server_settings(), path);
            const std::string status = lower_status(reply);
            if (status == "done" && is_duplicate_outcome(reply)) {
                run.skipped.push_back(name);
            } else if (status == "done") {
                ++run.imported_now;
            } else if (status == "error") {
                std::string error = trim(json_text(reply.value("error", Json(""))));
                run.failures.push_back(make_import_failure(name, error.empty() ? name : error));
            } else if (std::string job = trim(json_text(reply.value("job_id", Json("")))); !job.empty()) {
                run.queued_job_ids.push_back(job);
            } else {
                run.failures.push_back(make_import_failure(name, texts.t("tech_pack_import_not_queued")));
            }
        } catch (const std::exception& failure) {
            run.failures.push_back(make_import_failure(name, error_text(failure)));
        }
    }
    if (run.imported_now > 0) {
        try {
            auto [library, hidden] = reload_library(ctx);
            run.library = std::move(library);
            run.hidden_styles = std::move(hidden);
        } catch (const std::exception& failure) {
            std::string text = error_text(failure);
            run.failures.push_back(make_import_failure("", text.empty() ? texts.t("tech_pack_import_failed") : text));
        }
    }
    return run;
}

TechPackImportBoxes upload_boxes(const TechPackUploadRun& run, const TextCatalog& texts) {
    TechPackImportBoxes boxes;
    boxes.warning = import_failure_message(run.failures, texts);
    const std::string imported = std::to_string(run.imported_now);
    const std::string queued = std::to_string(run.queued_job_ids.size());
    if (run.imported_now > 0 && run.queued_job_ids.empty()) {
        boxes.done = texts.t("tech_pack_import_done", {{"count", imported}});
    } else if (!run.queued_job_ids.empty()) {
        boxes.done = run.imported_now > 0 ? "Imported " + imported + " Tech Pack file(s). Queued " + queued +
                                                " Tech Pack file(s) to the server."
                                          : "Queued " + queued + " Tech Pack file(s) to the server.";
    }
    boxes.skipped = skipped_duplicates_message(run.skipped);
    boxes.status = boxes.done.empty() ? import_failure_status(run.failures, texts) : boxes.done;
    if (boxes.status.empty()) boxes.status = skipped_duplicates_status(run.skipped.size());
    return boxes;
}

TechPackImportPollResult poll_tech_pack_import_jobs(const data::DataContext& ctx, std::vector<std::string> job_ids,
                                                    bool local_mode) {
    TechPackImportPollResult result;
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
                result.failed.push_back(
                    make_import_failure(filename.empty() ? id : filename, detail.empty() ? "Unknown error" : detail));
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
        result = TechPackImportPollResult{};
        result.polled_job_ids = job_ids;
        result.status = "error";
        result.message = error_text(failure).empty() ? std::string("Unknown error") : error_text(failure);
    }
    return result;
}

std::string poll_failure_message(const TechPackImportPollResult& result) {
    if (result.failed.empty()) return {};
    std::vector<std::string> lines;
    for (const auto& failure : result.failed) lines.push_back(import_failure_line(failure));
    return section("Some Tech Pack imports failed on the server.", lines);
}

std::string poll_missing_message(const TechPackImportPollResult& result) {
    if (result.missing_job_ids.empty()) return {};
    return section("Some Tech Pack import jobs no longer exist on the server. The server may have restarted while "
                   "processing them.",
                   result.missing_job_ids);
}

std::string skipped_duplicates_message(const std::vector<std::string>& file_names) {
    if (file_names.empty()) return {};
    return section("Skipped duplicate Tech Pack file(s):", file_names);
}

std::string skipped_duplicates_status(std::size_t count) {
    if (count == 0) return {};
    return "Skipped " + std::to_string(count) + " duplicate Tech Pack file(s).";
}

void TechPackServerImportTally::add_poll(const TechPackImportPollResult& result) {
    completed += result.completed;
    skipped.insert(skipped.end(), result.skipped.begin(), result.skipped.end());
    job_failures.insert(job_failures.end(), result.failed.begin(), result.failed.end());
    missing_job_ids.insert(missing_job_ids.end(), result.missing_job_ids.begin(), result.missing_job_ids.end());
}

TechPackImportBoxes server_import_end_boxes(const TechPackServerImportTally& tally, const TextCatalog& texts) {
    TechPackImportBoxes boxes;
    TechPackImportPollResult jobs;
    jobs.failed = tally.job_failures;
    jobs.missing_job_ids = tally.missing_job_ids;
    for (const std::string& part :
         {import_failure_message(tally.upload_failures, texts), poll_failure_message(jobs), poll_missing_message(jobs)}) {
        if (part.empty()) continue;
        if (!boxes.warning.empty()) boxes.warning += "\n\n";
        boxes.warning += part;
    }
    std::vector<std::string> skipped = tally.skipped;
    std::sort(skipped.begin(), skipped.end());
    boxes.skipped = skipped_duplicates_message(skipped);
    std::vector<TechPackImportFailure> failures = tally.upload_failures;
    failures.insert(failures.end(), tally.job_failures.begin(), tally.job_failures.end());
    if (tally.completed > 0) {
        boxes.done = texts.t("tech_pack_import_done", {{"count", std::to_string(tally.completed)}});
        boxes.status = "Imported " + std::to_string(tally.completed) + " Tech Pack file(s) from the server.";
    } else if (!skipped.empty()) {
        boxes.status = skipped_duplicates_status(skipped.size());
    } else if (!failures.empty()) {
        boxes.status = import_failure_status(failures, texts);
    } else if (!tally.missing_job_ids.empty()) {
        boxes.status = "Some Tech Pack import jobs were lost on the server before completion.";
    } else {
        boxes.status = "Tech Pack import finished: nothing was imported.";
    }
    return boxes;
}

}  // namespace moravel::domain::techpack
