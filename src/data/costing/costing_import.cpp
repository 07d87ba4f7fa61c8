/*
 * Imports costing line sheets from PDF files and costing worksheets from workbooks into the data
 * source. Both imports read the collection registry once, then parse and push file by file; a
 * file's failure becomes a line in the outcome and the next file goes on. The stop flag is looked
 * at between files, so a file that was begun is finished. After a workbook with certain sheets is
 * stored, rows left by an earlier fallback import of the same workbook are deleted.
 */
#include "data/costing/costing_import.h"

#include "core/debug_log.h"
#include "core/fileutil.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/text_catalog.h"
#include "core/timeutil.h"
#include "data/collections.h"
#include "data/costing/costing_load.h"  // Records
#include "data/order_gateways.h"
#include "docs/pdf/pdf_error.h"
#include "domain/costing/style_rows.h"
#include "readers/costing_parser.h"
#include "readers/costing_ws_parser.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>

namespace moravel::data::costing {

namespace fs = std::filesystem;

namespace {

// Where the PDF library's own words about a line sheet it could not read go.
constexpr const char* COSTING_IMPORT_DEBUG_LOG = "costing_import_debug.log";

std::string failure_line(const fs::path& path, const std::string& error) {
    return path.filename().string() + ": " + error;
}

// Makes two spellings of one path comparable: " C:/Data/Book.xlsx" and "c:\data\book.xlsx" give
// the same key.
std::string workbook_key(const std::string& path) {
    return to_lower_ascii(replace_all(trim(path), "/", "\\"));
}

// Callers without a stop flag pass null, which counts as "go on".
bool stopped(const std::atomic<bool>* stopping) { return stopping && stopping->load(); }

}  // namespace

domain::costing::CostingImportOutcome import_costing_linesheets(const data::DataContext& ctx,
                                                                const std::vector<fs::path>& paths,
                                                                const domain::costing::CostingImportFolders& folders,
                                                                const domain::costing::CostingImportProgress& progress,
                                                                const std::atomic<bool>* stopping,
                                                                const WorksheetText& text) {
    domain::costing::CostingImportOutcome outcome;
    // Read outside the per-file handling, so an exception here ends the whole import before any
    // file is tried.
    const Json registry = data::load_collection_registry_from_source(ctx).rows;
    for (const fs::path& path : paths) {
        if (stopped(stopping)) {
            outcome.stopped = true;
            break;
        }
        if (progress) progress(path.filename().string());
        // Named after the file without its extension: "spring.pdf" gets the folder "spring" below
        // the cache folder.
        const fs::path cache_folder = folders.costing_cache_dir / path.stem();
        try {
            Record record =
                readers::parse_costing_linesheet_with_registry(path, cache_folder, registry, folders.costing_cache_dir);
            if (record.contains("items") && record["items"].is_array()) {
                // Labels are assigned over the whole list at once, on a copy, so the list has to
                // be written back into the record afterwards.
                Records items;
                for (const Json& item : record["items"]) items.push_back(item);
                domain::costing::assign_color_labels(items);
                record["items"] = Json(std::move(items));
            }
            // Set before the push, so that the stored record carries the place of its debug
            // bundle.
            record["debug_dir"] = domain::costing::write_costing_debug_bundle(record, folders.debug_dir).string();
            // The stored record may keep local paths (no server, or an upload
            // left pending): they must outlive the cache folder removed below.
            domain::costing::keep_costing_import_images(record, cache_folder, folders.kept_images_dir);
            data::push_costing_import_to_source(ctx, record);
            // A folder that cannot be removed is ignored: the import is already stored and still
            // counts as a success.
            std::error_code ignored;
            fs::remove_all(cache_folder, ignored);
            ++outcome.success;
        } catch (const docs::pdf::PdfError& error) {
            // Errors of a PDF that could be read are shown in their own words. For an unreadable
            // one the library's words go to the log and the user gets a catalogue text, in English
            // when no text function was passed.
            if (!error.unreadable()) {
                outcome.failures.push_back(failure_line(path, error.what()));
                continue;
            }
            append_debug_log(COSTING_IMPORT_DEBUG_LOG, "import " + path.string() + ": " + error.what());
            const std::string key = "import_unreadable_pdf";
            outcome.failures.push_back(failure_line(path, text ? text(key) : builtin_texts("en").at(key)));
        } catch (const std::exception& error) {
            outcome.failures.push_back(failure_line(path, error.what()));
        }
    }
    return outcome;
}

// Removes the rows an earlier import stored for this workbook under the sheet name "costing
// worksheet". An exception from the deletion reaches the caller, which turns it into a warning.
void delete_stale_costing_fallback_sheet_import(const data::DataContext& ctx, const std::string& workbook_path) {
    const std::string key = workbook_key(workbook_path);
    // A blank key would match imports that name no workbook at all, so nothing may be deleted for
    // it.
    if (key.empty()) return;
    data::RecordList imports;
    try {
        imports = data::fetch_costing_imports_from_source(ctx);
    } catch (...) {
        return;  // nothing known to clean up
    }
    Json keys = Json::array();
    for (const Record& import : imports) {
        if (to_lower_ascii(domain::costing::costing_item_text(import, "source_sheet")) != "costing worksheet") continue;
        std::string stored = domain::costing::costing_item_text(import, "source_workbook");
        // Imports without a workbook name are compared by their "source_pdf" instead.
        if (stored.empty()) stored = domain::costing::costing_item_text(import, "source_pdf");
        if (workbook_key(stored) != key || !import.contains("items") || !import["items"].is_array()) continue;
        for (const Json& item : import["items"]) {
            if (!item.is_object()) continue;
            // An item's own value wins and the fallback fills a blank: an item without a season in
            // an import of season "SS25" gets "SS25". For "style_code" the fallback is the item's
            // own "mfg_style", not a field of the import.
            auto either = [&](const char* own, const std::string& fallback) {
                std::string value = domain::costing::costing_item_text(item, own);
                return value.empty() ? fallback : value;
            };
            std::string import_workbook = domain::costing::costing_item_text(import, "source_workbook");
            if (import_workbook.empty()) import_workbook = domain::costing::costing_item_text(import, "source_pdf");
            keys.push_back(Json{
                {"source_kind", "worksheet"},
                {"collection", either("collection", domain::costing::costing_item_text(import, "collection"))},
                {"season", either("season", domain::costing::costing_item_text(import, "season"))},
                {"style_code", either("style_code", domain::costing::costing_item_text(item, "mfg_style"))},
                {"source_workbook", either("source_workbook", import_workbook)},
                {"source_pdf", either("source_pdf", domain::costing::costing_item_text(import, "source_pdf"))},
                {"source_sheet", either("source_sheet", domain::costing::costing_item_text(import, "source_sheet"))},
                {"source_row_number", item.value("source_row_number", Json())}});
        }
    }
    // Keys of all matching imports go out in one call, and with none found no call is made.
    if (!keys.empty()) data::delete_costing_styles_from_source(ctx, keys);
}

domain::costing::CostingImportOutcome import_costing_worksheets(const data::DataContext& ctx,
                                                                const std::vector<fs::path>& paths,
                                                                const domain::costing::CostingImportProgress& progress,
                                                                const std::atomic<bool>* stopping,
                                                                const WorksheetText& text) {
    domain::costing::CostingImportOutcome outcome;
    const Json registry = data::load_collection_registry_from_source(ctx).rows;
    // Adds one push result to the running totals, so pushes that insert 12 and 5 rows give 17. A
    // count that is missing or not a number adds nothing.
    auto add_counts = [&](const Record& result) {
        for (auto [key, total] : {std::pair{"inserted_rows", &outcome.inserted_rows},
                                  std::pair{"skipped_duplicate_rows", &outcome.skipped_duplicate_rows}}) {
            auto it = result.find(key);
            if (it != result.end() && it->is_number()) *total += it->get<long long>();
        }
    };
    for (const fs::path& path : paths) {
        if (stopped(stopping)) {
            outcome.stopped = true;
            break;
        }
        if (progress) progress(path.filename().string());
        try {
            Record whole = readers::parse_costing_worksheet_with_registry(path, registry);
            Records sheets;
            if (whole.contains("sheet_imports") && whole["sheet_imports"].is_array())
                for (const Json& sheet : whole["sheet_imports"])
                    if (sheet.is_object()) sheets.push_back(sheet);
            bool order_sheets = false;
            // A result without separate sheets is pushed as one import; otherwise each sheet is
            // pushed by itself and the whole is not.
            if (sheets.empty()) {
                add_counts(data::push_costing_worksheet_import_to_source(ctx, whole));
            } else {
                for (Record& sheet : sheets) {
                    std::string name = to_upper_ascii(domain::costing::costing_item_text(sheet, "source_sheet"));
                    // Stays true once one sheet has matched, whatever sheets follow. The clean-up
                    // waits until all sheets are pushed, so old rows go only after the new ones
                    // are stored.
                    order_sheets = order_sheets || name == "BFL" || name == "BLS";
                    add_counts(data::push_costing_worksheet_import_to_source(ctx, sheet));
                }
            }
            // Counts files, not sheets: a workbook with three sheets adds one.
            ++outcome.success;
            // The sheets are stored: a failed clean-up of older rows is told, not counted as a failure.
            if (order_sheets) {
                try {
                    delete_stale_costing_fallback_sheet_import(ctx, path.string());
                } catch (const std::exception& error) {
                    outcome.warnings.push_back(failure_line(path, error.what()));
                }
            }
        } catch (const readers::CostingWorksheetParseError& error) {
            // The reader's message in the user's language where the catalogue has it.
            const bool keyed = text && !error.text_key().empty();
            // Without a text function or a text key, the reader's own message is shown.
            outcome.failures.push_back(failure_line(path, keyed ? text(error.text_key()) : std::string(error.what())));
        } catch (const std::exception& error) {
            outcome.failures.push_back(failure_line(path, error.what()));
        }
    }
    return outcome;
}

}  // namespace moravel::data::costing
