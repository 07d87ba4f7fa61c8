// The Download Tech Pack view driven as a user drives it, against the
// loopback PLM site (real headless Chromium) and the real moravel-server: the
// refusals of Start, a run over three styles with one unknown whose artwork
// lands in the tech-pack store, Stop within a second, Save Checkpoint with and
// without a run, a wrong password, the form saved after the last key without
// the password, and the close during a run.
#include "core/fileutil.h"
#include "core/paths.h"
#include "data/plm/tech_pack_sync.h"
#include "data/tech_pack_source.h"
#include "data/techpack/tech_pack_store.h"
#include "domain/plm/checkpoints.h"
#include "domain/plm/run_log.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/kit/layout_checks.h"
#include "support/plm_site/processes.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/open_bom_tab.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/tools/download_tool.h"
#include "gui/tools/tool_module.h"
#include "gui/widgets/data_table.h"
#include "support/plm_site/plm_site.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>


using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace {

// Limits short enough for a site on loopback.
void quick_limits(data::plm::PlmRunChoice& choice) {
    // The references write through to the caller's choice, so the short waits are in it when this
    // returns. A limit that is not named here keeps the value it came with.
    plm::PlmTimings& t = choice.timings;
    t.fill_settle = 0.05;
    t.fill_settle_per_attempt = 0.02;
    t.fill_retry_pause = 0.05;
    t.login_retry_pause = 0.1;
    t.accepted_base = 6.0;
    t.accepted_per_attempt = 1.0;
    t.search_settle_base = 0.2;
    t.search_settle_per_attempt = 0.1;
    t.results_limit = 3.0;
    t.after_search_pause = 0.2;
    t.confirm_pause = 0.3;
    t.network_idle_ms = 2000;
    t.tab_click_pause = 0.1;
    t.tab_function_pause = 0.1;
    t.warning_after = 0.3;
    data::plm::DownloadTimings& d = choice.download_timings;
    d.after_generate = 0.3;
    d.artwork_tab_pause = 0.3;
    d.comment_tab_pause = 0.3;
    d.pattern_tab_pause = 0.3;
    d.network_idle = 2;
}

// Takes a file or a folder, and a folder is searched to its full depth. A path that does not exist
// holds nothing, so a check also passes where a run wrote no file at all. The search is exact and
// case-sensitive.
bool file_holds(const fs::path& root, const std::string& text) {
    if (!fs::exists(root)) return false;
    if (fs::is_regular_file(root)) return test::read_file_text(root).find(text) != std::string::npos;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && test::read_file_text(entry.path()).find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

// Fixture that puts the view between a PLM site on loopback and the signed-in client. Message
// boxes are replaced by hooks that add to boxes_, and the run's end arrives in finished_ through
// run_finished, so a test clicks a button and then waits on these two or on the log text.
class DownloadToolScreen : public test::SignedInServerTest {
protected:
    void start(test::PlmSiteOptions options = {}, QSize size = QSize(1240, 760), bool with_tech_packs = false) {
        // The site comes first because prepare_run asks it for its address when a run begins. The
        // hook reads site_ at that moment, so it follows a site replaced by a later start().
        site_ = std::make_unique<test::PlmSite>(options);
        AppStart start;
        start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", "admin"},
                              {"session_token", token_}};
        // tool_ is null up to here and is used as soon as the client is built; made_module gets
        // the pointer itself so that the test can reach the page the client owns.
        start.modules = {test::made_module(tool_)};
        if (with_tech_packs) start.modules.push_back(test::made_module(tech_packs_));
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->resize(size);
        app_->main_window()->show();
        // The Tech Pack page is opened and loaded before the tool, so a run that stores artwork
        // meets a list that already holds its records.
        if (with_tech_packs) {
            app_->switch_module("tech_pack");
            ASSERT_TRUE(test::wait_until([&] { return tech_packs_->data_loaded(); }, 30000));
        }
        app_->switch_module("tool");
        tool_->show_tool_download_tech_pack();
        tool_view_ = tool_->download_tool();
        // Waits for the stored form before anything is typed; a form loaded later could replace
        // what fill() enters.
        ASSERT_TRUE(test::wait_until([&] { return tool_view_->form_loaded(); }, 10000));
        // From here four hooks stand in for the dialogs. Each adds one line of the form
        // kind|title|text, for example "warning|Missing information|Please enter User ID.", and
        // returns at once, so no box waits for a click.
        tool_view_->show_warning = [this](const QString& title, const QString& text) {
            boxes_.push_back("warning|" + title.toStdString() + "|" + text.toStdString());
        };
        tool_view_->show_information = [this](const QString& title, const QString& text) {
            boxes_.push_back("information|" + title.toStdString() + "|" + text.toStdString());
        };
        tool_view_->show_error = [this](const QString& title, const QString& text) {
            boxes_.push_back("error|" + title.toStdString() + "|" + text.toStdString());
        };
        tool_view_->show_auto_close_info = [this](const QString& title, const QString& text) {
            boxes_.push_back("auto|" + title.toStdString() + "|" + text.toStdString());
        };
        // Points the run at the loopback site, hides the browser and shortens the waits. Without
        // this step the run would keep the view's own site and limits.
        tool_view_->prepare_run = [this](data::plm::PlmRunChoice& choice) {
            choice.site = plm::plm_site_addresses(site_->base_url(), test::PlmSite::navigation_id());
            choice.headless = true;
            quick_limits(choice);
        };
        // The client is the context object of the connection, so the connection ends with it and
        // no late signal reaches the lambda.
        QObject::connect(tool_view_, &DownloadTool::run_finished, app_.get(),
                         [this](const QString& kind) { finished_ = kind.toStdString(); });
    }
    // The form as a user types it.
    void fill(const QString& user, const QString& password, const QString& styles) {
        // User and password are typed key by key, so the view sees the edits a user would cause.
        // Each field is cleared first, since keyClicks adds to the text that is there.
        tool_view_->user_entry()->clear();
        QTest::keyClicks(tool_view_->user_entry(), user);
        tool_view_->password_entry()->clear();
        QTest::keyClicks(tool_view_->password_entry(), password);
        tool_view_->style_box()->setPlainText(styles);
        // Downloads go under the test's own data folder.
        tool_view_->folder_entry()->setText(QString::fromStdString((runtime_paths().data_dir / "plm-downloads").string()));
    }
    void options(bool pdf, bool pattern, bool comment, bool artwork) {
        tool_view_->pdf_box()->setChecked(pdf);
        tool_view_->pattern_box()->setChecked(pattern);
        tool_view_->comment_box()->setChecked(comment);
        tool_view_->artwork_box()->setChecked(artwork);
    }
    bool wait_finished(int timeout_ms) {
        return test::wait_until([&] { return !finished_.empty(); }, timeout_ms);
    }
    bool log_has(const std::string& text) const { return tool_view_->log_text().toStdString().find(text) != std::string::npos; }

    std::unique_ptr<test::PlmSite> site_;
    ToolModule* tool_ = nullptr;
    // Stays null unless start() was called with with_tech_packs.
    TechPackModule* tech_packs_ = nullptr;
    DownloadTool* tool_view_ = nullptr;
    // Messages in the order they were shown; a test that counts them clears the list before the
    // click.
    std::vector<std::string> boxes_;
    std::string finished_;
};

// Each refusal must come before the run begins: one box, no running state and a button that still
// reads Start.
TEST_P(DownloadToolScreen, StartRefusesAMissingUserPasswordOrOptionAndStartsNothing) {
    start();
    struct Case {
        const char* user;
        const char* password;
        bool any_option;
        const char* box;
    };
    // Every case leaves out one thing, so the box must name that very thing. The second user is
    // two spaces, which counts as no user at all.
    const Case cases[] = {
        {"", "pw", true, "warning|Missing information|Please enter User ID."},
        {"  ", "pw", true, "warning|Missing information|Please enter User ID."},
        {"buyer01", "", true, "warning|Missing information|Please enter Password."},
        {"buyer01", "pw", false, "warning|Missing information|Please select at least one download option."},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the size of 1 below counts the boxes of this click alone.
        boxes_.clear();
        fill(c.user, c.password, "ST100");
        // The PDF box alone decides whether an option is chosen; the other three stay off in every
        // case.
        options(c.any_option, false, false, false);
        tool_view_->start_button()->click();
        ASSERT_EQ(boxes_.size(), 1u) << c.box;
        EXPECT_EQ(boxes_[0], c.box);
        EXPECT_FALSE(tool_view_->running());
        EXPECT_EQ(tool_view_->start_button()->text(), "Start");
    }
    // Save Checkpoint without a run.
    boxes_.clear();
    // With no run there is no browser page to keep, so the click must end in an information box.
    tool_view_->checkpoint_button()->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "information|No active session|Please press Start first, then click Save Checkpoint on the "
                         "page you want to inspect.");
}

// The whole path of a good run: typed form, sign-in, three styles, artwork into the stored BOM,
// the open window brought up to date, and the form written again without its password.
TEST_P(DownloadToolScreen, ThreeStylesOneUnknownCompleteTheArtworkLandsInTheStoreAndTheFormKeepsNoPassword) {
    // The styles' records exist: their artwork goes into their BOM.
    for (const char* style : {"ST100", "ST200RED"})
        data::save_tech_pack_record_to_source(ctx(), Record{{"style_code", style}, {"bom_data", Json::array()}});
    // The records are stored before the client starts, so the Tech Pack list loads them. The
    // second is stored as ST200RED, while the form below names it ST200-RED.
    start({}, QSize(1240, 760), true);
    // ST100's detail window stays open on its BOM tab during the run.
    QPointer<TechPackDetailWindow> window = test::open_style_bom_tab(*tech_packs_, *app_, "ST100");
    // A QPointer turns null when its window is deleted, so the same check after the run also tells
    // whether the window lived through it.
    ASSERT_NE(window, nullptr);
    // Counted afresh at each call. It gives 0 before the run, so the 4 expected at the end can
    // only come from the run.
    const auto window_shows_artwork = [&] { return test::bom_tab_artwork_rows(window); };
    EXPECT_EQ(window_shows_artwork(), 0);
    app_->switch_module("tool");
    tool_->show_tool_download_tech_pack();
    // Both kinds of quote are in the password. The searches at the end look for S3cret, the part
    // before the first quote, so a copy with its quotes escaped would be found too.
    const std::string password = "S3cret'Pa\"ss";
    // A line break and a comma with a space both part the styles: ST100, NOPE1 and ST200-RED.
    fill("buyer01", QString::fromStdString(password), "ST100\nNOPE1, ST200-RED");
    // Ticking the box changes only how the entry is drawn; it is unticked again so that the run
    // starts with a masked password.
    tool_view_->show_password_box()->setChecked(true);
    EXPECT_EQ(tool_view_->password_entry()->echoMode(), QLineEdit::Normal);
    tool_view_->show_password_box()->setChecked(false);
    EXPECT_EQ(tool_view_->password_entry()->echoMode(), QLineEdit::Password);
    options(true, false, false, true);
    // Lives to the end of the test, so it watches the window during the run and also during the
    // checks after it.
    test::StallWatch stalls("a download run with artwork");
    tool_view_->start_button()->click();
    // Checked straight after the click with no wait: the running state, the Stop caption and the
    // first log line must be set by the click itself, not by a later report from the run.
    EXPECT_TRUE(tool_view_->running());
    EXPECT_EQ(tool_view_->start_button()->text(), "Stop");
    EXPECT_TRUE(log_has("Opening Chrome and starting PLM sign-in..."));
    ASSERT_TRUE(wait_finished(180000)) << tool_view_->log_text().toStdString();
    EXPECT_EQ(finished_, "success") << tool_view_->log_text().toStdString();
    EXPECT_EQ(tool_view_->start_button()->text(), "Start");
    EXPECT_TRUE(log_has("Dang mo trang dang nhap..."));
    EXPECT_TRUE(log_has("Khong tim thay style NOPE1. Bo qua va chuyen sang style tiep theo."));
    // Of ST100's five artworks four are uploaded and one is skipped. The same 4 returns below as
    // the items of the stored ARTWORK section and as the rows of the open BOM tab.
    EXPECT_TRUE(log_has("ST100: artwork uploaded=4, skipped=1")) << tool_view_->log_text().toStdString();
    EXPECT_TRUE(log_has("Uploading artwork ST100: "));
    ASSERT_FALSE(boxes_.empty());
    // rfind with position 0 can match only at the very start, so this compares the beginning of
    // the message and leaves the rest open.
    EXPECT_EQ(boxes_.back().rfind("auto|Completed|Dang submit form thanh cong.", 0), 0u) << boxes_.back();
    // A run that succeeds empties the style list; a stopped one keeps it, as the Stop test checks.
    EXPECT_TRUE(tool_view_->style_box()->toPlainText().isEmpty());
    // The store holds the saved record: an open list or window shows the ARTWORK items.
    auto stored = app_->records<data::techpack::TechPackStore>().snapshot();
    // Stays false when ST100 has no row or no ARTWORK section, and turns true only for a section
    // of exactly four items.
    bool artwork = false;
    for (const auto& row : stored->rows)
        if (row && row->value("style_code", "") == "ST100")
            for (const Json& section : (*row)["bom_data"])
                if (section.value("section", "") == "ARTWORK") artwork = section["items"].size() == 4;
    EXPECT_TRUE(artwork);
    // The open window took the stored record: its BOM tab lists the ARTWORK items.
    ASSERT_TRUE(window);
    // Gives the window a turn of the event loop to take in pending updates before its rows are
    // counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(window_shows_artwork(), 4);
    // The form is saved once the typing stops: the emptied style list, never the password.
    ASSERT_TRUE(test::wait_until([&] { return tool_view_->saves_written() >= 2 && app_->runner().job_count() == 0; }, 10000));
    // Read only after two saves are counted and no job is left, so the file holds the form as it
    // was after the style list was emptied and no save is still under way.
    const Record saved = Record::parse(test::read_file_text(runtime_paths().download_tech_pack_settings_path));
    // The fallback is a question mark, so a missing key fails here instead of passing for an empty
    // list.
    EXPECT_EQ(saved.value("styles_text", "?"), "");
    EXPECT_EQ(saved.value("user", ""), "buyer01");
    EXPECT_FALSE(saved.contains("password"));
    EXPECT_FALSE(file_holds(runtime_paths().download_tech_pack_settings_path, "S3cret"));
    EXPECT_FALSE(file_holds(plm::latest_log_path(), "S3cret"));
    EXPECT_FALSE(file_holds(plm::checkpoints_dir(), "S3cret"));
    // Checked without a wait: by the time success is reported the browser's processes must be
    // gone.
    EXPECT_TRUE(test::chromium_in_our_tree().empty());
}

// Covers the two clicks possible during a run: a checkpoint, which the run goes on after, and
// Stop, which must end it quickly.
TEST_P(DownloadToolScreen, StopEndsTheRunWithinASecondAndACheckpointDuringTheRunIsSaved) {
    test::PlmSiteOptions slow;
    // Pages that take 400 ms keep the run busy long enough for both clicks to fall inside it.
    slow.slow_page_ms = 400;
    start(slow);
    fill("buyer01", "S3cret'Pa\"ss", "ST100\nST200-RED");
    options(true, true, true, true);
    tool_view_->start_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return log_has("Dang vao man hinh Tech Pack..."); }, 60000))
        << tool_view_->log_text().toStdString();
    // The request is logged by the click itself, while the checkpoint is written later by the run;
    // hence one check without a wait and one with.
    tool_view_->checkpoint_button()->click();
    EXPECT_TRUE(log_has("Manual checkpoint request received for the current browser page..."));
    ASSERT_TRUE(test::wait_until([&] { return log_has("Da luu checkpoint thu cong: "); }, 30000))
        << tool_view_->log_text().toStdString();
    bool folder = false;
    for (const auto& entry : fs::directory_iterator(plm::checkpoints_dir()))
        folder = folder || entry.path().filename().string().find("manual-checkpoint") != std::string::npos;
    EXPECT_TRUE(folder);

    QElapsedTimer took;
    took.start();
    // The same button is Stop while a run is on.
    tool_view_->start_button()->click();
    EXPECT_TRUE(log_has("Stop requested..."));
    ASSERT_TRUE(wait_finished(5000));
    // The wait above allows 5 seconds so that a slow stop gives a measured time. The real bound is
    // one second plus one log batch, since reports reach the view in batches.
    EXPECT_LT(took.elapsed(), 1000 + DownloadTool::LOG_BATCH_MS);
    EXPECT_EQ(finished_, "stopped");
    EXPECT_EQ(boxes_.back(), "auto|Stopped|Da dung theo yeu cau nguoi dung.");
    EXPECT_EQ(tool_view_->style_box()->toPlainText(), "ST100\nST200-RED");
    // The browser's processes get up to 3 seconds more, outside the time measured for the stop.
    EXPECT_TRUE(test::wait_until([] { return test::chromium_in_our_tree().empty(); }, 3000));
}

TEST_P(DownloadToolScreen, AWrongPasswordFailsNamingTheLogAndThePasswordIsWrittenNowhere) {
    // The trailing underscore keeps this local from hiding the fixture's options(), which is
    // called below.
    test::PlmSiteOptions options_;
    // The site expects another password than the one typed, so the sign-in is what fails.
    options_.password = "the-right-one";
    start(options_);
    fill("buyer01", "S3cret'Pa\"ss", "ST100");
    options(true, false, false, false);
    tool_view_->start_button()->click();
    ASSERT_TRUE(wait_finished(120000));
    EXPECT_EQ(finished_, "error");
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.back().rfind("error|Failed|Loi khi chay Download Tech Pack: ", 0), 0u) << boxes_.back();
    // The box begins with a fixed text and names the latest log; the reason between them is left
    // open.
    EXPECT_NE(boxes_.back().find("\n\nLog moi nhat: " + plm::latest_log_path().string()), std::string::npos);
    // Saves of the form run as jobs, so the files are searched only when none is left that could
    // still write.
    ASSERT_TRUE(test::wait_until([&] { return app_->runner().job_count() == 0; }, 10000));
    EXPECT_FALSE(file_holds(runtime_paths().download_tech_pack_settings_path, "S3cret"));
    EXPECT_FALSE(file_holds(plm::latest_log_path(), "S3cret"));
    EXPECT_FALSE(file_holds(plm::checkpoints_dir(), "S3cret"));
    EXPECT_FALSE(file_holds(runtime_paths().debug_dir, "S3cret"));
    EXPECT_TRUE(test::chromium_in_our_tree().empty());
}

TEST_P(DownloadToolScreen, ClosingDuringARunLeavesNoThreadAndNoBrowser) {
    test::PlmSiteOptions slow;
    slow.slow_page_ms = 300;
    start(slow);
    fill("buyer01", "S3cret'Pa\"ss", "ST100");
    options(true, false, false, true);
    tool_view_->start_button()->click();
    // The close must meet a run that is already at work, so the test waits for the line about
    // opening the sign-in page.
    ASSERT_TRUE(test::wait_until([&] { return log_has("Dang mo trang dang nhap..."); }, 60000));
    QElapsedTimer took;
    took.start();
    // The close has to do all its work before it returns: thread count and browser processes are
    // checked right after it, with no wait.
    app_->on_app_close();
    EXPECT_LT(took.elapsed(), 3000);
    EXPECT_EQ(app_->runner().thread_count(), 0u);
    EXPECT_TRUE(test::chromium_in_our_tree().empty());
}

// The view at a laptop's and a desktop's size, in both languages, during a run.
TEST_P(DownloadToolScreen, TheViewDuringARunFitsLaptopAndDesktopInBothLanguages) {
    const char* shots = std::getenv("MORAVEL_SHOTS_DIR");
    for (const QSize size : {QSize(1240, 760), QSize(1920, 1080)})
        for (const char* language : {"en", "vi"}) {
            // The earlier window goes before start() replaces its site. On the first turn app_ is
            // empty and the reset does nothing.
            app_.reset();
            QCoreApplication::processEvents();
            test::PlmSiteOptions slow;
            slow.slow_page_ms = 300;
            start(slow, size);
            app_->main_window()->on_language_changed(language);
            fill("buyer01", "S3cret'Pa\"ss", "ST100\nST200-RED");
            options(true, false, false, false);
            tool_view_->start_button()->click();
            ASSERT_TRUE(test::wait_until([&] { return log_has("Dang vao man hinh Tech Pack..."); }, 60000));
            // Nothing of the view lies outside it or over another part.
            test::settle_layouts();
            // The parent of the download view is checked, so parts of the page around the view
            // count as well.
            const std::vector<std::string> faults = test::layout_faults(tool_->download_view()->parentWidget());
            EXPECT_TRUE(faults.empty()) << language << " " << size.width() << ": " << (faults.empty() ? "" : faults.front());
            if (shots) {
                const std::string name = std::string("download_tool_") + language + "_" + std::to_string(size.width()) + ".png";
                app_->main_window()->grab().save(QString::fromStdString((fs::path(shots) / name).string()));
            }
            tool_view_->start_button()->click();
            ASSERT_TRUE(wait_finished(5000));
        }
}


// A run that reports fast: ten thousand lines reach the log in batches, the
// window never stalls over 50 ms and the log keeps its last lines.
TEST_P(DownloadToolScreen, TenThousandProgressLinesReachTheLogWithoutAStall) {
    start();
    // The sink is called from a job of the runner, and the view passes its lines on to the log and
    // the status line.
    auto sink = tool_view_->progress_sink();
    std::atomic<bool> done{false};
    {
        // No turn of the loop spends over 50 ms of its own time; a turn that a
        // loaded machine put aside is held to the watch's own limit.
        test::StallWatch stalls("ten thousand progress lines");
        app_->runner().run(
            tool_view_,
            [sink] {
                // The pause of 30 ms after every 100 lines comes 100 times, so the lines are
                // spread over at least 3 seconds and many batches.
                for (int i = 1; i <= 10000; ++i) {
                    sink("Da tai artwork " + std::to_string(i) + "/10000 cho ST100");
                    if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
                }
            },
            [&done] { done = true; });
        // Both conditions are needed: the job can be done while its last batch has yet to reach
        // the log.
        ASSERT_TRUE(test::wait_until([&] { return done.load() && log_has("Da tai artwork 10000/10000 cho ST100"); }, 30000));
        EXPECT_LE(stalls.most_cpu_ms(), 50.0);
    }
    EXPECT_LE(tool_view_->log_box()->blockCount(), DownloadTool::LOG_LINE_LIMIT);
    // The status line must end on the last report, number 10000, and not on one from the middle of
    // a batch.
    EXPECT_EQ(app_->status_text(), "Da tai artwork 10000/10000 cho ST100");
}

// These tests are set up for the SQLite backend alone.
INSTANTIATE_TEST_SUITE_P(Db, DownloadToolScreen, ::testing::Values(test::Backend::Sqlite), test::backend_name);
