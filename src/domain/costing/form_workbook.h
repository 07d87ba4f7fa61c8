#pragma once
// The costing form workbook: the clean template the client builds itself,
// the shared template (an address in the app setting, fetched once into a
// cache), and a costing form filled cell by cell into the template.
#include "core/record.h"
#include "docs/xlsx/workbook.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace moravel::domain::costing {

inline constexpr const char* COSTING_FORM_SHEET_TITLE = "Costing Form";
inline constexpr const char* COSTING_MONEY_FORMAT = "$#,##0.00";
inline constexpr const char* COSTING_PERCENT_FORMAT = "0.00%";
// A template download larger than this is refused.
inline constexpr std::uint64_t COSTING_TEMPLATE_MAX_BYTES = 32ull << 20;
inline constexpr int COSTING_PHOTO_WIDTH = 294;
inline constexpr int COSTING_PHOTO_HEIGHT = 400;
inline constexpr double COSTING_TEMPLATE_DOWNLOAD_SECONDS = 20;

// The data folder's "costing_form_assets".
std::filesystem::path costing_form_asset_dir();

docs::Workbook build_clean_costing_form_template_workbook();
// Writes the clean template (its folder created) and returns the path.
std::filesystem::path build_clean_costing_form_template(const std::filesystem::path& target);

// The address with its path, query and fragment percent-encoded as UTF-8;
// scheme and host kept. Empty for a text that is no http(s) address.
std::string encode_costing_template_url(std::string_view address);
// SHA-1 of the trimmed address, then the extension of its path (else `fallback`).
std::string costing_template_cache_name(std::string_view address, std::string_view fallback = ".xlsx");



// A local picture file for an image field (a path, or an address fetched into a cache).
using CostingPhotoResolver = std::function<std::optional<std::filesystem::path>(std::string_view)>;

// Fills the first (active) sheet of a template with the form. Throws
// WorkbookError when a cell cannot take its value.
void fill_costing_form_workbook(docs::Workbook& workbook, const Record& form, const CostingPhotoResolver& photo = {});

// Reads the template, fills it and writes it beside the target, renamed over it.
std::filesystem::path build_costing_form_file(const Record& form, const std::filesystem::path& template_path,
                                              const std::filesystem::path& target,
                                              const CostingPhotoResolver& photo = {});

// "{style}_costing_form.xlsx" ("costing" without a style), keeping only the
// characters a proposed file name may hold.
std::string costing_form_file_name(const Record& form);

}  // namespace moravel::domain::costing
