#pragma once
// The buyer's PLM site as the download service knows it: its two addresses,
// the queries that find each control, the overview field ids, the page
// functions it calls, and the limits of every wait.
#include "core/record.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::plm {

// The messages of the service are fixed texts; the stop text is matched by
// the download tool inside a run's final error.
inline constexpr const char* STOP_TEXT = "Da dung theo yeu cau nguoi dung.";

struct PlmSiteAddresses {
    std::string login_url;   // DOWNLOAD_TECH_PACK_LOGIN_URL
    std::string search_url;  // DOWNLOAD_TECH_PACK_URL
};

// The site's settings: plm_site.json in the settings folder, beside the
// download tool's form settings, with these two keys.
inline constexpr const char* PLM_BASE_URL_KEY = "plm_base_url";
inline constexpr const char* PLM_NAVIGATION_ID_KEY = "plm_navigation_id";
inline constexpr const char* PLM_SITE_SETTINGS_FILE = "plm_site.json";

// Both addresses from the base address (an http(s) address with a host; a
// trailing "/" is dropped) and the navigation id (a UUID in its 36-character
// form). Throws AppError naming the setting that is not usable.
PlmSiteAddresses plm_site_addresses(std::string_view base_url, std::string_view navigation_id);
// The same from the download tool's settings map.
PlmSiteAddresses plm_site_addresses(const Record& settings);
bool is_uuid_text(std::string_view text);
// The addresses from the site's settings file; a missing or unreadable file,
// or a value that fails its check, throws AppError.
PlmSiteAddresses load_plm_site_addresses(const std::filesystem::path& path);
// Checks both values and writes them (the file is the owner's alone).
void save_plm_site_settings(const std::filesystem::path& path, std::string_view base_url,
                            std::string_view navigation_id);

bool is_login_address(std::string_view url);   // still on the sign-in page
bool is_tss_frame_address(std::string_view url);
bool is_report_url(std::string_view url);

// One candidate query of a control.
struct Candidate {
    enum class Kind { Css, XPath, Role, Label, Placeholder, Text };
    Kind kind = Kind::Css;
    std::string query;     // selector, role name, label, placeholder or text
    std::string name;      // role: the accessible name (exact) ...
    std::string pattern;   // ... or a pattern its name must contain a match of (ignoring case)
    bool exact = false;    // label/placeholder/role name compared whole
    bool ignore_case = false;  // role name compared ignoring case
    bool first_match = false;  // only the first match in document order counts
};

// A control of the site: its name in messages, and its candidates in order.
struct Control {
    std::string name;
    std::vector<Candidate> candidates;
};

Candidate css(std::string selector, bool first_match = false);
Candidate xpath(std::string expression, bool first_match = false);
Candidate role(std::string role_name, std::string name, bool ignore_case = false);
Candidate role_matching(std::string role_name, std::string pattern);
Candidate by_label(std::string label);
Candidate by_placeholder(std::string placeholder);
Candidate by_text(std::string text);

const Control& login_user_field();
const Control& login_password_field();
const Control& login_submit_control();
const std::vector<std::string>& login_error_words();
const Control& other_session_warning();
const Control& search_style_field();
const Control& search_button();
inline constexpr const char* RESULT_CELLS_CSS = "a, [role='link'], .x-grid3-cell-inner";
const Control& report_button();
Control style_marker(std::string_view style_code);
Control named_tab(std::string_view tab_name);
const Control& report_dialog();
const Control& report_dialog_ready_markers();
const Control& generate_report_button();
const Control& report_dialog_close_controls();
const Control& download_control();

struct OverviewField {
    std::string key;
    std::vector<std::string> ids;  // the next id is read when the one before gives an empty value
    bool selected_option = false;  // the text of the selected option of a list
};
const std::vector<OverviewField>& overview_fields();

// Page function of a tab that cannot be clicked; empty when it has none.
std::string tab_page_function(std::string_view tab_name);

// Every limit and pause of the waits, seconds unless named _ms. Tests shorten
// it; the service and the benches keep the defaults.
struct PlmTimings {
    double poll_step = 0.2;  // longest slice of an interruptible pause
    int scroll_ms = 3000, click_ms = 3000, forced_click_ms = 3000;
    int input_read_ms = 1000;
    int fill_visible_ms = 5000, fill_click_ms = 3000, fill_clear_ms = 3000, fill_ms = 5000;
    double fill_settle = 0.25, fill_settle_per_attempt = 0.1, fill_retry_pause = 0.35;
    double first_visible_limit = 15.0;
    int first_visible_poll_ms = 300;
    double report_button_limit = 15.0, tab_limit = 10.0;
    double dialog_escape_pause = 0.5, dialog_close_pause = 0.8, dialog_click_beside_pause = 0.6;
    int download_start_ms = 30000;
    double login_controls_limit = 20.0, login_controls_in_attempt = 15.0, login_form_probe = 0.8;
    double login_controls_poll = 0.25;
    double warning_limit = 10.0, warning_in_login_wait = 6.0, warning_poll = 0.25, warning_after = 1.0;
    double accepted_limit = 30.0, accepted_base = 18.0, accepted_per_attempt = 6.0;
    int body_text_ms = 1000;
    double search_probe = 0.8, accepted_poll = 0.35;
    int after_submit_load_ms = 8000;
    double login_retry_pause = 1.0;
    int login_attempts = 3;
    int navigation_ms = 60000;
    double search_settle_base = 3.0, search_settle_per_attempt = 1.0;
    double search_controls_base = 12.0, search_controls_per_attempt = 6.0;
    double search_controls_limit = 45.0, search_controls_poll = 0.3;
    double results_limit = 30.0, after_search_pause = 0.8, results_poll = 0.25, confirm_pause = 0.6;
    int network_idle_ms = 15000;
    double detail_limit = 45.0, detail_poll = 0.3;
    int report_visible_ms = 1000;
    double click_beside_pause = 0.3, tab_click_pause = 1.0, tab_function_pause = 1.2;
    double report_dialog_limit = 45.0, report_dialog_submit_limit = 10.0, report_dialog_poll = 0.3;
    double report_target_limit = 8.0, new_page_limit = 30.0, new_page_poll = 0.2;
    double report_page_limit = 30.0, report_page_poll = 0.25;
    int report_page_load_ms = 1000;
};

}  // namespace moravel::plm
