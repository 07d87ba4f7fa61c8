#include "server/api.h"

#include "core/text.h"
#include "store/connection.h"

namespace moravel::server {

std::string ApiRequest::query(const char* name) const {
    return http.has_param(name) ? http.get_param_value(name) : std::string();
}

std::string ApiRequest::path_param(std::size_t index) const {
    return index < http.matches.size() ? std::string(http.matches[static_cast<int>(index)]) : std::string();
}

std::string ApiRequest::user_email() const { return user ? to_lower_ascii(record_trimmed(*user, "email")) : ""; }

std::string ApiRequest::user_role() const { return user ? to_lower_ascii(record_trimmed(*user, "role")) : ""; }

void send_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(dump_json(body), "application/json; charset=utf-8");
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

ApiRouter::ApiRouter(httplib::Server& server, SessionResolver resolver)
    : server_(server), resolver_(std::move(resolver)) {}

namespace {
// Copying or writing out a value recurses once per level: a body nested
// deeper than any record is refused before it can exhaust the stack.
constexpr int MAX_BODY_DEPTH = 128;

Json parse_body(const httplib::Request& req) {
    if (req.is_multipart_form_data()) return Json::object();
    if (trim(req.body).empty()) return Json::object();
    auto depth_check = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= MAX_BODY_DEPTH)
            throw HttpError(400, "Request body is nested too deeply.");
        return true;
    };
    Json body = Json::parse(req.body, depth_check, false);
    if (body.is_discarded()) throw HttpError(400, "Request body is not valid JSON.");
    if (!body.is_object()) throw HttpError(400, "Request body must be a JSON object.");
    return body;
}
}  // namespace

void ApiRouter::add(const char* method, const std::string& documented, const std::string& pattern, Guard guard,
                    RawHandler handler) {
    routes_.emplace_back(documented, method);
    auto wrapped = [this, guard, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        ApiRequest request{req};
        try {
            if (guard == Guard::Session) {
                request.session_token = bearer_token(req);
                if (request.session_token.empty()) throw HttpError(401, "Sign-in required.");
                request.user = resolver_(request.session_token);
                if (!request.user) throw HttpError(401, "Session has expired.");
            }
            request.body = parse_body(req);
            handler(request, res);
        } catch (const HttpError& error) {
            send_error(res, error.status(), error.what());
        } catch (const store::DatabaseError& error) {
            send_error(res, 500, std::string("Database error: ") + error.what());
        } catch (const AppError& error) {
            send_error(res, 400, error.what());
        } catch (const std::exception& error) {
            send_error(res, 500, error.what());
        }
    };
    if (std::string(method) == "GET") server_.Get(pattern, wrapped);
    else server_.Post(pattern, wrapped);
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

void ApiRouter::post_raw(const std::string& documented, const std::string& pattern, Guard guard, RawHandler handler) {
    add("POST", documented, pattern, guard, std::move(handler));
}

Json ApiRouter::openapi() const {
    Json paths = Json::object();
    for (const auto& [path, method] : routes_) paths[path][to_lower_ascii(method)] = Json::object();
    return Json{{"openapi", "3.0.3"},
                {"info", {{"title", "Moravel ERP server"}, {"version", "1"}}},
                {"paths", paths}};
}

}  // namespace moravel::server
