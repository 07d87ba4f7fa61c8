/*
 * Checks a chosen PDF before it is imported, reads it into a record, and turns the outcome of an
 * import into the texts of message boxes and a status line. For an import through the server, the
 * upload's result gets its boxes first; each poll result is then added to a tally, and the closing
 * boxes are made from that tally. Failures carry a flag for a missing style code, found from the
 * wording of the reason, and the flag decides how upload failures are grouped and which status is
 * shown. An empty text means that there is nothing to show.
 */
#include "domain/techpack/import_run.h"

#include "core/errors.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "core/debug_log.h"
#include "docs/pdf/pdf_error.h"
#include "domain/techpack/tech_pack_merge.h"
#include "readers/tech_pack_parser.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace moravel::domain::techpack {

namespace {

// Where the PDF library's own words about a file it could not read go.
constexpr const char* TECH_PACK_IMPORT_DEBUG_LOG = "tech_pack_import_debug.log";

// The reader's text of a file without a style code, and the merge's.
constexpr std::string_view READER_NO_STYLE = "Khong xac dinh duoc style code tu file:";
// Recognised by its wording alone, like the reader's text above. If either producer changes its
// message, this constant must change with it, or such failures are no longer flagged as lacking a
// style code.
constexpr std::string_view MERGE_NO_STYLE = "Could not detect style code.";

std::string file_name_of(const fs::path& path) { return path.filename().string(); }

std::string listed(const std::vector<std::string>& lines) {
    std::string text;
    // Each line brings its own leading line break, so a heading plus "\n" plus this text gives the
    // empty line between them. Lines past the limit are left out.
    for (std::size_t i = 0; i < lines.size() && i < TECH_PACK_IMPORT_SHOWN_LINES; ++i) text += "\n" + lines[i];
    return text;
}

// A heading, an empty line and the lines, as the boxes show them.
std::string section(const std::string& heading, const std::vector<std::string>& lines) {
    return heading + "\n" + listed(lines);
}

std::string error_text(const std::exception& error) { return trim(error.what()); }

}  // namespace

fs::path resolve_tech_pack_import_pdf(const fs::path& path, const TextCatalog& texts) {
    std::error_code ec;
    // The error-code form keeps the filesystem from throwing its own exception: a missing path, a
    // folder and a failed lookup all end in the same AppError.
    if (!fs::is_regular_file(path, ec)) throw AppError("File not found: " + path.string());
    if (!to_lower_ascii(file_name_of(path)).ends_with(".pdf")) throw AppError(texts.t("tech_pack_import_not_pdf"));
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) throw AppError("Cannot read file: " + path.string());
    // A file of exactly the limit still passes. The size put in the message is the limit in whole
    // megabytes, not the size of the file.
    if (size > TECH_PACK_PDF_MAX_BYTES)
        throw AppError(texts.t("tech_pack_import_too_large",
                               {{"size", std::to_string(TECH_PACK_PDF_MAX_BYTES / (1024 * 1024))}}));
    // A file that does not begin as a PDF is no PDF: said here, not after its upload.
    std::ifstream in(path, std::ios::binary);
    char head[4] = {0};
    in.read(head, sizeof head);
    // A file that cannot be opened or is shorter than four bytes also fails here, through the
    // count. The buffer has no closing zero, so the view needs its explicit length.
    if (in.gcount() != 4 || std::string_view(head, 4) != "%PDF")
        throw AppError(texts.t("tech_pack_import_unreadable_pdf", {{"name", file_name_of(path)}}));
    return path;
}

// The reader's text is looked for at the start, since more may follow its colon, and the merge's
// at the end, since more may precede it. Trimming first keeps stray blanks from hiding either.
bool is_missing_style_code_reason(std::string_view reason) {
    const std::string text = trim(reason);
    return text.starts_with(READER_NO_STYLE) || text.ends_with(MERGE_NO_STYLE);
}

// Sets the flag from the reason itself, so the two agree. A failure filled in by hand has to set
// missing_style_code on its own to be grouped correctly.
TechPackImportFailure make_import_failure(std::string file_name, std::string reason) {
    TechPackImportFailure failure;
    failure.missing_style_code = is_missing_style_code_reason(reason);
    failure.file_name = std::move(file_name);
    failure.reason = trim(reason);
    return failure;
}

// Joins name and reason, as in "a.pdf: no pages", and falls back to whichever of the two is
// present.
std::string import_failure_line(const TechPackImportFailure& failure) {
    if (failure.file_name.empty()) return failure.reason;
    if (failure.reason.empty()) return failure.file_name;
    // A text that names the file already says which one it is.
    if (failure.reason.find(failure.file_name) != std::string::npos) return failure.reason;
    return failure.file_name + ": " + failure.reason;
}

// The limit applies to the failures before they are split, so both sections together show at most
// that many. A failure without a style code but also without a file name goes to the second
// section, where its reason is shown instead.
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

// Unlike the message, this looks at every failure, not only the first few. A single one of another
// kind switches to the count, which still includes those without a style code.
std::string import_failure_status(const std::vector<TechPackImportFailure>& failures, const TextCatalog& texts) {
    // Must come before the test below, because all_of is true for an empty list and would report a
    // failure.
    if (failures.empty()) return {};
    const bool all_no_style = std::all_of(failures.begin(), failures.end(),
                                          [](const TechPackImportFailure& f) { return f.missing_style_code; });
    if (all_no_style) return texts.t("tech_pack_import_failed");
    return texts.t("tech_pack_import_failed_count", {{"count", std::to_string(failures.size())}});
}

// ---- reading a file ---------------------------------------------------------------

std::optional<Record> infer_tech_pack_record_from_path(const fs::path& pdf_path, const fs::path& preview_dir,
                                                       std::string* error, const TextCatalog& texts) {
    try {
        std::error_code ec;
        // The error code is not examined: a folder that could not be made does not end the import
        // at this point, and the parser still gets its run.
        fs::create_directories(preview_dir, ec);
        Record record = readers::parse_tech_pack_pdf(pdf_path.string(), preview_dir);
        // Caught by this function's own handlers, so the caller receives the file name as the
        // error text and not an exception.
        if (!record.is_object()) throw AppError(file_name_of(pdf_path));
        record["last_updated"] = now_local_text();
        // Still inside the try: if the signature cannot be built and throws, the parsed record is
        // not returned either.
        record["source_file_signatures"] = Json::array({build_tech_pack_source_signature(pdf_path)});
        return record;
    } catch (const docs::pdf::PdfError& failure) {
        // Only an unreadable file gets the catalogue's text, with the library's own words going to
        // the debug log. Any other PDF error is shown in its own words. The specific handlers must
        // stay ahead of the one for std::exception, which would otherwise take their errors if
        // they derive from it.
        if (!failure.unreadable()) {
            if (error) *error = error_text(failure);
            return std::nullopt;
        }
        append_debug_log(TECH_PACK_IMPORT_DEBUG_LOG, "import " + pdf_path.string() + ": " + failure.what());
        if (error) *error = texts.t("tech_pack_import_unreadable_pdf", {{"name", file_name_of(pdf_path)}});
    } catch (const readers::TechPackNoPagesError&) {
        if (error) *error = texts.t("tech_pack_import_unreadable_pdf", {{"name", file_name_of(pdf_path)}});
    } catch (const std::exception& failure) {
        // An exception without a message would leave the user an empty error, so the file name
        // stands in.
        if (error) *error = error_text(failure).empty() ? file_name_of(pdf_path) : error_text(failure);
    } catch (...) {
        if (error) *error = file_name_of(pdf_path);
    }
    return std::nullopt;
}

// ---- the server road ----------------------------------------------------------------

TechPackImportBoxes upload_boxes(const TechPackUploadRun& run, const TextCatalog& texts) {
    TechPackImportBoxes boxes;
    boxes.warning = import_failure_message(run.failures, texts);
    const std::string imported = std::to_string(run.imported_now);
    const std::string queued = std::to_string(run.queued_job_ids.size());
    // With 2 imported and 3 queued the text names both numbers; with only one kind it names that
    // one. With neither, done stays empty and the status below falls back.
    if (run.imported_now > 0 && run.queued_job_ids.empty()) {
        boxes.done = texts.t("tech_pack_import_done", {{"count", imported}});
    } else if (!run.queued_job_ids.empty()) {
        boxes.done = run.imported_now > 0
                         ? texts.t("tech_pack_import_imported_and_queued", {{"imported", imported}, {"queued", queued}})
                         : texts.t("tech_pack_import_queued", {{"count", queued}});
    }
    boxes.skipped = skipped_duplicates_message(run.skipped, texts);
    // The status line holds one text: what was done, else the failures, else the skipped files.
    // Failures beside a success therefore appear only in the warning box.
    boxes.status = boxes.done.empty() ? import_failure_status(run.failures, texts) : boxes.done;
    if (boxes.status.empty()) boxes.status = skipped_duplicates_status(run.skipped.size(), texts);
    return boxes;
}

std::string poll_failure_message(const TechPackImportPollResult& result, const TextCatalog& texts) {
    if (result.failed.empty()) return {};
    std::vector<std::string> lines;
    // Server failures are listed in one section with their reasons, without the split by missing
    // style code that upload failures get.
    for (const auto& failure : result.failed) lines.push_back(import_failure_line(failure));
    return section(texts.t("tech_pack_import_server_failed"), lines);
}

std::string poll_missing_message(const TechPackImportPollResult& result, const TextCatalog& texts) {
    if (result.missing_job_ids.empty()) return {};
    return section(texts.t("tech_pack_import_jobs_missing"), result.missing_job_ids);
}

std::string skipped_duplicates_message(const std::vector<std::string>& file_names, const TextCatalog& texts) {
    if (file_names.empty()) return {};
    return section(texts.t("tech_pack_import_skipped_files"), file_names);
}

std::string skipped_duplicates_status(std::size_t count, const TextCatalog& texts) {
    if (count == 0) return {};
    return texts.t("tech_pack_import_skipped_count", {{"count", std::to_string(count)}});
}

// Adds to what is already there without looking for repeats, so each poll result must be passed in
// exactly once; a second time would double the count and the lists.
void TechPackServerImportTally::add_poll(const TechPackImportPollResult& result) {
    completed += result.completed;
    skipped.insert(skipped.end(), result.skipped.begin(), result.skipped.end());
    job_failures.insert(job_failures.end(), result.failed.begin(), result.failed.end());
    missing_job_ids.insert(missing_job_ids.end(), result.missing_job_ids.begin(), result.missing_job_ids.end());
}

TechPackImportBoxes server_import_end_boxes(const TechPackServerImportTally& tally, const TextCatalog& texts) {
    TechPackImportBoxes boxes;
    // Only a carrier, so that the two poll message functions can be reused on the totals of all
    // polls.
    TechPackImportPollResult jobs;
    jobs.failed = tally.job_failures;
    jobs.missing_job_ids = tally.missing_job_ids;
    // The order of this list is the order in the warning box: upload failures, server failures,
    // lost jobs. Empty parts are passed over so that no stray blank lines appear.
    for (const std::string& part :
         {import_failure_message(tally.upload_failures, texts), poll_failure_message(jobs, texts),
          poll_missing_message(jobs, texts)}) {
        if (part.empty()) continue;
        if (!boxes.warning.empty()) boxes.warning += "\n\n";
        boxes.warning += part;
    }
    std::vector<std::string> skipped = tally.skipped;
    // Works on a copy, as the tally is const. Sorting comes before the message cuts the list to
    // its limit, so the names shown are the first in text order, whatever order the polls
    // delivered them in.
    std::sort(skipped.begin(), skipped.end());
    boxes.skipped = skipped_duplicates_message(skipped, texts);
    // Joined so that the status counts both kinds: 2 failed uploads and 1 failed job are reported
    // as 3.
    std::vector<TechPackImportFailure> failures = tally.upload_failures;
    failures.insert(failures.end(), tally.job_failures.begin(), tally.job_failures.end());
    // The first case that holds decides the status. With 4 completed and 1 failed, done and status
    // both speak of the 4, and the failure is seen only in the warning box.
    if (tally.completed > 0) {
        boxes.done = texts.t("tech_pack_import_done", {{"count", std::to_string(tally.completed)}});
        boxes.status = texts.t("tech_pack_import_done_on_server", {{"count", std::to_string(tally.completed)}});
    } else if (!skipped.empty()) {
        boxes.status = skipped_duplicates_status(skipped.size(), texts);
    } else if (!failures.empty()) {
        boxes.status = import_failure_status(failures, texts);
    } else if (!tally.missing_job_ids.empty()) {
        boxes.status = texts.t("tech_pack_import_jobs_lost");
    } else {
        boxes.status = texts.t("tech_pack_import_nothing_imported");
    }
    return boxes;
}

}  // namespace moravel::domain::techpack
