#pragma once
// Hands a result from a worker thread to the UI thread. The call runs on the
// UI thread only while `receiver` still exists; otherwise it is dropped.
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

namespace moravel::gui {

// `receiver` must be captured on the UI thread (when the work is handed out).
template <class Fn>
void post_to_ui(const QPointer<QObject>& receiver, Fn fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [receiver, fn = std::move(fn)]() mutable {
            if (receiver) fn();
        },
        Qt::QueuedConnection);
}

}  // namespace moravel::gui
