// Prints the search by image over 2,000 generated covers (600x800, PNG and
// JPEG): the first search (cold signature cache) as a ratio to a bare
// one-thread OpenCV loop that reads each file, resizes it to 64x64 and sums
// its absolute difference to the query; the second search (warm) in
// milliseconds; and the longest event-loop stall during either.
#include "domain/techpack/image_search.h"
#include "gui/techpack/image_search_run.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/ui_post.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel::domain::techpack;
using namespace moravel::gui;
using namespace moravel::gui::techpack;
using Clock = std::chrono::steady_clock;

namespace {

// Half of the covers become PNG files and half JPEG, by even and odd index.
constexpr int kCovers = 2000;

// A garment-like polygon in one colour on white, BGR for OpenCV's writer.
cv::Mat make_cover(int seed) {
    // The seed alone decides the picture, so calling this again with the same number gives the
    // same cover. main relies on that to rebuild one of the covers as the query.
    std::mt19937 random(static_cast<unsigned>(seed));
    // Colour channels stop at 200, which keeps the garment visibly darker than the white
    // background of 255.
    std::uniform_int_distribution<int> channel(0, 200), jitter(-60, 60);
    cv::Mat image(800, 600, CV_8UC3, cv::Scalar(255, 255, 255));
    std::vector<cv::Point> outline = {{180, 80}, {420, 80}, {540, 240}, {480, 320}, {420, 240},
                                      {420, 720}, {180, 720}, {180, 240}, {120, 320}, {60, 240}};
    // Each corner moves by up to 60 pixels either way. The outline spans x 60 to 540 and y 80 to
    // 720, so it stays between x 0 and 600 and y 20 and 780, about the frame of the image.
    for (auto& point : outline) point += cv::Point(jitter(random), jitter(random));
    cv::fillPoly(image, std::vector<std::vector<cv::Point>>{outline},
                 cv::Scalar(channel(random), channel(random), channel(random)), cv::LINE_AA);
    cv::circle(image, cv::Point(300 + jitter(random), 400 + jitter(random)), 40, cv::Scalar(250, 250, 250),
               cv::FILLED, cv::LINE_AA);
    return image;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Measured {
    double seconds = 0;
    double longest_stall_ms = 0;
    std::size_t results = 0;
};

// Runs one search and measures it and the event loop's longest pause.
Measured timed_search(moravel::TaskRunner& pool, const QImage& query, const std::vector<ImageSearchRow>& rows,
                      const std::shared_ptr<CoverSignatureCache>& cache, const fs::path& remote_dir, QObject* receiver) {
    // The callbacks below write into these locals by reference. That holds because the function
    // does not return before `outcome` has been set.
    Measured measured;
    std::optional<ImageSearchOutcome> outcome;
    ImageSearchRequest request;
    request.reference = query;
    request.rows = rows;
    request.cache = cache;
    request.remote_cache_dir = remote_dir;
    // The guarded pointer turns null when the receiver is destroyed, so a late post does not carry
    // a dangling address.
    QPointer<QObject> guard(receiver);
    request.post = [guard](std::function<void()> fn) { post_to_ui(guard, std::move(fn)); };
    request.progress = [](int, int) {};
    request.finished = [&outcome](ImageSearchOutcome result) { outcome = std::move(result); };

    QElapsedTimer since_tick;
    QTimer ticker;
    ticker.setInterval(5);
    // A stall is the time between two ticks beyond the expected 5 ms, so a gap of 18 ms counts as
    // 13. A tick that comes early gives a negative number, which the maximum drops.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        measured.longest_stall_ms = std::max(measured.longest_stall_ms, since_tick.nsecsElapsed() / 1e6 - 5.0);
        since_tick.restart();
    });
    const auto start = Clock::now();
    since_tick.start();
    // The ticks also wake the waiting loop below, so it keeps checking `outcome` even when nothing
    // else is queued.
    ticker.start();
    ImageSearchRun::start(std::move(request), pool);
    while (!outcome) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    measured.seconds = seconds_since(start);
    ticker.stop();
    measured.results = outcome->results.size();
    return measured;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path folder = fs::temp_directory_path() / ("moravel_bench_image_search_" + std::to_string(getpid()));
    fs::create_directories(folder);

    std::vector<std::string> paths(kCovers);
    for (int i = 0; i < kCovers; ++i) {
        // The extension decides which format imwrite uses, so even numbers become PNG and odd
        // numbers JPEG.
        paths[i] = (folder / ("STYLE" + std::to_string(i) + (i % 2 ? "_preview_1.jpg" : "_preview_1.png"))).string();
    }
    // Writing the files is not part of any measurement, so it may use all cores. Each index
    // touches only its own path and file, and the threads need no lock.
    cv::parallel_for_(cv::Range(0, kCovers), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) cv::imwrite(paths[i], make_cover(i));
    });
    std::vector<ImageSearchRow> rows;
    for (int i = 0; i < kCovers; ++i) rows.push_back({"STYLE" + std::to_string(i), paths[i], "B", "FA26", "Name"});

    // Seed 1001 is also the cover of STYLE1001, so the query has a counterpart among the rows.
    // That cover is stored as a JPEG, so its decoded pixels can differ slightly from the query.
    cv::Mat query_bgr = make_cover(kCovers / 2 + 1);
    cv::Mat query_rgb;
    // OpenCV holds the channels as blue, green, red, while Format_RGB888 expects red first.
    cv::cvtColor(query_bgr, query_rgb, cv::COLOR_BGR2RGB);
    // This constructor only refers to the buffer of query_rgb. The copy gives the image its own
    // pixels, so it no longer depends on the matrix. The step is passed because a row's length in
    // bytes need not follow from its width.
    const QImage query = QImage(query_rgb.data, query_rgb.cols, query_rgb.rows, static_cast<qsizetype>(query_rgb.step),
                                QImage::Format_RGB888)
                             .copy();

    // The bare loop: read, shrink, compare; one thread.
    cv::Mat query_small;
    cv::resize(query_bgr, query_small, cv::Size(64, 64));
    const auto bare_start = Clock::now();
    // The sum is printed at the end, so the result of the comparison is really used.
    double checksum = 0;
    for (const auto& path : paths) {
        // Forces three 8-bit channels whatever the file holds, because norm needs both images to
        // have the same size and type.
        const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
        cv::Mat small;
        cv::resize(image, small, cv::Size(64, 64));
        checksum += cv::norm(small, query_small, cv::NORM_L1);
    }
    const double bare = seconds_since(bare_start);

    QObject receiver;
    // Both searches share this cache: the first finds it empty and fills it, the second profits
    // from it. Their order therefore matters.
    auto cache = std::make_shared<CoverSignatureCache>();
    // A runner of the application's size.
    BackgroundRunner runner;
    // Cold refers to the signatures only. The bare loop has just read the same files, so the
    // system may already hold them in memory for this search too.
    const Measured cold = timed_search(runner.tasks(), query, rows, cache, folder / "remote", &receiver);
    const Measured warm = timed_search(runner.tasks(), query, rows, cache, folder / "remote", &receiver);

    std::printf("covers: %d (600x800, half PNG, half JPEG), worker threads: %d\n", kCovers,
                static_cast<int>(runner.tasks().max_threads()));
    std::printf("bare OpenCV loop (read, resize 64x64, L1): %.3f s (checksum %.0f)\n", bare, checksum);
    std::printf("cold search: %.3f s, ratio to bare %.2f (target <= 1.5), %zu results\n", cold.seconds,
                cold.seconds / bare, cold.results);
    std::printf("warm search: %.1f ms (target < 100 ms)\n", warm.seconds * 1000);
    std::printf("longest event-loop stall: cold %.1f ms, warm %.1f ms (target <= 50 ms)\n", cold.longest_stall_ms,
                warm.longest_stall_ms);
    std::error_code error;
    // Takes an error code so that a file that cannot be removed does not end the run with an
    // exception.
    fs::remove_all(folder, error);
    return 0;
}
