#pragma once
// The crop adjuster without a window: the boxes of a line-sheet product read
// and clamped, the display scale, the rectangle the user draws, moves and
// resizes, the crop it gives back in panel pixels, where the new picture may
// be written, and the stored crop of an import item.
#include "core/record.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace moravel::domain::costing {

inline constexpr int CROP_DISPLAY_MAX_WIDTH = 900;
inline constexpr int CROP_DISPLAY_MAX_HEIGHT = 620;
inline constexpr int CROP_MIN_RECT_SIDE = 24;
inline constexpr int CROP_HANDLE_MARGIN = 10;
inline constexpr int CROP_MIN_SAVED_SIDE = 10;
inline constexpr const char* COSTING_CROP_IMAGE_BUCKET = "costing-images";

struct CropBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return width() <= 0 || height() <= 0; }
    // left <= right and top <= bottom.
    CropBox ordered() const;
    Json to_json() const { return Json::array({left, top, right, bottom}); }
    bool operator==(const CropBox&) const = default;
};

// Four whole numbers (a list, or a map with left, top, right and bottom);
// nothing when the value is missing or not readable.
std::optional<CropBox> read_crop_box(const Json& value);
// The box held inside 0..width x 0..height and ordered.
CropBox clamp_crop_box(const CropBox& box, int width, int height);

// Smallest of 900 / width, 620 / height and 1 (a side of 0 counts as 1).
double crop_display_scale(int width, int height);
// The side times the scale, cut to a whole number, at least 1.
int crop_display_side(int side, double scale);

// The handle under a point of the display.
enum class CropMode { Draw, Move, N, S, E, W, NW, NE, SW, SE };
std::string_view crop_mode_name(CropMode mode);

// The rectangle on the canvas, in display pixels, with the drag rules.
class CropRectangle {
public:
    CropRectangle(int display_width, int display_height, const CropBox& start);

    const CropBox& rect() const { return rect_; }
    int display_width() const { return width_; }
    int display_height() const { return height_; }
    // Every change goes through here: sides held on the canvas, at least 24 pixels apart.
    void set_rect(const CropBox& box);
    CropMode detect_anchor(int x, int y) const;
    void press(int x, int y);
    void drag(int x, int y);
    CropMode mode() const { return mode_; }

private:
    int clamp_x(int x) const;
    int clamp_y(int y) const;

    int width_;
    int height_;
    CropBox rect_;
    CropBox pressed_rect_;
    int press_x_ = 0;
    int press_y_ = 0;
    CropMode mode_ = CropMode::Draw;
};

// The rectangle at the display scale: `crop_box` times the scale, each side cut.
CropBox crop_box_on_display(const CropBox& crop_box, double scale);
// The rectangle back in panel pixels (ordered, clamped to the canvas, each side
// divided by the scale and cut); nothing when it is under 10 pixels on a side.
std::optional<CropBox> crop_box_from_display(const CropBox& rect, int display_width, int display_height, double scale);

// What a variant offers the adjuster; nothing when a box, the page image or
// the product image path is missing.
struct CropVariantInputs {
    std::string page_image_path;
    std::string image_path;
    CropBox source_box;
    CropBox crop_box;
    Json variant_id;  // the stored item's id, null when not stored
};
std::optional<CropVariantInputs> crop_variant_inputs(const Json& variant);
// The first variant of a style row that the adjuster can open, or nothing.
std::optional<std::size_t> costing_crop_variant_index(const Record& style_row);

// The current variant of a row: the one whose `variant_id` is `variant_id`
// when the row still has it, else the position `position` when it lies within
// the variants, else the first (0). Variants move when the rows are loaded
// again, so the id comes first.
std::size_t costing_current_variant_index(const Record& style_row, const Json& variant_id, std::size_t position);
// How a variant is named in the chooser: its colour label, else its colour,
// else its description, else its style code (empty when it has none of them).
std::string costing_variant_choice_name(const Json& variant);

// Where the new picture goes: the product image file itself when it lies in
// the kept image folder or the reader's cache (links resolved), else a new
// file under the kept image folder's "adjusted" folder. `unique` makes the new
// name; the extension is the image's when it is a picture type, else ".png".
std::filesystem::path costing_crop_write_target(std::string_view image_path,
                                                const std::filesystem::path& kept_images_dir,
                                                const std::filesystem::path& cache_dir, std::string_view style_code,
                                                std::string_view unique);

// The id of the line-sheet item a crop is stored for. Throws AppError when
// it is not a whole number above 0.
long long costing_crop_variant_id(const Json& variant_id);
// The item's crop meta as stored text with the new crop box set (its other
// keys, the source box among them, kept); unreadable meta starts empty.
std::string costing_crop_meta_with_box(std::string_view stored_meta, const CropBox& crop_box);

}  // namespace moravel::domain::costing
