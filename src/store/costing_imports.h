#pragma once
// The costing import store: line-sheet imports (costing_imports with their
// costing_variants) and worksheet imports (costing_ws_imports with their
// costing_ws_rows, one import per workbook and sheet).
#include "core/errors.h"
#include "core/record.h"
#include "store/record_rows.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::store {

// The 30 fields whose values make two worksheet rows duplicates.
extern const std::vector<std::string> COSTING_WS_DEDUPE_FIELDS;

// Stores one line-sheet import with its variants; the new import id. Nothing
// is compared with what is stored. An item that is not a map is refused and
// nothing is stored.
std::int64_t save_costing_import(const std::filesystem::path& db_path, const Record& import);

// Merges one worksheet sheet into what is stored for its workbook and sheet:
// unchanged rows stay, changed rows are replaced, rows that left the sheet are
// deleted and rows repeating a stored row are skipped. Sets `inserted_rows`
// and `skipped_duplicate_rows` on the map; the import id, or 0 when the sheet
// holds no row afterwards. With `approved_rows_stay`, a stored approved row is
// neither replaced nor deleted: the incoming row of its number is skipped, and
// `skipped_approved_rows` counts them.
std::int64_t save_costing_ws_import(const std::filesystem::path& db_path, Record& import,
                                    bool approved_rows_stay = false);

// The text two rows share exactly when they are duplicates.
std::string costing_ws_row_duplicate_signature(const Json& row);

// No stored worksheet row answers to the workbook, sheet and row number of an update.
class CostingWsRowMissing : public AppError {
public:
    using AppError::AppError;
};

// Changes the worksheet rows with the given row number of a workbook's sheet,
// or of the workbook's imports stored without a sheet name when the named
// sheet has no such row (never the rows of another named sheet); the number of
// rows changed. Fails before changing anything when the row number is not a
// whole number, and with CostingWsRowMissing, changing nothing, when no row
// has it.
std::int64_t update_costing_ws_row(const std::filesystem::path& db_path, std::string_view source_workbook,
                                   std::string_view source_sheet, const Json& source_row_number,
                                   const Json& updates);

// Every import as the costing list reads it: line-sheet imports, then
// worksheet imports, each in id order.
std::vector<Record> get_all_costing_imports(const std::filesystem::path& db_path);
// Where a page of imports starts: after the line-sheet import `after_id`, or
// after the worksheet import `after_id` once the line sheets are read.
struct CostingImportCursor {
    bool worksheets = false;
    std::int64_t after_id = 0;
};
// The cursor of a page's `next_cursor` text ("L12", "W3"; empty: the first
// page), or nothing for any other text.
std::optional<CostingImportCursor> parse_costing_import_cursor(std::string_view text);
// One page of the imports in the order of get_all_costing_imports. A page
// holds one kind and ends before its stored bytes (the imports' rows counted
// with them) pass `byte_cap`, one import at least, or at `max_rows` imports;
// `next_after` is the next page's cursor text.
RecordPage get_costing_imports_page(const std::filesystem::path& db_path, const CostingImportCursor& after,
                                    std::size_t byte_cap, std::size_t max_rows);
// The line-sheet import with the highest id, or nullopt.
std::optional<Record> get_latest_costing_import(const std::filesystem::path& db_path);
// The newest variants (limit clamped to 1..200).
std::vector<Record> list_costing_variants_for_web(const std::filesystem::path& db_path, std::int64_t limit = 24);

// Deletes the rows of the given costing styles, then every import left empty.
// A key is a worksheet row map (`source_kind` "worksheet"), a line-sheet
// variant map, or [collection, season, style code]. Fails and deletes nothing
// when a key is none of these or a worksheet key's row number is unreadable.
void delete_costing_styles(const std::filesystem::path& db_path, const Json& style_keys);

}  // namespace moravel::store
