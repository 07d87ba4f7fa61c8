// Sign-in, search, navigation and the report dialog of the PLM download
// service, with headless Chromium against the loopback PLM site.
#include "core/text.h"
#include "domain/plm/navigation.h"
#include "domain/plm/text_ops.h"
#include "plm/plm_site_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace moravel::plm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Adds a browser with a recorded trace to the site fixture. A test calls start first, then either
// sign_in or open_login with its own steps, because page stays unset until the browser is up.
class PlmFlow : public test_support::PlmSiteTest {
protected:
    void start(test::PlmSiteOptions options = {}) {
        start_site(std::move(options));
        browser = launch_plm_browser(true, &stop, [this](const std::string& line) {
            // The trace and the status messages are read under this same mutex by the tests.
            std::lock_guard lock(mutex);
            trace.push_back(line);
        });
        page = browser->pages().at(0);
    }
    void TearDown() override {
        // The page is printed before the base class cleans up, while the browser can still answer.
        if (HasFailure() && page) {
            try {
                std::cerr << "page: " << page->url() << "\n" << page->content().substr(0, 3000) << "\n";
            } catch (const std::exception& e) {
                // Reading the page throws if the browser has died. Catching it here lets the base
                // cleanup below run all the same.
                std::cerr << "page: " << e.what() << "\n";
            }
        }
        PlmSiteTest::TearDown();
    }
    void open_login() { page->go_to(run.site.login_url, 15000); }
    // Leaves the page at the Tech Pack search, the state that search_style_and_open starts from in
    // these tests.
    void sign_in() {
        open_login();
        submit_login_robust(*page, "buyer01", "S3cret'Pa\"ss", run);
        open_tech_pack_search_page(*page, run);
    }
};

TEST_F(PlmFlow, SignInHandlesTheSignedInElsewhereWarningThenFindsTheSearchFrameNotTheDecoy) {
    test::PlmSiteOptions options;
    options.other_session_warning = true;
    start(options);
    sign_in();
    EXPECT_TRUE(said("Phat hien canh bao phien dang nhap khac. Dang xu ly..."));
    EXPECT_TRUE(said("Da xu ly End other session."));
    EXPECT_TRUE(said("Da xac nhan dang nhap thanh cong: " + site->base_url() + "/prod/plm.do"));
    EXPECT_TRUE(said("Da san sang man hinh Tech Pack search: frame=" + site->base_url() + "/prod/advsearch.do"));
    // Ending the other session must not send the sign-in form a second time.
    EXPECT_EQ(site->sign_in_posts(), 1);
    const std::string log = test::read_file_text(latest_log_path());
    // The closing bracket before the message and the line break after it show that the log holds
    // the message as the end of a line of its own.
    EXPECT_NE(log.find("] Da xu ly End other session.\n"), std::string::npos);
    // Chromium refuses to run as root with its sandbox on, so the switch is expected in the log
    // just for that user.
    if (::geteuid() == 0) EXPECT_NE(log.find("--no-sandbox"), std::string::npos);
}

TEST_F(PlmFlow, AWrongPasswordFailsAfterThreeAttemptsAndThePasswordIsWrittenNowhere) {
    test::PlmSiteOptions options;
    // The site now expects another password than the one typed, so every attempt is turned down.
    options.password = "the-right-one";
    start(options);
    request.debug_mode = true;  // a snapshot of every failed attempt
    checkpoint_event = true;    // and the manual checkpoint, served after the fill
    open_login();
    // The quotes inside would be escaped in scripts, JSON or markup. The searches below look for
    // the plain part S3cret, so an escaped copy is found as well.
    const std::string typed = "S3cret'Pa\"ss";
    const std::string error = failure_of([&] { submit_login_robust(*page, "buyer01", typed, run); });
    EXPECT_EQ(error, "Trang dang nhap bao loi. Vui long kiem tra User ID/Password hoac trang khach.");
    // Counts the forms the site received, which shows that the three attempts were really sent and
    // not just reported.
    EXPECT_EQ(site->sign_in_posts(), 3);
    EXPECT_TRUE(said("Dang nhap lan 3 chua thanh cong: Trang dang nhap bao loi."));
    EXPECT_TRUE(said("Da luu checkpoint thu cong: "));
    EXPECT_TRUE(said("Da luu debug snapshot: "));
    // Held to the end of the test, because messages and trace are both read below.
    std::lock_guard lock(mutex);
    for (const std::string& m : messages) EXPECT_EQ(m.find("S3cret"), std::string::npos) << m;
    for (const std::string& line : trace) EXPECT_EQ(line.find("S3cret"), std::string::npos) << line;
    EXPECT_EQ(test::read_file_text(latest_log_path()).find("S3cret"), std::string::npos);
    int files = 0, manual_html = 0;
    for (const auto& entry : fs::recursive_directory_iterator(checkpoints_dir())) {
        struct stat st {};
        ::stat(entry.path().c_str(), &st);
        if (entry.is_directory()) {
            // Folders and files are checked apart: 0700 for a folder, which needs the execute bit
            // to be entered, and 0600 for a file.
            EXPECT_EQ(st.st_mode & 0777, 0700u) << entry.path();
            continue;
        }
        ++files;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
        const std::string text = test::read_file_text(entry.path());
        EXPECT_EQ(text.find("S3cret"), std::string::npos) << entry.path();
        // The manual checkpoint is saved after the fill, so its page is the one whose form held
        // the password.
        if (entry.path().filename() == "page.html" && entry.path().parent_path().filename().string().find("manual-checkpoint") != std::string::npos) {
            ++manual_html;
            // The field must be in the saved markup; otherwise the missing password would prove
            // nothing.
            EXPECT_NE(text.find("id=\"passwd\""), std::string::npos);
        }
    }
    EXPECT_EQ(manual_html, 1);
    // Three failed attempts leave four files each and the manual checkpoint three, so 3 * 4 + 3 =
    // 15 is the least that may be there.
    EXPECT_GE(files, 3 * 4 + 3);
}

TEST_F(PlmFlow, SearchOpensTheExactCodeBeforeOneThatOnlyContainsItAndReadsTheOverview) {
    start();
    sign_in();
    EXPECT_EQ(search_style_and_open(*page, "ST100", run), site->base_url() + "/prod/style.do?code=ST100");
    EXPECT_TRUE(said("Man hinh chi tiet cua ST100 da san sang."));
    // The code is passed in lower case with spaces around it, and the record must hold it trimmed
    // and in capitals.
    Record meta = extract_tech_pack_overview_metadata(*page, " st100 ");
    // The dumped text is compared whole, which fixes the order of the keys as well as the values.
    EXPECT_EQ(meta.dump(), R"({"style_code":"ST100","season":"SPRING","season_year":"2026","lead_style_no":"ST100",)"
                           R"("lead_season":"SPRING","lead_season_year":"2026","baby_styles":[]})");
    // Each further search starts with this reset, since the search before it left the page on a
    // style's detail.
    reset_to_tech_pack_search(*page, "ST200", run);
    // Here no result equals the code, so the one that contains it is opened, and the lower case
    // typed makes no difference.
    EXPECT_EQ(search_style_and_open(*page, "st200", run), site->base_url() + "/prod/style.do?code=ST200-RED");
    reset_to_tech_pack_search(*page, "LEAD77", run);
    search_style_and_open(*page, "LEAD77", run);
    meta = extract_tech_pack_overview_metadata(*page, "LEAD77");
    // Codes with a dash, a dot or an underscore have to come through in one piece and in page
    // order.
    EXPECT_EQ(meta["baby_styles"], Json::array({"BB-001", "BB.002_X"}));
    EXPECT_EQ(meta["lead_style_no"], "LEAD77");
    reset_to_tech_pack_search(*page, "EMPTY9", run);
    search_style_and_open(*page, "EMPTY9", run);
    // An overview without data gives an empty record and not an error. A blank style code below
    // does the same.
    EXPECT_TRUE(extract_tech_pack_overview_metadata(*page, "EMPTY9").empty());
    EXPECT_TRUE(extract_tech_pack_overview_metadata(*page, "  ").empty());
    EXPECT_EQ(site->decoy_searches(), 0);
}

TEST_F(PlmFlow, AStyleNotFoundGivesTheExactTextAndAHostileCodeRunsNothing) {
    start();
    sign_in();
    const std::string error = failure_of([&] { search_style_and_open(*page, "NOPE1", run); });
    EXPECT_EQ(error, "Khong tim thay ket qua style NOPE1 sau khi Search.");
    EXPECT_TRUE(is_style_search_not_found_error(error, "NOPE1"));
    // The check ignores letter case and outer spaces, in the message as well as in the code.
    EXPECT_TRUE(is_style_search_not_found_error("  " + to_upper_ascii(error) + " ", "nope1"));
    EXPECT_FALSE(is_style_search_not_found_error(error, "NOPE2"));
    // Text after the sentence makes it another error: the whole message has to match, not just its
    // beginning.
    EXPECT_FALSE(is_style_search_not_found_error(error + " Thu lai.", "NOPE1"));
    // Holds both kinds of quote and a closing script tag, so it would break out of a query or
    // script built by joining strings.
    const std::string hostile = "A'B\"C</script>";
    reset_to_tech_pack_search(*page, hostile, run);
    EXPECT_EQ(failure_of([&] { search_style_and_open(*page, hostile, run); }),
              "Khong tim thay ket qua style " + hostile + " sau khi Search.");
    // The site received the code unchanged, so it was neither cut nor escaped on its way into the
    // search field.
    EXPECT_EQ(site->searches().back(), hostile);
    // The code was a value all the way: the marker query of the detail finds nothing and breaks nothing.
    for (const br::Locator& q : control_locators(page->main_frame(), style_marker(hostile)))
        EXPECT_EQ(q.count(), 0);
}

TEST_F(PlmFlow, FlickeringResultsAreOpenedOnceSeenAgainAndALateFrameIsWaitedFor) {
    test::PlmSiteOptions options;
    options.flicker_results = true;
    // The search frame arrives 1.5 seconds late, so sign_in passes only if it waits for the frame.
    options.late_frame_ms = 1500;
    start(options);
    sign_in();
    EXPECT_EQ(search_style_and_open(*page, "ST200", run), site->base_url() + "/prod/style.do?code=ST200-RED");
    EXPECT_TRUE(said("Da xac nhan ket qua cho ST200. Dang mo detail..."));
}

TEST_F(PlmFlow, AnElementThatNeverShowsFailsWithItsNameAndLimit) {
    test::PlmSiteOptions options;
    options.hide_report_button = true;
    start(options);
    sign_in();
    // Goes straight to the detail address, so the missing button is the one thing that can fail
    // here.
    page->go_to(site->base_url() + "/prod/style.do?code=ST100", 10000);
    EXPECT_EQ(failure_of([&] { locate_tech_pack_report_button(*page, run); }),
              "Khong tim thay phan tu phu hop. (Tech Pack Report, 3 s)");
    // The message names the button's own limit of 3 s and not the 1.0 passed in, so the wait for
    // the button keeps its own time.
    EXPECT_EQ(failure_of([&] { wait_for_style_detail_ready(*page, "ST100", run, 1.0); }),
              "Khong tim thay phan tu phu hop. (Tech Pack Report, 3 s)");
}

TEST_F(PlmFlow, AStopDuringASixtySecondLoadEndsTheRunWithinASecondAndLeavesNoBrowser) {
    test::PlmSiteOptions options;
    options.slow_page_ms = 60000;
    start(options);
    // Read before the browser object is reset, because the process and its profile are checked
    // after that.
    const int pid = browser->pid();
    const fs::path profile = browser->profile_dir();
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        stop = true;
    });
    const auto started = Clock::now();
    // The first page load already hangs, so the run stops before any sign-in, and the error is the
    // stop text and not a timeout.
    EXPECT_EQ(failure_of([&] { open_tech_pack_search_page(*page, run); }), STOP_TEXT);
    // Taken before the join, and used twice: as the end of the stop and as the start of the
    // shutdown.
    const auto stop_seen = Clock::now();
    stopper.join();
    EXPECT_LT(stop_seen - started, std::chrono::milliseconds(800 + 1000));
    // Destroying the object must end the process and remove the profile; no separate close call is
    // made.
    browser.reset();
    EXPECT_LT(Clock::now() - stop_seen, std::chrono::seconds(3));
    EXPECT_FALSE(fs::exists(profile));
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // Empty text means the process is gone. A state of Z is a process that has ended and waits to
    // be reaped, which counts as ended too.
    EXPECT_TRUE(text.empty() || text.find(") Z") != std::string::npos) << text;
}

TEST_F(PlmFlow, TheBrowserKilledMidSearchGivesAClearMessage) {
    start();
    sign_in();
    const int pid = browser->pid();
    std::thread killer([pid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid, SIGKILL);
    });
    const auto started = Clock::now();
    // The code has no result, so the search is still waiting when the kill comes after 300 ms.
    const std::string error = failure_of([&] { search_style_and_open(*page, "NOPE1", run); });
    killer.join();
    // The sentence is looked for inside the error, which leaves room for words around it.
    EXPECT_NE(error.find("Trinh duyet Chromium da dong (tin hieu 9)."), std::string::npos) << error;
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
}

TEST_F(PlmFlow, TabsByClickOrPageFunctionAndTheReportDialogToItsReportPage) {
    test::PlmSiteOptions options;
    // The Samples tab cannot be clicked when hidden, so opening it has to fall back to the page's
    // own function, while POM goes through a plain click.
    options.hide_samples_tab = true;
    start(options);
    sign_in();
    search_style_and_open(*page, "ST100", run);
    open_named_tab(*page, "POM", run);
    EXPECT_TRUE(said("Da mo tab POM."));
    open_named_tab(*page, "Samples", run);
    EXPECT_TRUE(said("Da mo tab Samples bang ham he thong."));
    EXPECT_NE(failure_of([&] { open_named_tab(*page, "Costing", run); }).find("Khong tim thay phan tu phu hop. (tab Costing"),
              std::string::npos);
    // The site's own record holds the two tabs in order and no trace of the failed Costing.
    EXPECT_EQ(site->opened_tabs(), (std::vector<std::string>{"POM", "Samples"}));

    // No dialog: nothing to submit, nothing to close.
    EXPECT_FALSE(submit_report_dialog_if_present(*page, "ST100", run));
    // The count is taken first, so the check after the close shows that closing a dialog that is
    // not there says nothing.
    const std::size_t before = messages.size();
    close_report_dialog_if_present(*page, "ST100", run);
    EXPECT_EQ(messages.size(), before);

    click_locator_robust(locate_tech_pack_report_button(*page, run), run.timings);
    wait_for_report_dialog_ready(*page, "ST100", run);
    // The known pages must be gathered before the dialog is submitted. A report page that opened
    // earlier than this would be taken for an old one.
    KnownPages known;
    for (br::Page* p : browser->pages()) known.insert(p);
    EXPECT_TRUE(submit_report_dialog_if_present(*page, "ST100", run));
    const auto [report, signal] = wait_for_report_target(*browser, known, *page, "ST100", run);
    // Ends the test on a null page, since the lines below use it.
    ASSERT_NE(report, nullptr);
    // Which signal comes first depends on timing, so both are accepted here.
    EXPECT_TRUE(signal == "new-report-page" || signal == "new-page-opened") << signal;
    wait_for_report_page_ready(*report, "ST100", run);
    EXPECT_NE(report->url().find("/prod/report.do?code=ST100"), std::string::npos);
    // Once the report page is ready the answer is fixed: the page is not among the known ones, so
    // it counts as new. Adding it to the set below turns the same page into an existing one.
    EXPECT_EQ(find_report_candidate_page(*browser, known, *page).second, "new-report-page");
    known.insert(report);
    EXPECT_EQ(find_report_candidate_page(*browser, known, *page).second, "existing-report-page");
    // The dialog's closing message is required just when the wait ended by the other signal.
    EXPECT_TRUE(said("Popup Report Attributes da dong cho ST100.") || signal == "new-report-page");
}

TEST_F(PlmFlow, CheckpointsOfTheSitesPagesHoldMetadataMarkupAndAScreenshot) {
    start();
    open_login();
    Record extra = Record::object();
    // Uses a key the checkpoint also writes itself, to show that the caller's value replaces the
    // built-in one.
    extra["url"] = "replaced";
    extra["step"] = "look";
    const fs::path a = download_tech_pack_save_checkpoint(*page, "sign in/page", extra);
    // The first 15 characters are skipped, since they come before the label and are not part of
    // it. In the label, the space and the slash both become dashes, so it stays one folder name.
    EXPECT_EQ(a.filename().string().substr(15), "-sign-in-page");
    const Json meta = Json::parse(test::read_file_text(a / "metadata.json"));
    // The metadata keeps the label as given; just the folder name is changed.
    EXPECT_EQ(meta["label"], "sign in/page");
    EXPECT_EQ(meta["url"], "replaced");
    EXPECT_EQ(meta["title"], "PLM Login");
    EXPECT_EQ(meta["step"], "look");
    EXPECT_EQ(test::read_file_text(a / "page.png").substr(1, 3), "PNG");
    submit_login_robust(*page, "buyer01", "S3cret'Pa\"ss", run);
    open_tech_pack_search_page(*page, run);
    search_style_and_open(*page, "LEAD77", run);
    const auto snapshot = save_download_tech_pack_debug_snapshot(*page, "detail", Record::object(), run.status);
    // Guards the dereference below: the snapshot may come back empty.
    ASSERT_TRUE(snapshot);
    const Json summary = Json::parse(test::read_file_text(*snapshot / "debug_summary.json"));
    EXPECT_EQ(summary["page_count"], 1);
    EXPECT_EQ(summary["title"], "Style LEAD77");
    EXPECT_EQ(summary["selectors"]["report_button_count"], 0);
    const auto all = download_tech_pack_save_context_checkpoints(*browser, "ctx");
    // One checkpoint is made for each open page, and a single page is open.
    EXPECT_EQ(all.size(), 1u);
    // When the variable is set, the checkpoints are copied to that folder. Files from an earlier
    // run with the same name are overwritten.
    if (const char* keep = std::getenv("MORAVEL_KEEP_CHECKPOINTS")) {
        fs::create_directories(keep);
        fs::copy(checkpoints_dir(), keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
}

}  // namespace
}  // namespace moravel::plm
