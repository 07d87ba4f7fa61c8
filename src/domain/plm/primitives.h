#pragma once
// The primitives every step of the download service rests on: the stop check
// and the interruptible pause, visible matches, clicks with fallbacks, fill
// and verify, the first visible of several queries, the site's script links
// and report actions, the report dialog, and the download control.
#include "domain/plm/checkpoints.h"
#include "domain/plm/run_log.h"
#include "domain/plm/site.h"
#include "platform/browser/browser.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace moravel::plm {

// What every step of a run carries: where it reports, the stop and checkpoint
// signals of the window, the limits, and the download tool's folders.
struct RunContext {
    StatusCallback status;
    const std::atomic<bool>* stop = nullptr;
    CheckpointRequest* checkpoint = nullptr;
    PlmTimings timings;
    PlmSiteAddresses site;
    std::filesystem::path default_downloads_dir;  // empty: the runtime path
};

// Starts the run's browser: its waits wake on `stop` and end with the stop text.
std::unique_ptr<br::Browser> launch_plm_browser(bool headless, const std::atomic<bool>* stop,
                                                std::function<void(const std::string&)> trace = {});

// A stop, or a browser that has gone: no retry can help, so every step passes it on.
bool is_fatal_failure(const std::exception& error);

// The driver's query of a contract candidate.
br::Json query_of(const Candidate& candidate);
// The candidates of a control as queries of one frame.
std::vector<br::Locator> control_locators(const br::Frame& frame, const Control& control);

// Raises STOP_TEXT when the signal is set.
void ensure_not_stopped(const std::atomic<bool>* stop);
void interruptible_sleep(double seconds, const std::atomic<bool>* stop, double step = 0.2);

std::optional<br::Locator> first_visible_locator(const br::Locator& query);
std::optional<br::Locator> last_visible_locator(const br::Locator& query);
// The page's main document, then every frame in order (the main frame included).
std::vector<br::Frame> iter_page_and_frames(br::Page& page);
// The first visible match of the queries in order, all asked in one round trip.
// A failure before the match is kept in `last_failure` (thrown when null);
// a stop or the browser's end is always thrown.
std::optional<br::Locator> first_visible_in_order(const std::vector<br::Locator>& queries, std::string* last_failure);
// The first visible match of one query in the page's documents, in the order above.
std::optional<br::Locator> first_visible_in_page_and_frames(br::Page& page, const br::Json& query);
// The first visible match of the control in the page or any frame, at once; else
// the last failure, or `missing_text` when nothing failed.
br::Locator locate_in_page_and_frames(br::Page& page, const Control& control, const std::string& missing_text);

void click_locator_robust(const br::Locator& element, const PlmTimings& timings = {});
std::string get_locator_input_value(const br::Locator& element, const PlmTimings& timings = {});
std::string safe_locator_attr(const br::Locator& element, const std::string& name);
void fill_input_and_verify(const br::Locator& element, const std::string& value, const RunContext& run,
                           const std::string& label = "input", int attempts = 4);
// The first visible match of the queries in order. Wakes on the stop signal.
// At the limit raises the last failure, or the fixed text followed by the
// control's name and the limit.
br::Locator wait_for_first_visible(const std::vector<br::Locator>& queries, const std::string& name,
                                   double limit_seconds = 15.0, int poll_ms = 300,
                                   const std::atomic<bool>* stop = nullptr);

bool invoke_javascript_link(const br::Locator& element);
bool invoke_generate_report_action(br::Page& page, const br::Locator& element);
bool invoke_open_multi_report_fallback(br::Page& page);

br::Locator locate_report_dialog(br::Page& page);
bool is_report_dialog_still_visible(br::Page& page);
void close_report_dialog_if_present(br::Page& page, const std::string& style_code, const RunContext& run);

br::Locator locate_download_button(br::Page& page);
std::optional<std::filesystem::path> click_download_button_and_wait(br::Page& page, const std::string& style_code,
                                                                    const std::string& download_folder,
                                                                    const RunContext& run, bool unique = false);

}  // namespace moravel::plm
