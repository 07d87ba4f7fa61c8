/*
 * Holds the fixed choices, columns and labels of the supplier screens, and the pure steps that
 * take a supplier from stored JSON to a saved change. Stored entries are normalized into rows,
 * which are then filtered and sorted for display. Dialog values become a full record or a warning,
 * and that record is wrapped with the base it was edited from into a save or delete change.
 * Applying a change checks the supplier code against the stored rows first, then hands the list to
 * the shared listed-record routine. No state is kept between calls apart from constant tables
 * built on first use.
 */
#include "domain/bom/suppliers.h"

#include "core/display.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/record_edits.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "store/bom.h"

#include <algorithm>
#include <stdexcept>

namespace moravel::domain::bom {

const std::vector<std::string>& SUPPLIER_TYPE_OPTIONS() {
    static const std::vector<std::string> options = {"Fabric",  "Trim",    "Label",     "Packaging",
                                                     "Artwork", "Service", "Logistics", "Other"};
    return options;
}

const std::vector<std::string>& SUPPLIER_STATUS_OPTIONS() {
    static const std::vector<std::string> options = {"Active", "Inactive", "Draft", "Blocked"};
    return options;
}

const std::vector<SupplierColumn>& SUPPLIER_COLUMNS() {
    static const std::vector<SupplierColumn> columns = {
        {"supplier_code", "Supplier Code", "", 120, false},
        {"supplier_name", "Supplier Name", "", 220, true},
        {"supplier_type", "Type", "", 120, false},
        {"contact_person", "Contact Person", "", 150, false},
        {"phone", "Phone", "", 120, false},
        {"email", "Email", "", 220, true},
        {"status", "Status", "status", 100, false},
        {"updated_at", "Revised time", "revised_time_column", 130, false},
    };
    return columns;
}

// Besides naming fields for display, this table is passed into supplier_kind(), so an edit here
// also reaches the handling of supplier changes.
const std::vector<std::pair<std::string, std::string>>& SUPPLIER_FIELD_LABELS() {
    static const std::vector<std::pair<std::string, std::string>> labels = {
        {"supplier_code", "Supplier Code"}, {"supplier_name", "Supplier Name"}, {"short_name", "Short Name"},
        {"supplier_type", "Supplier Type"}, {"status", "Status"},               {"contact_person", "Contact Person"},
        {"phone", "Phone"},                 {"email", "Email"},                 {"country", "Country"},
        {"city", "City"},                   {"tax_code", "Tax Code"},           {"payment_term", "Payment Term"},
        {"currency", "Currency"},           {"address_line", "Address"},        {"note", "Note"},
    };
    return labels;
}

// Anything but an array gives an empty list. Entries the normalizer rejects are dropped silently,
// so the result can be shorter than the input and its positions need not match.
std::vector<Record> normalize_supplier_list(const Json& value) {
    std::vector<Record> rows;
    if (!value.is_array()) return rows;
    for (const auto& entry : value)
        if (auto row = store::normalize_supplier_row(entry)) rows.push_back(std::move(*row));
    return rows;
}

// A key the row lacks is passed on as JSON null, so display_value alone decides how a missing
// value looks.
std::string supplier_cell_text(const Record& row, std::string_view key) {
    auto it = row.find(std::string(key));
    return display_value(it == row.end() ? Json() : *it);
}

// An empty or blank query keeps all rows. Otherwise the query is trimmed, lower-cased and looked
// for as one substring, not word by word.
std::vector<Record> filter_supplier_rows(const std::vector<Record>& rows, std::string_view query) {
    static const char* const searched[] = {"supplier_code", "supplier_name", "short_name", "supplier_type",
                                           "contact_person", "phone", "email", "country", "city", "status"};
    const std::string needle = to_lower_text(trim(query));
    struct Kept {
        std::string name;
        std::string code;
        std::size_t position;
    };
    std::vector<Kept> kept;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Record& row = rows[i];
        if (!needle.empty()) {
            std::string text;
            // The searched fields are joined with single spaces in this order, so a query can
            // match across neighbours: code "F01" and name "Acme" give "f01 acme", which "01 ac"
            // finds.
            for (const char* key : searched) {
                if (!text.empty()) text += ' ';
                text += supplier_cell_text(row, key);
            }
            if (to_lower_text(text).find(needle) == std::string::npos) continue;
        }
        // Only the lower-cased sort keys and the row's position are kept, so sorting moves no
        // records and the chosen rows are copied once at the end.
        kept.push_back({to_lower_text(record_trimmed(row, "supplier_name")),
                        to_lower_text(record_trimmed(row, "supplier_code")), i});
    }
    // Orders by name, then code, ignoring case. The sort is stable, so rows equal in both stay in
    // their incoming order.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        return a.name != b.name ? a.name < b.name : a.code < b.code;
    });
    std::vector<Record> out;
    out.reserve(kept.size());
    for (const auto& k : kept) out.push_back(rows[k.position]);
    return out;
}

std::string supplier_count_text(std::size_t shown, std::size_t total) {
    return "Suppliers: " + std::to_string(shown) + "/" + std::to_string(total);
}

// Returns either a warning with no record set or a complete record. The code is checked before the
// name, so when both are blank only the code's warning appears.
SupplierDialogRecord build_supplier_dialog_record(const Record& values, const std::optional<Record>& start,
                                                  std::string_view now) {
    SupplierDialogRecord out;
    Record record = store::default_supplier_payload();
    for (const char* key : store::SUPPLIER_KEYS) record[key] = record_trimmed(values, key);
    if (record_trimmed(record, "supplier_code").empty()) {
        out.warning = "Supplier Code is required.";
        return out;
    }
    if (record_trimmed(record, "supplier_name").empty()) {
        out.warning = "Supplier Name is required.";
        return out;
    }
    // A start row that fails to normalize counts as no start at all, so the record then gets a new
    // creation time and, if the values bring no id, a new id.
    std::optional<Record> begun = start ? store::normalize_supplier_row(*start) : std::nullopt;
    if (record_trimmed(record, "supplier_id").empty())
        record["supplier_id"] = begun ? record_trimmed(*begun, "supplier_id") : new_hex_id();
    std::string created = begun ? record_trimmed(*begun, "created_at") : std::string();
    // The creation time comes from the start row or else from `now`; whatever the dialog values
    // hold for it is overwritten.
    record["created_at"] = created.empty() ? std::string(now) : created;
    out.record = std::move(record);
    return out;
}

// ---- changes by entry -------------------------------------------------------------

Json supplier_save_change(const Record& supplier, const Json& base) {
    // A base that is not an object is stored as null, and supplier_change_action reads that as an
    // addition rather than an edit.
    return Json{{"op", "save"}, {"supplier", supplier}, {"base", base.is_object() ? base : Json()}};
}

Json supplier_delete_change(std::string_view supplier_id, const Json& base) {
    return Json{{"op", "delete"}, {"supplier_id", trim(supplier_id)}, {"base", base.is_object() ? base : Json()}};
}

std::string supplier_change_action(const Json& change) {
    std::string op = change.is_object() ? json_text(change.value("op", Json())) : std::string();
    // Delete is tested first because a delete can carry a base too and would otherwise be named an
    // edit.
    if (op == "delete") return "action.bom.supplier_delete";
    if (change.is_object() && change.value("base", Json()).is_object()) return "action.bom.supplier_edit";
    return "action.bom.supplier_add";
}

namespace {

// A field as the list keeps it (the code upper-cased).
std::string supplier_field_text(const Json& row, const std::string& key) {
    // Upper-casing the code makes " fab-1" and "FAB-1" equal in the duplicate check of
    // apply_supplier_change.
    if (!row.is_object()) return {};
    std::string text = trim(json_text(row.value(key, Json())));
    return key == "supplier_code" ? to_upper_text(text) : text;
}

const ListedRecordKind& supplier_kind() {
    static const ListedRecordKind kind{"supplier_id", "supplier", "Supplier", SUPPLIER_FIELD_LABELS(),
                                       supplier_field_text, store::normalize_supplier_row,
                                       "Supplier Code and Supplier Name are required."};
    return kind;
}

}  // namespace

// Takes the list by value and gives back the changed one. The duplicate check has to run before
// `stored` is moved into the shared routine; when it throws, no change has been applied. A save
// whose supplier does not normalize skips the check and is left to that routine.
SupplierChangeResult apply_supplier_change(std::vector<Record> stored, const Json& change, std::string_view now) {
    // A code names one supplier: a save that would give a second supplier a stored code is refused.
    if (change.is_object() && json_text(change.value("op", Json())) == "save") {
        if (auto incoming = store::normalize_supplier_row(change.value("supplier", Json()))) {
            const std::string id = record_trimmed(*incoming, "supplier_id");
            const std::string code = supplier_field_text(*incoming, "supplier_code");
            for (const auto& row : stored) {
                // The supplier's own row is passed over, so saving it again under its present code
                // is no conflict.
                if (record_trimmed(row, "supplier_id") == id || supplier_field_text(row, "supplier_code") != code)
                    continue;
                std::string holder = record_trimmed(row, "supplier_name");
                throw RecordEditConflict({}, row,
                                         "Supplier Code " + code + " is already stored for " +
                                             (holder.empty() ? std::string("another supplier") : holder) +
                                             ". Nothing was saved.");
            }
        }
    }
    ListedRecordChange applied = apply_listed_record_change(std::move(stored), change, now, supplier_kind());
    return SupplierChangeResult{std::move(applied.rows), std::move(applied.record), applied.deleted, applied.changed};
}

// The `changed` flag of the result is not written to the JSON.
Json supplier_change_json(const SupplierChangeResult& result) {
    Json list = Json::array();
    for (const auto& row : result.suppliers) list.push_back(row);
    return Json{{"suppliers", list}, {"supplier", result.supplier}, {"deleted", result.deleted}};
}

// ---- the application's store ------------------------------------------------------

namespace {

}  // namespace

}  // namespace moravel::domain::bom
