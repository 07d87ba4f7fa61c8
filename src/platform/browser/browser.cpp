/*
 * Starts a Chromium process and drives it over two pipes with DevTools messages, each a JSON text
 * ended by a zero byte. A caller registers a slot under a message id, writes the message and waits
 * on a shared condition variable; a reader thread fills the slots from replies and turns events
 * into records of pages, frames, script contexts, responses and downloads. One mutex guards these
 * records, another keeps written messages whole. Page, Frame and Locator work through this state,
 * with element queries running in an isolated script world of the frame. Closing ends the process,
 * joins the reader and deletes the profile.
 */
#include "platform/browser/browser.h"

#include "platform/browser/query_script.h"

#include "core/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace moravel::platform::browser {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The slot for one protocol call. It is shared between the caller and the reader, because a caller
// that times out lets go of it while the reader may still be filling it in. The fields are written
// under the state mutex, with `done` set last.
struct Pending {
    bool done = false;
    Json result;
    std::string error;
    // Tells the end of the browser from an error reply, so that the waiting call throws
    // BrowserClosedError and not a plain BrowserError.
    bool browser_gone = false;
    std::function<void(const Json&)> on_reply;  // replies nobody waits for (sent by the reader)
};

// `session` is the DevTools session that answers for this frame. An out-of-process frame has a
// session of its own, so calls about a frame must use this one and not the page's.
struct FrameInfo {
    std::string id, parent, url, session;
    // Taken from PageInfo::next_order when the frame is first seen. Page::frames sorts siblings by
    // it, since the map itself is sorted by frame id.
    int order = 0;
};

// `seq` counts a page's responses from 1, so that a waiter can tell the ones recorded before it
// began from the later ones.
struct ResponseInfo {
    std::uint64_t seq = 0;
    std::string request_id, session, url, content_type;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    // A failed load sets both flags, so a reader of this record has to test `failed` as well as
    // `finished`.
    bool finished = false, failed = false;
};

// What the reader knows about one tab. A closed tab is only marked and stays in State::pages, so
// the Page pointers handed out remain valid until the Browser object is destroyed.
struct PageInfo {
    std::unique_ptr<Page> page;
    // Network events come in only after Network.enable, which wait_for_response sends on its first
    // use for the page.
    bool network_on = false;
    std::uint64_t response_seq = 0;
    std::vector<ResponseInfo> responses;  // the latest ones, for wait_for_response
    // `main_frame` is empty until the frame tree reply or a navigation names it. Until then
    // Browser::pages leaves the tab out.
    std::string target_id, session, main_frame;
    bool closed = false;
    std::string loader;                                    // the main frame's current document
    // Holds the event names seen for a loader, such as "load". Keying by loader keeps a finished
    // old document from satisfying a wait for the new one.
    std::map<std::string, std::set<std::string>> lifecycle;  // per loader id
    // Goes up with each "init" lifecycle event of the main frame; Page::reload compares it with
    // the count from before its command.
    std::uint64_t navigations = 0;
    bool loading = false;  // the main frame is between a navigation's start and its end
    std::map<std::string, FrameInfo> frames;
    int next_order = 0;
};

// `changed` is the last moment at which bytes or the state moved. Page::expect_download measures a
// stall from it, so it starts at the creation of the record.
struct DownloadInfo {
    std::string guid, name, state;
    double received = 0;
    std::chrono::steady_clock::time_point changed = std::chrono::steady_clock::now();
};

// Collects 6 bits per character and puts out a byte as soon as 8 are there. For "TWFu" the indexes
// are 19, 22, 5 and 46: after the second character `bits` is 4 and 1238 >> 4 gives 77, "M"; the
// other two give "a" and "n".
std::string decode_base64(const std::string& in) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(in.size() * 3 / 4);
    unsigned value = 0;
    int bits = -8;
    for (char c : in) {
        const std::size_t at = chars.find(c);
        // Characters outside the alphabet, such as the "=" padding and line breaks, add no bits.
        if (at == std::string::npos) continue;
        // Old bits run off the top of the unsigned value on long input. That does no harm, as no
        // more than the lowest 12 bits are read back.
        value = (value << 6) | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

// Turns a waitpid status into the words used in the closing message. A browser killed by SIGKILL
// gives "tin hieu 9".
std::string exit_text(int status) {
    if (WIFEXITED(status)) return "ma thoat " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "tin hieu " + std::to_string(WTERMSIG(status));
    return "trang thai " + std::to_string(status);
}

struct KeyInfo {
    std::string key, code;
    int vk = 0;
    std::string text;
};

// An "a" gives code "KeyA", key code 65 and text "a". Keys with an empty text are sent by
// press_key as a raw key press that types no character. An empty name, or a longer one that is not
// listed, throws.
KeyInfo key_info(const std::string& key) {
    if (key == "Enter") return {"Enter", "Enter", 13, "\r"};
    if (key == "Escape") return {"Escape", "Escape", 27, ""};
    if (key == "Delete") return {"Delete", "Delete", 46, ""};
    if (key == "Backspace") return {"Backspace", "Backspace", 8, ""};
    if (key == "Tab") return {"Tab", "Tab", 9, ""};
    if (key.size() == 1) {
        const char c = key[0];
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return {key, std::string("Key") + upper, upper, key};
    }
    throw BrowserError("Phim khong ho tro: " + key);
}

// Reads the state letter and the parent's pid from /proc. The result is -1 when the process is
// gone or its line cannot be parsed.
int parent_of(const std::string& pid, char* state) {
    std::FILE* f = std::fopen(("/proc/" + pid + "/stat").c_str(), "r");
    if (!f) return -1;
    char buffer[512];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    // The program name in parentheses may itself contain spaces and brackets, so reading starts
    // after the last ")". From "12 (a) b) S 7" it takes state S and parent 7.
    const char* close = std::strrchr(buffer, ')');
    int ppid = -1;
    if (!close || std::sscanf(close + 1, " %c %d", state, &ppid) != 2) return -1;
    return ppid;
}

// Every process below `root` (Linux /proc), so none outlives the browser.
std::vector<int> descendants(int root) {
    // One pass over /proc fills the table and the tree is then walked in memory. A process started
    // after the pass is not in the result.
    std::vector<std::pair<int, int>> table;  // pid, parent
    if (DIR* dir = ::opendir("/proc")) {
        while (dirent* e = ::readdir(dir)) {
            if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
            char state = 0;
            const int ppid = parent_of(e->d_name, &state);
            // Leaves out processes without a parent (0) and those that ended since the directory
            // was listed (-1).
            if (ppid > 0) table.emplace_back(std::atoi(e->d_name), ppid);
        }
        ::closedir(dir);
    }
    std::vector<int> out;
    // The walk starts at `root` but does not put it into the result. With root 5, a child 6 of 5
    // and a child 7 of 6, the result is 6 and 7.
    std::vector<int> queue = {root};
    while (!queue.empty()) {
        const int parent = queue.back();
        queue.pop_back();
        for (const auto& [pid, ppid] : table)
            if (ppid == parent) {
                out.push_back(pid);
                queue.push_back(pid);
            }
    }
    return out;
}

// A zombie counts as ended: it runs no more code and merely waits for its parent to collect its
// status.
bool any_alive(const std::vector<int>& pids) {
    for (int pid : pids) {
        char state = 0;
        if (parent_of(std::to_string(pid), &state) >= 0 && state != 'Z') return true;
    }
    return false;
}

}  // namespace

// The shared state behind Browser, used by the callers' threads and the reader thread. `mutex`
// covers the records from `next_id` down and is not recursive, so call, send_async and the other
// methods that lock must be entered without it. `write_mutex` covers just the pipe, so a write
// that blocks does not hold up the records.
struct Browser::State {
    LaunchOptions options;
    pid_t pid = -1;
    int to_browser = -1, from_browser = -1;
    // A pipe whose sole use is to get the reader out of its endless poll: close() writes one byte
    // into it.
    int wake[2] = {-1, -1};
    fs::path profile, downloads;
    std::thread reader;

    mutable std::mutex mutex;
    std::condition_variable cv;
    std::mutex write_mutex;
    int next_id = 1;
    // Calls without an answer yet, by message id. The entry is removed by whatever ends the call
    // first: the reply, a time-out, a stop or the end of the browser. A reply that comes later
    // finds no entry and is ignored.
    std::map<int, std::shared_ptr<Pending>> pending;
    std::vector<std::unique_ptr<PageInfo>> pages;
    std::map<std::string, PageInfo*> page_of_session;  // page and out-of-process frame sessions
    std::map<std::string, std::map<int, std::pair<std::string, bool>>> contexts;  // session -> id -> (frame, default)
    // Saves making a new world for each query. An entry is dropped when an event reports its
    // context destroyed, or when a query finds the context gone.
    std::map<std::string, int> isolated;  // frame -> isolated world context
    std::vector<DownloadInfo> downloads_seen;
    // Once set it stays set, no further call is accepted, and `death` holds the text that calls
    // throw.
    bool dead = false;
    bool reaped = false;
    int status = 0;
    std::string death;

    // ---- writing ----
    void write_message(const Json& message) {
        // Bytes that are not valid UTF-8 are replaced, since dump() would otherwise throw on them.
        std::string bytes = message.dump(-1, ' ', false, Json::error_handler_t::replace);
        bytes.push_back('\0');
        // Held for the whole message: write() may take just part of the bytes, and a second
        // message must not land in between.
        std::lock_guard lock(write_mutex);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(to_browser, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // launch() ignores SIGPIPE, so a browser that has gone away shows up here as a failed
            // write and does not end this process.
            if (n <= 0) throw BrowserClosedError("Khong gui duoc lenh toi trinh duyet: " + std::string(std::strerror(errno)));
            done += static_cast<std::size_t>(n);
        }
    }

    // Sends without waiting (the reader's own calls); `on_reply` runs on the reader.
    void send_async(const std::string& method, const Json& params, const std::string& session,
                    std::function<void(const Json&)> on_reply = {}) {
        Json message = {{"method", method}, {"params", params}};
        {
            std::lock_guard lock(mutex);
            // With nobody waiting for the result, a command to a dead browser is dropped without
            // an error.
            if (dead) return;
            const int id = next_id++;
            message["id"] = id;
            auto slot = std::make_shared<Pending>();
            slot->on_reply = std::move(on_reply);
            // Entered before the message is written, because the reader could otherwise meet the
            // reply before its slot exists.
            pending[id] = slot;
        }
        if (!session.empty()) message["sessionId"] = session;
        try {
            // A failed write is not reported, as no caller waits for it. The reader learns of the
            // browser's end from its own pipe.
            write_message(message);
        } catch (const BrowserError&) {
        }
    }

    // A call's id and its slot for the reply; a closed browser takes none.
    int register_pending(const std::shared_ptr<Pending>& slot) {
        // Checking `dead` and adding the slot happen under one lock. A slot is therefore either
        // refused here or still in the map when the reader fails the pending calls.
        std::lock_guard lock(mutex);
        if (dead) throw BrowserClosedError(death);
        const int id = next_id++;
        pending[id] = slot;
        return id;
    }

    // Without a stop flag in the options this does nothing.
    void check_stop() const {
        if (options.stop && options.stop->load()) throw StoppedError(options.stop_message);
    }

    // Waits on the state until `ready`, in slices short enough to see the stop flag.
    template <class Ready>
    void wait_until(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, Ready ready,
                    const std::string& what) {
        for (;;) {
            // The caller holds `lock`, and `ready` runs under it. The order of the tests decides
            // what is reported: a condition already met wins over a stop, a stop over a dead
            // browser, and that over the deadline.
            if (ready()) return;
            if (options.stop && options.stop->load()) throw StoppedError(options.stop_message);
            if (dead) throw BrowserClosedError(death);
            const auto now = Clock::now();
            if (now >= deadline) throw TimeoutError(what);
            // Nothing signals the condition variable when the stop flag changes, hence waits of 50
            // ms at most. With 20 ms left to the deadline it waits 20.
            cv.wait_for(lock, std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50)));
        }
    }

    // One blocking round trip. An error reply becomes a BrowserError that starts with the method
    // name. It must not run on the reader thread, which would then wait for a reply that it alone
    // can read.
    Json call(const std::string& method, const Json& params, const std::string& session, int timeout_ms) {
        check_stop();
        auto slot = std::make_shared<Pending>();
        Json message = {{"method", method}, {"params", params}};
        const int id = register_pending(slot);
        message["id"] = id;
        if (!session.empty()) message["sessionId"] = session;
        try {
            write_message(message);
        } catch (const BrowserClosedError&) {
            // The pipe broke because the browser ended: the reader names how once it sees the end.
            std::unique_lock lock(mutex);
            // The slot is given up first, so that the wait below is for the end of the browser and
            // no longer for a reply.
            pending.erase(id);
            cv.wait_for(lock, std::chrono::seconds(2), [&] { return dead; });
            if (dead) throw BrowserClosedError(death);
            throw;
        }
        std::unique_lock lock(mutex);
        try {
            // A time-out of zero or less is raised to 1 ms here, though the message names the
            // value that was passed.
            wait_until(lock, Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 1)),
                       [&] { return slot->done; },
                       method + ": qua thoi gian " + std::to_string(timeout_ms) + " ms");
        } catch (...) {
            // Without the entry a late reply is ignored. The browser may still carry out the
            // command after this call has thrown.
            pending.erase(id);
            throw;
        }
        if (slot->browser_gone) throw BrowserClosedError(slot->error);
        if (!slot->error.empty()) throw BrowserError(method + ": " + slot->error);
        return slot->result;
    }

    // ---- reading ----
    void on_attached(const Json& params, const std::string& parent_session) {
        // Targets attach paused, because auto-attach is set with waitForDebuggerOnStart. Each
        // branch therefore has to lead to Runtime.runIfWaitingForDebugger, or the target would
        // stay frozen. Tabs get a new PageInfo, frames join the page of their parent session, and
        // other kinds are simply let go.
        const std::string session = params.value("sessionId", "");
        const Json& info = params["targetInfo"];
        const std::string type = info.value("type", "");
        if (type == "page") {
            {
                std::lock_guard lock(mutex);
                auto p = std::make_unique<PageInfo>();
                p->target_id = info.value("targetId", "");
                p->session = session;
                p->page.reset(new Page(owner, p->target_id, session));
                page_of_session[session] = p.get();
                pages.push_back(std::move(p));
            }
            // Called after the lock is released, since send_async takes the mutex itself.
            enable_session(session);
        } else if (type == "iframe") {
            {
                std::lock_guard lock(mutex);
                auto it = page_of_session.find(parent_session);
                // The frame's session leads to the same PageInfo, so its events update the page's
                // records. With an unknown parent the session stays unmapped and its page events
                // are ignored.
                if (it != page_of_session.end()) page_of_session[session] = it->second;
            }
            enable_session(session);
        } else {
            send_async("Runtime.runIfWaitingForDebugger", Json::object(), session);
        }
        cv.notify_all();
    }

    // Sends the set-up commands while the target is still paused and lets it run last, so that the
    // first events of its document are not missed. It runs on the reader thread and so cannot wait
    // for replies.
    void enable_session(const std::string& session) {
        send_async("Page.enable", Json::object(), session);
        send_async("Page.setLifecycleEventsEnabled", {{"enabled", true}}, session);
        send_async("Runtime.enable", Json::object(), session);
        // Brings in the frames that were there before events were switched on. The callback runs
        // without the lock and takes it itself; by then the session may be gone, in which case the
        // tree is dropped.
        send_async("Page.getFrameTree", Json::object(), session, [this, session](const Json& result) {
            std::lock_guard lock(mutex);
            auto it = page_of_session.find(session);
            if (it == page_of_session.end()) return;
            add_frame_tree(*it->second, result.value("frameTree", Json::object()), session);
        });
        // Auto-attach covers the direct children of one session, so it is set again here for
        // out-of-process frames nested deeper.
        send_async("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
                   session);
        send_async("Runtime.runIfWaitingForDebugger", Json::object(), session);
    }

    // Notes a parent before its children and children in the order given, so that new frames get
    // their order numbers in tree order. The caller holds the mutex.
    void add_frame_tree(PageInfo& p, const Json& tree, const std::string& session) {
        const Json frame = tree.value("frame", Json::object());
        note_frame(p, frame, session);
        for (const Json& child : tree.value("childFrames", Json::array())) add_frame_tree(p, child, session);
    }

    // Adds a frame or updates a known one; the caller holds the mutex. A known frame keeps its
    // order number, so a navigation does not change its place among its siblings.
    void note_frame(PageInfo& p, const Json& frame, const std::string& session) {
        const std::string id = frame.value("id", "");
        if (id.empty()) return;
        FrameInfo& f = p.frames[id];
        if (f.id.empty()) f.order = p.next_order++;
        f.id = id;
        f.parent = frame.value("parentId", "");
        // The protocol sends the fragment apart from the URL: "/a" and "#b" are stored as "/a#b".
        f.url = frame.value("url", "") + frame.value("urlFragment", "");
        f.session = session;
        // The session is tested too, so that a frame without a parent id in an out-of-process
        // session is not taken for the page's main frame.
        if (f.parent.empty() && session == p.session) p.main_frame = id;
    }

    void on_event(const std::string& method, const Json& params, const std::string& session) {
        // This event and the dialog below are handled before the lock is taken, because both send
        // commands and those lock the mutex.
        if (method == "Target.attachedToTarget") {
            on_attached(params, session);
            return;
        }
        // A JavaScript dialog blocks its page until it is answered, which would leave later calls
        // on the page hanging. It is accepted at once, whatever it asks.
        if (method == "Page.javascriptDialogOpening") {
            send_async("Page.handleJavaScriptDialog", {{"accept", true}}, session);
            return;
        }
        std::lock_guard lock(mutex);
        if (method == "Target.detachedFromTarget") {
            const std::string child = params.value("sessionId", "");
            auto it = page_of_session.find(child);
            if (it != page_of_session.end()) {
                PageInfo* p = it->second;
                // The tab's own session has ended, so the tab is marked closed and its frames are
                // kept.
                if (p->session == child) p->closed = true;
                // When a child session ends, the frames still assigned to it go. One that has
                // since been noted under another session stays.
                for (auto f = p->frames.begin(); f != p->frames.end();)
                    f = f->second.session == child && p->session != child ? p->frames.erase(f) : std::next(f);
                page_of_session.erase(it);
            }
            contexts.erase(child);
        } else if (method == "Browser.downloadWillBegin") {
            // Records are only appended, so an index into this list keeps naming the same
            // download; Page::expect_download relies on that.
            downloads_seen.push_back({params.value("guid", ""), params.value("suggestedFilename", ""), "inProgress"});
        } else if (method == "Browser.downloadProgress") {
            for (DownloadInfo& d : downloads_seen)
                if (d.guid == params.value("guid", "")) {
                    d.state = params.value("state", d.state);
                    const double received = params.value("receivedBytes", d.received);
                    // A progress event that brings no new bytes does not count as movement while
                    // the download runs, so a stalled one still reaches its limit.
                    if (received != d.received || d.state != "inProgress") d.changed = Clock::now();
                    d.received = received;
                }
        } else {
            auto it = page_of_session.find(session);
            if (it == page_of_session.end()) return;
            PageInfo& p = *it->second;
            if (method == "Network.responseReceived") {
                const Json& r = params["response"];
                ResponseInfo info;
                // Numbered when the headers arrive, not when the body is complete.
                info.seq = ++p.response_seq;
                info.request_id = params.value("requestId", "");
                info.session = session;
                info.url = r.value("url", "");
                info.status = r.value("status", 0);
                const Json headers = r.value("headers", Json::object());
                for (const auto& [name, value] : headers.items()) {
                    info.headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
                    // Header names are compared without regard to case. If the name occurs twice,
                    // the later value is kept.
                    if (to_lower_ascii(name) == "content-type") info.content_type = info.headers.back().second;
                }
                // Without such a header the MIME type worked out by the browser is used instead.
                if (info.content_type.empty()) info.content_type = r.value("mimeType", "");
                p.responses.push_back(std::move(info));
                // Bounds the memory used: the 401st record drops the oldest 200 and leaves 201.
                // Waiters go by `seq` and not by position, so the shift does not confuse them.
                if (p.responses.size() > 400) p.responses.erase(p.responses.begin(), p.responses.begin() + 200);
            } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
                // wait_for_response fetches a body after this mark, since the headers alone do not
                // mean that the body has arrived. The session is compared along with the request
                // id.
                for (ResponseInfo& r : p.responses)
                    if (r.request_id == params.value("requestId", "") && r.session == session) {
                        r.finished = true;
                        r.failed = method == "Network.loadingFailed";
                    }
            } else if (method == "Page.lifecycleEvent") {
                const std::string frame = params.value("frameId", ""), loader = params.value("loaderId", "");
                // Events of subframes are left out. Before the main frame's id is known, events on
                // the page's own session are taken, so that those of the first document are not
                // lost.
                if (frame == p.main_frame || (p.main_frame.empty() && session == p.session)) {
                    // "init" starts a new document: its loader becomes the current one, so waits
                    // that look at the current loader begin with an empty set of events.
                    if (params.value("name", "") == "init") {
                        p.loader = loader;
                        ++p.navigations;
                    }
                    p.lifecycle[loader].insert(params.value("name", ""));
                }
            } else if (method == "Page.frameNavigated") {
                const Json& frame = params["frame"];
                if (frame.value("parentId", "").empty() && session == p.session) {
                    // A new document: the frames of the old one are gone with it.
                    const std::string main = frame.value("id", "");
                    for (auto f = p.frames.begin(); f != p.frames.end();)
                        f = f->first != main ? p.frames.erase(f) : std::next(f);
                    // Also set here, so that the current loader is right after the navigation is
                    // committed even if no "init" was seen for it.
                    p.loader = frame.value("loaderId", p.loader);
                }
                note_frame(p, frame, session);
            } else if (method == "Page.frameStartedLoading" || method == "Page.frameStoppedLoading") {
                // Page::screenshot_png holds its capture back while this is set.
                if (params.value("frameId", "") == p.main_frame) p.loading = method == "Page.frameStartedLoading";
            } else if (method == "Page.frameAttached") {
                FrameInfo& f = p.frames[params.value("frameId", "")];
                // The frame tree or a navigation may have recorded this frame already. In that
                // case its fuller data is kept.
                if (f.id.empty()) {
                    f.order = p.next_order++;
                    f.id = params.value("frameId", "");
                    f.parent = params.value("parentFrameId", "");
                    f.session = session;
                }
            } else if (method == "Page.frameDetached") {
                // With the reason "swap" the frame lives on in another process, so its record and
                // its place in the order are kept.
                if (params.value("reason", "remove") == "remove") p.frames.erase(params.value("frameId", ""));
            } else if (method == "Page.navigatedWithinDocument") {
                // The address changed without a new document, as with a fragment or the history
                // API, so the loader and the events seen stay as they are.
                auto f = p.frames.find(params.value("frameId", ""));
                if (f != p.frames.end()) f->second.url = params.value("url", f->second.url);
            } else if (method == "Runtime.executionContextCreated") {
                const Json& c = params["context"];
                const Json aux = c.value("auxData", Json::object());
                const std::string frame = aux.value("frameId", "");
                const bool is_default = aux.value("isDefault", false);
                // The flag separates the page's own script context from isolated worlds;
                // page_context picks by it.
                contexts[session][c.value("id", 0)] = {frame, is_default};
            } else if (method == "Runtime.executionContextDestroyed") {
                const int id = params.value("executionContextId", 0);
                auto& map = contexts[session];
                auto c = map.find(id);
                if (c != map.end()) {
                    // Dropped only if the frame's entry still has this id, as a newer world may
                    // already be stored for it.
                    auto iso = isolated.find(c->second.first);
                    if (iso != isolated.end() && iso->second == id) isolated.erase(iso);
                    map.erase(c);
                }
            } else if (method == "Runtime.executionContextsCleared") {
                // The event ends all contexts of the session in one go, so the isolated worlds
                // among them are forgotten too and the next query makes new ones.
                for (const auto& [id, info] : contexts[session]) {
                    auto iso = isolated.find(info.first);
                    if (iso != isolated.end() && iso->second == id) isolated.erase(iso);
                }
                contexts[session].clear();
            }
        }
        // Waiters share one condition variable and each tests its own condition again, so all of
        // them are woken.
        cv.notify_all();
    }

    // Runs on the reader thread for one message. A message with an id answers a call and one
    // without is an event; text that is not a JSON object is ignored.
    void dispatch(const std::string& text) {
        Json message = Json::parse(text, nullptr, false);
        if (message.is_discarded() || !message.is_object()) return;
        if (message.contains("id")) {
            std::shared_ptr<Pending> slot;
            {
                std::lock_guard lock(mutex);
                auto it = pending.find(message["id"].get<int>());
                // The call was given up, by a time-out for example.
                if (it == pending.end()) return;
                slot = it->second;
                pending.erase(it);
                if (message.contains("error"))
                    slot->error = message["error"].value("message", std::string("loi khong ro"));
                else
                    slot->result = message.value("result", Json::object());
                slot->done = true;
            }
            // Runs after the lock is released, because the callback locks the mutex itself. An
            // error reply does not run it.
            if (slot->on_reply && slot->error.empty()) slot->on_reply(slot->result);
            cv.notify_all();
            return;
        }
        on_event(message.value("method", ""), message.value("params", Json::object()), message.value("sessionId", ""));
    }

    // Collects the exit status once; callers hold the mutex. `reaped` matters because the system
    // may give the pid to another process afterwards, and close() checks it before it signals the
    // pid.
    void reap(bool block) {
        if (reaped || pid <= 0) return;
        int st = 0;
        const pid_t r = ::waitpid(pid, &st, block ? 0 : WNOHANG);
        if (r == pid) {
            reaped = true;
            status = st;
        }
    }

    // The body of the reader thread, the one place that reads the pipe and where events and reply
    // callbacks are handled. It leaves the loop on the wake byte, a read error or the end of the
    // pipe, and then fails the calls still pending.
    void read_loop() {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            pollfd fds[2] = {{from_browser, POLLIN, 0}, {wake[0], POLLIN, 0}};
            const int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            // The wake byte goes before waiting data, so whatever the browser still sent by then
            // is left unread.
            if (r < 0 || (fds[1].revents & POLLIN)) break;
            const ssize_t n = ::read(from_browser, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            // When the browser closes its end, poll returns and read gives 0, which ends the loop.
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t start = 0;
            // One read can bring several messages and stop inside another. From "A", a zero byte,
            // "B", a zero byte and "Ce", the loop handles A and B and keeps "Ce" in the buffer for
            // the next read.
            for (std::size_t nul; (nul = buffer.find('\0', start)) != std::string::npos; start = nul + 1)
                dispatch(buffer.substr(start, nul - start));
            buffer.erase(0, start);
        }
        // The pipe closed: the browser ended (or is ending). Every waiting call fails now.
        std::string text;
        {
            std::lock_guard lock(mutex);
            // Gives the process up to 40 times 25 ms, about a second, to exit, so that the message
            // can name its exit code or signal.
            for (int i = 0; i < 40 && !reaped; ++i) {
                reap(false);
                if (!reaped) {
                    // The mutex is let go during the sleep so that other threads are not held up,
                    // and taken again afterwards because the guard expects to release it.
                    mutex.unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
                    mutex.lock();
                }
            }
            death = reaped ? "Trinh duyet Chromium da dong (" + exit_text(status) + ")."
                           : "Trinh duyet Chromium da dong ket noi DevTools.";
            dead = true;
            // The callers share ownership of their slots, so clearing the map does not take the
            // error away from them.
            for (auto& [id, slot] : pending) {
                slot->error = death;
                slot->browser_gone = true;
                slot->done = true;
            }
            pending.clear();
            text = death;
        }
        cv.notify_all();
        trace_line("browser ended: " + text);
    }

    // Called from the callers' threads and from the reader as it ends, so the trace function must
    // cope with more than one thread.
    void trace_line(const std::string& line) const {
        if (options.trace) options.trace(line);
    }

    // ---- frames and worlds ----
    PageInfo& info_of(const Page* page) {
        // The caller holds the mutex. The reference outlives the lock, as records are allocated
        // one by one and not erased, but its fields must be read under the lock.
        for (auto& p : pages)
            if (p->page.get() == page) return *p;
        throw BrowserError("Trang khong con ton tai.");
    }

    // Gives a copy that can be used without the lock. The frame may have moved on or gone by the
    // time the copy is used.
    FrameInfo frame_info(const Page* page, const std::string& frame_id) {
        std::lock_guard lock(mutex);
        PageInfo& p = info_of(page);
        auto it = p.frames.find(frame_id);
        if (it == p.frames.end()) throw BrowserError("Khung trang da bi go: " + frame_id);
        return it->second;
    }

    // Gives the frame's query world and makes it on first use. The lock is not held during the two
    // calls, so two threads can both go through the making; the id stored last is kept.
    int isolated_context(const Page* page, const std::string& frame_id, int timeout_ms) {
        {
            std::lock_guard lock(mutex);
            auto it = isolated.find(frame_id);
            if (it != isolated.end()) return it->second;
        }
        const FrameInfo f = frame_info(page, frame_id);
        // An isolated world sees the same DOM but has its own script globals, which keeps the
        // query library apart from the page's scripts.
        const Json created = call("Page.createIsolatedWorld",
                                  {{"frameId", frame_id}, {"worldName", QUERY_WORLD}, {"grantUniveralAccess", true}},
                                  f.session, timeout_ms);
        const int context = created.value("executionContextId", 0);
        const Json installed = call("Runtime.evaluate",
                                    {{"expression", query_library()}, {"contextId", context}, {"returnByValue", true}},
                                    f.session, timeout_ms);
        if (installed.contains("exceptionDetails")) throw BrowserError("Khong nap duoc bo truy van vao trang.");
        std::lock_guard lock(mutex);
        // Stored after the library is in place, so that a failed installation is tried again and
        // not remembered.
        isolated[frame_id] = context;
        return context;
    }

    // After a navigation the new document's context may not have been announced yet, so this waits
    // for it. Here 0 stands for none found.
    int page_context(const Page* page, const std::string& frame_id, int timeout_ms) {
        const FrameInfo f = frame_info(page, frame_id);
        std::unique_lock lock(mutex);
        int found = 0;
        wait_until(lock, Clock::now() + std::chrono::milliseconds(timeout_ms), [&] {
            for (const auto& [id, info] : contexts[f.session])
                if (info.first == frame_id && info.second) found = id;
            return found != 0;
        }, "Chua co ngu canh script cua trang");
        return found;
    }

    // An error's description usually carries the script stack after the message, and only the
    // first line is kept. "Error: x" followed by stack lines gives "Error: x".
    static std::string exception_text(const Json& result) {
        const Json details = result.value("exceptionDetails", Json::object());
        const Json exception = details.value("exception", Json::object());
        std::string text = exception.value("description", details.value("text", std::string("loi script")));
        const std::size_t line = text.find('\n');
        return line == std::string::npos ? text : text.substr(0, line);
    }

    // Runs one operation of the query library in the frame's isolated world. If the world turns
    // out to be gone, it is made again and the operation sent a second time, but no more than
    // twice in all. Each call inside gets the full time-out.
    Json run_query(const Page* page, const std::string& frame_id, const std::string& op, const Json& arg,
                   int timeout_ms) {
        for (int attempt = 0;; ++attempt) {
            const int context = isolated_context(page, frame_id, timeout_ms);
            const FrameInfo f = frame_info(page, frame_id);
            Json result;
            try {
                result = call("Runtime.callFunctionOn",
                              {{"functionDeclaration", QUERY_CALL},
                               {"executionContextId", context},
                               {"arguments", Json::array({{{"value", op}}, {{"value", arg}}})},
                               {"returnByValue", true},
                               {"awaitPromise", true}},
                              f.session, timeout_ms);
            } catch (const TimeoutError&) {
                // These three are caught before the general BrowserError, because making the world
                // again would not help with them.
                throw;
            } catch (const StoppedError&) {
                throw;
            } catch (const BrowserClosedError&) {
                throw;
            } catch (const BrowserError&) {
                // The world went with a navigation: make it again once.
                forget_world(frame_id, context);
                if (attempt > 0) throw;
                continue;
            }
            // The operation itself failed in the page, so this is passed on and not tried again.
            if (result.contains("exceptionDetails")) throw BrowserError(exception_text(result));
            const Json value = result.value("result", Json::object()).value("value", Json());
            // The context answered but reports that the query library is missing from it, which is
            // handled like a lost world.
            if (value.is_object() && value.value("__missing", false)) {
                forget_world(frame_id, context);
                if (attempt > 0) throw BrowserError("Bo truy van khong co trong trang.");
                continue;
            }
            return value;
        }
    }

    // One query operation in several frames, every call sent before any reply
    // is awaited: one round trip for all of them. Each entry holds its value or
    // its own failure; a stop or the browser's end fails the whole.
    struct QueryCall {
        const Page* page;
        std::string frame_id;
        Json arg;
    };
    std::vector<std::pair<Json, std::exception_ptr>> run_queries(const std::vector<QueryCall>& calls,
                                                                 const std::string& op, int timeout_ms) {
        // Works in three steps: send the calls, wait for the replies under one deadline, then put
        // each result at the index of its call.
        check_stop();
        struct Sent {
            int id = 0;
            int context = 0;
            std::shared_ptr<Pending> slot;
        };
        std::vector<std::pair<Json, std::exception_ptr>> out(calls.size());
        std::vector<Sent> sent(calls.size());
        // For giving up the whole batch: takes its slots out of the map so that late replies are
        // ignored.
        const auto forget_sent = [&] {
            std::lock_guard lock(mutex);
            for (const Sent& s : sent)
                if (s.slot) pending.erase(s.id);
        };
        for (std::size_t i = 0; i < calls.size(); ++i) {
            try {
                // A frame without a query world gets one here, and that does wait for replies. The
                // single round trip holds for frames whose world already exists.
                const int context = isolated_context(calls[i].page, calls[i].frame_id, timeout_ms);
                const FrameInfo f = frame_info(calls[i].page, calls[i].frame_id);
                Json message = {{"method", "Runtime.callFunctionOn"},
                                {"params",
                                 {{"functionDeclaration", QUERY_CALL},
                                  {"executionContextId", context},
                                  {"arguments", Json::array({{{"value", op}}, {{"value", calls[i].arg}}})},
                                  {"returnByValue", true},
                                  {"awaitPromise", true}}}};
                auto slot = std::make_shared<Pending>();
                const int id = register_pending(slot);
                message["id"] = id;
                if (!f.session.empty()) message["sessionId"] = f.session;
                // Noted before the write, so that forget_sent also covers a call whose write
                // fails.
                sent[i] = {id, context, slot};
                write_message(message);
            } catch (const StoppedError&) {
                forget_sent();
                throw;
            } catch (const BrowserClosedError&) {
                forget_sent();
                std::unique_lock lock(mutex);
                // As in call(), the reader gets up to two seconds to find out how the browser
                // ended, which makes for a better message.
                cv.wait_for(lock, std::chrono::seconds(2), [&] { return dead; });
                if (dead) throw BrowserClosedError(death);
                throw;
            } catch (const std::exception&) {
                // Just this entry fails, for example because its frame is gone. Its slot stays
                // null, and the later steps pass over it.
                out[i].second = std::current_exception();
            }
        }
        {
            std::unique_lock lock(mutex);
            try {
                // One deadline serves the whole batch: with 1000 ms and five frames the wait is
                // still 1000 ms, not 5000.
                wait_until(lock, Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 1)), [&] {
                    for (const Sent& s : sent)
                        if (s.slot && !s.slot->done) return false;
                    return true;
                }, "Runtime.callFunctionOn: qua thoi gian " + std::to_string(timeout_ms) + " ms");
            } catch (const TimeoutError&) {
                // The calls still unanswered fail alone, as each would have on its own.
                for (std::size_t i = 0; i < sent.size(); ++i)
                    if (sent[i].slot && !sent[i].slot->done) {
                        pending.erase(sent[i].id);
                        out[i].second = std::current_exception();
                        // A null slot tells the last loop that this entry already has its outcome.
                        sent[i].slot.reset();
                    }
            } catch (...) {
                for (const Sent& s : sent)
                    if (s.slot) pending.erase(s.id);
                throw;
            }
        }
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (!sent[i].slot) continue;
            const Pending& reply = *sent[i].slot;
            if (reply.browser_gone) throw BrowserClosedError(reply.error);
            // An error reply is taken for a lost world, as in run_query, while an exception thrown
            // by the operation is final.
            bool again = !reply.error.empty();
            if (!again) {
                if (reply.result.contains("exceptionDetails")) {
                    out[i].second = std::make_exception_ptr(BrowserError(exception_text(reply.result)));
                    continue;
                }
                const Json value = reply.result.value("result", Json::object()).value("value", Json());
                again = value.is_object() && value.value("__missing", false);
                if (!again) out[i].first = value;
            }
            if (!again) continue;
            // The world went with a navigation: that frame is asked again on its own.
            forget_world(calls[i].frame_id, sent[i].context);
            try {
                // This starts with a fresh time-out, so the batch as a whole can take longer than
                // `timeout_ms`.
                out[i].first = run_query(calls[i].page, calls[i].frame_id, op, calls[i].arg, timeout_ms);
            } catch (const StoppedError&) {
                throw;
            } catch (const BrowserClosedError&) {
                throw;
            } catch (const std::exception&) {
                out[i].second = std::current_exception();
            }
        }
        return out;
    }

    // A page context a call found gone (a navigation destroyed it before its event came).
    void forget_context(const std::string& session, int context) {
        std::lock_guard lock(mutex);
        contexts[session].erase(context);
    }

    void forget_world(const std::string& frame_id, int context) {
        std::lock_guard lock(mutex);
        auto it = isolated.find(frame_id);
        // Another thread may have stored a new world since the failed call, and that one must
        // stay.
        if (it != isolated.end() && it->second == context) isolated.erase(it);
    }

    // Set by launch() before the reader starts, because on_attached passes it to the Page objects
    // it creates.
    Browser* owner = nullptr;
};

// ---------------------------------------------------------------- launch

fs::path find_chromium() {
    // A forced path that cannot be run is an error and does not fall back to PATH, so a mistyped
    // value does not quietly start another browser. Without it, PATH is searched in full for
    // "chromium" first and then for "chromium-browser".
    if (const char* forced = std::getenv("MORAVEL_CHROMIUM"); forced && *forced) {
        const fs::path p(forced);
        if (::access(p.c_str(), X_OK) == 0) return p;
        throw BrowserError("MORAVEL_CHROMIUM khong tro toi chuong trinh chay duoc: " + p.string());
    }
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (const char* name : {"chromium", "chromium-browser"}) {
        std::size_t start = 0;
        while (start <= dirs.size()) {
            const std::size_t colon = dirs.find(':', start);
            const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            // Empty entries are skipped: "a::b" yields "a", an empty text and "b", and a shell
            // would read the empty one as the current directory.
            if (!dir.empty()) {
                const fs::path candidate = fs::path(dir) / name;
                if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            }
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    throw BrowserError("Khong tim thay Chromium (dat MORAVEL_CHROMIUM hoac cai goi chromium).");
}

// The order matters: the profile and the pipes, then the process, then the reader thread, and only
// then the first calls, which depend on the reader for their replies. If a step throws, the
// Browser object goes with it and its destructor removes the profile.
std::unique_ptr<Browser> Browser::launch(const LaunchOptions& options) {
    std::unique_ptr<Browser> browser(new Browser());
    browser->state_ = std::make_unique<State>();
    State& s = *browser->state_;
    s.owner = browser.get();
    s.options = options;
    const fs::path program = options.executable.empty() ? find_chromium() : options.executable;

    // mkdtemp writes the real name over the X characters in place, so `templ` holds the new path
    // afterwards. Each launch gets a fresh profile.
    std::string templ = (fs::temp_directory_path() / "moravel-chromium-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw BrowserError("Khong tao duoc thu muc ho so trinh duyet.");
    s.profile = templ;
    ::chmod(s.profile.c_str(), 0700);
    s.downloads = s.profile / "downloads";
    fs::create_directories(s.downloads);

    // With --remote-debugging-pipe Chromium reads commands from descriptor 3 and writes replies to
    // descriptor 4, which the spawn actions below put in place.
    std::vector<std::string> args = {program.string(),
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + s.profile.string(),
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-default-apps",
                                     "--disable-extensions",
                                     "--disable-sync",
                                     "--disable-popup-blocking",
                                     "--disable-dev-shm-usage",
                                     "--disable-features=Translate,MediaRouter,OptimizationHints",
                                     "--password-store=basic",
                                     "--use-mock-keychain",
                                     "--window-size=" + std::to_string(options.window_width) + "," +
                                         std::to_string(options.window_height)};
    if (options.headless) args.push_back("--headless=new");
    if (::geteuid() == 0) {
        // Chromium refuses its sandbox as root; the trade is logged.
        args.push_back("--no-sandbox");
        s.trace_line("running as root: Chromium started with --no-sandbox");
    }
    args.push_back("about:blank");

    int to_child[2], from_child[2];
    // The close-on-exec flag keeps these ends out of other programs this process starts. The
    // copies that the spawn actions place on 3 and 4 do not carry the flag, so Chromium keeps
    // them.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0 || ::pipe2(s.wake, O_CLOEXEC) != 0)
        throw BrowserError("Khong tao duoc ong noi toi trinh duyet.");
    // The child's ends above fd 4, so that placing them on 3 and 4 never overwrites one with the other.
    for (int* fd : {&to_child[0], &from_child[1]}) {
        // Takes the lowest free number from 10 up, so an end that sat on 4 may move to 10.
        const int high = ::fcntl(*fd, F_DUPFD_CLOEXEC, 10);
        ::close(*fd);
        *fd = high;
    }
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must not change until the process is
    // spawned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // posix_spawn: no copy of this process's memory, so no other thread waits on the start.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ::posix_spawn_file_actions_adddup2(&actions, to_child[0], 3);
    ::posix_spawn_file_actions_adddup2(&actions, from_child[1], 4);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    ::posix_spawnattr_init(&attr);
    // Ignored signals and the signal mask pass on to a new program. This process ignores SIGPIPE
    // after its first launch, so the child is set back to the default action and an empty mask.
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // The child leads a process group of its own, which lets close() reach the browser and its
    // children with one signal to the negative pid.
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number and does not set errno, hence strerror(spawned).
    if (spawned != 0) {
        for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
        throw BrowserError("Khong khoi dong duoc Chromium: " + std::string(std::strerror(spawned)));
    }
    ::setpgid(pid, pid);
    s.pid = pid;
    ::close(to_child[0]);
    ::close(from_child[1]);
    // Only this side's ends are kept. If the child's write end were still open here, the reader
    // would not see the end of the pipe when the browser exits.
    s.to_browser = to_child[1];
    s.from_browser = from_child[0];
    ::signal(SIGPIPE, SIG_IGN);
    s.trace_line("started " + program.string() + " pid " + std::to_string(pid) + (options.headless ? " headless" : ""));
    // The thread refers to the State object, which therefore has to outlive it; close() joins the
    // thread before the state is destroyed.
    s.reader = std::thread([&s] { s.read_loop(); });

    try {
        const int limit = static_cast<int>(options.start_limit.count());
        // An empty session id addresses the browser itself. The attach events that follow from
        // this call are what fills State::pages.
        s.call("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, "",
               limit);
        // "allowAndName" stores each file under its guid, which is why expect_download returns the
        // guid path together with the suggested name.
        s.call("Browser.setDownloadBehavior",
               {{"behavior", "allowAndName"}, {"downloadPath", s.downloads.string()}, {"eventsEnabled", true}}, "",
               limit);
        std::unique_lock lock(s.mutex);
        try {
            s.wait_until(lock, Clock::now() + std::chrono::milliseconds(3000), [&] {
                for (auto& p : s.pages)
                    if (!p->closed && !p->main_frame.empty()) return true;
                return false;
            }, "no first page");
        } catch (const TimeoutError&) {
            // A first tab still without its document after this long is left behind:
            // it would come into the list later and pass for a tab the site opened.
            std::vector<std::string> stale;
            for (auto& p : s.pages)
                if (!p->closed && p->main_frame.empty()) {
                    // Marked at once, so that pages() leaves the tab out without waiting for its
                    // detach event.
                    p->closed = true;
                    stale.push_back(p->target_id);
                }
            // new_page and send_async take the mutex themselves.
            lock.unlock();
            browser->new_page(limit);
            for (const std::string& target : stale) s.send_async("Target.closeTarget", {{"targetId", target}}, "");
        }
    } catch (...) {
        browser->close();
        throw;
    }
    return browser;
}

Browser::~Browser() { close(); }

void Browser::close() {
    // Asks the browser to end, kills what is left, joins the reader, fails the open calls, closes
    // the descriptors and deletes the profile. A second call finds pid -1, no thread and an empty
    // profile path, and passes over those steps.
    if (!state_) return;
    State& s = *state_;
    if (s.pid > 0) {
        // After a requested stop the polite Browser.close and its wait of up to two seconds are
        // left out.
        const bool stopping = s.options.stop && s.options.stop->load();
        bool ended;
        {
            std::lock_guard lock(s.mutex);
            ended = s.dead;
        }
        if (!ended && !stopping) {
            s.send_async("Browser.close", Json::object(), "");
            std::unique_lock lock(s.mutex);
            s.cv.wait_for(lock, std::chrono::milliseconds(2000), [&] { return s.dead; });
        }
        {
            std::lock_guard lock(s.mutex);
            s.reap(false);
        }
        // The whole group, and any helper that left it: everything goes with the browser.
        const std::vector<int> helpers = descendants(s.pid);
        ::kill(-s.pid, SIGKILL);
        // The list was taken before the group was killed: orphaned processes get a new parent, and
        // a walk from the browser's pid would no longer find them.
        for (int helper : helpers) ::kill(helper, SIGKILL);
        {
            std::lock_guard lock(s.mutex);
            // Once the process is reaped its pid may belong to another one, so it is signalled
            // only before that.
            if (!s.reaped) ::kill(s.pid, SIGKILL);
            s.reap(true);
        }
        ::kill(-s.pid, SIGKILL);
        // Gives the helpers up to 100 times 10 ms to disappear, since a process still running
        // could write into the profile while it is deleted.
        for (int i = 0; i < 100 && any_alive(helpers); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        s.trace_line("browser process group " + std::to_string(s.pid) + " ended");
    }
    if (s.reader.joinable()) {
        const char byte = 1;
        // If the reader has already ended, the byte is simply left in the pipe. The mutex must be
        // free here, because the reader takes it on its way out and the join would otherwise hang.
        [[maybe_unused]] const ssize_t w = ::write(s.wake[1], &byte, 1);
        s.reader.join();
    }
    {
        std::lock_guard lock(s.mutex);
        // Applies when no reader thread was started, as after an early failure of launch(); a
        // reader that ran has set these itself.
        if (!s.dead) {
            s.dead = true;
            s.death = "Trinh duyet Chromium da dong.";
        }
        for (auto& [id, slot] : s.pending) {
            slot->error = s.death;
            slot->browser_gone = true;
            slot->done = true;
        }
        s.pending.clear();
    }
    s.cv.notify_all();
    // Closed after the join, so that the reader cannot poll a closed descriptor or one whose
    // number was reused.
    for (int* fd : {&s.to_browser, &s.from_browser, &s.wake[0], &s.wake[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    if (!s.profile.empty()) {
        // With an error code remove_all reports failure without throwing, which suits a method
        // that the destructor calls.
        std::error_code ec;
        fs::remove_all(s.profile, ec);
        s.profile.clear();
    }
    s.pid = -1;
}

bool Browser::alive() const {
    // Turns false when the reader has dealt with the closed pipe, which can be a moment after the
    // process ended.
    std::lock_guard lock(state_->mutex);
    return !state_->dead;
}
int Browser::pid() const { return state_->pid; }
const fs::path& Browser::profile_dir() const { return state_->profile; }

// Lists open tabs that have a document, in the order they attached. The pointers stay valid while
// the Browser object exists, even after their tab closes.
std::vector<Page*> Browser::pages() {
    std::lock_guard lock(state_->mutex);
    std::vector<Page*> out;
    for (auto& p : state_->pages)
        if (!p->closed && !p->main_frame.empty()) out.push_back(p->page.get());
    return out;
}

Page* Browser::new_page(int timeout_ms) {
    const Json created = state_->call("Target.createTarget", {{"url", "about:blank"}}, "", timeout_ms);
    const std::string target = created.value("targetId", "");
    std::unique_lock lock(state_->mutex);
    Page* found = nullptr;
    // The reply carries just the target id; the page record comes from the attach event and the
    // frame tree, which may arrive later. This wait has its own deadline, so the method can take
    // up to twice `timeout_ms`.
    state_->wait_until(lock, Clock::now() + std::chrono::milliseconds(timeout_ms), [&] {
        for (auto& p : state_->pages)
            if (p->target_id == target && !p->main_frame.empty()) found = p->page.get();
        return found != nullptr;
    }, "Target.createTarget: trang moi chua san sang");
    return found;
}

Json Browser::call(const std::string& method, const Json& params, const std::string& session, int timeout_ms) {
    return state_->call(method, params, session, timeout_ms);
}

void Browser::trace(const std::string& line) const { state_->trace_line(line); }
void Browser::check_stop() const { state_->check_stop(); }

// ---------------------------------------------------------------- page

std::string Page::url() const {
    // Answered from the recorded events, without asking the browser. It is empty while the main
    // frame is unknown.
    std::lock_guard lock(browser_->state_->mutex);
    PageInfo& p = browser_->state_->info_of(this);
    auto it = p.frames.find(p.main_frame);
    return it == p.frames.end() ? std::string() : it->second.url;
}

bool Page::closed() const {
    std::lock_guard lock(browser_->state_->mutex);
    // A dead browser sends no detach events, so its end counts as closed for each page.
    return browser_->state_->info_of(this).closed || browser_->state_->dead;
}

Frame Page::main_frame() const {
    std::lock_guard lock(browser_->state_->mutex);
    PageInfo& p = browser_->state_->info_of(this);
    if (p.main_frame.empty()) throw BrowserError("Trang chua co tai lieu.");
    return Frame(const_cast<Page*>(this), p.main_frame);
}

std::vector<Frame> Page::frames() const {
    std::lock_guard lock(browser_->state_->mutex);
    PageInfo& p = browser_->state_->info_of(this);
    // The pointers lead into the frame map and are good while the lock is held.
    std::vector<const FrameInfo*> list;
    for (const auto& [id, f] : p.frames) list.push_back(&f);
    // Depth first from the main frame, siblings in the order they attached.
    std::vector<Frame> out;
    // Collects the children of one parent, sorts them and goes down into each before the next. If
    // M has A (order 1) and B (order 2), and A has C (order 3), the result is M, A, C, B.
    std::function<void(const std::string&)> walk = [&](const std::string& parent) {
        std::vector<const FrameInfo*> children;
        for (const FrameInfo* f : list)
            if (f->parent == parent && f->id != p.main_frame) children.push_back(f);
        std::sort(children.begin(), children.end(), [](auto* a, auto* b) { return a->order < b->order; });
        for (const FrameInfo* f : children) {
            out.emplace_back(const_cast<Page*>(this), f->id);
            walk(f->id);
        }
    };
    if (!p.main_frame.empty()) {
        out.emplace_back(const_cast<Page*>(this), p.main_frame);
        walk(p.main_frame);
    }
    return out;
}

std::string Page::title(int timeout_ms) const {
    // Read in the page's own script context. A result that is not a string gives an empty title.
    const Json t = main_frame().evaluate_in_page("function() { return document.title; }", nullptr, timeout_ms);
    return t.is_string() ? t.get<std::string>() : std::string();
}

std::string Page::content(int timeout_ms) const {
    const Json v = browser_->state_->run_query(this, main_frame().id(), "content", nullptr, timeout_ms);
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::string Page::screenshot_png(int timeout_ms) const {
    Browser::State& s = *browser_->state_;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const auto left = [&] {
        // Steps share one deadline, but a step gets at least 200 ms even after it has passed, so
        // the method can overrun its time-out a little.
        return std::max(200, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    // A capture asked for while a navigation is under way is never answered: wait for the document first.
    for (int attempt = 0;; ++attempt) {
        {
            std::unique_lock lock(s.mutex);
            PageInfo& p = s.info_of(this);
            try {
                // A page that keeps loading is captured anyway after 10 seconds at most: the
                // time-out is swallowed on purpose.
                s.wait_until(lock, Clock::now() + std::chrono::milliseconds(std::min(left(), 10000)),
                             [&] { return !p.loading; }, "loading");
            } catch (const TimeoutError&) {
            }
        }
        const Json metrics = s.call("Page.getLayoutMetrics", Json::object(), session_id_, left());
        // The clip is given in CSS pixels, which cssContentSize provides. The other field is the
        // fallback when that one is absent.
        const Json size = metrics.value("cssContentSize", metrics.value("contentSize", Json::object()));
        // An empty page can report a size of zero, so the clip is kept at 1 by 1 or more.
        const double width = std::max(1.0, size.value("width", 800.0));
        const double height = std::max(1.0, size.value("height", 600.0));
        // The first capture gets half of the time left so that a second remains possible: of 10000
        // ms it may use 5000. With less than 2000 ms left there is one capture with all of it.
        const bool last = attempt > 0 || left() < 2000;
        try {
            const Json shot = s.call("Page.captureScreenshot",
                                     {{"format", "png"},
                                      {"captureBeyondViewport", true},
                                      {"clip", {{"x", 0}, {"y", 0}, {"width", width}, {"height", height}, {"scale", 1}}}},
                                     session_id_, last ? left() : std::max(200, left() / 2));
            return decode_base64(shot.value("data", ""));
        } catch (const TimeoutError&) {
            if (last) throw;
        } catch (const StoppedError&) {
            throw;
        } catch (const BrowserClosedError&) {
            throw;
        } catch (const BrowserError& error) {
            // A navigation swapped the page's renderer between the look and the capture: look again.
            if (last || std::string_view(error.what()).find("Not attached to an active page") == std::string_view::npos)
                throw;
        }
    }
}

void Page::wait_for_load_state(const std::string& state, int timeout_ms) {
    Browser::State& s = *browser_->state_;
    // A name other than these two waits for "load". The protocol spells the events differently
    // from the names callers pass.
    const std::string event = state == "domcontentloaded" ? "DOMContentLoaded" : state == "networkidle" ? "networkIdle" : "load";
    std::unique_lock lock(s.mutex);
    PageInfo& p = s.info_of(this);
    s.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeout_ms),
                 [&] { return p.lifecycle[p.loader].count(event) > 0; },
                 "Cho trang '" + state + "' qua thoi gian " + std::to_string(timeout_ms) + " ms");
}

void Page::go_to(const std::string& url, int timeout_ms, const std::string& state) {
    Browser::State& s = *browser_->state_;
    s.trace_line("goto " + url);
    // Fixed before the command, so that the navigation and the wait for the state share one
    // time-out.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const Json result = s.call("Page.navigate", {{"url", url}}, session_id_, timeout_ms);
    if (!result.value("errorText", "").empty()) throw BrowserError("Khong mo duoc " + url + ": " + result.value("errorText", ""));
    const std::string loader = result.value("loaderId", "");
    if (loader.empty()) return;  // same document
    const std::string event = state == "domcontentloaded" ? "DOMContentLoaded" : state == "networkidle" ? "networkIdle" : "load";
    std::unique_lock lock(s.mutex);
    PageInfo& p = s.info_of(this);
    // The loader id from the reply names the new document, so events of the one being left do not
    // count. Events that arrived before the reply are already recorded and do.
    s.wait_until(lock, deadline, [&] { return p.lifecycle[loader].count(event) > 0; },
                 "Mo trang qua thoi gian " + std::to_string(timeout_ms) + " ms: " + url);
}

void Page::reload(int timeout_ms, const std::string& state) {
    Browser::State& s = *browser_->state_;
    s.trace_line("reload");
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::uint64_t before;
    {
        std::lock_guard lock(s.mutex);
        // The reload command gives no loader id to wait for, so a higher count is the sign of a
        // new document. It has to be read before the command, because "init" can arrive ahead of
        // the reply.
        before = s.info_of(this).navigations;
    }
    s.call("Page.reload", Json::object(), session_id_, timeout_ms);
    const std::string event = state == "domcontentloaded" ? "DOMContentLoaded" : state == "networkidle" ? "networkIdle" : "load";
    std::unique_lock lock(s.mutex);
    PageInfo& p = s.info_of(this);
    s.wait_until(lock, deadline, [&] { return p.navigations > before && p.lifecycle[p.loader].count(event) > 0; },
                 "Tai lai trang qua thoi gian " + std::to_string(timeout_ms) + " ms");
}

void Page::press_key(const std::string& key, int timeout_ms) {
    Browser::State& s = *browser_->state_;
    s.trace_line("press " + key);
    // The one key combination supported. The "selectAll" command makes the browser select the
    // text, and `modifiers` 2 means that Ctrl is held. The keys are released in reverse order, as
    // on a keyboard.
    if (key == "Control+A") {
        s.call("Input.dispatchKeyEvent", {{"type", "rawKeyDown"}, {"key", "Control"}, {"code", "ControlLeft"},
                                          {"windowsVirtualKeyCode", 17}, {"modifiers", 2}}, session_id_, timeout_ms);
        s.call("Input.dispatchKeyEvent", {{"type", "rawKeyDown"}, {"key", "a"}, {"code", "KeyA"}, {"windowsVirtualKeyCode", 65},
                                          {"modifiers", 2}, {"commands", Json::array({"selectAll"})}}, session_id_, timeout_ms);
        s.call("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", "a"}, {"code", "KeyA"}, {"windowsVirtualKeyCode", 65},
                                          {"modifiers", 2}}, session_id_, timeout_ms);
        s.call("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", "Control"}, {"code", "ControlLeft"},
                                          {"windowsVirtualKeyCode", 17}}, session_id_, timeout_ms);
        return;
    }
    const KeyInfo k = key_info(key);
    // A keyDown with text also types the character, while rawKeyDown reports just the key.
    Json down = {{"type", k.text.empty() ? "rawKeyDown" : "keyDown"}, {"key", k.key}, {"code", k.code},
                 {"windowsVirtualKeyCode", k.vk}, {"nativeVirtualKeyCode", k.vk}};
    if (!k.text.empty()) {
        down["text"] = k.text;
        down["unmodifiedText"] = k.text;
    }
    s.call("Input.dispatchKeyEvent", down, session_id_, timeout_ms);
    s.call("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", k.key}, {"code", k.code}, {"windowsVirtualKeyCode", k.vk},
                                      {"nativeVirtualKeyCode", k.vk}}, session_id_, timeout_ms);
}

void Page::mouse_click(double x, double y, int timeout_ms) {
    Browser::State& s = *browser_->state_;
    // The pointer is moved first, so that the page sees it arrive at the spot before the button
    // goes down, as with a real mouse. The coordinates are relative to the page's viewport.
    s.call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}}, session_id_, timeout_ms);
    s.call("Input.dispatchMouseEvent", {{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1},
                                        {"clickCount", 1}}, session_id_, timeout_ms);
    s.call("Input.dispatchMouseEvent", {{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"},
                                        {"buttons", 0}, {"clickCount", 1}}, session_id_, timeout_ms);
}

Page::Download Page::expect_download(const std::function<void()>& action, int timeout_ms, int stall_ms) {
    Browser::State& s = *browser_->state_;
    std::size_t before;
    {
        std::lock_guard lock(s.mutex);
        // Downloads already recorded are told apart by this count, so it must be taken before the
        // action runs.
        before = s.downloads_seen.size();
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Runs without the lock, since an action such as a click makes calls of its own.
    action();
    std::unique_lock lock(s.mutex);
    // The time-out covers the action and the start of the download, not the transfer.
    s.wait_until(lock, deadline, [&] { return s.downloads_seen.size() > before; }, "Khong co tai xuong nao bat dau");
    // An index is kept and not a reference, because another download starting during a wait can
    // move the list in memory.
    const std::size_t index = before;
    const std::string guid = s.downloads_seen[index].guid;
    // No limit on a download that keeps moving; one that stops receiving is cancelled.
    const auto stall = std::chrono::milliseconds(std::max(stall_ms, 1));
    for (;;) {
        // Each round waits until the download ends or moves. With a stall limit of 30 s and the
        // last movement at second 10 the limit is 40; bytes at second 12 make it 42, so the wait
        // returns and the next round uses 42.
        const auto quiet_until = s.downloads_seen[index].changed + stall;
        try {
            s.wait_until(lock, quiet_until,
                         [&] { return s.downloads_seen[index].state != "inProgress" || s.downloads_seen[index].changed + stall > quiet_until; },
                         "stall");
        } catch (const TimeoutError&) {
            // The cancel command goes through call(), which locks the mutex itself.
            lock.unlock();
            try {
                s.call("Browser.cancelDownload", {{"guid", guid}}, "", 5000);
            } catch (const BrowserError&) {
            }
            throw TimeoutError("Tai xuong khong nhan them byte nao trong " + std::to_string(stall_ms / 1000) +
                               " giay: " + s.downloads_seen[index].name);
        }
        if (s.downloads_seen[index].state != "inProgress") break;
    }
    const DownloadInfo d = s.downloads_seen[index];
    if (d.state != "completed") throw BrowserError("Tai xuong bi huy: " + d.name);
    // The file lies inside the browser's profile, which close() deletes, so the caller has to move
    // or copy it before then.
    return {d.name, s.downloads / d.guid};
}

std::string Page::Response::header(std::string_view name) const {
    // Names match without regard to case. A repeated header gives its last value and a missing one
    // an empty text.
    std::string found;
    for (const auto& [key, value] : headers)
        if (to_lower_ascii(key) == to_lower_ascii(name)) found = value;
    return found;
}

Page::Response Page::wait_for_response(const std::function<bool(const std::string&, const std::string&)>& accept,
                                       int timeout_ms) {
    Browser::State& s = *browser_->state_;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    bool on;
    std::uint64_t start;
    {
        std::lock_guard lock(s.mutex);
        PageInfo& p = s.info_of(this);
        on = p.network_on;
        // Responses whose headers came before this point are passed over, even if their body
        // finishes later.
        start = p.response_seq;
    }
    if (!on) {
        // Bodies of up to 256 MB stay in the browser until they are read.
        s.call("Network.enable", {{"maxTotalBufferSize", 512 * 1024 * 1024}, {"maxResourceBufferSize", 256 * 1024 * 1024}},
               session_id_, timeout_ms);
        std::lock_guard lock(s.mutex);
        // Set after the command has succeeded, so that a failed one is sent again by the next
        // caller.
        s.info_of(this).network_on = true;
    }
    ResponseInfo found;
    {
        std::unique_lock lock(s.mutex);
        PageInfo& p = s.info_of(this);
        // `accept` runs with the state mutex held and may see the same response several times. It
        // must be quick and must not call back into the browser.
        s.wait_until(lock, deadline, [&] {
            for (const ResponseInfo& r : p.responses)
                if (r.seq > start && r.finished && !r.failed && accept(r.url, r.content_type)) {
                    // Copied, because the list may be trimmed as soon as the lock is released.
                    found = r;
                    return true;
                }
            return false;
        }, "Khong co response PDF trong " + std::to_string(timeout_ms / 1000) + " giay");
    }
    // Asked on the session that reported the response, which may be that of an out-of-process
    // frame. At least a second is allowed for it, even when the deadline is near.
    const Json body = s.call("Network.getResponseBody", {{"requestId", found.request_id}}, found.session,
                             std::max(1000, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 deadline - Clock::now()).count())));
    Response out{found.url, found.status, found.headers, {}};
    // The protocol marks binary bodies as base64; text comes as it is.
    out.body = body.value("base64Encoded", false) ? decode_base64(body.value("body", "")) : body.value("body", "");
    return out;
}

std::string Page::cookie_header_for(const std::string& url, int timeout_ms) {
    // The browser picks the cookies that apply to this URL, including HttpOnly ones that page
    // scripts cannot read. Two cookies give "a=1; b=2", none an empty text.
    const Json result = browser_->state_->call("Network.getCookies", {{"urls", Json::array({url})}}, session_id_, timeout_ms);
    std::string header;
    for (const Json& c : result.value("cookies", Json::array())) {
        if (!header.empty()) header += "; ";
        header += c.value("name", "") + "=" + c.value("value", "");
    }
    return header;
}

void Page::close() {
    // closed() turns true when the detach event has been handled, which may be after this returns.
    browser_->state_->call("Target.closeTarget", {{"targetId", target_id_}}, "", 5000);
}

// ---------------------------------------------------------------- frame

std::string Frame::url() const {
    // Throws when the frame has been removed, unlike Page::url, which gives an empty text without
    // a main frame.
    return page_->browser_->state_->frame_info(page_, id_).url;
}

bool Frame::is_main() const {
    std::lock_guard lock(page_->browser_->state_->mutex);
    return page_->browser_->state_->info_of(page_).main_frame == id_;
}

// A Locator holds a description and not an element, so each operation searches again and it stays
// usable when the page redraws. Index -1 means that no particular match is chosen yet.
Locator Frame::locator(const Json& query) const { return Locator(page_, id_, Json{{"q", query}, {"index", -1}}); }

Json Frame::run(const std::string& operation, const Json& argument, int timeout_ms) const {
    return page_->browser_->state_->run_query(page_, id_, operation, argument, timeout_ms);
}

// Runs in the page's own script context and so sees the page's variables, which run() does not.
// The argument and the result travel as JSON, and a promise is awaited.
Json Frame::evaluate_in_page(const std::string& function_declaration, const Json& argument, int timeout_ms) const {
    Browser::State& s = *page_->browser_->state_;
    for (int attempt = 0;; ++attempt) {
        const int context = s.page_context(page_, id_, timeout_ms);
        const FrameInfo f = s.frame_info(page_, id_);
        Json result;
        try {
            result = s.call("Runtime.callFunctionOn",
                            {{"functionDeclaration", function_declaration},
                             {"executionContextId", context},
                             {"arguments", Json::array({{{"value", argument}}})},
                             {"returnByValue", true},
                             {"awaitPromise", true}},
                            f.session, timeout_ms);
        } catch (const TimeoutError&) {
            throw;
        } catch (const StoppedError&) {
            throw;
        } catch (const BrowserClosedError&) {
            throw;
        } catch (const BrowserError&) {
            // The context went with a navigation whose event had not come yet:
            // once more, in the context of the page that replaced it.
            if (attempt > 0) throw;
            // Without this, page_context could find the same lost context again on the second
            // attempt.
            s.forget_context(f.session, context);
            continue;
        }
        if (result.contains("exceptionDetails")) throw BrowserError(Browser::State::exception_text(result));
        return result.value("result", Json::object()).value("value", Json());
    }
}

// ---------------------------------------------------------------- locator

std::string Locator::describe() const {
    // Builds the short text used in trace lines and error messages: kind "text", query "OK" and
    // index 2 give "text=OK #2".
    std::string out;
    const Json* spec = &spec_;
    const Json& q = (*spec)["q"];
    out = q.value("kind", "") + "=" + q.value("query", "");
    if (!q.value("name", "").empty()) out += " name=" + q.value("name", "");
    if (!q.value("pattern", "").empty()) out += " /" + q.value("pattern", "") + "/";
    if (spec_.value("index", -1) >= 0) out += " #" + std::to_string(spec_.value("index", -1));
    return out;
}

// The common path of the element operations. It adds the description of the element, so that
// finding it and acting on it happen within one call in the page. An argument that is not an
// object is dropped here, which is why run() wraps plain values first.
Json Locator::element_call(const std::string& operation, const Json& argument, int timeout_ms) const {
    Json arg = argument.is_object() ? argument : Json::object();
    arg["spec"] = spec_;
    return page_->browser_->state_->run_query(page_, frame_id_, operation, arg, timeout_ms);
}

int Locator::count(int timeout_ms) const { return element_call("count", nullptr, timeout_ms).get<int>(); }

Locator Locator::nth(int index) const {
    Json spec = spec_;
    spec["index"] = index;
    return Locator(page_, frame_id_, spec);
}

Locator Locator::locator(const Json& query) const {
    // The search is limited to one element: if no index was chosen, -1 becomes 0 and the first
    // match is the scope.
    return Locator(page_, frame_id_, Json{{"q", query}, {"index", -1}, {"scope", nth(std::max(0, spec_.value("index", -1))).spec()}});
}

bool Locator::is_visible(int timeout_ms) const {
    try {
        // Asks once and does not wait. A query that fails counts as not visible, while a stop or
        // the end of the browser is passed on.
        return element_call("visible", nullptr, timeout_ms).get<bool>();
    } catch (const StoppedError&) {
        throw;
    } catch (const BrowserClosedError&) {
        throw;
    } catch (const BrowserError&) {
        return false;
    }
}

std::optional<Locator> Locator::first_visible(int timeout_ms) const {
    // A failed query throws here, whereas last_visible turns it into an empty result.
    const int index = element_call("firstVisible", nullptr, timeout_ms).get<int>();
    if (index < 0) return std::nullopt;
    return nth(index);
}

std::vector<VisibleMatch> Locator::first_visible_each(const std::vector<Locator>& queries, int timeout_ms) {
    std::vector<VisibleMatch> out(queries.size());
    if (queries.empty()) return out;
    std::vector<Browser::State::QueryCall> calls;
    calls.reserve(queries.size());
    for (const Locator& q : queries) calls.push_back({q.page_, q.frame_id_, Json{{"spec", q.spec_}}});
    // The state of the first locator's browser serves the whole batch, so the locators must belong
    // to one browser. They may lie in different frames and pages.
    const auto replies = queries.front().page_->browser_->state_->run_queries(calls, "firstVisible", timeout_ms);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        out[i].failure = replies[i].second;
        if (out[i].failure) continue;
        const Json& index = replies[i].first;
        // Tested here so that an unexpected answer fails this entry and does not throw away the
        // others.
        if (!index.is_number_integer()) {
            out[i].failure = std::make_exception_ptr(BrowserError("firstVisible: " + index.dump()));
            continue;
        }
        if (index.get<int>() >= 0) out[i].match = queries[i].nth(index.get<int>());
    }
    return out;
}

std::optional<Locator> Locator::last_visible(int timeout_ms) const {
    try {
        const int index = element_call("lastVisible", nullptr, timeout_ms).get<int>();
        if (index < 0) return std::nullopt;
        return nth(index);
    } catch (const StoppedError&) {
        throw;
    } catch (const BrowserClosedError&) {
        throw;
    } catch (const BrowserError&) {
        return std::nullopt;
    }
}

namespace {

// Polls an element check until it answers "ok" or the time is up.
template <class Check>
Json poll_element(Browser& browser, int timeout_ms, const std::string& what, Check check) {
    // `check` gets the milliseconds left and answers with a text or with an object that has a
    // "state". A state other than "ok" is kept and shown if the time runs out.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string last = "no answer";
    for (;;) {
        browser.check_stop();
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        // Tested before the check, so with a time-out of 0 the element is not looked at.
        if (left <= 0) throw TimeoutError(what + ": qua thoi gian " + std::to_string(timeout_ms) + " ms (" + last + ")");
        Json answer;
        try {
            answer = check(std::max(left, 50));
        } catch (const TimeoutError&) {
            // Replaces the protocol's own time-out text with one that names the element and the
            // last state seen.
            throw TimeoutError(what + ": qua thoi gian " + std::to_string(timeout_ms) + " ms (" + last + ")");
        }
        const std::string state = answer.is_object() ? answer.value("state", "") : answer.is_string() ? answer.get<std::string>() : "";
        // Returned whole, because click() also reads the coordinates from it.
        if (state == "ok") return answer;
        last = state;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 50)));
    }
}

}  // namespace

void Locator::wait_visible(int timeout_ms) const {
    poll_element(page_->browser(), timeout_ms, "Cho hien " + describe(), [&](int left) {
        // Only an answer of "not visible" is polled again; a query that fails ends the wait with
        // its error.
        return Json(element_call("visible", nullptr, left).get<bool>() ? "ok" : "not visible");
    });
}

void Locator::scroll_into_view(int timeout_ms) const {
    poll_element(page_->browser(), timeout_ms, "Cuon toi " + describe(), [&](int left) {
        try {
            return element_call("scroll", nullptr, left);
        } catch (const TimeoutError&) {
            throw;
        } catch (const StoppedError&) {
            throw;
        } catch (const BrowserError& e) {
            // Turned into a state so that the scroll is tried again, and so that the time-out
            // message can give this reason.
            return Json(e.what());
        }
    });
}

void Locator::click(int timeout_ms) const {
    page_->browser().trace("click " + describe());
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const Json point = poll_element(page_->browser(), timeout_ms, "Click " + describe(),
                                    [&](int left) { return element_call("clickPoint", nullptr, left); });
    // The polling may have used up nearly all the time, and the mouse events still get at least 50
    // ms each.
    const int left = std::max(50, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    // Sent to the page and not to the locator's frame, so the point has to be in the coordinates
    // of the whole page view.
    page_->mouse_click(point.value("x", 0.0), point.value("y", 0.0), left);
}

void Locator::force_click(int timeout_ms) const {
    page_->browser().trace("forced click " + describe());
    // Done by one script operation, without polling for a click point and without mouse events.
    element_call("forceClick", nullptr, timeout_ms);
}

void Locator::focus(int timeout_ms) const { element_call("focus", nullptr, timeout_ms); }

void Locator::press(const std::string& key, int timeout_ms) const {
    // Key events go to whatever has the focus, so the element must have it first. Both steps get
    // the full time-out.
    focus(timeout_ms);
    page_->press_key(key, timeout_ms);
}

void Locator::fill(const std::string& value, int timeout_ms, bool sensitive) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // A password field is masked in the trace even if the caller did not mark the value as
    // sensitive, so this has to be known before the trace line is written.
    const bool hidden = sensitive || element_call("isPassword", nullptr, timeout_ms).get<bool>();
    page_->browser().trace("fill " + describe() + " = " + (hidden ? std::string("***") : "'" + value + "'"));
    // insertText below writes at the focus and names no element, so this preparation must answer
    // "ok" before anything is inserted.
    poll_element(page_->browser(), timeout_ms, "Nhap " + describe(),
                 [&](int left) { return element_call("prepareFill", nullptr, left); });
    const int left = std::max(50, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    // There is no text to insert for an empty value, so the field is emptied by an operation of
    // its own.
    if (value.empty()) {
        element_call("clearValue", nullptr, left);
        return;
    }
    page_->browser().call("Input.insertText", {{"text", value}}, page_->session_id(), left);
}

std::string Locator::input_value(int timeout_ms) const {
    const Json v = element_call("value", nullptr, timeout_ms);
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<std::string> Locator::attribute(const std::string& name, int timeout_ms) const {
    const Json v = element_call("attr", Json{{"name", name}}, timeout_ms);
    // An attribute that is present but empty gives an empty text, and an answer that is not a
    // string gives no value.
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

std::string Locator::inner_text(int timeout_ms) const {
    const Json v = element_call("text", nullptr, timeout_ms);
    return v.is_string() ? v.get<std::string>() : std::string();
}

Json Locator::run(const std::string& operation, const Json& argument, int timeout_ms) const {
    Json arg = Json::object();
    // The argument is passed whole under "value", and the keys of an object are also put at the
    // top level: {"name": "x"} becomes {"value": {"name": "x"}, "name": "x"}. element_call then
    // sets "spec", replacing a key of that name.
    arg["value"] = argument;
    if (argument.is_object())
        for (auto it = argument.begin(); it != argument.end(); ++it) arg[it.key()] = it.value();
    return element_call(operation, arg, timeout_ms);
}

Json Locator::call_in_page(const std::string& function_declaration, const Json& argument, int timeout_ms) const {
    // The element is found in the isolated world, but the function has to run in the page's own,
    // and object handles do not carry over between the two. So the handle is turned into a DOM
    // node id, and that into a handle in the page's context.
    Browser::State& s = *page_->browser_->state_;
    const FrameInfo f = s.frame_info(page_, frame_id_);
    const int isolated = s.isolated_context(page_, frame_id_, timeout_ms);
    // Returns a handle and not a JSON copy, as an element cannot be copied by value.
    const Json found = s.call("Runtime.callFunctionOn",
                              {{"functionDeclaration", QUERY_ELEMENT_CALL},
                               {"executionContextId", isolated},
                               {"arguments", Json::array({{{"value", spec_}}})},
                               {"returnByValue", false},
                               {"objectGroup", "moravel"}},
                              f.session, timeout_ms);
    if (found.contains("exceptionDetails")) throw BrowserError(Browser::State::exception_text(found));
    const std::string object = found.value("result", Json::object()).value("objectId", "");
    if (object.empty()) throw BrowserError("Khong tim thay phan tu: " + describe());
    // The backend node id names the DOM node itself, whichever script world looks at it.
    const Json node = s.call("DOM.describeNode", {{"objectId", object}}, f.session, timeout_ms);
    const int backend = node.value("node", Json::object()).value("backendNodeId", 0);
    const int context = s.page_context(page_, frame_id_, timeout_ms);
    const Json resolved = s.call("DOM.resolveNode", {{"backendNodeId", backend}, {"executionContextId", context},
                                                     {"objectGroup", "moravel"}}, f.session, timeout_ms);
    const std::string page_object = resolved.value("object", Json::object()).value("objectId", "");
    // The element is passed both as `this` and as the first argument, with the caller's value as
    // the second.
    const Json result = s.call("Runtime.callFunctionOn",
                               {{"functionDeclaration", function_declaration},
                                {"objectId", page_object},
                                {"arguments", Json::array({{{"objectId", page_object}}, {{"value", argument}}})},
                                {"returnByValue", true},
                                {"awaitPromise", true}},
                               f.session, timeout_ms);
    // Handles keep their nodes alive in the page until the group is released. This comes before
    // the exception test, so that it also happens when the function threw.
    s.send_async("Runtime.releaseObjectGroup", {{"objectGroup", "moravel"}}, f.session);
    if (result.contains("exceptionDetails")) throw BrowserError(Browser::State::exception_text(result));
    return result.value("result", Json::object()).value("value", Json());
}

}  // namespace moravel::platform::browser
