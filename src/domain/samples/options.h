#pragma once
// The choices the sample screens offer, built from the tech-pack rows and
// library (copies, or a store's rows read in place), the shared people lists and the loaded samples, and the
// picture that stands for a sample. Nothing reads a source here: the caller
// hands in what it took from the stores.
#include "core/record.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::samples {

using Records = std::vector<Record>;
// Rows held elsewhere (a store's snapshot), read without copies.
using RecordRefs = std::vector<const Record*>;

struct SampleStyleOption {
    std::string style_code;
    std::string style_name;
    std::string label;
    std::string image;
    std::string description;
    bool operator==(const SampleStyleOption&) const = default;
};

inline constexpr std::array<const char*, 15> SAMPLE_SIZE_OPTIONS = {
    "XS", "S", "M", "L", "XL", "2XL", "3XL", "1X", "2X", "3X", "PXS", "PS", "PM", "PL", "PXL"};
inline constexpr const char* SAMPLE_COLOR_AVAILABLE = "Available";

// From the tech-pack rows, else (when there are none) the library; the first
// entry of a style wins; sorted by the lower-cased label.
std::vector<SampleStyleOption> sample_style_option_rows(const Records& tech_pack_rows, const Records& library);
std::vector<SampleStyleOption> sample_style_option_rows(const RecordRefs& tech_pack_rows, const RecordRefs& library);
std::optional<SampleStyleOption> find_sample_style_option(const std::vector<SampleStyleOption>& options,
                                                          std::string_view style_code);

// Shared lists by group ("mr", "pattern", "sewer", "ie", "sample_type"): lists of names.
using SharedNameLists = std::map<std::string, std::vector<std::string>, std::less<>>;
// mr_pic, pattern_pic, sewer_pic, ie_pic -> names, each sorted case-insensitively.
std::map<std::string, std::vector<std::string>, std::less<>> sample_pic_options_by_role(const SharedNameLists& shared,
                                                                                        const Records& samples);
std::map<std::string, std::vector<std::string>, std::less<>> sample_pic_options_by_role(const SharedNameLists& shared,
                                                                                        const RecordRefs& samples);
// The people of the shared lists and those of the samples made apart (one
// with no samples, one with no shared lists), joined as made of both.
std::map<std::string, std::vector<std::string>, std::less<>> merge_sample_pic_options(
    std::map<std::string, std::vector<std::string>, std::less<>> first,
    const std::map<std::string, std::vector<std::string>, std::less<>>& then);
std::vector<std::string> sample_type_options_list(const SharedNameLists& shared, const Records& samples);
std::vector<std::string> sample_type_options_list(const SharedNameLists& shared, const RecordRefs& samples);
// The same of the sample types.
std::vector<std::string> merge_sample_type_options(std::vector<std::string> first, const std::vector<std::string>& then);
// What the loaded samples add to the editor's lists, read in one pass over
// them: the people as sample_pic_options_by_role gives them without shared
// lists, the colours as sample_color_options_list without tech packs, the
// types as sample_type_options_list without shared lists.
struct SampleRowOptions {
    std::map<std::string, std::vector<std::string>, std::less<>> people;
    std::vector<std::string> colors;
    std::vector<std::string> sample_types;
};
SampleRowOptions sample_row_options(const RecordRefs& samples);
std::vector<std::string> sample_size_options();
std::vector<std::string> sample_color_options_list(const Records& tech_pack_rows, const Records& samples);
std::vector<std::string> sample_color_options_list(const Records& tech_pack_rows, const RecordRefs& samples);
std::vector<std::string> sample_color_options_list(const RecordRefs& tech_pack_rows, const RecordRefs& samples);
// The colours of `then` not yet in `first` (case folded) after those of
// `first`: the list of the tech packs' colours and the one of the samples'
// joined as sample_color_options_list makes it of both.
std::vector<std::string> merge_sample_color_options(std::vector<std::string> first, const std::vector<std::string>& then);
// "Available" and the colours of the style's first tech-pack row.
std::vector<std::string> extract_tech_pack_colors(const Records& tech_pack_rows, std::string_view style_code);
std::vector<std::string> extract_tech_pack_colors(const RecordRefs& tech_pack_rows, std::string_view style_code);
// Whether a style has a row, so that a caller can ask once for a load when it has none.
bool has_tech_pack_row(const Records& tech_pack_rows, std::string_view style_code);

std::string find_tech_pack_image_for_sample_style(const Records& tech_pack_rows, const Records& library,
                                                  std::string_view style_code);
std::string find_tech_pack_image_for_sample_style(const RecordRefs& tech_pack_rows, const RecordRefs& library,
                                                  std::string_view style_code);
// The tech pack's current picture of the sample's styles, else its own image.
std::string resolve_sample_row_image(const std::vector<SampleStyleOption>& options, const Records& tech_pack_rows,
                                     const Records& library, const Record& sample);
std::string resolve_sample_row_image(const std::vector<SampleStyleOption>& options, const RecordRefs& tech_pack_rows,
                                     const RecordRefs& library, const Record& sample);
std::string format_sample_image_display(std::string_view reference);

}  // namespace moravel::domain::samples
