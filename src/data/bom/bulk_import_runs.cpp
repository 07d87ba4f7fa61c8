/*
 * Turns bulk fabric and bulk trims workbooks into stored items, one workbook after the other, and
 * words the outcome for the page. Both runs go through import_workbook, which reads a file, builds
 * its items while they are being upserted, and adds counts, stored items and issue lines to one
 * BulkImportResult. A workbook that throws becomes an issue line and the next path still runs. The
 * fabric run then hands the items saved from all workbooks to a single production sync. The text
 * functions only read the finished result.
 */
#include "data/bom/bulk_import_runs.h"

#include "core/text.h"
#include "domain/bom/bulk_fabric.h"
#include "domain/bom/bulk_trims.h"
#include "domain/bom/import_files.h"
#include "data/bom/import_files.h"
#include "domain/bom/record.h"

#include <set>

namespace moravel::data::bom {

namespace fs = std::filesystem;

namespace {

// Each line brings its own leading newline, so a caller's heading needs none and an empty list
// gives an empty string. Lines past the limit are left out without a mark; the full list stays in
// `failed`.
std::string shown_issue_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size() && i < domain::bom::BOM_IMPORT_SHOWN_ISSUES; ++i) out += "\n" + lines[i];
    return out;
}

// One workbook: read, built, stored; its issue lines and stored items.
// `prices`: each batch's prices go into the costing forms once it is stored (none: no price step).
// `units(rows)` gives what each item is built from, `build(unit, file, into)`
// adds its item (if any): a batch is built while the one before is stored.
template <typename Read, typename Units, typename Build>
void import_workbook(const data::DataContext& ctx, const fs::path& path, const char* origin, const char* log_name,
                     domain::bom::BomImportFormCodes* prices, Read read, Units units, Build build,
                     BulkImportResult& result, const BomImportProgress& progress, const Record& actor,
                     TaskRunner* runner) {
    // Both stand outside the try because the progress call at the end needs them after a workbook
    // that threw as well.
    std::string name = path.filename().string();
    int saved_here = 0;
    try {
        domain::bom::BomImportNotes notes;
        std::vector<Record> rows = read(path, &notes);
        // The reader's notes are reported but do not stop the workbook: the rows it did return are
        // still built and stored.
        for (const auto& note : notes.lines) result.failed.push_back(domain::bom::bom_import_issue_line(path, note));
        const std::vector<Record> built_from = units(std::move(rows));
        const std::string file = path.string();
        std::size_t at = 0;
        std::vector<Record> items;
        // The builder carries on from `at` at each call and adds until `into` holds `room` items
        // in all or the rows run out. A row that builds nothing uses no room: with room 3 and the
        // second of four rows empty, rows one, three and four fill the batch.
        std::vector<Record> replies = upsert_bom_import_items_as_built(
            ctx, origin, items,
            [&](std::vector<Record>& into, std::size_t room) {
                while (into.size() < room && at < built_from.size()) build(built_from[at++], file, into);
            },
            runner, Json::object(),
            [&ctx, prices](const std::vector<Record>& batch) {
                if (prices) sync_costing_form_prices_after_bom_batch(ctx, batch, prices);
            },
            actor);
        // Has to come before the loop below, which moves the replies away.
        for (const auto& refusal : domain::bom::bom_import_refusals(items, replies))
            result.failed.push_back(domain::bom::bom_import_issue_line(path, refusal));
        for (auto& item : domain::bom::bom_import_saved_items(std::move(replies))) {
            result.saved.push_back(std::move(item));
            ++saved_here;
        }
        result.saved_total += saved_here;
        // A workbook that was read without error but stored nothing does not count as imported.
        if (saved_here > 0) ++result.imported_files;
    } catch (const std::exception& error) {
        // The exception ends here, so one unreadable workbook costs only its own items; the page
        // gets the short message and the debug log the trace.
        result.failed.push_back(domain::bom::bom_import_issue_line(path, error.what()));
        domain::bom::append_bom_debug_log(std::string(log_name) + " import error=" + path.string() + " message=" +
                                          error.what() + " traceback=" + domain::bom::bom_import_trace(error));
    }
    // Called for failed workbooks too, so the page hears of each path. It stands outside the try:
    // an exception from the callback ends the whole run.
    if (progress) progress(name, saved_here);
}

}  // namespace

BulkImportResult run_bulk_fabric_import(const data::DataContext& ctx, const std::vector<fs::path>& paths,
                                        const ProductionSyncInputs& sync, const BomImportProgress& progress,
                                        const Record& actor) {
    BulkImportResult result;
    // Taken once, so the items of all workbooks in the run are built with the same time text.
    std::string now = domain::bom::bom_now_text();
    // One object for the whole run, handed to the price step with each batch of each workbook.
    domain::bom::BomImportFormCodes codes;
    for (const auto& path : paths)
        import_workbook(
            ctx, path, "bulk_fabric", "bulk-fabric", &codes,
            [](const fs::path& p, domain::bom::BomImportNotes* notes) {
                return domain::bom::parse_bulk_fabric_workbook(p, notes);
            },
            [](std::vector<Record> rows) { return domain::bom::bulk_fabric_group_source_rows(rows); },
            [&now](const Record& group, const std::string& file, std::vector<Record>& into) {
                into.push_back(domain::bom::build_bulk_fabric_item(group, file, now));
            },
            result, progress, actor, sync.runner);
    // Runs once, after the last workbook, over everything saved. It has its own try because the
    // items are already stored by now: a failure leaves their counts standing and synced_styles at
    // 0, and its issue line turns the closing box into a warning.
    try {
        ProductionSyncResult synced = sync_bulk_fabric_items_to_tech_pack_production(result.saved, sync);
        result.synced_styles = synced.synced_styles;
        result.tech_packs = std::move(synced.records);
    } catch (const std::exception& error) {
        domain::bom::append_bom_debug_log(std::string("bulk-fabric production sync error=") + error.what() +
                                          " traceback=" + domain::bom::bom_import_trace(error));
        result.failed.push_back(std::string("Production consumption sync: ") + error.what());
    }
    return result;
}

// Each row is its own unit here, with no grouping, and no production sync follows, so
// synced_styles and tech_packs keep their defaults.
BulkImportResult run_bulk_trims_import(const data::DataContext& ctx, const std::vector<fs::path>& paths,
                                       const BomImportProgress& progress, const Record& actor, TaskRunner* runner) {
    BulkImportResult result;
    for (const auto& path : paths)
        import_workbook(
            // The trims rows set no price: the step is left out with the others deferred.
            ctx, path, "bulk_trims", "bulk-trims", nullptr,
            [](const fs::path& p, domain::bom::BomImportNotes* notes) {
                return domain::bom::parse_bulk_trims_workbook(p, notes);
            },
            [](std::vector<Record> rows) { return rows; },
            [](const Record& row, const std::string& file, std::vector<Record>& into) {
                // An empty record means the row gives no item; adding it would take up room in the
                // batch and send a blank item to the store.
                if (Record item = domain::bom::build_bulk_trims_item(row, file); !item.empty())
                    into.push_back(std::move(item));
            },
            result, progress, actor, runner);
    return result;
}

std::string bulk_fabric_import_status_text(const BulkImportResult& result) {
    return "Imported " + std::to_string(result.saved_total) + " approved Bulk Fabric BOM item(s) from " +
           std::to_string(result.imported_files) + " file(s). Synced Production consumption for " +
           std::to_string(result.synced_styles) + " style(s).";
}

// Issues are tested first, so a run that saved nothing but met errors shows those errors; the "No
// valid" text is left for nothing saved and nothing reported. With 12 items saved, one issue gives
// a warning and none gives a plain box.
std::pair<std::string, bool> bulk_fabric_import_closing(const BulkImportResult& result) {
    std::string lines = "Imported " + std::to_string(result.saved_total) + " approved Bulk Fabric BOM item(s) from " +
                        std::to_string(result.imported_files) + " file(s).\nSynced Production consumption for " +
                        std::to_string(result.synced_styles) + " style(s).";
    if (!result.failed.empty()) return {lines + "\n\nIssues:" + shown_issue_lines(result.failed), true};
    if (result.saved_total == 0) return {"No valid Bulk Fabric rows were imported.", true};
    return {lines, false};
}

std::string bulk_trims_import_status_text(const BulkImportResult& result) {
    return "Imported " + std::to_string(result.saved_total) + " checking Bulk Trims BOM item(s) from " +
           std::to_string(result.imported_files) + " file(s).";
}

// Same order of tests as the fabric closing: issues, then nothing saved, then the plain status.
std::pair<std::string, bool> bulk_trims_import_closing(const BulkImportResult& result) {
    std::string status = bulk_trims_import_status_text(result);
    if (!result.failed.empty()) return {status + "\n\nIssues:" + shown_issue_lines(result.failed), true};
    if (result.saved_total == 0) return {"No valid Bulk Trims rows were imported.", true};
    return {status, false};
}

std::pair<std::vector<fs::path>, std::string> bulk_fabric_folder_files(const fs::path& folder) {
    auto files = domain::bom::bom_import_folder_files(folder, {".xls", ".xlsx", ".xlsm"});
    if (files.empty()) return {{}, "No Excel Bulk Fabric file found in the selected folder."};
    std::set<std::string> kinds;
    // Lower-cased first, so "A.XLSX" and "b.xlsx" are one format, while an .xls beside an .xlsx
    // makes two and the folder is refused.
    for (const auto& file : files) kinds.insert(to_lower_ascii(file.extension().string()));
    if (kinds.size() > 1)
        return {{},
                "The selected folder contains mixed Excel formats. Keep only one format (.xls, .xlsx, or .xlsm) in "
                "the folder before importing."};
    return {files, ""};
}

}  // namespace moravel::data::bom
