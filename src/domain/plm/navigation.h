/*
 * Declares free functions that drive a browser page the caller owns, with no session object
 * between them: progress lives in the page itself, so the order of calls matters. Sign-in comes
 * first, then the search, then the style's detail page, and from there the report steps. Most
 * steps also take the RunContext, and the waiting ones a time limit. The report may turn up on a
 * different page, which is why the last group works on the whole browser and a set of known pages.
 */
#pragma once
// Moving through the PLM site: sign-in (with the signed-in-elsewhere
// warning), the search work area, a style's search and detail page, its
// overview metadata, tabs, the report dialog and the report page.
#include "core/record.h"
#include "domain/plm/primitives.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace moravel::plm {

struct LoginControls {
    br::Locator user, password, submit;
};
// The frame is kept beside its two locators because locate_result_link searches a frame, not the
// page.
struct SearchControls {
    br::Frame frame;
    br::Locator field, button;
};

// Passing watch_stop means spelling out limit_seconds too, since it comes after it.
LoginControls locate_login_controls(br::Page& page, const RunContext& run, double limit_seconds = 20.0,
                                    bool watch_stop = true);
bool is_login_form_visible(br::Page& page, const RunContext& run);
bool is_login_error_visible(br::Page& page);
bool is_multiple_session_warning_visible(br::Page& page);
void handle_multiple_session_warning(br::Page& page, const RunContext& run, double limit_seconds = 10.0);
void wait_for_login_accepted(br::Page& page, const RunContext& run, double limit_seconds = 30.0);
void submit_login_action(br::Page& page, const br::Locator& submit, const br::Locator& password, const RunContext& run);
// Signs in; the sign-in page is open. The password never reaches a message.
void submit_login_robust(br::Page& page, const std::string& user, const std::string& password, const RunContext& run);

SearchControls locate_search_controls(br::Page& page, const RunContext& run, double limit_seconds = 45.0);
// This limit is in milliseconds, unlike the limit_seconds parameters around it: 60000 is 60
// seconds.
void open_tech_pack_search_page(br::Page& page, const RunContext& run, int navigation_ms = 60000);
void reset_to_tech_pack_search(br::Page& page, const std::string& style_code, const RunContext& run);
std::optional<br::Locator> locate_result_link(const br::Frame& frame, const std::string& style_code);
std::string search_style_and_open(br::Page& page, const std::string& style_code, const RunContext& run);
// Works from the message text and the style code alone, so rewording a search error can change the
// answer.
bool is_style_search_not_found_error(const std::string& error, const std::string& style_code);
// "style_code", "season", "season_year", "lead_style_no", "lead_season",
// "lead_season_year", "baby_styles"; an empty object when nothing was read.
Record extract_tech_pack_overview_metadata(br::Page& page, const std::string& style_code);
// Needs no page, only text already read, so it can be tested without a browser.
std::vector<std::string> baby_styles_from_comments(const std::string& comments, const std::string& style_code);

br::Locator locate_tech_pack_report_button(br::Page& page, const RunContext& run);
void wait_for_style_detail_ready(br::Page& page, const std::string& style_code, const RunContext& run,
                                 double limit_seconds = 45.0);
br::Locator locate_named_tab(br::Page& page, const std::string& tab_name, const RunContext& run);
void open_named_tab(br::Page& page, const std::string& tab_name, const RunContext& run);

br::Locator locate_generate_report_button(br::Page& page);
void wait_for_report_dialog_ready(br::Page& page, const std::string& style_code, const RunContext& run,
                                  double limit_seconds = 45.0);
bool submit_report_dialog_if_present(br::Page& page, const std::string& style_code, const RunContext& run);

using KnownPages = std::set<const br::Page*>;
// Fill the known set before the action that opens a page; a page already in it cannot count as
// new. The set holds addresses, so it compares pages by identity and does not keep them alive.
br::Page* wait_for_new_page(br::Browser& browser, const KnownPages& known, const RunContext& run,
                            double limit_seconds = 30.0);
// Takes no time limit, unlike wait_for_report_target, which returns the same pair and allows 8
// seconds by default.
std::pair<br::Page*, std::string> find_report_candidate_page(br::Browser& browser, const KnownPages& known,
                                                             br::Page& source);
std::pair<br::Page*, std::string> wait_for_report_target(br::Browser& browser, const KnownPages& known,
                                                         br::Page& source, const std::string& style_code,
                                                         const RunContext& run, double limit_seconds = 8.0);
void wait_for_report_page_ready(br::Page& page, const std::string& style_code, const RunContext& run,
                                double limit_seconds = 30.0);

}  // namespace moravel::plm
