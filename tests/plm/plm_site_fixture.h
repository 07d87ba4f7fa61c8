/*
 * Shortens the waits of the PLM navigation and download code and gives tests a fixture with its
 * own running site. A test calls start_site before it uses run: the site must be up before its
 * base URL can become the addresses in run. Status messages arrive through a callback that appends
 * them under the mutex, and the search and print helpers read them under the same lock. TearDown
 * prints them if the test failed, then closes the browser before the site it may still be talking
 * to.
 */
#pragma once
// What the tests of the PLM service against the loopback site share: limits
// short enough for tests, the run's context over a fresh site, its messages
// and the Chromium processes a test leaves behind.
#include "data/plm/flows.h"
#include "domain/plm/navigation.h"
#include "support/plm_site/plm_site.h"
#include "support/plm_site/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace moravel::plm::test_support {

// Limits short enough for tests; the pauses keep their proportions.
inline PlmTimings quick_site_timings() {
    // Fields not set below keep the defaults of PlmTimings; click_ms, for one, is left alone.
    // Names ending in _ms take milliseconds, so 3000 stands beside pauses such as 0.05.
    PlmTimings t;
    t.fill_settle = 0.05;
    t.fill_settle_per_attempt = 0.02;
    t.fill_retry_pause = 0.05;
    t.login_retry_pause = 0.1;
    t.accepted_base = 6.0;
    t.accepted_per_attempt = 1.0;
    t.search_settle_base = 0.2;
    t.search_settle_per_attempt = 0.1;
    t.search_controls_base = 5.0;
    t.search_controls_per_attempt = 1.0;
    t.search_controls_limit = 8.0;
    t.results_limit = 3.0;
    t.after_search_pause = 0.2;
    t.confirm_pause = 0.3;
    t.network_idle_ms = 3000;
    t.detail_limit = 10.0;
    t.report_button_limit = 3.0;
    t.tab_limit = 1.5;
    t.tab_click_pause = 0.1;
    t.tab_function_pause = 0.1;
    t.click_beside_pause = 0.05;
    t.warning_after = 0.3;
    t.report_dialog_limit = 5.0;
    t.report_target_limit = 5.0;
    t.download_start_ms = 4000;
    return t;
}

inline data::plm::DownloadTimings quick_download_timings() {
    data::plm::DownloadTimings t;
    t.fetch = 10;
    t.pdf_response = 8;
    t.detail_ready = 10;
    t.dialog_base = 3;
    t.dialog_per_attempt = 1;
    t.dialog_retry_pause = 0.1;
    t.after_generate = 0.3;
    t.report_target = 2.0;
    t.multi_report_target = 3.0;
    t.report_page_ready = 8;
    t.new_page_url = 2;
    t.pattern_tab_pause = 0.3;
    t.pattern_row = 2;
    t.popup_control = 1;
    t.popup_download = 5;
    t.click_download = 1.5;
    t.after_click = 0.3;
    t.pattern_new_page = 3;
    t.pattern_page_ready = 5;
    t.handler_report = 1;
    t.restore_escape_pause = 0.1;
    t.restore_pause = 0.2;
    t.restore_row = 2;
    t.popup_close_pause = 0.1;
    t.comment_tab_pause = 0.3;
    t.fit_button = 5;
    t.fit_open_pause = 0.3;
    t.fit_new_page = 3;
    t.fit_entry_ready = 3;
    t.fit_entry_miss_pause = 0.2;
    t.fit_document = 3;
    t.fit_report_button = 3;
    t.fit_try = 4;
    t.fit_fallback_pause = 0.2;
    t.fit_report_target = 2;
    t.artwork_tab_pause = 0.3;
    t.master_start = 5;
    t.master_io = 10;
    t.login_page = 15;
    t.network_idle = 2;
    return t;
}

// Processes below this one whose name says Chromium (zombies excluded).
inline std::vector<int> chromium_below_us() { return moravel::test::chromium_in_our_tree(); }

// A fresh site, the run's context over it (short limits, the test's folder
// for the log, checkpoints and downloads) and the messages the run says.
class PlmSiteTest : public ::testing::Test {
protected:
    // A second call replaces the site, and run.site then follows the new base URL. The log and
    // checkpoint paths are set first, so the run's files go to the test's folder.
    void start_site(test::PlmSiteOptions options = {}) {
        set_latest_log_path(dir / "data" / "latest_log.txt");
        set_checkpoints_dir(dir / "data" / "checkpoints");
        site = std::make_unique<test::PlmSite>(options);
        run.status = [this](const std::string& m) {
            std::lock_guard lock(mutex);
            messages.push_back(m);
        };
        // run keeps pointers to stop and request, so a test can set a flag while a step is running
        // and the step can see it.
        run.stop = &stop;
        run.checkpoint = &request;
        run.timings = quick_site_timings();
        run.site = plm_site_addresses(site->base_url(), test::PlmSite::navigation_id());
        run.default_downloads_dir = dir / "downloads";
    }
    // Matches any part of a message; an empty text is found as soon as one message exists.
    bool said(const std::string& text) {
        std::lock_guard lock(mutex);
        for (const std::string& m : messages)
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    // Turns a step's outcome into text that a test can compare; exceptions not derived from
    // std::exception pass through.
    std::string failure_of(const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no failure)";
    }
    void print_messages() {
        std::lock_guard lock(mutex);
        for (const std::string& m : messages) std::cerr << "status: " << m << "\n";
        for (const std::string& m : trace) std::cerr << "trace: " << m << "\n";
    }
    void TearDown() override {
        if (HasFailure()) print_messages();
        browser.reset();
        site.reset();
        set_latest_log_path({});
        set_checkpoints_dir({});
    }

    // Declared first and so destroyed last, after the site and the browser that may have files in
    // it.
    test::TempDir dir;
    std::atomic<bool> stop{false};
    std::atomic<bool> checkpoint_event{false};
    CheckpointRequest request{&checkpoint_event, "manual-checkpoint", false};
    RunContext run;
    std::unique_ptr<test::PlmSite> site;
    std::unique_ptr<br::Browser> browser;
    // Borrowed from browser, so it must not be used once browser is reset.
    br::Page* page = nullptr;
    std::mutex mutex;
    std::vector<std::string> messages, trace;
};

}  // namespace moravel::plm::test_support
