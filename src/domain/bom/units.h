#pragma once
// The small rules of BOM items about styles, garment sizes, units, sewing
// thread and trim sizes, and the trim sizes the item editor offers a style.
#include "core/record.h"

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::domain::bom {

inline constexpr std::array<const char*, 3> PIECE_UOM_OPTIONS = {"EA", "SET", "CONE"};
inline constexpr std::array<const char*, 5> LENGTH_UOM_OPTIONS = {"MM", "CM", "M", "INCH", "YARD"};
inline constexpr std::array<const char*, 4> WEIGHT_UOM_OPTIONS = {"G", "KG", "LB", "OZ"};
inline constexpr std::array<const char*, 2> BOM_CURRENCY_OPTIONS = {"USD", "VND"};
inline constexpr std::array<const char*, 3> BOM_CHARGE_UNIT_OPTIONS = {"%", "USD", "VND"};
inline constexpr std::array<const char*, 3> LEAD_TIME_UNIT_OPTIONS = {"DAY", "WEEK", "MONTH"};
// The piece, length and weight units in that order.
std::vector<std::string> purchase_uom_list();

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 13> BOM_SIZE_ALIASES = {{
    {"1XL", "1X"}, {"2XL", "2X"}, {"3XL", "3X"}, {"XXL", "2XL"}, {"XXXL", "3XL"}, {"PETXS", "PXS"},
    {"PETSM", "PS"}, {"PETS", "PS"}, {"PETMD", "PM"}, {"PETM", "PM"}, {"PETLG", "PL"}, {"PETL", "PL"},
    {"PETXL", "PXL"}}};
inline constexpr std::array<const char*, 15> BOM_GARMENT_SIZE_CODES = {
    "XS", "S", "M", "L", "XL", "2XL", "3XL", "1X", "2X", "3X", "PXS", "PS", "PM", "PL", "PXL"};
inline constexpr std::array<const char*, 16> DEFAULT_TRIM_SIZE_OPTIONS = {
    "ALL", "XXS", "XS", "S", "M", "L", "XL", "XXL", "3XL", "4XL", "5XL", "PXS", "PS", "PM", "PL", "PXL"};

std::vector<std::string> bom_style_codes_for_row(const Json& row);

// Trimmed, upper case, blanks removed, one alias applied (" xxl " -> "2XL", "2 XL" -> "2X").
std::string bom_normalize_size_code(std::string_view value);
// The garment size of a size-specific item, else "".
std::string bom_row_specific_size_code(const Record& row);

bool is_thread_bom_row(const Record& row);
double thread_cone_length_meters(const Record& row);
long long thread_required_cones_from_meters(double required_meters, const Record& row);

// "0.25 YD" -> ("0.25", "YD"); "approx 2 m" -> ("", "approx 2 m").
std::pair<std::string, std::string> parse_qty_and_uom(std::string_view value);
// "57/58 inch" -> ("57/58", "INCH"); "150cm" -> ("150cm", "").
std::pair<std::string, std::string> split_measurement_and_unit(std::string_view value);

std::vector<std::string> purchase_uom_options(std::string_view current);

std::vector<std::string> default_trim_size_options(std::string_view current);
bool is_valid_trim_size_option(std::string_view value);
// The value as a size code, then trim-size text; appended when valid and new.
void bom_add_trim_size_option(std::vector<std::string>& options, std::string_view value);
std::vector<std::string> bom_trim_size_tokens_from_range(std::string_view value);

// What the sizes of a style's purchase orders are gathered from.
struct BomOrderSizeSources {
    std::vector<Record> order_versions;  // the stored versions held in memory
    std::vector<Record> all_orders;      // the per-style rows held in memory
    // The stored order records, read only when both lists are empty; may throw.
    std::function<std::vector<Record>()> fetch_order_records;
    // Approved-order demand per style: style -> {"by_size": {size: qty}}; may throw.
    std::function<Json()> requirement_summary;
};
std::vector<std::string> bom_purchase_order_size_options_for_style(const BomOrderSizeSources& sources,
                                                                    std::string_view style_code);

struct BomTrimSizeSources {
    std::function<std::vector<std::string>()> size_code_library;  // may throw
    std::vector<Record> tech_pack_records;
    BomOrderSizeSources orders;
};
// "ALL" first, then the sizes in size order.
std::vector<std::string> get_bom_trim_size_options(const BomTrimSizeSources& sources, std::string_view style_code,
                                                   std::string_view current);

}  // namespace moravel::domain::bom
