#pragma once
// A small SMTP server on loopback for one session: EHLO, optional STARTTLS
// (with the given certificate), AUTH PLAIN, MAIL, RCPT, DATA, QUIT. It records
// what arrives.
#include "tls_cert.h"

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace moravel::test {

class SmtpPeer {
public:
    // Waits `accept_wait_ms` for the one client, then gives up.
    explicit SmtpPeer(std::optional<TlsFiles> tls = std::nullopt, int accept_wait_ms = 8000);
    ~SmtpPeer();
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    int port() const { return port_; }
    // Waits for the session to end (QUIT or a closed connection).
    void wait();

    std::vector<std::string> commands() const;  // command lines, in order
    std::string data() const;                   // the message, dots unstuffed
    bool tls_started() const;
    std::string auth_credentials() const;       // the decoded AUTH PLAIN answer
    bool connected() const;

private:
    void run();

    std::optional<TlsFiles> tls_;
    int listen_fd_ = -1;
    int port_ = 0;
    int accept_wait_ms_ = 8000;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::string data_;
    std::string auth_;
    bool tls_started_ = false;
    bool connected_ = false;
};

}  // namespace moravel::test
