#pragma once
// Hands a result from a worker thread to the UI thread. The call runs on the
// UI thread only while `receiver` still exists; otherwise it is dropped.
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>

#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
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

// Runs `work` on a worker thread while this thread keeps handling events, and
// gives its result (or rethrows its exception). For a modal dialog's save:
// the window repaints while the store answers; the caller disables what must
// not be pressed twice.
template <class Fn>
auto run_on_worker_and_wait(Fn work) -> decltype(work()) {
    using Result = decltype(work());
    struct Outcome {
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    QEventLoop loop;
    QPointer<QObject> guard(&loop);
    std::thread([outcome, guard, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
            } else {
                outcome->value = work();
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        post_to_ui(guard, [guard] { static_cast<QEventLoop*>(guard.data())->quit(); });
    }).detach();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<Result>) return std::move(*outcome->value);
}

}  // namespace moravel::gui
