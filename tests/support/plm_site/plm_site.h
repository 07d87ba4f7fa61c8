#pragma once
// A loopback stand-in for the buyer's PLM site, built from what the download
// service relies on and nothing more: the sign-in page with its read-only
// password field and #formsubmit, the work area with a /tss.jsp decoy frame
// and the search frame, the result grid, the style detail with its overview
// fields, tabs, page functions and report dialog. Switches make it slow,
// flickering, late or missing an element.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <cstddef>
#include <string>
#include <vector>

namespace moravel::test {

struct PlmStyle {
    std::string code;
    std::string season, season_year, lead_style_no, lead_season, lead_season_year, comments;
};

struct PlmSiteOptions {
    std::string user = "buyer01";
    std::string password = "S3cret'Pa\"ss";
    bool other_session_warning = false;  // sign-in answers with "End other session" first
    int slow_page_ms = 0;                // every page (not the scripts' data calls) answers this late
    bool hide_report_button = false;     // the detail's Tech Pack Report control never shows
    bool flicker_results = false;        // result rows show and hide in turn
    int late_frame_ms = 0;               // the search frame is added this late
    bool hide_samples_tab = false;       // the Samples tab only opens through its page function

    // How Generate Report shows the report. Dialog: the old report.do page.
    enum class ReportWay { Dialog, NewTab, SameTab, DownloadButton, PdfResponse, MultiReport };
    ReportWay report_way = ReportWay::Dialog;
    std::size_t report_bytes = 4096;
    // How the Constructions tab offers the pattern files.
    enum class PatternWay { None, Preview, ScriptImage, InPageFrame, NewTab };
    PatternWay pattern_way = PatternWay::Preview;
    std::size_t pattern_bytes = 8192;
    int fit_evaluations = 3;             // 0: the list has no link, the report button shows at once
    bool with_artwork = true;            // the BOM's MATERIAL and ARTWORK sections
    std::size_t master_bytes = 200 * 1024;
    int file_delay_ms = 0;               // every file answer waits this long before its head
    // A file whose address contains this text is cut off halfway (its length promised whole).
    std::string cut_files;
    enum class MasterWay { Whole, Cut, Silent, Missing };
    MasterWay master_way = MasterWay::Whole;
    int master_chunk_delay_ms = 0;       // a pause after each 64 KB of a master file
    // Names the site sends for the pattern files (Content-Disposition), "" for the plain ones.
    std::string pattern_disposition;
    // Whole files served in place of the made-up bytes: a style's report PDF, and every fit report.
    std::map<std::string, std::string> report_pdf_by_style;
    std::string fit_report_pdf;
};

class PlmSite {
public:
    explicit PlmSite(PlmSiteOptions options = {}, std::vector<PlmStyle> styles = default_styles());
    ~PlmSite();
    PlmSite(const PlmSite&) = delete;
    PlmSite& operator=(const PlmSite&) = delete;

    std::string base_url() const;  // http://127.0.0.1:port
    static std::string navigation_id() { return "5b1f0c2e-7a44-4c1d-9e2b-0f6a3d8c9b71"; }
    int sign_in_posts() const;
    int decoy_searches() const;
    std::vector<std::string> searches() const;  // style texts the search frame was asked for
    std::vector<std::string> opened_tabs() const;
    // Whole (200) answers of the site's files by path, and the last cookie
    // header the cross-host echo received.
    int full_answers(const std::string& path_part) const;
    std::string echoed_cookie() const;
    // A new version of every file: new bytes and validators.
    void change_files();
    void set_master_way(PlmSiteOptions::MasterWay way);
    void set_cut_files(const std::string& part);
    static std::vector<PlmStyle> default_styles();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace moravel::test
