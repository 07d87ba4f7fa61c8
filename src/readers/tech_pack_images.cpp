/*
 * Turns areas of PDF pages into trimmed PNG files on disk. render_page_area fills a pixel buffer,
 * trim_white_space cuts it down to its non-white part, and encode_png makes the bytes that
 * write_png puts in place. write_png leaves a target alone that already holds the same bytes;
 * otherwise it writes a temporary file in the target's folder and renames it over the target.
 * Callers that place files themselves can use these steps one by one. Nothing is kept between
 * calls.
 */
#include "readers/tech_pack_images.h"

#include "core/errors.h"
#include "core/ids.h"
#include "docs/image/png_encode.h"
#include "docs/pdf/pdf_document.h"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace fs = std::filesystem;
using moravel::docs::pdf::PdfBox;
using moravel::docs::pdf::RgbImage;

namespace moravel::readers::tech_pack {

namespace {

// A long name shown in a message keeps its start and its length.
std::string shown_name(const std::string& name) {
    if (name.size() <= 120) return name;
    return name.substr(0, 100) + "... (" + std::to_string(name.size()) + " characters)";
}

// pathconf answers -1 both for an error and for no fixed limit; 255 stands in for either. An empty
// folder, as a bare file name has, is asked about as ".".
long name_max(const fs::path& folder) {
    errno = 0;
    long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? limit : 255;
}

}  // namespace

std::string encode_png(const RgbImage& image) {
    // Tested before the encoder gets a raw pointer: a 10 by 4 image needs at least 120 bytes of
    // RGB, and a shorter buffer would be read past its end.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 3)
        throw AppError("The image could not be encoded as PNG.");
    // Encoding is most of a read's own time: the fastest form, straight from the RGB rows.
    return docs::encode_png_fast(image.pixels.data(), image.width, image.height, 3,
                                 static_cast<std::size_t>(image.width) * 3);
}

RgbImage trim_white_space(const RgbImage& image, int margin) {
    // The box starts inside out, so the first non-white row sets all four edges, and x1 still at
    // -1 after the loop means there was none.
    int x0 = image.width, y0 = image.height, x1 = -1, y1 = -1;
    const unsigned char* p = image.pixels.data();
    const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 3;
    constexpr std::uint64_t all_set = ~std::uint64_t{0};
    for (int y = 0; y < image.height; ++y) {
        const unsigned char* row = p + static_cast<size_t>(y) * row_bytes;
        // The first and last bytes below 255, eight bytes at a time over white.
        std::size_t first = 0;
        for (std::uint64_t v; first + 8 <= row_bytes; first += 8) {
            // memcpy needs no alignment, which a row starting at a multiple of width times 3 bytes
            // may lack.
            std::memcpy(&v, row + first, 8);
            if (v != all_set) break;
        }
        while (first < row_bytes && row[first] == 255) ++first;
        if (first == row_bytes) continue;
        std::size_t last = row_bytes;  // one past
        // `first` marks a byte below 255, so this scan stops there at the latest and `last` stays
        // above `first`.
        for (std::uint64_t v; last >= first + 8; last -= 8) {
            std::memcpy(&v, row + last - 8, 8);
            if (v != all_set) break;
        }
        while (last > first && row[last - 1] == 255) --last;
        // Byte offsets become pixel columns: first = 31 lies in column 10, and last = 46 gives
        // column 15.
        x0 = std::min(x0, static_cast<int>(first / 3));
        x1 = std::max(x1, static_cast<int>((last - 1) / 3));
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    if (x1 < 0) return image;
    // With margin 6, columns 4 to 90 of an image 95 wide widen to 0 to 94.
    x0 = std::max(0, x0 - margin);
    y0 = std::max(0, y0 - margin);
    x1 = std::min(image.width - 1, x1 + margin);
    y1 = std::min(image.height - 1, y1 + margin);
    RgbImage out;
    out.width = x1 - x0 + 1;
    out.height = y1 - y0 + 1;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + static_cast<size_t>(y) * out.width * 3,
                    p + (static_cast<size_t>(y0 + y) * image.width + x0) * 3, static_cast<size_t>(out.width) * 3);
    return out;
}

void check_image_count(const docs::pdf::PdfDocument& pdf, int page) {
    std::size_t count = pdf.images(page).size();
    if (count > MAX_IMAGES_PER_PAGE)
        throw AppError("Cannot read the images of page " + std::to_string(page + 1) + " of PDF file " +
                       pdf.path().filename().string() + ": it places " + std::to_string(count) +
                       " images, more than " + std::to_string(MAX_IMAGES_PER_PAGE) + ".");
}

void render_page_area(const docs::pdf::PdfDocument& pdf, int page, const PdfBox& area, RgbImage& image) {
    pdf.render_area_into(page, area, IMAGE_DPI, image);
    if (image.width <= 0 || image.height <= 0)
        throw AppError("Cannot cut an image of page " + std::to_string(page + 1) + " of PDF file " +
                       pdf.path().filename().string() + ": its area lies outside the page.");
}

RgbImage cut_page_area(const docs::pdf::PdfDocument& pdf, int page, const PdfBox& area, int margin) {
    RgbImage image;
    render_page_area(pdf, page, area, image);
    return trim_white_space(image, margin);
}

void ensure_image_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder))
        throw AppError("Cannot create the image folder " + folder.string() + ": " +
                       (ec ? ec.message() : std::string("a file of that name is in the way")));
}

void check_image_name(const fs::path& target) {
    std::string name = target.filename().string();
    // The length counts bytes, so an accented letter in UTF-8 counts more than once.
    if (static_cast<long>(name.size()) > name_max(target.parent_path()))
        throw AppError("Cannot write the image file " + shown_name(name) + ": its name is longer than the file system allows.");
}

fs::path write_temp_png(const fs::path& folder, const RgbImage& image) { return write_temp_png(folder, encode_png(image)); }

fs::path write_temp_png(const fs::path& folder, const std::string& bytes) {
    fs::path temp = folder / (".tech-pack-" + new_hex_id().substr(0, 16) + ".png.tmp");
    // O_EXCL refuses a name that exists, so another run's temporary file is not overwritten; the
    // umask narrows 0666.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    int code = fd < 0 ? errno : 0;
    // write may take fewer bytes than offered, so the loop goes on from `done`. EINTR is tried
    // again; another error ends the loop through `code`.
    for (std::size_t done = 0; fd >= 0 && code == 0 && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            code = errno;
    }
    // A write error can surface as late as close, so it counts too, unless an earlier one is
    // already kept.
    if (fd >= 0 && ::close(fd) != 0 && code == 0 && errno != EINTR) code = errno;
    if (code != 0) {
        std::error_code ec;
        // After a failed open the name may belong to someone else, so only a file created here is
        // removed.
        if (fd >= 0) fs::remove(temp, ec);
        throw AppError("Cannot write an image into " + folder.string() + ": " + std::strerror(code));
    }
    return temp;
}

bool place_image_file(const fs::path& temp, const fs::path& target) {
    std::error_code ec;
    fs::rename(temp, target, ec);
    // After a refusal `temp` is still there, and removing it is up to the caller.
    return !ec;
}

bool holds_png(const fs::path& target, const std::string& png) {
    int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // A missing target, a link or an unreadable file counts as different, which sends write_png on
    // to write it.
    if (fd < 0) return false;
    struct stat info {};
    // Comparing sizes first settles most changed files without reading them.
    bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) == png.size();
    // One byte more than expected is asked for, so a file that grew since is told apart.
    std::string held(png.size() + 1, '\0');
    std::size_t got = 0;
    while (same && got < held.size()) {
        ssize_t n = ::read(fd, held.data() + got, held.size() - got);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    return same && got == png.size() && std::memcmp(held.data(), png.data(), png.size()) == 0;
}

void write_png(const fs::path& target, const RgbImage& image) { write_png(target, encode_png(image)); }

void write_png(const fs::path& target, const std::string& png) {
    // Checked first, so a name that is too long fails before a temporary file is written.
    check_image_name(target);
    if (holds_png(target, png)) return;
    fs::path temp = write_temp_png(target.parent_path(), png);
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        // A separate error code, so that a failed removal cannot replace the reason reported for
        // the rename.
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw AppError("Cannot write the image file " + shown_name(target.filename().string()) + ": " + ec.message());
    }
}

}  // namespace moravel::readers::tech_pack
