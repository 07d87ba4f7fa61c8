#pragma once
// The material documents, one table per kind keyed by identity: purchase
// order lines, goods receipts, issues and warehouses. A new document keeps the
// id its form made (a retry stores nothing twice), an edit merges cells with
// their bases, a delete names the revised time it loaded. Quantities are
// kept beside each record as whole ten-thousandths, which every sum adds.
// Receipt and automatic order numbers are given here, in the saving
// transaction, under the lock of their prefix. What a record holds is the
// caller's rules, handed in.
#include "core/errors.h"
#include "core/record.h"
#include "core/record_edits.h"
#include "store/connection.h"
#include "store/record_rows.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::store {

// In the order of the rules' kinds.
enum class MaterialTable { PurchaseOrder = 0, Receipt = 1, Issue = 2, Warehouse = 3 };

// The mark (and log) of the older settings' move into the tables.
inline constexpr const char* MATERIAL_DOCUMENTS_MOVED_KEY = "material_documents_moved";

struct MaterialDocumentRules {
    // The stored form of a record; throws std::invalid_argument naming the field.
    std::function<Record(MaterialTable, const Json&)> normalize;
    std::function<std::string(std::string_view key)> label;
    // The record's quantity in ten-thousandths (0 for warehouses).
    std::function<std::int64_t(MaterialTable, const Record&)> qty_e4;
    // The shared-material marker an order's note holds, "" when none.
    std::function<std::string(std::string_view note)> marker_of_note;
    // The number at `n` (from 1) under `prefix`.
    std::function<std::string(std::string_view prefix, std::int64_t n)> number_at;
    // "GR-" and the receipt date's token.
    std::function<std::string(std::string_view receipt_date)> receipt_prefix;
    // The warehouses an empty list receives.
    std::function<std::vector<Record>()> default_warehouses;
};

class MaterialDocumentMissing : public AppError {
public:
    using AppError::AppError;
};

// Creates the tables and indexes (a store migration).
void create_material_tables(Connection& conn);
// The last number given under each prefix, and the indexes that find a number
// a document holds (a store migration).
void create_material_number_counters(Connection& conn);
// Moves the four older settings into the tables once: elements without id get
// one then, refused ones stay in their setting and are named in the mark.
void ensure_material_documents_migrated(Connection& conn, const MaterialDocumentRules& rules);

// One page of a kind's documents by identity; an empty warehouse list
// receives the default warehouses first.
RecordPage list_material_documents_page(const std::filesystem::path& db_path, const MaterialDocumentRules& rules,
                                        MaterialTable table, const Json& after, std::size_t byte_cap,
                                        std::size_t max_rows);
std::vector<Record> list_material_documents(const std::filesystem::path& db_path, const MaterialDocumentRules& rules,
                                            MaterialTable table);

struct MaterialDocumentCreated {
    Record record;
    bool created = false;  // false: a document with its id was stored already (a retry)
};
// Stores a new document under the id it carries (a fresh one when it has
// none); a receipt without number is given the next number of its date.
// A warehouse code or an issue number another document holds is a conflict
// naming the field. A receipt on an order line: the line is locked, and a
// receipt that would take the line's approved received quantity past its
// ordered quantity is a conflict carrying the figures ({"over_receipt":
// {"ordered", "received", "this", "uom"}}) unless `accepted_received_e4` is
// the received quantity the user was asked over; an approved receipt needs
// its line approved and stored.
MaterialDocumentCreated create_material_document(const std::filesystem::path& db_path,
                                                 const MaterialDocumentRules& rules, MaterialTable table,
                                                 const Json& record, const std::string& now,
                                                 std::optional<std::int64_t> accepted_received_e4 = std::nullopt);
// Cells of top-level fields with their bases; throws RecordEditConflict
// naming each field moved meanwhile, MaterialDocumentMissing, std::invalid_argument.
// The checks of a create hold for the record an edit makes.
Record edit_material_document(const std::filesystem::path& db_path, const MaterialDocumentRules& rules,
                              MaterialTable table, const std::string& id, const RecordEdits& edits,
                              const std::string& now, std::optional<std::int64_t> accepted_received_e4 = std::nullopt);
// One document by identity; none when it is not stored.
std::optional<Record> read_material_document(const std::filesystem::path& db_path, const MaterialDocumentRules& rules,
                                             MaterialTable table, const std::string& id);
// Deletes the document while its revised time is the one loaded (else
// RecordEditConflict); false when it is gone already.
bool delete_material_document(const std::filesystem::path& db_path, const MaterialDocumentRules& rules,
                              MaterialTable table, const std::string& id, const std::string& updated_at);

// The receipts of one order line, newest first (receipt date, number, revised time).
std::vector<Record> list_material_receipts_of_line(const std::filesystem::path& db_path,
                                                   const MaterialDocumentRules& rules, const std::string& po_record_id);

// What the approved receipts of each order line come to, added by the
// database over the whole ten-thousandths: every line with an approved
// receipt, or only `line` when it names one (a line without any: none).
struct MaterialLineReceived {
    std::string po_record_id;
    std::int64_t received_e4 = 0;
    std::int64_t approved_receipts = 0;
};
std::vector<MaterialLineReceived> material_received_by_line(const std::filesystem::path& db_path,
                                                            const MaterialDocumentRules& rules,
                                                            const std::optional<std::string>& line = std::nullopt);

// How many warehouses (the default ones given to an empty list first),
// receipts and issues are stored.
struct MaterialDocumentCounts {
    std::int64_t warehouses = 0, receipts = 0, issues = 0;
};
MaterialDocumentCounts count_material_documents(const std::filesystem::path& db_path, const MaterialDocumentRules& rules);
// How many receipts and issues name this warehouse code.
std::int64_t count_warehouse_documents(const std::filesystem::path& db_path, const MaterialDocumentRules& rules,
                                       const std::string& warehouse_code);

// The stock sums in whole ten-thousandths: approved receipts and issues per
// (warehouse, style, item code, unit), orders per (style, item code, unit).
struct MaterialStockMove {
    std::string warehouse_code, style_code, item_code, uom;
    std::int64_t received_e4 = 0, issued_e4 = 0;
};
struct MaterialOrderedSum {
    std::string style_code, item_code, uom;
    std::int64_t ordered_e4 = 0;
};
struct MaterialStockSums {
    std::vector<MaterialStockMove> moves;
    std::vector<MaterialOrderedSum> ordered;
};
// Those of one (warehouse, style, item code) when `only` names one, else all.
struct MaterialStockKey {
    std::string warehouse_code, style_code, item_code;
};
MaterialStockSums material_stock_sums(const std::filesystem::path& db_path, const MaterialDocumentRules& rules,
                                      const std::optional<MaterialStockKey>& only = std::nullopt);

// Receipts get their warehouse beside the record and issues' warehouse codes
// go upper case, as the records' rules now keep them (a store migration).
void fill_material_warehouse_columns(Connection& conn);

// Ordered, approved received and issued quantities per (item id, style, item
// code, unit): [{"item_id", "style_code", "item_code", "uom", "ordered_e4",
// "received_e4", "issued_e4"}].
std::vector<Record> material_document_sums(const std::filesystem::path& db_path, const MaterialDocumentRules& rules);

// The approved order demand per style and size, each order counted once by
// the version `latest` picks among its approved versions (given their header
// rows: id, po_number, po_date, po_time, simple_domestic_pt, created_at, updated_at).
Record summarize_material_order_demand(
    const std::filesystem::path& db_path,
    const std::function<std::vector<std::int64_t>(const std::vector<Record>& approved_headers)>& latest);

// One automatic order per marker that no stored order holds, numbered under
// `prefix`, in one transaction; the orders stored.
struct AutoMaterialOrderRequest {
    std::string marker;
    std::function<Record(const std::string& number)> build;
};
std::vector<Record> store_auto_material_orders(const std::filesystem::path& db_path, const MaterialDocumentRules& rules,
                                               const std::vector<AutoMaterialOrderRequest>& requests,
                                               const std::string& prefix, const std::string& now);

}  // namespace moravel::store
