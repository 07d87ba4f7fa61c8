#pragma once
// The images the tech-pack reader cuts from its pages: rendered at 180 dpi,
// white margins trimmed, written as PNG through a temporary file in the same
// folder, so that two reads of one style at once never leave half a file.
#include "docs/pdf/pdf_types.h"

#include <filesystem>
#include <string>

namespace moravel::docs::pdf {
class PdfDocument;
}

namespace moravel::readers::tech_pack {

inline constexpr double IMAGE_DPI = 180;
// Each image is rendered from the whole page's drawing, so a page placing
// thousands would take hours; a tech pack's busiest page places a few dozen.
inline constexpr std::size_t MAX_IMAGES_PER_PAGE = 200;

// AppError when page `page` (from 0) places more images than a read cuts.
void check_image_count(const docs::pdf::PdfDocument& pdf, int page);

// The smallest box holding every pixel that is not pure white, widened by
// `margin` pixels and clamped to the image; an all-white image comes back whole.
docs::pdf::RgbImage trim_white_space(const docs::pdf::RgbImage& image, int margin = 6);

// The area of `page` (from 0) rendered at 180 dpi, untrimmed, into `image`,
// whose pixel buffer is reused. AppError when the area lies wholly outside the
// page; PdfError from the platform.
void render_page_area(const docs::pdf::PdfDocument& pdf, int page, const docs::pdf::PdfBox& area,
                      docs::pdf::RgbImage& image);
// The same trimmed.
docs::pdf::RgbImage cut_page_area(const docs::pdf::PdfDocument& pdf, int page, const docs::pdf::PdfBox& area,
                                  int margin);

// A page's first picture as rendered for its BOM section, kept for the preview
// of that page, which cuts the same area with another margin: one rendering
// serves both.
struct PageRender {
    int page = -1;
    docs::pdf::PdfBox area{};
    docs::pdf::RgbImage image;  // untrimmed
};

// Creates the folder with its parents; AppError naming it when it cannot.
void ensure_image_folder(const std::filesystem::path& folder);
// AppError naming the file when its name is longer than the folder's file
// system allows.
void check_image_name(const std::filesystem::path& target);

// A PNG written under a fresh temporary name in `folder` (the caller places
// it with place_image_file or removes it). AppError when it cannot be written.
std::filesystem::path write_temp_png(const std::filesystem::path& folder, const docs::pdf::RgbImage& image);
// The same from PNG bytes already made (an image written under two names is encoded once).
std::filesystem::path write_temp_png(const std::filesystem::path& folder, const std::string& png);
// PNG bytes of the image; AppError when it has no pixels.
std::string encode_png(const docs::pdf::RgbImage& image);
// Renames `temp` over `target` (replacing it at once); false with nothing
// changed when the file system refuses.
bool place_image_file(const std::filesystem::path& temp, const std::filesystem::path& target);
// Whether `target` is a regular file (not a link) holding exactly `png`. A
// read of a tech pack read before then leaves its image files as they are:
// replacing a file by an equal one costs the file system far more than the
// image cost to make.
bool holds_png(const std::filesystem::path& target, const std::string& png);
// write_temp_png and place_image_file in one, or nothing when the target
// already holds the bytes; AppError when it cannot.
void write_png(const std::filesystem::path& target, const docs::pdf::RgbImage& image);
void write_png(const std::filesystem::path& target, const std::string& png);

}  // namespace moravel::readers::tech_pack
