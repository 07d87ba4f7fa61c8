/*
 * Plays the server side of one SMTP conversation so that tests can inspect what a mail client
 * sent. The constructor opens a loopback port and starts a thread, which accepts a single
 * connection, answers its commands and records them with the credentials and the message.
 * Connection state stays local to that thread, while the recorded results are shared under a
 * mutex. Calling wait() before reading them gives the finished conversation; reading earlier may
 * show only part of it.
 */
#include "smtp_peer.h"

#include "core/text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <stdexcept>

namespace moravel::test {

namespace {

// EVP_DecodeBlock counts padding as decoded zero bytes, so the padding is cut off afterwards:
// "AGE=" reports 3 bytes, has one "=", and leaves 2. Invalid input gives an empty string.
std::string decode_base64(const std::string& text) {
    std::string out(text.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return {};
    out.resize(static_cast<std::size_t>(n));
    std::size_t pad = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++pad;
    out.resize(out.size() - std::min(pad, out.size()));
    return out;
}

// A line-oriented connection, plain or TLS.
struct Conn {
    int fd = -1;
    SSL* ssl = nullptr;
    // Bytes received but not yet returned as lines; one read may bring several lines or part of
    // one.
    std::string buffer;

    bool fill() {
        char chunk[4096];
        int n = ssl ? SSL_read(ssl, chunk, sizeof(chunk)) : static_cast<int>(::recv(fd, chunk, sizeof(chunk), 0));
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    // Returns the next line without its CRLF, taking buffered text first. False means 30 seconds
    // of silence, a closed connection or a read error; an unfinished line is then not handed out.
    bool read_line(std::string& line) {
        for (;;) {
            auto pos = buffer.find("\r\n");
            if (pos != std::string::npos) {
                line = buffer.substr(0, pos);
                buffer.erase(0, pos + 2);
                return true;
            }
            pollfd p{fd, POLLIN, 0};
            // OpenSSL may already hold decrypted bytes that poll on the socket cannot see. Polling
            // regardless could wait 30 seconds for data that has already arrived.
            if (!ssl || SSL_pending(ssl) == 0)
                if (::poll(&p, 1, 30000) <= 0) return false;
            if (!fill()) return false;
        }
    }
    void send(const std::string& text) {
        // MSG_NOSIGNAL makes a client that hung up cause a failed send instead of a SIGPIPE that
        // would end the test process.
        if (ssl) SSL_write(ssl, text.data(), static_cast<int>(text.size()));
        else ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
};

}  // namespace

SmtpPeer::SmtpPeer(std::optional<TlsFiles> tls, int accept_wait_ms)
    : tls_(std::move(tls)), accept_wait_ms_(accept_wait_ms) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // The port stays zero, so the kernel picks a free one; getsockname below reads it back for
    // port_.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listen_fd_, 4) != 0)
        throw std::runtime_error("smtp peer: cannot listen");
    socklen_t len = sizeof(addr);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because run() uses the listening socket at once. Clients can connect as soon
    // as the constructor returns, since listen has already succeeded.
    thread_ = std::thread([this] { run(); });
}

SmtpPeer::~SmtpPeer() {
    // The thread must end before the socket it polls is closed and the members it writes are
    // destroyed.
    wait();
    ::close(listen_fd_);
}

void SmtpPeer::wait() {
    // The joinable test lets a test call wait() itself and the destructor call it again.
    if (thread_.joinable()) thread_.join();
}

std::vector<std::string> SmtpPeer::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}
std::string SmtpPeer::data() const {
    std::lock_guard lock(mutex_);
    return data_;
}
bool SmtpPeer::tls_started() const {
    std::lock_guard lock(mutex_);
    return tls_started_;
}
std::string SmtpPeer::auth_credentials() const {
    std::lock_guard lock(mutex_);
    return auth_;
}
bool SmtpPeer::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

void SmtpPeer::run() {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, accept_wait_ms_) <= 0) return;  // nobody came
    Conn c;
    c.fd = ::accept(listen_fd_, nullptr, nullptr);
    if (c.fd < 0) return;
    {
        std::lock_guard lock(mutex_);
        connected_ = true;
    }
    SSL_CTX* ctx = nullptr;
    c.send("220 localhost ESMTP test peer\r\n");
    std::string line;
    while (c.read_line(line)) {
        {
            // Held only for the append, so the accessors never wait behind a blocking network
            // read.
            std::lock_guard lock(mutex_);
            commands_.push_back(line);
        }
        // Without a space, find gives npos and the whole line becomes the verb. Upper-casing makes
        // "mail FROM:<a>" match MAIL.
        std::string verb = to_upper_ascii(line.substr(0, line.find(' ')));
        if (verb == "EHLO" || verb == "HELO") {
            std::string reply = "250-localhost\r\n";
            // Offered only while the connection is still plain, so the EHLO repeated after the
            // handshake no longer lists it. "250-" marks a continued reply and "250 " its last
            // line.
            if (tls_ && !c.ssl) reply += "250-STARTTLS\r\n";
            reply += "250-AUTH PLAIN\r\n250 8BITMIME\r\n";
            c.send(reply);
        } else if (verb == "STARTTLS" && tls_ && !c.ssl) {
            c.send("220 Ready to start TLS\r\n");
            ctx = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_file(ctx, tls_->cert.c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(ctx, tls_->key.c_str(), SSL_FILETYPE_PEM);
            c.ssl = SSL_new(ctx);
            SSL_set_fd(c.ssl, c.fd);
            // Plain text received before the handshake is dropped, so it cannot be read later as
            // if it had come over TLS.
            c.buffer.clear();
            if (SSL_accept(c.ssl) <= 0) break;
            std::lock_guard lock(mutex_);
            tls_started_ = true;
        } else if (verb == "AUTH") {
            std::string rest = trim(line.substr(4));
            std::string answer;
            // Skips a five-letter mechanism name: "PLAIN AGE=" leaves "AGE=". With "PLAIN" alone
            // the answer stays empty, and the client is prompted for it on the next line, which is
            // not added to commands_.
            if (rest.size() > 5) answer = trim(rest.substr(5));
            if (answer.empty()) {
                c.send("334 \r\n");
                if (!c.read_line(answer)) break;
            }
            std::string decoded = decode_base64(answer);
            {
                std::lock_guard lock(mutex_);
                auth_ = decoded;
            }
            c.send("235 Authentication succeeded\r\n");
        } else if (verb == "MAIL" || verb == "RCPT" || verb == "RSET" || verb == "NOOP") {
            c.send("250 OK\r\n");
        } else if (verb == "DATA") {
            c.send("354 End data with <CR><LF>.<CR><LF>\r\n");
            std::string message;
            std::string data_line;
            // A lone dot ends the message. The client doubles a leading dot in the text, so one is
            // removed here: "..a" is stored as ".a".
            while (c.read_line(data_line) && data_line != ".") {
                if (!data_line.empty() && data_line[0] == '.') data_line.erase(0, 1);
                message += data_line + "\r\n";
            }
            {
                std::lock_guard lock(mutex_);
                // Replaces the earlier text, so after several messages only the last one is kept.
                data_ = message;
            }
            c.send("250 Queued\r\n");
        } else if (verb == "QUIT") {
            c.send("221 Bye\r\n");
            break;
        } else {
            c.send("502 Command not implemented\r\n");
        }
    }
    // SSL_set_fd does not hand over ownership of the socket, so freeing the session leaves it open
    // and it is closed separately at the end.
    if (c.ssl) {
        SSL_shutdown(c.ssl);
        SSL_free(c.ssl);
    }
    if (ctx) SSL_CTX_free(ctx);
    ::close(c.fd);
}

}  // namespace moravel::test
