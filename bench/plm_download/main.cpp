// The PLM download run driving headless Chromium against the loopback PLM
// site, against a floor of bare calls doing the same work:
//   10 styles, each a 2 MB report in a new tab, two 5 MB pattern ZIPs, three
//   Fit Evaluations and four artworks with 50 MB master files, vs one bare
//   evaluation per load, fill and click, the flows' fixed pauses, and the
//   files fetched by bare libcurl;
//   a 500 MB master through the pool vs bare libcurl into a file: time and
//   the memory it takes;
//   an event loop's longest stall while a run goes on the application's runner.
#include "core/task_runner.h"
#include "data/plm/flows.h"
#include "support/plm_site/plm_site.h"
#include "bench_helpers.h"
#include "bench_plm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace moravel;
namespace br = moravel::platform::browser;
namespace fs = std::filesystem;

namespace {

// The runner section further down asks for DL01 and DL02 by name, so the DL prefix and this count
// have to keep producing those two codes.
constexpr int STYLES = 10;

std::vector<test::PlmStyle> download_styles() { return bench::plm_bench_styles("DL", STYLES); }

using bench::pause_s;

// Resident memory of this process alone, in kB; the Chromium processes are not in it. A line such
// as "VmRSS:   123456 kB" gives 123456: the prefix is 6 characters long, and atol skips the blanks
// and stops at the unit. With no such line, or no /proc, the result is 0.
long rss_kb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

using bench::bare_eval;
using bench::bare_wait;

// libcurl wants the number of bytes taken, while fwrite counts items, hence the multiplication. A
// short write returns less than size * count, which makes libcurl stop the transfer with an error,
// and curl_get then throws it.
std::size_t to_file(char* data, std::size_t size, std::size_t count, void* out) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(out)) * size;
}

// One bare libcurl GET into a file.
void curl_get(const std::string& url, const fs::path& file, const std::string& cookie = {}) {
    CURL* curl = curl_easy_init();
    std::FILE* out = std::fopen(file.c_str(), "wb");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, to_file);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
    if (!cookie.empty()) curl_easy_setopt(curl, CURLOPT_COOKIE, cookie.c_str());
    const CURLcode rc = curl_easy_perform(curl);
    std::fclose(out);
    curl_easy_cleanup(curl);
    // The throw waits until the file and the handle are released, so a failed transfer leaks
    // neither.
    if (rc != CURLE_OK) throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(rc));
}

// Keeps the order of a download run: sign in once, then for each style the report, patterns, Fit
// Evaluations and artwork. The browser does the clicks and the Fit Evaluation downloads; the other
// files go through curl_get. The fixed pauses come from the same timing structs the flows use, so
// they weigh on both sides of the ratio.
void bare_run(br::Page& page, const test::PlmSite& site, const plm::PlmSiteAddresses& addresses, const plm::PlmTimings& t,
              const data::plm::DownloadTimings& d, const fs::path& out) {
    bench::bare_sign_in(page, addresses, t, "buyer01", "S3cret'Pa\"ss");
    // Taken after the sign-in, because the session's cookies do not exist before it. The report
    // and pattern fetches below send it; the artwork fetches do not.
    const std::string cookie = page.cookie_header_for(site.base_url() + "/prod/");
    std::vector<std::thread> masters;
    for (const test::PlmStyle& style : download_styles()) {
        const fs::path dir = out / style.code;
        fs::create_directories(dir);
        bench::bare_search_and_open(page, addresses, t, style.code);
        // The report: dialog, generate, its tab, the file by its address.
        bare_eval(page, "function(){openReportDialog();}");
        // dump() turns the code into a quoted and escaped JavaScript string, so DL01 arrives as
        // "DL01" and not as a variable's name.
        bare_eval(page, "function(){generateReportForSelectedSize(" + br::Json(style.code).dump() + ",1);}");
        pause_s(d.after_generate);
        curl_get(site.base_url() + "/prod/techpack/report.do?code=" + style.code, dir / "report.pdf", cookie);
        // Closes the tab the report opened, so tabs do not pile up from style to style.
        for (br::Page* p : page.browser().pages())
            if (p != &page) p->close();
        // Patterns.
        bare_eval(page, "function(){showConstructions();}");
        pause_s(t.tab_click_pause + d.pattern_tab_pause);
        for (const char* name : {"A", "B"})
            curl_get(site.base_url() + "/prod/files/pattern?name=" + name + "&code=" + style.code, dir / (std::string(name) + ".zip"),
                     cookie);
        // Fit Evaluations: the list in a tab, each report a browser download.
        bare_eval(page, "function(){showPOM();}");
        pause_s(t.tab_click_pause + d.comment_tab_pause);
        bare_eval(page, "function(){_plmpom_viewFitEval();}");
        pause_s(d.fit_open_pause);
        br::Page* fit = nullptr;
        // The click returns before the new tab has to be listed or to have its address, so the
        // list is read again every 20 ms until a page other than the main one has fiteval in its
        // address.
        while (!fit) {
            for (br::Page* p : page.browser().pages())
                if (p != &page && p->url().find("fiteval") != std::string::npos) fit = p;
            pause_s(0.02);
        }
        // fe3 is the last of the three rows the loop below selects, so waiting for it and for the
        // complete document covers k = 1, 2 and 3.
        bare_wait(*fit, "document.readyState==='complete'&&document.getElementById('fe3')");
        for (int k = 1; k <= 3; ++k) {
            bare_eval(*fit, "function(k){setComponentKeyInfo(document.getElementById('fe'+k));showFitEvaluationOverview();}", k);
            // The print call goes in as a callback, so that expect_download runs it itself. The
            // selection made on the line before decides which report is printed, so the three go
            // one after another.
            fit->expect_download([&] { bare_eval(*fit, "function(){printReports(3,7,'fiteval');}"); }, 20000);
        }
        fit->close();
        // Artwork: previews by address, masters in the background.
        bare_eval(page, "function(){showBillOfMaterials();}");
        pause_s(t.tab_click_pause + d.artwork_tab_pause);
        for (const char* jpg : {"A.jpg", "B.jpg", "C1.jpg", "C2.jpg", "D.jpg"})
            curl_get(site.base_url() + "/prod/art/" + jpg, dir / jpg);
        // The thread outlives this loop turn, so dir and master are captured by value. site can be
        // a reference because the threads are joined before the function returns. Four masters for
        // each of 10 styles make up to 40 transfers at once.
        for (const char* master : {"Design-A.ai", "Design-C.ai", "Design-C.psd", "Design-D.eps"})
            masters.emplace_back([&site, dir, master] { curl_get(site.base_url() + "/prod/art/master/" + master, dir / master); });
    }
    // The joins belong to the timed floor: it ends when the last of the 40 masters is on disk, not
    // when the last style has been clicked through.
    for (std::thread& m : masters) m.join();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Done while the program has one thread. Otherwise the first curl_easy_init would do it,
    // possibly from several master threads at once.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    test::PlmSiteOptions options;
    options.report_way = test::PlmSiteOptions::ReportWay::NewTab;
    options.report_bytes = 2 * 1024 * 1024;
    options.pattern_bytes = 5 * 1024 * 1024;
    options.master_bytes = 50 * 1024 * 1024;
    // A pointer, because the later sections replace the site with one of other options or a fresh
    // one. Whatever was derived from the old base_url, such as addresses, is stale after that and
    // has to be derived again.
    auto site = std::make_unique<test::PlmSite>(options, download_styles());
    const plm::PlmSiteAddresses addresses = plm::plm_site_addresses(site->base_url(), test::PlmSite::navigation_id());
    // The process id keeps two runs on one machine out of each other's files.
    const fs::path work = fs::temp_directory_path() / ("bench_plm_download_" + std::to_string(::getpid()));
    fs::create_directories(work);
    plm::set_latest_log_path(work / "latest_log.txt");
    plm::set_checkpoints_dir(work / "checkpoints");
    // Nothing here sets it. The settings and the browsers are handed its address, so it has to
    // outlive them.
    std::atomic<bool> stop{false};
    bool holds = true;

    // The common settings. Each run below takes a copy and gives it a download folder of its own,
    // so no run finds files another one left.
    data::plm::DownloadRunSettings settings;
    for (const test::PlmStyle& s : download_styles()) settings.styles.push_back(s.code);
    settings.headless = true;
    settings.include_pattern_zip = settings.include_comment_report = settings.include_artwork = true;
    settings.site = addresses;
    settings.stop_event = &stop;

    std::printf("PLM download: one run of %d styles (2 MB report, two 5 MB ZIPs, three Fit Evaluations, four 50 MB masters)\n",
                STYLES);
    // The variables count by being present, whatever their value. PLM_BENCH_NO_RUN skips this
    // section alone; PLM_BENCH_MASTER_ONLY also skips the event-loop section at the end.
    if (!std::getenv("PLM_BENCH_MASTER_ONLY") && !std::getenv("PLM_BENCH_NO_RUN")) {
        data::plm::DownloadRunSettings run = settings;
        run.download_dir = (work / "service").string();
        const double service_ms = bench::time_ms([&] {
            try {
                data::plm::run_download_tech_pack("buyer01", "S3cret'Pa\"ss", run);
            } catch (const std::exception& e) {
                bench::fail_bench("plm_download", std::string("the run failed: ") + e.what());
            }
        });
        double bare_ms = 0;
        {
            // Launched outside the timed call, so the floor holds no browser start.
            auto browser = plm::launch_plm_browser(true, &stop);
            bare_ms = bench::time_ms([&] {
                bare_run(*browser->pages().at(0), *site, addresses, plm::PlmTimings{}, data::plm::DownloadTimings{}, work / "bare");
            });
        }
        std::printf("  run %.0f ms, bare floor %.0f ms\n", service_ms, bare_ms);
        // verdict stands left of && so that it runs even when an earlier target was missed; the
        // other way round it would be skipped. A run of 60 s over a floor of 48 s gives 1.25
        // against the limit of 1.5.
        holds = bench::verdict("run vs floor of bare calls, pauses and libcurl", service_ms / bare_ms, 1.5) && holds;
    }

    {
        // One 500 MB master.
        test::PlmSiteOptions big = options;
        big.master_bytes = 500u * 1024 * 1024;
        site = std::make_unique<test::PlmSite>(big, download_styles());
        // The best of two bare fetches: the machine is shared.
        double bare_ms = 1e18;
        for (int round = 0; round < 2; ++round) {
            bare_ms = std::min(bare_ms, bench::time_ms([&] {
                curl_get(site->base_url() + "/prod/art/master/Big.ai", work / "bare-big.ai");
            }));
            // The second fetch then creates its file anew, as the first did.
            fs::remove(work / "bare-big.ai");
        }
        data::plm::MasterFileDownloads pool;
        plm::RunContext run;
        run.default_downloads_dir = work / "pool";
        auto browser = plm::launch_plm_browser(true, &stop);
        data::plm::FlowContext flow{run, *browser, (work / "pool").string(), {}};
        // Read after the browser is up, so what this process needed to launch it is not counted as
        // the download's memory.
        const long before = rss_kb();
        std::atomic<long> peak{before};
        std::atomic<bool> sampling{true};
        std::thread sampler([&] {
            while (sampling) {
                // The sampler is the one writer of peak, so a separate load and store lose no
                // update. It starts at before, so the growth printed below cannot be negative.
                peak = std::max(peak.load(), rss_kb());
                pause_s(0.01);
            }
        });
        // The download's time ends when the whole file has its name; the
        // digest for the folder's index follows on the same job.
        double landed_ms = 1e18, pool_ms = 0;
        for (int round = 0; round < 2; ++round) {
            // The first round's Big.ai stays in the folder, so the second file is waited for as
            // Big_2.ai. The wait loop ends on exactly this name.
            const fs::path target = work / "pool" / "BIG" / (round == 0 ? "Big.ai" : "Big_2.ai");
            pool_ms = bench::time_ms([&] {
                const auto begun = std::chrono::steady_clock::now();
                pool.start(site->base_url() + "/prod/art/master/Big.ai?round=" + std::to_string(round), "BIG", flow, "Big.ai");
                while (!fs::exists(target)) pause_s(0.002);
                // landed_ms keeps the better of the two rounds, to match the best of two for bare
                // libcurl. pool_ms, which also spans wait_idle, holds the last round's time.
                landed_ms = std::min(landed_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
                pool.wait_idle();
            });
        }
        // Has to come before the join, or the sampler would go on looping and the join would not
        // return.
        sampling = false;
        sampler.join();
        std::printf("  500 MB master: whole file in place after %.0f ms (%.0f ms with its digest), bare libcurl %.0f ms; "
                    "memory +%ld MB\n",
                    landed_ms, pool_ms, bare_ms, (peak - before) / 1024);
        const double pool_throughput_ms = landed_ms;
        holds = bench::verdict("master throughput vs bare libcurl", pool_throughput_ms / bare_ms, 1.2) && holds;
        // Both readings are in kB, so a growth of 40960 gives 40 MB. A pool that held the whole
        // 500 MB file in memory would be far over the limit of 64.
        holds = bench::verdict("memory during a 500 MB master (MB)", static_cast<double>(peak - before) / 1024.0, 64, " MB") && holds;
    }

    if (!std::getenv("PLM_BENCH_MASTER_ONLY")) {
        // The event loop while a run of two styles goes on the runner.
        site = std::make_unique<test::PlmSite>(options, download_styles());
        TaskRunner runner(4);
        data::plm::DownloadRunSettings run = settings;
        // The copied settings still hold the first site's address, and that site has been
        // replaced.
        run.site = plm::plm_site_addresses(site->base_url(), test::PlmSite::navigation_id());
        run.styles = {"DL01", "DL02"};
        run.download_dir = (work / "runner").string();
        std::atomic<bool> done{false};
        // A plain string shared by two threads: the worker writes it before it sets done, and this
        // thread reads it after the loop has seen done and the runner has drained.
        std::string failure;
        runner.run([&] {
            try {
                data::plm::run_download_tech_pack("buyer01", "S3cret'Pa\"ss", run);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            // Outside the try block, so a run that throws also ends the event loop; otherwise
            // app.exec() would go on waiting.
            done = true;
        });
        QElapsedTimer clock;
        clock.start();
        // -1 means no tick yet, so the first tick sets a starting point and measures nothing.
        // Ticks at 5, 10 and 48 ms then give gaps of 5 and 38, and longest is 38.
        qint64 last = -1, longest = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            if (last >= 0) longest = std::max(longest, now - last);
            last = now;
            if (done) app.quit();
        });
        // Qt's default coarse timers may shift a tick to save wake-ups, which would blur gaps of a
        // few milliseconds.
        tick.setTimerType(Qt::PreciseTimer);
        tick.start(5);
        app.exec();
        runner.drain();
        if (!failure.empty()) std::printf("the run on the runner failed: %s\n", failure.c_str());
        holds = bench::verdict("longest event-loop stall while a run goes on the runner (ms)", static_cast<double>(longest), 50,
                               " ms") &&
                holds;
    }
    fs::remove_all(work);
    return holds ? 0 : 1;
}
