/*
 * Carries a crop box from a stored variant to the display and back. crop_variant_inputs reads
 * paths and boxes, crop_display_scale and crop_box_on_display bring panel pixels to display
 * pixels, and CropRectangle follows the pointer there: press fixes the mode and starting
 * rectangle, drag works from both until the next press. crop_box_from_display needs the same scale
 * and canvas size the rectangle was shown with. The remaining functions choose the variant, the
 * target path and the text to store.
 */
#include "domain/costing/crop_adjust.h"

#include "core/errors.h"
#include "core/openable_file.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "domain/common/uploads.h"

#include <algorithm>
#include <cmath>

namespace moravel::domain::costing {

namespace fs = std::filesystem;

namespace {

// Cuts a fraction toward zero, so 12.9 gives 12 and -0.5 gives 0. A value that is not a JSON
// number goes through parse_whole_number.
std::optional<int> crop_side(const Json& value) {
    if (value.is_number()) {
        double number = value.get<double>();
        // The range is checked before the cast, because converting NaN or a double too large for
        // int is undefined behaviour.
        if (!std::isfinite(number) || std::fabs(number) > 1e9) return std::nullopt;
        return static_cast<int>(std::trunc(number));
    }
    auto whole = parse_whole_number(value);
    if (!whole || *whole > 1'000'000'000 || *whole < -1'000'000'000) return std::nullopt;
    return static_cast<int>(*whole);
}

// Inside the folder after links are resolved, and not the folder itself.
bool crop_path_inside(const fs::path& path, const fs::path& folder) {
    if (folder.empty()) return false;
    return path_lies_inside(path, folder);
}

std::string crop_file_extension(std::string_view image_path) {
    // Compared in lower case: `Photo.JPG` gives ".jpg", while a type outside the list, such as
    // ".gif", gives ".png".
    std::string ext = to_lower_ascii(fs::path(std::string(image_path)).extension().string());
    for (const char* known : {".png", ".jpg", ".jpeg", ".bmp", ".webp"})
        if (ext == known) return ext;
    return ".png";
}

}  // namespace

CropBox CropBox::ordered() const {
    return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

std::optional<CropBox> read_crop_box(const Json& value) {
    Json sides[4];
    if (value.is_array()) {
        if (value.size() < 4) return std::nullopt;
        for (int i = 0; i < 4; ++i) sides[i] = value[static_cast<std::size_t>(i)];
    } else if (value.is_object()) {
        const char* keys[4] = {"left", "top", "right", "bottom"};
        for (int i = 0; i < 4; ++i) {
            auto it = value.find(keys[i]);
            if (it == value.end()) return std::nullopt;
            sides[i] = *it;
        }
    } else {
        return std::nullopt;
    }
    CropBox box;
    int* out[4] = {&box.left, &box.top, &box.right, &box.bottom};
    // One unreadable side refuses the whole box. The sides may still be in the wrong order here;
    // clamp_crop_box sorts them.
    for (int i = 0; i < 4; ++i) {
        auto side = crop_side(sides[i]);
        if (!side) return std::nullopt;
        *out[i] = *side;
    }
    return box;
}

// A box wholly outside collapses onto the edge: on a width of 100, left 120 and right 150 both
// become 100, an empty box.
CropBox clamp_crop_box(const CropBox& box, int width, int height) {
    CropBox o = box.ordered();
    // std::clamp needs a low bound no greater than the high one, so a negative size counts as 0.
    auto hold = [](int v, int high) { return std::clamp(v, 0, std::max(0, high)); };
    return {hold(o.left, width), hold(o.top, height), hold(o.right, width), hold(o.bottom, height)};
}

// 1800 x 1000 gives min(0.5, 0.62, 1) = 0.5. The 1 keeps a small image at its own size.
double crop_display_scale(int width, int height) {
    const double w = width > 0 ? width : 1;
    const double h = height > 0 ? height : 1;
    return std::min({CROP_DISPLAY_MAX_WIDTH / w, CROP_DISPLAY_MAX_HEIGHT / h, 1.0});
}

int crop_display_side(int side, double scale) { return std::max(1, static_cast<int>(side * scale)); }

// drag searches these names for n, s, e and w to learn which sides follow the pointer, so changing
// a name changes the resizing.
std::string_view crop_mode_name(CropMode mode) {
    switch (mode) {
        case CropMode::Draw: return "draw";
        case CropMode::Move: return "move";
        case CropMode::N: return "n";
        case CropMode::S: return "s";
        case CropMode::E: return "e";
        case CropMode::W: return "w";
        case CropMode::NW: return "nw";
        case CropMode::NE: return "ne";
        case CropMode::SW: return "sw";
        case CropMode::SE: return "se";
    }
    return "draw";
}

CropRectangle::CropRectangle(int display_width, int display_height, const CropBox& start)
    : width_(std::max(1, display_width)), height_(std::max(1, display_height)) {
    set_rect(start);
    pressed_rect_ = rect_;
}

int CropRectangle::clamp_x(int x) const { return std::clamp(x, 0, width_); }
int CropRectangle::clamp_y(int y) const { return std::clamp(y, 0, height_); }

// The near side is placed first and stops 24 short of the far edge, leaving room for the far side:
// on a width of 100, left 90 and right 95 become 76 and 100. The canvas limit comes last, so a
// canvas under 24 gives a smaller rectangle.
void CropRectangle::set_rect(const CropBox& box) {
    CropBox r;
    r.left = std::clamp(box.left, 0, std::max(0, width_ - CROP_MIN_RECT_SIDE));
    r.top = std::clamp(box.top, 0, std::max(0, height_ - CROP_MIN_RECT_SIDE));
    r.right = std::min(std::max(box.right, r.left + CROP_MIN_RECT_SIDE), width_);
    r.bottom = std::min(std::max(box.bottom, r.top + CROP_MIN_RECT_SIDE), height_);
    rect_ = r;
}

CropMode CropRectangle::detect_anchor(int x, int y) const {
    const CropBox r = rect_.ordered();
    const bool near_left = std::abs(x - r.left) <= CROP_HANDLE_MARGIN;
    const bool near_right = std::abs(x - r.right) <= CROP_HANDLE_MARGIN;
    const bool near_top = std::abs(y - r.top) <= CROP_HANDLE_MARGIN;
    const bool near_bottom = std::abs(y - r.bottom) <= CROP_HANDLE_MARGIN;
    // Corners come before sides, since a point near a corner is also near a side and would resize
    // only that one.
    if (near_left && near_top) return CropMode::NW;
    if (near_right && near_top) return CropMode::NE;
    if (near_left && near_bottom) return CropMode::SW;
    if (near_right && near_bottom) return CropMode::SE;
    const bool within_y = y >= r.top && y <= r.bottom;
    const bool within_x = x >= r.left && x <= r.right;
    if (near_left && within_y) return CropMode::W;
    if (near_right && within_y) return CropMode::E;
    if (near_top && within_x) return CropMode::N;
    if (near_bottom && within_x) return CropMode::S;
    if (within_x && within_y) return CropMode::Move;
    return CropMode::Draw;
}

void CropRectangle::press(int x, int y) {
    x = clamp_x(x);
    y = clamp_y(y);
    press_x_ = x;
    press_y_ = y;
    pressed_rect_ = rect_;
    mode_ = detect_anchor(x, y);
    // A point that hits nothing starts a new 24 pixel square at once; near the right or bottom
    // edge set_rect shifts it back onto the canvas.
    if (mode_ == CropMode::Draw) set_rect({x, y, x + CROP_MIN_RECT_SIDE, y + CROP_MIN_RECT_SIDE});
}

// Moves and resizes are computed from the rectangle held at the press, not from the previous call,
// so movement cut off at an edge does not add up.
void CropRectangle::drag(int x, int y) {
    x = clamp_x(x);
    y = clamp_y(y);
    if (mode_ == CropMode::Draw) {
        // Sorting the sides lets the user draw up or left from the press point; set_rect does not
        // swap them.
        set_rect(CropBox{press_x_, press_y_, x, y}.ordered());
        return;
    }
    const CropBox p = pressed_rect_;
    if (mode_ == CropMode::Move) {
        const int w = p.width();
        const int h = p.height();
        // Limiting the near side keeps the size: on a width of 200, a rectangle 50..110 pressed at
        // 60 and dragged to 190 stops at 140..200.
        const int left = std::clamp(p.left + (x - press_x_), 0, std::max(0, width_ - w));
        const int top = std::clamp(p.top + (y - press_y_), 0, std::max(0, height_ - h));
        set_rect({left, top, left + w, top + h});
        return;
    }
    // NW holds two letters and moves two sides. Draw and Move must have returned above, because
    // "draw" contains a w and "move" an e.
    const std::string_view name = crop_mode_name(mode_);
    CropBox r = p;
    if (name.find('w') != std::string_view::npos) r.left = std::min(x, p.right - CROP_MIN_RECT_SIDE);
    if (name.find('e') != std::string_view::npos) r.right = std::max(x, p.left + CROP_MIN_RECT_SIDE);
    if (name.find('n') != std::string_view::npos) r.top = std::min(y, p.bottom - CROP_MIN_RECT_SIDE);
    if (name.find('s') != std::string_view::npos) r.bottom = std::max(y, p.top + CROP_MIN_RECT_SIDE);
    set_rect(r);
}

CropBox crop_box_on_display(const CropBox& crop_box, double scale) {
    return {static_cast<int>(crop_box.left * scale), static_cast<int>(crop_box.top * scale),
            static_cast<int>(crop_box.right * scale), static_cast<int>(crop_box.bottom * scale)};
}

std::optional<CropBox> crop_box_from_display(const CropBox& rect, int display_width, int display_height, double scale) {
    CropBox r = clamp_crop_box(rect, display_width, display_height);
    // The minimum is measured on the display: at scale 0.5 a side of 10 stands for 20 panel
    // pixels. The scale test also guards the division below.
    if (r.width() < CROP_MIN_SAVED_SIDE || r.height() < CROP_MIN_SAVED_SIDE || scale <= 0) return std::nullopt;
    // A tiny epsilon: 50 / 0.5 must give 100, not 99.
    auto back = [scale](int side) { return static_cast<int>(side / scale + 1e-9); };
    return CropBox{back(r.left), back(r.top), back(r.right), back(r.bottom)};
}

std::optional<CropVariantInputs> crop_variant_inputs(const Json& variant) {
    // value() throws on anything but an object, hence this check and the one on `crop_meta`.
    if (!variant.is_object()) return std::nullopt;
    CropVariantInputs inputs;
    inputs.page_image_path = trim(json_text(variant.value("page_image_path", Json())));
    inputs.image_path = trim(json_text(variant.value("image_path", Json())));
    if (inputs.page_image_path.empty() || inputs.image_path.empty()) return std::nullopt;
    const Json meta = variant.value("crop_meta", Json());
    if (!meta.is_object()) return std::nullopt;
    auto source = read_crop_box(meta.value("source_box", Json()));
    auto crop = read_crop_box(meta.value("crop_box", Json()));
    if (!source || !crop) return std::nullopt;
    inputs.source_box = *source;
    inputs.crop_box = *crop;
    inputs.variant_id = variant.value("variant_id", Json());
    return inputs;
}

std::optional<std::size_t> costing_crop_variant_index(const Record& style_row) {
    auto variants = style_row.find("variants");
    if (variants == style_row.end() || !variants->is_array()) return std::nullopt;
    for (std::size_t i = 0; i < variants->size(); ++i)
        if (crop_variant_inputs((*variants)[i])) return i;
    return std::nullopt;
}

std::size_t costing_current_variant_index(const Record& style_row, const Json& variant_id, std::size_t position) {
    auto variants = style_row.find("variants");
    if (variants == style_row.end() || !variants->is_array() || variants->empty()) return 0;
    // A null id must skip the search: a variant without an id also reads as null, would match and
    // would override `position`.
    if (!variant_id.is_null())
        for (std::size_t i = 0; i < variants->size(); ++i)
            if ((*variants)[i].is_object() && (*variants)[i].value("variant_id", Json()) == variant_id) return i;
    return position < variants->size() ? position : 0;
}

std::string costing_variant_choice_name(const Json& variant) {
    if (!variant.is_object()) return {};
    for (const char* key : {"color_label", "mfg_color", "manf_color", "description", "style_code"})
        if (std::string name = trim(json_text(variant.value(key, Json()))); !name.empty()) return name;
    return {};
}

fs::path costing_crop_write_target(std::string_view image_path, const fs::path& kept_images_dir,
                                   const fs::path& cache_dir, std::string_view style_code, std::string_view unique) {
    const std::string text = trim(std::string(image_path));
    const bool remote = data::is_remote_file_reference(Json(text));
    // A remote address is not tested against the folders and passes on no extension, so its new
    // file ends in ".png".
    if (!remote && !text.empty()) {
        const fs::path file(text);
        if (crop_path_inside(file, kept_images_dir) || crop_path_inside(file, cache_dir)) return file;
    }
    std::string stem = normalize_style_identifier(Json(std::string(style_code)));
    if (stem.empty()) stem = "costing";
    std::string tag;
    // Only letters and digits pass, so the tag cannot add a folder separator. The cast is needed
    // because std::isalnum is undefined for negative values other than EOF.
    for (char c : unique)
        if (std::isalnum(static_cast<unsigned char>(c))) tag += c;
    return kept_images_dir / "adjusted" / (stem + "_" + tag + crop_file_extension(remote ? "" : text));
}

long long costing_crop_variant_id(const Json& variant_id) {
    auto id = parse_whole_number(variant_id);
    if (!id || *id <= 0) throw AppError("A costing item id is required.");
    return *id;
}

std::string costing_crop_meta_with_box(std::string_view stored_meta, const CropBox& crop_box) {
    // With exceptions off, broken text gives a discarded value. Valid JSON that is not an object,
    // such as a list, starts empty too, as it cannot take a key.
    Json meta = Json::parse(stored_meta, nullptr, false);
    if (meta.is_discarded() || !meta.is_object()) meta = Json::object();
    meta["crop_box"] = crop_box.to_json();
    return meta.dump();
}

}  // namespace moravel::domain::costing
