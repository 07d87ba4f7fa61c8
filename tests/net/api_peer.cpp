/*
 * Runs an httplib server on a free loopback port, so tests can point the real client at it and
 * then look at what arrived. GET, POST, PUT, DELETE and PATCH requests share one handler, which
 * stores a copy of the request and sends the reply registered for its method and path, or a
 * default one. The handler runs on the server's threads while the test registers replies and reads
 * requests, so both containers are touched only under one mutex. A reply has to be registered
 * before the client sends the request it is meant for.
 */
#include "api_peer.h"
#include "net/http_client.h"

#include <chrono>

namespace moravel::test {

std::string RecordedRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::has_header(const std::string& name) const { return headers.find(name) != headers.end(); }

// Gives the first match when a name repeats. The pointer leads into this record's own list, so the
// record must outlive it.
const httplib::MultipartFormData* RecordedRequest::part(const std::string& name) const {
    for (const auto& item : files)
        if (item.name == name) return &item;
    return nullptr;
}

ApiPeer::ApiPeer(const std::string& cert, const std::string& key) {
    if (!cert.empty()) {
        server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        https_ = true;
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    server_->Patch(".*", handler);
    // Binding comes before the thread starts, so the port is already known when the constructor
    // returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The wait below holds the constructor until the server is running, so a client can connect at
    // once.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ApiPeer::~ApiPeer() {
    // The client's kept connections would hold the stop until their idle time ends.
    net::forget_kept_connections();
    server_->stop();
    // Destroying a joinable thread would end the process; the stop above is what lets the
    // listening call return.
    if (thread_.joinable()) thread_.join();
}

std::string ApiPeer::base_url() const {
    return std::string(https_ ? "https" : "http") + "://" + (https_ ? "localhost" : "127.0.0.1") + ":" +
           std::to_string(port_);
}

Record ApiPeer::settings(int timeout_seconds) const {
    Record s = Record::object();
    s["data_mode"] = "online";
    s["api_base_url"] = base_url();
    s["device_id"] = " device-1 ";
    s["device_name"] = " Office PC ";
    s["request_timeout_seconds"] = timeout_seconds;
    return s;
}

void ApiPeer::reply(const std::string& method, const std::string& path, PeerReply reply) {
    std::lock_guard lock(mutex_);
    // The key is method, one blank and path, as in "GET /items"; a second reply for the same pair
    // replaces the first.
    replies_[method + " " + path] = std::move(reply);
}

void ApiPeer::reply_json(const std::string& method, const std::string& path, const Json& body, int status) {
    PeerReply r;
    r.status = status;
    r.body = body.dump();
    reply(method, path, r);
}

std::vector<RecordedRequest> ApiPeer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

RecordedRequest ApiPeer::last() const {
    std::lock_guard lock(mutex_);
    // Calling back() on an empty vector is undefined, so an empty record stands for no request.
    return requests_.empty() ? RecordedRequest{} : requests_.back();
}

std::size_t ApiPeer::count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void ApiPeer::handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    for (const auto& [k, v] : req.params) rec.params.emplace(k, v);
    rec.headers = req.headers;
    rec.body = req.body;
    rec.files.reserve(req.files.size());
    for (const auto& [name, item] : req.files) rec.files.push_back(item);
    PeerReply reply;
    {
        // The lock ends before the delay, so a slow reply holds up neither other requests nor the
        // test's readers. The request is stored first, so it can be found even if the client gives
        // up waiting.
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(rec));
        auto it = replies_.find(req.method + " " + req.path);
        if (it != replies_.end()) reply = it->second;
    }
    if (reply.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type.c_str());
}

}  // namespace moravel::test
