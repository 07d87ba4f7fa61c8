#pragma once
// BOM headers and items, and suppliers, kept as plain table rows.
#include "core/errors.h"
#include "core/record.h"
#include "store/connection.h"
#include "store/record_rows.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace moravel::store {

inline constexpr std::array<const char*, 14> BOM_HEADER_KEYS = {
    "bom_id", "style_code", "bom_version", "bom_name", "season", "collection", "parent_type",
    "source_type", "source_style_code", "source_note", "status", "is_active", "created_at", "updated_at"};

inline constexpr std::array<const char*, 58> BOM_ITEM_KEYS = {
    "item_id", "bom_id", "style_code", "bom_version", "bom_name", "season", "collection", "item_code",
    "item_name", "item_type", "section", "article_ref", "color", "color_code", "description", "composition",
    "position_of_use", "spec_summary", "uom", "qty_per_garment", "trim_size_um", "trim_size_unit",
    "length_value", "length_unit", "width_value", "width_unit", "gsm_value", "gsm_unit", "waste_percent",
    "tech_comment", "default_supplier", "supplier_item_code", "moq", "moq_unit", "moq_charge",
    "moq_charge_unit", "mcq", "mcq_unit", "mcq_charge", "mcq_charge_unit", "lead_time", "lead_time_unit",
    "sample_lead_time", "sample_lead_time_unit", "purchase_uom", "standard_price", "currency",
    "purchase_note", "fds_date", "image_path", "status", "source_style_code", "source_section",
    "source_section_index", "source_item_index", "source_payload_json", "created_at", "updated_at"};

inline constexpr std::array<const char*, 18> SUPPLIER_KEYS = {
    "supplier_id", "supplier_code", "supplier_name", "short_name", "supplier_type", "status",
    "contact_person", "phone", "email", "country", "city", "address_line", "tax_code", "payment_term",
    "currency", "note", "created_at", "updated_at"};

// Columns that older bom_items tables lack.
inline constexpr std::array<const char*, 16> BOM_ITEM_PURCHASE_COLUMNS = {
    "trim_size_unit", "length_value", "length_unit", "width_unit", "gsm_unit", "moq_charge", "moq_unit",
    "moq_charge_unit", "mcq", "mcq_unit", "mcq_charge", "mcq_charge_unit", "lead_time_unit",
    "sample_lead_time", "sample_lead_time_unit", "fds_date"};

Record default_bom_header_payload();
// Nothing for a value that is not a map or has no bom_version.
std::optional<Record> normalize_bom_header_row(const Json& value);

Record default_bom_item_payload();
// Nothing for a value that is not a map or lacks bom_version, item_code or item_name.
std::optional<Record> normalize_bom_item_row(const Json& value);
// The same for a value the caller gives up: its texts move into the item.
std::optional<Record> normalize_bom_item_row(Json&& value);

// The header the normalised item belongs to, found or written inside the caller's transaction:
// one header per style list and version (insert-or-get on their unique key).
std::string resolve_bom_header_id(Connection& conn, const Record& item);
// Folds headers of one style list and version into the oldest of them (items of
// the same code: the most recently updated stays) and makes the pair unique.
void ensure_bom_header_identity(Connection& conn);

// A save that would give a BOM a second item of one code.
class BomItemCodeTaken : public AppError {
public:
    explicit BomItemCodeTaken(const std::string& code)
        : AppError("Item code " + code + " already exists in this BOM."), code_(code) {}
    const std::string& code() const { return code_; }

private:
    std::string code_;
};

std::vector<Record> list_bom_headers(const std::filesystem::path& db_path);
// Every item, or those of one header when `bom_id` is not blank; most recently updated first.
std::vector<Record> list_bom_items(const std::filesystem::path& db_path, std::string_view bom_id = {});
// The items of the given codes (compared in upper case), as list_bom_items gives them.
std::vector<Record> list_bom_items_by_codes(const std::filesystem::path& db_path, const std::vector<std::string>& codes);
// The same inside the caller's transaction.
std::vector<Record> list_bom_items_by_codes(Connection& conn, const std::vector<std::string>& codes);
// One page of every item by item id, after the id `after` (null: the first
// page): the JSON text of its list of items (each as list_bom_items gives it)
// appended to `out`, written from the stored columns without building records,
// with room left for a few more bytes. The page ends before its stored texts
// pass `byte_cap` bytes (it holds one item at least) or at `max_rows` (on
// PostgreSQL at 2000 rows at most). Returns
// the id of its last item when more follow, else null.
Json append_bom_items_page_text(const std::filesystem::path& db_path, const Json& after, std::size_t byte_cap,
                                std::size_t max_rows, std::string& out);
// Asked inside the save's transaction with the item as stored then (nothing for
// a new one) and the normalised item to be written; throwing refuses the save.
using BomItemCheck = std::function<void(const std::optional<Record>& stored, const Record& item)>;
// Called inside the save's transaction once the item is written, with the item
// as it was (nothing for a new one) and as stored (its audit row goes with
// it); throwing undoes the save.
using BomItemWritten = std::function<void(Connection& conn, const std::optional<Record>& before, const Record& saved)>;
std::optional<Record> save_bom_item(const std::filesystem::path& db_path, const Json& item,
                                    const BomItemCheck& check = {}, const BomItemWritten& written = {});
// An edit of a stored item: `merge` gets the item as stored under its locks
// (nothing when it is gone) and gives the item to write; throwing refuses the
// save. The check runs as in save_bom_item. Nothing when the result is refused
// by the normaliser.
using BomItemMerge = std::function<Json(const std::optional<Record>& stored)>;
std::optional<Record> save_bom_item_merged(const std::filesystem::path& db_path, std::string_view item_id,
                                           const BomItemMerge& merge, const BomItemCheck& check = {},
                                           const BomItemWritten& written = {});

// A batch of items of one origin, stored in one transaction. Each incoming item
// is matched with a stored one by the origin's key (else by its item_id), and
// `keep` makes the item to write of the two.
struct BomBatchRules {
    std::function<std::string(const Record& stored)> stored_key;
    std::function<std::string(const Record& incoming)> incoming_key;
    // Given the incoming item to keep or take from: it is not read again.
    std::function<Record(const std::optional<Record>& stored, Record incoming)> keep;
    std::function<bool(const Record& stored, const Record& item)> same;  // unchanged: nothing is written
    // The key is not the item code: every stored item of the batch's versions is a candidate.
    bool whole_versions = false;
    // A new item's codes to try in order, the first one its BOM does not hold
    // yet being taken; none: its own code.
    std::function<std::vector<std::string>(const Record& item)> new_item_codes;
    // Asked first inside the transaction: true stores nothing and answers
    // every item "duplicate" (a document whose items are stored already).
    std::function<bool(Connection& conn)> duplicate_batch;
    // Several documents in one batch (a folder's fabric data sheets): each
    // takes the next `items` of the batch in order. `stored_documents` is
    // asked first inside the transaction with the keys (sorted, each once)
    // and gives those stored already; a document of such a key, or of a key
    // an earlier document of the batch stored or kept items of, answers its
    // items "duplicate". A document without a key is never one.
    struct Document {
        std::size_t items = 0;
        std::string key;
    };
    std::vector<Document> documents;
    std::function<std::set<std::string>(Connection& conn, const std::vector<std::string>& keys)> stored_documents;
};
struct BomUpsertOutcome {
    std::string result;  // "stored", "unchanged", "refused" or "duplicate"
    Record item = Record::object();
    std::string detail;  // why it was refused
    std::optional<Record> before;  // "stored": the item as it was, none for a new one
};
// Called inside the batch's transaction once its items are written (the audit
// rows of the batch go with it); throwing undoes the batch.
using BomBatchWritten = std::function<void(Connection& conn, const std::vector<BomUpsertOutcome>& outcomes)>;
std::vector<BomUpsertOutcome> upsert_bom_items(const std::filesystem::path& db_path, const Json& items,
                                               const BomBatchRules& rules, const BomItemCheck& check = {},
                                               const BomBatchWritten& written = {});
// True when a stored item holds the article (letter case aside) and data
// sheet date of a fabric data sheet; the key is locked for the transaction
// first, so that two imports of one sheet meet here one after the other.
bool bom_fds_sheet_stored(Connection& conn, std::string_view article, std::string_view fds_date);
// Deletes the item, and its header when that has no item left.
int delete_bom_item(const std::filesystem::path& db_path, std::string_view item_id);

Record default_supplier_payload();
std::optional<Record> normalize_supplier_row(const Json& value);
std::vector<Record> list_suppliers(const std::filesystem::path& db_path);
std::optional<Record> save_supplier(const std::filesystem::path& db_path, const Json& supplier);
void delete_supplier(const std::filesystem::path& db_path, std::string_view supplier_id);
// The local table's suppliers become the list kept in the setting `setting_key`,
// once: only while that setting is unset and the table holds suppliers. The
// number of suppliers moved.
std::size_t move_suppliers_into_setting(const std::filesystem::path& db_path, std::string_view setting_key);

void ensure_bom_item_purchase_columns(Connection& conn);

}  // namespace moravel::store
