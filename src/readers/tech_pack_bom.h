#pragma once
// The BOM pages of a tech pack: one section per page that names its
// "Model Name BOM", one item per "Component:" block, and the section's and
// items' pictures cut from the page.
#include "core/record.h"
#include "docs/pdf/pdf_types.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::docs::pdf {
class PdfDocument;
}

namespace moravel::readers {

namespace tech_pack {
struct PageRender;
}

// The BOM section of page `page_index` (from 0) with cleaned text `compact`
// (tech_pack::compact_text), or none when the page is no BOM page. Images go
// to `preview_dir` when one is given; with `first_picture`, the page's first
// picture is left there untrimmed as well. Errors of rendering and writing
// images reach the caller.
std::optional<Record> parse_bom_page(const docs::pdf::PdfDocument& pdf, int page_index, std::string_view compact,
                                     const std::vector<std::string>& known_colorways, const std::string& style_code,
                                     const std::optional<std::filesystem::path>& preview_dir,
                                     tech_pack::PageRender* first_picture = nullptr);

// Steps of the page reader worth checking on their own.
std::string bom_section_name(std::string_view compact_text);  // "" when the page is no BOM page
std::string bom_section_token(std::string_view section);     // "Fabrics & Trims" -> "FABRICS_TRIMS"
std::vector<std::string> split_bom_item_blocks(std::string_view compact_text);
Record parse_general_bom_item(std::string_view block);
Record parse_label_bom_item(std::string_view block);
Record parse_artwork_bom_item(std::string_view block);
std::vector<double> find_bom_item_anchor_tops(const std::vector<docs::pdf::PdfWord>& words);
// The item (from 1) an image at `top` belongs to, or 0 for none.
std::size_t match_bom_image_to_item_index(double top, const std::vector<double>& anchor_tops);
std::string slugify_preview_fragment(const Record& item, std::size_t item_index);
std::string bom_raw_image_name(const std::string& style_code, const std::string& token, int page_number,
                               std::size_t image_index, const docs::pdf::PdfBox& box);

}  // namespace moravel::readers
