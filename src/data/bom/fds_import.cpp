#include "data/bom/fds_import.h"

#include "core/ids.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/bom/import_files.h"
#include "data/bom/import_files.h"
#include "domain/bom/record.h"

namespace moravel::domain::bom {

FdsFileOutcome import_fds_record(const data::DataContext& ctx, const Json& fds, const std::string& now,
                                 BomImportFormCodes* codes, const Record& actor) {
    FdsFileOutcome outcome;
    std::vector<Record> items = build_bom_items_from_fds_data(fds, "", FDS_BOM_VERSION, "", now);
    Json options = Json::object();
    if (!fds_sheet_key(fds).empty())
        options["fds_sheet"] = {{"article", record_trimmed(fds, "article")}, {"fds_date", record_trimmed(fds, "fds_date")}};
    if (items.empty()) return outcome;
    // Each batch's prices go into the costing forms once it is stored.
    std::vector<Record> replies = upsert_bom_import_items(
        ctx, "fds", items, options,
        [&ctx, codes](const std::vector<Record>& batch) { sync_costing_form_prices_after_bom_batch(ctx, batch, codes); },
        actor);
    for (const auto& reply : replies)
        if (record_trimmed(reply, "result") == "duplicate") outcome.duplicate = true;
    if (outcome.duplicate) return outcome;
    outcome.refusals = bom_import_refusals(items, replies);
    outcome.saved = bom_import_saved_items(std::move(replies));
    return outcome;
}

FdsImportResult run_fds_import(const data::DataContext& ctx, const std::vector<fs::path>& paths,
                               const std::function<Record(const fs::path&)>& read,
                               const std::function<void(const std::string&, int)>& progress,
                               const Record& actor) {
    FdsImportResult result;
    std::set<std::string> known;  // sheets of this run
    BomImportFormCodes codes;
    std::string now = bom_now_text();
    for (const auto& path : paths) {
        std::string name = path.filename().string();
        int saved_here = 0;
        try {
            Record fds = read(path);
            std::string key = fds_sheet_key(fds);
            auto duplicate_line = [&] {
                std::string article = to_upper_text(record_trimmed(fds, "article")), date = record_trimmed(fds, "fds_date");
                result.duplicate_lines.push_back(name + ": duplicate Article / Part No " + article + " and FDS Date " + date);
                append_bom_debug_log("import-fds duplicate skipped file=" + path.string() + " article=" + article +
                                     " fds_date=" + date);
            };
            if (!key.empty() && known.count(key)) {
                duplicate_line();
            } else {
                FdsFileOutcome outcome = import_fds_record(ctx, fds, now, &codes, actor);
                if (outcome.duplicate) {
                    duplicate_line();
                } else {
                    saved_here = static_cast<int>(outcome.saved.size());
                    result.saved_total += saved_here;
                    ++result.imported_files;
                    for (const auto& refusal : outcome.refusals) result.issue_lines.push_back(name + ": " + refusal);
                    if (!key.empty() && !outcome.saved.empty()) known.insert(key);
                    for (auto& item : outcome.saved) result.saved.push_back(std::move(item));
                }
            }
        } catch (const std::exception& error) {
            result.issue_lines.push_back(bom_import_issue_line(path, error.what()));
            append_bom_debug_log("import-fds file error=" + path.string() + " message=" + error.what() +
                                 " traceback=" + bom_import_trace(error));
        }
        if (progress) progress(name, saved_here);
    }
    return result;
}

}  // namespace moravel::domain::bom
