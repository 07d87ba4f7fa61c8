/*
 * Saves the state of browser pages to disk, one folder per capture, so that a run can be examined
 * later. download_tech_pack_save_checkpoint does the writing and throws on failure; the other
 * savers wrap it and differ in how they treat errors. The capture of all pages skips a page that
 * fails, the debug snapshot reports the failure and returns nothing, and the manual request lets
 * it through. The folder override is the only shared state, and a mutex guards it.
 */
#include "domain/plm/checkpoints.h"

#include "core/errors.h"
#include "core/fileutil.h"
#include "core/paths.h"
#include "core/timeutil.h"
#include "domain/plm/text_ops.h"
#include "platform/browser/browser.h"

#include <mutex>

namespace moravel::plm {

namespace fs = std::filesystem;

namespace {

// A static inside a function is built at first use, and safely so from several threads, so the
// order in which source files are initialised does not matter.
std::mutex& dir_mutex() {
    static std::mutex m;
    return m;
}
// Returns a reference to the shared path, so a caller must hold dir_mutex() for as long as it uses
// it. An empty path means no override.
fs::path& dir_override() {
    static fs::path p;
    return p;
}

// Invalid UTF-8 is replaced; the default handler would throw on it, and one bad byte in a page
// title would lose the file.
std::string dump_pretty(const Record& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

// The counts the debug summary takes from the page, in one script.
const char* const SUMMARY_SCRIPT = R"JS(function() {
  const text = (el) => String((el.innerText || el.textContent || '')).trim();
  const rows = [...document.querySelectorAll("tr[id^='listRow_'], tr")].filter((r) => text(r).toUpperCase().includes('PATTERN'));
  const anchors = [];
  for (const r of rows) for (const a of r.querySelectorAll("a[id^='anchor_img_icon_'][href*='#filename=']")) if (!anchors.includes(a)) anchors.push(a);
  const fit = [...document.querySelectorAll("table#MainSection_left_table a[href*='showFitEvaluationOverview']")];
  const buttons = [...document.querySelectorAll('#FITEVALREPORTbtnCtr')];
  const samples = [...document.querySelectorAll('div, section')].filter((el) => { const t = text(el).toLowerCase(); return t.includes('.zip') || t.includes('.pdf'); }).slice(0, 10).map((el) => text(el).slice(0, 200));
  return {
    pattern_row_count: rows.length,
    pattern_anchor_count: anchors.length,
    pattern_anchor_ids: anchors.map((a) => a.id || ''),
    pattern_filenames: anchors.map((a) => { const h = a.getAttribute('href') || ''; return h.slice(h.lastIndexOf('#filename=') + 10).trim(); }),
    fit_eval_link_count: fit.length,
    fit_eval_labels: fit.map(text),
    fit_eval_keyinfos: fit.map((a) => a.getAttribute('keyinfo') || ''),
    report_button_count: buttons.length,
    visible_report_button_count: buttons.filter((b) => b.offsetParent !== null).length,
    has_fit_eval_detail_title: [...document.querySelectorAll('label, h1, h2, h3, div, span')].some((el) => text(el) === 'Fit Evaluation:'),
    inline_dialog_count: samples.length,
    inline_dialog_samples: samples,
  };
})JS";

}  // namespace

// Returns a copy made while the lock is held, so a later set_checkpoints_dir cannot change it
// under the caller.
fs::path checkpoints_dir() {
    std::lock_guard lock(dir_mutex());
    if (!dir_override().empty()) return dir_override();
    return runtime_paths().download_tech_pack_checkpoints_dir;
}

// An empty path brings the runtime folder back.
void set_checkpoints_dir(const fs::path& dir) {
    std::lock_guard lock(dir_mutex());
    dir_override() = dir;
}

// Nothing is rolled back: if a step throws, the folder stays with the files written so far.
fs::path download_tech_pack_save_checkpoint(br::Page& page, const std::string& label, const Record& extra) {
    const fs::path root = checkpoints_dir();
    create_private_directories(root);
    const fs::path folder = root / (build_timestamp() + "-" + safe_name(label));
    // Checked before the folder is created, so a name that leads outside the root leaves nothing
    // on disk.
    if (!path_lies_inside(folder, root)) throw AppError("Thu muc checkpoint nam ngoai thu muc checkpoints.");
    create_private_directories(folder);
    Record meta = Record::object();
    meta["label"] = label;
    meta["captured_at"] = now_local_iso();
    meta["url"] = page.url();
    meta["title"] = page.title();
    // Copied last, so a key in extra such as "url" replaces the captured value. An extra that is
    // no object is ignored.
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it) meta[it.key()] = it.value();
    // Written first because it needs no more from the page: if the content or the screenshot then
    // fails, the address, title and label are still there.
    write_private_file(folder / "metadata.json", dump_pretty(meta));
    write_private_file(folder / "page.html", page.content());
    write_private_file(folder / "page.png", page.screenshot_png());
    return folder;
}

// The number counts pages, not successes: if the second of three fails, the folders end in
// "-page-1" and "-page-3" and the result has two entries.
std::vector<fs::path> download_tech_pack_save_context_checkpoints(br::Browser& browser, const std::string& label_prefix,
                                                                  const Record& extra) {
    std::vector<fs::path> out;
    int n = 0;
    for (br::Page* page : browser.pages()) {
        ++n;
        // Each page gets its own copy of extra, in which page_index replaces a field of that name.
        Record fields = extra.is_object() ? extra : Record::object();
        fields["page_index"] = n;
        // StoppedError is caught ahead of the general handler so that it ends the loop; any other
        // exception costs only the page it came from.
        try {
            out.push_back(download_tech_pack_save_checkpoint(*page, label_prefix + "-page-" + std::to_string(n), fields));
        } catch (const br::StoppedError&) {
            throw;
        } catch (const std::exception&) {
        }
    }
    return out;
}

// Every key gets a default first, and each group is then read in its own try. A failing read
// therefore keeps its default and does not prevent the later ones, and the result has the same
// top-level keys in either case.
Record build_download_tech_pack_debug_summary(br::Page& page) {
    Record out = Record::object();
    out["url"] = "";
    out["title"] = "";
    out["page_count"] = 0;
    out["pages"] = Json::array();
    out["selectors"] = Record::object();
    try { out["url"] = page.url(); } catch (const std::exception&) {}
    try { out["title"] = page.title(); } catch (const std::exception&) {}
    try {
        const auto pages = page.browser().pages();
        // Set before the loop, so the count survives when reading one of the pages throws and the
        // list is reset to empty.
        out["page_count"] = pages.size();
        Json list = Json::array();
        int index = 0;
        for (br::Page* p : pages) {
            Record item = Record::object();
            item["index"] = ++index;
            item["url"] = p->url();
            item["title"] = p->title();
            list.push_back(item);
        }
        out["pages"] = list;
    } catch (const std::exception&) {
        out["pages"] = Json::array();
    }
    try {
        // Nested table rows can contain the same anchor, so the script lists each anchor once. It
        // cuts the dialog samples to ten of 200 characters, which keeps the summary small.
        const Json selectors = page.evaluate_in_page(SUMMARY_SCRIPT);
        out["selectors"] = selectors.is_object() ? Record(selectors) : Record::object();
    } catch (const std::exception& e) {
        // The error text takes the place of the counts, which tells a failed script from a page
        // where nothing was found.
        Record error = Record::object();
        error["error"] = e.what();
        out["selectors"] = error;
    }
    return out;
}

// For use inside a run that should go on: a standard exception becomes a status message and
// nullopt.
std::optional<fs::path> save_download_tech_pack_debug_snapshot(br::Page& page, const std::string& label,
                                                               const Record& extra, const StatusCallback& status) {
    try {
        const fs::path folder = download_tech_pack_save_checkpoint(page, label, extra);
        // Added after the checkpoint is complete, so if this write fails its three files remain,
        // although the caller gets nullopt.
        write_private_file(folder / "debug_summary.json", dump_pretty(build_download_tech_pack_debug_summary(page)));
        download_tech_pack_emit_status(status, "Da luu debug snapshot: " + fs::absolute(folder).string());
        return folder;
    } catch (const std::exception& e) {
        // The status callback may throw as well; without this inner try its exception would escape
        // from the handler.
        try {
            download_tech_pack_emit_status(status, "Luu debug snapshot that bai (" + label + "): " + e.what());
        } catch (const std::exception&) {
        }
        return std::nullopt;
    }
}

void capture_requested_checkpoint(br::Page& page, CheckpointRequest* request, const StatusCallback& status) {
    if (!request || !request->event || !request->event->load()) return;
    // Cleared before the save, so a save that throws is not tried again at the next step, and a
    // request made while the save runs is kept for the next call.
    request->event->store(false);
    const std::string label = request->label.empty() ? "manual-checkpoint" : request->label;
    const fs::path folder = download_tech_pack_save_checkpoint(page, label);
    download_tech_pack_emit_status(status, "Da luu checkpoint thu cong: " + folder.string());
}

// Depends on debug_mode alone; a pending manual request is neither read nor cleared here.
std::optional<fs::path> auto_debug_snapshot(br::Page& page, const CheckpointRequest* request, const std::string& label,
                                            const Record& extra, const StatusCallback& status) {
    if (!request || !request->debug_mode) return std::nullopt;
    return save_download_tech_pack_debug_snapshot(page, label, extra, status);
}

}  // namespace moravel::plm
