#pragma once
// The tech-pack reader: one tech-pack PDF of the buyer's PLM export in, the
// parts of a TechPackRecord out (23 keys), or a TechPackParseError whose text
// is for the user. No state between calls; any thread. Its only side effect
// is PNG images in the preview folder the caller names.
#include "core/errors.h"
#include "core/record.h"
#include "docs/pdf/pdf_types.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::readers {

class TechPackParseError : public AppError {
public:
    using AppError::AppError;
};
// A file that opens as a PDF but holds no page: most often one cut short,
// which the PDF library's repair leaves empty.
class TechPackNoPagesError : public TechPackParseError {
public:
    using TechPackParseError::TechPackParseError;
};

// Reads the file at `pdf_path`. With `preview_dir`, the preview images of the
// first pages and the BOM images are written there; without it nothing is
// written and every image path is empty. PdfError (a file that cannot be read)
// and AppError (an image that cannot be cut or written) reach the caller.
Record parse_tech_pack_pdf(const std::string& pdf_path, const std::optional<std::filesystem::path>& preview_dir);

// Steps of the reading that are worth checking on their own.
struct WordBand {
    double x0_min, x0_max, top_min, top_max;  // inclusive, PDF points
};
// The words inside the band, joined with blanks in text-flow order.
std::string join_band_words(const std::vector<docs::pdf::PdfWord>& words, const WordBand& band);
// The text after `label` in that joined line ("" when the band holds no word).
std::string extract_row_value(const std::vector<docs::pdf::PdfWord>& words, const WordBand& band,
                              std::string_view label);
// Words sorted by top, then x0; a word joins the line when its top is within
// `tolerance` of the word before it.
std::vector<std::vector<docs::pdf::PdfWord>> group_words_by_line(std::vector<docs::pdf::PdfWord> words,
                                                                 double tolerance);
// The 17 keys of TechPackOverviewData from page 1's raw text and words (text-flow order).
Record parse_overview_page(std::string_view page_text, const std::vector<docs::pdf::PdfWord>& words);
Json parse_overview_colors(const std::vector<docs::pdf::PdfWord>& words);
Json parse_design_intent_page(std::string_view page_text);  // rows of {details}
std::optional<Record> parse_construction_page(std::string_view compact_text);
std::optional<Record> parse_standard_page(std::string_view compact_text);
// The style code from page 1's text, else from the file name; "" when neither gives one.
std::string extract_style_code(std::string_view page_one_text, std::string_view file_name);

}  // namespace moravel::readers
