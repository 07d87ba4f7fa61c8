#pragma once
// A client app with one module, signed in as the seeded administrator and its
// window shown, as the screen benches start it.
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/shell_module.h"

#include <QSize>

#include <memory>
#include <string>

namespace moravel::bench {

// The module is then `app->module<Module>()`.
template <class Module>
std::unique_ptr<MoravelApp> start_one_module_app(const std::string& token, QSize size = {1240, 760},
                                                 const std::string& email = "bench@x.com") {
    AppStart start;
    start.current_user = {{"email", email}, {"display_name", "Bench"}, {"role", "admin"}, {"session_token", token}};
    start.modules = {[](MoravelApp& app) -> std::unique_ptr<gui::ShellModule> { return std::make_unique<Module>(app); }};
    auto app = std::make_unique<MoravelApp>(std::move(start));
    app->main_window()->resize(size);
    app->main_window()->show();
    return app;
}

}  // namespace moravel::bench
