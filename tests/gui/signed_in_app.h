#pragma once
// A signed-in MoravelApp with one module, as the screen tests against the
// real moravel-server of a DataServerTest start it: the settings file points
// at the server, the window is shown on the module's page, and the first load
// is waited for.
#include "core/fileutil.h"
#include "core/paths.h"
#include "data/data_fixture.h"
#include "gui/gui_app.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "store/init_db.h"

#include <QSize>

#include <functional>
#include <memory>
#include <string>

namespace moravel::test {

// Writes the settings file of the runtime folder for the server at
// `base_url`, without the update check (its status line would race the ones
// tests read); `extra` keys go over them.
inline void write_server_settings_file(const std::string& base_url, const Record& extra = Record::object()) {
    ensure_runtime_storage(runtime_paths());
    Record settings = server_settings_for(base_url);
    settings["auto_check_updates"] = false;
    for (const auto& [key, value] : extra.items()) settings[key] = value;
    write_text_file(runtime_paths().server_settings_path, settings.dump());
}

// A screen test without a server: the settings file keeps data in the local
// store (online mode with an emptied address; a blank one would mean the
// default server), and the store exists.
inline void start_local_store() {
    ensure_runtime_storage(runtime_paths());
    write_text_file(runtime_paths().server_settings_path,
                    R"({"data_mode": "online", "api_base_url": "", "auto_check_updates": false})");
    store::init_db(runtime_paths().db_path);
}

// An entry of AppStart::modules that makes a `Module` and keeps its address in `kept`.
template <class Module>
auto made_module(Module*& kept) {
    return [&kept](MoravelApp& app) -> std::unique_ptr<gui::ShellModule> {
        auto made = std::make_unique<Module>(app);
        kept = made.get();
        return made;
    };
}

// Starts the app signed in as editor@x.com with `Module` alone and shows its
// page; `module` points at the module once this returns. `before_page` runs
// on the app before the page starts its first load.
template <class Module>
std::unique_ptr<MoravelApp> start_signed_in_app(const std::string& session_token, Module*& module,
                                                const std::string& role = "admin", QSize size = QSize(1500, 900),
                                                const std::function<void(MoravelApp&)>& before_page = {}) {
    AppStart start;
    start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", role},
                          {"session_token", session_token}};
    start.modules = {made_module(module)};
    auto app = std::make_unique<MoravelApp>(std::move(start));
    if (before_page) before_page(*app);
    app->main_window()->resize(size);
    app->main_window()->show();
    app->switch_module(std::string(module->key()));
    return app;
}

// A DataServerTest whose screen test starts a signed-in app: the toolkit is
// up and the settings file names the test's server before the test body;
// the app goes before the server does.
class SignedInServerTest : public DataServerTest {
protected:
    void SetUp() override {
        gui_app();
        DataServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        write_server_settings_file(base_url());
    }
    void TearDown() override {
        app_.reset();
        QCoreApplication::processEvents();
        DataServerTest::TearDown();
    }

    std::unique_ptr<MoravelApp> app_;
};

// Whether the module's first load ended within the time.
inline bool wait_for_module_load(MoravelApp& app, const std::string& key, int timeout_ms) {
    return wait_until([&] { return app.module_data_loaded(key) && !app.module_data_loading(key); }, timeout_ms);
}

}  // namespace moravel::test
