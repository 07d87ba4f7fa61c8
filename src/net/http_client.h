#pragma once
// The one road by which the program opens an HTTP or HTTPS request: libcurl
// with certificate and host-name verification against the CA bundle.
#include "core/errors.h"
#include "mail/curl_setup.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::net {

inline constexpr const char* USER_AGENT = "BrantelERPApp/desktop";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string url;
    std::string method = "GET";
    HeaderList headers;                 // sent as given; nothing is added
    std::optional<std::string> body;    // nullopt: no body
    bool follow_redirects = true;       // http and https targets only
    // A successful reply's body is written to this file instead of memory.
    std::filesystem::path body_file;
    // An extra CA file to trust instead of the bundle (tests with their own CA).
    std::filesystem::path ca_file;
    // A larger successful body ends the exchange with BodyTooLargeError; 0: no limit.
    std::uint64_t max_body_bytes = 0;
    // Told the reply's bytes received so far and in all (0 while unknown);
    // answering false breaks the exchange off (TransferCancelled).
    std::function<bool(std::uint64_t received, std::uint64_t total)> on_progress;
};

struct HttpResponse {
    int status = 0;
    std::string reason;
    HeaderList headers;
    std::string body;
    // Last value of a header (case-insensitive name), nullopt when absent.
    std::optional<std::string> header(std::string_view name) const;
};

// The server answered with a 4xx or 5xx status.
class HttpStatusError : public AppError {
public:
    explicit HttpStatusError(HttpResponse reply);
    const HttpResponse& reply() const { return reply_; }
    int status() const { return reply_.status; }
    const std::string& reason() const { return reply_.reason; }

private:
    HttpResponse reply_;
};

// No reply at all: the host cannot be resolved or reached, the connection is
// refused, the TLS handshake or certificate check fails, or the connection
// attempt times out (reason "timed out"). what() is the reason.
class ConnectionError : public AppError {
public:
    using AppError::AppError;
};

// The connection was made but the exchange broke off: no reply in time, a
// reset, a malformed reply. what() is the reason.
class ExchangeError : public AppError {
public:
    using AppError::AppError;
};

// The reply's body passed the request's `max_body_bytes`.
class BodyTooLargeError : public AppError {
public:
    using AppError::AppError;
};

// The request's own progress hook broke the exchange off.
class TransferCancelled : public AppError {
public:
    TransferCancelled() : AppError("Cancelled.") {}
};


// Sends the request; `timeout_seconds` bounds the connection attempt and each
// wait for data, not the whole exchange. Throws HttpStatusError,
// ConnectionError, or AppError with the failure's own text (a time-out while
// waiting for the reply says "timed out").
// Connections stay open for the next requests to the same server, from any
// thread. A kept connection found closed before any answer costs a GET or HEAD
// a new connection; a change is never sent twice where the server may have
// applied it (see the exchange's comments).
HttpResponse open_url(const HttpRequest& request, double timeout_seconds);

// Closes every kept connection: those idle at once, those in use when their
// request ends. For when the server behind an address changes (the local
// server started or restarted, another server URL): its old connections must
// neither be reused nor hold the old server's port.
void forget_kept_connections();

// The standard reason phrase of a status code ("Not Found"); empty when unknown.
std::string standard_reason_phrase(int status);

}  // namespace moravel::net
