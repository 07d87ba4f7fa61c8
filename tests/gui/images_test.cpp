/*
 * Checks how a picture reference, either a local path or an http(s) URL, becomes a file on disk
 * and then a letterboxed thumbnail. The pure string rules for recognising, naming and encoding
 * URLs are tested first, without files or network. The fixture tests then write generated pictures
 * into the test directory and compare sizes and sampled pixels with places worked out by hand.
 * Download tests start a loopback server whose request counter shows whether an answer came from
 * the cache or from the network. The last test goes through the background runner and so has to
 * wait for its callbacks.
 */
#include "core/ids.h"
#include "gui/widgets/images.h"

#include "gui/widgets/background_runner.h"
#include "gui_app.h"

#include <QBuffer>
#include <QImage>

#include <httplib.h>

#include <atomic>
#include <thread>

namespace fs = std::filesystem;
using namespace moravel;
using namespace moravel::gui;

namespace {

// PNG is lossless, so a test can compare a decoded pixel with `colour` exactly. RGB32 carries no
// transparency that could mix with a thumbnail's background.
std::string image_png_bytes(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A BMP header that claims `width` x `height` pixels, with no pixels after it.
std::string bmp_header_claiming(std::uint32_t width, std::uint32_t height) {
    // The 14-byte file header and the 40-byte info header make 54 bytes. Fields left at zero need
    // no write of their own.
    std::string bmp(54, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t value) {
        // BMP numbers are little-endian, so the lowest byte goes first whatever the machine's own
        // order: 54 is stored as 36 00 00 00 in hex.
        for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    // The product is taken in 32 bits and would wrap for much larger sizes. The 7000 x 6000 used
    // below gives 126,000,054, which fits.
    put32(2, 54u + width * height * 3u);
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    bmp[26] = 1;   // planes
    bmp[28] = 24;  // bits per pixel
    return bmp;
}

// A small image server on loopback that counts its requests.
class ImageServer {
public:
    ImageServer() {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            // Counted before the path is looked at, so a 404 or a wrong content type is a hit too.
            // The handler runs on a server thread while the test reads the count, hence the
            // atomic.
            ++hits_;
            // The target is the request as sent, still percent-encoded, whereas `path` is already
            // decoded. Only the target can show what encoding the client applied.
            last_target_ = request.target;
            if (request.path == "/missing.png") {
                response.status = 404;
            } else if (request.path == "/page.png") {
                response.set_content("<html>not an image</html>", "text/html");
            } else {
                response.set_content(image_png_bytes(100, 50, Qt::red), "image/png");
            }
        });
        // Binding happens before the thread starts, so `port_` is set by the time url() can be
        // called, and the system picks a free port.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // listen_after_bind() blocks until stop(), so it needs a thread of its own. The
        // constructor then waits for the server to run, so a test's first request finds it
        // listening.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~ImageServer() {
        // Stop must come before join: the thread ends only when listening ends, and join would
        // otherwise wait forever.
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int hits() const { return hits_; }
    std::string last_target() const { return last_target_; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> hits_{0};
    std::string last_target_;
};

}  // namespace

TEST(ImageSources, RemoteReferencesAndCacheNames) {
    EXPECT_TRUE(is_remote_image_reference("  HTTPS://x/y.png"));
    EXPECT_TRUE(is_remote_image_reference("http://x"));
    EXPECT_FALSE(is_remote_image_reference("/tmp/http://x"));
    EXPECT_FALSE(is_remote_image_reference("ftp://x/y.png"));

    // The extension is taken from the last path segment without the query, in the case it was
    // written. A dot in a directory name, an extension not accepted for pictures or a missing path
    // gives ".img".
    struct Case {
        const char* url;
        const char* extension;
    } cases[] = {
        {"https://h/images/a.b/photo", ".img"},
        {"https://h/p/shirt.JPG", ".JPG"},
        {"https://h/p/shirt.png?size=2", ".png"},
        {"https://h/p/run.exe", ".img"},
        {"https://h/p/page.html", ".img"},
        {"https://h", ".img"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remote_image_cache_name(c.url), sha1_hex(c.url) + c.extension) << c.url;
    }
    // Both names end in ".JPG", so the difference must come from the digest: the URL is hashed
    // without folding its case.
    EXPECT_NE(remote_image_cache_name("https://h/p/Shirt.JPG"), remote_image_cache_name("https://h/p/shirt.JPG"));
    // Outer blanks are trimmed before hashing, but the inner one is hashed as written, not as %20.
    EXPECT_EQ(remote_image_cache_name("  https://h/a b.png "), sha1_hex("https://h/a b.png") + ".png");
}

TEST(ImageSources, UrlsAreEncodedBeyondTheHost) {
    // User, host and port pass unchanged, and the separators ?, &, = and # keep their meaning.
    // Blanks become %20, and the accented letter becomes its three UTF-8 bytes, E1 BA A3.
    EXPECT_EQ(encode_image_url("https://user@h:8443/dir with/ảnh.png?a=1 2&b=?#frag ment"),
              "https://user@h:8443/dir%20with/%E1%BA%A3nh.png?a=1%202&b=?#frag%20ment");
    EXPECT_EQ(encode_image_url("https://h/~a_b-c.d/:@"), "https://h/~a_b-c.d/:@");
    EXPECT_EQ(encode_image_url("https:///nohost.png"), "");
    EXPECT_EQ(encode_image_url("not a url"), "");
}

class ImageFiles : public test::GuiTest {};

TEST_F(ImageFiles, LocalPathsResolveOnlyToFiles) {
    const fs::path photo = dir_ / "photo.png";
    test::write_file(photo, image_png_bytes(10, 10, Qt::blue));
    EXPECT_EQ(resolve_image_source("  " + photo.string() + " "), photo);
    EXPECT_FALSE(resolve_image_source(dir_.path().string()));
    EXPECT_FALSE(resolve_image_source("   "));
    EXPECT_FALSE(resolve_image_source((dir_ / "none.png").string()));
}

// The picture is scaled by the smaller of the two ratios and centred. For 100x50 in 84x84 that is
// 0.84, giving 84x42 with (84 - 42) / 2 = 21 rows above. The 20x40 case is enlarged by 2.1 to
// 42x84.
TEST_F(ImageFiles, ContainedPhotosAreLetterboxed) {
    struct Case {
        int width, height;
        QRect placed;
    } cases[] = {
        {100, 50, QRect(0, 21, 84, 42)},
        {20, 40, QRect(21, 0, 42, 84)},
        {84, 84, QRect(0, 0, 84, 84)},
    };
    for (const auto& c : cases) {
        const fs::path source = dir_ / ("img" + std::to_string(c.width) + ".png");
        test::write_file(source, image_png_bytes(c.width, c.height, Qt::red));
        const auto photo = create_contained_photo(source.string(), 84, 84);
        ASSERT_TRUE(photo);
        const QImage image = photo->toImage();
        ASSERT_EQ(image.size(), QSize(84, 84));
        // The inset keeps samples off the picture's border, where smooth scaling may blend in the
        // background.
        const QRect inner = c.placed.adjusted(2, 2, -2, -2);
        EXPECT_EQ(image.pixelColor(inner.center()), QColor(Qt::red)) << c.width;
        EXPECT_EQ(image.pixelColor(inner.topLeft()), QColor(Qt::red)) << c.width;
        if (c.placed.top() > 0) {
            EXPECT_EQ(image.pixelColor(40, c.placed.top() - 2), QColor(Qt::white));
            EXPECT_EQ(image.pixelColor(40, c.placed.bottom() + 2), QColor(Qt::white));
        }
        if (c.placed.left() > 0) EXPECT_EQ(image.pixelColor(c.placed.left() - 2, 40), QColor(Qt::white));
    }
    const fs::path broken = dir_ / "broken.png";
    test::write_file(broken, "not an image");
    EXPECT_FALSE(create_contained_photo(broken.string(), 84, 84));
    EXPECT_FALSE(create_contained_photo("", 84, 84));
    // Reuses the 100x50 picture the loop wrote under its width. In a 40x40 box it takes 40x20 from
    // row 10, so the pixel at (20, 2) lies in the band above it.
    const fs::path small = dir_ / "img100.png";
    const auto grey = create_contained_photo(small.string(), 40, 40, "#808080");
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->toImage().pixelColor(20, 2), QColor("#808080"));
}

// A large JPEG is read for a thumbnail at a reduced size that is never below
// twice the picture's place in the box; other pictures are read whole; the
// thumbnail is letterboxed and coloured as from the whole picture.
TEST_F(ImageFiles, ThumbnailsOfLargeJpegsAreReadReducedButNeverBelowTwiceTheirPlace) {
    // 3000x2000 fills 84x56 of the small box, so the read must be at least 168x112; an eighth,
    // 375x250, is enough. A sixteenth would still be 187x125, yet an eighth is the smallest read
    // expected here. In the 220 box twice the width is 440, so an eighth is too small and a
    // quarter, 750x500, is read.
    struct Case {
        const char* format;
        int width, height, box;
        QSize read;     // what read_capped_image_file_for gives
        QRect placed;   // where the picture lies in the box
    } cases[] = {
        {"JPG", 3000, 2000, 84, QSize(375, 250), QRect(0, 14, 84, 56)},
        {"JPG", 1600, 800, 84, QSize(200, 100), QRect(0, 21, 84, 42)},
        {"JPG", 800, 1600, 84, QSize(100, 200), QRect(21, 0, 42, 84)},
        {"JPG", 3000, 2000, 220, QSize(750, 500), QRect(0, 37, 220, 146)},
        {"JPG", 300, 200, 84, QSize(300, 200), QRect(0, 14, 84, 56)},   // under four times: whole
        {"PNG", 1600, 800, 84, QSize(1600, 800), QRect(0, 21, 84, 42)},  // not a JPEG: whole
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.format) + " " + std::to_string(c.width) + "x" +
                                  std::to_string(c.height) + " in " + std::to_string(c.box);
        QImage picture(c.width, c.height, QImage::Format_RGB32);
        picture.fill(QColor("#2050a0"));
        // Width, box and extension together keep the cases' files apart: 1600x800 in 84 occurs
        // both as JPG and as PNG.
        const fs::path file = dir_ / ("big" + std::to_string(c.width) + "_" + std::to_string(c.box) + "." + c.format);
        ASSERT_TRUE(picture.save(QString::fromStdString(file.string()), c.format, 90)) << label;
        const QString path = QString::fromStdString(file.string());
        EXPECT_EQ(read_capped_image_file_for(path, c.box, c.box).size(), c.read) << label;
        // The plain read ignores the box and must keep the full size, even for a large JPEG.
        EXPECT_EQ(read_capped_image_file(path).size(), QSize(c.width, c.height)) << label;
        const auto thumbnail = create_contained_image(file.string(), c.box, c.box);
        ASSERT_TRUE(thumbnail) << label;
        ASSERT_EQ(thumbnail->size(), QSize(c.box, c.box)) << label;
        const QRect inner = c.placed.adjusted(3, 3, -3, -3);
        for (QPoint at : {inner.center(), inner.topLeft(), inner.bottomRight()}) {
            const QColor colour = thumbnail->pixelColor(at);
            // JPEG is lossy, so each channel may drift a little from the filled colour.
            EXPECT_NEAR(colour.red(), 0x20, 6) << label;
            EXPECT_NEAR(colour.green(), 0x50, 6) << label;
            EXPECT_NEAR(colour.blue(), 0xa0, 6) << label;
        }
        if (c.placed.top() > 0) EXPECT_EQ(thumbnail->pixelColor(c.box / 2, c.placed.top() - 2), QColor(Qt::white)) << label;
        if (c.placed.left() > 0) EXPECT_EQ(thumbnail->pixelColor(c.placed.left() - 2, c.box / 2), QColor(Qt::white)) << label;
    }
    // The cap holds for a reduced read too: the header's size counts.
    const fs::path huge = dir_ / "huge_for.bmp";
    test::write_file(huge, bmp_header_claiming(7000, 6000));
    EXPECT_TRUE(read_capped_image_file_for(QString::fromStdString(huge.string()), 84, 84).isNull());
}

TEST_F(ImageFiles, CacheKeysFollowTheFileAsItIsNow) {
    const fs::path photo = dir_ / "key.png";
    test::write_file(photo, image_png_bytes(10, 10, Qt::red));
    const QString first = image_cache_key(photo.string());
    EXPECT_EQ(image_cache_key(photo.string()), first);  // unchanged file, same key
    // Rewritten in place with as many bytes: the time tells it apart.
    test::write_file(photo, image_png_bytes(10, 10, Qt::blue));
    // Two quick writes can carry the same timestamp, so the time is moved on explicitly instead of
    // sleeping.
    fs::last_write_time(photo, fs::last_write_time(photo) + std::chrono::seconds(3));
    const QString second = image_cache_key(photo.string());
    EXPECT_NE(second, first);
    EXPECT_TRUE(second.startsWith(QString::fromStdString(photo.string())));
    // Another size at the same time: the size tells it apart.
    const auto stamp = fs::last_write_time(photo);
    test::write_file(photo, image_png_bytes(30, 30, Qt::blue));
    // Putting the old time back leaves the size as the only changed part of what the key depends
    // on.
    fs::last_write_time(photo, stamp);
    EXPECT_NE(image_cache_key(photo.string()), second);
    fs::remove(photo);
    // A removed file must still yield a key, and not the one its picture had.
    EXPECT_NE(image_cache_key(photo.string()), second);
    // A URL's picture is kept by the URL.
    EXPECT_EQ(image_cache_key("https://example.com/a.png"), QStringLiteral("https://example.com/a.png"));
}

TEST_F(ImageFiles, PicturesBeyondThePixelCapAreNeverDecoded) {
    // The header alone says the size: a thumbnail of a huge picture is refused before any decode.
    const fs::path huge = dir_ / "huge.bmp";
    test::write_file(huge, bmp_header_claiming(7000, 6000));
    EXPECT_FALSE(create_contained_image(huge.string(), 84, 84));
    EXPECT_TRUE(read_capped_image_file(QString::fromStdString(huge.string())).isNull());
    // At the cap a picture decodes; one pixel fewer and it does not.
    const fs::path small = dir_ / "cap.png";
    test::write_file(small, image_png_bytes(100, 50, Qt::red));
    const QString path = QString::fromStdString(small.string());
    // The cap is inclusive: 5000 pixels pass a cap of 5000, while a cap of 4999 gives a null
    // image.
    EXPECT_EQ(read_capped_image_file(path, 100 * 50).size(), QSize(100, 50));
    EXPECT_TRUE(read_capped_image_file(path, 100 * 50 - 1).isNull());
    EXPECT_TRUE(create_contained_image(small.string(), 84, 84));
}

TEST_F(ImageFiles, UrlsAreDownloadedOnceIntoTheCache) {
    ImageServer server;
    const fs::path cache = dir_ / "cache";
    const std::string url = server.url("/dir with blank/shirt.PNG");
    const auto first = resolve_image_source(url, cache);
    ASSERT_TRUE(first);
    // The cache name hashes the URL as the caller wrote it, blanks included, although the request
    // itself goes out encoded.
    EXPECT_EQ(*first, cache / (sha1_hex(url) + ".PNG"));
    EXPECT_EQ(server.last_target(), "/dir%20with%20blank/shirt.PNG");
    EXPECT_FALSE(QImage(QString::fromStdString(first->string())).isNull());
    const auto second = resolve_image_source(url, cache);
    EXPECT_EQ(second, first);
    EXPECT_EQ(server.hits(), 1);
}

TEST_F(ImageFiles, FailedDownloadsLeaveNothingAndTryAgain) {
    ImageServer server;
    const fs::path cache = dir_ / "cache";
    // One path fails by its status, the other succeeds but delivers HTML. Two calls must cost two
    // requests each, so a failure is not remembered.
    for (const char* path : {"/missing.png", "/page.png"}) {
        const int before = server.hits();
        EXPECT_FALSE(resolve_image_source(server.url(path), cache)) << path;
        EXPECT_FALSE(resolve_image_source(server.url(path), cache)) << path;
        EXPECT_EQ(server.hits(), before + 2) << path;
    }
    // is_empty() throws when the directory does not exist, so this also needs the failed downloads
    // to have created it.
    EXPECT_TRUE(fs::is_empty(cache));
    EXPECT_FALSE(resolve_image_source("http://127.0.0.1:1/closed.png", cache));
}

TEST_F(ImageFiles, DownloadsRunOffTheUiThread) {
    ImageServer server;
    QObject receiver;
    std::optional<QPixmap> photo;
    // Kept apart from `photo`, because an empty result is also an answer and must not look like no
    // call at all.
    bool called = false;
    request_contained_photo(standalone_runner(), &receiver, server.url("/thumb.png"), 84, 84, "#ffffff",
                            [&](std::optional<QPixmap> result) {
                                called = true;
                                photo = std::move(result);
                            });
    ASSERT_TRUE(test::wait_until([&] { return called; }));
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->size(), QSize(84, 84));
    EXPECT_TRUE(fs::exists(remote_image_cache_dir() / remote_image_cache_name(server.url("/thumb.png"))));

    // A receiver that is gone gets no call.
    bool late = false;
    {
        QObject gone;
        request_image_source(standalone_runner(), &gone, server.url("/late.png"), [&](auto) { late = true; });
    }
    // The first hit was the thumbnail, so the second is the late request reaching the server.
    test::wait_until([&] { return server.hits() >= 2; });
    // The hit is counted before the response is sent, so the event loop runs a little longer to
    // let a wrongly delivered callback show itself.
    QTest::qWait(100);
    EXPECT_FALSE(late);
}
