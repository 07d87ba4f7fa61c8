// The download flows and the run, with headless Chromium against the
// loopback PLM site: every way of each flow saves its file whole under the
// right name, failures leave no partial file and no browser behind.
#include "data/plm/flows.h"
#include "domain/plm/text_ops.h"
#include "plm/plm_site_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace moravel::plm {
namespace {

using namespace ::moravel::data::plm;
using test_support::chromium_below_us;
using test_support::quick_download_timings;
using test_support::quick_site_timings;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Way = test::PlmSiteOptions;

// Reads in binary mode so that bytes compare exactly. A file that cannot be opened gives an empty
// string, not an exception.
std::string contents_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists only the files directly in the folder, sorted because directory order is unspecified. A
// folder that was never created counts as empty, so tests can use this after flows that saved
// nothing.
std::vector<std::string> file_names(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Searches all folders below the given one, since unfinished files may lie inside a style's
// folder, and returns full paths so that a failure can be traced to its file.
std::vector<std::string> partial_files(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (is_partial_file_name(e.path().filename().string())) out.push_back(e.path().string());
    return out;
}

// Tests use this in two ways. Those for a single flow call start, open_style and then the flow
// with flow(). Those for a whole run call start and pass run_settings to the run, which launches a
// browser of its own.
class PlmDownloads : public test_support::PlmSiteTest {
protected:
    void start(test::PlmSiteOptions options = {}) { start_site(std::move(options)); }
    // Goes through the real sign-in and search, in this order, and leaves the page on the opened
    // style, which is where the single flows begin. The site must already be started, as the login
    // address comes from it.
    void open_style(const std::string& code) {
        browser = launch_plm_browser(true, &stop);
        page = browser->pages().at(0);
        page->go_to(run.site.login_url, 15000);
        submit_login_robust(*page, "buyer01", "S3cret'Pa\"ss", run);
        open_tech_pack_search_page(*page, run);
        reset_to_tech_pack_search(*page, code, run);
        search_style_and_open(*page, code, run);
    }
    // Dereferences the browser, so open_style has to come first. Each call builds a new context,
    // so a test can change the timings of its own copy without touching later calls.
    FlowContext flow() { return FlowContext{run, *browser, (dir / "downloads").string(), quick_download_timings()}; }
    fs::path style_dir(const std::string& code) { return dir / "downloads" / code; }
    // The run works on the fixture's own stop flag and manifest through pointers, so a test can
    // stop it from outside and read its entries afterwards. The optional steps are left at their
    // defaults; a test switches on the ones it needs.
    DownloadRunSettings run_settings(std::vector<std::string> styles) {
        DownloadRunSettings s;
        s.styles = std::move(styles);
        s.download_dir = (dir / "downloads").string();
        s.headless = true;
        s.status_callback = run.status;
        s.stop_event = &stop;
        s.download_manifest = &manifest;
        s.site = run.site;
        s.timings = quick_site_timings();
        s.download_timings = quick_download_timings();
        s.default_downloads_dir = dir / "downloads";
        return s;
    }
    // The next case of a table starts from an empty download folder and a new browser.
    void next_case() {
        // Printing has to come before the messages are cleared below, or the log of a failed case
        // would be lost. HasFailure covers the whole test, so the cases after a failed one print
        // theirs too.
        if (HasFailure()) print_messages();
        // The browser goes before the site it is connected to, and the folder is removed only when
        // both are gone, so neither works on what is being taken away.
        browser.reset();
        site.reset();
        fs::remove_all(dir / "downloads");
        // Status messages can arrive from other threads, such as a run in a worker, so the list is
        // touched only under the lock.
        std::lock_guard lock(mutex);
        messages.clear();
    }

    // Filled by runs through run_settings; a flow called directly with flow() is not given it.
    // next_case does not empty it, so a test that wants only later entries clears it itself.
    std::vector<Record> manifest;
};

TEST_F(PlmDownloads, TheReportIsSavedInEachWayTheSiteShowsIt) {
    struct Case {
        Way::ReportWay way;
        std::string name, message;
    };
    // Three of the five ways end in the same file name, so the name alone cannot tell which way
    // was taken. The status message does that.
    const std::vector<Case> cases = {
        {Way::ReportWay::NewTab, "ST100 Tech Pack.pdf", "(new-report-page)"},
        {Way::ReportWay::SameTab, "ST100 Tech Pack.pdf", "(current-page-report-url)"},
        {Way::ReportWay::DownloadButton, "ST100-report.pdf", "Da tim thay nut Download/Save cho ST100"},
        {Way::ReportWay::PdfResponse, "render.pdf", "Dang theo doi PDF response"},
        {Way::ReportWay::MultiReport, "ST100 Tech Pack.pdf", "Da goi fallback openMultiReport cho ST100."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.message);
        test::PlmSiteOptions options;
        options.report_way = c.way;
        // 300 KiB are 307,200 bytes. The exact size check below would catch a file saved before
        // its transfer ended.
        options.report_bytes = 300 * 1024;
        start(options);
        open_style("ST100");
        const fs::path saved = generate_report_for_style(*page, "ST100", flow());
        EXPECT_EQ(saved, style_dir("ST100") / c.name);
        EXPECT_EQ(fs::file_size(saved), 300u * 1024u);
        // The first five bytes show that a PDF was saved and not, for example, the HTML page that
        // leads to it.
        EXPECT_EQ(contents_of(saved).substr(0, 5), "%PDF-");
        EXPECT_TRUE(said(c.message));
        EXPECT_TRUE(said("Da luu report cho ST100: " + saved.string()));
        EXPECT_TRUE(partial_files(dir / "downloads").empty());
        next_case();
    }
}

TEST_F(PlmDownloads, PatternFilesComeByEachWayTheSiteOffersThem) {
    struct Case {
        Way::PatternWay way;
        std::vector<std::string> names;
        std::string message;
    };
    // The last row offers no pattern at all: the flow must return an empty list and say so in a
    // message, not throw.
    const std::vector<Case> cases = {
        {Way::PatternWay::Preview, {"ST100-pattern-A.zip", "ST100-pattern-B.zip"}, "Da phat hien 2 link pattern truc tiep"},
        {Way::PatternWay::ScriptImage, {"ST100-pattern-S.zip"}, "Da nhan dien popup file noi bo cho ST100."},
        {Way::PatternWay::InPageFrame, {"ST100-framed-pattern.pdf"}, "Da nhan dien popup file noi bo cho ST100."},
        {Way::PatternWay::NewTab, {"ST100-pattern.pdf"}, "Da tai pattern 1/1 cho ST100"},
        {Way::PatternWay::None, {}, "Khong tim thay dong PATTERNS cho ST100."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        test::PlmSiteOptions options;
        options.pattern_way = c.way;
        start(options);
        open_style("ST100");
        std::vector<std::string> got;
        for (const fs::path& p : download_pattern_zip_for_style(*page, "ST100", flow())) {
            EXPECT_EQ(p.parent_path(), style_dir("ST100"));
            EXPECT_EQ(fs::file_size(p), 8192u);
            got.push_back(p.filename().string());
        }
        // The expected names are in sorted order, so the order in which the files arrived does not
        // matter.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.names);
        // Compares the folder as well as the returned paths, so a stray extra file fails the case.
        // Without patterns the folder may not exist, which file_names also reports as empty.
        EXPECT_EQ(file_names(style_dir("ST100")), c.names);
        EXPECT_TRUE(said(c.message));
        EXPECT_TRUE(partial_files(dir / "downloads").empty());
        next_case();
    }
}

TEST_F(PlmDownloads, ThreeFitEvaluationsGiveThreeReportsAndAnEmptyListOneBlankEntry) {
    // With 3 evaluations each one gives a report. With 0 the flow still opens one entry, counted
    // as 1/1, and saves its blank report.
    for (int count : {3, 0}) {
        SCOPED_TRACE(count);
        test::PlmSiteOptions options;
        options.fit_evaluations = count;
        start(options);
        open_style("ST100");
        const std::vector<fs::path> saved = download_comment_report_for_style(*page, "ST100", flow());
        std::vector<std::string> names;
        for (const fs::path& p : saved) names.push_back(p.filename().string());
        if (count == 3) {
            EXPECT_EQ(names, (std::vector<std::string>{"ST100-FitEval.pdf", "ST100-FitEval_2.pdf", "ST100-FitEval-K3.pdf"}));
            for (int k = 1; k <= 3; ++k)
                EXPECT_TRUE(said("Dang mo Fit Eval " + std::to_string(k) + "/3 cho ST100..."));
            // The "_2" file must be a second report kept beside the first, not the same one saved
            // twice, so their contents have to differ.
            EXPECT_NE(contents_of(saved[0]), contents_of(saved[1]));
        } else {
            EXPECT_EQ(names, std::vector<std::string>{"ST100-FitEval-blank.pdf"});
            EXPECT_TRUE(said("Dang mo Fit Eval 1/1 cho ST100..."));
        }
        // The list opened in a tab of its own, closed at the end; the style's page stays.
        for (int i = 0; i < 100 && browser->pages().size() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A closed tab may take a moment to leave the list, so the loop above waits up to 100 x 20
        // ms = 2 s before the count is checked.
        EXPECT_EQ(browser->pages().size(), 1u);
        EXPECT_TRUE(partial_files(dir / "downloads").empty());
        next_case();
    }
}

TEST_F(PlmDownloads, ArtworkOfBothSectionsOnceWithMasterFilesThatLandWhole) {
    test::PlmSiteOptions options;
    options.master_bytes = 300 * 1024;
    start(options);
    open_style("ST100");
    MasterFileDownloads masters(2);
    const std::vector<Record> items = download_artwork_for_style(*page, "ST100", flow(), masters);
    // The flow returns while masters may still be downloading in the pool. Their files and the
    // finish messages can be checked only once it is idle.
    masters.wait_idle();
    // ASSERT, because the lines below index into the list and would read past its end if it were
    // shorter.
    ASSERT_EQ(items.size(), 5u);
    const fs::path folder = style_dir("ST100");
    EXPECT_EQ(record_text(items[0], "path"), (folder / "Design-A.jpg").string());
    EXPECT_EQ(record_text(items[0], "original_path"), (folder / "Design-A.ai").string());
    EXPECT_EQ(record_text(items[0], "source_section"), "MATERIAL");
    EXPECT_EQ(record_text(items[0], "source_title"), "Print A");
    // This design has no master, so its original_path is empty. That is why five items lead to
    // only four master files.
    EXPECT_EQ(record_text(items[1], "original_path"), "");
    EXPECT_EQ(record_text(items[1], "source_name"), "Label-B.png");
    // Two designs sharing a stem share the preview, their masters keep apart.
    EXPECT_EQ(record_text(items[2], "path"), record_text(items[3], "path"));
    EXPECT_EQ(record_text(items[2], "original_path"), (folder / "Design-C.ai").string());
    EXPECT_EQ(record_text(items[3], "original_path"), (folder / "Design-C.psd").string());
    EXPECT_EQ(record_text(items[3], "source_section"), "ARTWORK");
    EXPECT_EQ(record_text(items[3], "source_label"), "Logo C layers");
    for (const char* master : {"Design-A.ai", "Design-C.ai", "Design-C.psd", "Design-D.eps"})
        EXPECT_EQ(fs::file_size(folder / master), 300u * 1024u) << master;
    EXPECT_TRUE(said("Da tai xong file artwork goc: " + (folder / "Design-D.eps").string()));
    EXPECT_TRUE(said("Da tai artwork 5/5 cho ST100"));
    EXPECT_TRUE(partial_files(dir / "downloads").empty());
    // Four masters and four complete answers: none was fetched twice.
    EXPECT_EQ(site->full_answers("/prod/art/master/"), 4);
}

// A master can fail at two moments. If it does not start, the flow itself throws. If it breaks off
// later, the flow has already gone on, so the failure appears only as a status message.
TEST_F(PlmDownloads, MasterFailuresLeaveNoFileAndSayWhy) {
    struct Case {
        Way::MasterWay way;
        std::string start_failure, later_message;
    };
    const std::vector<Case> cases = {
        {Way::MasterWay::Missing, "Khong the khoi dong tai file artwork goc: HTTP Error 404", ""},
        {Way::MasterWay::Silent, "Khong the khoi dong tai file artwork goc trong 2 giay.", ""},
        {Way::MasterWay::Cut, "", "Tai file artwork goc that bai (Design-A.ai): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start_failure + c.later_message);
        test::PlmSiteOptions options;
        options.master_way = c.way;
        options.master_bytes = 400 * 1024;
        start(options);
        open_style("ST100");
        FlowContext f = flow();
        // Shortens the wait for the silent case. The expected text names the same figure ("trong 2
        // giay"), so the two must be changed together.
        f.timings.master_start = 2;
        MasterFileDownloads masters(2);
        // failure_of gives the text of the exception, or "(no failure)" when the call returns
        // normally, as the cut case expects.
        const std::string error = failure_of([&] { download_artwork_for_style(*page, "ST100", f, masters); });
        // The cut is noticed in the background, so its message is sure to be there only after the
        // pool is idle.
        masters.wait_idle();
        if (!c.start_failure.empty()) {
            EXPECT_EQ(error.rfind(c.start_failure, 0), 0u) << error;
        } else {
            EXPECT_EQ(error, "(no failure)");
            EXPECT_TRUE(said(c.later_message));
        }
        // Previews already saved may stay, and they are .jpg files. Any other name here would be a
        // master that did not arrive whole.
        for (const std::string& name : file_names(style_dir("ST100")))
            EXPECT_EQ(name.find(".jpg") != std::string::npos, true) << name << " should not be there";
        EXPECT_TRUE(partial_files(dir / "downloads").empty());
        // The pool outlives the next_case call in this loop body, so it is closed by hand first.
        // Otherwise its threads could still be using the folder that next_case deletes.
        masters.close();
        next_case();
    }
}

TEST_F(PlmDownloads, ACutTransferKeepsTheEarlierFileAndLeavesNoPartial) {
    test::PlmSiteOptions options;
    options.report_way = Way::ReportWay::NewTab;
    options.report_bytes = 400 * 1024;
    start(options);
    open_style("ST100");
    const fs::path first = generate_report_for_style(*page, "ST100", flow());
    const std::string before = contents_of(first);
    // The site now serves different bytes. If the old contents are still there after the cut
    // transfer, the first file was really kept and not replaced by an equal one.
    site->change_files();
    site->set_cut_files("/prod/techpack/report.do");
    const std::string error = failure_of([&] { generate_report_for_style(*page, "ST100", flow()); });
    EXPECT_EQ(error.rfind("Tai report that bai: ", 0), 0u) << error;
    EXPECT_EQ(contents_of(first), before);
    // The failed second attempt must not leave a copy under another name either.
    EXPECT_EQ(file_names(style_dir("ST100")), std::vector<std::string>{"ST100 Tech Pack.pdf"});
    EXPECT_TRUE(partial_files(dir / "downloads").empty());

    // A file fetched by its address, cut off on its second fetch: the first copy stays.
    site->set_cut_files("");
    const std::string address = site->base_url() + "/prod/files/pattern?name=A&code=ST100";
    // The same rule for a direct fetch: both calls ask for "p.zip", so the second one aims at the
    // name the first file already has.
    const fs::path pattern = download_file_from_url(*page, address, "ST100", flow(), "p.zip");
    const std::string whole = contents_of(pattern);
    site->change_files();
    site->set_cut_files("/prod/files/pattern");
    const std::string cut = failure_of([&] { download_file_from_url(*page, address, "ST100", flow(), "p.zip"); });
    EXPECT_EQ(cut.rfind("Tai tep that bai: ", 0), 0u) << cut;
    EXPECT_EQ(contents_of(pattern), whole);
    EXPECT_TRUE(partial_files(dir / "downloads").empty());
}

TEST_F(PlmDownloads, AFetchCarriesTheSiteCookiesOnlyToTheSiteAndOnlyOverHttp) {
    start();
    open_style("ST100");
    const FlowContext f = flow();
    // The site's files answer only with its session cookie.
    const fs::path p = download_file_from_url(*page, site->base_url() + "/prod/files/pattern?name=Q&code=ST100", "ST100", f,
                                              "q.zip");
    EXPECT_EQ(fs::file_size(p), 8192u);
    // A redirect to another host gets none of them.
    const fs::path echoed = download_file_from_url(*page, site->base_url() + "/prod/files/redirect", "ST100", f);
    // No name is passed this time, so "echo.txt" shows that the redirect was followed to its end.
    // Without that, the empty cookie below would prove nothing.
    EXPECT_EQ(echoed.filename(), "echo.txt");
    EXPECT_EQ(site->echoed_cookie(), "");
    // These addresses are refused for their scheme: each must give the http/https message rather
    // than an error from opening a file or connecting.
    for (const std::string& address : {std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/x.zip"),
                                       std::string("javascript:alert(1)")})
        EXPECT_EQ(failure_of([&] { download_file_from_url(*page, address, "ST100", f); }).rfind("Chi tai duoc dia chi http/https", 0),
                  0u)
            << address;
    EXPECT_EQ(failure_of([&] { download_file_from_url(*page, site->base_url() + "/prod/files/nothing", "ST100", f); }),
              "Tai tep that bai voi HTTP 404.");
}

// The first name decodes to "../../escape.pdf", which from downloads/ST100 would land beside the
// downloads folder, exactly where the last check looks. The second is 304 characters long, more
// than the 255 bytes that common file systems allow for one name.
TEST_F(PlmDownloads, HostileServedNamesStayInsideTheStyleFolder) {
    const std::vector<std::string> dispositions = {
        "inline; filename*=UTF-8''%2e%2e%2f%2e%2e%2fescape.pdf", "inline; filename=\"" + std::string(300, 'L') + ".pdf\""};
    for (const std::string& disposition : dispositions) {
        SCOPED_TRACE(disposition.substr(0, 60));
        test::PlmSiteOptions options;
        options.pattern_way = Way::PatternWay::InPageFrame;
        // The served name is part of the site's options, so the site has to be started anew for
        // each one.
        options.pattern_disposition = disposition;
        start(options);
        open_style("ST100");
        const std::vector<fs::path> saved = download_pattern_zip_for_style(*page, "ST100", flow());
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_TRUE(path_lies_inside(saved[0], style_dir("ST100"))) << saved[0];
        EXPECT_LE(saved[0].filename().string().size(), 255u);
        EXPECT_EQ(file_names(dir / "downloads").size(), 1u);  // manifest.json only, nothing escaped
        EXPECT_FALSE(fs::exists(dir / "escape.pdf"));
        next_case();
    }
}

TEST_F(PlmDownloads, ADownloadThatStopsReceivingIsCancelled) {
    start();
    open_style("ST100");
    FlowContext f = flow();
    // The limit is on time without new bytes, not on the whole transfer. At 1.5 s it lets the test
    // end well within the 6 s checked below.
    f.timings.download_stall = 1.5;
    const auto begun = Clock::now();
    const std::string error = failure_of([&] {
        save_expected_download(*page, [&] { page->evaluate_in_page("function() { location.href = '/prod/files/stall'; }"); }, 5,
                               "ST100", f, "x.zip", false);
    });
    // The text names the stall as the reason, so a failure from some other limit would not pass
    // for it.
    EXPECT_NE(error.find("khong nhan them byte nao"), std::string::npos) << error;
    EXPECT_LT(Clock::now() - begun, std::chrono::seconds(6));
    EXPECT_TRUE(file_names(style_dir("ST100")).empty());
}

TEST_F(PlmDownloads, ARunSummarisesRecordsItsManifestAndARerunFetchesOnlyWhatChanged) {
    test::PlmSiteOptions options;
    options.report_way = Way::ReportWay::NewTab;
    start(options);
    // The unknown style stands in the middle on purpose: the one after it must still be handled.
    DownloadRunSettings s = run_settings({"ST100", "NOPE1", "ST200-RED"});
    s.include_pattern_zip = s.include_comment_report = s.include_artwork = true;
    MasterFileDownloads masters(2);
    s.masters = &masters;
    const std::string summary = run_download_tech_pack("buyer01", "S3cret'Pa\"ss", s);
    masters.wait_idle();
    std::vector<std::string> lines;
    std::istringstream in(summary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Two lines about the sign-in and one for each of the three styles, the skipped one included.
    ASSERT_EQ(lines.size(), 5u) << summary;
    EXPECT_EQ(lines[0], "Dang submit form thanh cong.");
    EXPECT_EQ(lines[1], "Trang hien tai: " + site->base_url() + "/prod/plm.do?method=plmnavigate");
    EXPECT_EQ(lines[2].rfind("ST100: " + site->base_url() + "/prod/style.do?code=ST100 -> ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "NOPE1: SKIPPED -> style not found");
    EXPECT_EQ(lines[4].rfind("ST200-RED: ", 0), 0u);
    // A style's line joins its saved paths with " | ", and a preview is followed directly by its
    // master.
    EXPECT_NE(lines[2].find(" | " + (style_dir("ST100") / "Design-A.jpg").string() + " | " +
                            (style_dir("ST100") / "Design-A.ai").string()),
              std::string::npos);
    EXPECT_TRUE(said("Khong tim thay style NOPE1. Bo qua va chuyen sang style tiep theo."));

    // Per style: metadata, tech_pack, pattern, comment, artwork.
    std::vector<std::string> kinds;
    for (const Record& e : manifest)
        if (record_text(e, "style_code") == "ST100") kinds.push_back(record_text(e, "kind"));
    // One metadata entry, one report, two patterns, three comments and five artwork items make
    // twelve. The entries follow the order of the steps, which this comparison also fixes.
    EXPECT_EQ(kinds, (std::vector<std::string>{"metadata", "tech_pack", "pattern", "pattern", "comment", "comment", "comment",
                                               "artwork", "artwork", "artwork", "artwork", "artwork"}));
    EXPECT_EQ(manifest.front()["metadata"].value("season_year", ""), "2026");
    // Each file a sync may upload carries the digest it had as the run completed it.
    for (const Record& e : manifest) {
        const std::string kind = record_text(e, "kind");
        if (kind != "pattern" && kind != "comment" && kind != "artwork") continue;
        // The digest is computed again from the file on disk, so an entry whose digest was taken
        // before the file had its final contents would fail.
        const auto digest = file_size_and_digest(record_text(e, "path"));
        ASSERT_TRUE(digest) << record_text(e, "path");
        EXPECT_EQ(record_text(e, "sha256"), digest->second) << record_text(e, "path");
    }
    const std::vector<StoredDownload> index = read_download_index(dir / "downloads");
    // Two styles with 14 files each make 28. Five artwork items give only four previews because
    // two designs share one. The listing after << is built only when the check fails.
    EXPECT_EQ(index.size(), 2u * (1 + 2 + 3 + 4 + 4)) << [&] {  // reports, patterns, comments, previews, masters
        std::string all;
        for (const StoredDownload& d : index) all += d.path + "\n";
        return all;
    }();

    // Again: unchanged pattern files and masters are not fetched, no "_2" copy.
    const int patterns = site->full_answers("/prod/files/pattern"), masters_sent = site->full_answers("/prod/art/master/");
    // Emptied so that the entries of the first run do not mix with those of the reruns.
    manifest.clear();
    run_download_tech_pack("buyer01", "S3cret'Pa\"ss", run_settings({"ST100"}));
    DownloadRunSettings again = run_settings({"ST100"});
    // The reruns are split: the one before fetches with the default steps, this one leaves the
    // report out and takes patterns and artwork. The counts taken above must stay as they were
    // through both.
    again.include_tech_pack_pdf = false;
    again.include_pattern_zip = again.include_artwork = true;
    again.masters = &masters;
    run_download_tech_pack("buyer01", "S3cret'Pa\"ss", again);
    masters.wait_idle();
    EXPECT_EQ(site->full_answers("/prod/files/pattern"), patterns);
    EXPECT_EQ(site->full_answers("/prod/art/master/"), masters_sent);
    // FitEval files are left out because "ST100-FitEval_2.pdf" is a real second report. For all
    // other files a "_2." would mean that an unchanged file was saved again.
    for (const std::string& name : file_names(style_dir("ST100")))
        if (name.find("FitEval") == std::string::npos) EXPECT_EQ(name.find("_2."), std::string::npos) << name;

    // A changed file is fetched again; the master takes a free name beside the first.
    site->change_files();
    run_download_tech_pack("buyer01", "S3cret'Pa\"ss", again);
    masters.wait_idle();
    // After the change, ST100's two patterns and four masters are each fetched exactly once more.
    EXPECT_EQ(site->full_answers("/prod/files/pattern"), patterns + 2);
    EXPECT_EQ(site->full_answers("/prod/art/master/"), masters_sent + 4);
    EXPECT_TRUE(fs::exists(style_dir("ST100") / "Design-A_2.ai"));
    EXPECT_TRUE(partial_files(dir / "downloads").empty());
    EXPECT_TRUE(chromium_below_us().empty());
}

TEST_F(PlmDownloads, AnEmptyStyleListSignsInAndStopsAtTheSearchScreen) {
    start();
    const std::string summary = run_download_tech_pack("buyer01", "S3cret'Pa\"ss", run_settings({}));
    EXPECT_EQ(summary, "Dang submit form thanh cong.\nTrang hien tai: " + site->base_url() +
                           "/prod/plm.do?method=plmnavigate\nKhong co Style list, da dung tai man hinh Tech Pack.");
    // A user ID of blanks counts as empty. Each error names the field concerned, so the two checks
    // cannot be confused.
    EXPECT_EQ(failure_of([&] { run_download_tech_pack(" ", "x", run_settings({})); }), "User ID dang rong.");
    EXPECT_EQ(failure_of([&] { run_download_tech_pack("u", "", run_settings({})); }), "Password dang rong.");
    EXPECT_TRUE(chromium_below_us().empty());
}

TEST_F(PlmDownloads, StopDuringAStyleEndsTheRunWithinASecondLeavingNoPartialAndNoBrowser) {
    test::PlmSiteOptions options;
    options.report_way = Way::ReportWay::NewTab;
    // 64 MiB sent with a pause of 20 ms per chunk keeps the masters going long past the moment of
    // the stop.
    options.master_bytes = 64 * 1024 * 1024;
    options.master_chunk_delay_ms = 20;
    start(options);
    DownloadRunSettings s = run_settings({"ST100", "ST200-RED"});
    s.include_pattern_zip = s.include_artwork = true;
    MasterFileDownloads masters(2);
    s.masters = &masters;
    Clock::time_point stopped_at{};
    std::string error;
    // The run needs a thread of its own so that the test can stop it from outside. The worker
    // writes error, and the test reads it only after join.
    std::thread worker([&] {
        error = failure_of([&] { run_download_tech_pack("buyer01", "S3cret'Pa\"ss", s); });
    });
    while (!said("Da bat dau tai file artwork goc cho ST100") && !said("Loi")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The wait above also ends on a message containing "Loi", so a run that reports an error early
    // does not keep it looping. The time is taken before the flag is set, so the whole reaction is
    // measured.
    stopped_at = Clock::now();
    stop = true;
    worker.join();
    EXPECT_LT(Clock::now() - stopped_at, std::chrono::milliseconds(1000));
    // A stopped run ends with an exception carrying this text and returns no summary.
    EXPECT_EQ(error, STOP_TEXT);
    EXPECT_TRUE(chromium_below_us().empty());
    // The earlier steps' files and entries stay; the masters still going end with the pool.
    EXPECT_FALSE(manifest.empty());
    EXPECT_TRUE(fs::exists(style_dir("ST100") / "ST100 Tech Pack.pdf"));
    // The pool belongs to the test and not to the run, so it still has to be closed after the run
    // has ended. Only then can the absence of threads and partial files be checked.
    masters.close();
    EXPECT_EQ(masters.thread_count(), 0u);
    EXPECT_TRUE(partial_files(dir / "downloads").empty());
    EXPECT_FALSE(fs::exists(style_dir("ST100") / "Design-A.ai"));
}

// A site that answers every page and file 5 s late: with every limit at its
// default (only the fixed pauses cut short) the run completes, and a Stop
// while a late answer is pending still ends it within a second.
TEST_F(PlmDownloads, ASiteAnsweringFiveSecondsLateCompletesWithinItsLimitsAndStopStillEndsItAtOnce) {
    test::PlmSiteOptions options;
    options.report_way = Way::ReportWay::NewTab;
    options.slow_page_ms = 5000;
    options.file_delay_ms = 5000;
    start(options);
    // Starts from the defaults and changes only pauses. A waiting limit shortened here would
    // defeat the test, which is about whether the defaults are long enough for answers 5 s late.
    PlmTimings limits;
    limits.fill_settle = 0.05;
    limits.fill_settle_per_attempt = 0.02;
    limits.fill_retry_pause = 0.05;
    limits.login_retry_pause = 0.1;
    limits.search_settle_base = 0.2;
    limits.search_settle_per_attempt = 0.1;
    limits.after_search_pause = 0.2;
    limits.confirm_pause = 0.3;
    limits.tab_click_pause = 0.1;
    limits.tab_function_pause = 0.1;
    limits.click_beside_pause = 0.05;
    limits.warning_after = 0.3;
    DownloadTimings waits;
    waits.after_generate = 0.3;
    waits.pattern_tab_pause = 0.3;
    waits.after_click = 0.3;
    waits.network_idle = 2;
    DownloadRunSettings s = run_settings({"ST100"});
    s.include_pattern_zip = true;
    // run_settings has filled in the quick test timings, whose short limits are not the ones under
    // test, so both sets are replaced.
    s.timings = limits;
    s.download_timings = waits;
    const std::string summary = run_download_tech_pack("buyer01", "S3cret'Pa\"ss", s);
    EXPECT_NE(summary.find("ST100: " + site->base_url() + "/prod/style.do?code=ST100 -> "), std::string::npos) << summary;
    EXPECT_TRUE(fs::exists(style_dir("ST100") / "ST100 Tech Pack.pdf"));
    int patterns = 0;
    // Adds 1 for each entry whose kind is "pattern", as the comparison converts to 0 or 1.
    for (const Record& e : manifest) patterns += record_text(e, "kind") == "pattern";
    EXPECT_EQ(patterns, 2);
    EXPECT_TRUE(partial_files(dir / "downloads").empty());
    EXPECT_TRUE(chromium_below_us().empty());

    // Stop while the work area's page is 5 s from answering.
    {
        // The second run is watched for a message that the first one also sent. Without clearing,
        // the wait below would end at once and the stop would come too early.
        std::lock_guard lock(mutex);
        messages.clear();
    }
    std::string error;
    std::thread worker([&] { error = failure_of([&] { run_download_tech_pack("buyer01", "S3cret'Pa\"ss", s); }); });
    while (!said("Dang vao man hinh Tech Pack...")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Half a second after the message the request should be under way while its answer is still
    // seconds off, so the stop meets a pending page load.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Clock::time_point stopped_at = Clock::now();
    stop = true;
    worker.join();
    EXPECT_LT(Clock::now() - stopped_at, std::chrono::milliseconds(1000));
    EXPECT_EQ(error, STOP_TEXT);
    EXPECT_TRUE(chromium_below_us().empty());
}

TEST_F(PlmDownloads, ABrowserKilledDuringThePatternStepEndsTheRunWithAClearMessage) {
    test::PlmSiteOptions options;
    options.report_way = Way::ReportWay::NewTab;
    // This way needs the browser for the pattern itself, so killing it then breaks the step in
    // progress.
    options.pattern_way = Way::PatternWay::NewTab;
    start(options);
    DownloadRunSettings s = run_settings({"ST100"});
    s.include_pattern_zip = true;
    std::string error;
    std::thread worker([&] { error = failure_of([&] { run_download_tech_pack("buyer01", "S3cret'Pa\"ss", s); }); });
    while (!said("Dang tai pattern cho style ST100")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // SIGKILL gives the processes no chance to close down, so the run has to notice the loss by
    // itself. Only Chromium processes below this test are hit.
    for (int pid : chromium_below_us()) ::kill(pid, SIGKILL);
    worker.join();
    EXPECT_NE(error.find("Chromium"), std::string::npos) << error;
    EXPECT_TRUE(chromium_below_us().empty());
    // The second entry is read next. Metadata and the report are recorded before the pattern step
    // begins, so both must have survived the kill.
    ASSERT_GE(manifest.size(), 2u);
    EXPECT_EQ(record_text(manifest[1], "kind"), "tech_pack");
    EXPECT_TRUE(fs::exists(record_text(manifest[1], "path")));
    EXPECT_TRUE(partial_files(dir / "downloads").empty());
}

TEST_F(PlmDownloads, ClosingThePoolWhileMastersDownloadEndsThemWithNoThreadAndNoPartial) {
    test::PlmSiteOptions options;
    // 32 GiB cannot arrive during the test, so every master is certain to be unfinished when the
    // pool is closed.
    options.master_bytes = 32 * 1024 * 1024;
    options.master_chunk_delay_ms = 20;
    start(options);
    open_style("ST100");
    // Held by pointer so that the pool can be destroyed inside the measured time, after it has
    // already been closed once.
    auto masters = std::make_unique<MasterFileDownloads>(4);
    const std::vector<Record> items = download_artwork_for_style(*page, "ST100", flow(), *masters);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_GT(masters->active(), 0u);
    // Partial files must exist at this point, or finding none after the close would prove nothing.
    EXPECT_FALSE(partial_files(dir / "downloads").empty());
    const auto begun = Clock::now();
    masters->close();
    EXPECT_EQ(masters->thread_count(), 0u);
    EXPECT_EQ(masters->active(), 0u);
    masters.reset();
    // The 3 s cover both the close and the destruction, so neither may wait for a transfer to
    // finish.
    EXPECT_LT(Clock::now() - begun, std::chrono::seconds(3));
    EXPECT_TRUE(partial_files(dir / "downloads").empty());
    // An unfinished master must not appear under its final name either, where it could be taken
    // for a whole file.
    for (const char* master : {"Design-A.ai", "Design-C.ai", "Design-C.psd", "Design-D.eps"})
        EXPECT_FALSE(fs::exists(style_dir("ST100") / master)) << master;
}

}  // namespace
}  // namespace moravel::plm
