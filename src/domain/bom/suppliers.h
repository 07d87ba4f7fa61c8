#pragma once
// The supplier list: the window's columns, search and order, the detail
// dialog's record, and the store. With a server the list is its setting
// "supplier_records", changed by entry there: a save sends the supplier with
// the supplier as the window loaded it, so that two users editing different
// suppliers, or different fields of one, both keep their work; the same field
// gives the second a conflict naming it.
#include "core/record.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::bom {

inline constexpr const char* SUPPLIER_RECORDS_SETTING = "supplier_records";

const std::vector<std::string>& SUPPLIER_TYPE_OPTIONS();
const std::vector<std::string>& SUPPLIER_STATUS_OPTIONS();

struct SupplierColumn {
    std::string_view key;
    std::string_view heading;   // shown as it is, unless text_key is set
    std::string_view text_key;  // a key of the catalogue, or empty
    int width;
    bool stretches;
};
const std::vector<SupplierColumn>& SUPPLIER_COLUMNS();
// The fields the dialog edits, with their labels (conflicts name them).
const std::vector<std::pair<std::string, std::string>>& SUPPLIER_FIELD_LABELS();

// The list of a stored value: every element normalised, those without code
// or name dropped, in stored order (a value that is no list: empty).
std::vector<Record> normalize_supplier_list(const Json& value);

// The suppliers whose searched fields hold the query (none: all), by name
// then code, lower-cased, equal keys in loaded order.
std::vector<Record> filter_supplier_rows(const std::vector<Record>& rows, std::string_view query);
// "Suppliers: {shown}/{total}"
std::string supplier_count_text(std::size_t shown, std::size_t total);
std::string supplier_cell_text(const Record& row, std::string_view key);

// The dialog's Save: the record from the typed values, or the warning that
// keeps the dialog open. `start` is the supplier the dialog opened with.
struct SupplierDialogRecord {
    std::optional<Record> record;
    std::string warning;
};
SupplierDialogRecord build_supplier_dialog_record(const Record& values, const std::optional<Record>& start,
                                                  std::string_view now);

// ---- changes by entry -------------------------------------------------------------
// {"op": "save", "supplier": {...}, "base": the supplier as loaded, or null for a new one}
// {"op": "delete", "supplier_id", "base": the supplier as loaded}
Json supplier_save_change(const Record& supplier, const Json& base);
Json supplier_delete_change(std::string_view supplier_id, const Json& base);
// The right a change needs: add, edit or delete.
std::string supplier_change_action(const Json& change);

struct SupplierChangeResult {
    std::vector<Record> suppliers;  // the list as stored after the change
    Json supplier;                  // the saved supplier as stored; null for a delete
    bool deleted = false;
    bool changed = false;
};
// Applies one change to the stored list; a save stamps `now` as its revised
// time when it changes something. Throws RecordEditConflict (nothing changed)
// when a field the change sets moved meanwhile, or the supplier it edits or
// deletes was changed or is gone; std::invalid_argument for a malformed change.
SupplierChangeResult apply_supplier_change(std::vector<Record> stored, const Json& change, std::string_view now);
// {"suppliers", "supplier", "deleted"}
Json supplier_change_json(const SupplierChangeResult& result);

// ---- the application's store ------------------------------------------------------
struct SupplierRows {
    std::vector<Record> rows;
    bool from_server = false;
};

}  // namespace moravel::domain::bom
