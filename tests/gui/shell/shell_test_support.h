#pragma once
// Small helpers of the shell tests: a silent loopback listener and an answer
// for the next modal dialog.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>

namespace moravel::test {

// A loopback socket that accepts connections and never answers; returns its descriptor.
inline int listening_socket(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, 16);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Answers the next modal box or dialog with `act` once it shows.
inline void when_modal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start(20);
}

}  // namespace moravel::test
