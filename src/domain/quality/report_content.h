#pragma once
// An inspection's report: its keys and defaults, the 27 bilingual check
// items, the defect result against the plan's acceptance number, the overall
// and record results, the title per inspection type and the library search
// by English or Vietnamese name. Plain functions over records.
#include "core/record.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::quality {

inline constexpr std::array<const char*, 27> QA_CHECK_ITEMS = {
    "Fabric / Vải",
    "Lining / Padding / Lót / Đệm",
    "Interlining / Keo",
    "Handfeel / Cảm giác tay",
    "Thread / Chỉ",
    "Button / Hook & Bar / Nút / Cúc cài",
    "Eyelet / Khoen / Lỗ cúc",
    "Embroidery / Thêu",
    "Print / In",
    "Badge / Huy hiệu / Logo",
    "Main Label / Nhãn chính",
    "Care Label / Nhãn phụ",
    "Content / Nội dung / Nhãn TP",
    "ID Label / Tem ID",
    "Hang Tag / Thẻ bài",
    "Price Ticket / Thẻ giá",
    "Tag Pin / Đạn nhựa",
    "Tissue Paper / Giấy chống ẩm",
    "Card Board / Lót thùng",
    "Clip / Kẹp",
    "Polybag / Túi bóng",
    "Polybag Sticker / Tem dán túi",
    "Hanger / Móc",
    "Carton Box / Tem dán thùng",
    "Main Mark / Đai thùng chính",
    "Side Mark / Đai thùng sườn",
    "Others / Khác",
};
// Items 1 to 14 stand in the first column, the rest in the second.
inline constexpr std::size_t QA_CHECK_ITEMS_FIRST_COLUMN = 14;
inline constexpr std::array<const char*, 3> QA_CHECK_STATUSES = {"Accept", "Reject", "N/A"};
inline constexpr std::array<const char*, 3> QA_DEFECT_TYPES = {"Critical", "Major", "Minor"};
// The choice of every image selection: name and patterns.
inline constexpr std::array<std::pair<const char*, const char*>, 2> IMAGE_FILE_TYPES = {{
    {"Image files", "*.png *.jpg *.jpeg *.bmp *.gif *.webp"},
    {"All files", "*.*"},
}};
// The keys a save of the report writes.
inline constexpr std::array<const char*, 14> QA_REPORT_KEYS = {
    "audit_date",         "inspector",      "check_items",       "measurement_images", "measurement_qty",
    "measurement_oot",    "measurement_allowed", "measurement_result", "defects",       "workmanship_result",
    "packing_result",     "overall_result", "corrective_action", "updated_at"};

// The text before the first "/", trimmed and case-folded.
std::string _check_item_key(std::string_view label);
// The 27 items in table order with the status stored under each item's match
// key (the later of two stored keys of one item wins); anything else dropped.
Record _normalized_checks(const Json& value);

// Who and when a new report is filled for.
struct ReportDefaults {
    std::string today;  // "YYYY-MM-DD"
    std::string user_display_name;
    std::string user_email;
};
// The stored report with every missing key at its default; keys present stay,
// but the check items are always rebuilt and defects that are not maps dropped.
Record default_inspection_report(const Json& inspection, const ReportDefaults& defaults);

struct DefectTotals {
    long long critical = 0, major = 0, minor = 0;
    long long sum() const { return critical + major + minor; }
};
// "Pass" or "Fail" with the totals per type: Fail with any Critical, or more
// defects than `accept` (the acceptance number as stored).
std::pair<std::string, DefectTotals> calculate_defect_result(const Json& defects, const Json& accept);

// The overall result of a collection: the user's own choice when they made
// one; else Fail when any part fails, Pass when all four pass, else empty.
std::string collected_overall_result(std::string_view chosen, std::string_view workmanship,
                                     std::string_view measurement, std::string_view packing,
                                     std::string_view defect_result);
// Whether a stored overall result was the user's choice rather than the one
// its parts give.
bool overall_result_was_chosen(const Json& report, const Json& accept);

// "Pass", "Reject" or empty.
std::string inspection_record_result(std::string_view overall_result);
std::string inspection_report_title(std::string_view inspection_type);

// Trimmed, case-folded, accents removed, blanks collapsed ("đ" stays).
std::string _search_text(const Json& value);
// Copies of at most `limit` library rows, exact names first, then prefixes,
// then names that contain the query; "vi" searches the Vietnamese names.
std::vector<Record> search_defect_codes(const Json& value, const std::vector<Record>& defect_codes,
                                        std::string_view language, std::size_t limit = 20);
// The one row the text names; an empty text names none.
std::optional<Record> find_defect_library_match(const Json& value, const std::vector<Record>& defect_codes,
                                                std::string_view language);
// The English and the Vietnamese name, the non-empty ones, one per line.
std::string bilingual_defect_description(const Json& defect);

// A defect quantity as typed: a decimal number truncated, at least 1;
// nothing when it does not read as a number.
std::optional<long long> defect_qty_from_text(std::string_view text);

}  // namespace moravel::quality
