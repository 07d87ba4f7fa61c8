#pragma once
// A thin layer over cpp-httplib: JSON routes with one error form
// ({"detail": ...}), the session check, and the list of served paths.
// Route units that only read requests and answer JSON need no part of
// httplib: its header (with <regex>) is included only where a unit reaches
// into a request or response.
#include "core/record.h"
#include "store/connection.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
class ContentReader;
class Server;
}  // namespace httplib

namespace moravel::server {

// A failure with the status code the client sees and the detail it reads.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string& detail) : std::runtime_error(detail), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// One part of a multipart/form-data body: a field or a file.
struct FormPart {
    std::string name;
    std::string content;
    std::string filename;
    std::string content_type;
};
// Parts of a multipart/form-data body, by field name.
using FormParts = std::multimap<std::string, FormPart>;

struct ApiRequest {
    const httplib::Request& http;
    Json body = Json::object();
    // The fields and files of a multipart body; empty for a JSON body.
    FormParts form{};
    // The signed-in account of the session token; set on guarded routes.
    std::optional<Record> user{};
    std::string session_token{};
    // The account's own part of the permission settings, read with the
    // session; null when it was not (then rights checks read the whole settings).
    std::shared_ptr<const Json> permission_settings{};

    std::string query(const char* name) const;  // "" when absent
    std::string form_field(const char* name) const;  // "" when absent
    const FormPart* form_file(const char* name) const;
    std::string path_param(std::size_t index) const;
    std::string user_email() const;
    std::string user_role() const;
};

using JsonHandler = std::function<Json(ApiRequest&)>;
using RawHandler = std::function<void(ApiRequest&, httplib::Response&)>;
struct SignedInAccount {
    Record user;
    std::shared_ptr<const Json> permission_settings;  // as ApiRequest::permission_settings
};
// Resolves a bearer token to its account, or nothing when the session is not valid.
using SessionResolver = std::function<std::optional<SignedInAccount>(const std::string& token)>;
// A session resolved before, as it read then, and the statement that checks in
// the database that it still reads so.
struct RecalledSession {
    SignedInAccount account;
    store::PrecedingCheck unchanged;
    std::filesystem::path db_path;
};
// The session's account, read by a statement sent earlier.
using EarlyAccount = std::function<std::optional<SignedInAccount>()>;
struct SessionRecall {
    std::function<std::optional<RecalledSession>(const std::string& token)> recall;
    std::function<void(const std::string& token)> forget;
    // Sends the session's statement now; the call it gives resolves it as the
    // resolver would. Used for long bodies, which arrive meanwhile.
    std::function<EarlyAccount(const std::string& token)> ahead;
};

enum class Guard {
    Public,   // before sign-in: login, registration, reset tokens, health
    Session,  // a valid session token is required
    // As Session, for a handler that changes nothing outside the store before
    // its first statement: a session resolved before is checked with that
    // statement, in its round trip; when it changed, nothing the handler did
    // counts and the request runs again on the session as it now reads.
    SessionWithStatement,
};

// How much a request may send and how long it may take to send it.
struct BodyLimits {
    std::size_t default_max_bytes = 64u * 1024u * 1024u;
    int read_seconds = 120;  // the whole body, however slowly it trickles in
    // Requests running their handler at once; the rest wait for a turn. The
    // health check never waits.
    int concurrent_handlers = 16;
    // Told how much of a body is in, and when all of it is (done).
    std::function<void(const httplib::Request&, std::size_t received, bool done)> progress;
};

// Reads a request body through the content reader, whatever its encoding
// (length or chunked), stopping at `max_bytes` (413) or the read time (408).
// A declared length beyond `max_bytes` is refused before anything is read.
// Multipart bodies are parsed into `form`; others land in `body`.
void read_limited_body(const httplib::Request& req, const httplib::ContentReader& reader, std::size_t max_bytes,
                       int read_seconds, std::string& body, FormParts* form, const BodyLimits* limits = nullptr);

// Turns to run a handler, at most `count` at once; the rest sleep until a turn
// is free. (The standard semaphore spins and yields first, which on a busy
// host takes the processor from the requests being served.)
class HandlerSlots {
public:
    explicit HandlerSlots(int count) : free_(count) {}
    void acquire();
    void release();

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    int free_;
};

class ApiRouter {
public:
    ApiRouter(httplib::Server& server, SessionResolver resolver, BodyLimits limits = {});

    // `pattern` is httplib's regex form; `documented` the path listed in openapi.json.
    void get(const std::string& documented, const std::string& pattern, Guard guard, JsonHandler handler);
    void post(const std::string& documented, const std::string& pattern, Guard guard, JsonHandler handler);
    void get_raw(const std::string& documented, const std::string& pattern, Guard guard, RawHandler handler);
    void post_raw(const std::string& documented, const std::string& pattern, Guard guard, RawHandler handler,
                  std::size_t max_body_bytes = 0);
    // A page's form post (application/x-www-form-urlencoded), fields in `form`.
    using PageHandler = std::function<void(const std::multimap<std::string, std::string>& form, httplib::Response&)>;
    void post_page(const std::string& path, PageHandler handler);
    // Bodies sent to paths that no route serves are read within the limit too; call last.
    void bound_unrouted_bodies();
    // Where SessionWithStatement routes find sessions resolved before.
    void set_session_recall(SessionRecall recall) { recall_ = std::move(recall); }

    // Lists a path served by a plain httplib handler (pages, static files).
    void document(const std::string& path, const char* method) { routes_.emplace_back(path, method); }

    // {"openapi": ..., "paths": {path: {method: {...}}}}
    Json openapi() const;

private:
    void add(const char* method, const std::string& documented, const std::string& pattern, Guard guard,
             RawHandler handler, std::size_t max_body_bytes = 0);

    httplib::Server& server_;
    SessionResolver resolver_;
    SessionRecall recall_;
    BodyLimits limits_;
    std::shared_ptr<HandlerSlots> handler_slots_;
    // Sessions being read while their request's body arrives.
    std::shared_ptr<std::atomic<int>> early_checks_ = std::make_shared<std::atomic<int>>(0);
    std::vector<std::pair<std::string, std::string>> routes_;  // documented path, method
};

void send_json(httplib::Response& res, int status, const Json& body);
void send_error(httplib::Response& res, int status, const std::string& detail);
// The status and detail a handler's failure is answered with, for a route
// that answers each item of a batch on its own.
struct FailureAnswer {
    int status = 500;
    std::string detail;
};
FailureAnswer failure_answer(const std::exception& error);

// JSON text a client sent (a body, or JSON inside a form field), read within
// the request body bounds: 413 past the keys or values a batch may hold, 400
// for text nested too deeply or not JSON.
Json parse_request_body_json(std::string_view text);

// A path as it may go into a log line: bytes outside printable ASCII, and
// blanks and backslashes, as %XX, so no path can forge or break a line.
std::string escaped_for_log(std::string_view path);

// Whether the path, a query field or a header holds a NUL character (such a
// request is refused with 400 before anything reads it).
bool request_head_holds_nul(const httplib::Request& req);
inline constexpr const char* NUL_REFUSED = "Request text must not contain NUL characters.";

// Bearer token of the request, "" when none.
std::string bearer_token(const httplib::Request& req);

// Role checks used by the account and folder routes.
int role_rank(const std::string& role);
void require_role(const ApiRequest& request, const std::string& least_role);
// The acting user's e-mail named in a body or query must be the session's own.
void require_self(const ApiRequest& request, const std::string& named_email);

}  // namespace moravel::server
