#pragma once
// Image fields of records: a local file path, or an http(s) URL that is
// downloaded once into the remote image cache; letterboxed thumbnails.
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace moravel::gui {

class BackgroundRunner;

inline constexpr const char* IMAGE_USER_AGENT = "BrantelERPApp/desktop";
inline constexpr long IMAGE_DOWNLOAD_TIMEOUT_SECONDS = 20;
inline constexpr std::size_t IMAGE_DOWNLOAD_MAX_BYTES = 32u * 1024u * 1024u;

// True for a value that begins with http:// or https:// (trimmed, any case).
bool is_remote_image_reference(std::string_view image_path);

// The URL with its path, query and fragment percent-encoded as UTF-8; scheme
// and host unchanged. Empty when the text is no usable http(s) URL.
std::string encode_image_url(std::string_view url);

// File name in the cache: SHA-1 of the trimmed URL, then the image extension
// of its path's last segment (".img" when it has none or another kind).
std::string remote_image_cache_name(std::string_view url);
// runtime data folder / remote_image_cache
std::filesystem::path remote_image_cache_dir();

// A local file for the image field, downloading an uncached URL (blocking, up
// to the time-out: call it off the UI thread). Never throws.
std::optional<std::filesystem::path> resolve_image_source(std::string_view image_path);
std::optional<std::filesystem::path> resolve_image_source(std::string_view image_path,
                                                          const std::filesystem::path& cache_dir);

// The key a thumbnail of the reference is kept under: a local file's path
// with its size and modification time, so that a file changed in place is
// read anew; a URL as it is (its download is kept by URL). Reads the file's
// status: call it for the rows in view, not for a whole list.
QString image_cache_key(std::string_view image_path);

// Pictures beyond this many pixels are not decoded.
inline constexpr qint64 IMAGE_MAX_PIXELS = 40'000'000;

// The picture of a file, read only when its header gives a size within the
// cap. Null on any failure. Safe on any thread.
QImage read_capped_image_file(const QString& path, qint64 max_pixels = IMAGE_MAX_PIXELS);
// The same, for a thumbnail that fits `width` x `height`: a JPEG much larger
// than twice that is decoded at 1/2, 1/4 or 1/8 of its size, never below twice
// the thumbnail (a 3000 by 2000 photo read whole for 84 pixels costs the
// workers ten times the CPU and 24 MB each).
QImage read_capped_image_file_for(const QString& path, int width, int height, qint64 max_pixels = IMAGE_MAX_PIXELS);

// The image scaled to fit `width` x `height`, centred on `background`.
// Nothing when the source cannot be resolved, is over the pixel cap or does
// not decode. Safe on any thread.
std::optional<QImage> create_contained_image(std::string_view image_path, int width, int height,
                                             const QString& background = QStringLiteral("#ffffff"));
// The same for the UI thread, as a pixmap.
std::optional<QPixmap> create_contained_photo(std::string_view image_path, int width, int height,
                                              const QString& background = QStringLiteral("#ffffff"));

// Resolves (and downloads) on a worker of `runner`; `done` runs on the UI
// thread while `receiver` exists.
void request_image_source(BackgroundRunner& runner, QObject* receiver, std::string image_path,
                          std::function<void(std::optional<std::filesystem::path>)> done);
// Builds the thumbnail on a worker of `runner`; `done` gets the pixmap on the UI thread.
void request_contained_photo(BackgroundRunner& runner, QObject* receiver, std::string image_path, int width,
                             int height, QString background, std::function<void(std::optional<QPixmap>)> done);

}  // namespace moravel::gui
