#pragma once
// A small HTTP server on loopback that answers like the central server and
// records every request that reaches it.
#include "core/record.h"
#include "support/loopback.h"

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace moravel::test {

struct RecordedRequest {
    std::string method;
    std::string path;    // without the query
    std::string target;  // path and query as sent
    std::multimap<std::string, std::string> params;  // decoded query fields
    httplib::Headers headers;
    std::string body;
    httplib::MultipartFormDataItems files;  // multipart parts, fields included

    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
    Json json() const { return Json::parse(body); }
    // Multipart part by name (fields and files alike).
    const httplib::MultipartFormData* part(const std::string& name) const;
};

struct PeerReply {
    int status = 200;
    std::string body = "{}";
    std::string content_type = "application/json";
    int delay_ms = 0;
};

class ApiPeer {
public:
    // `cert`/`key`: PEM files for an HTTPS peer; plain HTTP without them.
    ApiPeer(const std::string& cert = "", const std::string& key = "");
    ~ApiPeer();
    ApiPeer(const ApiPeer&) = delete;
    ApiPeer& operator=(const ApiPeer&) = delete;

    int port() const { return port_; }
    std::string base_url() const;
    // Server settings that point at this peer.
    Record settings(int timeout_seconds = 8) const;

    // The reply to METHOD on PATH (exact path, query ignored); {} otherwise.
    void reply(const std::string& method, const std::string& path, PeerReply reply);
    void reply_json(const std::string& method, const std::string& path, const Json& body, int status = 200);

    std::vector<RecordedRequest> requests() const;
    RecordedRequest last() const;
    std::size_t count() const;

private:
    void handle(const httplib::Request& req, httplib::Response& res);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool https_ = false;
    mutable std::mutex mutex_;
    std::map<std::string, PeerReply> replies_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace moravel::test
