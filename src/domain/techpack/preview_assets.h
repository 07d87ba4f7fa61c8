#pragma once
// Small helpers that the tech-pack list and the detail window share: a swatch
// colour for a colour name, the distinct preview images of a style (re-read
// from its source PDF when one is on disk), and the program name and gender
// where the overview does not state them. A row here is the map form of a
// list row (`tech_pack_row_json`) or the detail window's copy of it.
#include "core/record.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::techpack {

// A local file for a stored reference, or none. The client passes its image
// resolver (which fetches http(s) references into the capped image cache);
// without one only existing local files resolve.
using TechPackFileResolver = std::function<std::optional<std::filesystem::path>(std::string_view)>;

// Near-duplicate previews differ by less than this mean grey value on a 16x16 thumbnail.
inline constexpr double TECH_PACK_PREVIEW_DUPLICATE_LIMIT = 1.0;
inline constexpr int TECH_PACK_PREVIEW_THUMB_SIZE = 16;

// "#" and six hex digits: the first of red, white, black, blue and green whose
// word the upper-cased "{color_name} {colorway}" contains; light grey otherwise.
std::string tech_pack_preview_swatch_color(std::string_view color_name, std::string_view colorway);

// The first of the row's `source_files` that resolves to an existing file
// ending in ".pdf" (any case); none without such a file.
std::optional<std::filesystem::path> resolve_tech_pack_source_pdf_path(const Record& row,
                                                                       const TechPackFileResolver& resolve = {});

// The paths from the last to the first, unresolvable ones dropped and
// near-duplicate pictures dropped; a file that is no readable picture stays.
std::vector<std::string> get_unique_tech_pack_preview_images(const std::vector<std::string>& image_paths,
                                                             const TechPackFileResolver& resolve = {});

// runtime download-tool data folder / "previews"
std::filesystem::path tech_pack_preview_dir();

// Re-reads the row's source PDF into `preview_dir` and gives its distinct
// previews, setting the row's `preview_images` and `image_path` when there are
// any. Without a readable source PDF: the distinct previews of the row's own
// list, row unchanged. Reads a PDF: call it off the user-interface thread.
std::vector<std::string> refresh_tech_pack_preview_assets(Record& row, const TechPackFileResolver& resolve = {},
                                                          const std::optional<std::filesystem::path>& preview_dir = {});

std::string infer_tech_pack_program_name(const Record& row, const Json& overview_data);
std::string infer_tech_pack_gender(const Record& row, const Json& overview_data);

}  // namespace moravel::domain::techpack
