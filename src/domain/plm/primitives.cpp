/*
 * Works PLM web pages through the browser layer: it turns a Control's candidates into locator
 * queries, finds the first visible match across the page's documents, then clicks it, fills it or
 * runs script on it. Lookups for a Control meet in first_visible_in_order, where the order of the
 * queries decides which match wins. Clicking, filling and closing the dialog go down a ladder of
 * fallbacks, and the last two check the page before they report success. RunContext carries the
 * stop flag, the timings and the status callback through the longer operations. is_fatal_failure
 * marks the failures that a fallback should not absorb.
 */
#include "domain/plm/primitives.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "domain/plm/downloads.h"
#include "domain/plm/text_ops.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace moravel::plm {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// For a link with a javascript: href, the onclick handler runs first and its errors are dropped,
// then the href's code runs. Otherwise the onclick property, the attribute's text and a plain
// click are tried in that order. The indirect (0, eval) evaluates in global scope, so the code
// sees the page's functions and not the locals of this one. True means that something was run, not
// that the page reacted.
const char* const JAVASCRIPT_LINK = R"JS(function(el) {
  try {
    const target = el.closest('a, td[onclick], [onclick]') || el;
    if (target.localName === 'a') {
      if (typeof target.onclick === 'function') { try { target.onclick(); } catch (e) {} }
      const href = target.getAttribute('href') || '';
      if (href.toLowerCase().startsWith('javascript:')) { (0, eval)(href.replace(/^javascript:/i, '')); return true; }
    }
    const code = target.getAttribute('onclick') || el.getAttribute('onclick') || '';
    if (typeof target.onclick === 'function') { target.onclick(); return true; }
    if (code.trim()) { (0, eval)(code.replace(/^\s*javascript:/i, '')); return true; }
    if (typeof el.click === 'function') { el.click(); return true; }
    return false;
  } catch (e) { return false; }
})JS";

// The handler may sit on an enclosing table, div, cell or link, so the nearest one with an onclick
// attribute, the element itself included, becomes the host. With no onclick text at all nothing is
// run and the result is false.
const char* const GENERATE_ON_ELEMENT = R"JS(function(el) {
  const host = el.closest('table[onclick], div[onclick], td[onclick], a[onclick]') || el;
  const code = host.getAttribute('onclick') || el.getAttribute('onclick') || '';
  if (!code) return false;
  try {
    if (typeof host.onclick === 'function') host.onclick(); else (0, eval)(code.replace(/^\s*javascript:/i, ''));
    return true;
  } catch (e) { return false; }
})JS";

// Tries the first element of each selector, and a handler that throws only moves the loop on. If
// none ran, the call is rebuilt from the onclick text: from "generateReportForSelectedSize('A',
// 2); return false;" the slice starts at '(' and is cut at the last ')', which leaves "'A', 2" and
// so the arguments ['A', 2]. Taking the last ')' on the line keeps arguments whole when they
// contain calls of their own.
const char* const GENERATE_ON_PAGE = R"JS(function() {
  try {
    const sels = ["table[title='Generate Report']", '#_nwcmtPost', "[onclick*='generateReportForSelectedSize']"];
    for (const s of sels) {
      const el = document.querySelector(s);
      if (!el) continue;
      try {
        if (typeof el.onclick === 'function') { el.onclick(); return true; }
        const code = (el.getAttribute('onclick') || '').trim();
        if (code) { (0, eval)(code.replace(/^javascript:/i, '')); return true; }
      } catch (e) {}
    }
    const el = document.querySelector(sels.join(', '));
    if (!el) return false;
    const text = el.getAttribute('onclick') || '';
    const at = text.indexOf('generateReportForSelectedSize');
    if (at < 0) return false;
    const open = text.indexOf('(', at);
    if (open < 0) return false;
    const end = text.indexOf('\n', open);
    const line = text.slice(open, end < 0 ? undefined : end);
    const close = line.lastIndexOf(')');
    if (close <= 0 || typeof window.generateReportForSelectedSize !== 'function') return false;
    const args = (0, eval)('[' + line.slice(1, close) + ']');
    window.generateReportForSelectedSize(...args);
    return true;
  } catch (e) { return false; }
})JS";

// Evaluates the attribute's text instead of calling the onclick property. A missing element, blank
// code and code that throws all give false.
const char* const MULTI_REPORT = R"JS(function() {
  const el = document.querySelector("[onclick*='mfjs.openMultiReport']");
  if (!el) return false;
  const code = (el.getAttribute('onclick') || '').trim();
  if (!code) return false;
  try { (0, eval)(code.replace(/^javascript:/i, '')); return true; } catch (e) { return false; }
})JS";

const char* query_kind_name(Candidate::Kind kind) {
    switch (kind) {
    case Candidate::Kind::Css: return "css";
    case Candidate::Kind::XPath: return "xpath";
    case Candidate::Kind::Role: return "role";
    case Candidate::Kind::Label: return "label";
    case Candidate::Kind::Placeholder: return "placeholder";
    case Candidate::Kind::Text: return "text";
    }
    // Reached only for a value outside the kinds listed above, which is then sent as a CSS query.
    return "css";
}

// Goes by the message because ensure_not_stopped raises a plain AppError, which has no type of its
// own to tell a stop by.
bool is_stop(const std::exception& e) { return std::string(e.what()) == STOP_TEXT; }

fs::path default_downloads(const RunContext& run) {
    return run.default_downloads_dir.empty() ? runtime_paths().download_tech_pack_downloads_dir : run.default_downloads_dir;
}

}  // namespace

// The stop flag is handed on as a bare pointer, so it must outlive the browser that watches it.
// The caller's trace is moved into the lambda, so it does not dangle once this function has
// returned.
std::unique_ptr<br::Browser> launch_plm_browser(bool headless, const std::atomic<bool>* stop,
                                                std::function<void(const std::string&)> trace) {
    br::LaunchOptions options;
    options.headless = headless;
    options.stop = stop;
    options.stop_message = STOP_TEXT;
    // Running as root costs Chromium its sandbox: the run log says so.
    options.trace = [trace = std::move(trace)](const std::string& line) {
        // rfind with position 0 is a prefix test. Writing the log can throw, and a note that
        // cannot be written must not end the launch, so that error is dropped and the line still
        // reaches the caller's trace.
        if (line.rfind("running as root", 0) == 0) {
            try {
                download_tech_pack_append_latest_log("Chromium chay voi --no-sandbox vi chuong trinh dang chay bang root.");
            } catch (const std::exception&) {
            }
        }
        if (trace) trace(line);
    };
    return br::Browser::launch(options);
}

// A stop comes in two forms: the browser layer's StoppedError, and the AppError of
// ensure_not_stopped, known only by its exact text. Wrapping that text in a longer message would
// make a stop look like an ordinary failure, and the fallbacks would carry on.
bool is_fatal_failure(const std::exception& error) {
    return dynamic_cast<const br::StoppedError*>(&error) != nullptr ||
           dynamic_cast<const br::BrowserClosedError*>(&error) != nullptr || std::string(error.what()) == STOP_TEXT;
}

br::Json query_of(const Candidate& c) {
    br::Json q = {{"kind", query_kind_name(c.kind)}, {"query", c.query}, {"exact", c.exact},
                  {"ignore_case", c.ignore_case}, {"first_match", c.first_match}};
    // An unset name or pattern leaves its key out altogether. For example, role_matching("link",
    // "Download|Save") gives kind "role", query "link" and a pattern, but no name.
    if (!c.name.empty()) q["name"] = c.name;
    if (!c.pattern.empty()) q["pattern"] = c.pattern;
    return q;
}

// Keeps the candidates' order, which first_visible_in_order treats as priority: an earlier
// candidate beats a later one even when both are visible.
std::vector<br::Locator> control_locators(const br::Frame& frame, const Control& control) {
    std::vector<br::Locator> out;
    for (const Candidate& c : control.candidates) out.push_back(frame.locator(query_of(c)));
    return out;
}

// A null pointer means that the run has no stop signal, so nothing is checked.
void ensure_not_stopped(const std::atomic<bool>* stop) {
    if (stop && stop->load()) throw AppError(STOP_TEXT);
}

// Sleeps in slices and looks at the flag before each, so a stop is noticed within about one step.
// A pause of 0.5 s with a step of 0.2 is cut into about 0.2, 0.2 and 0.1 s. A pause of zero or
// less returns without looking at the flag, so a loop that relies on this call for its stop check
// needs a positive pause.
void interruptible_sleep(double seconds, const std::atomic<bool>* stop, double step) {
    if (seconds <= 0) return;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // A step of zero or less would give slices that do not sleep and a loop that spins until the
    // deadline, so 0.2 s takes its place.
    const auto slice = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step > 0 ? step : 0.2));
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) return;
        ensure_not_stopped(stop);
        std::this_thread::sleep_for(std::min(slice, deadline - now));
    }
}

std::optional<br::Locator> first_visible_locator(const br::Locator& query) { return query.first_visible(); }

std::optional<br::Locator> last_visible_locator(const br::Locator& query) { return query.last_visible(); }

std::vector<br::Frame> iter_page_and_frames(br::Page& page) {
    std::vector<br::Frame> out;
    out.push_back(page.main_frame());
    for (const br::Frame& f : page.frames()) out.push_back(f);
    return out;
}

// A failed query does not hide a later match. If the first query fails, the second finds nothing
// and the third matches, the third is returned and the first one's text stays in last_failure.
// When several fail, the latest text overwrites the earlier ones.
std::optional<br::Locator> first_visible_in_order(const std::vector<br::Locator>& queries, std::string* last_failure) {
    for (const br::VisibleMatch& result : br::Locator::first_visible_each(queries)) {
        if (result.match) return result.match;
        if (!result.failure) continue;
        try {
            std::rethrow_exception(result.failure);
        } catch (const std::exception& e) {
            // The bare throw passes on the original object, so its type is still there for
            // is_fatal_failure in the callers.
            if (is_fatal_failure(e) || !last_failure) throw;
            *last_failure = e.what();
        }
    }
    return std::nullopt;
}

namespace {

// The page's documents in order, each once (the main frame heads both lists).
std::vector<br::Frame> distinct_page_and_frames(br::Page& page) {
    std::vector<br::Frame> out;
    for (const br::Frame& frame : iter_page_and_frames(page))
        if (std::none_of(out.begin(), out.end(), [&](const br::Frame& seen) { return seen.id() == frame.id(); }))
            out.push_back(frame);
    return out;
}

}  // namespace

std::optional<br::Locator> first_visible_in_page_and_frames(br::Page& page, const br::Json& query) {
    std::vector<br::Locator> queries;
    for (const br::Frame& frame : distinct_page_and_frames(page)) queries.push_back(frame.locator(query));
    // With null for the failure text, a query that fails ahead of a match is thrown to the caller
    // instead of being skipped.
    return first_visible_in_order(queries, nullptr);
}

br::Locator locate_in_page_and_frames(br::Page& page, const Control& control, const std::string& missing_text) {
    // Every frame's candidates asked at once; the first in frame, then candidate, order wins.
    std::vector<br::Locator> queries;
    // The frame is the outer loop, so the last candidate in the main document still outranks the
    // first one in a child frame. With candidates A and B the order is main A, main B, child A,
    // child B.
    for (const br::Frame& frame : distinct_page_and_frames(page))
        for (const br::Locator& q : control_locators(frame, control)) queries.push_back(q);
    std::string last;
    if (auto found = first_visible_in_order(queries, &last)) return *found;
    throw AppError(last.empty() ? missing_text : last);
}

// Goes from the most user-like action to the most forced: a normal click, a forced click, the
// Enter key, then the clickAncestor script. The first that does not throw ends the function, so a
// return means that an action was carried out, not that the page responded. When all fail, the
// error joins their texts in the order tried.
void click_locator_robust(const br::Locator& element, const PlmTimings& t) {
    std::vector<std::string> notes;
    const auto note = [&](const std::exception& e) {
        // The lambda is called only from catch blocks, where the bare throw re-raises the
        // exception in hand; outside a handler it would terminate the program. After a
        // StoppedError no further click may follow, so it leaves at once.
        if (dynamic_cast<const br::StoppedError*>(&e)) throw;
        notes.push_back(e.what());
    };
    try {
        // A failed scroll is noted and no more, since the click may still work. Its text does
        // appear in the final error, which can therefore have up to five parts.
        element.scroll_into_view(t.scroll_ms);
    } catch (const std::exception& e) {
        note(e);
    }
    try {
        element.click(t.click_ms);
        return;
    } catch (const std::exception& e) {
        note(e);
    }
    try {
        element.force_click(t.forced_click_ms);
        return;
    } catch (const std::exception& e) {
        note(e);
    }
    try {
        element.press("Enter", t.click_ms);
        return;
    } catch (const std::exception& e) {
        note(e);
    }
    try {
        element.run("clickAncestor", nullptr, t.click_ms);
        return;
    } catch (const std::exception& e) {
        note(e);
    }
    throw AppError(notes.empty() ? std::string("Khong the click vao phan tu.") : join(notes, " | "));
}

// Reads the input value first and falls back to the valueLoose script for elements that refuse
// that. An empty result can mean an empty field or one that neither way could read, so it does not
// prove that the field is blank.
std::string get_locator_input_value(const br::Locator& element, const PlmTimings& t) {
    try {
        return element.input_value(t.input_read_ms);
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
    }
    try {
        const br::Json v = element.run("valueLoose", nullptr, t.input_read_ms);
        return v.is_string() ? v.get<std::string>() : std::string();
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
        return {};
    }
}

// A missing attribute, an empty one and a failed read all give an empty string.
std::string safe_locator_attr(const br::Locator& element, const std::string& name) {
    try {
        return element.attribute(name).value_or("");
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
        return {};
    }
}

// An attempt counts as done only when the text read back from the page matches what was entered; a
// fill that merely did not throw is not enough. An attempts value below 1 still gives one try.
void fill_input_and_verify(const br::Locator& element, const std::string& value, const RunContext& run,
                           const std::string& label, int attempts) {
    const PlmTimings& t = run.timings;
    // The blanks around the value are cut before it is typed, and the text read back is trimmed as
    // well, so they are neither entered nor compared.
    const std::string expected = trim(value);
    // The label decides this, so a password field must be given a label with that word in it, in
    // upper or lower case. The flag keeps both values out of the mismatch message and goes along
    // with each fill.
    const bool sensitive = to_lower_ascii(label).find("password") != std::string::npos;
    std::string last_error, last_value;
    const int total = std::max(1, attempts);
    for (int attempt = 1; attempt <= total; ++attempt) {
        ensure_not_stopped(run.stop);
        try {
            element.wait_visible(t.fill_visible_ms);
            element.click(t.fill_click_ms);
            try {
                element.fill("", t.fill_clear_ms, sensitive);
            } catch (const std::exception& e) {
                if (is_fatal_failure(e)) throw;
                // When the field refuses an empty fill, it is cleared with keys, as a user would
                // do it.
                element.press("Control+A");
                element.press("Delete");
            }
            element.fill(expected, t.fill_ms, sensitive);
            element.run("setValueEvents", br::Json{{"value", expected}}, t.fill_ms);
            // The wait grows with each attempt, which gives a slow page more time on later tries.
            // With a base of 0.2 s and 0.1 s per attempt, the first waits 0.3 s and the third 0.5
            // s.
            interruptible_sleep(t.fill_settle + t.fill_settle_per_attempt * attempt, run.stop, t.poll_step);
            last_value = trim(get_locator_input_value(element, t));
            // ASCII letter case does not count, so a page that turns "ab12" into "AB12" still
            // confirms the value.
            if (to_lower_ascii(last_value) == to_lower_ascii(expected) && fold_case(last_value) == fold_case(expected)) {
                if (attempt > 1)
                    download_tech_pack_emit_status(run.status, "Da xac nhan " + label + " nhan dung gia tri sau lan thu " +
                                                                   std::to_string(attempt) + ".");
                return;
            }
            last_error = sensitive ? label + " chua khop gia tri mong doi."
                                   : label + " dang la '" + last_value + "', can '" + expected + "'";
            download_tech_pack_emit_status(run.status, "Chua xac nhan duoc " + label + " lan " + std::to_string(attempt) +
                                                           ": " + last_error);
        } catch (const std::exception& e) {
            last_error = e.what();
            download_tech_pack_emit_status(run.status,
                                           "Nhap " + label + " lan " + std::to_string(attempt) + " gap loi: " + last_error);
        }
        // The catch above takes a stop like any other error. While the flag is still set, a
        // positive pause here, outside the try, raises it again.
        interruptible_sleep(t.fill_retry_pause, run.stop, t.poll_step);
    }
    if (last_error.empty() && !sensitive) last_error = last_value;
    throw AppError("Khong xac nhan duoc " + label + ": " + last_error);
}

// Asks all the queries, pauses and asks again until the deadline; at the defaults that is at most
// about 50 rounds (15 s / 0.3 s). A limit of zero or less asks nothing and goes straight to the
// error. The failure text outlives its round, so an early failure is still the one raised when
// later rounds simply found nothing.
br::Locator wait_for_first_visible(const std::vector<br::Locator>& queries, const std::string& name,
                                   double limit_seconds, int poll_ms, const std::atomic<bool>* stop) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit_seconds));
    std::string last;
    while (Clock::now() < deadline) {
        if (auto found = first_visible_in_order(queries, &last)) return *found;
        // The pause wakes on a stop so that a stop never waits out the limit.
        interruptible_sleep(poll_ms / 1000.0, stop, 0.1);
    }
    if (!last.empty()) throw AppError(last);
    char limit[32];
    // %g drops trailing zeros, so 15.0 is written as "15" and 0.5 as "0.5".
    std::snprintf(limit, sizeof limit, "%g", limit_seconds);
    throw AppError(std::string("Khong tim thay phan tu phu hop. (") + name + ", " + limit + " s)");
}

// False covers a script that found nothing to run as well as a call that failed. A result that is
// not a boolean throws in get<bool> and ends the same way.
bool invoke_javascript_link(const br::Locator& element) {
    try {
        return element.call_in_page(JAVASCRIPT_LINK).get<bool>();
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
        return false;
    }
}

// The given element's own handler goes first, and the page is searched only when that gave false
// or failed. True does not say that a report has appeared.
bool invoke_generate_report_action(br::Page& page, const br::Locator& element) {
    try {
        if (element.call_in_page(GENERATE_ON_ELEMENT).get<bool>()) return true;
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
    }
    try {
        return page.evaluate_in_page(GENERATE_ON_PAGE).get<bool>();
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
        return false;
    }
}

bool invoke_open_multi_report_fallback(br::Page& page) {
    try {
        return page.evaluate_in_page(MULTI_REPORT).get<bool>();
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
        return false;
    }
}

br::Locator locate_report_dialog(br::Page& page) {
    return locate_in_page_and_frames(page, report_dialog(), "Khong tim thay hop Report Attributes.");
}

// False means that the lookup did not find the dialog, which includes a lookup that failed for a
// reason other than a stop or a closed browser.
bool is_report_dialog_still_visible(br::Page& page) {
    try {
        locate_report_dialog(page);
        return true;
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
        return false;
    }
}

// Tries Escape, the close controls, the reportDialogCloser script and a click at a fixed point,
// looking after each whether the dialog has gone. A dialog that outlasts them all is reported as a
// status and raises no error, so a normal return does not prove that it is closed.
void close_report_dialog_if_present(br::Page& page, const std::string& style_code, const RunContext& run) {
    ensure_not_stopped(run.stop);
    if (!is_report_dialog_still_visible(page)) return;
    // The pause comes first because the page needs time to take the dialog down; looking at once
    // could find it still there and set off the next way for nothing.
    const auto gone_after = [&](double pause) {
        try {
            interruptible_sleep(pause, run.stop, run.timings.poll_step);
        } catch (const std::exception&) {
            return false;  // a stop: the remaining ways go on without their checks
        }
        try {
            return !is_report_dialog_still_visible(page);
        } catch (const std::exception&) {
            return false;
        }
    };
    try {
        page.press_key("Escape");
        if (gone_after(run.timings.dialog_escape_pause)) {
            download_tech_pack_emit_status(run.status, "Da dong popup Report Attributes cho " + style_code + " bang Escape.");
            return;
        }
    } catch (const std::exception&) {
    }
    // Candidates are clicked one at a time, since a click can succeed on something that leaves the
    // dialog open, and then the next one has to be tried. They are looked up in the main document
    // only.
    for (const br::Locator& q : control_locators(page.main_frame(), report_dialog_close_controls())) {
        const std::optional<br::Locator> found = q.first_visible();  // a count that fails is raised
        if (!found) continue;
        try {
            click_locator_robust(*found, run.timings);
        } catch (const std::exception&) {
            continue;
        }
        if (gone_after(run.timings.dialog_close_pause)) {
            download_tech_pack_emit_status(run.status, "Da dong popup Report Attributes cho " + style_code + ".");
            return;
        }
    }
    try {
        // A script that returns false skips both the pause and the lookup, because && stops there.
        if (page.main_frame().run("reportDialogCloser").get<bool>() && gone_after(run.timings.dialog_close_pause)) {
            download_tech_pack_emit_status(run.status, "Da dong popup Report Attributes cho " + style_code + " bang script.");
            return;
        }
    } catch (const std::exception&) {
    }
    try {
        page.mouse_click(120, 120);
        if (gone_after(run.timings.dialog_click_beside_pause)) {
            download_tech_pack_emit_status(run.status, "Da tra focus ve man hinh chinh cho " + style_code + ".");
            return;
        }
    } catch (const std::exception&) {
    }
    download_tech_pack_emit_status(run.status, "Popup Report Attributes van con mo cho " + style_code + ".");
}

br::Locator locate_download_button(br::Page& page) {
    return locate_in_page_and_frames(page, download_control(), "Khong tim thay nut Download.");
}

// An empty result means that no file was obtained: the button was not found, the click failed, the
// download did not start in time, or the file could not be put in place. A stop is thrown instead.
// The path is returned only after place_download_whole has finished.
std::optional<fs::path> click_download_button_and_wait(br::Page& page, const std::string& style_code,
                                                       const std::string& download_folder, const RunContext& run,
                                                       bool unique) {
    std::optional<br::Locator> control;
    try {
        control = locate_download_button(page);
    } catch (const std::exception& e) {
        if (is_stop(e)) throw;
        return std::nullopt;
    }
    download_tech_pack_emit_status(run.status, "Da tim thay nut Download/Save cho " + style_code + ". Dang bam tai file...");
    try {
        // The click is passed in as a callback so that it happens inside the wait. A click made
        // before the call could start a download that nothing is waiting for yet.
        const br::Page::Download d =
            page.expect_download([&] { click_locator_robust(*control, run.timings); }, run.timings.download_start_ms);
        // With no suggested name, style "AB12" is saved under the name "AB12.pdf".
        const std::string name = d.suggested_name.empty() ? style_code + ".pdf" : d.suggested_name;
        const fs::path target =
            build_style_download_path(download_folder, style_code, name, unique, default_downloads(run));
        // Whole or not at all: an earlier file of that name stays until the new one is complete.
        place_download_whole(d.file, target);
        return target;
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
        return std::nullopt;
    }
}

}  // namespace moravel::plm
