#pragma once
// The header's bell: the accounts waiting for approval that the signed-in
// user may approve, read on the runner, and their dialog.
#include "core/record.h"

#include <functional>
#include <vector>

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class NotificationService {
public:
    explicit NotificationService(MoravelApp& app) : app_(app) {}
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    // `apply` runs on the user-interface thread while the app lives.
    void load_pending(std::function<void(const std::vector<Record>&)> apply);
    // The bell's count read again.
    void refresh();
    void open_dialog();
    void show_dialog(const std::vector<Record>& rows);

private:
    MoravelApp& app_;
};

}  // namespace moravel::gui
