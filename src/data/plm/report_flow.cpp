/*
 * Opens the report dialog for one style, triggers generation and returns the path of the saved
 * file. Control moves through a chain of fallbacks: repeated tries at the dialog, a UI click
 * before a scripted one, a wait for a report page before the openMultiReport call, then direct
 * URL, download button or PDF response. The set of open pages has to be taken before the generate
 * click, because the later waits compare against it. Each catch block here lets fatal failures
 * through, while ordinary ones lead to a retry, a fallback or a skipped side step.
 */
#include "data/plm/flows.h"

#include "core/errors.h"
#include "domain/plm/text_ops.h"

namespace moravel::data::plm {

using namespace ::moravel::plm;

namespace fs = std::filesystem;

namespace {

// Hands over the run's stop flag and poll step with the duration, so a pause in this flow can be
// broken off by a stop request.
void report_pause(const FlowContext& flow, double seconds) {
    interruptible_sleep(seconds, flow.run.stop, flow.run.timings.poll_step);
}

void say(const FlowContext& flow, const std::string& message) { download_tech_pack_emit_status(flow.run.status, message); }

// Pages are remembered by address, not by URL, so a second tab showing the same URL still counts
// as new. The set does not own the pages.
KnownPages known_pages(br::Browser& browser) {
    KnownPages known;
    for (br::Page* p : browser.pages()) known.insert(p);
    return known;
}

// A checkpoint is only a diagnostic aid, so an ordinary failure to save one is dropped instead of
// costing the style its report.
void checkpoint_quietly(br::Page& page, const std::string& label, const Record& extra) {
    try {
        download_tech_pack_save_checkpoint(page, label, extra);
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
    }
}

// The next PDF response of `page`, saved; a stop or a closed browser passes on.
fs::path report_by_response(br::Page& page, const std::string& style_code, const FlowContext& flow) {
    return download_report_from_page(page, style_code, flow);
}

}  // namespace

fs::path generate_report_for_style(br::Page& page, const std::string& style_code, const FlowContext& flow) {
    const RunContext& run = flow.run;
    ensure_not_stopped(run.stop);
    say(flow, "Dang mo Tech Pack Report cho style " + style_code + "...");
    wait_for_style_detail_ready(page, style_code, run, flow.timings.detail_ready);

    std::string last_error;
    bool dialog_open = false;
    // Ends at the first opened dialog or after the third try. The button is located again on each
    // try, since the page may have been redrawn in between.
    for (int attempt = 1; attempt <= 3 && !dialog_open; ++attempt) {
        ensure_not_stopped(run.stop);
        try {
            const br::Locator button = locate_tech_pack_report_button(page, run);
            click_locator_robust(button, run.timings);
            say(flow, "Da bam Tech Pack Report cho " + style_code + " lan " + std::to_string(attempt) + ".");
            // The allowance grows with the attempt: a base of 10 and a step of 5 would give 15, 20
            // and 25.
            wait_for_report_dialog_ready(page, style_code, run,
                                         flow.timings.dialog_base + flow.timings.dialog_per_attempt * attempt);
            dialog_open = true;
        } catch (const std::exception& e) {
            if (is_fatal_failure(e)) throw;
            last_error = e.what();
            say(flow, "Chua mo duoc popup report cho " + style_code + " lan " + std::to_string(attempt) + ": " + last_error);
            // Taken before the dialog is closed below, so that the snapshot shows the state that
            // made the wait fail.
            auto_debug_snapshot(page, run.checkpoint,
                                "tech-pack-report-dialog-not-ready-" + style_code + "-attempt-" + std::to_string(attempt),
                                {{"style_code", style_code}, {"step", "report_dialog_not_ready"}, {"attempt", attempt},
                                 {"error", last_error}},
                                run.status);
            // A dialog left half open would be in the way of the next click on the report button.
            close_report_dialog_if_present(page, style_code, run);
            report_pause(flow, flow.timings.dialog_retry_pause);
        }
    }
    // The error of the last try is passed on; the general message covers an exception whose text
    // was empty.
    if (!dialog_open) throw AppError(last_error.empty() ? "Khong mo duoc popup report cho " + style_code + "." : last_error);

    say(flow, "Dang bam Generate Report cho style " + style_code + "...");
    // Must come before the click: a report page that opened earlier than this snapshot would be
    // taken for an old one.
    const KnownPages before = known_pages(flow.browser);
    bool clicked = false;
    try {
        const br::Locator generate = locate_generate_report_button(page);
        click_locator_robust(generate, run.timings);
        say(flow, "Da click Generate Report cho style " + style_code + " bang locator UI.");
        report_pause(flow, flow.timings.after_generate);
        // Set only after click and pause have both gone through, so an exception in either leaves
        // it false and the script path below runs. A dialog that is still visible also counts as a
        // click without effect.
        clicked = true;
        if (is_report_dialog_still_visible(page)) {
            say(flow, "Popup Report Attributes van con mo sau click UI cho " + style_code +
                          ". Dang chuyen sang onclick script...");
            clicked = false;
        }
    } catch (const std::exception& e) {
        if (is_fatal_failure(e)) throw;
        say(flow, std::string("Click UI cho Generate Report that bai: ") + e.what());
    }
    if (!clicked) {
        bool invoked = false;
        try {
            // The button is located afresh, as the earlier locator may be what failed. An ordinary
            // exception here leaves invoked false and ends in the AppError below.
            invoked = invoke_generate_report_action(page, locate_generate_report_button(page));
        } catch (const std::exception& e) {
            if (is_fatal_failure(e)) throw;
        }
        if (!invoked) throw AppError("Khong the kich hoat Generate Report tu popup Report Attributes.");
        say(flow, "Da kich hoat Generate Report cho style " + style_code + " bang onclick script.");
    }
    checkpoint_quietly(page, "after-generate-report-" + style_code,
                       {{"style_code", style_code}, {"step", "after_generate_report_click"}});

    // An empty page pointer means that no report page turned up in time; the signal tells how one
    // was recognised.
    auto [report_page, signal] =
        wait_for_report_target(flow.browser, before, page, style_code, run, flow.timings.report_target);
    if (!report_page) {
        say(flow, "Chua thay popup report cho " + style_code + ". Dang thu duong fallback openMultiReport...");
        if (invoke_open_multi_report_fallback(page)) {
            say(flow, "Da goi fallback openMultiReport cho " + style_code + ".");
            // Compares with the same early snapshot, so a page that the first click opened late is
            // still seen as new. If the fallback call reports false, the pointer stays empty and
            // the current tab is used further down.
            std::tie(report_page, signal) =
                wait_for_report_target(flow.browser, before, page, style_code, run, flow.timings.multi_report_target);
        }
    }

    fs::path saved;
    if (report_page) {
        say(flow, "Da bat duoc report cho style " + style_code + " (" + (signal.empty() ? "unknown-signal" : signal) + ").");
        checkpoint_quietly(*report_page, "report-page-opened-" + style_code,
                           {{"style_code", style_code}, {"step", "report_page_opened"}, {"signal", signal}});
        wait_for_report_page_ready(*report_page, style_code, run, flow.timings.report_page_ready);
        say(flow, "Da mo tab report cho " + style_code + ": " + report_page->url());
        // A new window can open before it is sent to its report address, so only this signal gets
        // the extra wait for navigation.
        if (signal == "new-page-opened" && !is_report_url(report_page->url())) {
            say(flow, "Cua so moi cho " + style_code + " da mo nhung chua vao report URL. Dang cho dieu huong them...");
            // Seconds become whole milliseconds, so 2.5 gives 2500. The steady clock keeps the
            // limit right if the system time is changed.
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(static_cast<int>(flow.timings.new_page_url * 1000));
            while (!is_report_url(report_page->url()) && std::chrono::steady_clock::now() < until) {
                ensure_not_stopped(run.stop);
                capture_requested_checkpoint(*report_page, run.checkpoint, run.status);
                try {
                    // A timeout here is no failure: the URL test in the loop condition and the
                    // deadline decide when to go on.
                    report_page->wait_for_load_state("load", 1000);
                } catch (const std::exception& e) {
                    if (is_fatal_failure(e)) throw;
                }
                // Without this pause the loop would spin once the page is loaded but its URL is
                // still not a report one.
                report_pause(flow, 0.2);
            }
            say(flow, "URL sau khi cho them cua " + style_code + ": " + report_page->url());
        }
        // The URL is read again because the wait above may have changed it. A page that never
        // reached a report URL falls to the download button, then to the PDF response.
        if (is_report_url(report_page->url())) {
            say(flow, "Da nhan dien URL report/PDF cho " + style_code + ". Dang tai truc tiep bang session hien tai...");
            saved = download_report_from_url(*report_page, report_page->url(), style_code, flow);
        } else if (auto by_button = click_download_button_and_wait(*report_page, style_code, flow.download_dir, run)) {
            saved = *by_button;
        } else {
            say(flow, "Khong tim thay nut Download/Save ro rang cho " + style_code + ". Dang doi PDF response tu tab report...");
            saved = report_by_response(*report_page, style_code, flow);
        }
        // The report may have opened in the style's own page, which the caller goes on using, so
        // only a separate page is closed. The file is already saved by now, so an ordinary close
        // failure is ignored.
        if (report_page != &page) {
            try {
                report_page->close();
                say(flow, "Da dong cua so report cho " + style_code + ".");
            } catch (const std::exception& e) {
                if (is_fatal_failure(e)) throw;
            }
        }
    } else {
        say(flow, "Khong thay popup moi cho " + style_code + ". Dang kiem tra nut Download tren tab hien tai...");
        // With no report page, the style's own tab gets the same two last resorts: button first,
        // then PDF response.
        if (auto by_button = click_download_button_and_wait(page, style_code, flow.download_dir, run)) {
            saved = *by_button;
        } else {
            say(flow, "Khong tim thay nut Download/Save tren tab hien tai cho " + style_code + ". Dang theo doi PDF response...");
            try {
                download_tech_pack_save_context_checkpoints(flow.browser, "no-popup-before-response-" + style_code,
                                                            {{"style_code", style_code}, {"step", "before_waiting_pdf_response"}});
            } catch (const std::exception& e) {
                if (is_fatal_failure(e)) throw;
            }
            saved = report_by_response(page, style_code, flow);
        }
    }
    // Leaves the page without the dialog, since the caller may go on to other downloads for this
    // style from it.
    close_report_dialog_if_present(page, style_code, run);
    say(flow, "Da luu report cho " + style_code + ": " + saved.string());
    return saved;
}

}  // namespace moravel::data::plm
