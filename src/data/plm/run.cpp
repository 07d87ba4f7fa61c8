/*
 * Runs a whole download session in one browser: it checks the input, signs in once, then visits
 * the styles in turn and fetches the kinds of file that were asked for. Results leave by two
 * paths, the returned summary text and the manifest entries appended to the caller's list as files
 * arrive. A style that is not found is skipped with a summary line, while other ordinary failures
 * go to the caller's failure callback or, without one, end the run. A stop ends the run with the
 * stop text as an AppError.
 */
#include "data/plm/flows.h"

#include "core/errors.h"
#include "core/text.h"

namespace moravel::data::plm {

using namespace ::moravel::plm;

namespace fs = std::filesystem;

std::string run_download_tech_pack(const std::string& user, const std::string& password,
                                   const DownloadRunSettings& settings) {
    try {
        br::find_chromium();
    } catch (const std::exception& e) {
        throw AppError(std::string("Chromium chua san sang trong moi truong hien tai. Chi tiet: ") + e.what());
    }
    // Checked before launch, so that empty input costs no browser start. The user is trimmed for
    // this test only and passed on as given; a password made of spaces passes.
    if (trim(user).empty()) throw AppError("User ID dang rong.");
    if (password.empty()) throw AppError("Password dang rong.");

    // Works on a local copy, so switching debug mode on below leaves the caller's request as it
    // was. Either source can switch it on.
    CheckpointRequest checkpoint;
    if (settings.checkpoint_request) checkpoint = *settings.checkpoint_request;
    checkpoint.debug_mode = checkpoint.debug_mode || settings.debug_mode;

    RunContext run;
    run.status = settings.status_callback;
    run.stop = settings.stop_event;
    // Points at the local copy above, so the run context must not outlive this call.
    run.checkpoint = &checkpoint;
    run.timings = settings.timings;
    run.site = settings.site;
    run.default_downloads_dir = settings.default_downloads_dir;

    // The run's own pool when the caller gives none: its masters are waited
    // for before the run returns, and broken off when it fails.
    std::optional<MasterFileDownloads> own_masters;
    // When the caller lends a pool, own_masters stays empty, and that is what the wait at the end
    // of the run tests.
    MasterFileDownloads& masters = settings.masters ? *settings.masters : own_masters.emplace();

    std::unique_ptr<br::Browser> browser;
    try {
        browser = launch_plm_browser(settings.headless, settings.stop_event);
    } catch (const std::exception& e) {
        // A fatal failure during launch is reported as a stop, not as a Chromium that is not
        // ready.
        if (is_fatal_failure(e)) throw AppError(STOP_TEXT);
        throw AppError(std::string("Chromium chua san sang trong moi truong hien tai. Chi tiet: ") + e.what());
    }
    // The browser ends with this scope whatever the outcome.
    struct BrowserEnd {
        // Declared after the browser pointer, so it is destroyed first and the reference is still
        // valid in the destructor.
        std::unique_ptr<br::Browser>& browser;
        ~BrowserEnd() {
            if (browser) browser->close();
        }
    } browser_end{browser};

    const auto say = [&](const std::string& m) { download_tech_pack_emit_status(run.status, m); };
    const auto add = [&](Record entry) {
        if (settings.download_manifest) settings.download_manifest->push_back(std::move(entry));
    };
    // The digest a file has as this run completed it: a sync uploads it only
    // while it still has it.
    const auto with_digest = [](Record fields, const fs::path& path) {
        // A file whose digest cannot be had keeps its entry, only without the sha256 field.
        if (const auto digest = file_size_and_digest(path)) fields["sha256"] = digest->second;
        return fields;
    };
    const auto stop_text = [](const std::exception& e) -> std::optional<std::string> {
        // A stop comes either as its own exception type or as another exception with exactly the
        // stop text; both are turned into that one text.
        if (dynamic_cast<const br::StoppedError*>(&e) || std::string(e.what()) == STOP_TEXT) return std::string(STOP_TEXT);
        return std::nullopt;
    };

    try {
        br::Page& page = *browser->pages().at(0);
        FlowContext flow{run, *browser, settings.download_dir, settings.download_timings};

        ensure_not_stopped(run.stop);
        say("Dang mo trang dang nhap...");
        page.go_to(run.site.login_url, static_cast<int>(settings.download_timings.login_page * 1000));
        capture_requested_checkpoint(page, run.checkpoint, run.status);
        submit_login_robust(page, user, password, run);
        // Pages that keep requesting data may never become idle, so a timeout is accepted here.
        // Any other error ends the run.
        try {
            page.wait_for_load_state("networkidle", static_cast<int>(settings.download_timings.network_idle * 1000));
        } catch (const br::TimeoutError&) {
        }
        std::vector<std::string> summary = {"Dang submit form thanh cong.", "Trang hien tai: " + page.url()};

        ensure_not_stopped(run.stop);
        say("Dang vao man hinh Tech Pack...");
        open_tech_pack_search_page(page, run);

        for (const std::string& style : settings.styles) {
            // Tested before the start callback, so no style is announced once a stop is seen.
            ensure_not_stopped(run.stop);
            if (settings.on_style_start) settings.on_style_start(style);
            try {
                // The previous style left the page on its own detail view, or anywhere at all if
                // it failed, so each style starts again from the search.
                reset_to_tech_pack_search(page, style, run);
                const std::string url = search_style_and_open(page, style, run);
                const Record metadata = extract_tech_pack_overview_metadata(page, style);
                if (metadata.is_object() && !metadata.empty()) {
                    // Added before the downloads, so the metadata stays in the manifest even if a
                    // later step of this style throws.
                    add(manifest_entry(style, "metadata", {{"metadata", metadata}}));
                    say(metadata_message(style, metadata));
                }
                std::vector<std::string> paths;
                if (settings.include_tech_pack_pdf) {
                    const fs::path p = generate_report_for_style(page, style, flow);
                    paths.push_back(p.string());
                    add(manifest_entry(style, "tech_pack", {{"path", p.string()}}));
                }
                if (settings.include_pattern_zip)
                    for (const fs::path& p : download_pattern_zip_for_style(page, style, flow)) {
                        paths.push_back(p.string());
                        add(manifest_entry(style, "pattern", with_digest({{"path", p.string()}}, p)));
                    }
                if (settings.include_comment_report)
                    for (const fs::path& p : download_comment_report_for_style(page, style, flow)) {
                        paths.push_back(p.string());
                        add(manifest_entry(style, "comment", with_digest({{"path", p.string()}}, p)));
                    }
                if (settings.include_artwork)
                    for (const Record& item : download_artwork_for_style(page, style, flow, masters)) {
                        paths.push_back(record_text(item, "path"));
                        // An artwork item can name a second file, its original; the summary lists
                        // both, while the digest is taken from the main path only.
                        if (!record_text(item, "original_path").empty()) paths.push_back(record_text(item, "original_path"));
                        add(manifest_entry(style, "artwork", with_digest(item, record_text(item, "path"))));
                    }
                summary.push_back(style_summary_line(style, url, paths));
            } catch (const std::exception& e) {
                // Stops are sorted out first, so that they never reach the failure callback or
                // pass for a missing style.
                if (stop_text(e)) throw;
                if (!is_style_search_not_found_error(e.what(), style)) {
                    // Without a failure callback an ordinary error ends the whole run. With one,
                    // the run goes on and this style gets no summary line.
                    if (!settings.on_style_failure || is_fatal_failure(e)) throw;
                    settings.on_style_failure(style, e.what());
                    continue;
                }
                say("Khong tim thay style " + style + ". Bo qua va chuyen sang style tiep theo.");
                summary.push_back(skipped_style_line(style));
            }
        }
        if (settings.styles.empty()) summary.emplace_back(NO_STYLE_LIST_LINE);
        browser->close();
        // Only the run's own pool is waited for here; a pool lent by the caller remains the
        // caller's to wait on.
        if (own_masters) own_masters->wait_idle();
        std::string joined;
        // The line break goes before each line but the first, so "a" and "b" give "a", a break,
        // "b".
        for (const std::string& line : summary) joined += (joined.empty() ? "" : "\n") + line;
        return joined;
    } catch (const std::exception& e) {
        browser->close();
        if (auto text = stop_text(e)) throw AppError(*text);
        // An AppError keeps its own object and text; other standard exceptions are wrapped in one,
        // so callers can handle a single type.
        if (dynamic_cast<const AppError*>(&e)) throw;
        throw AppError(e.what());
    }
}

}  // namespace moravel::data::plm
