#pragma once
// The download flows of a PLM run (the tech-pack report, pattern files,
// comment reports, artwork with its master files) and the run that signs in
// and walks a list of styles through them. Every file lands whole under its
// final name or not at all; a fetch by address carries only the cookies the
// browser itself would send to that address.
#include "core/record.h"
#include "core/task_runner.h"
#include "domain/plm/downloads.h"
#include "domain/plm/navigation.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace moravel::data::plm {

// The flows drive the site through its contract, primitives and navigation.
using namespace ::moravel::plm;

// The flows' own limits and pauses, seconds. Tests shorten them.
struct DownloadTimings {
    double fetch = 45.0;               // a fetch by address: each wait for data
    double pdf_response = 45.0;
    double download_stall = 30.0;      // a browser download with no byte for this long is cancelled
    double detail_ready = 45.0;
    double dialog_base = 12.0, dialog_per_attempt = 4.0, dialog_retry_pause = 0.8;
    double after_generate = 1.2, report_target = 8.0, multi_report_target = 6.0;
    double report_page_ready = 30.0, new_page_url = 12.0;
    double pattern_tab_pause = 2.0, pattern_row = 12.0, popup_control = 5.0, popup_download = 20.0;
    double click_download = 20.0, after_click = 1.0, pattern_new_page = 10.0, pattern_page_ready = 15.0;
    double handler_report = 6.0, restore_escape_pause = 0.4, restore_pause = 1.0, restore_row = 8.0;
    double popup_close_pause = 0.5;
    double comment_tab_pause = 2.0, fit_button = 15.0, fit_open_pause = 2.0, fit_new_page = 3.0;
    double fit_entry_ready = 15.0, fit_entry_miss_pause = 2.0, fit_document = 5.0, fit_report_button = 20.0;
    double fit_try = 8.0, fit_fallback_pause = 1.5, fit_report_target = 8.0;
    double artwork_tab_pause = 1.5, master_start = 30.0, master_io = 60.0;
    double login_page = 60.0, network_idle = 15.0;
};

// What every flow step carries: the run's context, the browser, the folders.
struct FlowContext {
    RunContext& run;
    br::Browser& browser;
    std::string download_dir;  // as given; empty: the tool's downloads folder
    DownloadTimings timings;
    std::filesystem::path base_dir() const;  // the resolved download folder (manifest.json lives here)
};

// ---- fetches and saves every flow shares

// The served file's name rules with the response's own headers.
ServedResponse served_of(const br::Page::Response& response);
// The next PDF response of `report_page` saved into the style folder.
std::filesystem::path download_report_from_page(br::Page& report_page, const std::string& style_code,
                                                const FlowContext& flow, bool unique_filename = false,
                                                std::optional<double> limit_seconds = std::nullopt,
                                                const std::string& fallback_stem = {});
// A report address fetched with the browser's cookies for it and saved as a PDF.
std::filesystem::path download_report_from_url(br::Page& cookie_page, const std::string& url,
                                               const std::string& style_code, const FlowContext& flow,
                                               bool unique_filename = false);
// Any file address fetched the same way; `filename_hint` names it when given.
// A re-fetch of an address whose file is unchanged on disk asks conditionally
// and keeps the file on a 304.
std::filesystem::path download_file_from_url(br::Page& cookie_page, const std::string& url,
                                             const std::string& style_code, const FlowContext& flow,
                                             const std::string& filename_hint = {});
// The browser download that `action` starts within `start_seconds`, moved
// whole into the style folder under its suggested name, else `fallback_name`.
std::filesystem::path save_expected_download(br::Page& page, const std::function<void()>& action,
                                             double start_seconds, const std::string& style_code,
                                             const FlowContext& flow, const std::string& fallback_name,
                                             bool unique);

// ---- the flows

std::filesystem::path generate_report_for_style(br::Page& page, const std::string& style_code, const FlowContext& flow);

std::optional<br::Locator> locate_inline_file_popup(br::Page& page);
void close_inline_popup(const br::Locator& dialog, const std::string& style_code, const FlowContext& flow);
void restore_constructions_view_after_popup(br::Page& page, const std::string& style_code, const FlowContext& flow);
std::optional<std::filesystem::path> download_from_inline_file_popup(br::Page& page, const std::string& style_code,
                                                                     const FlowContext& flow,
                                                                     const std::string& restore_tab_name = {});
std::vector<std::filesystem::path> download_pattern_zip_for_style(br::Page& page, const std::string& style_code,
                                                                  const FlowContext& flow);

std::vector<std::filesystem::path> download_comment_report_for_style(br::Page& page, const std::string& style_code,
                                                                     const FlowContext& flow);

// Master files download as jobs of this pool: they outlive the run that
// started them and report through its status callback. Its close (or its
// destruction) stops every master download, removes their partial files
// and joins its threads.
class MasterFileDownloads {
public:
    explicit MasterFileDownloads(std::size_t threads = 6);
    ~MasterFileDownloads();
    MasterFileDownloads(const MasterFileDownloads&) = delete;
    MasterFileDownloads& operator=(const MasterFileDownloads&) = delete;

    // The path the file will appear under; returns once its first bytes are on
    // disk, or fails ("Khong the khoi dong tai file artwork goc ...").
    std::filesystem::path start(const std::string& url, const std::string& style_code, const FlowContext& flow,
                                const std::string& filename_hint);
    void wait_idle();  // every started download ended
    void close();
    std::size_t thread_count() const;
    std::size_t active() const;

    struct Job;

private:
    TaskRunner runner_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::shared_ptr<Job>> jobs_;
    bool closed_ = false;
};

// One artwork item: "path", "original_path", "file_name", "source_name",
// "source_section", "source_label", "source_title".
std::vector<Record> download_artwork_for_style(br::Page& page, const std::string& style_code, const FlowContext& flow,
                                               MasterFileDownloads& masters);

// ---- the run

struct DownloadRunSettings {
    std::vector<std::string> styles;
    std::string download_dir;
    bool headless = false;
    bool debug_mode = false;
    bool include_tech_pack_pdf = true, include_pattern_zip = false, include_comment_report = false,
         include_artwork = false;
    StatusCallback status_callback;
    const std::atomic<bool>* stop_event = nullptr;
    CheckpointRequest* checkpoint_request = nullptr;
    std::vector<Record>* download_manifest = nullptr;
    // When given, a style whose steps fail (not by a stop) is reported here
    // and the run goes on with the next style; else the failure ends the run.
    std::function<void(const std::string& style, const std::string& error)> on_style_failure;
    // Told as each style's work starts, before its search.
    std::function<void(const std::string& style)> on_style_start;
    // The site, its limits and the pool of master downloads (null: the run's own, waited for at its end).
    PlmSiteAddresses site;
    PlmTimings timings;
    DownloadTimings download_timings;
    MasterFileDownloads* masters = nullptr;
    std::filesystem::path default_downloads_dir;  // empty: the runtime path
};

// The whole run; returns the summary text, fails with a text for the user.
// The browser ends whatever the outcome.
std::string run_download_tech_pack(const std::string& user, const std::string& password,
                                   const DownloadRunSettings& settings);

}  // namespace moravel::data::plm
