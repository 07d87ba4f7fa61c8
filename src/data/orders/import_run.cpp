/*
 * Reads purchase order files one after another, stores them in batches and reports each read file
 * as a success or as a failed or skipped line. The run parses a file and hands the record, or the
 * failure line, to a batcher, which queues it and stores the queue whenever 25 records wait.
 * Content is told apart by a duplicate signature, so a repeated file costs no second store unless
 * its first copy failed. Result lines are written only at a flush, which keeps them in file order,
 * and a last flush must follow the loop or the remaining files would be lost.
 */
#include "data/orders/import_run.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/folder_files.h"
#include "core/text.h"
#include "data/order_gateways.h"
#include "docs/pdf/pdf_error.h"
#include "net/server_api.h"
#include "readers/po_parser.h"
#include "store/purchase_order_signature.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace moravel::data::orders {

namespace fs = std::filesystem;

namespace {

constexpr const char* PO_IMPORT_DEBUG_LOG = "po_import_debug.log";

}  // namespace

// The steps keep a pointer to the context, not a copy, so the context must outlive them. The
// single and the batch store both reduce the gateway's result to an order id and a duplicate flag;
// the batch one also carries over each record's failure.
domain::orders::ImportSteps import_steps(const data::DataContext& ctx) {
    const data::DataContext* context = &ctx;
    return {
        [](const fs::path& path) { return readers::parse_purchase_order(path.string()); },
        [context](Record& record) {
            auto saved = data::store_purchase_order_in_source(*context, record);
            return domain::orders::ImportStoreResult{saved.order_id, saved.duplicate};
        },
        [context](std::vector<Record>& records) {
            std::vector<domain::orders::ImportStoreOutcome> outcomes;
            outcomes.reserve(records.size());
            for (auto& stored : data::store_purchase_orders_in_source(*context, records))
                outcomes.push_back({domain::orders::ImportStoreResult{stored.result.order_id, stored.result.duplicate},
                                    stored.failure});
            return outcomes;
        },
    };
}

namespace {

// Parsed files are stored a batch at a time: one request for this many.
constexpr std::size_t IMPORT_BATCH = 25;

// A file of the run between its read and its line in the result.
struct PendingOrderFile {
    // Store files own a place in the batch. Copy files have the signature of a file already
    // waiting, so they take no place and are settled after it.
    enum class Kind { Failed, Skipped, Store, Copy };
    Kind kind = Kind::Store;
    fs::path path;
    std::string name;
    std::string line;       // Failed, Skipped: the result's line
    std::string signature;  // Store, Copy
    Record record;          // Copy: kept for a store of its own
    std::size_t slot = 0;   // Store: its place in the batch
};

// Queues files and settles them in the order they came. It holds references to the steps, texts
// and result, so these must outlive it, and it does not flush on destruction: the caller ends with
// flush().
class ImportBatcher {
public:
    ImportBatcher(const domain::orders::ImportSteps& steps, const TextCatalog& texts,
                  domain::orders::ImportResult& result)
        : steps_(steps), texts_(texts), result_(result) {}

    // The line is queued instead of going straight to the result; otherwise it would overtake the
    // lines of earlier files that still wait for their store.
    void fail(const fs::path& path, std::string line) {
        PendingOrderFile file;
        file.kind = PendingOrderFile::Kind::Failed;
        file.path = path;
        file.line = std::move(line);
        pending_.push_back(std::move(file));
    }

    void add(const fs::path& path, Record record) {
        std::string name = path.filename().string();
        std::string signature;
        // The signature is taken before any store, from the record as parsed. A record it cannot
        // be computed for becomes a failed file and never reaches the batch.
        try {
            signature = store::purchase_order_duplicate_signature(record);
        } catch (const std::exception& error) {
            fail(path, name + ": " + error.what());
            return;
        }
        // Only signatures already settled count here, so this file can be skipped without asking
        // the store again.
        if (known_.count(signature)) {
            PendingOrderFile file;
            file.kind = PendingOrderFile::Kind::Skipped;
            file.path = path;
            file.line = texts_.t("import_duplicate_po_skipped", {{"name", name}});
            pending_.push_back(std::move(file));
            return;
        }
        PendingOrderFile file;
        file.path = path;
        file.name = std::move(name);
        file.signature = signature;
        // A copy of a file waiting in this batch is decided by that file's store.
        if (waiting_.insert(signature).second) {
            file.kind = PendingOrderFile::Kind::Store;
            // The slot is the index the record is about to get: the third record of a batch gets
            // slot 2, whatever failed or skipped files lie between.
            file.slot = batch_.size();
            batch_.push_back(std::move(record));
        } else {
            file.kind = PendingOrderFile::Kind::Copy;
            file.record = std::move(record);
        }
        pending_.push_back(std::move(file));
        // Only records to store count towards the limit. With 25 of them, pending_ may be longer,
        // since failures, skips and copies wait there too.
        if (batch_.size() >= IMPORT_BATCH) flush();
    }

    // Stores the waiting batch and writes every pending file's line, in file order.
    void flush() {
        // The whole batch is stored before any line is written, so each Store file finds its
        // outcome by slot.
        std::vector<domain::orders::ImportStoreOutcome> outcomes = store(batch_);
        for (PendingOrderFile& file : pending_) {
            switch (file.kind) {
            case PendingOrderFile::Kind::Failed:
                result_.failed_lines.push_back(std::move(file.line));
                break;
            case PendingOrderFile::Kind::Skipped:
                result_.skipped_lines.push_back(std::move(file.line));
                break;
            case PendingOrderFile::Kind::Store:
                settle(file, outcomes[file.slot]);
                break;
            case PendingOrderFile::Kind::Copy:
                // The first copy stands earlier in pending_ and is settled by now, so known_ tells
                // whether it was stored or found stored.
                if (known_.count(file.signature)) {
                    result_.skipped_lines.push_back(texts_.t("import_duplicate_po_skipped", {{"name", file.name}}));
                } else {
                    // Its first copy was not stored: this one is tried, as it would have been alone.
                    std::vector<Record> one;
                    one.push_back(std::move(file.record));
                    // Settling adds the signature on success. With three equal files whose first
                    // store fails, the second is tried alone and, once stored, the third is
                    // skipped.
                    settle(file, store(one).front());
                }
                break;
            }
        }
        pending_.clear();
        batch_.clear();
        waiting_.clear();
    }

private:
    std::vector<domain::orders::ImportStoreOutcome> store(std::vector<Record>& records) {
        // A flush with only failed or skipped files makes no store call.
        if (records.empty()) return {};
        if (steps_.store_batch) {
            auto outcomes = steps_.store_batch(records);
            // Slots index the outcomes, so their count must equal the records'. With 24 outcomes
            // for 25 records none can be matched surely, and all 25 files are reported as failed.
            if (outcomes.size() == records.size()) return outcomes;
            auto lost = std::make_exception_ptr(AppError("The store answered for " + std::to_string(outcomes.size()) +
                                                         " of " + std::to_string(records.size()) + " orders."));
            return std::vector<domain::orders::ImportStoreOutcome>(records.size(),
                                                                   domain::orders::ImportStoreOutcome{{}, lost});
        }
        // Without a batch step the records go one by one, and each failure is kept in its own
        // outcome so that the rest are still stored.
        std::vector<domain::orders::ImportStoreOutcome> outcomes(records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            try {
                outcomes[i].result = steps_.store(records[i]);
            } catch (...) {
                outcomes[i].failure = std::current_exception();
            }
        }
        return outcomes;
    }

    void settle(const PendingOrderFile& file, const domain::orders::ImportStoreOutcome& outcome) {
        // Rethrowing the kept failure lets the handlers below choose the line by exception type,
        // alike for batch and single stores.
        try {
            if (outcome.failure) std::rethrow_exception(outcome.failure);
            // Recorded for duplicates as well as new orders, but not after a failure, so a later
            // copy of a failed file gets its own try.
            known_.insert(file.signature);
            if (outcome.result.duplicate) {
                result_.skipped_lines.push_back(texts_.t("import_duplicate_po_skipped", {{"name", file.name}}));
                return;
            }
            // Duplicates return earlier, so this is the id of the last newly stored order and
            // stays untouched when there was none.
            result_.last_order_id = outcome.result.order_id;
            ++result_.success;
        } catch (const net::ApiStatusError& error) {
            // The server's own explanation, without the status line.
            append_debug_log(PO_IMPORT_DEBUG_LOG, "store " + file.path.string() + ": " + error.what());
            const std::string reason = trim(error.detail());
            result_.failed_lines.push_back(
                texts_.t("po_import_not_stored", {{"name", file.name}, {"reason", reason.empty() ? "-" : reason}}));
        } catch (const std::exception& error) {
            result_.failed_lines.push_back(file.name + ": " + error.what());
        }
    }

    const domain::orders::ImportSteps& steps_;
    const TextCatalog& texts_;
    domain::orders::ImportResult& result_;
    std::set<std::string> known_;    // signatures stored (or found stored) in this run
    std::set<std::string> waiting_;  // signatures of the batch
    std::vector<PendingOrderFile> pending_;
    std::vector<Record> batch_;
};

}  // namespace

domain::orders::ImportResult run_purchase_order_import(const std::vector<fs::path>& paths,
                                                       const domain::orders::ImportSteps& steps,
                                                       const TextCatalog& texts,
                                                       const domain::orders::ImportCallbacks& callbacks,
                                                       const std::function<bool()>& stopped) {
    domain::orders::ImportResult result;
    ImportBatcher batcher(steps, texts, result);
    for (const auto& path : paths) {
        // Asked before the file is announced or read, so a stop leaves no file half handled.
        if (stopped && stopped()) break;
        std::string name = path.filename().string();
        if (callbacks.on_status) callbacks.on_status(texts.t("importing", {{"name", name}}));
        Record record;
        try {
            record = steps.parse(path);
        } catch (const docs::pdf::PdfError& error) {
            // The PDF library's words mean nothing to the user: they go to the debug log.
            append_debug_log(PO_IMPORT_DEBUG_LOG, "import " + path.string() + ": " + error.what());
            batcher.fail(path, texts.t("po_import_unreadable_pdf", {{"name", name}}));
            continue;
        } catch (const std::exception& error) {
            batcher.fail(path, name + ": " + error.what());  // the reader's own words
            continue;
        }
        batcher.add(path, std::move(record));
    }
    // Files read before a stop are stored still.
    batcher.flush();
    // Called once, after the last flush, also when the run was stopped early or had no paths.
    if (callbacks.on_result) callbacks.on_result(result);
    return result;
}

}  // namespace moravel::data::orders
