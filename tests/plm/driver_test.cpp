// The Chromium driver on the DevTools pipe, against the loopback PLM site:
// queries of every kind, clicks, fills, frames, screenshots, the stop flag,
// and a browser that dies under a call.
#include "platform/browser/browser.h"
#include "support/plm_site/plm_site.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace moravel::platform::browser {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A process that runs (a zombie left for its reaper does not count).
bool process_alive(int pid) {
    // Once a process is gone its stat file cannot be opened, the text stays empty, and the search
    // for the bracket below reports it as not running.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in round brackets and may itself hold spaces or brackets, so the
    // fields are counted from the last one. In "12 (a) b) S 1" the state letter S comes two places
    // after it.
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The browser and every process it started, by pid.
std::vector<int> process_tree(int root) {
    // The list is also the work queue: children are appended while it is walked, so grandchildren
    // are reached in later rounds.
    std::vector<int> out = {root};
    // Indexing is needed because push_back may move the storage, which would break iterators or
    // references into the list.
    for (std::size_t i = 0; i < out.size(); ++i)
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            // Process folders have names made of digits alone; the other entries of /proc are
            // passed over.
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::size_t close = text.rfind(')');
            // A process may end between the listing and the read. Its text is then empty and it is
            // skipped.
            if (close == std::string::npos) continue;
            std::istringstream rest(text.substr(close + 2));
            std::string state;
            int ppid = 0;
            // The two fields after the command name are the state and the parent's pid.
            rest >> state >> ppid;
            if (ppid == out[i]) out.push_back(std::stoi(name));
        }
    return out;
}

// Holds the site, the browser and the recorded trace for one test. A test calls launch before it
// uses page, and may pass site options to make pages slow.
class DriverTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so trace and trace_mutex would go before the browser
    // whose callback writes to them. Resetting the browser here ends it while they still exist.
    void TearDown() override { browser.reset(); }
    void launch(test::PlmSiteOptions options = {}) {
        site = std::make_unique<test::PlmSite>(options);
        LaunchOptions launch;
        launch.headless = true;
        // The browser gets a pointer to the flag, so a test can stop a call already under way by
        // setting it from another thread.
        launch.stop = &stop;
        launch.stop_message = "stopped by test";
        launch.trace = [this](const std::string& line) {
            // Lines may arrive while a test reads the trace, so both sides take this lock.
            std::lock_guard lock(trace_mutex);
            trace.push_back(line);
        };
        browser = Browser::launch(launch);
        // The pointer is borrowed from the browser and is valid no longer than it. Using at makes
        // a launch without a page throw instead of reading past the end.
        page = browser->pages().at(0);
    }
    void sign_in() {
        page->go_to(site->base_url() + "/prod/login.do", 15000);
        page->locator({{"kind", "css"}, {"query", "#userid"}}).fill("buyer01", 5000);
        // The password field starts read-only, and fill waits for an editable field, so without
        // this step the next fill would time out.
        page->locator({{"kind", "css"}, {"query", "#passwd"}}).run("clearReadonly");
        page->locator({{"kind", "css"}, {"query", "#passwd"}}).fill("S3cret'Pa\"ss", 5000);
        page->locator({{"kind", "css"}, {"query", "#formsubmit"}}).click(5000);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        // The click returns before the site has moved on, so the address is polled. Running out of
        // time raises nothing here; the calling test checks where it ended up.
        while (page->url().find("plm.do") == std::string::npos && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        page->wait_for_load_state("load", 10000);
    }
    // Atomic because a second thread sets it while the driver is waiting.
    std::atomic<bool> stop{false};
    std::unique_ptr<test::PlmSite> site;
    std::unique_ptr<Browser> browser;
    Page* page = nullptr;
    std::mutex trace_mutex;
    std::vector<std::string> trace;
};

TEST_F(DriverTest, ChromiumIsFoundThroughTheVariableThenThePath) {
    test::ScopedEnv none("MORAVEL_CHROMIUM", "/nonexistent/chromium");
    // A variable that names a missing file is an error. The search does not quietly go on to the
    // path.
    EXPECT_THROW(find_chromium(), BrowserError);
    test::ScopedEnv path("MORAVEL_CHROMIUM", nullptr);
    // Searching backwards from position 0 tests for a prefix, so names such as chromium-browser
    // pass too.
    EXPECT_EQ(find_chromium().filename().string().rfind("chromium", 0), 0u);
}

TEST_F(DriverTest, QueriesOfEveryKindFindTheSignInControls) {
    launch();
    page->go_to(site->base_url() + "/prod/login.do", 15000);
    EXPECT_NE(page->url().find("/prod/login.do"), std::string::npos);
    EXPECT_EQ(page->title(), "PLM Login");
    // In the last column, -1 stands for no visible match. The pair of USER rows shows that
    // attribute values match by case unless the i flag is given, and the text row shows that case
    // and extra spaces are ignored.
    const struct {
        Json query;
        int count;
        int first_visible;
    } cases[] = {
        {{{"kind", "css"}, {"query", "input[type='text']:visible"}}, 1, 0},
        {{{"kind", "css"}, {"query", "input[name*='USER' i]"}}, 1, 0},
        {{{"kind", "css"}, {"query", "input[name*='USER']"}}, 0, -1},
        {{{"kind", "css"}, {"query", "#formsubmit"}}, 1, 0},
        {{{"kind", "xpath"}, {"query", "//*[contains(normalize-space(), 'User')]/following::input[1]"}}, 2, 0},
        {{{"kind", "role"}, {"query", "button"}, {"pattern", "Log\\s*in|Submit"}}, 0, -1},
        {{{"kind", "text"}, {"query", "  user   id "}}, 1, 0},
        {{{"kind", "text"}, {"query", "nothing here"}}, 0, -1},
        {{{"kind", "css"}, {"query", "input[type='password']:visible"}, {"first_match", true}}, 1, 0},
    };
    for (const auto& c : cases) {
        const Locator l = page->locator(c.query);
        EXPECT_EQ(l.count(), c.count) << c.query.dump();
        const auto v = l.first_visible();
        // A missing result and a locator without an index both turn into -1, so one comparison
        // covers every row.
        EXPECT_EQ(v ? v->spec().value("index", -1) : -1, c.first_visible) << c.query.dump();
    }
    // A query that cannot run raises from first_visible and gives nothing from last_visible.
    const Locator broken = page->locator({{"kind", "xpath"}, {"query", "//*[("}});
    EXPECT_THROW(broken.first_visible(), BrowserError);
    EXPECT_FALSE(broken.last_visible());
}

TEST_F(DriverTest, FillClickAndFramesOfTheWorkArea) {
    launch();
    sign_in();
    EXPECT_NE(page->url().find("/prod/plm.do"), std::string::npos);
    std::vector<Frame> frames;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Frames attach at their own pace, so the list is fetched afresh each round until three are
    // there or ten seconds have passed.
    while ((frames = page->frames()).size() < 3 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The test must end here on a wrong count, because the lines below index the list directly.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames[0].is_main());
    EXPECT_NE(frames[1].url().find("/prod/tss.jsp"), std::string::npos);
    EXPECT_NE(frames[2].url().find("/prod/advsearch.do"), std::string::npos);
    // This is a reference into the vector, so frames must not be assigned again while search is in
    // use.
    const Frame& search = frames[2];
    const Locator field = search.locator({{"kind", "label"}, {"query", "Style No"}, {"exact", true}});
    ASSERT_EQ(field.count(), 1);
    field.fill("ST200", 5000);
    EXPECT_EQ(field.input_value(1000), "ST200");
    search.locator({{"kind", "css"}, {"query", "[title='Search']"}}).click(5000);
    const Locator cell = search.locator({{"kind", "css"}, {"query", ".x-grid3-cell-inner"}});
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (cell.count() == 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(cell.count(), 1);
    // The site answers the search for ST200 with a longer code, so the cell shows more than was
    // typed.
    EXPECT_EQ(cell.first().inner_text(1000), "ST200-RED");
    // The page also offers a decoy search; a count of zero shows the query went through the right
    // frame.
    EXPECT_EQ(site->decoy_searches(), 0);
    const std::string png = page->screenshot_png();
    ASSERT_GT(png.size(), 100u);
    // A PNG file starts with one byte that is not text, followed by the letters PNG, hence the
    // offset of 1.
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST_F(DriverTest, TheTraceNeverHoldsASensitiveValueAndContentClearsPasswords) {
    launch();
    page->go_to(site->base_url() + "/prod/login.do", 15000);
    const Locator password = page->locator({{"kind", "css"}, {"query", "#passwd"}});
    // A read-only field is not editable: the fill waits and times out.
    EXPECT_THROW(password.fill("S3cret'Pa\"ss", 400), TimeoutError);
    password.run("clearReadonly");
    password.fill("S3cret'Pa\"ss", 5000);
    // Sends the password by a second route, as the argument of a named script, so that the masking
    // of arguments is covered as well as that of fill.
    password.run("setValueEvents", Json{{"value", "S3cret'Pa\"ss"}});
    // Serialised markup shows attributes, not the live value of a field. Copying the value into
    // the attribute puts the password where content would show it unless it is cleared.
    password.call_in_page("function(el) { el.setAttribute('value', el.value); return true; }");
    EXPECT_EQ(password.input_value(1000), "S3cret'Pa\"ss");
    const std::string html = page->content();
    // Proves that the field itself is in the markup, so the missing password on the next line is
    // not due to an empty page.
    EXPECT_NE(html.find("id=\"passwd\""), std::string::npos);
    EXPECT_EQ(html.find("S3cret"), std::string::npos);
    std::lock_guard lock(trace_mutex);
    // An empty trace would pass the search for the password too. Seeing *** at least once shows
    // that a line carrying it was recorded and masked.
    bool masked = false;
    for (const std::string& line : trace) {
        EXPECT_EQ(line.find("S3cret"), std::string::npos) << line;
        masked = masked || line.find("***") != std::string::npos;
    }
    EXPECT_TRUE(masked);
}

TEST_F(DriverTest, AStopDuringASlowLoadEndsTheWaitAndTheBrowserGoesWithItsProfile) {
    test::PlmSiteOptions options;
    options.slow_page_ms = 60000;
    launch(options);
    // The pid and the profile path are read now, since both are needed after the browser has
    // closed.
    const int pid = browser->pid();
    const fs::path profile = browser->profile_dir();
    struct stat st {};
    ASSERT_EQ(::stat(profile.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the profile is open to its
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        stop = true;
    });
    const auto started = Clock::now();
    // Page delay and time limit are both 60 seconds, so an end after about 700 ms can come from
    // the flag and not from a timeout.
    EXPECT_THROW(page->go_to(site->base_url() + "/prod/login.do", 60000), StoppedError);
    // Taken before the join, so that the time spent waiting for the helper thread does not count.
    const auto stopped_after = Clock::now() - started;
    stopper.join();
    EXPECT_LT(stopped_after, std::chrono::milliseconds(700 + 1000));
    // The tree has to be read while the browser lives. Once a parent is gone its children get
    // another parent and can no longer be found from this pid.
    const std::vector<int> tree = process_tree(pid);
    // Requires at least one child process, so the loop after the close checks more than the
    // browser itself.
    EXPECT_GT(tree.size(), 1u);
    const auto closing = Clock::now();
    browser->close();
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(3));
    for (int p : tree) EXPECT_FALSE(process_alive(p)) << "pid " << p << " of the browser still runs";
    EXPECT_FALSE(fs::exists(profile));
}

TEST_F(DriverTest, ABrowserKilledUnderACallFailsItAtOnceNamingItsEnd) {
    test::PlmSiteOptions options;
    options.slow_page_ms = 60000;
    launch(options);
    const int pid = browser->pid();
    std::thread killer([pid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::kill(pid, SIGKILL);
    });
    const auto started = Clock::now();
    // Written as a try block because the message is checked too, which EXPECT_THROW cannot do. The
    // second handler also keeps an unexpected error from leaving before the join, which would end
    // the whole program.
    try {
        page->go_to(site->base_url() + "/prod/login.do", 60000);
        ADD_FAILURE() << "the load went on";
    } catch (const BrowserClosedError& e) {
        // SIGKILL is signal 9, and the message has to name it.
        EXPECT_NE(std::string(e.what()).find("tin hieu 9"), std::string::npos) << e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a closed browser: " << e.what();
    }
    killer.join();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
    EXPECT_THROW(page->url().empty() ? page->title() : page->title(), BrowserClosedError);
    const fs::path profile = browser->profile_dir();
    // Closing a browser that is already dead must still remove its profile.
    browser->close();
    EXPECT_FALSE(fs::exists(profile));
}

TEST_F(DriverTest, AScreenshotAskedForRightAfterASubmitStillComes) {
    launch();
    page->go_to(site->base_url() + "/prod/login.do", 15000);
    // The first round takes a picture of a settled page. The second and third ask for one straight
    // after the click of the round before, with no wait in between.
    for (int i = 0; i < 3; ++i) {
        const std::string png = page->screenshot_png(8000);
        EXPECT_EQ(png.substr(1, 3), "PNG") << i;
        page->locator({{"kind", "css"}, {"query", "#formsubmit"}}).click(5000);
    }
}

TEST_F(DriverTest, AFrameOfAnotherOriginIsAFrameOfThePageAndAnswersQueries) {
    launch();
    page->go_to(site->base_url() + "/prod/outer.html", 15000);
    std::vector<Frame> frames;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while ((frames = page->frames()).size() < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(frames.size(), 2u);
    // The port differs from run to run, so just the start of the address is compared.
    EXPECT_EQ(frames[1].url().rfind("http://localhost:", 0), 0u) << frames[1].url();
    const Locator field = frames[1].locator({{"kind", "css"}, {"query", "input"}});
    EXPECT_EQ(field.count(), 1);
    field.fill("ST9", 5000);
    EXPECT_EQ(field.input_value(1000), "ST9");
    // The script must run inside the frame. Run in the outer page it would report that page's
    // host.
    EXPECT_EQ(frames[1].evaluate_in_page("function() { return location.hostname; }"), "localhost");
}

TEST_F(DriverTest, PopupsArePagesInOrderOfOpening) {
    launch();
    page->go_to(site->base_url() + "/prod/login.do", 15000);
    // The address travels as an argument rather than as part of the script text, and the function
    // returns true because a window object is no plain value to send back.
    page->evaluate_in_page("function(u) { window.open(u, '_blank'); return true; }",
                           site->base_url() + "/prod/report.do?code=P1");
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (browser->pages().size() < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(browser->pages().size(), 2u);
    // The first page was open before the popup, so the popup is at index 1.
    Page* popup = browser->pages()[1];
    popup->wait_for_load_state("load", 10000);
    EXPECT_NE(popup->url().find("/prod/report.do?code=P1"), std::string::npos);
    EXPECT_EQ(popup->locator({{"kind", "role"}, {"query", "link"}, {"pattern", "Download|Save"}}).count(), 1);
    popup->close();
    // Closing takes effect in the list a little later, so the count is polled. The popup pointer
    // is not used after its close.
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (browser->pages().size() > 1 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(browser->pages().size(), 1u);
}

// A tab Chromium has just made has no document for a moment; the list leaves
// it out until it has one, so whatever takes a page from it can use it.
TEST_F(DriverTest, APageIsListedOnlyOnceItHasItsDocument) {
    launch();
    for (int n = 0; n < 6; ++n) {
        browser->call("Target.createTarget", {{"url", "about:blank"}}, "", 10000);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        std::size_t listed = 0;
        // There is no sleep in this loop on purpose: the moment in which a tab has no document is
        // short, and pausing could step over it. With n = 0 the target is 2, the first page and
        // one new tab.
        while (listed < std::size_t(n) + 2 && Clock::now() < deadline) {
            const std::vector<Page*> pages = browser->pages();
            listed = pages.size();
            // Each listed page is asked for its main frame in every round, including rounds before
            // the new tab shows up.
            for (Page* p : pages) EXPECT_NO_THROW(p->main_frame()) << "page " << n;
        }
        ASSERT_EQ(listed, std::size_t(n) + 2);
    }
}

}  // namespace
}  // namespace moravel::platform::browser
