#pragma once
// App updates: the signed manifest check before the loading window closes,
// the header's Update App button, and the update it starts.
#include "core/record.h"
#include "data/app_update.h"

#include <string>

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class AppUpdateService {
public:
    explicit AppUpdateService(MoravelApp& app) : app_(app) {}
    AppUpdateService(const AppUpdateService&) = delete;
    AppUpdateService& operator=(const AppUpdateService&) = delete;

    // Once, when the preload ended: online with automatic checks on, the
    // manifest is checked on the runner first; then the loading window closes.
    void run_startup_check();
    // The button lights when the manifest offers an update.
    void set_button_state(const Record& manifest_result);
    const Record& manifest_result() const { return manifest_result_; }
    // The header's Update App: tells the user when no update is known.
    void start_update();

    // The key the start-up check accepts manifests from; tests put their own.
    std::string public_key = data::APP_UPDATE_PUBLIC_KEY_PEM;

private:
    MoravelApp& app_;
    bool startup_check_started_ = false;
    Record manifest_result_ = Record::object();
};

}  // namespace moravel::gui
