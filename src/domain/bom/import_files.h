#pragma once
// What the three BOM imports share: the workbooks a folder offers, the cell
// text cap, the issue line and log trace of a failed workbook, batches of
// items through the upsert, and the closing message.
#include "core/record.h"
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
// Items a request: ten batches of 500 cost less than one of 5,000, whose
// thousands of records at once slow the heap more than nine more commits cost.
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

// The styles whose costing forms hold each material code, read once for an
// import run when its price step first needs them.
struct BomImportFormCodes {
    std::optional<std::map<std::string, std::set<std::string>>> holders;
};
// The stored items of the replies ("stored" and "unchanged"), in order,
// moved out of them (the refusals are read first).
std::vector<Record> bom_import_saved_items(std::vector<Record>&& replies);
// The refusals of the replies to `items` as "{item code}: {why}".
std::vector<std::string> bom_import_refusals(const std::vector<Record>& items, const std::vector<Record>& replies);

}  // namespace moravel::domain::bom
