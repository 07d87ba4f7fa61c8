#pragma once
// Writes every module's cache snapshot into the main-UI cache now and then and
// at the close, so that the next start shows the lists at once.
#include "gui/shell/app_after.h"

#include <optional>

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class CacheAutosaveService {
public:
    explicit CacheAutosaveService(MoravelApp& app) : app_(app) {}
    CacheAutosaveService(const CacheAutosaveService&) = delete;
    CacheAutosaveService& operator=(const CacheAutosaveService&) = delete;

    void schedule();
    // Writes every module's cache snapshot unless a load runs; false when skipped.
    // At the close the write is made at once, else on the runner.
    bool run_turn(bool closing);
    void forget_scheduled() { after_id_.reset(); }

    int interval_ms = 300000;

private:
    MoravelApp& app_;
    std::optional<AfterId> after_id_;
};

}  // namespace moravel::gui
