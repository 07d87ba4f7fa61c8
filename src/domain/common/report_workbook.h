#pragma once
// The report workbook: one sheet, bold labels on a light-blue fill in row 1,
// one row per report row, pictures in the image fields, frozen header row,
// an auto-filter and widths fitted to the texts.
#include "core/record.h"
#include "core/task_runner.h"
#include "docs/image/scaled_picture.h"
#include "docs/xlsx/workbook.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain {

inline constexpr int REPORT_IMAGE_MAX_PX = 110;
// Pictures larger than this are refused before they are decoded.
inline constexpr std::int64_t REPORT_IMAGE_MAX_PIXELS = docs::SCALED_PICTURE_MAX_PIXELS;
inline constexpr double REPORT_MAX_COLUMN_WIDTH = 60.0;

// A local file for an image value (a path, or a URL fetched into a cache).
using ReportImageResolver = std::function<std::optional<std::filesystem::path>(std::string_view)>;

bool report_field_supports_embedded_image(std::string_view field_key);
// The picture candidates of an image field's value, in order.
std::vector<std::string> report_image_candidates(std::string_view field_key, const Json& value);

// The picture helpers live with the other image helpers of docs.
using docs::ScaledPicture;
inline std::optional<ScaledPicture> scaled_report_picture(const std::filesystem::path& file,
                                                          int max_width = REPORT_IMAGE_MAX_PX,
                                                          int max_height = REPORT_IMAGE_MAX_PX) {
    return docs::scaled_report_picture(file, max_width, max_height);
}

// scaled_report_picture of each file, decoded on this thread and free workers
// of `pool` (this thread alone without one); a file whose path, time and size
// are unchanged since an earlier call is not decoded again.
std::vector<std::optional<ScaledPicture>> scaled_report_pictures(const std::vector<std::filesystem::path>& files,
                                                                 int max_width = REPORT_IMAGE_MAX_PX,
                                                                 int max_height = REPORT_IMAGE_MAX_PX,
                                                                 TaskRunner* pool = nullptr);

// Characters of a text (code points), as a column width counts them.
std::size_t text_width_chars(std::string_view text);

// The workbook of report rows: `field_keys` name the columns and `headers`
// label them. Without a resolver no picture is embedded. The pictures are
// decoded with the help of `pool` (the application's runner) when given.
docs::Workbook build_report_workbook(const std::vector<Record>& report_rows, const std::vector<std::string>& field_keys,
                                     const std::vector<std::string>& headers, const std::string& sheet_title,
                                     const ReportImageResolver& resolve_image = {}, TaskRunner* pool = nullptr);
// Built and written beside the target, then renamed over it.
void write_report_workbook(const std::filesystem::path& save_path, const std::vector<Record>& report_rows,
                           const std::vector<std::string>& field_keys, const std::vector<std::string>& headers,
                           const std::string& sheet_title, const ReportImageResolver& resolve_image = {},
                           TaskRunner* pool = nullptr);

// "{name}_{YYYYMMDDHHMM}.xlsx", keeping only letters, digits, blanks, '-', '_' and '.' of the name.
std::string report_file_name(std::string_view name, std::string_view stamp12);

}  // namespace moravel::domain
