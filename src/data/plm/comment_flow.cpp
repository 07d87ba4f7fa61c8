/*
 * Drives the PLM site's pages in a browser to save one style's fit evaluation reports as files.
 * The page scripts call the site's own functions where they exist, and ordinary clicks stand in
 * when a script reports false or throws. The flow opens the POM tab, then the fit list, then takes
 * the list's entries one by one; each goes through up to three ways of getting its report, and a
 * later way runs when the earlier ones gave no file. Sets of the open pages, taken before a click,
 * are what later tell a newly opened page from the old ones, so they must be taken first.
 */
#include "data/plm/flows.h"

#include "core/errors.h"
#include "core/text.h"
#include "domain/plm/text_ops.h"

namespace moravel::data::plm {

using namespace ::moravel::plm;

namespace fs = std::filesystem;

namespace {

// Takes seconds. The stop flag and the poll step go along with the wait, so pauses in this flow
// should use this helper and not a plain sleep.
void comment_pause(const FlowContext& flow, double seconds) {
    interruptible_sleep(seconds, flow.run.stop, flow.run.timings.poll_step);
}

void comment_say(const FlowContext& flow, const std::string& message) {
    download_tech_pack_emit_status(flow.run.status, message);
}

// Holds page pointers, not addresses, so a page that merely navigates still counts as known. It is
// a copy of the moment: pages opened later are missing from it, which is how they are recognised.
KnownPages comment_known_pages(br::Browser& browser) {
    KnownPages known;
    for (br::Page* p : browser.pages()) known.insert(p);
    return known;
}

// Tries the site's function, then the onclick code of a matching element, then a plain click. The
// (0, eval) form runs that code in global scope, as an inline handler's globals expect. False
// means that nothing matched or something threw, and the caller then clicks the button itself.
const char* const OPEN_FIT_LIST = R"JS(function() {
  try {
    if (typeof window._plmpom_viewFitEval === 'function') { window._plmpom_viewFitEval(); return true; }
    const el = document.querySelector("button[onclick*='_plmpom_viewFitEval'], [onclick*='FitEval'], [onclick*='fitEval']");
    if (!el) return false;
    const code = (el.getAttribute('onclick') || '').trim();
    if (code) { (0, eval)(code.replace(/^\s*javascript:/i, '')); return true; }
    el.click();
    return true;
  } catch (e) { return false; }
})JS";

// Lists the links that can be found again by id or keyinfo. row_index counts all matching links,
// also those left out: of three links whose middle one has neither, the entries carry 0 and 2.
// OPEN_FIT_ENTRY indexes the same unfiltered list, so both scripts must keep the same link filter.
// texts counts the links with a label and matters when no entry could be listed.
const char* const FIT_ENTRIES = R"JS(function() {
  const table = document.getElementById('MainSection_left_table');
  const links = table ? [...table.querySelectorAll('a')].filter(a => (a.getAttribute('href') || '').includes('showFitEvaluationOverview')) : [];
  const entries = [];
  links.forEach((a, i) => {
    const id = a.id || '', keyinfo = a.getAttribute('keyinfo') || '';
    if (id || keyinfo) entries.push({id: id, keyinfo: keyinfo, label: (a.innerText || a.textContent || '').trim(), row_index: i});
  });
  const texts = links.filter(a => (a.innerText || a.textContent || '').trim()).length;
  return {entries: entries, texts: texts};
})JS";

// Finds the link afresh on each call, by id, then keyinfo, then position, since no element is kept
// between entries. The row and key info are set before the overview is shown because
// showFitEvaluationOverview is called without arguments and has no other word from here on which
// entry is meant. Errors in those two setters are ignored. slice(11) cuts off "javascript:", which
// is 11 characters long.
const char* const OPEN_FIT_ENTRY = R"JS(function(entry) {
  const table = document.getElementById('MainSection_left_table');
  const links = table ? [...table.querySelectorAll('a')].filter(a => (a.getAttribute('href') || '').includes('showFitEvaluationOverview')) : [];
  let link = entry.id ? document.getElementById(entry.id) : null;
  if (!link && entry.keyinfo) link = links.find(a => a.getAttribute('keyinfo') === entry.keyinfo) || null;
  if (!link && entry.row_index !== null && entry.row_index !== undefined) link = links[entry.row_index] || null;
  if (!link) return false;
  try {
    if (typeof window.setRowInd === 'function') { try { window.setRowInd(entry.row_index); } catch (e) {} }
    if (typeof window.setComponentKeyInfo === 'function') { try { window.setComponentKeyInfo(link); } catch (e) {} }
    if (typeof window.showFitEvaluationOverview === 'function') { window.showFitEvaluationOverview(); return true; }
    const href = link.getAttribute('href') || '';
    if (href.toLowerCase().startsWith('javascript:')) { (0, eval)(href.slice(11)); return true; }
    link.click();
    return true;
  } catch (e) { return false; }
})JS";

// True once the report button takes up space on the page, or once an element's whole trimmed text
// is the heading. getClientRects is empty for an element that is not rendered, so a button present
// but hidden does not count.
const char* const FIT_READY = R"JS(function() {
  const b = document.getElementById('FITEVALREPORTbtnCtr');
  if (b && b.getClientRects().length) return true;
  for (const el of document.querySelectorAll('label, h1, h2, h3, div, span'))
    if ((el.textContent || '').trim() === 'Fit Evaluation:') return true;
  return false;
})JS";

// Triggers the report button once, by its printReports call when the page has it.
const char* const TRIGGER_REPORT = R"JS(function(el) {
  try {
    const host = el.closest('[onclick], a, button, div, span') || el;
    const code = host.getAttribute('onclick') || el.getAttribute('onclick') || '';
    const m = /printReports\(\s*(-?\d+(?:\.\d+)?)\s*,\s*(-?\d+(?:\.\d+)?)\s*,\s*(['"])(.*?)\3\s*\)/i.exec(code);
    if (m && typeof window.printReports === 'function') { window.printReports(Number(m[1]), Number(m[2]), m[4]); return true; }
    if (typeof host.onclick === 'function') { host.onclick(); return true; }
    if (code.trim()) { (0, eval)(code.replace(/^\s*javascript:/i, '')); return true; }
  } catch (e) {}
  try { el.click(); return true; } catch (e) { return false; }
})JS";

// Clicks only when the page script did not report success, so that one call does not trigger the
// report twice. A non-fatal script error leaves done false and so leads to the click as well.
void invoke_report_action(const br::Locator& button, const FlowContext& flow) {
    bool done = false;
    try {
        done = button.call_in_page(TRIGGER_REPORT).get<bool>();
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
    }
    if (!done) click_locator_robust(button, flow.run.timings);
}

bool comment_fatal(const std::exception& e) { return is_fatal_failure(e); }

}  // namespace

// Returns the saved files in the order of the entries. An entry that yields no file adds nothing
// and raises no error of its own, so the result may be shorter than the list, or empty.
std::vector<fs::path> download_comment_report_for_style(br::Page& page, const std::string& style_code,
                                                        const FlowContext& flow) {
    const RunContext& run = flow.run;
    ensure_not_stopped(run.stop);
    close_report_dialog_if_present(page, style_code, run);
    comment_say(flow, "Dang tai comment report cho style " + style_code + "...");
    open_named_tab(page, "POM", run);
    comment_pause(flow, flow.timings.comment_tab_pause);
    // Taken before the list is opened; taken later, it could already hold the new page, and
    // wait_for_new_page could not tell it apart.
    const KnownPages before_list = comment_known_pages(flow.browser);

    // From the exact button to any element whose onclick mentions the fit evaluation, so that a
    // changed tag or label can still be matched.
    std::vector<br::Locator> queries;
    for (const Candidate& c : {css("button[type='button'][onclick*='_plmpom_viewFitEval']"),
                               role_matching("button", "view\\s*fit\\s*evals")})
        queries.push_back(page.locator(query_of(c)));
    queries.push_back(page.locator(query_of(xpath("//*[self::button or self::a or self::span][contains(., 'View Fit Evals')]"))));
    queries.push_back(page.locator(query_of(css("[onclick*='FitEval'], [onclick*='fitEval']"))));
    // Outside any try: a failure here ends the whole style, whereas a missing report button
    // further down costs one entry. The wait also comes before OPEN_FIT_LIST, so that the script
    // runs when the tab shows its button.
    const br::Locator fit_button = wait_for_first_visible(queries, "View Fit Evals", flow.timings.fit_button, 300, run.stop);
    comment_say(flow, "Da tim thay nut View Fit Evals cho " + style_code + ".");

    bool opened = false;
    try {
        opened = page.evaluate_in_page(OPEN_FIT_LIST).get<bool>();
    } catch (const std::exception& e) {
        if (comment_fatal(e)) throw;
    }
    if (!opened) click_locator_robust(fit_button, run.timings);
    comment_pause(flow, flow.timings.fit_open_pause);

    br::Page* fit_page = nullptr;
    try {
        fit_page = wait_for_new_page(flow.browser, before_list, run, flow.timings.fit_new_page);
    } catch (const std::exception& e) {
        if (comment_fatal(e)) throw;
    }
    // No new page means the list is taken to have opened in the same one. From here on fit_page
    // may be the caller's page, which is why it is compared with &page before it is closed.
    if (!fit_page) fit_page = &page;
    try {
        fit_page->wait_for_load_state("load", static_cast<int>(flow.timings.fit_document * 1000));
    } catch (const std::exception& e) {
        if (comment_fatal(e)) throw;
    }
    comment_say(flow, "Da vao man hinh Fit Eval cho " + style_code + ": " + fit_page->url());
    auto_debug_snapshot(*fit_page, run.checkpoint, "debug-fit-eval-list-" + style_code,
                        {{"style_code", style_code}, {"step", "fit_eval_list"}}, run.status);
    try {
        download_tech_pack_save_checkpoint(*fit_page, "comment-fit-eval-page-" + style_code,
                                           {{"style_code", style_code}, {"step", "comment_fit_eval_page"}});
    } catch (const std::exception& e) {
        if (comment_fatal(e)) throw;
    }

    // These defaults stand when the script fails, and lead to the single blank entry below.
    br::Json entries = br::Json::array();
    int texts = 0;
    try {
        const br::Json read = fit_page->evaluate_in_page(FIT_ENTRIES);
        entries = read.value("entries", br::Json::array());
        texts = read.value("texts", 0);
    } catch (const std::exception& e) {
        if (comment_fatal(e)) throw;
    }
    if (entries.empty()) {
        // Blank entries: the report button is looked for on the page as it is.
        for (int i = 0; i < std::max(texts, 1); ++i)
            entries.push_back({{"id", ""}, {"keyinfo", ""}, {"label", ""}, {"row_index", i}, {"blank", true}});
    }
    const std::string n = std::to_string(entries.size());
    std::vector<fs::path> saved;
    const std::string fallback_stem = safe_name(style_code) + "-fit-eval";
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const std::string i = std::to_string(k + 1);
        const br::Json& entry = entries[k];
        ensure_not_stopped(run.stop);
        comment_say(flow, "Dang mo Fit Eval " + i + "/" + n + " cho " + style_code + "...");
        try {
            // The script's result is not used; whether the entry opened is judged by FIT_READY
            // below.
            if (!entry.value("blank", false)) fit_page->evaluate_in_page(OPEN_FIT_ENTRY, entry);
            // The timing is in seconds: 1.5 becomes 1500 ms.
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(static_cast<int>(flow.timings.fit_entry_ready * 1000));
            bool ready = false;
            while (!ready && std::chrono::steady_clock::now() < until) {
                ready = fit_page->evaluate_in_page(FIT_READY).get<bool>();
                if (!ready) comment_pause(flow, 0.3);
            }
            // A page that never looked ready is not given up: after one more pause the report
            // button is looked for all the same.
            if (!ready) comment_pause(flow, flow.timings.fit_entry_miss_pause);
            fit_page->wait_for_load_state("load", static_cast<int>(flow.timings.fit_document * 1000));
        } catch (const std::exception& e) {
            // Narrower than the checks before the loop: a closed browser ends the run, while other
            // errors let the entry go on with the page as it stands.
            if (dynamic_cast<const br::BrowserClosedError*>(&e)) throw;
        }
        auto_debug_snapshot(*fit_page, run.checkpoint, "debug-fit-eval-opened-" + style_code + "-" + i,
                            {{"style_code", style_code}, {"step", "fit_eval_opened"}, {"index", k + 1},
                             {"report_count", entries.size()}, {"fit_eval_entry", entry}},
                            run.status);
        // Stays empty when the button is not found; the entry is then recorded in checkpoints and
        // skipped.
        std::optional<br::Locator> button;
        try {
            std::vector<br::Locator> report_queries = {
                fit_page->locator(query_of(css("td#FITEVALREPORTbtnCtr[onclick*='printReports'][onclick*='fiteval']"))),
                fit_page->locator(query_of(role_matching("button", "fit\\s*evaluation\\s*report")))};
            button = wait_for_first_visible(report_queries, "Fit Evaluation Report", flow.timings.fit_report_button, 300,
                                            run.stop);
        } catch (const std::exception& e) {
            if (dynamic_cast<const br::BrowserClosedError*>(&e)) throw;
        }
        if (!button) {
            try {
                download_tech_pack_save_context_checkpoints(flow.browser, "comment-no-report-" + style_code + "-" + i,
                                                            {{"style_code", style_code}, {"step", "comment_no_report"}, {"index", k + 1}});
            } catch (const std::exception& e) {
                if (dynamic_cast<const br::BrowserClosedError*>(&e)) throw;
            }
            continue;
        }
        // Taken before the first trigger, so that a page opened by either of the two triggers
        // below still counts as new in wait_for_report_target.
        const KnownPages before_report = comment_known_pages(flow.browser);
        comment_say(flow, "Da tim thay nut Fit Evaluation Report " + i + "/" + n + " cho " + style_code + ".");
        auto_debug_snapshot(*fit_page, run.checkpoint, "debug-fit-eval-report-button-" + style_code + "-" + i,
                            {{"style_code", style_code}, {"step", "fit_eval_report_button"}, {"index", k + 1}}, run.status);
        std::optional<fs::path> got;
        try {
            // First way: the trigger is handed over as a callable, so that it runs inside the wait
            // for the download.
            got = save_expected_download(*fit_page, [&] { invoke_report_action(*button, flow); }, flow.timings.fit_try,
                                         style_code, flow, fallback_stem + ".pdf", true);
        } catch (const std::exception& e) {
            if (dynamic_cast<const br::BrowserClosedError*>(&e)) throw;
        }
        if (!got) {
            try {
                // Second way: triggers the report again and then takes it from the fit page
                // itself.
                invoke_report_action(*button, flow);
                got = download_report_from_page(*fit_page, style_code, flow, true, flow.timings.fit_try, fallback_stem);
            } catch (const std::exception& e) {
                if (dynamic_cast<const br::BrowserClosedError*>(&e)) throw;
            }
        }
        // Third way: no new trigger. It works with what the earlier ones may have left behind: a
        // dialog to submit, an inline file popup, then a separate report page.
        if (!got) {
            comment_pause(flow, flow.timings.fit_fallback_pause);
            try {
                download_tech_pack_save_checkpoint(*fit_page, "comment-after-report-click-" + style_code + "-" + i,
                                                   {{"style_code", style_code}, {"step", "comment_after_report_click"}, {"index", k + 1}});
            } catch (const std::exception& e) {
                if (comment_fatal(e)) throw;
            }
            try {
                submit_report_dialog_if_present(*fit_page, style_code, run);
            } catch (const std::exception& e) {
                if (comment_fatal(e)) throw;
            }
            got = download_from_inline_file_popup(*fit_page, style_code, flow);
            if (!got) {
                auto [report_page, signal] =
                    wait_for_report_target(flow.browser, before_report, *fit_page, style_code, run, flow.timings.fit_report_target);
                if (report_page) {
                    wait_for_report_page_ready(*report_page, style_code, run, flow.timings.report_page_ready);
                    try {
                        got = download_report_from_url(*report_page, report_page->url(), style_code, flow, true);
                    } catch (const std::exception& e) {
                        // On a page whose address already is a report's, the error is passed on.
                        // For other addresses the page's download button is tried, then the page's
                        // own report.
                        if (comment_fatal(e) || is_report_url(report_page->url())) throw;
                        got = click_download_button_and_wait(*report_page, style_code, flow.download_dir, run, true);
                        if (!got) got = download_report_from_page(*report_page, style_code, flow, true);
                    }
                    // The target can be the fit page itself, which the remaining entries still
                    // need.
                    if (report_page != fit_page) {
                        try {
                            report_page->close();
                        } catch (const std::exception& e) {
                            if (comment_fatal(e)) throw;
                        }
                    }
                }
            }
        }
        if (got) {
            saved.push_back(*got);
            comment_say(flow, "Da tai comment report " + i + "/" + n + " cho " + style_code + ": " + got->string());
        }
    }
    // The caller's own page is left open; only a page that was opened for the list is closed.
    if (fit_page != &page) {
        try {
            fit_page->close();
        } catch (const std::exception& e) {
            if (comment_fatal(e)) throw;
        }
    }
    return saved;
}

}  // namespace moravel::data::plm
