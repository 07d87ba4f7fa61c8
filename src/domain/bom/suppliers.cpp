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

std::vector<Record> normalize_supplier_list(const Json& value) {
    std::vector<Record> rows;
    if (!value.is_array()) return rows;
    for (const auto& entry : value)
        if (auto row = store::normalize_supplier_row(entry)) rows.push_back(std::move(*row));
    return rows;
}

std::string supplier_cell_text(const Record& row, std::string_view key) {
    auto it = row.find(std::string(key));
    return display_value(it == row.end() ? Json() : *it);
}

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
            for (const char* key : searched) {
                if (!text.empty()) text += ' ';
                text += supplier_cell_text(row, key);
            }
            if (to_lower_text(text).find(needle) == std::string::npos) continue;
        }
        kept.push_back({to_lower_text(record_trimmed(row, "supplier_name")),
                        to_lower_text(record_trimmed(row, "supplier_code")), i});
    }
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
    std::optional<Record> begun = start ? store::normalize_supplier_row(*start) : std::nullopt;
    if (record_trimmed(record, "supplier_id").empty())
        record["supplier_id"] = begun ? record_trimmed(*begun, "supplier_id") : new_hex_id();
    std::string created = begun ? record_trimmed(*begun, "created_at") : std::string();
    record["created_at"] = created.empty() ? std::string(now) : created;
    out.record = std::move(record);
    return out;
}

// ---- changes by entry -------------------------------------------------------------

Json supplier_save_change(const Record& supplier, const Json& base) {
    return Json{{"op", "save"}, {"supplier", supplier}, {"base", base.is_object() ? base : Json()}};
}

Json supplier_delete_change(std::string_view supplier_id, const Json& base) {
    return Json{{"op", "delete"}, {"supplier_id", trim(supplier_id)}, {"base", base.is_object() ? base : Json()}};
}

std::string supplier_change_action(const Json& change) {
    std::string op = change.is_object() ? json_text(change.value("op", Json())) : std::string();
    if (op == "delete") return "action.bom.supplier_delete";
    if (change.is_object() && change.value("base", Json()).is_object()) return "action.bom.supplier_edit";
    return "action.bom.supplier_add";
}

namespace {

std::vector<Record>::iterator supplier_with_id(std::vector<Record>& rows, const std::string& id) {
    return std::find_if(rows.begin(), rows.end(), [&](const Record& row) { return record_trimmed(row, "supplier_id") == id; });
}

// A field as the list keeps it (the code upper-cased).
std::string supplier_field_text(const Json& row, const std::string& key) {
    if (!row.is_object()) return {};
    std::string text = trim(json_text(row.value(key, Json())));
    return key == "supplier_code" ? to_upper_text(text) : text;
}

bool same_supplier_fields(const Json& a, const Json& b) {
    for (const auto& [key, label] : SUPPLIER_FIELD_LABELS())
        if (supplier_field_text(a, key) != supplier_field_text(b, key)) return false;
    return true;
}

[[noreturn]] void supplier_gone(const std::string& id, const Json& base) {
    throw RecordEditConflict({EditConflict{Json::array({"supplier_id"}), "Supplier", base, Json(), Json(id)}}, Json(),
                             "Another user deleted this supplier meanwhile. Nothing was saved.");
}

}  // namespace

SupplierChangeResult apply_supplier_change(std::vector<Record> stored, const Json& change, std::string_view now) {
    if (!change.is_object()) throw std::invalid_argument("A supplier change must be a map.");
    const std::string op = json_text(change.value("op", Json()));
    const Json base = change.value("base", Json());
    if (!base.is_null() && !base.is_object()) throw std::invalid_argument("A supplier change's base must be a map.");
    SupplierChangeResult result;
    if (op == "delete") {
        const std::string id = trim(json_text(change.value("supplier_id", Json())));
        if (id.empty()) throw std::invalid_argument("Supplier id is required.");
        auto it = supplier_with_id(stored, id);
        if (it != stored.end()) {
            // Changed since the window loaded it: the user deletes what they did not see.
            if (base.is_object() && !same_supplier_fields(base, *it)) {
                std::vector<EditConflict> conflicts;
                for (const auto& [key, label] : SUPPLIER_FIELD_LABELS())
                    if (supplier_field_text(base, key) != supplier_field_text(*it, key))
                        conflicts.push_back({Json::array({key}), label, Json(supplier_field_text(base, key)),
                                             Json(supplier_field_text(*it, key)), Json()});
                throw RecordEditConflict(std::move(conflicts), *it);
            }
            stored.erase(it);
            result.deleted = true;
            result.changed = true;
        }
        result.suppliers = std::move(stored);
        return result;
    }
    if (op != "save") throw std::invalid_argument("A supplier change's op must be save or delete.");
    auto incoming = store::normalize_supplier_row(change.value("supplier", Json()));
    if (!incoming) throw std::invalid_argument("Supplier Code and Supplier Name are required.");
    const std::string id = record_trimmed(*incoming, "supplier_id");
    auto it = supplier_with_id(stored, id);
    if (base.is_null()) {
        if (it == stored.end()) {
            Record added = *incoming;
            if (record_trimmed(added, "created_at").empty()) added["created_at"] = std::string(now);
            added["updated_at"] = std::string(now);
            stored.push_back(added);
            result.supplier = std::move(added);
            result.changed = true;
        } else if (same_supplier_fields(*it, *incoming)) {
            result.supplier = *it;  // the same add sent twice
        } else {
            throw RecordEditConflict({EditConflict{Json::array({"supplier_id"}), "Supplier", Json(), *it, *incoming}},
                                     *it, "Another user stored this supplier meanwhile. Nothing was saved.");
        }
        result.suppliers = std::move(stored);
        return result;
    }
    if (it == stored.end()) supplier_gone(id, base);
    FieldMerge merge = merge_listed_fields(*it, *incoming, base, SUPPLIER_FIELD_LABELS(), supplier_field_text);
    Record& merged = merge.merged;
    const bool changed = merge.changed;
    std::vector<EditConflict>& conflicts = merge.conflicts;
    if (!conflicts.empty()) throw RecordEditConflict(std::move(conflicts), *it);
    if (changed) {
        merged["updated_at"] = std::string(now);
        *it = merged;
    }
    result.supplier = merged;
    result.changed = changed;
    result.suppliers = std::move(stored);
    return result;
}

Json supplier_change_json(const SupplierChangeResult& result) {
    Json list = Json::array();
    for (const auto& row : result.suppliers) list.push_back(row);
    return Json{{"suppliers", list}, {"supplier", result.supplier}, {"deleted", result.deleted}};
}

// ---- the application's store ------------------------------------------------------

namespace {

}  // namespace

}  // namespace moravel::domain::bom
