// The PLM download service driving headless Chromium against the loopback
// PLM site, against bare DevTools calls doing the same work in one run:
//   one sign-in and 20 styles (back to the search, search, open, overview)
//   vs one evaluation per navigation, fill and click, every wait a promise
//   that resolves in the page, plus the same fixed pauses;
//   the first visible match of a query over 5,000 elements in three frames
//   vs one bare querySelector evaluation per frame;
//   an event loop's longest stall while a run of five styles drives the
//   browser on the application's runner.
#include "core/task_runner.h"
#include "domain/plm/navigation.h"
#include "support/plm_site/plm_site.h"
#include "bench_helpers.h"
#include "bench_plm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace moravel;
namespace br = moravel::platform::browser;

namespace {

// The event-loop section takes the first five of these styles by index, so the count must not go
// below 5.
constexpr int STYLES = 20;

std::vector<test::PlmStyle> bench_styles() { return bench::plm_bench_styles("BS", STYLES, "BABY\nKB-001"); }

// The first field of /proc/loadavg, the load over the last minute: "0.52 0.58 0.59 ..." gives
// "0.52". When the file cannot be read the buffer is empty, find returns npos and the result is an
// empty string.
std::string load_text() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    char buffer[64] = {0};
    if (f) {
        if (!std::fgets(buffer, sizeof buffer, f)) buffer[0] = 0;
        std::fclose(f);
    }
    std::string text(buffer);
    return text.substr(0, text.find(' '));
}

using bench::pause_s;

// Signs in and opens the search once, then repeats search and open for each style with the same
// PlmTimings as service_run, so the fixed pauses are equal on both sides.
void bare_run(br::Page& page, const plm::PlmSiteAddresses& addresses, const plm::PlmTimings& t) {
    bench::bare_sign_in(page, addresses, t, "buyer01", "S3cret'Pa\"ss");
    bench::bare_open_search(page, addresses, t);
    for (const test::PlmStyle& style : bench_styles()) {
        bench::bare_search_and_open(page, addresses, t, style.code);
        const br::Json meta = bench::bare_eval(page, "function(){return document.getElementById('15_@100_@96_@0_@0_@0').value;}");
        // Reads the style's code back from the opened page, so a floor that raced ahead of the
        // page fails instead of giving a time that is too short.
        if (meta != style.code) throw std::runtime_error("bare run read " + meta.dump());
    }
}

// The counterpart of bare_run through the domain's own calls. The search is reset before the first
// style too, straight after it was opened, so the 20 turns do the same steps.
void service_run(br::Page& page, plm::RunContext& run) {
    page.go_to(run.site.login_url, 60000);
    plm::submit_login_robust(page, "buyer01", "S3cret'Pa\"ss", run);
    plm::open_tech_pack_search_page(page, run);
    for (const test::PlmStyle& style : bench_styles()) {
        plm::reset_to_tech_pack_search(page, style.code, run);
        plm::search_style_and_open(page, style.code, run);
        const Record meta = plm::extract_tech_pack_overview_metadata(page, style.code);
        // A missing field falls back to an empty string and so fails the comparison as well.
        if (meta.value("lead_style_no", "") != style.code) throw std::runtime_error("service read " + meta.dump());
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    test::PlmSite site({}, bench_styles());
    const plm::PlmSiteAddresses addresses = plm::plm_site_addresses(site.base_url(), test::PlmSite::navigation_id());
    std::atomic<bool> stop{false};
    plm::RunContext run;
    run.stop = &stop;
    run.site = addresses;
    plm::set_latest_log_path(std::filesystem::temp_directory_path() / "bench_plm_navigation_log.txt");

    std::printf("PLM navigation: one sign-in and %d styles, default limits and pauses\n", STYLES);
    double service_ms = 0, bare_ms = 0;
    if (!std::getenv("PLM_BENCH_QUERY_ONLY")) {
        // The service and the bare calls each get a fresh browser, so the second does not start
        // with the first one's session or loaded pages. The launch itself is not timed.
        auto browser = plm::launch_plm_browser(true, &stop);
        service_ms = bench::time_ms([&] { service_run(*browser->pages().at(0), run); });
    }
    if (!std::getenv("PLM_BENCH_QUERY_ONLY")) {
        auto browser = plm::launch_plm_browser(true, &stop);
        bare_ms = bench::time_ms([&] { bare_run(*browser->pages().at(0), addresses, run.timings); });
    }
    std::printf("  service %.0f ms, bare calls %.0f ms, ratio %.2f (limit 1.5)\n", service_ms, bare_ms, service_ms / bare_ms);

    auto browser = plm::launch_plm_browser(true, &stop);
    br::Page& page = *browser->pages().at(0);
    // Times one query both ways on the page at path. Both sides run the same number of rounds, so
    // the ratio can use the totals while the printed times are per round.
    const auto measure = [&](const std::string& path, const plm::Candidate& query, const char* what) {
        page.go_to(site.base_url() + path, 60000);
        while (page.frames().size() < 4) pause_s(0.05);
        // One untimed call per frame, so whatever a first call has to set up stays out of the
        // figures.
        for (const br::Frame& f : page.frames()) f.run("exists", {{"spec", {{"q", plm::query_of(plm::css("#x"))}, {"index", -1}}}});
        constexpr int ROUNDS = 20;
        const double first_ms = bench::time_ms([&] {
            for (int i = 0; i < ROUNDS; ++i)
                if (!plm::first_visible_in_page_and_frames(page, plm::query_of(query)))
                    throw std::runtime_error("no visible match");
        });
        const double bare_query_ms = bench::time_ms([&] {
            for (int i = 0; i < ROUNDS; ++i)
                for (const br::Frame& frame : page.frames())
                    if (!frame.is_main())
                        frame.evaluate_in_page("function(s){return !!document.querySelector(s);}", query.query);
        });
        std::printf("first visible match of %s over 5,000 elements in three frames: %.2f ms vs bare querySelector "
                    "%.2f ms, ratio %.2f (limit 3)\n",
                    what, first_ms / ROUNDS, bare_query_ms / ROUNDS, first_ms / bare_query_ms);
    };
    measure("/prod/many.html", plm::css("[title*='Search']"), "a control's query (a hidden decoy per frame)");
    measure("/prod/many.html?hidden=1", plm::css(".row .cell"), "a query whose 2,500 matches are all hidden but the last");
    // Closes this browser first, so that it does not compete with the one the worker launches
    // below.
    browser.reset();

    // The event loop ticks every 10 ms while the run works on the runner.
    {
        TaskRunner runner(4);
        std::atomic<bool> done{false};
        std::string failure;
        // Used from the timer's callback and after the loop, both on this thread, so plain
        // integers do. longest_at tells which part of the run a stall belongs to.
        qint64 longest = 0, longest_at = 0;
        QElapsedTimer since, total;
        total.start();
        since.start();
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            // restart() returns the time since the last tick and begins the next gap in one step.
            // Gaps of 10, 12 and 35 ms leave longest at 35.
            const qint64 gap = since.restart();
            if (gap > longest) {
                longest = gap;
                longest_at = total.elapsed();
            }
            if (done) app.quit();
        });
        runner.run([&] {
            try {
                // Launched and destroyed inside the try block on the worker, so starting and
                // closing the browser are part of what the event loop is watched through, and done
                // is set after it has closed.
                auto driven = plm::launch_plm_browser(true, &stop);
                br::Page& p = *driven->pages().at(0);
                p.go_to(run.site.login_url, 60000);
                plm::submit_login_robust(p, "buyer01", "S3cret'Pa\"ss", run);
                for (int i = 0; i < 5; ++i) {
                    const std::string code = bench_styles()[static_cast<std::size_t>(i)].code;
                    plm::reset_to_tech_pack_search(p, code, run);
                    plm::search_style_and_open(p, code, run);
                    plm::extract_tech_pack_overview_metadata(p, code);
                }
            } catch (const std::exception& e) {
                failure = e.what();
            }
            // Set on success and on failure alike, since the timer's callback quits the loop on
            // nothing else.
            done = true;
        });
        tick.start();
        // The clock has run since before the timer was connected and the work queued; restarting
        // it keeps that set-up out of the first gap.
        since.restart();
        app.exec();
        // The worker's lambda holds references to locals of this block, so it has to be finished
        // before the block ends.
        runner.drain();
        if (!failure.empty()) std::printf("the run on the runner failed: %s\n", failure.c_str());
        std::printf("event loop while a run of five styles drives the browser on the runner: longest stall %lld ms "
                    "at %.1f s of %.1f s (limit 50, ticks every 10 ms; machine load %s)\n",
                    static_cast<long long>(longest), longest_at / 1000.0, total.elapsed() / 1000.0, load_text().c_str());
    }
    return 0;
}
