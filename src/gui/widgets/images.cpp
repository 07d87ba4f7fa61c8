/*
 * Turns an image reference, a local path or a web address, into a picture fitted into a box of
 * fixed size. The reference is first resolved to a local file, which for a web address means a
 * cache lookup and, on a miss, a download that is stored only if it decodes as an image. The file
 * is then read under a pixel cap, scaled with OpenCV and painted centred on a background. The
 * request functions run this on a background runner and hand the result to a callback; failures
 * come out as an empty result.
 */
#include "gui/widgets/images.h"

#include "core/fileutil.h"
#include "core/ids.h"
#include "core/paths.h"
#include "core/text.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/ui_post.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPointer>

#include <curl/curl.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

namespace fs = std::filesystem;

namespace moravel::gui {

namespace {

bool is_unreserved(unsigned char c, std::string_view extra) {
    return std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~' ||
           extra.find(static_cast<char>(c)) != std::string_view::npos;
}

// Works byte by byte, so a UTF-8 character becomes one escape per byte: "é" gives %C3%A9 and a
// space gives %20. Characters in `extra` are kept, which lets each part of a URL keep its own
// separators.
std::string percent_encode(std::string_view text, std::string_view extra) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The range test comes first because isalnum depends on the locale and could accept a byte
        // above 0x7F as a letter.
        if (c < 0x80 && is_unreserved(c, extra)) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
    return out;
}

struct UrlParts {
    std::string scheme, netloc, path, query, fragment;
    bool has_query = false, has_fragment = false;
};

// Splits at the first "://" and then at the first '/', '?' or '#'. Nothing is returned without a
// scheme separator or with an empty host part; the scheme itself is not checked here.
std::optional<UrlParts> split_url(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    UrlParts parts;
    parts.scheme = std::string(url.substr(0, scheme_end));
    std::string_view rest = url.substr(scheme_end + 3);
    const auto netloc_end = rest.find_first_of("/?#");
    parts.netloc = std::string(rest.substr(0, netloc_end));
    if (parts.netloc.empty()) return std::nullopt;
    rest = netloc_end == std::string_view::npos ? std::string_view() : rest.substr(netloc_end);
    // The fragment is cut off before the query is looked for, since a '?' after '#' belongs to the
    // fragment: "/a?b#c?d" gives path "/a", query "b" and fragment "c?d". The flags tell an empty
    // query or fragment from an absent one, so that a bare '?' survives reassembly.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        parts.has_fragment = true;
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        parts.query = std::string(rest.substr(question + 1));
        parts.has_query = true;
        rest = rest.substr(0, question);
    }
    parts.path = std::string(rest);
    return parts;
}

std::string image_extension(std::string_view encoded_path) {
    static const std::array<std::string_view, 8> kinds = {".jpg", ".jpeg", ".png", ".gif",
                                                          ".bmp", ".webp", ".tif", ".tiff"};
    // Only the last segment is searched, so a dot in a folder name is not taken for an extension.
    const auto slash = encoded_path.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? encoded_path : encoded_path.substr(slash + 1);
    const auto dot = segment.rfind('.');
    if (dot == std::string_view::npos) return ".img";
    const std::string extension(segment.substr(dot));
    const std::string lower = to_lower_ascii(extension);
    // Only image kinds keep their extension, so the cache never holds a file
    // that the desktop would open as something else.
    if (std::find(kinds.begin(), kinds.end(), lower) == kinds.end()) return ".img";
    // The comparison ignores case but the original spelling is returned: "Photo.JPG" gives ".JPG".
    return extension;
}

// Called by curl for each piece of the body, with `target` being the string set as
// CURLOPT_WRITEDATA. Returning fewer bytes than were offered makes the transfer fail, so the cap
// holds whatever length the server announced.
size_t collect_body(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<std::string*>(target);
    const size_t bytes = size * count;
    if (body->size() + bytes > IMAGE_DOWNLOAD_MAX_BYTES) return 0;  // aborts the transfer
    body->append(data, bytes);
    return bytes;
}

// GET with certificate checks, http(s) only (also on redirects), time-out and size cap.
std::optional<std::string> download_image(const std::string& url) {
    // Several workers may download at once, so the global set-up of curl must run exactly once,
    // before the first handle is made.
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) return std::nullopt;
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, IMAGE_USER_AGENT);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, IMAGE_DOWNLOAD_TIMEOUT_SECONDS);
    // Keeps curl from using signals for its time-outs, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Makes HTTP statuses of 400 and above count as errors, so the body of such an answer is
    // dropped.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(IMAGE_DOWNLOAD_MAX_BYTES));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) return std::nullopt;
    return body;
}

}  // namespace

bool is_remote_image_reference(std::string_view image_path) {
    const std::string text = to_lower_ascii(trim(image_path));
    return text.starts_with("http://") || text.starts_with("https://");
}

// Each part keeps its own separators: '/' in the path, and also '=', '&' and '?' in the query and
// fragment. Encoding these would change what the address means.
std::string encode_image_url(std::string_view url) {
    const auto parts = split_url(trim(url));
    if (!parts) return {};
    std::string out = parts->scheme + "://" + parts->netloc + percent_encode(parts->path, "/:@");
    if (parts->has_query) out += "?" + percent_encode(parts->query, "/:@=&?");
    if (parts->has_fragment) out += "#" + percent_encode(parts->fragment, "/:@=&?");
    return out;
}

std::string remote_image_cache_name(std::string_view url) {
    const std::string text = trim(url);
    const auto parts = split_url(text);
    const std::string encoded_path = parts ? percent_encode(parts->path, "/:@") : std::string();
    // The hash covers the whole trimmed text, query included, so addresses that differ only in
    // their query get separate files. The extension comes from the path alone: ".../a.png?w=2"
    // ends in ".png". Changing either part orphans the files already cached.
    return sha1_hex(text) + image_extension(encoded_path);
}

fs::path remote_image_cache_dir() { return runtime_paths().data_dir / "remote_image_cache"; }

std::optional<fs::path> resolve_image_source(std::string_view image_path) {
    return resolve_image_source(image_path, remote_image_cache_dir());
}

// A local path is returned only if it names a regular file. For a remote reference a cached file
// is used without asking the server again, so a picture changed at the same address is not noticed
// while its file exists.
std::optional<fs::path> resolve_image_source(std::string_view image_path, const fs::path& cache_dir) {
    try {
        const std::string text = trim(image_path);
        if (text.empty()) return std::nullopt;
        std::error_code ec;
        if (!is_remote_image_reference(text)) {
            const fs::path local = fs::path(text);
            if (fs::is_regular_file(local, ec)) return local;
            return std::nullopt;
        }
        const std::string url = encode_image_url(text);
        if (url.empty()) return std::nullopt;
        // An error here is not checked on the spot; a folder that could not be made shows up when
        // the file is written.
        fs::create_directories(cache_dir, ec);
        // The name is built from the trimmed text, not from the encoded URL used for the download.
        // Lookup and storing must use the same form, or the cache would never hit.
        const fs::path cached = cache_dir / remote_image_cache_name(text);
        if (fs::is_regular_file(cached, ec)) return cached;
        const auto body = download_image(url);
        if (!body || body->empty()) return std::nullopt;
        // A body that is no image (an error page, say) is never cached.
        if (QImage::fromData(reinterpret_cast<const uchar*>(body->data()), static_cast<int>(body->size())).isNull()) {
            return std::nullopt;
        }
        atomic_write_file(cached, *body);
        return cached;
    } catch (...) {
        return std::nullopt;
    }
}

QString image_cache_key(std::string_view image_path) {
    const QString path = QString::fromUtf8(image_path.data(), qsizetype(image_path.size()));
    if (is_remote_image_reference(image_path)) return path;
    const QFileInfo info(path);
    // A missing file gets a fixed suffix, so once it appears its size and time normally give
    // another key and the thumbnail is built anew.
    if (!info.exists()) return path + QStringLiteral("|0|0");
    return path + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|') +
           QString::number(info.lastModified().toMSecsSinceEpoch());
}

namespace {

// `fit`: the box a thumbnail is made for, or an empty size to read the picture whole.
QImage read_capped(const QString& path, qint64 max_pixels, QSize fit) {
    QImageReader reader(path);
    // The extension cannot be relied on: cached downloads may be named ".img", and a local file
    // may carry a wrong one.
    reader.setDecideFormatFromContent(true);
    // The header tells the size; a picture whose size it does not tell is not read.
    const QSize size = reader.size();
    // The product is taken in 64 bits, because 50000 by 50000 would overflow an int. With the
    // default cap 8000 by 5000 is just accepted.
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0 ||
        static_cast<qint64>(size.width()) * size.height() > max_pixels)
        return {};
    if (!fit.isEmpty() && reader.format() == "jpeg") {
        // The decoder reduces by powers of two while reading; the size asked
        // is one it gives as it is, so nothing is scaled again after it.
        const double scale = std::min(double(fit.width()) / size.width(), double(fit.height()) / size.height());
        // The factor doubles while the reduced picture stays at least twice the thumbnail. For
        // 3000 by 2000 into 84 by 84 the scale is 0.028; the test values 0.112, 0.224 and 0.448
        // all pass, so the factor is 8 and 375 by 250 is read. For 1000 by 1000 into 200 by 200
        // the values are 0.8 and 1.6, so it stops at 2.
        int factor = 1;
        while (factor < 8 && 2.0 * scale * factor * 2 <= 1.0) factor *= 2;
        if (factor > 1) reader.setScaledSize(QSize(size.width() / factor, size.height() / factor));
    }
    QImage image;
    if (!reader.read(&image)) return {};
    // Checked again on the decoded picture, whose size need not agree with what the header
    // announced.
    if (static_cast<qint64>(image.width()) * image.height() > max_pixels) return {};
    return image;
}

}  // namespace

QImage read_capped_image_file(const QString& path, qint64 max_pixels) { return read_capped(path, max_pixels, QSize()); }

QImage read_capped_image_file_for(const QString& path, int width, int height, qint64 max_pixels) {
    return read_capped(path, max_pixels, QSize(width, height));
}

// Resolving, reading, scaling and painting all happen in the calling thread, so an uncached URL
// blocks it for the download. The result is exactly `width` by `height`, and pictures smaller than
// the box are enlarged.
std::optional<QImage> create_contained_image(std::string_view image_path, int width, int height,
                                             const QString& background) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const auto source = resolve_image_source(image_path);
    if (!source) return std::nullopt;
    QImage image = read_capped_image_file_for(QString::fromStdString(source->string()), width, height);
    if (image.isNull() || image.width() == 0 || image.height() == 0) return std::nullopt;
    // Three bytes per pixel is the layout that CV_8UC3 below expects; any alpha channel is dropped
    // here.
    image = image.convertToFormat(QImage::Format_RGB888);

    // The smaller ratio makes both sides fit: 400 by 200 into 100 by 100 gives 0.25, hence 100 by
    // 50, painted at (0, 25).
    const double scale = std::min(static_cast<double>(width) / image.width(), static_cast<double>(height) / image.height());
    // At least one pixel is kept for very long, thin pictures: 1000 by 2 into 100 by 100 would
    // otherwise get height 0.
    const int scaled_width = std::max(1, static_cast<int>(image.width() * scale));
    const int scaled_height = std::max(1, static_cast<int>(image.height() * scale));
    // Wraps the pixels of `image` without copying, so `image` must stay alive and unchanged until
    // the resize is done. The row length is passed because QImage pads its rows to four bytes. The
    // const_cast only satisfies the constructor; the matrix is just read.
    const cv::Mat input(image.height(), image.width(), CV_8UC3, const_cast<uchar*>(image.constBits()),
                        static_cast<size_t>(image.bytesPerLine()));
    cv::Mat resized;
    cv::resize(input, resized, cv::Size(scaled_width, scaled_height), 0, 0, cv::INTER_LANCZOS4);
    // Borrows the memory of `resized`, which must therefore outlive the drawing below. Its rows
    // are packed without QImage's padding, so the step has to be given.
    const QImage scaled(resized.data, resized.cols, resized.rows, static_cast<qsizetype>(resized.step),
                        QImage::Format_RGB888);

    QImage canvas(width, height, QImage::Format_RGB888);
    const QColor fill(background);
    // A background text that QColor cannot parse falls back to white.
    canvas.fill(fill.isValid() ? fill : QColor(Qt::white));
    QPainter painter(&canvas);
    painter.drawImage(QPoint((width - scaled_width) / 2, (height - scaled_height) / 2), scaled);
    // Painting must be finished before the canvas is handed out.
    painter.end();
    return canvas;
}

std::optional<QPixmap> create_contained_photo(std::string_view image_path, int width, int height,
                                              const QString& background) {
    auto image = create_contained_image(image_path, width, height, background);
    if (!image) return std::nullopt;
    return QPixmap::fromImage(*image);
}

void request_image_source(BackgroundRunner& runner, QObject* receiver, std::string image_path,
                          std::function<void(std::optional<fs::path>)> done) {
    // Read before the task is queued and captured by value, so the worker uses the folder as it
    // was at the time of the request.
    const fs::path cache_dir = remote_image_cache_dir();
    runner.run(
        receiver,
        [image_path = std::move(image_path), cache_dir] { return resolve_image_source(image_path, cache_dir); },
        [done = std::move(done)](std::optional<fs::path> result) { done(std::move(result)); });
}

// The worker produces a QImage and the conversion to QPixmap waits for the completion callback,
// since pixmaps belong to the GUI thread. `done` is also called on failure, with an empty value.
void request_contained_photo(BackgroundRunner& runner, QObject* receiver, std::string image_path, int width,
                             int height, QString background, std::function<void(std::optional<QPixmap>)> done) {
    const fs::path cache_dir = remote_image_cache_dir();
    runner.run(
        receiver,
        [image_path = std::move(image_path), cache_dir, width, height, background] {
            const auto source = resolve_image_source(image_path, cache_dir);
            std::optional<QImage> image;
            // Gets the resolved local path, so the second resolving inside it only finds the file
            // and does not download again.
            if (source) image = create_contained_image(source->string(), width, height, background);
            return image;
        },
        [done = std::move(done)](std::optional<QImage> image) {
            done(image ? std::optional<QPixmap>(QPixmap::fromImage(*image)) : std::nullopt);
        });
}

}  // namespace moravel::gui
