#pragma once
// What the three BOM imports share: the workbooks a folder offers, the cell
// text cap, the issue line and log trace of a failed workbook, batches of
// items through the upsert, and the closing message.
#include "core/record.h"
#include "data/context.h"
#include "docs/xlsx/workbook.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::bom {

// Spreadsheet programs hold at most this many characters in a cell.
inline constexpr std::size_t BOM_IMPORT_CELL_TEXT_CAP = 32767;
inline constexpr std::size_t BOM_IMPORT_BATCH_ITEMS = 500;
inline constexpr std::size_t BOM_IMPORT_SHOWN_ISSUES = 12;

// The folder's own regular files of the extensions (lower case, with the
// point), names beginning with "~$" left out, in the order of their lower-cased names.
std::vector<std::filesystem::path> bom_import_folder_files(const std::filesystem::path& folder,
                                                           std::initializer_list<std::string_view> extensions);
// The extension as written (".XLSX"), and lower-cased.
std::string bom_import_suffix(const std::filesystem::path& path);

// Notes a reader gathers about one workbook (cut cell texts), shown as issue
// lines of the file while its rows still import.
struct BomImportNotes {
    std::vector<std::string> lines;
    std::set<std::string> seen;  // each cell noted once
};
// The text cut to the cap, counted in characters; a cut adds a note naming the cell.
std::string cap_bom_import_cell_text(std::string text, const std::string& sheet, int row, int col,
                                     BomImportNotes* notes);

// "{file name}: {error}".
std::string bom_import_issue_line(const std::filesystem::path& path, std::string_view error);
// The failure's trace for bom_debug.log: at most eight frames, one line.
std::string bom_import_trace(const std::exception& error);

// The items through the upsert in batches of BOM_IMPORT_BATCH_ITEMS; each
// batch's replies in the items' order. `after_batch` runs after each batch
// with its replies (a status line, the steps after a save). Without a
// server the local store audits what it stored in the name of `actor`.
std::vector<Record> upsert_bom_import_items(const data::DataContext& ctx, std::string_view origin,
                                            const std::vector<Record>& items, const Json& options = Json::object(),
                                            const std::function<void(const std::vector<Record>&)>& after_batch = {},
                                            const Record& actor = Record::object());
// The styles whose costing forms hold each material code, read once for an
// import run when its price step first needs them.
struct BomImportFormCodes {
    std::optional<std::map<std::string, std::set<std::string>>> holders;
};
// The price step after a batch: each item the batch stored with a price or
// currency puts it into the material lines of its code in the costing forms
// of its styles (every form's for an item without styles); a code no form
// holds costs no request. A failure goes to bom_debug.log and stops nothing;
// gives the number of form lines changed. `codes`: the run's (none: read here).
int sync_costing_form_prices_after_bom_batch(const data::DataContext& ctx, const std::vector<Record>& replies,
                                             BomImportFormCodes* codes = nullptr);
// The stored items of the replies ("stored" and "unchanged"), in order,
// moved out of them (the refusals are read first).
std::vector<Record> bom_import_saved_items(std::vector<Record>&& replies);
// The refusals of the replies to `items` as "{item code}: {why}".
std::vector<std::string> bom_import_refusals(const std::vector<Record>& items, const std::vector<Record>& replies);

}  // namespace moravel::domain::bom
