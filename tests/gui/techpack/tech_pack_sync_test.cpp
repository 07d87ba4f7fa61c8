// "Sync Tech Pack" driven as a user drives it, against the loopback PLM site
// (real headless Chromium, real PDFs made here) and the real moravel-server:
// two ticked styles, the options dialog, both buttons "Syncing...", the
// summary, the attachments and artwork in the records, a FIT 1 sample
// "Approved", and the close during a sync.
#include "core/paths.h"
#include "core/text.h"
#include "data/plm/asset_sync.h"
#include "data/plm/tech_pack_sync.h"
#include "data/samples/sample_store.h"
#include "data/tech_pack_source.h"
#include "data/techpack/tech_pack_store.h"
#include "domain/admin/download_tech_pack_settings.h"
#include "gui/samples/samples_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "support/plm_site/processes.h"
#include "gui/signed_in_app.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/techpack/tech_pack_sync.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/open_bom_tab.h"
#include "gui/widgets/data_table.h"
#include "readers/tech_pack_fixture.h"
#include "store/samples.h"
#include "support/pdf_builder.h"
#include "support/plm_site/plm_site.h"

#include <QApplication>
#include <QCheckBox>
#include <QScreen>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace {

// Cuts the standard fixture to three pages and overwrites the first two texts of page one in
// place, so these must stay the style number and style name lines. Each style gets a report
// carrying its own code: tech_pack_pdf("ST100") reads "Style No: ST100" and "Style Name: Tee
// ST100".
std::string tech_pack_pdf(const std::string& style) {
    test::TechPackFixture fixture = test::standard_tech_pack();
    fixture.pages.resize(3);
    fixture.pages[0].texts[0].text = "Style No: " + style;
    fixture.pages[0].texts[1].text = "Style Name: Tee " + style;
    return test::build_tech_pack(fixture).bytes();
}

// A one-page fit report. Its line "FIT - SAMPLE 1 - APPROVED" is the source of two values the
// first test expects after the sync: "FIT 1: Approved" on the style and "Approved" on the FIT 1
// sample. Change the wording here and both checks have to follow.
std::string fit_report_pdf() {
    test::PdfBuilder pdf;
    pdf.add_page().text(40, 700, "Fit Evaluation Report", 14).text(40, 660, "FIT - SAMPLE 1 - APPROVED", 11);
    pdf.text(40, 640, "Comments: sleeve length ok", 10);
    return pdf.bytes();
}

// Shortens the waits of a run in place, both the page timings and the download timings. What is
// not set here keeps its default, report_button_limit among them; the test that needs it short
// sets it after this call.
void sync_limits(data::plm::PlmRunChoice& choice) {
    plm::PlmTimings& t = choice.timings;
    t.fill_settle = 0.05;
    t.fill_retry_pause = 0.05;
    t.login_retry_pause = 0.1;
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
    d.fit_open_pause = 0.3;
    d.network_idle = 2;
}

}  // namespace

// Fixture for two kinds of test. The screen tests call start() first, because open_dialog() and
// stored() use the app and the pointers it sets. The tests further down skip start() and call the
// sync or the alias function directly with ctx(), building their own site_ where they need one.
class TechPackSyncScreen : public test::SignedInServerTest {
protected:
    // Builds the site, fills the store, saves the download form, then starts the app and loads
    // both modules. The order matters: the records must be in the store before the pages load
    // them, and the syncer can be hooked up only once the tech pack module exists. It may be
    // called again in one test after app_ and site_ are reset.
    void start(QSize size = QSize(1500, 900)) {
        test::PlmSiteOptions options;
        options.report_way = test::PlmSiteOptions::ReportWay::NewTab;
        options.report_pdf_by_style = {{"ST100", tech_pack_pdf("ST100")}, {"LEAD77", tech_pack_pdf("LEAD77")}};
        options.fit_report_pdf = fit_report_pdf();
        site_ = std::make_unique<test::PlmSite>(options);
        // Both styles begin with an empty BOM and no attachments, so whatever the tests count
        // later was brought by the sync. The seeded_ flag keeps a second start() in the same test
        // from saving the blank records again.
        for (const char* style : {"ST100", "LEAD77"})
            if (!seeded_) data::save_tech_pack_record_to_source(
                ctx(), Record{{"style_code", style}, {"bom_data", Json::array()}, {"attachments_data", Json::array()}});
        seeded_ = true;
        // One sample, for ST100 only, and without a sample_quality. That is why the summary is
        // expected to report exactly one updated sample. The remark is there to show that the sync
        // leaves the sample's other fields alone.
        store::save_sample_records(
            db_path_, Json::array({Record{{"record_id", "s-fit1"}, {"request_number", "R1"}, {"style", "ST100"},
                                          {"style_code", "ST100"}, {"sample_type", "FIT 1"}, {"remark", "first"},
                                          {"created_at", "2026-01-05 08:00:00"}}}));
        // The account of the download form; the password in the secret service.
        domain::DownloadTechPackForm form;
        form.user = "buyer01";
        // The password holds a single and a double quote, so it reaches the site unchanged only if
        // the steps that store it and type it into the page cope with both.
        form.password = "S3cret'Pa\"ss";
        form.download_folder = (runtime_paths().data_dir / "plm-sync").string();
        form.tech_pack = true;
        // False when the secret service did not keep the password. The tests that press the sync
        // button then skip, while the layout test goes on, since it cancels the dialog and needs
        // no sign-in.
        remembered_ = domain::persist_download_tech_pack_settings(runtime_paths().download_tech_pack_settings_path, form)
                          .password_remembered;

        AppStart start;
        start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", "admin"},
                              {"session_token", token_}};
        // made_module() sets tech_packs_ and samples_ to the modules handed to the app here. They
        // are plain pointers, so they go stale when app_ is reset and hold again after the next
        // start().
        start.modules = {test::made_module(tech_packs_), test::made_module(samples_)};
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->resize(size);
        app_->main_window()->show();
        // Both modules are loaded, since the first test also reads the samples page's button and
        // its records. The tech pack page comes last because open_dialog() ticks its rows.
        app_->switch_module("samples");
        ASSERT_TRUE(test::wait_for_module_load(*app_, "samples", 30000));
        app_->switch_module("tech_pack");
        ASSERT_TRUE(test::wait_until([&] { return tech_packs_->data_loaded(); }, 30000));
        sync_ = tech_packs_->syncer();
        // Runs when a sync is being prepared and points it at the loopback site with a headless
        // browser and short waits. It reads site_ at that moment, so site_ must outlive any sync
        // the app can still start.
        sync_->prepare_run = [this](data::plm::PlmRunChoice& choice) {
            choice.site = plm::plm_site_addresses(site_->base_url(), test::PlmSite::navigation_id());
            choice.headless = true;
            sync_limits(choice);
        };
        // This hook and the three after it record a message as "kind|title|text" in boxes_, in the
        // order shown. A test can then compare whole messages and nobody has to close a box.
        sync_->show_warning = [this](QWidget*, const QString& title, const QString& text) {
            boxes_.push_back("warning|" + title.toStdString() + "|" + text.toStdString());
        };
        sync_->show_information = [this](const QString& title, const QString& text) {
            boxes_.push_back("information|" + title.toStdString() + "|" + text.toStdString());
        };
        sync_->show_error = [this](const QString& title, const QString& text) {
            boxes_.push_back("error|" + title.toStdString() + "|" + text.toStdString());
        };
        sync_->show_auto_close_info = [this](const QString& title, const QString& text) {
            boxes_.push_back("auto|" + title.toStdString() + "|" + text.toStdString());
        };
    }
    // Ticks the styles, presses Sync Tech Pack and waits for the dialog.
    techpack::SyncOptionsDialog* open_dialog() {
        // Ticks are added for both styles, which is where the dialog's "Selected styles: 2" comes
        // from. The null returned after ten seconds without a dialog is for the caller to assert
        // on.
        tech_packs_->page()->set_ticks({"ST100", "LEAD77"}, true);
        sync_->button()->click();
        if (!test::wait_until([&] { return sync_->options_dialog() != nullptr; }, 10000)) return nullptr;
        return sync_->options_dialog();
    }
    // Looks in the rows the app holds at this moment, not on the server, so a match also shows
    // that the synced record reached the GUI. Returns a copy, which later syncs do not change, or
    // nullopt when no row has that exact style_code.
    std::optional<Record> stored(const std::string& style) {
        for (const auto& row : app_->records<data::techpack::TechPackStore>().snapshot()->rows)
            if (row && row->value("style_code", "") == style) return *row;
        return std::nullopt;
    }

    std::unique_ptr<test::PlmSite> site_;
    TechPackModule* tech_packs_ = nullptr;
    SamplesModule* samples_ = nullptr;
    techpack::TechPackSync* sync_ = nullptr;
    // Messages caught by the hooks. The tests clear it between steps so that its size counts just
    // the messages of the step at hand.
    std::vector<std::string> boxes_;
    bool remembered_ = false;
    // Set by the first start() and kept for the life of the fixture object, so later calls in the
    // same test find the style records as they were left.
    bool seeded_ = false;
};

// Follows one sync from the ticks to the stored records: the refused empty choice, the running
// state on both pages, the summary, then the same results read from the style records, the open
// detail window and the sample.
TEST_P(TechPackSyncScreen, TwoStylesSyncTheirFilesAttachmentsArtworkAndSampleQuality) {
    start();
    if (!remembered_) GTEST_SKIP() << "no secret service answers: the PLM password cannot be kept";
    QPushButton* samples_button = samples_->button("samples_sync_tech_pack_button");
    ASSERT_NE(samples_button, nullptr);
    EXPECT_EQ(samples_button->text(), "Sync Tech Pack");

    // ST100's detail window stays open on its BOM tab during the sync.
    QPointer<TechPackDetailWindow> window = test::open_style_bom_tab(*tech_packs_, *app_, "ST100");
    // The QPointer turns null if the window is destroyed, so the second ASSERT_TRUE(window) after
    // the sync shows that this same window lived through it.
    ASSERT_NE(window, nullptr);
    // Counts the rows afresh at each call: 0 now, because the seeded BOM is empty, and 4 once the
    // sync has stored the artwork.
    const auto window_shows_artwork = [&] { return test::bom_tab_artwork_rows(window); };
    EXPECT_EQ(window_shows_artwork(), 0);

    techpack::SyncOptionsDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->styles_label()->text(), "Selected styles: 2");
    EXPECT_EQ(dialog->windowTitle(), "Sync Tech Pack options");
    EXPECT_TRUE(dialog->pdf_box()->isChecked());
    // No download chosen: a warning, the dialog stays.
    dialog->pdf_box()->setChecked(false);
    dialog->sync_button()->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "warning|Import finished with issues|Please select at least one download option.");
    EXPECT_TRUE(dialog->isVisible());
    // All four kinds of download are chosen because the checks after the sync count something from
    // each: the imported PDFs, the "Pattern: " and "Comment: " attachments, and the ARTWORK items.
    for (QCheckBox* box : {dialog->pdf_box(), dialog->pattern_box(), dialog->comment_box(), dialog->artwork_box()})
        box->setChecked(true);
    boxes_.clear();
    dialog->sync_button()->click();
    // No wait stands between the press and these checks, so the running state and both buttons
    // must change within the click itself, not on a later event.
    EXPECT_TRUE(sync_->running());
    EXPECT_EQ(sync_->button()->text(), "Syncing...");
    EXPECT_EQ(samples_button->text(), "Syncing...");
    EXPECT_FALSE(sync_->button()->isEnabled());
    EXPECT_FALSE(samples_button->isEnabled());
    // A language change keeps the running label on both pages.
    app_->main_window()->on_language_changed("vi");
    EXPECT_EQ(sync_->button()->text(), "Dang sync...");
    EXPECT_EQ(samples_button->text(), "Dang sync...");
    app_->main_window()->on_language_changed("en");
    EXPECT_EQ(samples_button->text(), "Syncing...");
    // A second press is refused while it runs.
    sync_->sync_tech_pack_styles({"ST100"});
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "information|Brantel ERP App|Tech Pack sync is already running.");
    // Drops the refusal message, leaving the list to the boxes the sync shows when it ends.
    boxes_.clear();

    // Up to five minutes, as a real browser works through two styles with all four downloads.
    ASSERT_TRUE(test::wait_until([&] { return !sync_->running(); }, 300000));
    EXPECT_EQ(sync_->button()->text(), "Sync Tech Pack");
    EXPECT_EQ(samples_button->text(), "Sync Tech Pack");
    EXPECT_TRUE(samples_button->isEnabled());
    // The boxes are joined because the sample line may stand in a box other than the last; the
    // joined text is also printed when a check fails.
    std::string all;
    for (const std::string& box : boxes_) all += box + "\n---\n";
    ASSERT_FALSE(boxes_.empty());
    // rfind(text, 0) == 0 means "starts with". The comparison stops right after "Attachments
    // uploaded: ", so the number of attachments is left open, while the 2 is fixed: one PDF for
    // each ticked style.
    EXPECT_EQ(boxes_.back().rfind("auto|Import complete|Imported 2 Tech Pack file(s).\nAttachments uploaded: ", 0), 0u)
        << all;
    EXPECT_NE(all.find("Updated Sample Quality for 1 sample record(s)."), std::string::npos) << all;

    // The attachments tab's list: comment reports and pattern files; the BOM's artwork.
    for (const char* style : {"ST100", "LEAD77"}) {
        const std::optional<Record> record = stored(style);
        ASSERT_TRUE(record) << style;
        int comments = 0, patterns = 0, artwork = 0;
        // Attachments are told apart by the start of their title. Each comparison adds 1 or 0, and
        // a title with neither prefix is left out of both counts.
        for (const Json& item : (*record)["attachments_data"]) {
            const std::string title = item.value("title", "");
            comments += title.rfind("Comment: ", 0) == 0;
            patterns += title.rfind("Pattern: ", 0) == 0;
        }
        for (const Json& section : (*record)["bom_data"])
            if (section.value("section", "") == "ARTWORK") artwork = static_cast<int>(section["items"].size());
        EXPECT_GT(comments, 0) << style;
        EXPECT_GT(patterns, 0) << style;
        EXPECT_EQ(artwork, 4) << style;
    }
    // The open window took the stored record: its BOM tab lists the ARTWORK items.
    ASSERT_TRUE(window);
    // Lets updates still waiting in the event queue reach the window before its rows are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(window_shows_artwork(), 4);
    // The tab's rows and the record behind the window are checked separately, since one could be
    // refreshed while the other still holds the old data.
    ASSERT_NE(window->row(), nullptr);
    int window_items = 0;
    for (const Json& section : (*window->row())["bom_data"])
        if (section.value("section", "") == "ARTWORK") window_items = static_cast<int>(section["items"].size());
    EXPECT_EQ(window_items, 4);
    // The style's own field names the sample type before the result, "FIT 1: Approved", whereas
    // the sample's row below holds the bare "Approved".
    EXPECT_EQ(trim(stored("ST100")->value("sample_quality", "")), "FIT 1: Approved");
    // The FIT 1 sample reads "Approved", its remark kept.
    bool approved = false;
    // The flag stays false when the sample is missing from the snapshot, so a lost row fails the
    // test just as a wrong value does.
    for (const auto& row : app_->records<data::samples::SampleStore>().snapshot()->rows)
        if (row && row->value("record_id", "") == "s-fit1")
            approved = row->value("sample_quality", "") == "Approved" && row->value("remark", "") == "first";
    EXPECT_TRUE(approved);
    // Synced styles are unticked.
    EXPECT_FALSE(tech_packs_->is_checked("ST100"));
    EXPECT_FALSE(tech_packs_->is_checked("LEAD77"));
}

TEST_P(TechPackSyncScreen, ClosingDuringASyncLeavesNoThreadAndNoBrowser) {
    start();
    if (!remembered_) GTEST_SKIP() << "no secret service answers: the PLM password cannot be kept";
    techpack::SyncOptionsDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    dialog->artwork_box()->setChecked(true);
    dialog->sync_button()->click();
    ASSERT_TRUE(sync_->running());
    // Waits for a progress line, so that the close meets a sync already at work and not one that
    // has yet to begin.
    ASSERT_TRUE(test::wait_until([&] { return app_->status_text().contains(QStringLiteral("Sync Tech Pack: Dang")); }, 60000))
        << app_->status_text().toStdString();
    QElapsedTimer took;
    took.start();
    app_->on_app_close();
    // The limit is in milliseconds. A full sync is allowed minutes in the test above, so the close
    // has to break this one off instead of waiting for its end.
    EXPECT_LT(took.elapsed(), 3000);
    EXPECT_EQ(app_->runner().thread_count(), 0u);
    // Nothing waits between the close and these two checks: worker threads and browser processes
    // must be gone by the time on_app_close() returns.
    EXPECT_TRUE(test::chromium_in_our_tree().empty());
}

// The options dialog and the summary box at a laptop's and a desktop's size
// in both languages; MORAVEL_SHOTS_DIR=<folder> keeps pictures of them.
TEST_P(TechPackSyncScreen, TheOptionsDialogAndTheSummaryFitInBothLanguages) {
    // Null when the variable is not set; the sizes are then still checked, but no picture is
    // written.
    const char* shots = std::getenv("MORAVEL_SHOTS_DIR");
    for (const QSize size : {QSize(1240, 760), QSize(1920, 1080)})
        for (const char* language : {"en", "vi"}) {
            // Each of the four rounds, two sizes by two languages, gets a fresh app and site. The
            // app goes first because its sync hook reads site_. In the first round both are still
            // empty and the resets do nothing.
            app_.reset();
            QCoreApplication::processEvents();
            site_.reset();
            start(size);
            app_->main_window()->on_language_changed(language);
            techpack::SyncOptionsDialog* dialog = open_dialog();
            ASSERT_NE(dialog, nullptr);
            QCoreApplication::processEvents();
            // The available area leaves out space kept by panels or a taskbar, and frameGeometry()
            // below includes the window's frame, so the dialog must fit with its title bar.
            const QRect screen = app_->main_window()->screen()->availableGeometry();
            EXPECT_TRUE(screen.contains(dialog->frameGeometry())) << language;
            EXPECT_GE(dialog->width(), 620);
            // A box whose size hint is wider than the dialog's contents would have its label cut
            // off, which depends on the language.
            for (QCheckBox* box : {dialog->headless_box(), dialog->artwork_box(), dialog->comment_box()})
                EXPECT_LE(box->sizeHint().width(), dialog->contentsRect().width()) << language;
            const std::string suffix = std::string("_") + language + "_" + std::to_string(size.width()) + ".png";
            if (shots) dialog->grab().save(QString::fromStdString((fs::path(shots) / ("sync_options" + suffix)).string()));
            dialog->cancel_button()->click();
            QCoreApplication::processEvents();

            // A made-up result, so the summary can be laid out without running a sync. It includes
            // an unmatched sample, giving the box a further line to make room for.
            plm::TechPackSyncResult result;
            result.imported = 2;
            result.downloaded = 14;
            result.attachments_uploaded = 8;
            result.sample_quality_updated = 1;
            result.sample_quality_unmatched = {"LEAD77: PP"};
            const plm::SyncFinish finish = plm::tech_pack_sync_finish_messages(result, app_->texts());
            ASSERT_EQ(finish.boxes.size(), 1u);
            // show_auto_close_info() hands back no widget here, so the new box is found as the
            // visible top-level window that was not in this list. The long 60000 limit keeps it
            // open while it is measured.
            const QWidgetList before = QApplication::topLevelWidgets();
            app_->show_auto_close_info(QString::fromStdString(finish.boxes[0].title),
                                       QString::fromStdString(finish.boxes[0].text), 60000, app_->main_window());
            QCoreApplication::processEvents();
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (!before.contains(widget) && widget->isVisible()) {
                    EXPECT_TRUE(screen.contains(widget->frameGeometry())) << language;
                    if (shots)
                        widget->grab().save(QString::fromStdString((fs::path(shots) / ("sync_summary" + suffix)).string()));
                    widget->close();
                }
        }
}


// The sync signs in once for all its styles; a style of capitals, digits and
// a final P is searched without the P and stored under its own code; a style
// the site does not know fails alone.
TEST_P(TechPackSyncScreen, OneSignInForEveryStyleTheSearchCodeStoresUnderTheStyleAndAnUnknownStyleFailsAlone) {
    test::PlmSiteOptions options;
    options.report_way = test::PlmSiteOptions::ReportWay::NewTab;
    options.report_pdf_by_style = {{"ST100", tech_pack_pdf("ST100")}};
    site_ = std::make_unique<test::PlmSite>(options);
    data::plm::PlmRunChoice choice;
    // Given in lower case on purpose of the checks below: the progress lines, the untick list and
    // the stored record all carry "ST100P". NOPE1 has no report on the site.
    choice.styles = {"st100p", "NOPE1"};
    choice.download_dir = (runtime_paths().data_dir / "plm-sync").string();
    choice.site = plm::plm_site_addresses(site_->base_url(), test::PlmSite::navigation_id());
    choice.headless = true;
    sync_limits(choice);
    const TextCatalog texts({{"en", builtin_texts("en")}});
    std::vector<std::string> lines;
    data::plm::TechPackSyncCallbacks callbacks;
    callbacks.status = [&lines](const std::string& line) { lines.push_back(line); };
    const plm::TechPackSyncResult result = data::plm::run_tech_pack_sync(
        ctx(), "buyer01", "S3cret'Pa\"ss", choice, runtime_paths().data_dir / "previews", texts, callbacks, nullptr, nullptr);
    EXPECT_EQ(result.status, "success") << result.message;
    EXPECT_EQ(site_->sign_in_posts(), 1);
    // Each style's line comes as its own work starts, after the sign-in.
    const auto at = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    const auto first = at("Sync Tech Pack: downloading ST100P (search ST100) (1/2)");
    const auto second = at("Sync Tech Pack: downloading NOPE1 (2/2)");
    ASSERT_LT(second, static_cast<long>(lines.size()));
    EXPECT_LT(at("Sync Tech Pack: Dang vao man hinh Tech Pack..."), first);
    bool first_style_worked = false;
    // Starts after the style's own heading, which contains "ST100" itself, and stops before the
    // next style's. If the first heading is missing, first equals lines.size(), the loop never
    // runs and the flag stays false.
    for (auto i = first + 1; i < second; ++i) first_style_worked |= lines[static_cast<std::size_t>(i)].find("ST100") != std::string::npos;
    EXPECT_TRUE(first_style_worked);
    const std::vector<std::string> searched = site_->searches();
    EXPECT_NE(std::find(searched.begin(), searched.end(), "ST100"), searched.end());
    EXPECT_EQ(std::find(searched.begin(), searched.end(), "ST100P"), searched.end());
    EXPECT_EQ(result.imported, 1u);
    EXPECT_EQ(result.failed,
              std::vector<std::string>{"NOPE1: Download finished, but no Tech Pack PDF file was found to import."});
    // Only the imported style is to be unticked; the failed one is absent, so its tick stays for
    // another try.
    EXPECT_EQ(result.untick_styles, std::vector<std::string>{"ST100P"});
    const std::optional<Record> stored = data::plm::fetch_tech_pack_record_by_style(ctx(), "ST100P");
    ASSERT_TRUE(stored);
    // This test saves no record for the style beforehand, so the season has to come from the
    // imported report. The next check shows that nothing is left under the search code.
    EXPECT_EQ(stored->value("season", ""), "SPRING");
    EXPECT_FALSE(data::plm::fetch_tech_pack_record_by_style(ctx(), "ST100"));
    EXPECT_TRUE(test::chromium_in_our_tree().empty());
}

// A style whose download fails ends only that style: the next follows in the
// same signed-in browser, and each failure is a line of its own.
TEST_P(TechPackSyncScreen, AStyleWhoseDownloadFailsEndsAloneAndTheNextFollowsWithoutASecondSignIn) {
    test::PlmSiteOptions options;
    options.hide_report_button = true;
    site_ = std::make_unique<test::PlmSite>(options);
    data::plm::PlmRunChoice choice;
    choice.styles = {"ST100", "LEAD77"};
    choice.download_dir = (runtime_paths().data_dir / "plm-sync").string();
    choice.site = plm::plm_site_addresses(site_->base_url(), test::PlmSite::navigation_id());
    choice.headless = true;
    sync_limits(choice);
    // Must come after sync_limits(), which leaves this limit alone. With the button hidden, each
    // style waits it out in full, so the default would be paid twice.
    choice.timings.report_button_limit = 2.0;
    const TextCatalog texts({{"en", builtin_texts("en")}});
    const plm::TechPackSyncResult result = data::plm::run_tech_pack_sync(
        ctx(), "buyer01", "S3cret'Pa\"ss", choice, runtime_paths().data_dir / "previews", texts, {}, nullptr, nullptr);
    // The status speaks for the run as a whole: it is "success" even though both styles failed,
    // and the failures are found in result.failed, in the order of choice.styles.
    EXPECT_EQ(result.status, "success") << result.message;
    EXPECT_EQ(site_->sign_in_posts(), 1);
    ASSERT_EQ(result.failed.size(), 2u);
    EXPECT_EQ(result.failed[0].rfind("ST100: ", 0), 0u) << result.failed[0];
    EXPECT_EQ(result.failed[1].rfind("LEAD77: ", 0), 0u) << result.failed[1];
    EXPECT_EQ(result.imported, 0u);
    EXPECT_TRUE(result.untick_styles.empty());
    EXPECT_TRUE(test::chromium_in_our_tree().empty());
}

// The search code's record goes to the style only when the style has none;
// a record of its own is never written over; the style is shown again.
TEST_P(TechPackSyncScreen, TheAliasCopiesTheSearchCodesRecordOnlyOntoAStyleWithoutOne) {
    data::save_tech_pack_record_to_source(ctx(), Record{{"style_code", "ST500"}, {"style_name", "From search"}});
    // Hides the style first, so that the later count of 0 shows the alias call brought it back.
    data::change_tech_pack_hidden_styles_in_source(ctx(), {"ST500P"}, {});
    std::vector<Record> stored = data::plm::reconcile_synced_tech_pack_style_alias(ctx(), "st500p", "ST500");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].value("style_code", ""), "ST500P");
    EXPECT_EQ(data::plm::fetch_tech_pack_record_by_style(ctx(), "ST500P")->value("style_name", ""), "From search");
    EXPECT_EQ(data::load_tech_pack_hidden_styles_from_source(ctx()).styles.count("ST500P"), 0u);
    // The record is copied, not moved: the search code still has its own.
    EXPECT_EQ(data::plm::fetch_tech_pack_record_by_style(ctx(), "ST500")->value("style_name", ""), "From search");

    data::save_tech_pack_record_to_source(ctx(), Record{{"style_code", "ST600"}, {"style_name", "From search"}});
    data::save_tech_pack_record_to_source(ctx(), Record{{"style_code", "ST600P"}, {"style_name", "Mine"}});
    EXPECT_TRUE(data::plm::reconcile_synced_tech_pack_style_alias(ctx(), "ST600P", "ST600").empty());
    EXPECT_EQ(data::plm::fetch_tech_pack_record_by_style(ctx(), "ST600P")->value("style_name", ""), "Mine");
    // Four pairs that must write nothing: target and search code the same, no target, no search
    // code, and a search code without a record. ST500 does have a record, so in the second pair it
    // is the empty target that stops the copy.
    for (const auto& [target, search] : std::vector<std::pair<std::string, std::string>>{
             {"ST700", "ST700"}, {"", "ST500"}, {"ST700P", ""}, {"ST800P", "ST800"}})
        EXPECT_TRUE(data::plm::reconcile_synced_tech_pack_style_alias(ctx(), target, search).empty()) << target;
    EXPECT_FALSE(data::plm::fetch_tech_pack_record_by_style(ctx(), "ST800P"));
}

MORAVEL_STORE_TEST_SUITE(TechPackSyncScreen);
