// The search by image end to end: cover files on disk and on a loopback
// server, the shared signature cache, the dialog's ways of loading a picture
// and the results window, driven offscreen.
#include "core/fileutil.h"
#include "core/text.h"
#include "domain/techpack/image_search.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/image_loading.h"
#include "gui/techpack/image_search_dialog.h"
#include "gui/techpack/image_search_run.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/ui_post.h"
#include "gui/widgets/widget_host.h"
#include "gui/gui_app.h"

#include <QBuffer>
#include <QClipboard>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QUrl>

#include <httplib.h>

#include <atomic>
#include <thread>

namespace fs = std::filesystem;
using namespace moravel;
using namespace moravel::gui;
using namespace moravel::gui::techpack;
using namespace moravel::domain::techpack;

namespace {

// A garment-like picture: a filled shape that differs by `kind`.
QImage cover(int kind, int width = 300, int height = 400, QColor colour = QColor(40, 70, 140)) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // Outlines are given as fractions of the size, so a kind keeps its shape at any width and
    // height. A point at w * 0.3 lies at 90 in a picture 300 wide.
    const double w = width, h = height;
    if (kind == 0) {  // a shirt
        const QPointF outline[] = {{w * 0.3, h * 0.1}, {w * 0.7, h * 0.1}, {w * 0.9, h * 0.3}, {w * 0.8, h * 0.4},
                                   {w * 0.7, h * 0.3}, {w * 0.7, h * 0.9}, {w * 0.3, h * 0.9}, {w * 0.3, h * 0.3},
                                   {w * 0.2, h * 0.4}, {w * 0.1, h * 0.3}};
        painter.drawPolygon(outline, 10);
    } else if (kind == 1) {  // trousers
        const QPointF outline[] = {{w * 0.3, h * 0.05}, {w * 0.7, h * 0.05}, {w * 0.75, h * 0.95},
                                   {w * 0.55, h * 0.95}, {w * 0.5, h * 0.4},  {w * 0.45, h * 0.95},
                                   {w * 0.25, h * 0.95}};
        painter.drawPolygon(outline, 7);
    } else {  // a wide scarf
        painter.drawRect(QRectF(w * 0.05, h * 0.4, w * 0.9, h * 0.15));
    }
    return image;
}

void save(const QImage& image, const fs::path& path) {
    // The file format follows from the ending of the path, as QImage::save chooses it when none is
    // given, so a ".JPG" path gets real JPEG data.
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(image.save(QString::fromStdString(path.string())));
}

std::string png_bytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The checksum PNG puts behind each chunk, computed bit by bit. The mask 0u - (crc & 1u) is all
// ones when the low bit is set and zero otherwise, so the polynomial is applied only for a set
// bit.
std::uint32_t crc32_of(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims a picture far beyond the pixel cap.
std::string oversized_png() {
    std::string png = png_bytes(cover(0, 30, 40));
    // PNG numbers are stored with the high byte first: 20000 is 0x4E20 and becomes the bytes 00 00
    // 4E 20.
    auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    };
    // A PNG starts with 8 signature bytes, then the header chunk: its length at 8, its type at 12,
    // the width at 16 and the height at 20. The pixel data stays that of a 30 by 40 picture; only
    // the claim grows, to 400 million pixels.
    put32(16, 20000);  // width
    put32(20, 20000);  // height
    // The checksum covers the type and the 13 data bytes, 17 bytes from offset 12, and is stored
    // at 29. With the old value a reader could refuse the file as damaged, and the test would no
    // longer reach the pixel cap.
    put32(29, crc32_of(png.substr(12, 17)));
    return png;
}

// Serves covers on loopback and counts requests.
class CoverServer {
public:
    CoverServer() {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            // Counted before the path is looked at, so a request answered with 404 counts too.
            ++hits_;
            if (request.path == "/trousers.png") {
                response.set_content(png_bytes(cover(1)), "image/png");
            } else {
                response.status = 404;
            }
        });
        // The port is bound on the constructing thread, so port_ is known before the server thread
        // starts and before url() can be called. The constructor then waits until the server runs,
        // so a first request cannot come too early.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~CoverServer() {
        // stop() makes the listening call return. Joining first would wait forever.
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int hits() const { return hits_; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Atomic because the server's threads increment it while the test thread reads it.
    std::atomic<int> hits_{0};
};

ImageSearchRow row(std::string style, std::string image_path) {
    // Built first, because the next line moves `style` away.
    std::string name = "Style " + style;
    return {std::move(style), std::move(image_path), "BUYER", "FA26", std::move(name)};
}

double similarity_of(const ImageSearchOutcome& outcome, const std::string& style) {
    for (const auto& result : outcome.results) {
        if (result.row.style_code == style) return result.similarity;
    }
    // A style that is not among the results also gives 0.0, so an expected 0.0 means "not listed
    // or no similarity". An expected 100.0 or a comparison with the first result is the stronger
    // check.
    return 0.0;
}

template <class T>
T* top_level() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Hidden windows are passed over, so one that has been closed but not yet deleted is not
        // taken for the current one.
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible()) return found;
    }
    return nullptr;
}

// Saves a window's picture when a folder for screenshots is given.
void screenshot(QWidget* window, const char* name) {
    // Without the environment variable nothing is written, and the 200 ms wait for painting is
    // skipped as well.
    const QByteArray folder = qgetenv("MORAVEL_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    QTest::qWait(200);
    window->grab().save(QString::fromUtf8(folder) + QLatin1Char('/') + QLatin1String(name));
}

QString info_text(QWidget* parent) {
    // Takes the message box out as well as reading it. It is deleted at once and not only closed,
    // since a later findChild with the same name would otherwise return the old box. An empty text
    // means that no box was there.
    auto* box = parent ? parent->findChild<QMessageBox*>(QStringLiteral("image_search_info")) : nullptr;
    if (!box) return {};
    const QString text = box->text();
    box->close();
    delete box;
    return text;
}

}  // namespace

// Fixture for both levels of the feature: search() runs the worker pool without any window, while
// app() and hooks() supply what the dialog and the results window ask for. Both use the same
// cache_, which is new for each test, so build counts start at zero.
class ImageSearchTest : public test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        cache_ = std::make_shared<CoverSignatureCache>();
        // Stands for the window that waits for a search. Posts are tied to its lifetime through a
        // QPointer.
        receiver_ = std::make_unique<QObject>();
    }
    void TearDown() override {
        // Destroyed before everything else, which turns the guards of searches still under way to
        // null before the app and the base fixture go.
        receiver_.reset();
        app_.reset();
        GuiTest::TearDown();
    }

    // One search through the worker pool, waited for on the event loop.
    ImageSearchOutcome search(const QImage& query, std::vector<ImageSearchRow> rows) {
        std::optional<ImageSearchOutcome> outcome;
        ImageSearchRequest request;
        // A null picture stays null through the conversion, so an invalid reference can be passed
        // in and reaches the run as such.
        request.reference = query.convertToFormat(QImage::Format_RGB888);
        request.rows = std::move(rows);
        request.cache = cache_;
        // The folder is the same for each search of a test, so a cover downloaded by one search
        // can be found by the next.
        request.remote_cache_dir = dir_ / "remote_cache";
        QPointer<QObject> guard(receiver_.get());
        request.post = [guard](std::function<void()> fn) { post_to_ui(guard, std::move(fn)); };
        // The callback writes to a local variable through a reference, which works because the
        // wait below keeps this function on the stack until the result is in.
        request.finished = [&outcome](ImageSearchOutcome result) { outcome = std::move(result); };
        ImageSearchRun::start(std::move(request), standalone_runner().tasks());
        // EXPECT rather than ASSERT, because the function returns a value. After a timeout the
        // caller gets a default outcome and the failure is already recorded.
        EXPECT_TRUE(test::wait_until([&] { return outcome.has_value(); }, 20000));
        return outcome.value_or(ImageSearchOutcome{});
    }

    MoravelApp& app() {
        // Built on first use, so the tests that only call search() never start an app. The
        // settings file is written before the app is constructed.
        if (!app_) {
            ensure_runtime_storage(runtime_paths());
            write_text_file(runtime_paths().server_settings_path,
                            R"({"data_mode": "online", "api_base_url": "http://127.0.0.1:1"})");
            AppStart start;
            start.current_user = {{"email", "user@example.com"}, {"display_name", "User"}, {"role", "admin"}};
            start.modules = {};
            app_ = std::make_unique<MoravelApp>(std::move(start));
            app_->main_window()->show();
        }
        return *app_;
    }

    ImageSearchHooks hooks(std::vector<ImageSearchRow> rows) {
        ImageSearchHooks hooks;
        hooks.app = &app();
        hooks.host = &host_;
        hooks.cache = cache_;
        // The rows are copied into the hook and delivered within the call, so no store or network
        // is involved in listing the library.
        hooks.request_rows = [rows](auto deliver) { deliver(rows); };
        // Records what would be opened in place of opening it: the style, and whether its detail
        // window was asked for. The hooks point at members of the fixture and must not be used
        // after the test.
        hooks.focus_style = [this](const std::string& style, bool open_detail) {
            focused_.emplace_back(style, open_detail);
            return true;
        };
        return hooks;
    }

    std::shared_ptr<CoverSignatureCache> cache_;
    std::unique_ptr<QObject> receiver_;
    std::unique_ptr<MoravelApp> app_;
    WidgetHost host_;
    std::vector<std::pair<std::string, bool>> focused_;
};

TEST_F(ImageSearchTest, CoversAreSignedOnceAndReadAgainWhenTheirFileChanges) {
    const fs::path shirt = dir_ / "covers" / "S1_preview_1.png";
    const fs::path trousers = dir_ / "covers" / "S2_preview_1.png";
    const fs::path late = dir_ / "covers" / "S3_preview_1.png";
    save(cover(0), shirt);
    save(cover(1), trousers);
    // S2's path has spaces around it and must still be found. S3's file does not exist yet, and
    // S4's path is blank.
    const std::vector<ImageSearchRow> rows = {row("S1", shirt.string()), row("S2", " " + trousers.string() + " "),
                                              row("S3", late.string()), row("S4", "  ")};

    const auto first = search(cover(0), rows);
    ASSERT_EQ(first.kind, ImageSearchOutcome::Kind::Results);
    // The query is the very picture saved as S1's cover, and PNG loses nothing, so the match is
    // exact.
    EXPECT_EQ(similarity_of(first, "S1"), 100.0);
    EXPECT_LT(similarity_of(first, "S2"), 55.0);
    EXPECT_EQ(similarity_of(first, "S3"), 0.0);  // missing
    EXPECT_EQ(cache_->build_count(), 3u);        // the empty path is not signed

    // Nothing changed: every signature, the missing file's failure included, comes from the cache.
    search(cover(0), rows);
    EXPECT_EQ(cache_->build_count(), 3u);

    // A re-import rewrites S1's cover under the same name; the late cover appears.
    save(cover(2), shirt);
    // Moves the file time on by two seconds, since on a file system with coarse times the
    // rewritten file could otherwise carry the same time as before.
    fs::last_write_time(shirt, fs::last_write_time(shirt) + std::chrono::seconds(2));
    save(cover(0), late);
    const auto after = search(cover(0), rows);
    EXPECT_LT(similarity_of(after, "S1"), 55.0);
    EXPECT_EQ(similarity_of(after, "S3"), 100.0);
    EXPECT_EQ(after.results.front().row.style_code, "S3");
    // Three from the first search plus two: S1, whose file changed, and S3, whose file appeared.
    // S2 still comes from the cache.
    EXPECT_EQ(cache_->build_count(), 5u);
}

TEST_F(ImageSearchTest, TwoSearchesAtOnceSignEachCoverOnce) {
    std::vector<ImageSearchRow> rows;
    for (int i = 0; i < 24; ++i) {
        const fs::path path = dir_ / "covers" / ("C" + std::to_string(i) + ".png");
        // Three shapes in turn, eight covers of each, with widths from 200 to 223 so that covers
        // of one shape are not the same picture.
        save(cover(i % 3, 200 + i, 300), path);
        rows.push_back(row("C" + std::to_string(i), path.string()));
    }
    std::optional<ImageSearchOutcome> a, b;
    // Both runs are started before the event loop is entered, so the second asks for covers while
    // the first may still be signing them.
    for (auto* target : {&a, &b}) {
        ImageSearchRequest request;
        request.reference = cover(1).convertToFormat(QImage::Format_RGB888);
        request.rows = rows;
        request.cache = cache_;
        request.remote_cache_dir = dir_ / "remote_cache";
        QPointer<QObject> guard(receiver_.get());
        request.post = [guard](std::function<void()> fn) { post_to_ui(guard, std::move(fn)); };
        // `target` is captured by value: each run keeps the address of its own result, which a
        // reference to the loop variable would not give.
        request.finished = [target](ImageSearchOutcome result) { *target = std::move(result); };
        ImageSearchRun::start(std::move(request), standalone_runner().tasks());
    }
    ASSERT_TRUE(test::wait_until([&] { return a && b; }, 20000));
    // 24 builds and not 48: a cover wanted by both runs is signed by one of them and shared.
    EXPECT_EQ(cache_->build_count(), rows.size());
    ASSERT_EQ(a->kind, ImageSearchOutcome::Kind::Results);
    ASSERT_EQ(a->results.size(), b->results.size());
    for (std::size_t i = 0; i < a->results.size(); ++i) {
        // Position by position: the order must not depend on which run or worker finished first,
        // even where two covers score alike.
        EXPECT_EQ(a->results[i].row.style_code, b->results[i].row.style_code);
        EXPECT_EQ(a->results[i].similarity, b->results[i].similarity);
    }
}

TEST_F(ImageSearchTest, RemoteCoversAndPictureLimits) {
    CoverServer server;
    const fs::path huge = dir_ / "covers" / "huge.png";
    fs::create_directories(huge.parent_path());
    write_text_file(huge, oversized_png());
    const fs::path not_an_image = dir_ / "covers" / "notes.png";
    write_text_file(not_an_image, "plain text");
    // Four kinds of cover: one that downloads, one the server does not have, one whose header
    // claims too many pixels, and one that is text behind a picture's ending.
    const std::vector<ImageSearchRow> rows = {row("R1", server.url("/trousers.png")), row("R2", server.url("/gone.png")),
                                              row("H1", huge.string()), row("N1", not_an_image.string())};

    const auto first = search(cover(1), rows);
    ASSERT_EQ(first.kind, ImageSearchOutcome::Kind::Results);
    EXPECT_EQ(similarity_of(first, "R1"), 100.0);
    EXPECT_EQ(similarity_of(first, "R2"), 0.0);
    EXPECT_EQ(similarity_of(first, "H1"), 0.0);  // beyond the pixel cap: never decoded
    EXPECT_EQ(similarity_of(first, "N1"), 0.0);
    // One request for each of the two remote rows; the files on disk cause none.
    EXPECT_EQ(server.hits(), 2);
    // The downloaded copy and the remembered failed download are not fetched again.
    search(cover(1), rows);
    EXPECT_EQ(server.hits(), 2);

    // A reference picture beyond the cap is refused before decoding.
    EXPECT_TRUE(read_capped_image(QString::fromStdString(huge.string())).isNull());
    EXPECT_FALSE(load_tech_pack_image_from_path(huge.string()));
    // The limit is inclusive: a picture of 100 by 100 has 10000 pixels and is refused at 9900 but
    // accepted at 10000.
    EXPECT_TRUE(capped_rgb_image(cover(0, 100, 100), 100 * 99).isNull());
    EXPECT_FALSE(capped_rgb_image(cover(0, 100, 100), 100 * 100).isNull());

    // Outcomes without results.
    EXPECT_EQ(search(QImage(10, 10, QImage::Format_RGB888), {}).kind, ImageSearchOutcome::Kind::NoLibrary);
    EXPECT_EQ(search(QImage(), rows).kind, ImageSearchOutcome::Kind::ImageInvalid);
    EXPECT_EQ(search(cover(0), {row("N1", not_an_image.string())}).kind, ImageSearchOutcome::Kind::NoMatch);
}

TEST_F(ImageSearchTest, ReferencePictureFromPathsClipboardAndDrops) {
    // The folder has a space in its name and the ending is in capitals; neither may keep the
    // picture from loading.
    const fs::path picture = dir_ / "in put" / "Ref Shirt.JPG";
    save(cover(0), picture);
    const fs::path text_file = dir_ / "in put" / "readme.txt";
    write_text_file(text_file, "x");
    const fs::path wrong_ending = dir_ / "in put" / "shirt.pdf";
    // The copy holds real JPEG data, so its refusal below rests on the ending and not on the
    // content.
    fs::copy_file(picture, wrong_ending);

    struct PathCase {
        std::string text;
        bool loads;
    };
    // A path may come with quotes and outer spaces, as copied from a file manager. The case
    // "/.png" is a name made of nothing but an ending.
    for (const auto& c : std::vector<PathCase>{{picture.string(), true},
                                               {"  \"" + picture.string() + "\"  ", true},
                                               {wrong_ending.string(), false},
                                               {(dir_ / "in put" / "none.png").string(), false},
                                               {(dir_ / "in put").string() + "/.png", false},
                                               {"", false}}) {
        SCOPED_TRACE(c.text);
        const auto loaded = load_tech_pack_image_from_path(c.text);
        EXPECT_EQ(loaded.has_value(), c.loads);
        if (loaded) {
            EXPECT_EQ(loaded->source_name, QStringLiteral("Ref Shirt.JPG"));
            EXPECT_EQ(loaded->image.format(), QImage::Format_RGB888);
        }
    }

    // Clipboard: a picture wins; a file list; text tried whole, then line by line.
    QMimeData with_image;
    // The text beside the picture names a file that would load too, so the source name "Clipboard"
    // and the size of 300 by 400 show which one was used. The size alone would not, as both
    // pictures share it.
    with_image.setImageData(cover(1));
    with_image.setText(QString::fromStdString(picture.string()));
    auto loaded = load_tech_pack_image_from_mime(&with_image);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->source_name, QStringLiteral("Clipboard"));
    EXPECT_EQ(loaded->image.size(), QSize(300, 400));

    QMimeData with_files;
    with_files.setUrls({QUrl::fromLocalFile(QString::fromStdString(text_file.string())),
                        QUrl::fromLocalFile(QString::fromStdString(picture.string()))});
    // The text file in front is skipped. The source name stays "Clipboard", although the picture
    // came from a file with a name of its own.
    loaded = load_tech_pack_image_from_mime(&with_files);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->source_name, QStringLiteral("Clipboard"));

    QMimeData two_lines;
    // The first line is a quoted path to a missing file and the second has spaces around it, so
    // the loading has to go on after a failure and trim each line.
    two_lines.setText(QString::fromStdString("\"" + (dir_ / "absent.png").string() + "\"\n  " + picture.string() +
                                             "  \n" + wrong_ending.string()));
    EXPECT_TRUE(load_tech_pack_image_from_mime(&two_lines));
    // Blank lines and "c.txt" drop out, and quotes and the carriage return are removed. In the
    // second text the whole, freed of its quotes, ends in ".png" itself and so comes first, before
    // its two lines.
    EXPECT_EQ(image_path_candidates_from_text("a.png\nb.gif\r\n\r\nc.txt\n\"d.webp\""),
              (std::vector<std::string>{"a.png", "b.gif", "d.webp"}));
    EXPECT_EQ(image_path_candidates_from_text(" \"x.png\ny.png\" "), (std::vector<std::string>{"x.png\ny.png", "x.png", "y.png"}));
    QMimeData plain;
    plain.setText(QStringLiteral("hello"));
    EXPECT_FALSE(load_tech_pack_image_from_mime(&plain));

    // Drops: the first dropped file that loads wins; none of them: nothing.
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(QString::fromStdString(text_file.string())),
                  QUrl::fromLocalFile(QString::fromStdString(picture.string()))});
    loaded = load_tech_pack_image_from_drop(&drop);
    ASSERT_TRUE(loaded);
    // Unlike the clipboard, a drop reports the path of the file, which the dialog can put into its
    // entry.
    EXPECT_EQ(loaded->path.toStdString(), picture.string());
    // Neither a local file that is no picture nor a web address loads anything.
    QMimeData no_picture;
    no_picture.setUrls({QUrl::fromLocalFile(QString::fromStdString(text_file.string())),
                        QUrl(QStringLiteral("https://example.com/a.png"))});
    EXPECT_FALSE(load_tech_pack_image_from_drop(&no_picture));
}

TEST_F(ImageSearchTest, DialogLoadsAPictureSearchesAndOpensAResult) {
    std::vector<ImageSearchRow> rows;
    for (int i = 0; i < 6; ++i) {
        const fs::path path = dir_ / "covers" / ("P" + std::to_string(i) + ".png");
        // The red part grows by 30 with each cover, from 40 to 190. P0 and P3 are both shirts, but
        // only P0 also has the colour of the reference, which makes it the one exact match.
        save(cover(i % 3, 300, 400, QColor(40 + 30 * i, 70, 140)), path);
        rows.push_back(row("P" + std::to_string(i), path.string()));
    }
    const fs::path reference = dir_ / "ref" / "reference.png";
    save(cover(0), reference);

    auto* dialog = open_tech_pack_image_search_dialog(hooks(rows));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Search Tech Pack by Image"));
    EXPECT_GE(dialog->width(), 760);
    EXPECT_GE(dialog->height(), 520);
    EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("Please paste, drop, or open an image first."));
    EXPECT_EQ(dialog->path_entry()->placeholderText(), QStringLiteral("Paste an image path here, then click Open path."));

    // Search without a picture: the dialog stays and says why.
    dialog->search_button()->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(info_text(dialog), QStringLiteral("Please paste, drop, or open an image first."));

    // The typed path: the placeholder alone is no path.
    dialog->findChild<QPushButton*>(QStringLiteral("open_path"))->click();
    EXPECT_EQ(info_text(dialog), QStringLiteral("The selected path is not a valid image file."));
    dialog->path_entry()->setText(QString::fromStdString(reference.string()));
    dialog->findChild<QPushButton*>(QStringLiteral("open_path"))->click();
    EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("Loaded image: reference.png"));

    // A real drop on the drop area: a text file is refused, a picture loads and fills the entry.
    QMimeData refused;
    // What is dropped here is the covers folder itself: a local path that exists but is not a
    // picture.
    refused.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir_ / "covers").string()))});
    // A drag is sent as its two events, enter and then drop, as Qt delivers them. sendEvent
    // returns after the event has been handled, so the result can be read on the next line.
    QDragEnterEvent refused_enter(QPoint(10, 10), Qt::CopyAction, &refused, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog->drop_area(), &refused_enter);
    QDropEvent refused_drop(QPointF(10, 10), Qt::CopyAction, &refused, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog->drop_area(), &refused_drop);
    EXPECT_EQ(info_text(dialog), QStringLiteral("The selected path is not a valid image file."));
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(rows[1].image_path))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog->drop_area(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog->drop_area(), &drop);
    EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("Loaded image: P1.png"));
    EXPECT_EQ(dialog->path_entry()->text().toStdString(), rows[1].image_path);

    // Paste: the clipboard's picture replaces it.
    QApplication::clipboard()->setImage(cover(0));
    // The clipboard can belong to the platform and may take a moment to offer the picture, so
    // pasting waits for it.
    ASSERT_TRUE(test::wait_until([] { return QApplication::clipboard()->mimeData()->hasImage(); }));
    dialog->findChild<QPushButton*>(QStringLiteral("paste"))->click();
    EXPECT_EQ(dialog->status_label()->text(), QStringLiteral("Loaded image: Clipboard"));
    ASSERT_FALSE(dialog->preview_label()->pixmap().isNull());
    // The cover of 300 by 400 is scaled to a height of 180 with its proportions kept: 300 * 180 /
    // 400 = 135.
    EXPECT_EQ(dialog->preview_label()->pixmap().size(), QSize(135, 180));
    screenshot(dialog, "image_search_dialog.png");

    // Search now closes the dialog; the results window shows the shirts first.
    QPointer<QWidget> guard(dialog);
    dialog->search_button()->click();
    ASSERT_TRUE(test::wait_until([] { return top_level<TechPackImageSearchResults>() != nullptr; }, 20000));
    EXPECT_TRUE(!guard || !guard->isVisible());
    auto* results = top_level<TechPackImageSearchResults>();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(results));
    const DataTableModel* model = results->table()->table_model();
    ASSERT_GE(model->size(), 2);
    EXPECT_EQ(model->value(0, QStringLiteral("style_code")), QStringLiteral("P0"));
    EXPECT_EQ(model->value(0, QStringLiteral("similarity")), QStringLiteral("100.0"));
    EXPECT_EQ(model->value(0, QStringLiteral("buyer")), QStringLiteral("BUYER"));
    EXPECT_EQ(model->value(0, QStringLiteral("style_name")), QStringLiteral("Style P0"));
    // Row ids count from one, while the model's rows count from zero.
    EXPECT_EQ(model->row(0).iid, QStringLiteral("1"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Match %"));
    // The best match is selected from the start, so it can be opened without a click in the table.
    EXPECT_EQ(results->table()->selected_rows(), std::vector<int>{0});
    // The thumbnails arrive after the rows, so each check waits for its picture. The last row is
    // waited for as well, since a picture in the first says nothing about the others.
    ASSERT_TRUE(test::wait_until([&] { return !model->row(0).image.isNull(); }));
    EXPECT_EQ(model->row(0).image.size(), QSize(76, 76));
    ASSERT_TRUE(test::wait_until([&] { return !model->row(model->size() - 1).image.isNull(); }));
    screenshot(results, "image_search_results.png");

    // "Open Selected" selects the second row's style without opening it.
    results->table()->setCurrentIndex(model->index(1, 0));
    results->findChild<QPushButton*>(QStringLiteral("open"))->click();
    ASSERT_EQ(focused_.size(), 1u);
    // The second value is the request for the detail window: false for the button, true for the
    // double-click below.
    EXPECT_EQ(focused_[0], std::make_pair(results->results()[1].row.style_code, false));
    EXPECT_FALSE(results->isVisible());

    // A double-click on a result opens its detail window.
    auto* again = show_tech_pack_image_search_results(hooks(rows), cover(0), results->results());
    // open_row() is called directly in place of a mouse double-click. The list of the first window
    // is reused, so row 0 is P0 again.
    again->open_row(0);
    ASSERT_EQ(focused_.size(), 2u);
    EXPECT_EQ(focused_[1], std::make_pair(std::string("P0"), true));
}

TEST_F(ImageSearchTest, MessagesOfASearchWithoutResults) {
    const fs::path broken = dir_ / "covers" / "broken.png";
    fs::create_directories(broken.parent_path());
    write_text_file(broken, "not a picture");
    struct Case {
        std::vector<ImageSearchRow> rows;
        QImage query;
        QString message;
    };
    // A blank path counts as having no cover at all. A path to a file that cannot be read counts
    // as a cover that did not match, and so gets the other message.
    const std::vector<Case> cases = {
        {{row("E1", " ")}, cover(0), "Tech Pack library does not have cover images yet."},
        {{row("B1", broken.string())}, cover(0), "No similar Tech Pack cover image was found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // Started without the dialog, so the message box belongs to the main window and is looked
        // for there.
        run_tech_pack_image_search(hooks(c.rows), c.query.convertToFormat(QImage::Format_RGB888));
        QWidget* window = app().main_window();
        ASSERT_TRUE(test::wait_until(
            [&] { return window->findChild<QMessageBox*>(QStringLiteral("image_search_info")) != nullptr; }, 20000));
        // Reading the box also deletes it, so the wait of the next case cannot end on this
        // message.
        EXPECT_EQ(info_text(window), c.message);
    }
}

// Needs no window and so no fixture. Lookups use short keys, while the language texts hold them
// with the prefix "tech_pack_search_image_": "button" is found under
// "tech_pack_search_image_button".
TEST(ImageSearchText, CatalogueOverrideAndLanguages) {
    LanguageTexts texts{{"en", builtin_texts("en")}, {"vi", builtin_texts("vi")}};
    texts["vi"]["tech_pack_search_image_button"] = "Tim theo anh";
    texts["en"]["tech_pack_search_image_status"] = "{count} found";
    // The texts have no entry for "ko", so this catalogue shows what a language without texts
    // gets: the English wording.
    const TextCatalog english(texts, "en"), vietnamese(texts, "vi"), korean(texts, "ko");
    struct Case {
        const TextCatalog* catalog;
        const char* key;
        TextValues values;
        std::string expected;
    };
    // Also covered: "{name}" and "{count}" are filled from the values, a Vietnamese text is used
    // where nothing overrides it, and an unknown key comes back as itself instead of as an empty
    // text.
    const std::vector<Case> cases = {
        {&english, "button", {}, "Search by image"},
        {&vietnamese, "button", {}, "Tim theo anh"},  // a language file's text of the catalogue key
        {&english, "status", {{"count", 3}}, "3 found"},
        {&vietnamese, "status", {{"count", 3}}, "3 found"},  // English file text, as the lookup falls back
        {&vietnamese, "source_ready", {{"name", "a.png"}}, "Da nap anh: a.png"},
        {&korean, "similarity", {}, "Match %"},
        {&english, "unknown_key", {}, "unknown_key"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_tech_pack_image_search_text(*c.catalog, c.key, c.values), c.expected) << c.key;
    }
}
