#pragma once
// A thin layer over cpp-httplib: JSON routes with one error form
// ({"detail": ...}), the session check, and the list of served paths.
#include "core/record.h"

#include <httplib.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace moravel::server {

// A failure with the status code the client sees and the detail it reads.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string& detail) : std::runtime_error(detail), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

struct ApiRequest {
    const httplib::Request& http;
    Json body = Json::object();
    // The signed-in account of the session token; set on guarded routes.
    std::optional<Record> user{};
    std::string session_token{};

    std::string query(const char* name) const;  // "" when absent
    std::string path_param(std::size_t index) const;
    std::string user_email() const;
    std::string user_role() const;
};

using JsonHandler = std::function<Json(ApiRequest&)>;
using RawHandler = std::function<void(ApiRequest&, httplib::Response&)>;
// Resolves a bearer token to its account, or nothing when the session is not valid.
using SessionResolver = std::function<std::optional<Record>(const std::string& token)>;

enum class Guard {
    Public,   // before sign-in: login, registration, reset tokens, health
    Session,  // a valid session token is required
};

class ApiRouter {
public:
    ApiRouter(httplib::Server& server, SessionResolver resolver);

    // `pattern` is httplib's regex form; `documented` the path listed in openapi.json.
    void get(const std::string& documented, const std::string& pattern, Guard guard, JsonHandler handler);
    void post(const std::string& documented, const std::string& pattern, Guard guard, JsonHandler handler);
    void get_raw(const std::string& documented, const std::string& pattern, Guard guard, RawHandler handler);
    void post_raw(const std::string& documented, const std::string& pattern, Guard guard, RawHandler handler);

    // Lists a path served by a plain httplib handler (pages, static files).
    void document(const std::string& path, const char* method) { routes_.emplace_back(path, method); }

    // {"openapi": ..., "paths": {path: {method: {...}}}}
    Json openapi() const;

private:
    void add(const char* method, const std::string& documented, const std::string& pattern, Guard guard,
             RawHandler handler);

    httplib::Server& server_;
    SessionResolver resolver_;
    std::vector<std::pair<std::string, std::string>> routes_;  // documented path, method
};

void send_json(httplib::Response& res, int status, const Json& body);
void send_error(httplib::Response& res, int status, const std::string& detail);

// Bearer token of the request, "" when none.
std::string bearer_token(const httplib::Request& req);

// Role checks used by the account and folder routes.
int role_rank(const std::string& role);
void require_role(const ApiRequest& request, const std::string& least_role);
// The acting user's e-mail named in a body or query must be the session's own.
void require_self(const ApiRequest& request, const std::string& named_email);

}  // namespace moravel::server
