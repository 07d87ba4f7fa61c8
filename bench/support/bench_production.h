#pragma once
// Set-up pieces the production benches with windows share: the event loop
// run until a condition holds, the user-interface thread's CPU time, and an
// app signed in with its modules. Header-only: only the benches that link the
// client's widgets include it.
#include "bench_production_rows.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace moravel::bench {

// Runs the event loop until `done` holds or the time is up; whether it holds.
inline bool wait_for(const std::function<bool()>& done, int timeout_ms = 600000) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(2);
    while (!done() && timer.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// The CPU time of the calling thread: on a loaded machine it moves less than the wall time.
inline double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

template <class Fn>
double cpu_ms(Fn&& fn) {
    const double start = thread_cpu_ms();
    fn();
    return thread_cpu_ms() - start;
}

// An app of the seeded administrator with these modules, its main window shown at 1240x760.
inline std::unique_ptr<MoravelApp> start_bench_app(const std::string& token, std::vector<gui::ShellModuleFactory> modules = {}) {
    AppStart start;
    start.current_user = {{"email", "bench@x.com"}, {"display_name", "Bench"}, {"role", "admin"},
                          {"session_token", token}};
    start.modules = std::move(modules);
    auto app = std::make_unique<MoravelApp>(std::move(start));
    app->main_window()->resize(1240, 760);
    app->main_window()->show();
    return app;
}

// A module of class M made for the app, `kept` pointing at it.
template <class M>
gui::ShellModuleFactory bench_module(M*& kept) {
    return [&kept](MoravelApp& app) -> std::unique_ptr<gui::ShellModule> {
        auto made = std::make_unique<M>(app);
        kept = made.get();
        return made;
    };
}

}  // namespace moravel::bench
