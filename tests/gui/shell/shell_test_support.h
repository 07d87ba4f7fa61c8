#pragma once
// Small helpers of the shell tests: a silent loopback listener and an answer
// for the next modal dialog.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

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

// Answers the next modal box or dialog with `act` once it shows, during the
// test that asked: the tests of a program share one process, and a later
// test's box is not this one's (nor is its fixture alive any more).
inline void when_modal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer(qApp);
    const auto* asked_in = ::testing::UnitTest::GetInstance()->current_test_info();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, asked_in] {
        if (::testing::UnitTest::GetInstance()->current_test_info() != asked_in) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start(20);
}

// Answers the next message box with the button of `which` (closes it when it
// has none) and keeps its text, its title in front with `with_title`.
inline void answer_message_box(QString* text, QMessageBox::StandardButton which = QMessageBox::Ok,
                               bool with_title = false) {
    when_modal([text, which, with_title](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return;
        if (text) *text = with_title ? box->windowTitle() + "\n" + box->text() : box->text();
        if (QAbstractButton* button = box->button(which))
            button->click();
        else
            box->done(0);
    });
}

}  // namespace moravel::test
