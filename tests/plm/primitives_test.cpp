// The primitives of the download service on small pages made by the test:
// visible matches, fill and verify, click fallbacks, script links, the report
// dialog's closing, the interruptible pause.
#include "core/errors.h"
#include "domain/plm/navigation.h"
#include "domain/plm/primitives.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace moravel::plm {
namespace {

using Clock = std::chrono::steady_clock;

// Gives each test a browser of its own and a page whose markup the test writes with show(); no
// site is started.
class PlmPrimitives : public ::testing::Test {
protected:
    void SetUp() override {
        set_latest_log_path(dir / "latest_log.txt");
        run.status = [this](const std::string& m) {
            std::lock_guard lock(mutex);
            messages.push_back(m);
        };
        run.stop = &stop;
        run.timings.fill_settle = 0.02;
        run.timings.fill_settle_per_attempt = 0.01;
        run.timings.fill_retry_pause = 0.02;
        run.timings.click_ms = 500;
        run.timings.forced_click_ms = 500;
        run.timings.scroll_ms = 500;
        run.timings.fill_visible_ms = 500;
        run.timings.fill_click_ms = 500;
        run.timings.fill_clear_ms = 500;
        run.timings.fill_ms = 500;
        run.timings.dialog_escape_pause = 0.1;
        run.timings.dialog_close_pause = 0.1;
        run.timings.dialog_click_beside_pause = 0.1;
        browser = launch_plm_browser(true, &stop);
        page = browser->pages().at(0);
    }
    void TearDown() override {
        browser.reset();
        set_latest_log_path({});
    }
    // Puts the markup into the open page's main frame through the DevTools protocol, with no web
    // server needed. body is pasted in unescaped, so quotes and tags in it must already be valid
    // HTML.
    void show(const std::string& body) {
        page->browser().call("Page.setDocumentContent",
                             {{"frameId", page->main_frame().id()},
                              {"html", "<!DOCTYPE html><html><head><title>t</title></head><body>" + body + "</body></html>"}},
                             page->session_id(), 5000);
    }
    br::Locator css_query(const std::string& selector) { return page->locator(query_of(css(selector))); }
    // Evaluates an expression among the page's own globals: calling eval indirectly as (0, eval)
    // runs it in global scope, where window.calls and the like set by the page's scripts are
    // visible.
    br::Json page_value(const std::string& expression) {
        return page->evaluate_in_page("function(e) { return (0, eval)(e); }", expression);
    }
    std::vector<std::string> said() {
        std::lock_guard lock(mutex);
        return messages;
    }
    std::string failure_of(const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no failure)";
    }

    test::TempDir dir;
    std::atomic<bool> stop{false};
    RunContext run;
    std::unique_ptr<br::Browser> browser;
    br::Page* page = nullptr;
    std::mutex mutex;
    std::vector<std::string> messages;
};

TEST_F(PlmPrimitives, VisibleMatchesSkipHiddenOnesFromEitherEnd) {
    show("<p class='a' style='display:none'>0</p><p class='a'>1</p><p class='a' style='visibility:hidden'>2</p>"
         "<p class='a'>3</p><p class='a' style='width:0;height:0;overflow:hidden;position:absolute'></p>"
         "<p class='h' style='display:none'>x</p>");
    // Indexes count all matches from 0, hidden ones included. Of the five .a paragraphs, 0 has no
    // display, 2 is invisible and 4 has no size, so the search from the front gives 1 and the one
    // from the back 3. A -1 stands for an empty result, whether the matches are all hidden (.h) or
    // there are none.
    const struct {
        const char* selector;
        int first, last;
    } cases[] = {{".a", 1, 3}, {".h", -1, -1}, {".none", -1, -1}};
    for (const auto& c : cases) {
        const auto first = first_visible_locator(css_query(c.selector));
        const auto last = last_visible_locator(css_query(c.selector));
        EXPECT_EQ(first ? first->spec().value("index", -1) : -1, c.first) << c.selector;
        EXPECT_EQ(last ? last->spec().value("index", -1) : -1, c.last) << c.selector;
    }
    // The XPath is cut off in its predicate, so the query itself fails. The search from the front
    // passes that error on, while the one from the back reports no match.
    const br::Locator broken = page->locator(query_of(xpath("//*[")));
    EXPECT_THROW(first_visible_locator(broken), br::BrowserError);
    EXPECT_FALSE(last_visible_locator(broken));
}

TEST_F(PlmPrimitives, FillAndVerify) {
    show("<input id='plain'><input id='upper' oninput='this.value=this.value.toUpperCase()'>"
         "<input id='cut' oninput='this.value=this.value.slice(0,3)'><input id='password' type='password' oninput=\"this.value='x'\">");
    // #upper passes because the field holds ST1 after st1 was filled in, so letter case does not
    // count. #cut keeps three characters, so ab1234 stays ab1 and each attempt ends in a mismatch;
    // 0 attempts still gives one try. The password row expects a message that names the field but
    // not its content.
    const struct {
        const char* field;
        const char* label;
        int attempts;
        const char* error;  // empty: verified
        int tries;          // attempts that reported a mismatch
    } cases[] = {
        {"#plain", "Style No ST1", 4, "", 0},
        {"#upper", "Style No ST1", 4, "", 0},
        {"#cut", "Style No ST1", 2, "Khong xac nhan duoc Style No ST1: Style No ST1 dang la 'ab1', can 'ab1234'", 2},
        {"#cut", "Style No ST1", 0, "Khong xac nhan duoc Style No ST1: Style No ST1 dang la 'ab1', can 'ab1234'", 1},
        {"#password", "Password", 3, "Khong xac nhan duoc Password: Password chua khop gia tri mong doi.", 3},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            messages.clear();
        }
        const std::string value = std::string(c.field) == "#upper" ? "st1" : std::string(c.field) == "#plain" ? " ST1 " : "ab1234";
        const std::string error = failure_of([&] { fill_input_and_verify(css_query(c.field), value, run, c.label, c.attempts); });
        EXPECT_EQ(error, *c.error ? std::string(c.error) : std::string("(no failure)")) << c.field;
        int mismatches = 0;
        for (const std::string& m : said()) {
            if (m.rfind("Chua xac nhan duoc " + std::string(c.label), 0) == 0) ++mismatches;
            // This binds for the password row, whose value must not appear in a message; for the
            // other rows both sides are the same search.
            EXPECT_EQ(m.find("ab1234"), std::string(c.field) == "#password" ? std::string::npos : m.find("ab1234"));
        }
        EXPECT_EQ(mismatches, c.tries) << c.field;
    }
    EXPECT_EQ(css_query("#plain").input_value(1000), "ST1");
    EXPECT_EQ(css_query("#upper").input_value(1000), "ST1");
    for (const std::string& m : said()) EXPECT_EQ(m.find("ab1234"), std::string::npos) << m;
}

TEST_F(PlmPrimitives, ClickFallsBackFromAnOverlayAndJoinsEveryFailure) {
    // The fixed layer covers the window, so a click aimed at the button's position lands on the
    // layer instead. A count of exactly 1 shows that a fallback reached the button's handler and
    // that no further one clicked it again.
    show("<button id='covered' onclick='window.hits=(window.hits||0)+1'>Go</button>"
         "<div style='position:fixed;left:0;top:0;width:100%;height:100%;background:rgba(0,0,0,.1)'></div>");
    click_locator_robust(css_query("#covered"), run.timings);
    EXPECT_EQ(page_value("window.hits"), 1);
    // With no such element each way of clicking fails, and the error must keep the separate
    // reasons joined by a bar, among them the selector that matched nothing.
    const std::string error = failure_of([&] { click_locator_robust(css_query("#nothing"), run.timings); });
    EXPECT_NE(error.find(" | "), std::string::npos) << error;
    EXPECT_NE(error.find("no element matches css=#nothing"), std::string::npos) << error;
}

TEST_F(PlmPrimitives, ScriptLinksCallHandlersAndRunJavascriptHrefsInThePagesWorld) {
    show("<script>window.calls=[];function go(n){window.calls.push(n);}</script>"
         "<a id='both' href='#here' onclick=\"go('handler')\">both</a>"
         "<a id='js' href=\"javascript:go('href')\" onclick=\"go('js-handler')\">js</a>"
         "<table><tr><td onclick=\"go('cell')\"><span id='inner'>cell</span></td></tr></table>"
         "<span id='plain'>plain</span>");
    // One call leaves two entries: the handler runs twice, and the #here address adds none.
    EXPECT_TRUE(invoke_javascript_link(css_query("#both")));
    EXPECT_EQ(page_value("window.calls.join(',')"), "handler,handler");
    // For a javascript: address the handler runs first and the address's script after it. slice(2)
    // skips the two entries from #both.
    EXPECT_TRUE(invoke_javascript_link(css_query("#js")));
    EXPECT_EQ(page_value("window.calls.slice(2).join(',')"), "js-handler,href");
    // The span has no handler of its own, so the call goes to the cell around it, once. Four
    // entries are already there, hence slice(4).
    EXPECT_TRUE(invoke_javascript_link(css_query("#inner")));
    EXPECT_EQ(page_value("window.calls.slice(4).join(',')"), "cell");
    EXPECT_TRUE(invoke_javascript_link(css_query("#plain")));  // it has a click function
    EXPECT_FALSE(invoke_javascript_link(css_query("#missing")));
}

TEST_F(PlmPrimitives, TheReportDialogClosesByItsControlOrStaysOpenWithAMessage) {
    // %s takes the script of the close control: the first row hides the window, the second leaves
    // it open with an empty handler.
    const std::string dialog =
        "<div class='k-window' id='dlg'><span>Report Attributes</span> "
        "<span class='k-i-close' onclick=\"%s\">X</span></div>";
    const struct {
        const char* on_close;
        const char* message;
    } cases[] = {
        {"document.getElementById('dlg').style.display='none'", "Da dong popup Report Attributes cho ST1."},
        {"", "Popup Report Attributes van con mo cho ST1."},
    };
    for (const auto& c : cases) {
        char body[512];
        std::snprintf(body, sizeof body, dialog.c_str(), c.on_close);
        show(body);
        {
            std::lock_guard lock(mutex);
            messages.clear();
        }
        ASSERT_TRUE(is_report_dialog_still_visible(*page));
        close_report_dialog_if_present(*page, "ST1", run);
        EXPECT_EQ(said(), std::vector<std::string>{c.message});
    }
    show("<p>nothing</p>");
    {
        std::lock_guard lock(mutex);
        messages.clear();
    }
    close_report_dialog_if_present(*page, "ST1", run);
    EXPECT_TRUE(said().empty());
    EXPECT_EQ(failure_of([&] { locate_report_dialog(*page); }), "Khong tim thay hop Report Attributes.");
}

TEST_F(PlmPrimitives, GenerateReportAndMultiReportActions) {
    show("<script>window.args=null;function generateReportForSelectedSize(){window.args=[...arguments];}"
         "window.mfjs={openMultiReport:function(x){window.multi=x;}};</script>"
         "<table title='Generate Report' id='gen'><tr><td id='cell'>Generate Report</td></tr></table>"
         "<div id='host' data-x=\"generateReportForSelectedSize('ST1', 2, 'a)b')\"></div>"
         "<span onclick=\"mfjs.openMultiReport('R1')\">multi</span>");
    // No onclick anywhere: the call is read from the host's text and made with its arguments.
    page->evaluate_in_page("function() { document.getElementById('gen').setAttribute('onclick', "
                           "document.getElementById('host').dataset.x); return true; }");
    // Setting the property to null removes the handler while the attribute's text stays, so a
    // click would run nothing and the call has to be taken from text.
    page->evaluate_in_page("function() { document.getElementById('gen').onclick = null; return true; }");
    EXPECT_TRUE(invoke_generate_report_action(*page, css_query("#cell")));
    // The bracket inside 'a)b' must not end the argument list, and 2 must arrive as a number;
    // JSON.stringify makes both visible.
    EXPECT_EQ(page_value("JSON.stringify(window.args)"), "[\"ST1\",2,\"a)b\"]");
    EXPECT_TRUE(invoke_open_multi_report_fallback(*page));
    EXPECT_EQ(page_value("window.multi"), "R1");
    show("<p>none</p>");
    EXPECT_FALSE(invoke_open_multi_report_fallback(*page));
    EXPECT_FALSE(invoke_generate_report_action(*page, css_query("p")));
}

TEST_F(PlmPrimitives, PausesAndWaitsWakeOnTheStop) {
    stop = true;
    const auto t0 = Clock::now();
    // A pause of 0 returns without failing on the raised flag; a pause of 1 s throws early when
    // the flag is set, inside the 300 ms checked below.
    EXPECT_NO_THROW(interruptible_sleep(0, &stop));
    EXPECT_EQ(failure_of([&] { interruptible_sleep(1.0, &stop); }), STOP_TEXT);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(300));
    EXPECT_EQ(failure_of([&] { ensure_not_stopped(&stop); }), STOP_TEXT);
    EXPECT_NO_THROW(ensure_not_stopped(nullptr));
    stop = false;
    show("<p>x</p>");
    // Raises the flag 300 ms into a wait of up to 15 s; the wait has to end within 1 s.
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    const auto t1 = Clock::now();
    const std::string error = failure_of([&] {
        wait_for_first_visible({css_query("#never")}, "Style No", 15.0, 5000, &stop);
    });
    // Joined before stopper goes out of scope, where a joinable std::thread would end the program,
    // and before stop is cleared again.
    stopper.join();
    EXPECT_EQ(error, STOP_TEXT);
    EXPECT_LT(Clock::now() - t1, std::chrono::seconds(1));
    stop = false;
    EXPECT_EQ(failure_of([&] { wait_for_first_visible({css_query("#never")}, "Style No", 0.5, 100, &stop); }),
              "Khong tim thay phan tu phu hop. (Style No, 0.5 s)");
}

TEST_F(PlmPrimitives, ReportCandidatesPassOverABlankNewTabUntilItHasAnAddress) {
    show("<p>source</p>");
    const KnownPages known = {page};
    br::Page* fresh = browser->new_page();
    EXPECT_EQ(find_report_candidate_page(*browser, known, *page).first, nullptr);
    // A data: address is enough: the tab need not have a report's address to become the candidate.
    fresh->go_to("data:text/html,<p>report</p>", 5000);
    EXPECT_EQ(find_report_candidate_page(*browser, known, *page).first, fresh);
    EXPECT_EQ(find_report_candidate_page(*browser, known, *page).second, "new-page-opened");
    // Once fresh is among the known pages nothing is new, so the search gives null and the wait
    // below runs out after 0.3 s.
    EXPECT_EQ(find_report_candidate_page(*browser, {page, fresh}, *page).first, nullptr);
    EXPECT_EQ(wait_for_new_page(*browser, known, run, 1.0), fresh);
    EXPECT_EQ(failure_of([&] { wait_for_new_page(*browser, {page, fresh}, run, 0.3); }),
              "Khong bat duoc tab moi cho report.");
}

}  // namespace
}  // namespace moravel::plm
