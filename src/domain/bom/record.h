#pragma once
// The BOM item record: its 58 text fields and nine computed requirement
// fields, the normaliser every BOM path goes through, the source payload
// readers (trim sizes, colours, consumption), sub-codes and the number texts
// the BOM module shares.
#include "core/record.h"
#include "store/bom.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::bom {

// The columns of bom_items, in their stored order.
inline constexpr const auto& BOM_ITEM_FIELDS = store::BOM_ITEM_KEYS;

inline constexpr std::array<const char*, 9> BOM_REQUIREMENT_FIELDS = {
    "po_summary", "booking_required_qty", "production_required_qty", "settlement_required_qty", "ordered_qty",
    "received_qty", "issued_qty", "on_hand_qty", "shortage_qty"};

// The fields a load adds to a normalised item beyond them (the figures' ten
// private values, the latest editor's two): room for them is made when the
// item is built, since a row grown later copies every field (its keys are
// const); room for more than that is held by every row of a load for nothing.
inline constexpr std::size_t BOM_ROW_ADDED_FIELDS = 12;

inline constexpr std::array<const char*, 13> BOM_UNIT_FIELDS = {
    "trim_size_unit", "length_unit", "width_unit", "gsm_unit", "uom", "purchase_uom", "currency",
    "moq_unit", "moq_charge_unit", "mcq_unit", "mcq_charge_unit", "lead_time_unit", "sample_lead_time_unit"};

inline constexpr std::array<const char*, 7> BOM_NUMBER_FIELDS = {
    "qty_per_garment", "waste_percent", "moq", "moq_charge", "mcq", "mcq_charge", "standard_price"};

inline constexpr std::array<const char*, 6> ITEM_TYPE_OPTIONS = {"Fabric", "Trims", "Label", "Packaging", "Artwork",
                                                                 "Other"};
inline constexpr std::array<const char*, 3> ITEM_STATUS_OPTIONS = {"draft", "checking", "approved"};

inline constexpr const char* BULK_FABRIC_BOM_VERSION = "BULK";
inline constexpr const char* BULK_TRIMS_BOM_VERSION = "BULK-TRIMS";

bool is_bom_item_field(std::string_view key);

// A new record: the 58 fields, empty except item_type "Other" and status "draft".
Record default_bom_item_payload();
// The 58 fields and the nine computed ones as text; nothing for a non-map.
std::optional<Record> normalize_bom_item_payload(const Json& payload);
// The same from a payload given up: its texts are moved, not copied.
std::optional<Record> normalize_bom_item_payload(Json&& payload);

// The source payload object of a source_payload_json text; empty for anything else.
Record load_bom_source_payload(std::string_view text);
// The payload written back as JSON text with non-ASCII characters as they are.
std::string dump_bom_source_payload(const Json& payload);

std::string bom_sub_code_token(std::string_view value);
std::string build_bom_sub_code(std::string_view item_code, std::string_view value);
std::string normalize_trim_size_option(std::string_view value);

struct BomTrimSizeSubCodeRow {
    std::string trim_size;
    std::string sub_code;
    bool operator==(const BomTrimSizeSubCodeRow&) const = default;
};
struct BomColorRow {
    std::string color;
    std::string color_code;
    std::string sub_code;
    bool operator==(const BomColorRow&) const = default;
};
struct BomConsumptionRow {
    std::string version_type = "costing";
    std::string style_code;
    std::string consumption;
    bool operator==(const BomConsumptionRow&) const = default;
};
std::vector<BomTrimSizeSubCodeRow> bom_trim_size_rows_from_payload(const Record& record);
std::vector<BomColorRow> bom_color_rows_from_payload(const Record& record);
std::vector<BomConsumptionRow> bom_item_consumption_rows_from_payload(const Record& record);

// Number text: "12" -> "12.0", "1e3" -> "1000.0", "1e-05"; other text unchanged.
std::string safe_float_text(const Json& value);
std::string safe_float_text(std::string_view text);
inline std::string safe_float_text(const std::string& text) { return safe_float_text(std::string_view(text)); }
inline std::string safe_float_text(const char* text) { return safe_float_text(std::string_view(text)); }
// The first number run of the text, commas removed ("2,50.5 m" -> 250.5); 0 for none.
double safe_float_value(const Json& value);
double safe_float_value(std::string_view text);
inline double safe_float_value(const std::string& text) { return safe_float_value(std::string_view(text)); }
inline double safe_float_value(const char* text) { return safe_float_value(std::string_view(text)); }
// Rounded to four decimals without trailing zeros; whole numbers without a point.
std::string format_metric_text(double number);
std::string format_metric_with_uom(double number, std::string_view unit);

std::string bom_now_text();
// One line "[time] message" in bom_debug.log of the debug folder; failures ignored.
void append_bom_debug_log(std::string_view message);

// The label a message names a field by ("item_code" -> "Item Code").
std::string bom_field_label(std::string_view key);

}  // namespace moravel::domain::bom
