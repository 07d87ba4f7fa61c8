#pragma once
// The sample request cover page: the project's own template (built here),
// the rules that fill it from a sample record, and the unit conversions
// from column widths and row heights to pixels that its renderers share.
// Nothing here reads a source: the caller gathers the brand, gender, stage,
// season and the local picture files first.
#include "core/record.h"
#include "docs/xlsx/workbook.h"
#include "domain/samples/editor.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::domain::samples {

inline constexpr const char* SAMPLE_COVER_ASSETS_SETTING = "sample_cover_page_assets";
inline constexpr const char* SAMPLE_COVER_DEFAULT_BUYER = "Duvidu";
inline constexpr const char* SAMPLE_COVER_TEMPLATE_FILENAME = "sample_cover_page_template.xlsx";
inline constexpr const char* SAMPLE_COVER_NO_TEMPLATE = "Sample Request template was not configured on the server.";
inline constexpr int SAMPLE_COVER_LAST_FORM_ROW = 42;
inline constexpr int SAMPLE_COVER_ITEM_FIRST_ROW = 9;
inline constexpr int SAMPLE_COVER_ITEM_ROWS = 11;
inline constexpr const char* SAMPLE_COVER_TICK_FILL = "FFF200";

// Width in characters (0 or none: 8.43) to pixels: w x 7 + 5, halves to even, at least 12.
int sample_cover_page_column_width_pixels(std::optional<double> width);
// Height in points (0 or none: 15) to pixels: h x 96 / 72, halves to even, at least 12.
int sample_cover_page_row_height_pixels(std::optional<double> height);

// The template: A to J, 42 rows, the labels, B9:E20 unmerged.
docs::Workbook build_sample_cover_template_workbook();
// Written beside the target and renamed over it; returns the target.
std::filesystem::path write_sample_cover_template(const std::filesystem::path& target);

// {"template_url": "", "logo_by_buyer": {}}: the template is the built-in one
// and no buyer's logo is shipped.
Record default_sample_cover_page_assets();
// The defaults overlaid key by key with a stored map (a stored logo map
// overlays the default one entry by entry); a stored value that is no map gives the defaults.
Record overlay_sample_cover_page_assets(const Json& stored);
// The logo reference of a buyer: its entry, else the default buyer's, else "".
std::string sample_cover_logo_reference(const Record& assets, std::string_view buyer);

// The assets after a claim of a buyer's logo address: the address goes in
// only while that buyer ("Duvidu" when none) has none; other keys are carried
// along. Throws AppError for an address that is not http(s).
struct SampleCoverLogoClaim {
    Record assets;
    bool changed = false;
};
SampleCoverLogoClaim claim_sample_cover_logo(const Json& stored, std::string_view buyer, const std::string& logo_url);

// (brand, gender label) of the style's prefix in the collection registry rows
// (active or not); both empty without a matching row.
std::pair<std::string, std::string> sample_cover_collection_info(const Json& registry_rows, std::string_view style_code);
// The stage: none without a tech-pack row; else the first non-empty of the
// row's stage, its overview's stage and sample type, the record's sample type.
std::string sample_cover_stage(const Record* tech_pack_row, const Record& sample);
// The request date cell's text: "8/5/2026\n2:07:09 PM", "8/5/2026", or the text as it stands.
std::string format_sample_cover_request_date(std::string_view created_at);
// "T" as a blank, cut at the first "+", trimmed.
std::string clean_sample_cover_date_text(std::string_view text);

struct SampleCoverItem {
    std::string style;
    std::string color;
    std::string size;
    std::string quantity;
    bool operator==(const SampleCoverItem&) const = default;
};
// One entry at least; the total of the quantities ("" when none holds a number).
std::pair<std::vector<SampleCoverItem>, std::string> build_sample_cover_page_items(const Record& sample,
                                                                                   std::string_view style_code);

// What the fill takes besides the record, gathered by the caller.
struct SampleCoverValues {
    std::string brand;
    std::string gender;
    std::string stage;
    std::string season;  // the style's season display when the record has none
    std::optional<std::filesystem::path> style_image;
    std::optional<std::filesystem::path> logo;
};

struct SampleCoverFillResult {
    // Pictures that could not be read: their places stay empty.
    std::vector<std::string> unreadable_pictures;
};

// Fills the first sheet of the template in place. Record text goes into
// string cells. Twelve items or more insert rows before the material block.
SampleCoverFillResult fill_sample_cover_workbook(docs::Workbook& workbook, const Record& sample,
                                                 std::string_view style_code, const SampleCoverValues& values);

// Reads the template, fills it and writes it beside the target, renamed over
// it. WorkbookError (with the reader's reason) for a template that cannot be read.
SampleCoverFillResult build_sample_cover_page_file(const Record& sample, std::string_view style_code,
                                                   const SampleCoverValues& values,
                                                   const std::filesystem::path& template_path,
                                                   const std::filesystem::path& save_path);

// "SAMPLE_REQUEST_{style}_{number or stamp}.pdf", keeping only letters,
// digits, blanks, '-', '_' and '.' of the values.
std::string sample_cover_print_file_name(std::string_view style_code, std::string_view request_number,
                                         std::string_view stamp);

// The record the cover page is drawn from while the editor is open: the
// source record (empty for a new one) with the dialog's fields laid over it,
// and the main style code ("" when no style is chosen or typed).
std::pair<Record, std::string> build_sample_cover_snapshot(const SampleEditorValues& values, const Record& source,
                                                           const std::vector<SampleStyleOption>& options,
                                                           std::string_view dialog_image, std::string_view now);

}  // namespace moravel::domain::samples
