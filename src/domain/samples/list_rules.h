#pragma once
// The Samples list's rules without its screen: fields, the filters (the
// request-month range among them), hide-done, row tags and the total.
#include "core/display.h"
#include "core/record.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::samples {

inline constexpr const char* SAMPLES_ALL_FIELD = "__all__";
inline constexpr const char* SAMPLES_MONTH_RANGE_FIELD = "request_number";

inline constexpr std::array<const char*, 30> SAMPLES_TREE_COLUMNS = {
    "select_flag", "created_at", "request_number", "buyer", "style", "parent_summary", "season", "ihd",
    "ex_fty_date_plan", "description", "pic_summary", "material_date", "deadline", "sample_type", "sample_quality",
    "color", "size", "quantity", "total_quantity", "cutting_date", "sewing_date", "finishing_date", "sending_date",
    "product_status", "fit_evals_status", "upload_comment_date", "buyer_comment_date", "updated_at", "latest_user",
    "remark"};

inline constexpr std::array<const char*, 33> SAMPLES_SORT_KEY_OPTIONS = {
    "pic_summary", "created_at", "request_number", "buyer", "style", "parent_summary", "season", "ihd",
    "ex_fty_date_plan", "description", "mr_pic", "pattern_pic", "sewer_pic", "ie_pic", "material_date", "deadline",
    "sample_type", "sample_quality", "color", "size", "quantity", "total_quantity", "cutting_date", "sewing_date",
    "finishing_date", "sending_date", "product_status", "fit_evals_status", "upload_comment_date",
    "buyer_comment_date", "updated_at", "latest_user", "remark"};

inline constexpr std::array<const char*, 33> SAMPLES_FILTER_FIELD_OPTIONS = {
    "__all__", "pic_summary", "request_number", "buyer", "style", "parent_summary", "season", "ihd",
    "ex_fty_date_plan", "description", "mr_pic", "pattern_pic", "sewer_pic", "ie_pic", "sample_type",
    "sample_quality", "color", "size", "quantity", "total_quantity", "fit_evals_status", "remark", "created_at",
    "material_date", "deadline", "cutting_date", "sewing_date", "finishing_date", "sending_date", "product_status",
    "upload_comment_date", "buyer_comment_date", "updated_at"};

inline constexpr std::array<const char*, 12> SAMPLES_DATE_FILTER_FIELDS = {
    "ihd", "deadline", "created_at", "updated_at", "sewing_date", "cutting_date", "sending_date", "material_date",
    "finishing_date", "ex_fty_date_plan", "buyer_comment_date", "upload_comment_date"};

// The fields "All" searches.
inline constexpr std::array<const char*, 35> SAMPLES_COLUMNS = {
    "created_at", "request_number", "buyer", "style", "parent_summary", "baby_styles", "season", "ihd",
    "ex_fty_date_plan", "image", "description", "mr_pic", "pattern_pic", "sewer_pic", "ie_pic", "material_date",
    "deadline", "sample_type", "sample_quality", "color", "size", "quantity", "quantity_unit", "total_quantity",
    "cutting_date", "sewing_date", "finishing_date", "sending_date", "product_status", "fit_evals_status",
    "upload_comment_date", "buyer_comment_date", "updated_at", "latest_user", "remark"};

inline constexpr const char* SAMPLE_OVERDUE_BACKGROUND = "#fdeaea";
inline constexpr const char* SAMPLE_STATUS_DONE_BACKGROUND = "#fdf2cd";

bool is_samples_date_field(std::string_view field);

struct SampleFilter {
    std::string field = SAMPLES_ALL_FIELD;
    std::string query;
    std::string from;
    std::string to;
    bool operator==(const SampleFilter&) const = default;
};

// The filter of one committed row, or none when it is not active.
std::optional<SampleFilter> active_sample_filter(const SampleFilter& committed);
// The month rule of a request-number row: "from" becomes the first day of its
// month and "to" the last, as "%Y-%m-%d"; a text that is no date stays.
SampleFilter commit_sample_filter(SampleFilter typed);
// The month of the current request numbers, "202612" for December 2026.
std::string sample_request_month_of(const CalendarDate& date);
// The extra row a new list starts with: this month's requests.
SampleFilter default_sample_request_filter(const CalendarDate& today);

// The lower-cased text "All" searches in.
std::string sample_all_fields_text(const Record& row);
bool samples_row_matches_filter(const Record& row, const SampleFilter& filter);
bool samples_row_passes(const Record& row, const std::vector<SampleFilter>& filters, bool hide_done);

enum class SampleRowTag { none, overdue, done };
// Overdue wins over nothing, done over overdue (a done sample is never overdue).
SampleRowTag sample_row_tag(const Record& row, const CalendarDate& today);

// The quantity a row adds to the total: its total, else its quantity lines'.
double sample_row_total_quantity(const Record& row);

// What a list cell shows for a column.
std::string sample_cell_text(const Record& row, std::string_view column);

}  // namespace moravel::domain::samples
