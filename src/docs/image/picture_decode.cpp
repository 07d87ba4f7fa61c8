/*
 * Turns an encoded picture in memory into tightly packed 8-bit grey or RGB rows. A MuPDF context
 * made for this one call loads the image, decodes it and converts it to the wanted colour space;
 * the samples are then copied row by row into a vector, so the result does not depend on MuPDF
 * memory. A MuPDF error at any of these steps ends as an empty result.
 */
#include "docs/image/picture_decode.h"

#include <mupdf/fitz.h>

#include <cstring>

// MuPDF reports failures by longjmp: inside fz_try only MuPDF calls and plain
// values; the pixels are copied out after the blocks have ended.

namespace moravel::docs {

namespace {

// Replaces MuPDF's default callbacks, which print to stderr.
void quiet_picture_messages(void*, const char*) {}

}  // namespace

std::optional<DecodedPicture> decode_picture(std::string_view bytes, bool grey) {
    if (bytes.empty()) return std::nullopt;
    fz_context* ctx = fz_new_context(nullptr, nullptr, 0);
    if (!ctx) return std::nullopt;
    fz_set_warning_callback(ctx, quiet_picture_messages, nullptr);
    fz_set_error_callback(ctx, quiet_picture_messages, nullptr);
    fz_buffer* buffer = nullptr;
    fz_image* image = nullptr;
    fz_pixmap* decoded = nullptr;
    fz_pixmap* converted = nullptr;
    bool failed = false;
    // Without fz_var, a local changed inside fz_try may have an indeterminate value after the
    // longjmp, and the drops below could then act on a stale pointer.
    fz_var(buffer);
    fz_var(image);
    fz_var(decoded);
    fz_var(converted);
    fz_var(failed);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    fz_try(ctx) {
        buffer = fz_new_buffer_from_copied_data(ctx, data, bytes.size());
        image = fz_new_image_from_buffer(ctx, buffer);
        decoded = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
        converted = fz_convert_pixmap(ctx, decoded, grey ? fz_device_gray(ctx) : fz_device_rgb(ctx), nullptr, nullptr,
                                      fz_default_color_params, 1);
    }
    fz_always(ctx) {
        // The drops accept null, so this works whichever step failed. The converted pixmap is
        // kept, as its samples are still to be read.
        fz_drop_pixmap(ctx, decoded);
        fz_drop_image(ctx, image);
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx) { failed = true; }
    std::optional<DecodedPicture> out;
    if (!failed && converted) {
        const int width = fz_pixmap_width(ctx, converted);
        const int height = fz_pixmap_height(ctx, converted);
        const int channels = fz_pixmap_colorants(ctx, converted);
        const int step = fz_pixmap_components(ctx, converted);  // with the alpha byte, when there is one
        const int stride = fz_pixmap_stride(ctx, converted);
        const unsigned char* samples = fz_pixmap_samples(ctx, converted);
        // The copy relies on these checks: with step at least channels, taking channels bytes from
        // each pixel stays inside that pixel.
        if (width > 0 && height > 0 && channels == (grey ? 1 : 3) && step >= channels && samples) {
            DecodedPicture picture;
            picture.width = width;
            picture.height = height;
            picture.channels = channels;
            const auto row = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
            picture.pixels.resize(row * static_cast<std::size_t>(height));
            for (int y = 0; y < height; ++y) {
                // Source rows lie stride bytes apart, target rows only row bytes: for 10 RGB
                // pixels with alpha and a stride of 40, row 2 is read from byte 80 and written at
                // byte 60.
                const unsigned char* from = samples + static_cast<std::size_t>(stride) * static_cast<std::size_t>(y);
                unsigned char* to = picture.pixels.data() + row * static_cast<std::size_t>(y);
                if (step == channels) {
                    std::memcpy(to, from, row);
                    continue;
                }
                // Steps over the alpha byte after each pixel's colours.
                for (int x = 0; x < width; ++x, from += step, to += channels) std::memcpy(to, from, static_cast<std::size_t>(channels));
            }
            out = std::move(picture);
        }
    }
    // Dropped only after the copy, and before the context that is needed to free it.
    fz_drop_pixmap(ctx, converted);
    fz_drop_context(ctx);
    return out;
}

}  // namespace moravel::docs
