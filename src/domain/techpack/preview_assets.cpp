/*
 * Turns the pictures and texts stored with a style into what a view can show. File references are
 * resolved to local paths; the pictures behind them are shrunk to small grey thumbnails and
 * compared, so that near-duplicates drop out. The refresh re-reads a source PDF if one resolves,
 * runs the reader's previews through that same filter and writes the result back to the row. With
 * no PDF, or when the reader throws, the row's own list goes through the filter instead. Swatch
 * colour, program name and gender come from separate fallback chains.
 */
#include "domain/techpack/preview_assets.h"

#include "core/paths.h"
#include "core/text.h"
#include "docs/image/picture_decode.h"
#include "docs/xlsx/xlsx_writer.h"
#include "readers/tech_pack_parser.h"

#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace moravel::domain::techpack {

namespace fs = std::filesystem;

namespace {

// 67,108,864 bytes, checked against the size on disk before the file is read into memory.
constexpr std::uintmax_t MAX_PREVIEW_FILE_BYTES = 64u << 20;
// Tested on the size a picture declares, so an oversized one is turned away before its pixels are
// decoded.
constexpr std::int64_t MAX_PREVIEW_PIXELS = 40'000'000;
constexpr int THUMB = TECH_PACK_PREVIEW_THUMB_SIZE;
using Thumb = std::array<unsigned char, THUMB * THUMB>;

// A resolver, when given, has the last word: it gets the reference untrimmed, and an empty answer
// from it is not followed by a look at the local disk.
std::optional<fs::path> resolve_reference(std::string_view reference, const TechPackFileResolver& resolve) {
    if (resolve) return resolve(reference);
    const std::string text = trim(reference);
    if (text.empty()) return std::nullopt;
    std::error_code error;
    const fs::path local(text);
    if (fs::is_regular_file(local, error)) return local;
    return std::nullopt;
}

// The trimmed, non-empty texts of a list value (a single text counts as one entry).
std::vector<std::string> text_entries(const Json& value) {
    std::vector<std::string> entries;
    auto add = [&](const Json& item) {
        if (!item.is_string()) return;
        std::string text = trim(item.get<std::string>());
        if (!text.empty()) entries.push_back(std::move(text));
    };
    if (value.is_array()) {
        for (const Json& item : value) add(item);
    } else {
        add(value);
    }
    return entries;
}

// A missing key and a non-map both give the same static null. Otherwise the reference points into
// the map, which must outlive it.
const Json& asset_member(const Json& map, const char* key) {
    static const Json missing;
    if (!map.is_object()) return missing;
    auto it = map.find(key);
    return it == map.end() ? missing : *it;
}

std::string member_trimmed(const Json& map, const char* key) {
    const Json& value = asset_member(map, key);
    if (value.is_null()) return "";
    return trim(value.is_string() ? value.get<std::string>() : json_text(value));
}

// The 16x16 grey thumbnail of a picture file, or none when it is no readable
// picture (or declares more pixels than we decode).
std::optional<Thumb> grey_thumbnail(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error || size == 0 || size > MAX_PREVIEW_FILE_BYTES) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const docs::PictureSize declared = docs::picture_size(bytes);
    if (declared.width <= 0 || declared.height <= 0) return std::nullopt;
    // Multiplied in 64 bits: 50,000 by 50,000 is 2.5 billion, more than a 32-bit int holds.
    if (static_cast<std::int64_t>(declared.width) * declared.height > MAX_PREVIEW_PIXELS) return std::nullopt;
    auto decoded = docs::decode_picture(bytes, true);
    if (!decoded) return std::nullopt;
    try {
        // This matrix borrows the decoded pixels without copying them, so `decoded` has to live
        // until the resize is done.
        const cv::Mat grey(decoded->height, decoded->width, CV_8UC1, decoded->pixels.data());
        cv::Mat small;
        cv::resize(grey, small, cv::Size(THUMB, THUMB), 0, 0, cv::INTER_LINEAR);
        Thumb thumb{};
        for (int y = 0; y < THUMB; ++y)
            for (int x = 0; x < THUMB; ++x) thumb[static_cast<std::size_t>(y * THUMB + x)] = small.at<uchar>(y, x);
        return thumb;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

// The sum runs over 256 pixels, so a mean below the limit of 1.0 needs a total under 256:
// thumbnails one grey step apart in every pixel give exactly 1.0 and count as different.
double mean_difference(const Thumb& a, const Thumb& b) {
    long total = 0;
    for (std::size_t i = 0; i < a.size(); ++i) total += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
    return static_cast<double>(total) / static_cast<double>(a.size());
}

}  // namespace

std::string tech_pack_preview_swatch_color(std::string_view color_name, std::string_view colorway) {
    // The order of the rules decides when several words occur: "White/Red" gives the red swatch.
    static const std::array<std::pair<std::string_view, std::string_view>, 5> rules{{
        {"RED", "#b11f2a"},
        {"WHITE", "#eef2ff"},
        {"BLACK", "#1f1f1f"},
        {"BLUE", "#2c5fb8"},
        {"GREEN", "#4c8b4a"},
    }};
    // The space keeps a word from forming across the two texts: "Silver" and "Edge" run together
    // would contain "RED".
    const std::string text = to_upper_ascii(std::string(color_name) + " " + std::string(colorway));
    for (const auto& [word, colour] : rules)
        if (text.find(word) != std::string::npos) return std::string(colour);
    return "#f2f2f2";
}

std::optional<fs::path> resolve_tech_pack_source_pdf_path(const Record& row, const TechPackFileResolver& resolve) {
    for (const std::string& reference : text_entries(asset_member(row, "source_files"))) {
        const auto local = resolve_reference(reference, resolve);
        if (!local) continue;
        std::error_code error;
        // A resolver may name a path that is not there, so its answer is checked too. The
        // extension is then taken from the resolved path, not from the stored reference.
        if (!fs::is_regular_file(*local, error)) continue;
        if (to_lower_ascii(local->extension().string()) == ".pdf") return local;
    }
    return std::nullopt;
}

std::vector<std::string> get_unique_tech_pack_preview_images(const std::vector<std::string>& image_paths,
                                                             const TechPackFileResolver& resolve) {
    std::vector<std::string> kept;
    std::vector<Thumb> signatures;
    // Walking backwards makes the last of several near-duplicates the one that stays, and puts the
    // last usable path first in the result.
    for (auto it = image_paths.rbegin(); it != image_paths.rend(); ++it) {
        std::string text = trim(*it);
        if (text.empty()) continue;
        const auto local = resolve_reference(text, resolve);
        if (!local) continue;
        const auto thumb = grey_thumbnail(*local);
        if (!thumb) {
            // Without a thumbnail there is nothing to compare, so the path is kept and leaves no
            // signature for later ones.
            kept.push_back(std::move(text));
            continue;
        }
        bool duplicate = false;
        for (const Thumb& seen : signatures) {
            if (mean_difference(*thumb, seen) < TECH_PACK_PREVIEW_DUPLICATE_LIMIT) {
                duplicate = true;
                break;
            }
        }
        if (duplicate) continue;
        kept.push_back(std::move(text));
        signatures.push_back(*thumb);
    }
    return kept;
}

fs::path tech_pack_preview_dir() { return runtime_paths().download_tech_pack_data_dir / "previews"; }

std::vector<std::string> refresh_tech_pack_preview_assets(Record& row, const TechPackFileResolver& resolve,
                                                          const std::optional<fs::path>& preview_dir) {
    // Run on demand, since it resolves and decodes every stored picture; it reads the row before
    // anything is written to it.
    auto own_previews = [&] { return get_unique_tech_pack_preview_images(text_entries(asset_member(row, "preview_images")), resolve); };
    const auto pdf = resolve_tech_pack_source_pdf_path(row, resolve);
    if (!pdf) return own_previews();
    Record parsed;
    try {
        parsed = readers::parse_tech_pack_pdf(pdf->string(), preview_dir ? *preview_dir : tech_pack_preview_dir());
    } catch (...) {
        // Any failure of the reader leaves the stored previews in charge.
        return own_previews();
    }
    std::vector<std::string> previews =
        get_unique_tech_pack_preview_images(text_entries(asset_member(parsed, "preview_images")), resolve);
    // A PDF that was read but gave no usable preview yields an empty list, and the row keeps its
    // stored fields.
    if (previews.empty()) return {};
    if (!row.is_object()) row = Record::object();
    row["preview_images"] = previews;
    // The list is in reversed order, so this is the last usable preview the reader named.
    row["image_path"] = previews.front();
    return previews;
}

// The first non-empty text wins: the overview's program name, the costing item's collection, the
// row's collection, the overview's brand, then the first three letters of the style code.
std::string infer_tech_pack_program_name(const Record& row, const Json& overview_data) {
    if (std::string name = member_trimmed(overview_data, "program_name"); !name.empty()) return name;
    const Json& costing = asset_member(row, "costing_item");
    if (costing.is_object())
        if (std::string name = member_trimmed(costing, "collection"); !name.empty()) return name;
    if (std::string name = member_trimmed(row, "collection"); !name.empty()) return name;
    if (std::string name = member_trimmed(overview_data, "brand"); !name.empty()) return name;
    const std::string prefix = to_upper_ascii(member_trimmed(row, "style_code").substr(0, 3));
    if (prefix == "CBL") return "CORAL BAY";
    return "";
}

std::string infer_tech_pack_gender(const Record& row, const Json& overview_data) {
    if (std::string gender = member_trimmed(overview_data, "gender"); !gender.empty()) return gender;
    const std::string code = to_upper_ascii(member_trimmed(row, "style_code"));
    // The third letter decides when the overview states no gender: "abm10" becomes "ABM10" and
    // gives "MENS". Shorter codes and other letters fall through to the division.
    if (code.size() >= 3) {
        switch (code[2]) {
            case 'L': return "LADIES";
            case 'M': return "MENS";
            case 'B': return "BOYS";
            default: break;
        }
    }
    return member_trimmed(overview_data, "division");
}

}  // namespace moravel::domain::techpack
