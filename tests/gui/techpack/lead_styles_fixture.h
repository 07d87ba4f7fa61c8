/*
 * Points a client at the server that ServerTest runs, and lets a test write records, start the
 * application and check the result from both sides. SetUp saves settings that carry the server's
 * port and puts an admin token in place; start then swaps in a token for the chosen role and waits
 * until the Tech Pack module has its data. After that, library_record reads what the running
 * module holds, while stored_record loads the library again through a new context. Records meant
 * for the module's first load have to be saved before start, and module_ is null until then.
 */
#pragma once
// A signed-in client with the Tech Pack module against a real moravel-server
// on loopback, and a detail-window state over one style, for the Overview's
// baby-style panel and the Attachments tab.
#include "gui/gui_app.h"
#include "gui/shell/shell_test_support.h"
#include "server/server_fixture.h"

#include "core/paths.h"
#include "core/style_code.h"
#include "data/context.h"
#include "data/tech_pack_source.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/detail_state.h"
#include "gui/techpack/tech_pack_module.h"
#include "net/server_api.h"
#include "net/server_settings.h"

#include <QMessageBox>

#include <memory>

namespace moravel::test {

class DetailSideTest : public ServerTest {
protected:
    void SetUp() override {
        gui_app();
        ServerTest::SetUp();
        // The base set-up can skip or fail without throwing, so the rest must not run on a port or
        // database path that may not be there.
        if (IsSkipped() || HasFatalFailure()) return;
        paths_ = make_runtime_paths(dir_.path() / "program", dir_.path() / "root");
        paths_.db_path = db_path_;
        init_runtime_paths(paths_);
        ensure_runtime_storage(paths_);
        settings_ = net::load_server_settings(paths_.server_settings_path);
        settings_["api_base_url"] = "http://127.0.0.1:" + std::to_string(port_);
        settings_["shared_files_base_url"] = "http://127.0.0.1:" + std::to_string(port_) + "/shared";
        settings_["data_mode"] = "online";
        settings_["auto_check_updates"] = false;
        net::save_server_settings(paths_.server_settings_path, settings_);
        // The records of each test are written by another signed-in client.
        net::set_session_token(seed_session("seed@example.com", "admin"));
    }
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) widget->deleteLater();
        QCoreApplication::processEvents();
        // The application goes after its widgets are queued for deletion and before the token is
        // cleared and the base fixture is torn down.
        app_.reset();
        QCoreApplication::processEvents();
        net::clear_session_token();
        ServerTest::TearDown();
    }

    // Another client of the same server (its own session).
    data::DataContext other_client() { return data::DataContext(db_path_, settings_); }

    void start(const std::string& role) {
        token_ = seed_session(role + "@example.com", role);
        net::set_session_token(token_);
        AppStart start;
        start.current_user = {{"email", role + "@example.com"}, {"display_name", role}, {"role", role},
                              {"session_token", token_}};
        start.modules = {[this](MoravelApp& app) -> std::unique_ptr<gui::ShellModule> {
            auto module = std::make_unique<gui::TechPackModule>(app);
            // Ownership passes to the application with the return value, so module_ is a borrowed
            // pointer that must not be used once app_ is reset.
            module_ = module.get();
            return module;
        }};
        app_ = std::make_unique<MoravelApp>(std::move(start));
        QObject::connect(app_.get(), &MoravelApp::status_changed, app_.get(),
                         [this](const QString& text) { status_ = text; });
        app_->ensure_module_data_loaded("tech_pack", true);
        ASSERT_TRUE(wait_until([&] { return app_->module_data_loaded("tech_pack"); }, 20000));
    }

    void save(const Record& record) { data::save_tech_pack_record_to_source(other_client(), record); }

    // The record's code is normalized before the comparison but the argument is not, so callers
    // pass the normalized spelling. No match gives an empty object.
    Record library_record(const std::string& style) const {
        for (const auto& record : module_->library())
            if (normalize_style_identifier(record->value("style_code", Json(""))) == style) return *record;
        return Record::object();
    }
    Record stored_record(const std::string& style) {
        auto library = data::load_tech_pack_library_from_source(other_client());
        for (const auto& record : library.rows)
            if (normalize_style_identifier(record.value("style_code", Json(""))) == style) return record;
        return Record::object();
    }

    // A detail-window state over the library's record of `style`.
    std::unique_ptr<gui::TechPackDetailState> window_state(const std::string& style) {
        auto state = std::make_unique<gui::TechPackDetailState>();
        state->app = app_.get();
        // The row is a copy, so later changes to the library do not reach it; tests call
        // library_record again to see them.
        state->row = std::make_shared<Record>(library_record(style));
        return state;
    }

    // Accepts the next message box, keeping its text.
    void answer_next_box(QMessageBox::StandardButton button = QMessageBox::Ok) {
        // Call this before the action that opens the box. Clearing the old text lets a test wait
        // for box_text_ to fill, and the text is read before the click closes the box.
        box_text_.clear();
        when_modal([this, button](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                box_text_ = box->text();
                if (QAbstractButton* b = box->button(button)) b->click();
                else box->accept();
            }
        });
    }

    RuntimePaths paths_;
    Record settings_;
    std::string token_;
    std::unique_ptr<MoravelApp> app_;
    gui::TechPackModule* module_ = nullptr;
    QString box_text_;
    QString status_;
};

}  // namespace moravel::test
