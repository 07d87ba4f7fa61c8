#pragma once
// A Chromium driven over the DevTools pipe (--remote-debugging-pipe: commands
// on fd 3, replies and events on fd 4, NUL-separated JSON). One reader thread
// hands replies back by id and events to their target; every other call runs
// on the caller's thread. Popups, new tabs and out-of-process frames attach
// themselves (flattened auto-attach) and show up as pages and frames.
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::platform::browser {

using Json = nlohmann::json;

// Any failure of the browser or of a call.
class BrowserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A call or wait that ran out of time: callers treat it apart.
class TimeoutError : public BrowserError {
public:
    using BrowserError::BrowserError;
};
// The caller's stop flag turned true during a wait; what() is the caller's stop text.
class StoppedError : public BrowserError {
public:
    using BrowserError::BrowserError;
};
// The browser process ended; pending and later calls fail with this.
class BrowserClosedError : public BrowserError {
public:
    using BrowserError::BrowserError;
};

struct LaunchOptions {
    bool headless = true;
    std::filesystem::path executable;            // empty: MORAVEL_CHROMIUM, else chromium on PATH
    const std::atomic<bool>* stop = nullptr;     // every wait wakes and throws StoppedError when it turns true
    std::string stop_message = "stopped";
    std::function<void(const std::string&)> trace;  // one line per driver action; never a typed value of a sensitive field
    std::chrono::milliseconds start_limit{30000};
    int window_width = 1366, window_height = 900;
};

// MORAVEL_CHROMIUM when set, else the first of chromium, chromium-browser on
// PATH. Throws BrowserError when none is found.
std::filesystem::path find_chromium();

class Browser;
class Page;
struct VisibleMatch;

// One element query of a frame, resolved again by every operation (so it
// follows the page as it changes). `spec` holds the query, an index and an
// optional parent query it searches within.
class Locator {
public:
    Locator() = default;
    Locator(Page* page, std::string frame_id, Json spec) : page_(page), frame_id_(std::move(frame_id)), spec_(std::move(spec)) {}

    int count(int timeout_ms = 5000) const;
    Locator nth(int index) const;
    Locator first() const { return nth(0); }
    // A query inside the first element of this one; an XPath "//..." counts from it.
    Locator locator(const Json& query) const;
    bool is_visible(int timeout_ms = 2000) const;
    // The first (last) visible match; nullopt when none. first throws when the count fails.
    std::optional<Locator> first_visible(int timeout_ms = 5000) const;
    std::optional<Locator> last_visible(int timeout_ms = 5000) const;
    // The first visible match of each query, every query sent before any reply
    // is awaited (one round trip for all). A query whose call failed holds its
    // failure instead; a stop or the browser's end throws. All of one browser.
    static std::vector<VisibleMatch> first_visible_each(const std::vector<Locator>& queries, int timeout_ms = 5000);

    void wait_visible(int timeout_ms) const;
    void scroll_into_view(int timeout_ms) const;
    // A mouse click at the element's centre once it is visible, steady, enabled and on top.
    void click(int timeout_ms) const;
    // Mouse events dispatched on the element itself, without those checks.
    void force_click(int timeout_ms) const;
    void focus(int timeout_ms = 3000) const;
    void press(const std::string& key, int timeout_ms = 3000) const;
    // Replaces the field's text as typing would; waits until it is editable.
    void fill(const std::string& value, int timeout_ms, bool sensitive = false) const;
    std::string input_value(int timeout_ms) const;
    std::optional<std::string> attribute(const std::string& name, int timeout_ms = 2000) const;
    std::string inner_text(int timeout_ms) const;
    // One of the query script's named element operations with one argument.
    Json run(const std::string& operation, const Json& argument = nullptr, int timeout_ms = 5000) const;
    // A function of the page's own world called with this element and one argument.
    Json call_in_page(const std::string& function_declaration, const Json& argument = nullptr,
                      int timeout_ms = 5000) const;

    Page* page() const { return page_; }
    const std::string& frame_id() const { return frame_id_; }
    const Json& spec() const { return spec_; }
    std::string describe() const;

private:
    Json element_call(const std::string& operation, const Json& argument, int timeout_ms) const;
    Page* page_ = nullptr;
    std::string frame_id_;
    Json spec_;
};

// One query's answer of Locator::first_visible_each.
struct VisibleMatch {
    std::optional<Locator> match;
    std::exception_ptr failure;
};

// A document of a page: the main frame or a frame inside it.
class Frame {
public:
    Frame(Page* page, std::string id) : page_(page), id_(std::move(id)) {}
    std::string url() const;
    bool is_main() const;
    // `query`: {"kind": css|xpath|role|label|placeholder|text, "query", "name", "pattern", "exact",
    // "ignore_case", "first_match"}.
    Locator locator(const Json& query) const;
    // A named operation of the query script over the whole document.
    Json run(const std::string& operation, const Json& argument = nullptr, int timeout_ms = 5000) const;
    // A function of the page's own world, called with one argument.
    Json evaluate_in_page(const std::string& function_declaration, const Json& argument = nullptr,
                          int timeout_ms = 5000) const;
    const std::string& id() const { return id_; }
    Page* page() const { return page_; }

private:
    Page* page_;
    std::string id_;
};

class Page {
public:
    std::string url() const;
    std::string title(int timeout_ms = 3000) const;
    std::string content(int timeout_ms = 10000) const;  // the serialised document, password values cleared
    std::string screenshot_png(int timeout_ms = 20000) const;  // the whole page, beyond the visible area
    Frame main_frame() const;
    std::vector<Frame> frames() const;  // in document order, the main frame first
    // Goes to the address and waits for the document's load event.
    void go_to(const std::string& url, int timeout_ms, const std::string& state = "load");
    void reload(int timeout_ms, const std::string& state = "load");
    // "load", "domcontentloaded" or "networkidle" of the current document.
    void wait_for_load_state(const std::string& state, int timeout_ms);
    void press_key(const std::string& key, int timeout_ms = 3000);
    void mouse_click(double x, double y, int timeout_ms = 3000);
    Json evaluate_in_page(const std::string& function_declaration, const Json& argument = nullptr,
                          int timeout_ms = 5000) const {
        return main_frame().evaluate_in_page(function_declaration, argument, timeout_ms);
    }
    Locator locator(const Json& query) const { return main_frame().locator(query); }
    // The download that `action` starts within `timeout_ms`, once it completed;
    // returns its suggested name. A download that receives no byte for
    // `stall_ms` is cancelled and fails with TimeoutError; a cancelled or
    // interrupted one fails with BrowserError.
    struct Download {
        std::string suggested_name;
        std::filesystem::path file;  // where the browser put it (the run's private folder)
    };
    Download expect_download(const std::function<void()>& action, int timeout_ms, int stall_ms = 30000);
    // A response the page received, with its body once its loading finished.
    struct Response {
        std::string url;
        int status = 0;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::string header(std::string_view name) const;  // case-insensitive; empty when absent
    };
    // The first response that arrives after the call and that `accept` (URL,
    // Content-Type) takes, with its body read from the network layer once
    // loading finished. A body the browser no longer holds fails (BrowserError).
    Response wait_for_response(const std::function<bool(const std::string&, const std::string&)>& accept,
                               int timeout_ms);
    // The cookies the browser would send with a request to `url`, as a Cookie header value.
    std::string cookie_header_for(const std::string& url, int timeout_ms = 5000);
    void close();
    bool closed() const;
    Browser& browser() const { return *browser_; }
    const std::string& target_id() const { return target_id_; }
    const std::string& session_id() const { return session_id_; }

    Page(Browser* browser, std::string target_id, std::string session_id)
        : browser_(browser), target_id_(std::move(target_id)), session_id_(std::move(session_id)) {}

private:
    friend class Browser;
    friend class Frame;
    friend class Locator;
    Browser* browser_;
    std::string target_id_;
    std::string session_id_;
};

class Browser {
public:
    // Starts the browser with a fresh owner-only profile folder and waits for its first page.
    static std::unique_ptr<Browser> launch(const LaunchOptions& options);
    ~Browser();  // close()
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Ends the browser's process group, joins the reader and removes the profile.
    void close();
    bool alive() const;
    int pid() const;
    const std::filesystem::path& profile_dir() const;

    // The open pages (tabs and popups) in order of opening, each once it has
    // its document: a tab Chromium has made but not yet framed is not usable.
    std::vector<Page*> pages();
    Page* new_page(int timeout_ms = 10000);

    // One DevTools call; `session` empty for the browser itself.
    Json call(const std::string& method, const Json& params, const std::string& session, int timeout_ms);
    void trace(const std::string& line) const;
    // Throws StoppedError when the caller's stop flag is set.
    void check_stop() const;

    struct State;

private:
    Browser() = default;
    std::unique_ptr<State> state_;
    friend class Page;
    friend class Frame;
    friend class Locator;
};

}  // namespace moravel::platform::browser
