/*
 * Gathers the PDFs below a folder and turns the tallies of a finished run into the texts of its
 * closing box. The summary has three wordings: nothing skipped or failed, duplicates only, and a
 * mixture with all three counts. Only a failed file makes it a warning; skipped files alone leave
 * it as information.
 */
#include "domain/orders/import_run.h"

#include "core/debug_log.h"
#include "core/folder_files.h"
#include "core/text.h"
#include "docs/pdf/pdf_error.h"
#include "readers/po_parser.h"
#include "store/purchase_order_signature.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace moravel::domain::orders {

namespace {

bool is_pdf_name(const fs::path& path) {
    std::string name = path.filename().string();
    // A shorter name would make size() - 4 wrap round, and substr would throw.
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    return tail == ".pdf" || tail == ".PDF";
}

constexpr std::size_t SHOWN_LINES = 10;

void append_lines(std::string& text, const std::vector<std::string>& lines) {
    // The limit holds for each call, so 12 skipped and 11 failed files give 20 lines, with the
    // counts in the summary still complete.
    for (std::size_t i = 0; i < lines.size() && i < SHOWN_LINES; ++i) text += "\n" + lines[i];
}

}  // namespace

std::vector<fs::path> collect_pdf_files(const fs::path& folder) {
    return collect_folder_files(folder, FolderWalk{true, [](const fs::path& path) { return is_pdf_name(path); }});
}

ImportSummary import_summary(const ImportResult& result, const TextCatalog& texts) {
    ImportSummary summary;
    std::size_t skipped = result.skipped_lines.size(), failed = result.failed_lines.size();
    summary.title = texts.t("import_done_title");
    if (skipped == 0 && failed == 0) {
        summary.status_line = texts.t("import_summary_ok", {{"count", result.success}});
        summary.message = summary.status_line;
        return summary;
    }
    if (result.success == 0 && failed == 0) {
        summary.status_line = texts.t("import_summary_duplicates_only", {{"skipped", skipped}});
        summary.message = summary.status_line + "\n";
        append_lines(summary.message, result.skipped_lines);
        return summary;
    }
    summary.status_line = texts.t("import_summary_with_skipped",
                                  {{"success", result.success}, {"skipped", skipped}, {"failed", failed}});
    summary.message = summary.status_line;
    // append_lines starts each line with its own line feed, so this extra one leaves an empty line
    // below the summary.
    if (skipped || failed) summary.message += "\n";
    append_lines(summary.message, result.skipped_lines);
    append_lines(summary.message, result.failed_lines);
    if (failed) {
        summary.warning = true;
        summary.title = texts.t("warning_title");
    }
    return summary;
}

}  // namespace moravel::domain::orders
