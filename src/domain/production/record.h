#pragma once
// The production order: one per style row of the latest purchase-order
// versions, rebuilt at every load; only what users change survives, as an
// overlay (overlays.h). Every value of an order is trimmed text: quantities as
// decimal text, dates as "YYYY-MM-DD" where the system derives them.
#include "core/record.h"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::domain::production {

// The 46 fields of an order, in order.
const std::vector<std::string>& PRODUCTION_ORDER_FIELDS();
const std::vector<std::string>& PRODUCTION_STATUS_OPTIONS();
inline constexpr const char* CARTON_DIMENSION_FULL = "60 x 48 x 25 (cm)";
inline constexpr const char* CARTON_DIMENSION_SMALL = "60 x 48 x 15 (cm)";
const std::vector<std::string>& PRODUCTION_CARTON_DIMENSION_OPTIONS();
// The keys of one ex-factory batch, in order, and the numeric ones; the
// fixed-size forms below take their sizes from these lists.
inline constexpr std::array PRODUCTION_EX_FACTORY_SCHEDULE_COLUMN_NAMES{
    std::string_view("batch_no"),   std::string_view("color"),        std::string_view("ex_fty_date_plan"),
    std::string_view("actual_ex_fty"), std::string_view("final_inspection_date"), std::string_view("ship_qty"),
    std::string_view("carton_qty"), std::string_view("odd_carton_qty"), std::string_view("cbm"),
    std::string_view("net_weight"), std::string_view("gross_weight")};
inline constexpr std::array PRODUCTION_EX_FACTORY_SCHEDULE_NUMERIC_NAMES{
    std::string_view("ship_qty"), std::string_view("carton_qty"), std::string_view("odd_carton_qty"),
    std::string_view("cbm"),      std::string_view("net_weight"), std::string_view("gross_weight")};
const std::vector<std::string>& PRODUCTION_EX_FACTORY_SCHEDULE_COLUMNS();
const std::vector<std::string>& PRODUCTION_EX_FACTORY_SCHEDULE_NUMERIC_KEYS();
// Shared by every order of one style and season.
const std::vector<std::string>& PRODUCTION_STYLE_SEASON_SHARED_KEYS();

struct ProductionFieldLabel {
    std::string key;
    std::string label;     // English, as the report's headings print it
    std::string text_key;  // empty: the English label shows in every language
};
const std::vector<ProductionFieldLabel>& PRODUCTION_FIELD_LABELS();
// The English label of a field, else the key itself.
std::string production_field_english_label(std::string_view key);
// What screens show: the text of the field's text key, else its English
// label, else the key.
std::string production_field_label(std::string_view key, const std::function<std::string(std::string_view)>& t);

// ---- number and date texts ----------------------------------------------------------
// Commas and "%" dropped; anything that does not read as a decimal is 0.
double production_float_value(const Json& value);
// A text's number as production_float_value reads a text value.
double production_float_of_text(std::string_view text);
// Four decimals at most, no trailing zeros, whole numbers without a point.
std::string production_format_number(double value);
// The value rounded for a number cell of a workbook.
double production_excel_number(const Json& value);
// "" for an empty value and for a text without digits that reads as 0.
std::string production_number_text(const Json& value);
// Trimmed text, "00:00:00" and "0" read as empty.
std::string production_date_text(const Json& value);
std::string production_text(const Json& value);
// A date from the forms the buyer's documents use; none for anything else.
std::optional<std::chrono::year_month_day> production_parse_date(std::string_view text);
std::string production_date_iso(const std::chrono::year_month_day& date);
// Of texts that start "YYYY-MM-DD", the latest (the first of equal ones);
// none of them: the last non-empty text.
std::string production_latest_date_text(const std::vector<std::string>& values);
std::string production_shipment_style_key(std::string_view value);
std::string production_shipment_color_key(std::string_view value);

// ---- the record -----------------------------------------------------------------------
Record default_production_order_payload();
// Nothing for a payload that is not a map.
std::optional<Record> normalize_production_order_row(const Json& payload);
std::vector<Record> normalize_production_rows(const Json& payload);
// The in-house date less 40 days, or "".
std::string production_ex_fty_plan_from_ihd(std::string_view ship_date);
void recalculate_production_balance(Record& row);
void recalculate_production_packing(Record& row);

// ---- ex-factory batches ---------------------------------------------------------------
Record normalize_production_ex_factory_batch(const Json& payload, int batch_no);
std::vector<Record> load_production_ex_factory_schedule(const Record& row);
std::string dump_production_ex_factory_schedule(const std::vector<Json>& rows);
// The same over rows held elsewhere, not copied.
std::string dump_production_ex_factory_schedule(const std::vector<const Json*>& rows);
// A batch as the stored texts of the batch columns after batch_no, in their order.
using ProductionBatchTexts = std::array<std::string, PRODUCTION_EX_FACTORY_SCHEDULE_COLUMN_NAMES.size() - 1>;
// The same over batches given as their stored texts (as the schedule reader makes them), taken as they are.
std::string dump_production_ex_factory_schedule(const std::vector<const ProductionBatchTexts*>& rows);
Record production_ex_factory_schedule_totals(const std::vector<Record>& rows);
void apply_production_ex_factory_schedule_totals(Record& row);
// The totals of a schedule text's figures (PRODUCTION_EX_FACTORY_SCHEDULE_NUMERIC_KEYS)
// as the above sets them; none when no batch holds anything or the text is no list.
using ProductionBatchFigures = std::array<double, PRODUCTION_EX_FACTORY_SCHEDULE_NUMERIC_NAMES.size()>;
std::optional<ProductionBatchFigures> production_ex_factory_schedule_figure_totals(std::string_view text);

// ---- values shared per style and season ----------------------------------------------
// (style code, season lower-cased with blanks collapsed); an empty style never shares.
using StyleSeasonKey = std::pair<std::string, std::string>;
StyleSeasonKey production_style_season_key(const Json& row);
// Whether the row's key is `key`; its season is read only for a row of the style.
bool production_row_of_style_season(const Json& row, const StyleSeasonKey& key);
// One text for a key ("" for an empty style): what a store indexes by.
std::string production_style_season_text(const StyleSeasonKey& key);
Record production_shared_fields_from_row(const Json& row);
// A new normalised order with the shared values (missing ones empty) and,
// when given, the update time; cartons recalculated.
Record apply_production_shared_fields(const Json& row, const Json& shared_values, std::string_view updated_at = {});

}  // namespace moravel::domain::production
