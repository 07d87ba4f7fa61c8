/*
 * Turns files, clipboard data and drops into RGB888 pictures within a pixel cap, and covers into
 * search signatures. Paths and clipboard text pass an ending check in load_accepted_file before
 * load_file decodes them, while drops go to load_file directly. A failure comes back as a null
 * picture, an empty optional or a null signature, and telling the user is left to the caller.
 * OpenCV reads the pixels through rgb_pixels, which shares the QImage's memory, so the source
 * picture must stay alive while its view is used.
 */
#include "gui/techpack/image_loading.h"

#include "core/text.h"
#include "gui/widgets/images.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace fs = std::filesystem;
using namespace moravel::domain::techpack;

namespace moravel::gui::techpack {

namespace {

bool size_within_cap(QSize size, qint64 max_pixels) {
    // The width is widened first because the product can pass 32 bits: 70000 x 70000 is
    // 4,900,000,000.
    return size.isValid() && size.width() > 0 && size.height() > 0 &&
           static_cast<qint64>(size.width()) * size.height() <= max_pixels;
}

std::optional<LoadedImage> load_file(const QString& path) {
    QImage image = read_capped_image(path);
    if (image.isNull()) return std::nullopt;
    return LoadedImage{std::move(image), QFileInfo(path).fileName(), path};
}

std::optional<LoadedImage> load_accepted_file(const std::string& path) {
    if (!is_accepted_image_name(path)) return std::nullopt;
    std::error_code error;
    if (!fs::is_regular_file(fs::path(path), error)) return std::nullopt;
    return load_file(QString::fromStdString(path));
}

}  // namespace

QImage read_capped_image(const QString& path, qint64 max_pixels) {
    // The cap is applied again after decoding, to the size of the picture actually held.
    return capped_rgb_image(read_capped_image_file(path, max_pixels), max_pixels);
}

QImage capped_rgb_image(const QImage& image, qint64 max_pixels) {
    if (image.isNull() || !size_within_cap(image.size(), max_pixels)) return {};
    QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    return rgb.isNull() ? QImage() : rgb;
}

QImage read_contained_picture(const QString& path, QSize logical, qreal device_ratio, const QColor& background) {
    if (logical.isEmpty()) return {};
    // A ratio of zero or less counts as 1. A logical 100 x 80 at 1.5 gives a canvas of 150 x 120
    // device pixels; a 300 x 120 source then scales by min(0.5, 1.0) to 150 x 60 and is drawn 30
    // pixels down.
    const qreal ratio = device_ratio > 0 ? device_ratio : 1.0;
    const int width = std::max(1, qRound(logical.width() * ratio));
    const int height = std::max(1, qRound(logical.height() * ratio));
    const QImage source = read_capped_image(path);
    if (source.isNull()) return {};
    const double scale = std::min(double(width) / source.width(), double(height) / source.height());
    const int scaled_width = std::max(1, int(source.width() * scale));
    const int scaled_height = std::max(1, int(source.height() * scale));
    // Area averaging keeps every source pixel's share when shrinking; enlarging
    // interpolates cubically. Either way no line breaks into dots.
    cv::Mat resized;
    cv::resize(rgb_pixels(source), resized, cv::Size(scaled_width, scaled_height), 0, 0,
               scale < 1.0 ? cv::INTER_AREA : cv::INTER_CUBIC);
    // Wraps the buffer of resized, which must live until the drawing is done. The step is passed
    // because the matrix rows are packed, while QImage would assume rows padded to 4 bytes: 101
    // pixels take 303 bytes here, not 304.
    const QImage scaled(resized.data, resized.cols, resized.rows, static_cast<qsizetype>(resized.step),
                        QImage::Format_RGB888);
    QImage canvas(width, height, QImage::Format_RGB888);
    canvas.fill(background.isValid() ? background : QColor(Qt::white));
    QPainter painter(&canvas);
    painter.drawImage(QPoint((width - scaled_width) / 2, (height - scaled_height) / 2), scaled);
    painter.end();
    // Set after painting, so that the offsets above count device pixels; a ratio set earlier would
    // scale them.
    canvas.setDevicePixelRatio(ratio);
    return canvas;
}

cv::Mat rgb_pixels(const QImage& rgb888) {
    if (rgb888.isNull() || rgb888.format() != QImage::Format_RGB888) return {};
    // constBits avoids the detaching copy that bits could make. The const_cast only satisfies the
    // Mat constructor: writing through the view would change pixels that other QImage objects may
    // share.
    return cv::Mat(rgb888.height(), rgb888.width(), CV_8UC3, const_cast<uchar*>(rgb888.constBits()),
                   static_cast<size_t>(rgb888.bytesPerLine()));
}

std::optional<LoadedImage> load_tech_pack_image_from_path(std::string_view raw_path) {
    return load_accepted_file(clean_image_path_text(raw_path));
}

std::optional<LoadedImage> load_tech_pack_image_from_mime(const QMimeData* data) {
    if (!data) return std::nullopt;
    const QString clipboard = QStringLiteral("Clipboard");
    if (data->hasImage()) {
        QImage image = capped_rgb_image(qvariant_cast<QImage>(data->imageData()));
        if (image.isNull()) return std::nullopt;
        return LoadedImage{std::move(image), clipboard, {}};
    }
    auto from_clipboard = [&](std::optional<LoadedImage> loaded) {
        // A file reached through the clipboard is also named Clipboard, while its path stays
        // filled.
        if (loaded) loaded->source_name = clipboard;
        return loaded;
    };
    if (data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            if (!url.isLocalFile()) continue;
            if (auto loaded = load_tech_pack_image_from_path(url.toLocalFile().toStdString())) {
                return from_clipboard(std::move(loaded));
            }
        }
    }
    if (data->hasText()) {
        for (const std::string& candidate : image_path_candidates_from_text(data->text().toStdString())) {
            if (auto loaded = load_accepted_file(candidate)) return from_clipboard(std::move(loaded));
        }
    }
    return std::nullopt;
}

std::optional<LoadedImage> load_tech_pack_image_from_drop(const QMimeData* data) {
    if (!data || !data->hasUrls()) return std::nullopt;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        std::error_code error;
        // The ending of a dropped file is not checked: decoding decides, and a failure moves on to
        // the next file.
        if (!fs::is_regular_file(fs::path(path.toStdString()), error)) continue;
        if (auto loaded = load_file(path)) return loaded;
    }
    return std::nullopt;
}

bool drop_offers_files(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) return true;
    }
    return false;
}

SharedImageSignature get_cached_tech_pack_cover_signature(CoverSignatureCache& cache, std::string_view image_path,
                                                          const fs::path& remote_cache_dir) {
    const std::string key = trim(image_path);
    if (key.empty()) return nullptr;
    fs::path file(key);
    if (is_remote_image_reference(key)) {
        file = remote_cache_dir / remote_image_cache_name(key);
        // Without a local copy the download runs inside this first cache call, whose builder gives
        // no signature; the second call below builds it.
        if (!file_stamp(file).exists) {
            // The download is remembered as a failure while no copy appears.
            cache.get_or_build(key, FileStamp{}, [&]() -> std::optional<TechPackImageSignature> {
                resolve_image_source(key, remote_cache_dir);
                return std::nullopt;
            });
        }
    }
    // Taken after any download, so that a copy that has just arrived is stamped as existing and
    // can be read now.
    const FileStamp stamp = file_stamp(file);
    return cache.get_or_build(key, stamp, [&]() -> std::optional<TechPackImageSignature> {
        if (!stamp.exists) return std::nullopt;
        const QImage image = read_capped_image(QString::fromStdString(file.string()));
        if (image.isNull()) return std::nullopt;
        return build_tech_pack_image_signature(rgb_pixels(image));
    });
}

}  // namespace moravel::gui::techpack
