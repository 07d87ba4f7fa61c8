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
    static std::vector<PlmStyle> default_styles();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace moravel::test
