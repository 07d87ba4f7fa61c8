#pragma once
// The start-up preload: the shown page's data first, then every permitted
// preloadable module in sidebar order, one at a time while nothing else loads;
// its progress for the loading window, and its end.
#include "gui/shell/app_after.h"

#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class StartupPreloadService {
public:
    explicit StartupPreloadService(MoravelApp& app) : app_(app) {}
    StartupPreloadService(const StartupPreloadService&) = delete;
    StartupPreloadService& operator=(const StartupPreloadService&) = delete;

    // Schedules the first step (the shown page) after `initial_delay_ms`.
    void start();
    void finish_initial_if_stale();
    void start_background();
    void run_background_step();
    // The permitted preloadable modules: the current one first, then sidebar order.
    std::vector<std::string> module_keys() const;
    bool is_complete() const;
    // Ends the preload once every module is handled; true when it has ended.
    bool finish_if_complete();
    bool running() const { return running_; }
    // The percentage (48..98, 100 when every module is handled) and message.
    std::pair<int, QString> progress() const;
    // The close: nothing more is scheduled.
    void forget_scheduled() { step_after_id_.reset(); }

    // Intervals; tests lengthen or shorten them.
    int initial_delay_ms = 80;
    int background_delay_ms = 120;
    int step_delay_ms = 220;
    int busy_delay_ms = 1500;
    int stale_check_ms = 6000;

private:
    void initial_step();
    void initial_finish();

    MoravelApp& app_;
    bool running_ = true;
    std::optional<AfterId> step_after_id_;
};

}  // namespace moravel::gui
