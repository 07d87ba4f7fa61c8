#pragma once
// The costing form of one style and option: the record and its lines, the
// fixed choice lists, the normalisers, the number routines every costing
// figure goes through, the identity of a line, the usage-scope rule of the
// actual lines, and the resolvers of a new form's season and picture.
#include "core/record.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::domain::costing {

using Records = std::vector<Record>;

inline constexpr const char* COSTING_FORM_RECORDS_KEY = "costing_form_records";
inline constexpr const char* COSTING_FORM_ASSETS_KEY = "costing_form_assets";
inline constexpr const char* COSTING_FORM_TEMPLATE_BUCKET = "costing-form-assets";
inline constexpr const char* COSTING_FORM_TEMPLATE_FILENAME = "ORLAN_COSTING_FORM_TEMPLATE.xlsx";

inline constexpr std::array<const char*, 3> COSTING_FORM_LOGISTICS_DEFAULTS = {"Duty Rate", "Exim", "LA warehouse"};
inline constexpr std::array<const char*, 4> COSTING_FORM_LABOUR_DEFAULTS = {"Sewing Labor", "Printing", "Washing",
                                                                           "Transfer"};
inline constexpr std::array<const char*, 5> COSTING_FORM_OPTION_VALUES = {"1", "2", "3", "4", "5"};
inline constexpr std::array<const char*, 3> COSTING_FORM_COST_UNIT_OPTIONS = {"%", "USD", "VND"};
inline constexpr std::array<const char*, 2> COSTING_FORM_CURRENCY_OPTIONS = {"USD", "VND"};
inline constexpr std::array<const char*, 12> COSTING_FORM_UOM_OPTIONS = {"EA", "SET",  "CONE", "MM", "CM", "M",
                                                                         "INCH", "YARD", "G",   "KG", "LB", "OZ"};
inline constexpr std::array<const char*, 8> COSTING_FORM_USAGE_SCOPE_OPTIONS = {
    "All", "By Color", "By Size", "By PO", "By PO + Color", "By Destination", "By Factory", "Manual"};
inline constexpr std::array<const char*, 6> COSTING_FORM_LINE_TYPE_OPTIONS = {"Fabric",  "Trims", "Label",
                                                                              "Packaging", "Artwork", "Other"};

// The scalar fields of a form, in record order (the line lists sit between
// `image_path` and the time stamps).
inline constexpr std::array<const char*, 19> COSTING_FORM_HEADER_FIELDS = {
    "style_code",   "season",        "season_year",     "option",           "option_name",
    "status",       "qty",           "offer_date",      "confirm_date",     "buyer_target",
    "buyer_confirm", "approved_by",  "approved_date",   "source",           "source_workbook",
    "source_sheet", "source_row_number", "item_type_for_freight", "image_path"};
inline constexpr std::array<const char*, 4> COSTING_FORM_LINE_LISTS = {"material_lines", "actual_lines",
                                                                       "logistics_lines", "labour_lines"};
inline constexpr std::array<const char*, 13> COSTING_FORM_LINE_FIELDS = {
    "item_code", "name", "type", "section", "color", "consumption", "uom",
    "loss_percent", "price", "currency", "cost", "note", "usage_scope"};
inline constexpr std::array<const char*, 5> COSTING_CHARGE_LINE_FIELDS = {"name", "costing_value", "actual_value",
                                                                          "unit", "note"};

// The stable id a stored line carries; the record's own normaliser drops it.
inline constexpr const char* COSTING_FORM_LINE_ID_KEY = "line_id";

Record default_costing_form_record(const Json& style_code = "");
Record normalize_costing_form_line(const Json& payload);
// A logistics or labour line; a labour line's empty unit becomes "USD".
Record normalize_costing_charge_line(const Json& payload, bool labour);
Record normalize_costing_form_record(const Json& payload, const Json& style_code = "");
Record default_costing_form_assets();

std::string _costing_form_now_text();

double _costing_safe_float(const Json& value);
double _costing_percent_float(const Json& value);
std::string _costing_format_number(double value);
double _costing_line_cost(const Json& line);
// The same for a line normalize_costing_form_line already gave.
double costing_normalised_line_cost(const Record& line);
double _costing_charge_value(const Json& line, double base_value = 0.0, std::string_view value_key = "costing_value");

// Not empty and not the missing-value mark.
bool _costing_form_has_real_value(const Json& value, std::string_view missing_mark = "-");

// What the season resolver looks through besides the given maps: the costing
// rows (each followed by its variants) and the tech-pack list rows.
struct CostingFormSeasonSources {
    const Records* costing_items = nullptr;
    const Records* tech_pack_rows = nullptr;
};
// (season, season year) of a style.
std::pair<std::string, std::string> _costing_form_resolve_season_fields(const CostingFormSeasonSources& sources,
                                                                        const Json& style_code,
                                                                        const std::vector<Json>& given = {});
std::string _costing_form_image_path_from_source(const Json& source);

// ["code", item code, colour, ""] or ["fallback", name, type, colour].
Json _costing_form_line_match_key(const Json& line);
// The last three parts are all empty.
bool costing_form_line_key_is_blank(const Json& key);

Json _sync_costing_form_actual_scope_from_materials(const Json& material_lines, const Json& actual_lines);
Record _sync_costing_form_record_actual_scope_from_materials(const Json& record);

// The record as the form store keeps it: normalised with its own style code,
// the scope rule applied, and every line keeping the `line_id` it came with.
Record normalize_stored_costing_form_record(const Json& payload);

// Option as a form's identity reads it: trimmed text, "1" when empty.
std::string costing_form_option_key(const Json& record);

}  // namespace moravel::domain::costing
