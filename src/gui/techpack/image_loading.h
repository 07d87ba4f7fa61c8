#pragma once
// Pictures for the tech-pack search by image: the reference picture from a
// path, the clipboard or a drop, and cover signatures through the cache.
// Every decode is capped in pixels; safe on worker threads except where noted.
#include "domain/techpack/image_search.h"
#include "gui/widgets/images.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class QMimeData;

namespace moravel::gui::techpack {

// Pictures beyond this many pixels are not decoded: the shared cap.
inline constexpr qint64 IMAGE_SEARCH_MAX_PIXELS = IMAGE_MAX_PIXELS;

// The picture of a file as RGB888, read only when its header gives a size
// within the cap. Null on any failure.
QImage read_capped_image(const QString& path, qint64 max_pixels = IMAGE_SEARCH_MAX_PIXELS);
// The picture as RGB888 when it is within the cap; null otherwise.
QImage capped_rgb_image(const QImage& image, qint64 max_pixels = IMAGE_SEARCH_MAX_PIXELS);
// The picture of a file letterboxed into `logical` pixels on `background`,
// drawn at `device_ratio` device pixels per pixel (the result carries that
// ratio). Scaled by area from the capped decode, so that thin lines of a
// sketch stay lines. Null when the file does not decode within the cap.
QImage read_contained_picture(const QString& path, QSize logical, qreal device_ratio,
                              const QColor& background = QColor(Qt::white));
// A view of an RGB888 picture's pixels (no copy: the picture must outlive it).
cv::Mat rgb_pixels(const QImage& rgb888);

struct LoadedImage {
    QImage image;         // RGB888
    QString source_name;  // "Clipboard", or the file's name without its folder
    QString path;         // the file read, when there was one
};

// An existing regular file with an accepted ending; the text is trimmed and
// may carry surrounding double quotes.
std::optional<LoadedImage> load_tech_pack_image_from_path(std::string_view raw_path);
// The clipboard's content, first success wins: its picture (nothing more is
// tried when that one fails), its file list, its text as one path and then
// line by line.
std::optional<LoadedImage> load_tech_pack_image_from_mime(const QMimeData* data);
// The first dropped local file that loads as a picture.
std::optional<LoadedImage> load_tech_pack_image_from_drop(const QMimeData* data);
// Whether a drag carries files the drop area takes.
bool drop_offers_files(const QMimeData* data);

// The signature of a cover, local or http(s), from the cache or built now;
// a remote cover is downloaded into `remote_cache_dir` with the shared
// size-capped fetch. Null when it cannot be read. Blocks: call on a worker.
domain::techpack::SharedImageSignature get_cached_tech_pack_cover_signature(
    domain::techpack::CoverSignatureCache& cache, std::string_view image_path,
    const std::filesystem::path& remote_cache_dir);

}  // namespace moravel::gui::techpack
