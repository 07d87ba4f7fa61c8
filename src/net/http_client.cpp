#include "net/http_client.h"

#include "core/stop_flag.h"
#include "core/text.h"

#include <curl/curl.h>

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

namespace moravel::net {

namespace fs = std::filesystem;

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [key, value] : headers)
        if (to_lower_ascii(key) == to_lower_ascii(name)) found = value;
    return found;
}

HttpStatusError::HttpStatusError(HttpResponse reply)
    : AppError("HTTP Error " + std::to_string(reply.status) + ": " + reply.reason), reply_(std::move(reply)) {}

std::string standard_reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 413: return "Request Entity Too Large";
        case 415: return "Unsupported Media Type";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return {};
    }
}

namespace {


// One transfer's state, filled by the callbacks.
struct Transfer {
    HttpResponse reply;
    const HttpRequest* request = nullptr;
    std::ofstream* file = nullptr;
    bool file_failed = false;
    bool too_large = false;
    std::uint64_t received = 0;
    std::size_t upload_offset = 0;
    bool cancelled = false;
    // Set for a read whose work ends at the program's close.
    const std::atomic<bool>* stop = nullptr;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new reply (after a redirect or an interim 100): start over.
        t->reply.headers.clear();
        t->reply.body.clear();
        std::size_t sp = line.find(' ');
        std::size_t sp2 = sp == std::string::npos ? sp : line.find(' ', sp + 1);
        if (sp != std::string::npos) t->reply.status = std::atoi(line.c_str() + sp + 1);
        t->reply.reason = sp2 == std::string::npos ? std::string() : trim(line.substr(sp2 + 1));
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        t->reply.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    const bool success = t->reply.status >= 200 && t->reply.status < 300;
    if (success && t->request->max_body_bytes) {
        t->received += n;
        if (t->received > t->request->max_body_bytes) {
            t->too_large = true;
            return 0;
        }
    }
    if (t->file && success) {
        t->file->write(data, static_cast<std::streamsize>(n));
        if (!*t->file) {
            t->file_failed = true;
            return 0;
        }
    } else {
        t->reply.body.append(data, n);
    }
    return n;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string& body = *t->request->body;
    std::size_t n = std::min(size * count, body.size() - t->upload_offset);
    std::memcpy(buffer, body.data() + t->upload_offset, n);
    t->upload_offset += n;
    return n;
}

int on_transfer_info(void* user, curl_off_t down_total, curl_off_t down_now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->stop && t->stop->load()) {
        t->cancelled = true;
        return 1;
    }
    // Only the reply's body is told; an error reply is read whole.
    if (!t->request->on_progress || t->reply.status < 200 || t->reply.status >= 300) return 0;
    if (t->request->on_progress(static_cast<std::uint64_t>(down_now), static_cast<std::uint64_t>(down_total))) return 0;
    t->cancelled = true;
    return 1;
}

bool connection_made(CURL* curl, bool https) {
    curl_off_t connect = 0, app = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connect);
    if (connect <= 0) return false;
    if (!https) return true;
    curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &app);
    return app > 0;
}

}  // namespace


namespace {

// Origin of a URL as connections are kept by it: scheme, host and port, lower case.
std::string origin_of(const std::string& url) {
    std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return to_lower_ascii(url);
    std::size_t end = url.find_first_of("/?#", scheme_end + 3);
    return to_lower_ascii(url.substr(0, end));
}

// Idle libcurl handles, each holding the connections its last requests left
// open. A request takes one (preferring one whose last request went to the
// same origin) and gives it back when done, so connections are reused across
// threads and no more stay open than requests ran at once. A handle is used by
// one thread at a time; forget() closes the idle ones at once, and those in use
// when they come back.
class KeptHandles {
public:
    struct Lease {
        CURL* curl = nullptr;
        std::uint64_t generation = 0;
        bool kept_connection = false;  // its last request to this origin left a connection open lately
    };

    Lease take(const std::string& origin) {
        Lease lease;
        {
            std::lock_guard lock(mutex_);
            lease.generation = generation_;
            const auto now = std::chrono::steady_clock::now();
            auto pick = idle_.end();
            for (auto it = idle_.rbegin(); it != idle_.rend(); ++it)
                if (it->open && it->origin == origin && now - it->since < MAX_IDLE) {
                    pick = std::prev(it.base());
                    lease.kept_connection = true;
                    break;
                }
            if (pick == idle_.end() && !idle_.empty()) pick = std::prev(idle_.end());
            if (pick != idle_.end()) {
                lease.curl = pick->curl;
                idle_.erase(pick);
            }
        }
        if (!lease.curl) lease.curl = curl_easy_init();
        else curl_easy_reset(lease.curl);  // options back to defaults; its connections stay
        return lease;
    }

    // `open`: the exchange ended in a way that leaves its connection open.
    void give_back(const Lease& lease, const std::string& origin, bool open) {
        if (!lease.curl) return;
        {
            std::lock_guard lock(mutex_);
            if (lease.generation == generation_ && idle_.size() < MAX_IDLE_HANDLES) {
                idle_.push_back({lease.curl, origin, std::chrono::steady_clock::now(), open});
                return;
            }
        }
        curl_easy_cleanup(lease.curl);
    }

    void forget() {
        std::vector<Idle> closing;
        {
            std::lock_guard lock(mutex_);
            ++generation_;
            closing.swap(idle_);
        }
        for (auto& idle : closing) curl_easy_cleanup(idle.curl);
    }

    // The server closes a connection idle for 5 s; one idle for longer is not
    // counted on, and libcurl is told not to take it (CURLOPT_MAXAGE_CONN).
    static constexpr auto MAX_IDLE = std::chrono::seconds(4);

private:
    struct Idle {
        CURL* curl;
        std::string origin;
        std::chrono::steady_clock::time_point since;
        bool open;
    };
    static constexpr std::size_t MAX_IDLE_HANDLES = 8;

    std::mutex mutex_;
    std::vector<Idle> idle_;
    std::uint64_t generation_ = 0;
};

KeptHandles& kept_handles() {
    // Never destroyed: a worker may still finish a request while the program ends.
    static auto* handles = new KeptHandles;
    return *handles;
}

// Methods that change nothing on the server, so sending them twice is harmless.
bool safe_to_repeat(const std::string& method) { return method == "GET" || method == "HEAD"; }

// Sockets are made close-on-exec at once: a program started meanwhile (the
// local server) must not inherit a kept connection and hold it open.
curl_socket_t open_private_socket(void*, curlsocktype, curl_sockaddr* address) {
#ifndef _WIN32
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
#else
    return ::socket(address->family, address->socktype, address->protocol);
#endif
}

// A body already on its way is never sent again: libcurl, finding a kept
// connection dead after sending on it, would otherwise rewind and resend it.
int refuse_rewind(void*, curl_off_t, int) { return CURL_SEEKFUNC_CANTSEEK; }

// Gives the handle back to the kept ones however the exchange ends.
class HandleReturn {
public:
    HandleReturn(KeptHandles::Lease lease, std::string origin) : lease_(lease), origin_(std::move(origin)) {}
    ~HandleReturn() { kept_handles().give_back(lease_, origin_, open_); }
    HandleReturn(const HandleReturn&) = delete;
    HandleReturn& operator=(const HandleReturn&) = delete;
    void left_open(bool open) { open_ = open; }

private:
    KeptHandles::Lease lease_;
    std::string origin_;
    bool open_ = false;
};

}  // namespace

void forget_kept_connections() { kept_handles().forget(); }

HttpResponse open_url(const HttpRequest& request, double timeout_seconds) {
    curl_global_setup();
    const std::string origin = origin_of(request.url);
    KeptHandles::Lease lease = kept_handles().take(origin);
    HandleReturn handle(lease, origin);
    if (!lease.curl) throw AppError("Could not start an HTTP request.");
    CURL* curl = lease.curl;

    Transfer t;
    t.request = &request;
    std::ofstream file;
    if (!request.body_file.empty()) {
        file.open(request.body_file, std::ios::binary | std::ios::trunc);
        if (!file) throw AppError("Cannot write file: " + request.body_file.string());
        t.file = &file;
    }

    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, static_cast<long>(KeptHandles::MAX_IDLE.count()));
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_private_socket);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
    } else if (auto bundle = default_ca_bundle()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, bundle->c_str());
    }

    long timeout = static_cast<long>(std::ceil(std::max(timeout_seconds, 0.001)));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(timeout_seconds, 0.001) * 1000));
    // Each wait for data: a transfer with no byte for `timeout` seconds fails.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout);

    std::string method = to_upper_ascii(request.method);
    // A kept connection may turn out closed once a request is on it; libcurl
    // then sends the request again on a new one, which must never repeat a
    // change the server may have applied. A change with a body goes on a kept
    // connection only asking the server to accept its head first ("Expect:
    // 100-continue"): closed before that, the server never had the body, and
    // the new connection carries the one copy; closed after it, the body is
    // not sent again (refuse_rewind). A change without a body has only its
    // head, which a closed connection may have delivered: it takes a new one,
    // as does a change with a body when no kept connection is likely.
    const bool change = !safe_to_repeat(method);
    const bool ask_first = change && request.body && lease.kept_connection;
    if (change && !ask_first) curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    if (method == "GET") curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    else if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else if (method == "POST") curl_easy_setopt(curl, CURLOPT_POST, 1L);
    else curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (request.body) {
        if (method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
            curl_easy_setopt(curl, CURLOPT_READDATA, &t);
        } else {
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
            curl_easy_setopt(curl, CURLOPT_READDATA, &t);
            if (method != "PUT") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, refuse_rewind);
        // A server that does not answer the head in time gets the body anyway.
        if (ask_first) curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
    } else if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    }

    // Only the caller's headers: libcurl's own defaults are taken out.
    curl_slist* headers = nullptr;
    bool has_accept = false, has_type = false;
    for (const auto& [name, value] : request.headers) {
        std::string lname = to_lower_ascii(name);
        has_accept = has_accept || lname == "accept";
        has_type = has_type || lname == "content-type";
        if (lname == "user-agent") {
            curl_easy_setopt(curl, CURLOPT_USERAGENT, value.c_str());
            continue;
        }
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    if (!has_accept) headers = curl_slist_append(headers, "Accept:");
    if (!has_type) headers = curl_slist_append(headers, "Content-Type:");
    headers = curl_slist_append(headers, ask_first ? "Expect: 100-continue" : "Expect:");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_guard(headers, curl_slist_free_all);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // Only a read breaks off at the close: a change half sent could still land.
    if (method == "GET" || method == "HEAD") t.stop = thread_stop_flag();
    if (request.on_progress || t.stop) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    CURLcode rc = curl_easy_perform(curl);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (code) t.reply.status = static_cast<int>(code);
    std::string message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (file.is_open()) file.close();

    if (rc == CURLE_OK) {
        auto connection = t.reply.header("Connection");
        handle.left_open(!(connection && to_lower_ascii(trim(*connection)) == "close"));
        if (t.reply.reason.empty()) t.reply.reason = standard_reason_phrase(t.reply.status);
        if (t.reply.status >= 400) throw HttpStatusError(std::move(t.reply));
        return std::move(t.reply);
    }
    if (t.cancelled) throw TransferCancelled();
    bool https = starts_with_ci(request.url, "https:");
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            throw ConnectionError(message);
        case CURLE_COULDNT_CONNECT: {
            long os_errno = 0;
            curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
            throw ConnectionError(os_errno ? std::string(std::strerror(static_cast<int>(os_errno))) : message);
        }
        case CURLE_OPERATION_TIMEDOUT:
            if (!connection_made(curl, https)) throw ConnectionError("timed out");
            throw ExchangeError("The read operation timed out");
        case CURLE_WRITE_ERROR:
            if (t.file_failed) throw AppError("Cannot write file: " + request.body_file.string());
            if (t.too_large)
                throw BodyTooLargeError("The download is larger than " + std::to_string(request.max_body_bytes) +
                                        " bytes.");
            throw ExchangeError(message);
        case CURLE_SEND_FAIL_REWIND:
            // The body went out on a kept connection that closed unanswered:
            // the server may have acted on it, so it is not sent again.
            throw ExchangeError("Empty reply from server");
        default:
            throw ExchangeError(message);
    }
}

}  // namespace moravel::net
