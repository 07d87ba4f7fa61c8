/*
 * Drives the PLM site in a browser from login through style search and detail page to the report
 * page. Most steps are polling loops with a deadline: they check the stop request, look at the
 * page, pause and look again, and at the end throw the last error text or a default message.
 * Failures that is_fatal_failure recognises usually leave at once, while others are remembered and
 * retried. Login tries several ways to submit and then waits for proof of acceptance. The search
 * returns after the detail page shows the wanted style, and the report functions then submit the
 * dialog and look for the page that carries the report.
 */
#include "domain/plm/navigation.h"

#include "core/errors.h"
#include "core/pattern.h"
#include "core/text.h"
#include "domain/plm/text_ops.h"

#include <chrono>
#include <cmath>

namespace moravel::plm {

using Clock = std::chrono::steady_clock;

namespace {

// The steady clock is not moved by changes of the system time, and fractions of a second are kept.
// With a limit of zero or less the loops below do not run their body at all.
Clock::time_point deadline_after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void say(const RunContext& run, const std::string& message) { download_tech_pack_emit_status(run.status, message); }

void step_pause(const RunContext& run, double seconds) { interruptible_sleep(seconds, run.stop, run.timings.poll_step); }

// The first candidate of a control with a visible match in one document.
std::optional<br::Locator> first_visible_of(const br::Frame& frame, const Control& control) {
    for (const br::Locator& q : control_locators(frame, control))
        if (auto found = first_visible_locator(q)) return found;
    return std::nullopt;
}

// Used in messages, where an empty address would leave the frame unnamed.
std::string frame_label(const br::Frame& frame) {
    const std::string url = frame.url();
    return url.empty() ? "main" : url;
}

// Returns true when the page has a function of that name and it ran, false when it has none.
// open_named_tab uses the difference to decide whether another click is needed.
const char* const CALL_PAGE_FUNCTION =
    "function(name) { if (typeof window[name] === 'function') { window[name](); return true; } return false; }";

// Run before the password is filled, since a read-only field does not take typed input.
const char* const CLEAR_READONLY = "function(el) { el.removeAttribute('readonly'); el.readOnly = false; return true; }";

}  // namespace

// Looks in the main frame and needs all three controls in the same pass, so parts of two different
// page states are not combined. With `watch_stop` false, a stop request does not interrupt the
// wait.
LoginControls locate_login_controls(br::Page& page, const RunContext& run, double limit_seconds, bool watch_stop) {
    const auto deadline = deadline_after(limit_seconds);
    // A null flag here serves is_login_form_visible, which must not mistake a stop for a missing
    // form.
    const std::atomic<bool>* stop = watch_stop ? run.stop : nullptr;
    std::string last;
    while (Clock::now() < deadline) {
        ensure_not_stopped(stop);
        try {
            const br::Frame main = page.main_frame();
            auto user = first_visible_of(main, login_user_field());
            auto password = first_visible_of(main, login_password_field());
            auto submit = first_visible_of(main, login_submit_control());
            if (user && password && submit) return {*user, *password, *submit};
        } catch (const std::exception& e) {
            if (is_fatal_failure(e)) throw;
            // Kept over later passes, so the final error can come from an earlier pass than the
            // last one.
            last = e.what();
        }
        interruptible_sleep(run.timings.login_controls_poll, stop, run.timings.poll_step);
    }
    throw AppError(last.empty() ? std::string("Khong tim thay form dang nhap.") : last);
}

bool is_login_form_visible(br::Page& page, const RunContext& run) {
    try {
        // Stop watching is off because the handler below turns ordinary exceptions into false. A
        // stop would then read as a form that has gone, which wait_for_login_accepted takes as a
        // sign of success.
        locate_login_controls(page, run, run.timings.login_form_probe, false);
        return true;
    } catch (const br::BrowserClosedError&) {
        // A closed browser must not look like a page without a login form.
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

// A plain word search in the page text. The text is lowered first, so the words in the list must
// be lower case. A page that cannot be read counts as showing no error.
bool is_login_error_visible(br::Page& page) {
    try {
        const br::Json text = page.main_frame().run("bodyText", nullptr, 1000);
        const std::string lower = to_lower_ascii(text.is_string() ? text.get<std::string>() : std::string());
        for (const std::string& word : login_error_words())
            if (lower.find(word) != std::string::npos) return true;
    } catch (const br::BrowserClosedError&) {
        throw;
    } catch (const std::exception&) {
    }
    return false;
}

// Takes a single look without waiting; the polling is done by its caller.
bool is_multiple_session_warning_visible(br::Page& page) {
    try {
        return first_visible_of(page.main_frame(), other_session_warning()).has_value();
    } catch (const br::BrowserClosedError&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

// Clicks the first visible candidate and returns. Reaching the deadline without a warning is not
// an error, so the function then ends quietly and the caller has to look at the page again.
void handle_multiple_session_warning(br::Page& page, const RunContext& run, double limit_seconds) {
    ensure_not_stopped(run.stop);
    const auto deadline = deadline_after(limit_seconds);
    while (Clock::now() < deadline) {
        ensure_not_stopped(run.stop);
        for (const br::Locator& q : control_locators(page.main_frame(), other_session_warning())) {
            try {
                auto found = first_visible_locator(q);
                // This candidate is not visible; the next one may be.
                if (!found) continue;
                say(run, "Phat hien canh bao phien dang nhap khac. Dang xu ly...");
                found->click(run.timings.click_ms);
                say(run, "Da xu ly End other session.");
                return;
            } catch (const std::exception& e) {
                // A failed click moves on to the next candidate, and the outer loop tries them all
                // again until the deadline.
                if (is_fatal_failure(e)) throw;
            }
        }
        step_pause(run, run.timings.warning_poll);
    }
}

// Accepts either of two signs: an address that is no login address with the form gone, or a
// visible search screen. The session warning is checked before both, and a login error shown on
// the page ends the wait.
void wait_for_login_accepted(br::Page& page, const RunContext& run, double limit_seconds) {
    ensure_not_stopped(run.stop);
    const auto deadline = deadline_after(limit_seconds);
    std::string last;
    while (Clock::now() < deadline) {
        ensure_not_stopped(run.stop);
        capture_requested_checkpoint(page, run.checkpoint, run.status);
        try {
            if (is_multiple_session_warning_visible(page)) {
                handle_multiple_session_warning(page, run, run.timings.warning_in_login_wait);
                step_pause(run, run.timings.warning_after);
                // Starts the round again so that the checks below see the page as it is after the
                // warning was handled.
                continue;
            }
            const std::string url = page.url();
            // The address alone is not enough, because a login form can also appear under another
            // address.
            if (!url.empty() && !is_login_address(url) && !is_login_form_visible(page, run)) {
                say(run, "Da xac nhan dang nhap thanh cong: " + url);
                return;
            }
            // Tested after the success check, so an error word on an accepted page does not fail
            // the login.
            if (is_login_error_visible(page))
                throw AppError("Trang dang nhap bao loi. Vui long kiem tra User ID/Password hoac trang khach.");
            RunContext probe = run;
            try {
                // A short probe for pages whose address says nothing useful. Its AppError just
                // means that the search screen is not there yet, so the inner handler swallows it
                // unless it is fatal.
                locate_search_controls(page, probe, run.timings.search_probe);
                say(run, "Da xac nhan phien dang nhap bang man hinh Tech Pack search.");
                return;
            } catch (const AppError& e) {
                if (is_fatal_failure(e)) throw;
            }
        } catch (const AppError&) {
            // Lets the login error thrown above leave the loop. Without this handler the general
            // one below could store it as text and keep polling until the deadline.
            throw;
        } catch (const std::exception& e) {
            if (is_fatal_failure(e)) throw;
            last = e.what();
        }
        step_pause(run, run.timings.accepted_poll);
    }
    throw AppError(last.empty() ? std::string("Chua xac nhan duoc dang nhap thanh cong.") : last);
}

// Tries three ways in turn: a click, Enter in the password field and a script that submits the
// form. The next way is used after the previous one failed, and the first success returns, so the
// form is not knowingly sent twice.
void submit_login_action(br::Page& page, const br::Locator& submit, const br::Locator& password, const RunContext& run) {
    std::vector<std::string> notes;
    try {
        // No message is sent on this path; the two fallbacks report which of them worked.
        click_locator_robust(submit, run.timings);
        return;
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
        notes.push_back(e.what());
    }
    try {
        password.press("Enter", run.timings.click_ms);
        say(run, "Da submit dang nhap bang phim Enter.");
        return;
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
        notes.push_back(e.what());
    }
    try {
        // A result that is no boolean throws and lands in the handler below, so it counts as a
        // failure like false does.
        if (submit.run("submitForm", nullptr, run.timings.click_ms).get<bool>()) {
            say(run, "Da submit dang nhap bang script fallback.");
            return;
        }
        notes.push_back("script fallback: false");
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
        notes.push_back(e.what());
    }
    // Joins the reason from each of the three ways, so the message shows why none of them worked.
    throw AppError("Khong bam duoc Submit dang nhap: " + join(notes, " | "));
}

// One attempt covers finding the form, filling it, submitting and waiting for acceptance. The
// controls are located anew in each attempt because the page may have been reloaded since.
void submit_login_robust(br::Page& page, const std::string& user, const std::string& password, const RunContext& run) {
    std::string last;
    for (int attempt = 1; attempt <= run.timings.login_attempts; ++attempt) {
        ensure_not_stopped(run.stop);
        say(run, "Dang dien thong tin dang nhap lan " + std::to_string(attempt) + "...");
        try {
            const LoginControls controls = locate_login_controls(page, run, run.timings.login_controls_in_attempt);
            fill_input_and_verify(controls.user, user, run, "User ID", 3);
            try {
                // Best effort: if the script fails, the fill that follows still shows whether the
                // field takes the text.
                controls.password.call_in_page(CLEAR_READONLY);
            } catch (const std::exception& e) {
                if (is_fatal_failure(e)) throw;
            }
            fill_input_and_verify(controls.password, password, run, "Password", 3);
            capture_requested_checkpoint(page, run.checkpoint, run.status);
            say(run, "Dang submit dang nhap lan " + std::to_string(attempt) + "...");
            submit_login_action(page, controls.submit, controls.password, run);
            try {
                // The result of this wait does not decide anything. A slow page is left to
                // wait_for_login_accepted, which judges by what the page shows.
                page.wait_for_load_state("load", run.timings.after_submit_load_ms);
            } catch (const std::exception& e) {
                if (is_fatal_failure(e)) throw;
            }
            // The time allowed grows with the attempt: the first gets the base plus one share, the
            // third the base plus three.
            wait_for_login_accepted(page, run, run.timings.accepted_base + run.timings.accepted_per_attempt * attempt);
            return;
        } catch (const std::exception& e) {
            // Narrower than the other handlers: just a closed browser leaves at once, and other
            // failures use up one attempt.
            if (dynamic_cast<const br::BrowserClosedError*>(&e)) throw;
            last = e.what();
            say(run, "Dang nhap lan " + std::to_string(attempt) + " chua thanh cong: " + last);
            Record extra = Record::object();
            extra["step"] = "login_attempt_failed";
            extra["attempt"] = attempt;
            extra["error"] = last;
            // A stop request is no page fault, so an error with that text leaves no debug
            // snapshot.
            if (last != STOP_TEXT)
                auto_debug_snapshot(page, run.checkpoint, "download-tech-pack-login-attempt-" + std::to_string(attempt),
                                    extra, run.status);
            step_pause(run, run.timings.login_retry_pause);
        }
    }
    throw AppError(last.empty() ? std::string("Dang nhap that bai sau nhieu lan thu.") : last);
}

// Searches the frames of the page, because the search form need not be in the main one. Field and
// button must come from the same frame, and that frame is returned so that the results can later
// be read there.
SearchControls locate_search_controls(br::Page& page, const RunContext& run, double limit_seconds) {
    const auto deadline = deadline_after(limit_seconds);
    std::string last;
    while (Clock::now() < deadline) {
        ensure_not_stopped(run.stop);
        // The list is fetched anew in each round, as frames can come and go while the page loads.
        for (const br::Frame& frame : page.frames()) {
            std::string url;
            try {
                url = frame.url();
                // Frames with such an address are skipped before their controls are looked at.
                if (is_tss_frame_address(url)) continue;
                auto field = first_visible_of(frame, search_style_field());
                auto button = first_visible_of(frame, search_button());
                if (field && button) return {frame, *field, *button};
            } catch (const std::exception& e) {
                if (is_fatal_failure(e)) throw;
                // The address is declared outside the try block so that the message can name the
                // frame. It stays empty if reading the address was what failed.
                last = std::string(e.what()) + " | frame=" + url;
            }
        }
        step_pause(run, run.timings.search_controls_poll);
    }
    throw AppError(last.empty() ? std::string("Khong tim thay o Style No va nut Search.") : last);
}

// Makes three attempts: the first and third load the search address, the second reloads the
// current page. Success is judged by the search controls alone, not by the outcome of the
// navigation.
void open_tech_pack_search_page(br::Page& page, const RunContext& run, int navigation_ms) {
    ensure_not_stopped(run.stop);
    const PlmTimings& t = run.timings;
    std::string last;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        say(run, attempt == 1 ? std::string("Dang mo URL Tech Pack search...")
                               : "Dang thu mo lai man hinh Tech Pack search lan " + std::to_string(attempt) + "...");
        try {
            if (attempt == 2)
                page.reload(navigation_ms);
            else
                page.go_to(run.site.search_url, navigation_ms);
        } catch (const br::TimeoutError&) {
            // A timeout does not end the attempt, because the controls may already be usable while
            // the page is still loading.
            say(run, "Mo URL Tech Pack bi timeout, dang giu nguyen phien hien tai va thu tiep tuc...");
        } catch (const std::exception& e) {
            if (is_fatal_failure(e)) throw;
            // Other errors that are not fatal are treated the same way: reported, then the current
            // page is searched.
            say(run, std::string("Mo URL Tech Pack gap loi: ") + e.what() + ". Dang thu tiep tuc voi trang hien tai...");
        }
        // Both the pause here and the search limit below grow with the attempt number, giving a
        // slow site more time at each try.
        step_pause(run, t.search_settle_base + t.search_settle_per_attempt * attempt);
        capture_requested_checkpoint(page, run.checkpoint, run.status);
        try {
            const SearchControls found =
                locate_search_controls(page, run, t.search_controls_base + t.search_controls_per_attempt * attempt);
            say(run, "Da san sang man hinh Tech Pack search: frame=" + frame_label(found.frame));
            return;
        } catch (const std::exception& e) {
            if (is_fatal_failure(e)) throw;
            last = e.what();
            say(run, "Chua bat duoc man hinh search lan " + std::to_string(attempt) + ": " + last);
            Record extra = Record::object();
            extra["step"] = "tech_pack_search_not_ready";
            extra["attempt"] = attempt;
            extra["error"] = last;
            // Saved for each failed attempt with the number in its name, so the three page states
            // can be compared.
            auto_debug_snapshot(page, run.checkpoint, "tech-pack-search-not-ready-attempt-" + std::to_string(attempt),
                                extra, run.status);
        }
    }
    throw AppError(last.empty() ? std::string("Khong tim thay o Style No va nut Search.") : last);
}

void reset_to_tech_pack_search(br::Page& page, const std::string&, const RunContext& run) {
    ensure_not_stopped(run.stop);
    say(run, "Dang quay ve man hinh tim kiem Tech Pack...");
    // Returning means loading the search address again, not stepping back through the browser
    // history.
    open_tech_pack_search_page(page, run, run.timings.navigation_ms);
}

// Gives nullopt for a blank style code, for no matching cell and for a failure that is not fatal,
// so a caller can simply poll it. The code is compared in upper case.
std::optional<br::Locator> locate_result_link(const br::Frame& frame, const std::string& style_code) {
    const std::string target = to_upper_ascii(trim(style_code));
    if (target.empty()) return std::nullopt;
    try {
        // The script returns a position within the cells of this selector. The locator below must
        // use the same selector, or the position would point to a different cell.
        const br::Json index =
            frame.run("resultCell", br::Json{{"selector", RESULT_CELLS_CSS}, {"target", target}}, 5000);
        // A negative number means that no cell matched.
        if (!index.is_number_integer() || index.get<int>() < 0) return std::nullopt;
        return frame.locator(query_of(css(RESULT_CELLS_CSS))).nth(index.get<int>());
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
        return std::nullopt;
    }
}

// Uses the search screen that is already open when there is one, types the style and clicks
// Search, then waits for its result cell. It returns the address of the detail page once that page
// is confirmed to show this style.
std::string search_style_and_open(br::Page& page, const std::string& style_code, const RunContext& run) {
    ensure_not_stopped(run.stop);
    const PlmTimings& t = run.timings;
    say(run, "Dang mo man hinh Tech Pack cho style " + style_code + "...");
    std::optional<SearchControls> controls;
    try {
        // Saves a page load when the controls are already there; a failure leads to one reset and
        // a second search, whose error goes to the caller.
        controls = locate_search_controls(page, run, t.search_controls_limit);
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
        reset_to_tech_pack_search(page, style_code, run);
        controls = locate_search_controls(page, run, t.search_controls_limit);
    }
    capture_requested_checkpoint(page, run.checkpoint, run.status);
    say(run, "Da tim thay man hinh tim kiem cho " + style_code + ": frame=" + frame_label(controls->frame));
    fill_input_and_verify(controls->field, style_code, run, "Style No " + style_code, 4);
    say(run, "Dang tim style " + style_code + "...");
    ensure_not_stopped(run.stop);
    click_locator_robust(controls->button, t);
    step_pause(run, t.after_search_pause);
    capture_requested_checkpoint(page, run.checkpoint, run.status);
    say(run, "Da bam Search cho style " + style_code + ".");
    const auto deadline = deadline_after(t.results_limit);
    bool seen = false;
    while (Clock::now() < deadline) {
        ensure_not_stopped(run.stop);
        capture_requested_checkpoint(page, run.checkpoint, run.status);
        // Looks in the frame that held the search controls, since the results are expected there.
        const std::optional<br::Locator> cell = locate_result_link(controls->frame, style_code);
        if (cell && !seen) {
            // The first sighting is not clicked. After a pause the cell is located again, because
            // the result list may still be changing and its position may have moved. `seen` is not
            // set back, so the two sightings need not follow each other directly.
            seen = true;
            say(run, "Da thay ket qua cho " + style_code + ". Dang xac nhan ket qua on dinh...");
            step_pause(run, t.confirm_pause);
            continue;
        }
        if (cell) {
            say(run, "Da xac nhan ket qua cho " + style_code + ". Dang mo detail...");
            click_locator_robust(*cell, t);
            try {
                // Waiting for a quiet network is a help and no condition: its timeout is ignored,
                // and the next call decides whether the page is ready.
                page.wait_for_load_state("networkidle", t.network_idle_ms);
            } catch (const br::TimeoutError&) {
            }
            wait_for_style_detail_ready(page, style_code, run, t.detail_limit);
            return page.url();
        }
        const auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
        // The seconds left are rounded down, so 20.7 counts as 20 and gives a message. A short
        // poll can repeat a message within one second, and a long one can skip it.
        const int whole = static_cast<int>(std::floor(left));
        if (whole == 25 || whole == 20 || whole == 15 || whole == 10 || whole == 5)
            say(run, "Dang cho ket qua style " + style_code + "...");
        step_pause(run, t.results_poll);
    }
    // is_style_search_not_found_error recognises this text, so the two must be changed together.
    throw AppError("Khong tim thay ket qua style " + style_code + " sau khi Search.");
}

bool is_style_search_not_found_error(const std::string& error, const std::string& style_code) {
    // Both sides are trimmed or lowered for ASCII, so case and outer blanks do not matter, but the
    // rest must match the error of search_style_and_open exactly. Failures on the detail page have
    // other texts and give false.
    return to_lower_ascii(trim(error)) == to_lower_ascii("khong tim thay ket qua style " + style_code + " sau khi search.");
}

// Collects the codes that follow a line reading just BABY. With style A100, the lines "Baby",
// "b200", "B200", "A100" and "see note" give one entry, B200: the repeat, the style itself and the
// text with a blank are left out.
std::vector<std::string> baby_styles_from_comments(const std::string& comments, const std::string& style_code) {
    // Allows 3 to 40 characters, starting with a letter or digit. The whole line must match, so a
    // sentence is not searched for codes inside it.
    static const Pattern code_pattern("[A-Z0-9][A-Z0-9._-]{2,39}");
    const std::string searched = to_upper_ascii(trim(style_code));
    std::vector<std::string> lines;
    // A carriage return becomes a line break of its own, so "\r\n" leaves an empty line, which is
    // dropped below.
    for (const std::string& raw : split(replace_all(comments, "\r", "\n"), '\n')) {
        std::string line = to_upper_ascii(trim(raw));
        if (!line.empty()) lines.push_back(std::move(line));
    }
    std::vector<std::string> out;
    bool after_baby = false;
    for (const std::string& line : lines) {
        if (!after_baby) {
            after_baby = line == "BABY";
            // Codes above the marker are ignored, and the marker line itself is not a code.
            continue;
        }
        if (line == searched || !code_pattern.full_match(line)) continue;
        // Keeps the order in which the codes first appear.
        if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(line);
    }
    return out;
}

// An empty record means that nothing could be read; fatal failures still throw. The style code in
// the result is the caller's, in upper case, not one read from the page.
Record extract_tech_pack_overview_metadata(br::Page& page, const std::string& style_code) {
    const std::string code = to_upper_ascii(trim(style_code));
    if (code.empty()) return Record::object();
    // Builds the request once; the script receives the same list of fields in each frame that is
    // tried.
    br::Json fields = br::Json::array();
    for (const OverviewField& f : overview_fields())
        fields.push_back({{"key", f.key}, {"ids", f.ids}, {"selected_option", f.selected_option}});
    br::Json read;
    try {
        for (const br::Frame& frame : iter_page_and_frames(page)) {
            try {
                const br::Json v = frame.run("overview", br::Json{{"fields", fields}}, 5000);
                if (!v.is_object()) continue;
                // A frame counts when it gives a lead style or a season year. A season alone is
                // not enough, and the search goes on to the next frame.
                if (!v.value("lead_style_no", "").empty() || !v.value("season_year", "").empty()) {
                    read = v;
                    break;
                }
            } catch (const std::exception& e) {
                // An unreadable frame is passed over, so one broken frame does not hide the values
                // of another.
                if (is_fatal_failure(e)) throw;
            }
        }
    } catch (const br::BrowserClosedError&) {
        throw;
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
        return Record::object();
    }
    // `read` is still null when no frame qualified.
    if (!read.is_object()) return Record::object();
    Record out = Record::object();
    out["style_code"] = code;
    out["season"] = trim(read.value("season", ""));
    out["season_year"] = trim(read.value("season_year", ""));
    out["lead_style_no"] = to_upper_ascii(trim(read.value("lead_style_no", "")));
    out["lead_season"] = trim(read.value("lead_season", ""));
    out["lead_season_year"] = trim(read.value("lead_season_year", ""));
    out["baby_styles"] = baby_styles_from_comments(read.value("lead_style_comments", ""), code);
    return out;
}

// Looks in the main frame and waits on its own, up to report_button_limit. Callers that poll it
// should count this time as part of each round.
br::Locator locate_tech_pack_report_button(br::Page& page, const RunContext& run) {
    return wait_for_first_visible(control_locators(page.main_frame(), report_button()), report_button().name,
                                  run.timings.report_button_limit, run.timings.first_visible_poll_ms, run.stop);
}

// Ready means that the report button is visible and that a marker of this very style is shown. The
// marker matters because the button alone could belong to the detail page of another style.
void wait_for_style_detail_ready(br::Page& page, const std::string& style_code, const RunContext& run,
                                 double limit_seconds) {
    ensure_not_stopped(run.stop);
    say(run, "Dang cho man hinh chi tiet cua " + style_code + " nap xong...");
    const auto deadline = deadline_after(limit_seconds);
    std::string last;
    while (Clock::now() < deadline) {
        ensure_not_stopped(run.stop);
        capture_requested_checkpoint(page, run.checkpoint, run.status);
        try {
            // This call waits by itself, and the deadline is checked between rounds, so the total
            // time can exceed `limit_seconds`.
            const br::Locator button = locate_tech_pack_report_button(page, run);
            button.wait_visible(run.timings.report_visible_ms);
            for (const br::Locator& marker : control_locators(page.main_frame(), style_marker(style_code)))
                if (first_visible_locator(marker)) {
                    say(run, "Man hinh chi tiet cua " + style_code + " da san sang.");
                    return;
                }
        } catch (const std::exception& e) {
            if (is_fatal_failure(e)) throw;
            last = e.what();
        }
        step_pause(run, run.timings.detail_poll);
    }
    throw AppError(last.empty() ? std::string("Khong tim thay man hinh chi tiet style.") : last);
}

// Builds the control from the tab name at run time and waits for it in the main frame; its callers
// decide what a failure means.
br::Locator locate_named_tab(br::Page& page, const std::string& tab_name, const RunContext& run) {
    const Control tab = named_tab(tab_name);
    return wait_for_first_visible(control_locators(page.main_frame(), tab), "tab " + tab_name, run.timings.tab_limit,
                                  run.timings.first_visible_poll_ms, run.stop);
}

// Tries a click on the tab, then the page's own function for it, then a second click. Errors of
// the first two ways are swallowed unless fatal, while the last click reports its failure to the
// caller.
void open_named_tab(br::Page& page, const std::string& tab_name, const RunContext& run) {
    ensure_not_stopped(run.stop);
    try {
        // A preparing click at a fixed place on the page. If it fails, the tab is still tried.
        page.mouse_click(160, 120);
        step_pause(run, run.timings.click_beside_pause);
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
    }
    try {
        click_locator_robust(locate_named_tab(page, tab_name, run), run.timings);
        step_pause(run, run.timings.tab_click_pause);
        say(run, "Da mo tab " + tab_name + ".");
        return;
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
    }
    const std::string function = tab_page_function(tab_name);
    // An empty name means that this tab has no page function, so the last click comes next.
    if (!function.empty()) {
        bool called = false;
        try {
            called = page.evaluate_in_page(CALL_PAGE_FUNCTION, function).get<bool>();
        } catch (const std::exception& e) {
            if (is_fatal_failure(e)) throw;
        }
        // False covers both a page without the function and a call that failed; either way the
        // code goes on to the final click.
        if (called) {
            step_pause(run, run.timings.tab_function_pause);
            say(run, "Da mo tab " + tab_name + " bang ham he thong.");
            return;
        }
    }
    // The tab is located again, because the earlier steps may have changed the page.
    click_locator_robust(locate_named_tab(page, tab_name, run), run.timings);
    step_pause(run, run.timings.tab_click_pause);
    say(run, "Da mo tab " + tab_name + ".");
}

// Prefers a button inside the report dialog over one elsewhere on the page. It looks once without
// waiting and throws when nothing is visible, so callers that need to wait must poll.
br::Locator locate_generate_report_button(br::Page& page) {
    std::string last;
    std::vector<br::Locator> places;
    try {
        // Without a dialog the list stays empty, the first loop does nothing and the search moves
        // on to the frames.
        places.push_back(locate_report_dialog(page));
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
    }
    for (const br::Locator& dialog : places)
        for (const Candidate& c : generate_report_button().candidates) {
            try {
                if (auto found = first_visible_locator(dialog.locator(query_of(c)))) return *found;
            } catch (const std::exception& e) {
                if (is_fatal_failure(e)) throw;
                last = e.what();
            }
        }
    // The fallback for a button outside the dialog, or for a dialog that could not be located.
    for (const br::Frame& frame : iter_page_and_frames(page))
        for (const br::Locator& q : control_locators(frame, generate_report_button())) {
            try {
                if (auto found = first_visible_locator(q)) return *found;
            } catch (const std::exception& e) {
                if (is_fatal_failure(e)) throw;
                last = e.what();
            }
        }
    throw AppError(last.empty() ? std::string("Khong tim thay nut Generate Report.") : last);
}

// Needs two things in one round: a dialog marker in some frame and a visible Generate Report
// button.
void wait_for_report_dialog_ready(br::Page& page, const std::string& style_code, const RunContext& run,
                                  double limit_seconds) {
    ensure_not_stopped(run.stop);
    say(run, "Dang cho hop report cua " + style_code + " san sang...");
    const auto deadline = deadline_after(limit_seconds);
    std::string last;
    while (Clock::now() < deadline) {
        ensure_not_stopped(run.stop);
        capture_requested_checkpoint(page, run.checkpoint, run.status);
        try {
            bool present = false;
            for (const br::Frame& frame : iter_page_and_frames(page)) {
                if (first_visible_of(frame, report_dialog_ready_markers())) {
                    present = true;
                    break;
                }
            }
            if (present) {
                // A dialog that shows its marker before its button makes this throw. The handler
                // stores the text, and the next round tries again.
                locate_generate_report_button(page).wait_visible(run.timings.report_visible_ms);
                say(run, "Hop report cua " + style_code + " da san sang.");
                return;
            }
        } catch (const std::exception& e) {
            if (is_fatal_failure(e)) throw;
            last = e.what();
        }
        step_pause(run, run.timings.report_dialog_poll);
    }
    throw AppError(last.empty() ? std::string("Khong tim thay hop report.") : last);
}

// False means that no dialog was open, which is not an error. True means that the report was
// requested by a click or by the script; if neither works, it throws.
bool submit_report_dialog_if_present(br::Page& page, const std::string& style_code, const RunContext& run) {
    ensure_not_stopped(run.stop);
    if (!is_report_dialog_still_visible(page)) return false;
    wait_for_report_dialog_ready(page, style_code, run, run.timings.report_dialog_submit_limit);
    // Located again because the wait above confirms the button but does not return it.
    const br::Locator button = locate_generate_report_button(page);
    try {
        click_locator_robust(button, run.timings);
        say(run, "Da bam Generate Report trong popup Report Attributes cho " + style_code + ".");
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
        // The script is used after the click failed, so a click that went through is not followed
        // by a second request.
        if (!invoke_generate_report_action(page, button))
            throw AppError("Khong the kich hoat Generate Report trong popup cho " + style_code + ".");
        say(run, "Da kich hoat Generate Report trong popup Report Attributes cho " + style_code + " bang script.");
    }
    return true;
}

// `known` must be filled before the action that opens the page, since whatever is not in it counts
// as new. The address is not looked at, so a page that is still blank is returned too;
// wait_for_report_page_ready can then wait for it.
br::Page* wait_for_new_page(br::Browser& browser, const KnownPages& known, const RunContext& run, double limit_seconds) {
    const auto deadline = deadline_after(limit_seconds);
    while (Clock::now() < deadline) {
        ensure_not_stopped(run.stop);
        for (br::Page* p : browser.pages())
            if (!known.count(p)) return p;
        step_pause(run, run.timings.new_page_poll);
    }
    throw AppError("Khong bat duoc tab moi cho report.");
}

// Goes through the pages four times, from the strongest sign to the weakest. A new page with a
// report address beats a new page with another address, then comes an older page with a report
// address, and the source page itself is last. The text names the sign that matched.
std::pair<br::Page*, std::string> find_report_candidate_page(br::Browser& browser, const KnownPages& known,
                                                             br::Page& source) {
    std::vector<std::pair<br::Page*, std::string>> pages;
    for (br::Page* p : browser.pages()) {
        try {
            // The addresses are read once, so the four passes judge the same state. A page whose
            // address cannot be read is left out of this round.
            pages.emplace_back(p, p->url());
        } catch (const std::exception& e) {
            if (is_fatal_failure(e)) throw;
        }
    }
    for (const auto& [p, url] : pages)
        if (!known.count(p) && is_report_url(url)) return {p, "new-report-page"};
    // A new page counts with an unfamiliar address too, but not while it is empty or blank, as it
    // has not gone anywhere yet.
    for (const auto& [p, url] : pages)
        if (!known.count(p) && !url.empty() && url != "about:blank") return {p, "new-page-opened"};
    for (const auto& [p, url] : pages)
        if (p != &source && is_report_url(url)) return {p, "existing-report-page"};
    for (const auto& [p, url] : pages)
        if (p == &source && is_report_url(url)) return {p, "current-page-report-url"};
    return {nullptr, ""};
}

// Returns a null page at the deadline, where wait_for_new_page throws, so the caller must check
// the pointer before using it.
std::pair<br::Page*, std::string> wait_for_report_target(br::Browser& browser, const KnownPages& known,
                                                         br::Page& source, const std::string& style_code,
                                                         const RunContext& run, double limit_seconds) {
    // Remembered from round to round so that the message about the closed dialog is sent when it
    // disappears and not repeated in each later round.
    bool dialog_was_visible = is_report_dialog_still_visible(source);
    const auto deadline = deadline_after(limit_seconds);
    while (Clock::now() < deadline) {
        ensure_not_stopped(run.stop);
        capture_requested_checkpoint(source, run.checkpoint, run.status);
        // Looked for before the dialog is checked, so a report that opens while the dialog is
        // still visible is found as well.
        const auto found = find_report_candidate_page(browser, known, source);
        if (found.first) {
            say(run, "Da nhan dien trang report cho " + style_code + " qua tin hieu: " + found.second + ".");
            return found;
        }
        const bool visible = is_report_dialog_still_visible(source);
        if (dialog_was_visible && !visible)
            say(run, "Popup Report Attributes da dong cho " + style_code + ". Dang tiep tuc do tim report...");
        dialog_was_visible = visible;
        step_pause(run, run.timings.new_page_poll);
    }
    return {nullptr, ""};
}

// Ready means that the load state was reached and the page has a real address. The content of the
// report is not checked here.
void wait_for_report_page_ready(br::Page& page, const std::string& style_code, const RunContext& run,
                                double limit_seconds) {
    ensure_not_stopped(run.stop);
    say(run, "Dang cho tab report cua " + style_code + " dieu huong xong...");
    const auto deadline = deadline_after(limit_seconds);
    std::string last;
    while (Clock::now() < deadline) {
        ensure_not_stopped(run.stop);
        capture_requested_checkpoint(page, run.checkpoint, run.status);
        try {
            page.wait_for_load_state("load", run.timings.report_page_load_ms);
            const std::string url = page.url();
            // A new tab starts at about:blank, which can finish loading before the real navigation
            // begins, so the load state alone would come too early.
            if (!url.empty() && url != "about:blank") {
                say(run, "Tab report cua " + style_code + " da san sang: " + url);
                return;
            }
        } catch (const std::exception& e) {
            if (is_fatal_failure(e)) throw;
            // A load timeout lands here and the next round waits again, so one slow load does not
            // end the wait before the deadline.
            last = e.what();
        }
        step_pause(run, run.timings.report_page_poll);
    }
    throw AppError(last.empty() ? std::string("Tab report chua san sang.") : last);
}

}  // namespace moravel::plm
