/*
 * Fetches the artwork of one style from the BOM tab of a PLM page: the previews one after another
 * on the calling thread, and the original files behind them, here called masters, on a pool. The
 * links are collected in the page and parsed; each preview is saved, and its master's address goes
 * to start, which returns a path once the transfer has got going, so the file there may still be
 * incomplete. A Job is the state that start, the pool thread and close share. wait_idle blocks
 * until no master is left, and close breaks off those still running.
 */
#include "data/plm/flows.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/stop_flag.h"
#include "core/text.h"
#include "domain/plm/text_ops.h"
#include "net/http_client.h"

#include <algorithm>
#include <optional>
#include <set>

namespace moravel::data::plm {

using namespace ::moravel::plm;

namespace fs = std::filesystem;

// The state of one master download. Its own mutex guards started, start_error, running_since and,
// once the job is queued, changes of target; finished belongs to the mutex of MasterFileDownloads
// instead, because wait_idle and active read it across the whole list.
struct MasterFileDownloads::Job {
    // Atomic because the progress callback reads it without taking the mutex.
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::condition_variable signal;
    bool started = false;
    bool finished = false;
    std::optional<std::chrono::steady_clock::time_point> running_since;  // set when a pool thread takes it
    // Empty when the download got going; any text here is thrown by start to its caller.
    std::string start_error;
    // The reserved path at first; a 304 answer changes it to the earlier run's file.
    fs::path target;

    // The first call wins: a later failure cannot overwrite a start already announced, and a late
    // start cannot clear the error set by close.
    void mark_started(const std::string& error = {}) {
        std::lock_guard lock(mutex);
        if (started) return;
        started = true;
        start_error = error;
        signal.notify_all();
    }
};

namespace {

// Links of the BOM's MATERIAL then ARTWORK sections; an address is taken once.
const char* const COLLECT_ARTWORK = R"JS(function() {
  const out = []; const seen = new Set();
  for (const [section, token] of [['MATERIAL', '3100'], ['ARTWORK', '3150']]) {
    for (const box of document.querySelectorAll("[id*='" + token + "']")) {
      for (const a of box.querySelectorAll("a[id^='anchor_img_icon_']")) {
        const href = a.getAttribute('href') || '';
        if (!href.includes('plm.do?preview=') || seen.has(href)) continue;
        seen.add(href);
        const row = a.closest('tr');
        const img = a.querySelector('img') || (row ? row.querySelector('img') : null);
        out.push({href: href, section: section, label: row ? (row.innerText || row.textContent || '').trim() : '',
                  title: img ? (img.getAttribute('title') || img.getAttribute('alt') || '').trim() : ''});
      }
    }
  }
  return out;
})JS";

std::string master_name(const std::string& url, const std::string& hint) {
    const auto last = [](std::string_view text) {
        const std::size_t cut = text.find_last_of("/\\");
        return trim(cut == std::string_view::npos ? text : text.substr(cut + 1));
    };
    std::string name = last(hint);
    if (name.empty()) {
        std::string path = url.substr(0, url.find_first_of("?#"));
        const std::size_t scheme = path.find("://");
        if (scheme != std::string::npos) {
            const std::size_t slash = path.find('/', scheme + 3);
            path = slash == std::string::npos ? std::string() : path.substr(slash);
        }
        // Decoding comes before the cut at the last slash, so an encoded slash separates too:
        // "a%2Fb.ai" ends as "b.ai".
        std::string decoded;
        for (std::size_t i = 0; i < path.size(); ++i) {
            // Both digits must be present and hexadecimal; otherwise the percent sign stays as it
            // is, as in "50%.ai".
            if (path[i] == '%' && i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
                decoded.push_back(static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                decoded.push_back(path[i]);
            }
        }
        name = last(decoded);
    }
    return name;
}

// The run's own default folder, when set, goes before the program's.
fs::path artwork_style_folder(const FlowContext& flow, const std::string& style_code) {
    return resolve_style_download_dir(flow.download_dir, style_code,
                                      flow.run.default_downloads_dir.empty()
                                          ? runtime_paths().download_tech_pack_downloads_dir
                                          : flow.run.default_downloads_dir);
}

// An address with a scheme passes unchanged. A relative one is resolved inside the page, against
// the base address the browser uses there; one it cannot parse comes back as it was.
std::string absolute_of(br::Page& page, const std::string& address) {
    if (address.find("://") != std::string::npos) return address;
    const br::Json r = page.evaluate_in_page(
        "function(a) { try { return new URL(a, document.baseURI).href; } catch (e) { return a; } }", address);
    return r.is_string() ? r.get<std::string>() : address;
}

}  // namespace

MasterFileDownloads::MasterFileDownloads(std::size_t threads) : runner_(threads) {}

// Tasks in the pool hold a pointer to this object through finish, so they have to be over before
// its members go.
MasterFileDownloads::~MasterFileDownloads() { close(); }

void MasterFileDownloads::close() {
    std::vector<std::shared_ptr<Job>> jobs;
    {
        // Once closed_ is set under the lock, start adds no more jobs, so the copy holds each one
        // that needs cancelling. Working on a copy leaves mutex_ free for finish, which running
        // jobs call while the pool drains.
        std::lock_guard lock(mutex_);
        closed_ = true;
        jobs = jobs_;
    }
    for (const auto& job : jobs) {
        // The flag ends a running transfer at its next progress call; mark_started wakes a caller
        // still blocked in start, which then throws this text.
        job->cancel = true;
        job->mark_started("Chuong trinh dang dong.");
    }
    // Queued jobs are dropped, running ones break off; their partial files go with them.
    runner_.drain();
    std::lock_guard lock(mutex_);
    // A dropped job never reaches finish and would count as unfinished for ever; emptying the list
    // is what lets wait_idle return.
    jobs_.clear();
    idle_.notify_all();
}

void MasterFileDownloads::wait_idle() {
    std::unique_lock lock(mutex_);
    // The finished flags change under this same mutex, so no wake-up is lost between the check and
    // the wait. An empty list returns at once.
    idle_.wait(lock, [&] {
        for (const auto& job : jobs_)
            if (!job->finished) return false;
        return true;
    });
}

std::size_t MasterFileDownloads::thread_count() const { return runner_.thread_count(); }

// Counts queued jobs as well as running ones, since a job enters the list before the pool gets it.
std::size_t MasterFileDownloads::active() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& job : jobs_)
        if (!job->finished) ++n;
    return n;
}

// Queues the download and blocks until it has got going, ended or failed, then returns the path
// the file has or will have. A failure up to that point is thrown as AppError; a later one can
// only go to the status callback, because the caller already has its path. Waiting in the queue
// has no limit, waiting on a pool thread is limited by master_start.
fs::path MasterFileDownloads::start(const std::string& url, const std::string& style_code, const FlowContext& flow,
                                    const std::string& filename_hint) {
    const std::string prefix = "Khong the khoi dong tai file artwork goc: ";
    if (!starts_with_ci(url, "http://") && !starts_with_ci(url, "https://"))
        throw AppError(prefix + "chi tai duoc dia chi http/https.");
    std::string name = master_name(url, filename_hint);
    name = safe_download_file_name(name.empty() ? safe_name(style_code) + "-artwork.ai" : name,
                                   safe_name(style_code) + "-artwork.ai");
    const fs::path folder = artwork_style_folder(flow, style_code);
    const fs::path base = flow.base_dir();
    // An earlier download of the same address makes the request conditional: its ETag and
    // Last-Modified go along, and a 304 answer lets start return that file.
    const std::optional<StoredDownload> prior = unchanged_download_for(base, url, folder);
    // Shared with the task, so the name stays reserved after start has returned, until the pool
    // thread releases it.
    auto reservation = std::make_shared<TargetReservation>(reserve_free_target(folder, name));
    auto job = std::make_shared<Job>();
    job->target = reservation->path();
    // Copied because the task can outlive this call, and flow with it. The callback then runs on a
    // pool thread.
    const StatusCallback status = flow.run.status;
    const double io_limit = flow.timings.master_io;
    {
        std::lock_guard lock(mutex_);
        // The check and the insertion share one lock with close, so a job is either refused here
        // or seen by close.
        if (closed_) throw AppError(prefix + "Chuong trinh dang dong.");
        jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(), [](const auto& j) { return j->finished; }), jobs_.end());
        jobs_.push_back(job);
    }
    // Called by the pool thread, or below when the pool refuses the task; without it wait_idle
    // would go on waiting for this job.
    const auto finish = [this, job] {
        std::lock_guard lock(mutex_);
        job->finished = true;
        idle_.notify_all();
    };
    const bool queued = runner_.run(
        [job, reservation, prior, url, folder, name, base, status, io_limit, finish] {
            {
                std::lock_guard lock(job->mutex);
                // The limit for getting going runs from here, and the notice wakes start, which
                // has no deadline until then.
                job->running_since = std::chrono::steady_clock::now();
                job->signal.notify_all();
            }
            // The partial file is gone before anyone hears how the download ended.
            std::string failure;
            bool failed = false;
            {
                PartialFile partial(folder, name);
                StopFlagScope scope(&job->cancel);
                try {
                    net::HttpRequest request;
                    request.url = url;
                    request.body_file = partial.path();
                    request.headers.emplace_back("User-Agent", net::USER_AGENT);
                    if (prior) {
                        if (!prior->etag.empty()) request.headers.emplace_back("If-None-Match", prior->etag);
                        if (!prior->last_modified.empty())
                            request.headers.emplace_back("If-Modified-Since", prior->last_modified);
                    }
                    request.on_progress = [job](std::uint64_t received, std::uint64_t total) {
                        // A download has got going at 65536 bytes, or earlier when a smaller file
                        // is complete: 2000 of 2000 bytes will do. With an unknown length (total
                        // 0) a short file is announced only after the transfer.
                        if (received >= 65536 || (total > 0 && received >= total)) job->mark_started();
                        return !job->cancel.load();
                    };
                    const net::HttpResponse reply = net::open_url(request, io_limit);
                    // Without an earlier file to return, a 304 falls through to the status check
                    // and fails like any other answer outside 2xx.
                    if (reply.status == 304 && prior) {
                        // Unchanged: the file of the earlier run stays, no copy beside it.
                        {
                            std::lock_guard lock(job->mutex);
                            job->target = prior->path;
                        }
                    } else {
                        if (reply.status < 200 || reply.status >= 300)
                            throw AppError("HTTP " + std::to_string(reply.status));
                        partial.commit(reservation->path());
                        if (const auto digest = file_size_and_digest(reservation->path())) {
                            // The file is already in its place, so failing to note it does not
                            // count as a failed download.
                            try {
                                record_download(base, {reservation->path().string(), url, digest->second,
                                                       reply.header("ETag").value_or(""),
                                                       reply.header("Last-Modified").value_or(""), digest->first});
                            } catch (const std::exception&) {
                            }
                        }
                    }
                } catch (const std::exception& e) {
                    failed = true;
                    failure = dynamic_cast<const net::TransferCancelled*>(&e) ? "Da huy." : e.what();
                }
            }
            bool was_started;
            {
                // Decides who hears of a failure: start while it still waits, otherwise the status
                // callback.
                std::lock_guard lock(job->mutex);
                was_started = job->started;
            }
            if (!failed) {
                // Covers a 304 and short files of unknown length, which the progress calls may not
                // have announced.
                job->mark_started();
                if (job->target == reservation->path())
                    download_tech_pack_emit_status(status, "Da tai xong file artwork goc: " + reservation->path().string());
            } else if (!was_started) {
                job->mark_started(failure);
            } else if (!job->cancel) {
                // A cancelled download ends quietly. An exception from the callback must not leave
                // the task, because release and finish still have to run.
                try {
                    download_tech_pack_emit_status(status, "Tai file artwork goc that bai (" +
                                                               reservation->path().filename().string() + "): " + failure);
                } catch (const std::exception&) {
                }
            }
            reservation->release();
            finish();
        },
        TaskRunner::AtClose::BreakOff);
    if (!queued) {
        finish();
        throw AppError(prefix + "Chuong trinh dang dong.");
    }
    // The start limit counts from the moment a pool thread takes the job:
    // time queued behind other masters is not the server's silence.
    const auto limit = std::chrono::milliseconds(static_cast<int>(flow.timings.master_start * 1000));
    std::unique_lock lock(job->mutex);
    for (;;) {
        if (job->started) break;
        if (job->running_since) {
            // The predicate ignores wake-ups without a start, so a false result means that the
            // deadline has passed.
            if (job->signal.wait_until(lock, *job->running_since + limit, [&] { return job->started; })) break;
            // A download that never started is not left running: its partial file goes with it.
            job->cancel = true;
            throw AppError("Khong the khoi dong tai file artwork goc trong " +
                           std::to_string(static_cast<int>(flow.timings.master_start)) + " giay.");
        }
        // Still queued: the wait ends at the pool thread's notice, or after 200 ms to look again.
        job->signal.wait_for(lock, std::chrono::milliseconds(200));
    }
    if (!job->start_error.empty()) throw AppError(prefix + job->start_error);
    return job->target;
}

// Returns one record per distinct preview, MATERIAL links before ARTWORK ones. original_path is
// empty when the link names no master.
std::vector<Record> download_artwork_for_style(br::Page& page, const std::string& style_code, const FlowContext& flow,
                                               MasterFileDownloads& masters) {
    const RunContext& run = flow.run;
    ensure_not_stopped(run.stop);
    close_report_dialog_if_present(page, style_code, run);
    download_tech_pack_emit_status(run.status, "Dang tim artwork trong BOM cho style " + style_code + "...");
    open_named_tab(page, "BOM", run);
    // The links are collected only once, so the tab gets time to fill first; a link that appears
    // later would be missed.
    interruptible_sleep(flow.timings.artwork_tab_pause, run.stop, run.timings.poll_step);
    capture_requested_checkpoint(page, run.checkpoint, run.status);

    const br::Json links = page.evaluate_in_page(COLLECT_ARTWORK);
    const std::size_t n = links.is_array() ? links.size() : 0;
    std::vector<Record> items;
    std::set<std::string> used;
    for (std::size_t k = 0; k < n; ++k) {
        ensure_not_stopped(run.stop);
        const br::Json& link = links[k];
        const Record parsed = parse_plm_artwork_preview_href(link.value("href", ""));
        const std::string preview = record_text(parsed, "url");
        // The script drops repeated href values; this drops links that differ but parse to the
        // same preview, and those without one.
        if (preview.empty() || !used.insert(preview).second) continue;
        // Counts places in the collected list, skipped links included, so the numbers shown can
        // jump from 1/3 to 3/3.
        const std::string i = std::to_string(k + 1);
        std::string file_name = record_text(parsed, "file_name");
        const fs::path path = download_file_from_url(page, absolute_of(page, preview), style_code, flow,
                                                     file_name.empty() ? safe_name(style_code) + "-artwork-" + i + ".jpg"
                                                                       : file_name);
        std::string original;
        const std::string master_url = record_text(parsed, "original_url");
        if (!master_url.empty()) {
            original = masters.start(absolute_of(page, master_url), style_code, flow, record_text(parsed, "source_name"))
                           .string();
            download_tech_pack_emit_status(run.status, "Da bat dau tai file artwork goc cho " + style_code + ": " + original);
        }
        Record item = Record::object();
        item["path"] = path.string();
        item["original_path"] = original;
        item["file_name"] = path.filename().string();
        item["source_name"] = record_text(parsed, "source_name");
        item["source_section"] = to_upper_ascii(trim(link.value("section", "")));
        item["source_label"] = trim(link.value("label", ""));
        item["source_title"] = trim(link.value("title", ""));
        items.push_back(std::move(item));
        download_tech_pack_emit_status(run.status, "Da tai artwork " + i + "/" + std::to_string(n) + " cho " + style_code +
                                                       ": " + path.string());
    }
    if (items.empty())
        download_tech_pack_emit_status(run.status, "Khong tim thay artwork trong MATERIAL/ARTWORK cho " + style_code + ".");
    return items;
}

}  // namespace moravel::data::plm
