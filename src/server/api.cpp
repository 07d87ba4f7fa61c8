#include "server/api.h"

#include "core/bounded_json.h"
#include "core/json_text.h"
#include "core/json_truth.h"
#include "core/record_edits.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "store/connection.h"

#include <httplib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <optional>

namespace moravel::server {

std::string ApiRequest::query(const char* name) const {
    return http.has_param(name) ? http.get_param_value(name) : std::string();
}

std::string ApiRequest::form_field(const char* name) const {
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second.content;
}

const FormPart* ApiRequest::form_file(const char* name) const {
    auto it = form.find(name);
    return it == form.end() ? nullptr : &it->second;
}

std::string ApiRequest::path_param(std::size_t index) const {
    return index < http.matches.size() ? std::string(http.matches[static_cast<int>(index)]) : std::string();
}

std::string ApiRequest::user_email() const { return user ? to_lower_ascii(record_trimmed(*user, "email")) : ""; }

std::string ApiRequest::user_role() const { return user ? to_lower_ascii(record_trimmed(*user, "role")) : ""; }

void send_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    // Written straight into the answer, without the serializer's walk of each character.
    res.body.clear();
    append_json_value(res.body, body);
    res.headers.erase("Content-Type");  // as set_content replaces it
    res.set_header("Content-Type", "application/json; charset=utf-8");
}

void send_error(httplib::Response& res, int status, const std::string& detail) {
    send_json(res, status, Json{{"detail", detail}});
}

std::string bearer_token(const httplib::Request& req) {
    std::string header = req.get_header_value("Authorization");
    if (!starts_with_ci(header, "Bearer ")) return {};
    return trim(header.substr(7));
}

int role_rank(const std::string& role) {
    std::string r = to_lower_ascii(trim(role));
    if (r == "admin") return 2;
    if (r == "moderate") return 1;
    return 0;
}

void require_role(const ApiRequest& request, const std::string& least_role) {
    if (role_rank(request.user_role()) < role_rank(least_role)) throw HttpError(403, "Permission denied.");
}

void require_self(const ApiRequest& request, const std::string& named_email) {
    std::string named = to_lower_ascii(trim(named_email));
    if (!named.empty() && named != request.user_email())
        throw HttpError(403, "The request names another account than the signed-in one.");
}

std::string escaped_for_log(std::string_view path) {
    static const char* HEX = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        if (c <= 0x20 || c >= 0x7f || c == '\\' || c == '%' || c == '"') {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {
// The declared Content-Length when it is a plain number; huge ones saturate.
std::optional<std::uint64_t> declared_length(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return std::nullopt;
    std::string declared = trim(req.get_header_value("Content-Length"));
    if (declared.empty() || !std::all_of(declared.begin(), declared.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (declared.size() > 19) return std::numeric_limits<std::uint64_t>::max();
    return std::stoull(declared);
}
}  // namespace

void read_limited_body(const httplib::Request& req, const httplib::ContentReader& reader, std::size_t max_bytes,
                       int read_seconds, std::string& body, FormParts* form, const BodyLimits* limits) {
    // Refused before a byte is read: reading (or skipping) it would hold the connection.
    if (auto declared = declared_length(req); declared && !req.has_header("Transfer-Encoding") && *declared > max_bytes)
        throw HttpError(413, "Request body is too large.");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(read_seconds);
    const bool report = limits && limits->progress;
    constexpr std::size_t REPORT_STEP = 16 * 1024;
    std::size_t received = 0;
    std::size_t reported = 0;
    int failure = 0;
    // Counts what arrives in either encoding; false stops the read.
    auto take = [&](std::size_t length) {
        received += length;
        if (received > max_bytes) failure = 413;
        else if (std::chrono::steady_clock::now() > deadline) failure = 408;
        if (report && received - reported >= REPORT_STEP) {
            reported = received;
            limits->progress(req, received, false);
        }
        return failure == 0;
    };
    bool ok;
    if (req.is_multipart_form_data()) {
        FormParts parts;
        FormParts::iterator current = parts.end();
        ok = reader(
            [&](const httplib::MultipartFormData& header) {
                current = parts.emplace(header.name,
                                        FormPart{header.name, header.content, header.filename, header.content_type});
                return take(0);
            },
            [&](const char* data, std::size_t length) {
                if (!take(length)) return false;
                if (current != parts.end()) current->second.content.append(data, length);
                return true;
            });
        if (ok && form) *form = std::move(parts);
    } else {
        // Room for the declared body at once, not grown (and copied) as it arrives;
        // at most a few megabytes before any of it has come, whatever a peer declares.
        constexpr std::uint64_t MOST_RESERVED = 4u * 1024u * 1024u;
        if (auto declared = declared_length(req); declared && !req.has_header("Transfer-Encoding"))
            body.reserve(body.size() + static_cast<std::size_t>(std::min<std::uint64_t>(*declared, MOST_RESERVED)));
        ok = reader([&](const char* data, std::size_t length) {
            if (!take(length)) return false;
            body.append(data, length);
            return true;
        });
    }
    if (failure == 413) throw HttpError(413, "Request body is too large.");
    if (failure == 408) throw HttpError(408, "The request body took too long to arrive.");
    if (!ok) {
        // httplib refuses a declared length beyond its own limit before reading.
        if (auto declared = declared_length(req); declared && *declared > max_bytes)
            throw HttpError(413, "Request body is too large.");
        throw HttpError(400, "The request body could not be read.");
    }
    if (report) limits->progress(req, received, true);
}

void HandlerSlots::acquire() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return free_ > 0; });
    --free_;
}

void HandlerSlots::release() {
    {
        std::lock_guard lock(mutex_);
        ++free_;
    }
    freed_.notify_one();
}

ApiRouter::ApiRouter(httplib::Server& server, SessionResolver resolver, BodyLimits limits)
    : server_(server),
      resolver_(std::move(resolver)),
      limits_(limits),
      handler_slots_(std::make_shared<HandlerSlots>(std::max(limits.concurrent_handlers, 1))) {}

namespace {
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Keys and texts at any depth; the depth is bounded by the parse.
bool json_holds_nul(const Json& value) {
    if (value.is_string()) return holds_nul(value.get_ref<const std::string&>());
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            if (holds_nul(it.key()) || json_holds_nul(it.value())) return true;
    } else if (value.is_array()) {
        for (const auto& item : value)
            if (json_holds_nul(item)) return true;
    }
    return false;
}
}  // namespace

bool request_head_holds_nul(const httplib::Request& req) {
    if (holds_nul(req.path)) return true;
    for (const auto& [name, value] : req.params)
        if (holds_nul(name) || holds_nul(value)) return true;
    for (const auto& [name, value] : req.headers)
        if (holds_nul(name) || holds_nul(value)) return true;
    return false;
}

namespace {
// A store may cut a text at a NUL (PostgreSQL does) while a check saw all of
// it: a request holding one anywhere is refused before anything reads it.
void refuse_nul_in_head(const httplib::Request& req) {
    if (request_head_holds_nul(req)) throw HttpError(400, NUL_REFUSED);
}

void refuse_nul_in_body(const Json& body, const FormParts& form) {
    bool found = json_holds_nul(body);
    for (const auto& [name, part] : form) {
        if (found) break;
        // A file's bytes are its own; its name and the plain fields are text.
        found = holds_nul(name) || holds_nul(part.filename) || holds_nul(part.content_type) ||
                (part.filename.empty() && holds_nul(part.content));
    }
    if (found) throw HttpError(400, NUL_REFUSED);
}

bool is_json_type(const std::string& content_type) {
    std::string type = to_lower_ascii(trim(content_type.substr(0, content_type.find(';'))));
    return type == "application/json";
}
}  // namespace

Json parse_request_body_json(std::string_view text) {
    try {
        return parse_bounded_json(text, REQUEST_BODY_BOUNDS);
    } catch (const JsonBoundExceeded& exceeded) {
        // Copying or writing out a value recurses once per level: deeper than
        // any record is a fault of the body; more keys or values than the
        // largest batch is its size.
        const std::string bound = std::to_string(exceeded.bound());
        switch (exceeded.kind()) {
            case JsonBoundExceeded::Kind::depth: throw HttpError(400, "Request body is nested too deeply.");
            case JsonBoundExceeded::Kind::keys:
                throw HttpError(413, "Request body holds more than " + bound + " keys in one object.");
            case JsonBoundExceeded::Kind::values:
                throw HttpError(413, "Request body holds more than " + bound + " values.");
        }
        throw;
    } catch (const JsonTextInvalid&) {
        throw HttpError(400, "Request body is not valid JSON.");
    }
}

namespace {
Json parse_body(const httplib::Request& req, const std::string& text) {
    if (req.is_multipart_form_data()) return Json::object();
    if (trim_view(text).empty()) return Json::object();  // a view: the body may be megabytes
    // A plain form of another site can post text, but not with this type
    // without the browser asking first.
    if (!is_json_type(req.get_header_value("Content-Type")))
        throw HttpError(415, "Request body must be sent as application/json.");
    Json body = parse_request_body_json(text);
    if (!body.is_object()) throw HttpError(400, "Request body must be a JSON object.");
    return body;
}
}  // namespace

namespace {
// Releases a handler slot when the handler ends, however it ends.
struct SlotTurn {
    HandlerSlots* slots = nullptr;
    ~SlotTurn() {
        if (slots) slots->release();
    }
};

constexpr const char* BUSY_DETAIL = "The records are busy with another save. Please try again.";
// The client's own failure names the database's address and port: the log
// keeps it, the answer does not.
constexpr const char* UNAVAILABLE_DETAIL = "The database cannot be reached just now. Please try again in a moment.";
constexpr const char* UNAVAILABLE_RETRY_SECONDS = "3";

void log_database_unavailable(const std::exception& error) {
    std::string line = "[" + now_local_iso() + "] database unavailable: " + error.what();
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    line += '\n';
    std::cerr << line << std::flush;
}

bool is_lock_wait_failure(const std::string& message) {
    std::string text = to_lower_ascii(message);
    for (const char* cause : {"lock timeout", "database is locked", "database table is locked", "deadlock detected",
                              "could not obtain lock"})
        if (text.find(cause) != std::string::npos) return true;
    return false;
}

}  // namespace

FailureAnswer failure_answer(const std::exception& error) {
    if (const auto* http = dynamic_cast<const HttpError*>(&error)) return {http->status(), http->what()};
    if (dynamic_cast<const store::DatabaseUnavailable*>(&error)) {
        log_database_unavailable(error);
        return {503, UNAVAILABLE_DETAIL};
    }
    if (dynamic_cast<const store::DatabaseError*>(&error)) {
        if (is_lock_wait_failure(error.what())) return {503, BUSY_DETAIL};
        return {500, std::string("Database error: ") + error.what()};
    }
    if (dynamic_cast<const RecordEditConflict*>(&error)) return {409, error.what()};
    if (dynamic_cast<const AppError*>(&error)) return {400, error.what()};
    return {500, error.what()};
}

namespace {
void answer_failure(httplib::Response& res, const std::function<void()>& fn) {
    try {
        fn();
    } catch (const HttpError& error) {
        send_error(res, error.status(), error.what());
        // Whatever the client still sends of a refused body is not read.
        if (error.status() == 413 || error.status() == 408 || error.what() == std::string_view(NUL_REFUSED))
            res.set_header("Connection", "close");
    } catch (const store::DatabaseUnavailable& error) {
        log_database_unavailable(error);
        send_error(res, 503, UNAVAILABLE_DETAIL);
        res.set_header("Retry-After", UNAVAILABLE_RETRY_SECONDS);
    } catch (const store::DatabaseError& error) {
        // A writer that waited its time for a lock another holds: nothing was
        // stored, and the same request may go through a moment later.
        if (is_lock_wait_failure(error.what())) {
            send_error(res, 503, BUSY_DETAIL);
            res.set_header("Retry-After", "1");
            return;
        }
        send_error(res, 500, std::string("Database error: ") + error.what());
    } catch (const RecordEditConflict& conflict) {
        // Every merge that refuses stale bases answers alike, naming each field.
        send_json(res, 409, record_edit_conflict_body(conflict));
    } catch (const AppError& error) {
        send_error(res, 400, error.what());
    } catch (const std::exception& error) {
        send_error(res, 500, error.what());
    }
}
}  // namespace

namespace {
// Bodies whose arrival takes about as long as reading a session.
constexpr std::uint64_t LONG_BODY_BYTES = 32 * 1024;

bool is_long_body(const httplib::Request& req) {
    auto declared = declared_length(req);
    return declared && *declared >= LONG_BODY_BYTES;
}

// One of a bounded number of sessions read ahead of their bodies at once: the
// rest are read after the body, in their handler's turn, as any other. Each
// holds a database connection beside the handlers' own, so they stay few.
constexpr int MOST_EARLY_CHECKS = 16;

struct EarlyCheckTurn {
    std::shared_ptr<std::atomic<int>> count;
    bool take(const std::shared_ptr<std::atomic<int>>& counter, int most) {
        if (counter->fetch_add(1) >= most) {
            counter->fetch_sub(1);
            return false;
        }
        count = counter;
        return true;
    }
    ~EarlyCheckTurn() {
        if (count) count->fetch_sub(1);
    }
};

// An account whose password someone else gave it (a new account, a reset)
// chooses its own before anything else: only its own account and the password
// route answer until then.
void refuse_until_password_chosen(const ApiRequest& request, bool open_before_new_password) {
    if (open_before_new_password || !request.user) return;
    if (json_truth(request.user->value("must_change_password", Json(false))))
        throw HttpError(403, "Please choose a new password first.");
}
}  // namespace

void ApiRouter::add(const char* method, const std::string& documented, const std::string& pattern, Guard guard,
                    RawHandler handler, std::size_t max_body_bytes) {
    routes_.emplace_back(documented, method);
    const std::size_t max_bytes = max_body_bytes ? max_body_bytes : limits_.default_max_bytes;
    const int read_seconds = limits_.read_seconds;
    // The health check answers even when every handler slot is taken.
    auto slots = documented == "/health" ? nullptr : handler_slots_;
    // False when the recalled session no longer reads so; any other end of the
    // handler (an error included) stands, once the database confirmed the session.
    const bool open_before_new_password = documented == "/api/users/password" || documented == "/api/user";
    auto run_recalled = [handler, open_before_new_password](ApiRequest& request, RecalledSession recalled,
                                                            const std::string& text, httplib::Response& res) {
        store::PrecedingCheckScope check(std::move(recalled.unchanged));
        request.user = std::move(recalled.account.user);
        request.permission_settings = std::move(recalled.account.permission_settings);
        std::exception_ptr failure;
        try {
            refuse_until_password_chosen(request, open_before_new_password);
            request.body = parse_body(request.http, text);
            refuse_nul_in_body(request.body, request.form);
            handler(request, res);
        } catch (const store::CheckFailed&) {
            return false;
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            check.confirm(recalled.db_path);
        } catch (const store::CheckFailed&) {
            return false;
        }
        if (failure) std::rethrow_exception(failure);
        return true;
    };
    auto run = [this, guard, handler = std::move(handler), slots, run_recalled, open_before_new_password](
                   ApiRequest& request, const std::string& text, httplib::Response& res,
                   EarlyAccount* early = nullptr) {
        const auto& req = request.http;
        SlotTurn turn;
        if (slots) {
            slots->acquire();
            turn.slots = slots.get();
        }
        if (guard != Guard::Public) {
            request.session_token = bearer_token(req);
            if (request.session_token.empty()) throw HttpError(401, "Sign-in required.");
            if (guard == Guard::SessionWithStatement && recall_.recall) {
                if (auto recalled = recall_.recall(request.session_token)) {
                    if (run_recalled(request, std::move(*recalled), text, res)) return;
                    // The session changed: what the handler did was undone or never sent.
                    recall_.forget(request.session_token);
                    res = httplib::Response();
                }
            }
            auto account = early ? (*early)() : resolver_(request.session_token);
            if (!account) throw HttpError(401, "Session has expired.");
            request.user = std::move(account->user);
            request.permission_settings = std::move(account->permission_settings);
            refuse_until_password_chosen(request, open_before_new_password);
        }
        request.body = parse_body(req, text);
        refuse_nul_in_body(request.body, request.form);
        handler(request, res);
    };
    if (std::string(method) == "GET") {
        server_.Get(pattern, [run](const httplib::Request& req, httplib::Response& res) {
            ApiRequest request{req};
            answer_failure(res, [&] {
                refuse_nul_in_head(req);
                run(request, std::string(), res);
            });
        });
        return;
    }
    const BodyLimits* limits = &limits_;
    const bool early_check = guard == Guard::Session;
    auto early_checks = early_checks_;
    server_.Post(pattern, [this, run, max_bytes, read_seconds, limits, early_check, early_checks](
                              const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        ApiRequest request{req};
        answer_failure(res, [&] {
            refuse_nul_in_head(req);
            // The session of a long body (a file's chunk) is asked for before
            // the body is read, so that the database answers while it arrives
            // instead of after it. The answer still decides before the handler runs.
            EarlyCheckTurn turn;
            EarlyAccount early;
            if (early_check && recall_.ahead && is_long_body(req) &&
                turn.take(early_checks, std::min(limits->concurrent_handlers, MOST_EARLY_CHECKS))) {
                std::string token = bearer_token(req);
                if (!token.empty()) early = recall_.ahead(token);
            }
            std::string text;
            read_limited_body(req, reader, max_bytes, read_seconds, text, &request.form, limits);
            run(request, text, res, early ? &early : nullptr);
        });
    });
}

void ApiRouter::post_page(const std::string& path, PageHandler handler) {
    routes_.emplace_back(path, "POST");
    const std::size_t max_bytes = 64 * 1024;
    const int read_seconds = limits_.read_seconds;
    const BodyLimits* limits = &limits_;
    server_.Post(path, [handler = std::move(handler), max_bytes, read_seconds, limits](
                           const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        answer_failure(res, [&] {
            refuse_nul_in_head(req);
            std::string text;
            read_limited_body(req, reader, max_bytes, read_seconds, text, nullptr, limits);
            std::multimap<std::string, std::string> form;
            for (const auto& pair : split(text, '&')) {
                if (pair.empty()) continue;
                auto eq = pair.find('=');
                std::string name = pair.substr(0, eq), value = eq == std::string::npos ? "" : pair.substr(eq + 1);
                auto decode = [](std::string v) {
                    std::replace(v.begin(), v.end(), '+', ' ');
                    return httplib::detail::decode_url(v, false);
                };
                form.emplace(decode(name), decode(value));
            }
            for (const auto& [name, value] : form)
                if (holds_nul(name) || holds_nul(value)) throw HttpError(400, NUL_REFUSED);
            handler(form, res);
        });
    });
}

void ApiRouter::bound_unrouted_bodies() {
    const std::size_t max_bytes = limits_.default_max_bytes;
    const int read_seconds = limits_.read_seconds;
    const BodyLimits* limits = &limits_;
    auto refuse = [max_bytes, read_seconds, limits](const httplib::Request& req, httplib::Response& res,
                                                    const httplib::ContentReader& reader) {
        answer_failure(res, [&] {
            std::string discarded;
            FormParts parts;
            read_limited_body(req, reader, max_bytes, read_seconds, discarded, &parts, limits);
            throw HttpError(404, "Not Found");
        });
    };
    server_.Post(".*", refuse);
    server_.Put(".*", refuse);
    server_.Patch(".*", refuse);
    server_.Delete(".*", refuse);
}

void ApiRouter::get(const std::string& documented, const std::string& pattern, Guard guard, JsonHandler handler) {
    add("GET", documented, pattern, guard,
        [handler = std::move(handler)](ApiRequest& request, httplib::Response& res) {
            send_json(res, 200, handler(request));
        });
}

void ApiRouter::post(const std::string& documented, const std::string& pattern, Guard guard, JsonHandler handler) {
    add("POST", documented, pattern, guard,
        [handler = std::move(handler)](ApiRequest& request, httplib::Response& res) {
            send_json(res, 200, handler(request));
        });
}

void ApiRouter::get_raw(const std::string& documented, const std::string& pattern, Guard guard, RawHandler handler) {
    add("GET", documented, pattern, guard, std::move(handler));
}

void ApiRouter::post_raw(const std::string& documented, const std::string& pattern, Guard guard, RawHandler handler,
                         std::size_t max_body_bytes) {
    add("POST", documented, pattern, guard, std::move(handler), max_body_bytes);
}

Json ApiRouter::openapi() const {
    Json paths = Json::object();
    for (const auto& [path, method] : routes_) paths[path][to_lower_ascii(method)] = Json::object();
    return Json{{"openapi", "3.0.3"},
                {"info", {{"title", "Moravel ERP server"}, {"version", "1"}}},
                {"paths", paths}};
}

}  // namespace moravel::server
