#pragma once
// The four material documents: purchase order lines, goods receipts, issues
// out of a warehouse and the warehouses themselves. Their constructors and
// normalisers, the quantity and date rules every path shares, the numbering of
// automatic orders and goods receipts, and the note of an automatic order.
// Plain functions over records, used by the server's routes and the client.
#include "core/record.h"

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::materials {

enum class MaterialKind { PurchaseOrder, Receipt, Issue, Warehouse };

inline constexpr const char* MATERIAL_PO_APP_SETTING_KEY = "material_po_records";
inline constexpr const char* MATERIAL_RECEIPT_APP_SETTING_KEY = "material_receipt_records";
inline constexpr const char* MATERIAL_ISSUE_APP_SETTING_KEY = "material_issue_records";
inline constexpr const char* WAREHOUSE_APP_SETTING_KEY = "warehouse_records";

inline constexpr const char* AUTO_MATERIAL_PO_NOTE_PREFIX = "Auto-generated from BOM booking shortage [";
inline constexpr const char* AUTO_MATERIAL_MARKER_PREFIX = "AUTO-BOM-SHARED-";

// A field the user gave that cannot be stored ("Ordered Qty ..."): the
// server answers it as 400, the form keeps what was typed.
class MaterialInputError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct MaterialKindInfo {
    MaterialKind kind;
    const char* name;         // "material_po", "material_receipt", "material_issue", "warehouse"
    const char* id_key;       // record_id, receipt_id, issue_id, warehouse_id
    const char* setting_key;  // the older whole-list setting
    const char* qty_key;      // the quantity every sum adds ("" for warehouses)
    const char* uom_key;      // the unit of that quantity
    std::vector<std::string> fields;  // in stored order
};
const MaterialKindInfo& material_kind_info(MaterialKind kind);
const std::vector<MaterialKind>& material_kinds();

// The label users know a field by ("unit_price" -> "Unit Price").
std::string material_field_label(std::string_view key);

// A new empty record of the kind, with its defaults.
Record default_material_payload(MaterialKind kind);
// The stored form of a record: every field as trimmed text (missing, empty,
// zero or false give ""), a fresh id when it has none, style code, status and
// codes normalised, quantities as exact decimal text, dates as "%Y-%m-%d".
// Throws MaterialInputError naming the field for a quantity or date that
// does not read, and for a record without its required fields.
Record normalize_material_row(MaterialKind kind, const Json& value);

// A quantity: a decimal number, not negative, at most four decimals, as its
// count of ten-thousandths; nullopt for anything else. "" gives 0.
std::optional<std::int64_t> material_quantity_e4(std::string_view text);
// The exact decimal text of a count of ten-thousandths: 125000 -> "12.5".
std::string material_e4_text(std::int64_t e4);
// The record's count of its quantity (0 when empty).
std::int64_t material_row_qty_e4(MaterialKind kind, const Record& row);

// "2026-03-05" or "5-Mar-2026" (month names in English) as "2026-03-05";
// nullopt for anything else.
std::optional<std::string> material_iso_date(std::string_view text);
// "2026-03-05" as "5-Mar-2026"; other text as it is.
std::string material_display_date(std::string_view iso);

// "20260305" of today's local date.
std::string material_today_token();
// "AUTO-MPO-" and the token.
std::string auto_material_po_prefix(std::string_view date_token);
// "GR-" and the receipt date's token, today's when the date does not read.
std::string material_receipt_prefix(std::string_view receipt_date, std::string_view today_token);
// The first of prefix-001, prefix-002 ... (-1000 after -999) whose upper-case
// form is not among `taken_upper`.
// The number at `n` under the prefix: "GR-20261217-007".
std::string material_number_at(std::string_view prefix, std::int64_t n);
std::string next_material_number(std::string_view prefix, const std::set<std::string>& taken_upper);

// The marker that names one shared material in an automatic order's note.
std::string auto_material_marker(const std::vector<std::string>& shared_key);
// "Auto-generated from BOM booking shortage [marker]" and " | Linked PO(s): "
// with the summary when it is neither empty nor "-".
std::string auto_material_po_note(std::string_view marker, std::string_view po_summary);
// The marker an automatic order's note holds; "" when the note holds none.
std::string auto_material_marker_of_note(std::string_view note);

// What a client asks the server to order for one shared material.
struct AutoMaterialCandidate {
    std::string marker;
    std::string style_code;
    std::string item_id;
    std::string item_code;
    std::string item_name;
    std::string supplier_name;
    std::string po_summary;
    std::string quantity;  // decimal text, at most four decimals
    std::string uom;
};
Json auto_material_candidate_json(const AutoMaterialCandidate& candidate);
// Throws MaterialInputError for a candidate without marker, item or a positive quantity.
AutoMaterialCandidate auto_material_candidate_from_json(const Json& value);
// The draft order of a candidate, numbered `mpo_number`, ordered on `order_date`.
Record build_auto_material_po(const AutoMaterialCandidate& candidate, std::string_view mpo_number,
                              std::string_view order_date);

}  // namespace moravel::domain::materials
