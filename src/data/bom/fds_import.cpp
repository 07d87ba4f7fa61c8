/*
 * Turns FDS sheets that have been read into BOM items, stores them through the upsert and reports
 * what was saved, refused or found stored already. A single record goes through on its own; a run
 * over many files gathers whole sheets into a batch, sends them in one request and hands the
 * replies back to the files by position. The steps of a run share its local state: the files not
 * sent yet, the sheet keys waiting among them and the keys already stored. A batch has to be
 * settled before a second copy of one of its sheets can be judged.
 */
#include "data/bom/fds_import.h"

#include "core/hand_on.h"
#include "core/ids.h"
#include "core/stop_flag.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/bom/import_files.h"
#include "data/bom/import_files.h"
#include "data/bom/generation.h"
#include "core/errors.h"
#include "domain/bom/record.h"

#include <atomic>
#include <exception>

namespace moravel::data::bom {

namespace fs = std::filesystem;

// An error of the upsert is not caught here and reaches the caller, while run_fds_import turns it
// into an issue line. Many items go out in several requests, so earlier batches may have been
// answered already when a later one throws.
domain::bom::FdsFileOutcome import_fds_record(const data::DataContext& ctx, const Json& fds, const std::string& now,
                                              domain::bom::BomImportFormCodes* codes, const Record& actor) {
    domain::bom::FdsFileOutcome outcome;
    std::vector<Record> items =
        domain::bom::build_bom_items_from_fds_data(fds, "", domain::bom::FDS_BOM_VERSION, "", now);
    Json options = Json::object();
    // Without a sheet key the options name no sheet, so the request carries nothing to compare
    // with a stored copy.
    if (!domain::bom::fds_sheet_key(fds).empty())
        options["fds_sheet"] = {{"article", record_trimmed(fds, "article")}, {"fds_date", record_trimmed(fds, "fds_date")}};
    if (items.empty()) return outcome;
    // Each batch's prices go into the costing forms once it is stored.
    std::vector<Record> replies = upsert_bom_import_items(
        ctx, "fds", items, options,
        [&ctx, codes](const std::vector<Record>& batch) { sync_costing_form_prices_after_bom_batch(ctx, batch, codes); },
        actor);
    for (const auto& reply : replies)
        if (record_trimmed(reply, "result") == "duplicate") outcome.duplicate = true;
    // One duplicate reply decides for the whole record: refusals and saved items stay empty.
    if (outcome.duplicate) return outcome;
    // Has to come before the next step, which moves the replies away.
    outcome.refusals = domain::bom::bom_import_refusals(items, replies);
    outcome.saved = domain::bom::bom_import_saved_items(std::move(replies));
    return outcome;
}

namespace {

// One file of a run until its batch is stored.
struct FdsRunFile {
    std::filesystem::path path;
    Record fds;
    // Empty for a sheet without a key; such a file is never matched against the other files of the
    // run.
    std::string key;
    std::vector<Record> items;
    std::string read_error;  // the read failed
    bool duplicate = false;  // a sheet of this run stored already
};

}  // namespace

domain::bom::FdsImportResult run_fds_import(const data::DataContext& ctx, const std::vector<fs::path>& paths,
                                            const std::function<Record(const fs::path&)>& read,
                                            const std::function<void(const std::string&, int)>& progress,
                                            const Record& actor, TaskRunner* runner) {
    domain::bom::FdsImportResult result;
    std::set<std::string> known;    // sheets of this run stored
    std::set<std::string> waiting;  // sheets of the batch not sent yet
    // Shared by all batches, so that the form codes the price step reads for one batch serve the
    // later ones too.
    domain::bom::BomImportFormCodes codes;
    std::string now = domain::bom::bom_now_text();
    std::vector<FdsRunFile> files;
    std::size_t batch_items = 0;
    auto duplicate_line = [&](const FdsRunFile& file) {
        std::string article = to_upper_text(record_trimmed(file.fds, "article")), date = record_trimmed(file.fds, "fds_date");
        result.duplicate_lines.push_back(file.path.filename().string() + ": duplicate Article / Part No " + article +
                                         " and FDS Date " + date);
        domain::bom::append_bom_debug_log("import-fds duplicate skipped file=" + file.path.string() +
                                          " article=" + article + " fds_date=" + date);
    };
    // The waiting files' sheets go out in one request, each sheet checked for
    // a stored copy on its own; then each file's lines, in the files' order.
    auto send = [&] {
        std::vector<Record> items;
        items.reserve(batch_items);
        Json sheets = Json::array();
        for (auto& file : files) {
            if (!file.read_error.empty() || file.duplicate || file.items.empty()) continue;
            sheets.push_back(Json{{"article", record_trimmed(file.fds, "article")},
                                  {"fds_date", record_trimmed(file.fds, "fds_date")},
                                  {"items", file.items.size()}});
            // Only the records are moved out; the list keeps its length, and the hand-back below
            // relies on that length to find the file's replies.
            for (auto& item : file.items) items.push_back(std::move(item));
        }
        std::vector<Record> replies;
        std::string failure;
        if (!items.empty()) {
            try {
                replies = upsert_bom_items_to_source(ctx, "fds", items, Json{{"fds_sheets", std::move(sheets)}}, actor);
                // Replies are matched to items by position alone, so another count cannot be
                // assigned to files. The throw makes each file with items in this batch report the
                // failure, and the price step is skipped.
                if (replies.size() != items.size()) throw AppError("The server answered another number of BOM items.");
                // The batch's prices go into the costing forms once it is stored.
                sync_costing_form_prices_after_bom_batch(ctx, replies, &codes);
            } catch (const std::exception& error) {
                failure = error.what();
                for (const auto& file : files)
                    if (file.read_error.empty() && !file.duplicate && !file.items.empty())
                        domain::bom::append_bom_debug_log("import-fds file error=" + file.path.string() +
                                                          " message=" + failure +
                                                          " traceback=" + domain::bom::bom_import_trace(error));
            }
        }
        // Start of the current file's share in both items and replies. With files of 3 items, an
        // unreadable one and 2 items, the shares are 0 to 2, none, and 3 to 4, because the
        // unreadable file adds 0. The count must skip the same files as the loop that filled the
        // request.
        std::size_t at = 0;
        for (auto& file : files) {
            std::string name = file.path.filename().string();
            int saved_here = 0;
            std::size_t count = file.read_error.empty() && !file.duplicate ? file.items.size() : 0;
            if (!file.read_error.empty()) {
                result.issue_lines.push_back(domain::bom::bom_import_issue_line(file.path, file.read_error));
            } else if (file.duplicate) {
                duplicate_line(file);
            } else if (!failure.empty() && count > 0) {
                result.issue_lines.push_back(domain::bom::bom_import_issue_line(file.path, failure));
            } else {
                auto first = replies.begin() + static_cast<std::ptrdiff_t>(at);
                std::vector<Record> own(std::make_move_iterator(first),
                                        std::make_move_iterator(first + static_cast<std::ptrdiff_t>(count)));
                // Copied, since the refusals are worked out from the items and their replies side
                // by side.
                std::vector<Record> sent(items.begin() + static_cast<std::ptrdiff_t>(at),
                                         items.begin() + static_cast<std::ptrdiff_t>(at + count));
                bool duplicate = false;
                for (const auto& reply : own)
                    if (record_trimmed(reply, "result") == "duplicate") duplicate = true;
                if (duplicate) {
                    duplicate_line(file);
                } else {
                    for (const auto& refusal : domain::bom::bom_import_refusals(sent, own))
                        result.issue_lines.push_back(name + ": " + refusal);
                    std::vector<Record> saved = domain::bom::bom_import_saved_items(std::move(own));
                    saved_here = static_cast<int>(saved.size());
                    result.saved_total += saved_here;
                    ++result.imported_files;
                    // A sheet of which nothing was saved stays out of the known ones, so a later
                    // copy in the same run is sent again instead of being skipped.
                    if (!file.key.empty() && !saved.empty()) known.insert(file.key);
                    for (auto& item : saved) result.saved.push_back(std::move(item));
                }
            }
            at += count;
            if (progress) progress(name, saved_here);
        }
        files.clear();
        waiting.clear();
        batch_items = 0;
    };
    // A file read, or why it could not be.
    struct ReadFile {
        Record fds;
        std::exception_ptr failure;
    };
    // Catches whatever the read throws and carries it along with the file, so that take_file
    // reports it in the file's turn, also when the read ran on another thread.
    auto read_one = [&read](const fs::path& path) {
        ReadFile out;
        try {
            out.fds = read(path);
        } catch (...) {
            out.failure = std::current_exception();
        }
        return out;
    };
    auto take_file = [&](const fs::path& path, ReadFile read_file) {
        FdsRunFile file;
        file.path = path;
        try {
            if (read_file.failure) std::rethrow_exception(read_file.failure);
            file.fds = std::move(read_file.fds);
            file.key = domain::bom::fds_sheet_key(file.fds);
            // A copy waiting in the batch is decided once that is stored.
            if (!file.key.empty() && waiting.count(file.key)) send();
            // By now an earlier copy has been settled: if it saved items this file is a duplicate,
            // and if it failed this file gets its own try. A duplicate builds no items and so adds
            // nothing to the batch.
            if (!file.key.empty() && known.count(file.key)) file.duplicate = true;
            else
                file.items =
                    domain::bom::build_bom_items_from_fds_data(file.fds, "", domain::bom::FDS_BOM_VERSION, "", now);
        } catch (const std::exception& error) {
            file.read_error = error.what();
            domain::bom::append_bom_debug_log("import-fds file error=" + path.string() + " message=" + error.what() +
                                              " traceback=" + domain::bom::bom_import_trace(error));
        }
        // Sends before adding, so a sheet is never split. Were the limit 100, a sheet of 30 after
        // 80 waiting items would send the 80 and start a new batch at 30. The first check lets a
        // sheet above the limit wait as a batch of its own rather than send one without items.
        if (batch_items > 0 && batch_items + file.items.size() > domain::bom::BOM_IMPORT_BATCH_ITEMS) send();
        batch_items += file.items.size();
        if (!file.key.empty() && !file.items.empty()) waiting.insert(file.key);
        // Files without items or with a read error wait here too, which keeps the result lines and
        // progress in the order of the paths.
        files.push_back(std::move(file));
    };
    if (!runner) {
        for (const auto& path : paths) take_file(path, read_one(path));
    } else {
        // The files are read ahead on a helper, each in turn, while the ones
        // before are built and stored; the caller takes index 0 first, so
        // with no free worker the reads come first, then the rest.
        HandOn<ReadFile> read_files;
        std::atomic<bool> ended{false};  // the run failed: no file more is read
        // Taken on the calling thread, because the two halves below may run on others and each has
        // to set the flag for itself.
        const std::atomic<bool>* stop = thread_stop_flag();
        // Index 0 only reads and index 1 only builds and stores. The batch state, the form codes
        // and the result are touched by index 1 alone while both run, so they need no lock; keep
        // any new use of them out of index 0.
        runner->for_each_index(2, [&](std::size_t index) {
            StopFlagScope scope(stop);
            if (index == 0) {
                auto closed = read_files.closer();
                for (std::size_t i = 0; i < paths.size() && !ended; ++i) read_files.put(read_one(paths[i]));
                return;
            }
            try {
                for (const auto& path : paths) {
                    auto read_file = read_files.take();
                    if (!read_file) break;
                    take_file(path, std::move(*read_file));
                }
            } catch (...) {
                // Set before the error goes on, so the reader stops at its next check; a read
                // already under way still finishes.
                ended = true;
                throw;
            }
        });
    }
    // Sends what is left below the limit. It must wait until both halves are done, and with no
    // files waiting it does nothing.
    send();
    return result;
}

}  // namespace moravel::data::bom
