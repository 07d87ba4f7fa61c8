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
#include "net/http_client.h"
#include "net/server_api.h"
#include "net/server_settings.h"
#include "server/server.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "store/init_db.h"

#include <QSize>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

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

// A screen test on the machine's own store: the real moravel-server on a free
// loopback port over the runtime folder's store stands for the local server
// of local mode (the client reaches records only through a server). The
// settings file names it and the client's session is editor@x.com's, an
// administrator's. The server ends with the test.
inline std::string start_local_store() {
    ensure_runtime_storage(runtime_paths());
    const std::filesystem::path db = runtime_paths().db_path;
    store::init_db(db);
    server::ServerOptions options;
    options.port = 0;
    options.db_path = db;
    options.shared_dir = runtime_paths().data_dir / "server_shared";
    options.folders_root = runtime_paths().data_dir / "server_root";
    options.log_requests = false;
    options.paths = runtime_paths();
    auto server = std::make_shared<server::MoravelServer>(options);
    const int port = server->start_background();
    gui_test_cleanup() = [server] {
        net::forget_kept_connections();
        server->stop();
    };
    const std::string token = "local-store-session";
    const std::string expires = "2999-01-01 00:00:00";
    store::with_transaction(db, [&](store::Connection& conn) {
        conn.execute("DELETE FROM user_sessions WHERE session_token = ?", {store::session_token_digest(token)});
        conn.execute("INSERT INTO users (email, password_hash, role, is_active, approval_status) "
                     "SELECT ?, 'x', 'admin', 1, 'approved' WHERE NOT EXISTS (SELECT 1 FROM users WHERE email = ?)",
                     {std::string("editor@x.com"), std::string("editor@x.com")});
        conn.execute("INSERT INTO user_sessions (email, device_id, session_token, expires_at) VALUES (?, ?, ?, ?)",
                     {std::string("editor@x.com"), std::string("dev"), store::session_token_digest(token), expires});
    });
    net::set_session_token(token);
    const std::string base_url = "http://127.0.0.1:" + std::to_string(port);
    write_text_file(runtime_paths().server_settings_path,
                    Record{{"data_mode", "online"}, {"api_base_url", base_url}, {"auto_check_updates", false}}.dump());
    return base_url;
}

// A client's context on the store of start_local_store(): through its server, as the app reads it.
inline data::DataContext local_store_client() {
    return data::DataContext(runtime_paths().db_path, net::load_server_settings(runtime_paths().server_settings_path));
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
