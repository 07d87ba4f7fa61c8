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

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace moravel;
namespace br = moravel::platform::browser;

namespace {

constexpr int STYLES = 20;

std::vector<test::PlmStyle> bench_styles() {
    std::vector<test::PlmStyle> out;
    for (int i = 1; i <= STYLES; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "BS%02d", i);
        out.push_back({code, "SPRING", "2026", code, "SPRING", "2026", "BABY\nKB-001"});
    }
    return out;
}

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

void sleep_s(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// One evaluation in the page's current document; a promise is awaited. A
// document that goes away under it (a navigation) is asked again.
br::Json bare_eval(br::Page& page, const std::string& expression, const br::Json& argument = nullptr) {
    for (int attempt = 0;; ++attempt) {
        br::Json result;
        try {
            result = page.browser().call(
                "Runtime.evaluate",
                {{"expression", "(" + expression + ")(" + argument.dump() + ")"}, {"awaitPromise", true}, {"returnByValue", true}},
                page.session_id(), 60000);
        } catch (const br::TimeoutError&) {
            throw;
        } catch (const br::BrowserError&) {
            if (attempt > 50) throw;
            sleep_s(0.02);
            continue;
        }
        if (!result.contains("exceptionDetails")) return result["result"].value("value", br::Json());
        if (attempt > 50) throw std::runtime_error(result.dump());
        sleep_s(0.02);
    }
}

const char* const WAIT_FOR =
    "function(a){return new Promise(function(r){(function t(){try{if((0,eval)(a))return r(true);}catch(e){}"
    "setTimeout(t,20);})();});}";

void bare_wait(br::Page& page, const std::string& condition) { bare_eval(page, WAIT_FOR, condition); }

void bare_run(br::Page& page, const test::PlmSite& site, const plm::PlmSiteAddresses& addresses, const plm::PlmTimings& t) {
    const std::string frame = "document.getElementById('searchFrame').contentDocument";
    const std::string field = frame + ".getElementById('2_@100_@4_@0_@0_@0_@_srch')";
    const double fill_pause = t.fill_settle + t.fill_settle_per_attempt;
    page.browser().call("Page.navigate", {{"url", addresses.login_url}}, page.session_id(), 60000);
    bare_wait(page, "location.pathname==='/prod/login.do'&&document.readyState==='complete'");
    bare_eval(page, "function(v){var e=document.getElementById('userid');e.value=v;e.dispatchEvent(new Event('input'));}", "buyer01");
    sleep_s(fill_pause);
    bare_eval(page, "function(v){var e=document.getElementById('passwd');e.readOnly=false;e.value=v;e.dispatchEvent(new Event('input'));}",
              "S3cret'Pa\"ss");
    sleep_s(fill_pause);
    bare_eval(page, "function(){document.getElementById('formsubmit').click();}");
    const auto open_search = [&] {
        page.browser().call("Page.navigate", {{"url", addresses.search_url}}, page.session_id(), 60000);
        bare_wait(page, "location.pathname==='/prod/plm.do'&&document.readyState==='complete'&&" + field);
        sleep_s(t.search_settle_base + t.search_settle_per_attempt);
    };
    bare_wait(page, "location.pathname==='/prod/plm.do'");
    open_search();
    for (const test::PlmStyle& style : bench_styles()) {
        open_search();
        bare_eval(page, "function(v){var e=" + field + ";e.value=v;e.dispatchEvent(new Event('input'));}", style.code);
        sleep_s(fill_pause);
        bare_eval(page, "function(){" + frame + ".getElementById('_searchBtnbtnCtr').click();}");
        sleep_s(t.after_search_pause);
        const std::string cell = "[..." + frame + ".querySelectorAll('.x-grid3-cell-inner')].find(function(c){return c.textContent==='" +
                                 style.code + "';})";
        bare_wait(page, cell);
        sleep_s(t.confirm_pause);
        bare_eval(page, "function(){" + cell + ".click();}");
        bare_wait(page, "location.pathname==='/prod/style.do'&&document.readyState==='complete'&&document.getElementById('techPackReport')");
        const br::Json meta = bare_eval(page, "function(){return document.getElementById('15_@100_@96_@0_@0_@0').value;}");
        if (meta != style.code) throw std::runtime_error("bare run read " + meta.dump());
    }
    (void)site;
}

void service_run(br::Page& page, plm::RunContext& run) {
    page.go_to(run.site.login_url, 60000);
    plm::submit_login_robust(page, "buyer01", "S3cret'Pa\"ss", run);
    plm::open_tech_pack_search_page(page, run);
    for (const test::PlmStyle& style : bench_styles()) {
        plm::reset_to_tech_pack_search(page, style.code, run);
        plm::search_style_and_open(page, style.code, run);
        const Record meta = plm::extract_tech_pack_overview_metadata(page, style.code);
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
        auto browser = plm::launch_plm_browser(true, &stop);
        service_ms = bench::time_ms([&] { service_run(*browser->pages().at(0), run); });
    }
    if (!std::getenv("PLM_BENCH_QUERY_ONLY")) {
        auto browser = plm::launch_plm_browser(true, &stop);
        bare_ms = bench::time_ms([&] { bare_run(*browser->pages().at(0), site, addresses, run.timings); });
    }
    std::printf("  service %.0f ms, bare calls %.0f ms, ratio %.2f (limit 1.5)\n", service_ms, bare_ms, service_ms / bare_ms);

    auto browser = plm::launch_plm_browser(true, &stop);
    br::Page& page = *browser->pages().at(0);
    const auto measure = [&](const std::string& path, const plm::Candidate& query, const char* what) {
        page.go_to(site.base_url() + path, 60000);
        while (page.frames().size() < 4) sleep_s(0.05);
        for (const br::Frame& f : page.frames()) f.run("exists", {{"spec", {{"q", plm::query_of(plm::css("#x"))}, {"index", -1}}}});
        constexpr int ROUNDS = 20;
        const double first_ms = bench::time_ms([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                bool found = false;
                for (const br::Frame& frame : plm::iter_page_and_frames(page))
                    if (plm::first_visible_locator(frame.locator(plm::query_of(query)))) {
                        found = true;
                        break;
                    }
                if (!found) throw std::runtime_error("no visible match");
            }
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
    browser.reset();

    // The event loop ticks every 10 ms while the run works on the runner.
    {
        TaskRunner runner(4);
        std::atomic<bool> done{false};
        std::string failure;
        qint64 longest = 0, longest_at = 0;
        QElapsedTimer since, total;
        total.start();
        since.start();
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 gap = since.restart();
            if (gap > longest) {
                longest = gap;
                longest_at = total.elapsed();
            }
            if (done) app.quit();
        });
        runner.run([&] {
            try {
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
            done = true;
        });
        tick.start();
        since.restart();
        app.exec();
        runner.drain();
        if (!failure.empty()) std::printf("the run on the runner failed: %s\n", failure.c_str());
        std::printf("event loop while a run of five styles drives the browser on the runner: longest stall %lld ms "
                    "at %.1f s of %.1f s (limit 50, ticks every 10 ms; machine load %s)\n",
                    static_cast<long long>(longest), longest_at / 1000.0, total.elapsed() / 1000.0, load_text().c_str());
    }
    return 0;
}
