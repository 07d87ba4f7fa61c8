#pragma once
// The purchase-order store: one row of purchase_orders per stored version of a
// buyer order, its lines in purchase_order_items, and the reader's whole record
// kept beside them as JSON text.
#include "core/record.h"
#include "core/record_edits.h"
#include "store/connection.h"
#include "store/record_rows.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::store {

// The 33 header fields stored as the record holds them.
extern const std::vector<std::string> PURCHASE_ORDER_HEADER_FIELDS;
// The twelve fields of a stored line.
extern const std::vector<std::string> PURCHASE_ORDER_ITEM_FIELDS;

struct PurchaseOrderSaveResult {
    std::int64_t order_id = 0;
    // The content is stored already under order_id; nothing was written.
    bool duplicate = false;
};

// A save of a changed document over a stored version of the same identity
// that is no longer a draft: nothing was stored.
class PurchaseOrderVersionKept : public AppError {
public:
    PurchaseOrderVersionKept(const std::string& po_number, const std::string& status);
};

// Stores one version (replacing an earlier copy of the same version) with its
// lines, gives each new style a tech-pack stub and shows it again. A record
// whose duplicate signature another stored version holds is not stored: the
// result names that version. The check and the write are one transaction; a
// concurrent writer that wins the unique keys makes it start over. The
// record's po_number is trimmed in place. A record without an `items` list is
// refused and nothing is stored. An earlier copy that is checking or approved
// stays as it is: the same content answers it as a duplicate, other content
// throws PurchaseOrderVersionKept.
PurchaseOrderSaveResult store_purchase_order(const std::filesystem::path& db_path, Record& record);
// store_purchase_order's order id.
std::int64_t save_purchase_order(const std::filesystem::path& db_path, Record& record);

// The fields of a stored version that an edit may change by patch, as the
// patch sees them: {"status": text, "is_active": true|false, and each of the
// 33 header fields as text ("" for none)}.
Record purchase_order_patch_fields(const Record& header);
// Applies cell edits of `status`, `is_active` and the header fields (each with
// the value the editor read) to the stored version `order_id` in one
// transaction, writing only the fields named and leaving everything else of
// the order as stored; a value that moved on throws RecordEditConflict (with
// the stored detail) and stores nothing. Returns the stored order detail;
// nullopt when no such version exists. No cells: the detail, nothing written.
std::optional<Record> patch_purchase_order_version(const std::filesystem::path& db_path, std::int64_t order_id,
                                                   const RecordEdits& edits);

// Overwrites the stored version `order_id` with the record (fields, lines,
// raw_json, signature), whatever its identity fields say. nullopt when no such
// version exists. Unchecked: for the store's own steps; edits use the one below.
std::optional<std::int64_t> update_purchase_order_version(const std::filesystem::path& db_path,
                                                          std::int64_t order_id, Record& record);
// The same, only while the stored version's updated_at is `read_updated_at`,
// the stamp the editor read with it (none: unchecked); another stamp, or a
// blank one, throws RecordEditConflict on ["updated_at"] with the stored
// detail and stores nothing. Every write of a version moves its stamp on.
std::optional<std::int64_t> update_purchase_order_version_as_read(const std::filesystem::path& db_path,
                                                                  std::int64_t order_id, Record& record,
                                                                  const std::optional<std::string>& read_updated_at);

// Points a version at another source file (empty clears it) in the column and
// in raw_json. nullopt when the id is not a whole number above 0 or no such
// version exists; else the version's detail after the change.
std::optional<Record> update_purchase_order_source_pdf(const std::filesystem::path& db_path, const Json& order_id,
                                                       std::string_view source_pdf = "");

// Adds a tech-pack stub for every style of the record that has no tech-pack
// record and removes the record's styles from the hidden styles, inside the
// caller's transaction.
void ensure_tech_pack_records_for_purchase_order(Connection& conn, const Json& record);

// Runs the stub step over every stored version; the style codes that received
// a stub, each once, in the order first met.
std::vector<std::string> backfill_tech_pack_records_from_existing_purchase_orders(
    const std::filesystem::path& db_path);

// Every version with all its columns plus `style`, newest first.
std::vector<Record> list_order_records(const std::filesystem::path& db_path);
// One page of the same rows by id, highest first: those below `before_id`
// (all when none), at most `limit` (1..5000). Paging by the key never skips or
// repeats a row while others are stored or deleted meanwhile.
std::vector<Record> list_order_records_page(const std::filesystem::path& db_path,
                                            std::optional<std::int64_t> before_id, std::int64_t limit);
// The same page, ending also before the rows' stored documents pass `byte_cap`
// bytes (one row at least); next_after is the id the next page starts below.
RecordPage list_order_records_page(const std::filesystem::path& db_path, std::optional<std::int64_t> before_id,
                                   std::int64_t limit, std::size_t byte_cap);
// The same page as the JSON text of its list of rows, written from the stored
// columns without building records: a reply, the rows as the page above gives them.
struct RecordPageText {
    std::string items_json;
    Json next_after;
};
RecordPageText list_order_records_page_json(const std::filesystem::path& db_path, std::optional<std::int64_t> before_id,
                                            std::int64_t limit, std::size_t byte_cap);
// Rows in the store's listing order: created_at descending, then id descending.
void sort_order_records_newest_first(std::vector<Record>& rows);
// Every version as a short order row, newest first.
std::vector<Record> list_orders(const std::filesystem::path& db_path);
// Versions whose order number, vendor, document code or a line style contains
// the search text (LIKE wildcards kept, letter case ignored), newest first; the
// limit is clamped to 1..5000.
std::vector<Record> list_orders_for_web(const std::filesystem::path& db_path, std::string_view search = "",
                                        std::int64_t limit = 100);

// {"header": every column, "items": the lines in line order}; nullopt when the
// version does not exist.
std::optional<Record> get_order(const std::filesystem::path& db_path, std::int64_t order_id);

// Row counts of the order and costing tables and the newest version.
Record get_dashboard_summary(const std::filesystem::path& db_path);

// Style code -> [{"order_id", "po_number"}] for the lines whose style matches
// one of the given styles, newest version first.
Record find_purchase_orders_by_styles(const std::filesystem::path& db_path, const std::vector<std::string>& styles);

// Demand of every approved version per style and size.
Record summarize_purchase_order_requirements_by_style(const std::filesystem::path& db_path);

// Deletes one version with its lines; the number of versions deleted.
std::int64_t delete_purchase_order(const std::filesystem::path& db_path, std::int64_t order_id);

// The style-summary sub-query (a column `style` of the version aliased `po`)
// in the dialect of the active database, or of the given one.
std::string purchase_order_style_summary_sql();
std::string purchase_order_style_summary_sql(bool postgres);

// Size text -> size code for the demand ("XXL" -> "2XL", "PET S" -> "PS").
std::string requirement_size_code(std::string_view size_desc);

// Migrations of the order table, run by initialisation on the SQLite file.
bool needs_purchase_order_migration(Connection& conn);
// Rebuilds purchase_orders with the current layout, keeping every version, its
// id and its lines. Runs inside the caller's transaction.
void migrate_purchase_orders_table(Connection& conn);
// Reads the document code of a purchase-order PDF (the reader's extractor).
using DocumentCodeExtractor = std::function<std::string(const std::string& pdf_path)>;
// Fills missing document codes from raw_json, else from the source file
// through `extract` (may be empty: then files are not read).
void backfill_simple_domestic_pt(Connection& conn, const DocumentCodeExtractor& extract);
// Drops and creates again the unique identity index.
void ensure_purchase_order_identity_index(Connection& conn);
// Adds the stored style summary of each version where missing and makes it
// from the version's lines; listings read it instead of the lines.
void fill_purchase_order_style_summaries(Connection& conn);
// Adds the signature column when missing, fills it for versions that have
// none (a version whose content another one holds already stays without, as
// does one whose raw_json is no map) and creates its unique index.
void ensure_purchase_order_signatures(Connection& conn);
// The stored form of a record's duplicate signature (a hash, so that the
// unique key stays small); empty for a value that is no map.
std::string purchase_order_signature_key(const Json& record);

}  // namespace moravel::store
