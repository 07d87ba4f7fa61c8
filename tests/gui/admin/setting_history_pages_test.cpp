// The Setting and History pages against the real moravel-server: the
// server's mail settings saved and tested by an administrator, read-only for
// others; a data-mode click stored for the next sign-in; a slow health check
// and the update check on the runner; the audit rows read with filters and
// "Load more".
#include "data/app_update.h"
#include "gui/admin/history_module.h"
#include "gui/widgets/data_table.h"
#include "gui/admin/setting_module.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "gui/widgets/list_page.h"
#include "net/server_api.h"
#include "net/server_settings.h"
#include "server/server_mail.h"
#include "store/app_settings.h"
#include "store/entity_history.h"
#include "store/init_db.h"
#include "platform/secrets.h"
#include "support/update_keys.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QHeaderView>
#include <QRadioButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace {

// Walks the widget tree depth first and adds one line to out for each pair of visible siblings
// whose rectangles overlap. Hidden widgets and separate windows are skipped along with everything
// below them, so a page that is not showing cannot cause a report. Parent and child are never
// compared, since a child normally lies inside its parent.
void setting_page_overlaps(QWidget* parent, std::vector<std::string>& out) {
    std::vector<QWidget*> shown;
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || !widget->isVisible() || widget->isWindow()) continue;
        shown.push_back(widget);
        setting_page_overlaps(widget, out);
    }
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            // geometry() is relative to the parent, so the rectangles can only be compared between
            // children of the same parent. Widgets that merely touch pass: one 10 wide at x 0
            // covers pixels 0 to 9, and its neighbour starts at 10.
            QRect a = shown[i]->geometry(), b = shown[j]->geometry();
            if (a.intersects(b) && !a.intersected(b).isEmpty())
                out.push_back(std::string(shown[i]->metaObject()->className()) + " '" +
                              shown[i]->objectName().toStdString() + "' over '" + shown[j]->objectName().toStdString() + "'");
        }
}

void setting_page_raw_texts(QWidget* root, std::vector<std::string>& out) {
    auto raw = [](const QString& text) {
        return text.contains(QLatin1Char('_')) && !text.contains(QLatin1Char(' ')) && !text.contains(QLatin1Char('@')) &&
               !text.contains(QLatin1Char('/'));
    };
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisible() && raw(label->text())) out.push_back(label->text().toStdString());
    for (auto* button : root->findChildren<QPushButton*>())
        if (button->isVisible() && raw(button->text())) out.push_back(button->text().toStdString());
    for (auto* check : root->findChildren<QCheckBox*>())
        if (check->isVisible() && raw(check->text())) out.push_back(check->text().toStdString());
}

// Shared fixture: a test seeds the store first if it needs rows or settings, then calls start() to
// get the page under test inside a signed-in window. db_path_ is the store that the tests write to
// and read back directly, beside what the page shows.
class SettingHistoryPages : public test::SignedInServerTest {
protected:
    // The mail password is filed under the store's id rather than in the settings row, so it is
    // removed here by name. The id is read from the store at db_path_, which is why this runs
    // before the base class tears down. It runs after every test of the fixture, also those that
    // saved no password.
    void TearDown() override {
        platform::delete_secret(server::SERVER_SMTP_SECRET_SERVICE, "store:" + store::read_store_id(db_path_));
        test::SignedInServerTest::TearDown();
    }
    // Seeds a session for the given email and role, makes its token the current one and only then
    // starts the window. The module type picks the page: start_signed_in_app fills in the pointer
    // that is returned. app_ holds the running application, so the page is to be used only while
    // app_ stays in place.
    template <class Module>
    Module* start(const std::string& email, const std::string& role, QSize size = {1240, 760}) {
        Module* module = nullptr;
        std::string token = seed_session(email, role);
        net::set_session_token(token);
        app_ = test::start_signed_in_app(token, module, role, size);
        return module;
    }
    // Saves a picture only when MORAVEL_ADMIN_SHOTS names a folder; otherwise it does nothing.
    // Postgres runs are left out: the file name does not tell the stores apart, so a second run
    // would write over the first one's pictures.
    void shoot(QWidget* widget, const std::string& name) {
        const QString shots = qEnvironmentVariable("MORAVEL_ADMIN_SHOTS");
        if (shots.isEmpty() || postgres()) return;
        QApplication::processEvents();
        widget->grab().save(shots + "/" + QString::fromStdString(name) + ".png");
    }
    // Runs both tree checks on the whole main window, so the header and navigation count as well
    // as the page. Pending events are handled first, because a resize or language switch may still
    // have layout work queued. Only the first finding of each kind is printed, with what naming
    // the state it was found in.
    void check_layout(const std::string& what) {
        QApplication::processEvents();
        std::vector<std::string> overlaps, raw;
        setting_page_overlaps(app_->main_window(), overlaps);
        setting_page_raw_texts(app_->main_window(), raw);
        EXPECT_TRUE(overlaps.empty()) << what << ": " << (overlaps.empty() ? "" : overlaps.front());
        EXPECT_TRUE(raw.empty()) << what << ": " << (raw.empty() ? "" : raw.front());
    }
    // Writes the audit row straight into the store, so the page can learn of it only by reading.
    // The key doubles as label and is part of the summary; changed_at is given by the test because
    // the tests expect the newest row first.
    void add_history_row(const std::string& scope, const std::string& key, const std::string& changed_at) {
        store::append_entity_history_row(db_path_, Record{{"scope", scope},
                                                          {"entity_key", key},
                                                          {"entity_label", key},
                                                          {"action", "update"},
                                                          {"user_email", "lan@x.com"},
                                                          {"user_display_name", "Lan"},
                                                          {"changed_at", changed_at},
                                                          {"summary", "Changed " + key}});
    }
};

}  // namespace

// Follows the password from the typed field to the server's secret storage and checks that it
// shows up nowhere else on the way. The test email goes to the local outbox, so no mail server is
// needed.
TEST_P(SettingHistoryPages, AdministratorSavesAndTestsTheServersMailSettings) {
    auto* page = start<SettingModule>("boss@x.com", "admin");
    // The mail fields become editable only some time after the page opens, so the checks below
    // would fail without this wait.
    ASSERT_TRUE(test::wait_until([&] { return page->mail_editable(); }, 10000));
    EXPECT_TRUE(page->mail_section()->isVisible());
    EXPECT_TRUE(page->button("mail_settings_save_button")->isEnabled());
    // A client's outbox is not the server's business: the field shows the server's.
    EXPECT_EQ(page->entry("mail_settings_local_outbox")->text().toStdString(), server::server_mail_outbox(db_path_).string());
    EXPECT_TRUE(page->entry("mail_settings_local_outbox")->isReadOnly());

    // setCurrentIndex() does not send activated(), which Qt keeps for a choice made by the user,
    // so the signal is sent by hand. The second delivery choice needs a sender address but no
    // host, hence the one field disabled and the other enabled.
    page->delivery_box()->setCurrentIndex(1);
    emit page->delivery_box()->activated(1);
    EXPECT_FALSE(page->entry("mail_settings_host")->isEnabled());
    EXPECT_TRUE(page->entry("mail_settings_from")->isEnabled());
    page->entry("mail_settings_from")->setText("erp@factory.test");
    page->entry("mail_settings_password")->setText("Typed-Secret-7");
    page->entry("mail_settings_test_recipient")->setText("qc@factory.test");
    {
        // The watch lives for this block only, from the click until the button is enabled again.
        test::StallWatch watch("send test email");
        page->button("mail_settings_send_test_button")->click();
        // click() runs its handlers before it returns, so a button that is still disabled here
        // shows the sending goes on after the click. Being enabled again is the sign that the
        // result is on the page.
        EXPECT_FALSE(page->button("mail_settings_send_test_button")->isEnabled());
        ASSERT_TRUE(test::wait_until(
            [&] { return page->button("mail_settings_send_test_button")->isEnabled(); }, 10000));
    }
    auto written = page->mail_status_label()->text().toStdString();
    EXPECT_NE(written.find("Test email was saved to the local outbox."), std::string::npos) << written;
    // Takes the file path out of the message: find "outbox.", then the next space, then everything
    // after it. In "Test email was saved to the local outbox. /tmp/o/1.eml" the word starts at 34,
    // the space is at 41 and the path begins at 42. The path must therefore stay the last thing in
    // the message.
    fs::path file = written.substr(written.find(' ', written.find("outbox.")) + 1);
    EXPECT_EQ(file.parent_path(), server::server_mail_outbox(db_path_));
    EXPECT_TRUE(fs::exists(file));
    // Write-only: the field is cleared, the server keeps it apart.
    EXPECT_TRUE(page->entry("mail_settings_password")->text().isEmpty());
    EXPECT_EQ(server::server_mail_settings(db_path_)["smtp_password"], "");  // no host: never sent anywhere
    // The password must be missing from the stored settings row and yet be found by the loader of
    // the secret, which shows that it was kept and not just dropped.
    EXPECT_EQ(json_text(store::get_app_setting(db_path_, "mail_settings")).find("Typed-Secret-7"), std::string::npos);
    EXPECT_EQ(server::load_server_smtp_password(db_path_), "Typed-Secret-7");
    // Searches every file in the debug and settings folders for the typed password. Binary mode
    // reads the bytes unchanged, so logs, settings and other files can all be searched the same
    // way.
    for (const fs::path& folder : {runtime_paths().debug_dir, runtime_paths().settings_dir})
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path(), std::ios::binary);
                std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                EXPECT_EQ(text.find("Typed-Secret-7"), std::string::npos) << entry.path();
            }

    check_layout("setting page 1240x760 en");
    shoot(app_->main_window(), "setting_1240_en");
    // Translated texts have other lengths, so the layout is checked again at the same window size
    // after the switch.
    app_->main_window()->on_language_changed("vi");
    check_layout("setting page 1240x760 vi");
    shoot(app_->main_window(), "setting_1240_vi");
    app_->main_window()->resize(1920, 1080);
    shoot(app_->main_window(), "setting_1920_vi");
    app_->main_window()->on_language_changed("en");
    shoot(app_->main_window(), "setting_1920_en");
}

TEST_P(SettingHistoryPages, OnlyAdministratorsAreShownTheMailSettings) {
    // Stored before the page starts, so there is a real host name that could show up in the
    // moderator's window.
    store::set_app_setting(db_path_, "mail_settings", Json{{"smtp_host", "mail.factory.test"}});
    auto* page = start<SettingModule>("mod@x.com", "moderate");
    ASSERT_TRUE(app_->main_window()->isVisible());
    // Nothing of the server's mail settings is shown or asked for.
    for (const char* key : {"mail_settings_host", "mail_settings_from", "mail_settings_password"})
        EXPECT_FALSE(page->entry(key)->isVisible()) << key;
    for (const char* key : {"mail_settings_save_button", "mail_settings_send_test_button"})
        EXPECT_FALSE(page->button(key)->isVisible()) << key;
    EXPECT_FALSE(page->mail_note()->isVisible());
    // The condition never holds, so this is a plain half-second pause and its result is ignored.
    // It gives a reply from the server time to arrive; checking at once would pass even if the
    // page had asked for the settings.
    test::wait_until([] { return false; }, 500);
    EXPECT_TRUE(page->mail_note()->text().isEmpty()) << page->mail_note()->text().toStdString();
    EXPECT_TRUE(page->entry("mail_settings_host")->text().isEmpty());
    EXPECT_FALSE(page->mail_editable());
    // The online setup is this computer's: the moderator may save it.
    EXPECT_TRUE(page->button("online_setup_save_button")->isVisible());
    EXPECT_TRUE(page->button("online_setup_save_button")->isEnabled());
    check_layout("setting page of a moderator");
}

// Separates two places that hold the data mode: the settings file, which changes with the click,
// and the running session, which must not.
TEST_P(SettingHistoryPages, DataModeClickAppliesAtTheNextSignIn) {
    auto* page = start<SettingModule>("boss@x.com", "admin");
    int offers = 0;
    // Stands in for the sign-out question: it counts how often the page asks and answers no, so
    // the session goes on and can be examined.
    page->confirm_sign_out = [&] {
        ++offers;
        return false;
    };
    ASSERT_TRUE(page->online_radio()->isChecked());
    page->local_radio()->click();
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(net::load_server_settings(runtime_paths().server_settings_path)["data_mode"], "local");
    // The running session keeps its server, list and rights.
    EXPECT_EQ(app_->data().server_settings()["data_mode"], "online");
    EXPECT_EQ(app_->data().server_settings()["api_base_url"], base_url());
    EXPECT_EQ(page->status_label()->text(), app_->t("online_setup_mode_next_sign_in"));
    // Typing meanwhile still does not move the running session.
    page->entry("online_setup_device_name")->setText("desk-7");
    // setText() does not send textEdited(), which Qt keeps for typing, so the test sends it to
    // reach the page's handler for edits.
    emit page->entry("online_setup_device_name")->textEdited("desk-7");
    EXPECT_EQ(app_->data().server_settings()["data_mode"], "online");
    page->online_radio()->click();
    // Going back to online matches the mode the session already runs in, so there is nothing to
    // sign out for and the count stays at 1. The file is still written back to online.
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(net::load_server_settings(runtime_paths().server_settings_path)["data_mode"], "online");
}

// The times build on each other: the peer answers after 5 seconds, the page's timeout allows 10
// and the test waits up to 15. A timeout below the peer's delay would end in an error instead of
// the list of keys.
TEST_P(SettingHistoryPages, SlowHealthCheckRunsOffTheWindowAndListsItsKeys) {
    test::TinyPeer slow;
    slow.on("GET", "/health", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        res.set_content(R"({"status":"ok","database":"sqlite"})", "application/json");
    });
    auto* page = start<SettingModule>("boss@x.com", "admin");
    page->entry("online_setup_api_base_url")->setText(QString::fromStdString(slow.base_url()));
    page->entry("online_setup_request_timeout")->setText(QStringLiteral("10"));
    // The start-up work of the window settles first (loading window, first probes).
    test::wait_until([] { return false; }, 3000);
    {
        test::StallWatch watch("connection test");
        page->button("online_setup_test_button")->click();
        EXPECT_FALSE(page->button("online_setup_test_button")->isEnabled());
        ASSERT_TRUE(test::wait_until([&] { return page->button("online_setup_test_button")->isEnabled(); }, 15000));
    }
    // The peer sends status before database, but the message lists the keys in alphabetical order.
    // The second line is the address that was asked, made from the typed base address and /health.
    EXPECT_EQ(page->status_label()->text().toStdString(),
              "Connected successfully. Health payload keys: database, status\n" + slow.base_url() + "/health");
}

// Checks the same manifest twice, first with the public key that matches its signature and then
// with another one. Only the key on the page changes between the two, so the different result
// comes from the signature check.
TEST_P(SettingHistoryPages, CheckUpdatesLightsTheHeaderButtonForASignedNewerVersion) {
    // The test's own key pair, the manifest served by a real server's updates folder.
    const test::UpdateKeyPair keys = test::make_update_key_pair();
    fs::path updates = dir_.path() / "updates";
    fs::create_directories(updates);
    // The unnamed stream is closed at the end of this statement, so the package is completely on
    // disk before its hash is taken below. The manifest's size of 13 is the length of "package
    // bytes"; changing the text means changing that number too.
    std::ofstream(updates / "moravel-0.3.88.tar.gz") << "package bytes";
    data::UpdateManifest m{"0.3.88", "desktop", "/updates/moravel-0.3.88.tar.gz", 13,
                             data::file_sha256_hex(updates / "moravel-0.3.88.tar.gz"), "Notes"};
    std::ofstream(updates / "desktop.json") << test::signed_update_manifest_json(m, keys.private_pem).dump();
    auto options = server_options();
    // The updates folder is part of the options a server is built with, so the test starts a
    // second server with its own folder beside the one the session uses. start_background() gives
    // the port that goes into the address.
    options.updates_dir = updates;
    server::MoravelServer update_server(options);
    const std::string url = "http://127.0.0.1:" + std::to_string(update_server.start_background());

    auto* page = start<SettingModule>("boss@x.com", "admin");
    page->update_public_key = keys.public_pem;
    page->entry("online_setup_update_manifest_url")->setText(QString::fromStdString(url + "/manifests/desktop.json"));
    page->button("online_setup_check_updates_button")->click();
    // This wait relies on the click having disabled the button already; otherwise it would end at
    // once, before the check has a result.
    ASSERT_TRUE(test::wait_until([&] { return page->button("online_setup_check_updates_button")->isEnabled(); }, 10000));
    EXPECT_EQ(app_->main_window()->update_app_button()->text(), app_->t("update_app_button_alert"));
    EXPECT_TRUE(page->status_label()->text().startsWith(QStringLiteral("A newer app version is available: 0.3.88")));

    // Another key signed the same manifest: no update, and the page says why.
    page->update_public_key = data::APP_UPDATE_PUBLIC_KEY_PEM;
    page->button("online_setup_check_updates_button")->click();
    ASSERT_TRUE(test::wait_until([&] { return page->button("online_setup_check_updates_button")->isEnabled(); }, 10000));
    // The first check had switched the header button to its alert text, so this also shows that a
    // refused manifest takes an earlier alert back.
    EXPECT_EQ(app_->main_window()->update_app_button()->text(), app_->t("update_app_button"));
    EXPECT_EQ(page->status_label()->text(), QStringLiteral("No update: The update manifest's signature is not the maker's."));
    update_server.stop();
}

// 230 rows alternate between bom and costing, 115 each, and one samples row makes 231. The first
// read brings 200, "Load more" the other 31, and after that there is nothing left to load.
TEST_P(SettingHistoryPages, HistoryReadsFilteredPagesAndLoadsMore) {
    for (int i = 0; i < 230; ++i) add_history_row(i % 2 ? "costing" : "bom", "K" + std::to_string(i), "2026-03-01 08:00:00");
    add_history_row("samples", "S-NEW", "2026-03-05 08:00:00");
    auto* page = start<HistoryModule>("boss@x.com", "admin");
    // Waits for the row count and for the end of the read together, since the button and status
    // checked next belong to the finished read.
    ASSERT_TRUE(test::wait_until([&] { return page->page()->row_count() == 200 && !page->reading(); }, 15000));
    EXPECT_EQ(json_text(page->page()->shown_row(0)["entity_key"]), "S-NEW");
    EXPECT_EQ(page->page()->table()->heading_text(QStringLiteral("summary")), QStringLiteral("Change Summary"));
    EXPECT_TRUE(page->load_more_button()->isEnabled());
    page->load_more_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return page->page()->row_count() == 231 && !page->reading(); }, 15000));
    EXPECT_FALSE(page->load_more_button()->isEnabled());
    EXPECT_EQ(page->status_label_text(), app_->t("history_status_loaded", {{"count", "231"}}));

    // Choosing a module asks the server at once.
    page->scope_box()->setCurrentIndex(page->scope_box()->findData(QStringLiteral("samples")));
    emit page->scope_box()->activated(page->scope_box()->currentIndex());
    ASSERT_TRUE(test::wait_until([&] { return page->page()->row_count() == 1 && !page->reading(); }, 15000));

    // From after To is said; the rows stay.
    page->from_entry()->setText(QStringLiteral("6-Mar-2026"));
    page->to_entry()->setText(QStringLiteral("1-Mar-2026"));
    EXPECT_EQ(page->status_label_text(), app_->t("history_date_order"));
    EXPECT_EQ(page->page()->row_count(), 1u);
    // The read that the From date alone started lands late and is dropped.
    test::wait_until([] { return false; }, 1500);
    EXPECT_EQ(page->status_label_text(), app_->t("history_date_order"));
    EXPECT_EQ(page->page()->row_count(), 1u);
    EXPECT_TRUE(page->refresh_button()->isEnabled());
    check_layout("history page");
    shoot(app_->main_window(), "history_1240_en");
    app_->main_window()->on_language_changed("vi");
    check_layout("history page vi");
    shoot(app_->main_window(), "history_1240_vi");
    app_->main_window()->resize(1920, 1080);
    shoot(app_->main_window(), "history_1920_vi");
    app_->main_window()->on_language_changed("en");
    shoot(app_->main_window(), "history_1920_en");
}

// A save made on another page shows when History shows again, without Refresh.
TEST_P(SettingHistoryPages, HistoryShownAgainReadsTheRowsRecordedMeanwhile) {
    add_history_row("bom", "ZIP-1", "2026-03-01 08:00:00");
    auto* page = start<HistoryModule>("boss@x.com", "admin");
    ASSERT_TRUE(test::wait_until([&] { return page->page()->row_count() == 1 && !page->reading(); }, 15000));
    // Leaving the page before the row is added matters: the row is written behind the page's back,
    // so only a new read on coming back can bring the count to 2. ZIP-2 has the later date and
    // must come first.
    app_->switch_module("dashboard");
    add_history_row("bom", "ZIP-2", "2026-03-02 08:00:00");
    app_->switch_module("history");
    ASSERT_TRUE(test::wait_until([&] { return page->page()->row_count() == 2 && !page->reading(); }, 15000));
    EXPECT_EQ(json_text(page->page()->shown_row(0)["entity_key"]), "ZIP-2");
    EXPECT_EQ(page->status_label_text(), app_->t("history_status_loaded", {{"count", "2"}}));
}

// The table fits the page: every heading shows, the summary takes the rest of
// the width, and the horizontal scroll bar comes only when the columns cannot fit.
TEST_P(SettingHistoryPages, HistoryTableFitsThePageAndScrollsOnlyWhenItMust) {
    add_history_row("bom", "B1", "2026-03-01 08:00:00");
    auto* page = start<HistoryModule>("boss@x.com", "admin");
    ASSERT_TRUE(test::wait_until([&] { return page->page()->row_count() == 1 && !page->reading(); }, 15000));
    DataTable* table = page->page()->table();
    // Measures the table in its present state and demands that nothing can be scrolled. Events are
    // handled first so that the sizes are those after the last resize or language switch. All
    // measured values go into the message, because a single wrong number says little about the
    // cause.
    auto fits = [&](const std::string& what) {
        QApplication::processEvents();
        QScrollBar* bar = table->horizontalScrollBar();
        const QHeaderView* head = table->header();
        std::string values = what + ": bar " + std::to_string(bar->value()) + "/" + std::to_string(bar->maximum()) +
                             ", header length " + std::to_string(head->length()) + ", viewport " +
                             std::to_string(table->viewport()->width()) + ", offset " + std::to_string(head->offset());
        EXPECT_EQ(bar->maximum(), 0) << values;
        EXPECT_FALSE(bar->isVisible()) << values;
        EXPECT_EQ(head->offset(), 0) << values;
        EXPECT_LE(head->length(), table->viewport()->width()) << values;
        const int summary = table->table_model()->column_index(QStringLiteral("summary"));
        EXPECT_GE(head->sectionSize(summary), 60) << values;
        // The right edge of the summary column must meet the right edge of the view exactly. With
        // a view 1000 wide and the column starting at 700, it has to be 300 wide: less leaves a
        // gap, more needs scrolling.
        EXPECT_EQ(head->sectionViewportPosition(summary) + head->sectionSize(summary), table->viewport()->width())
            << values;
    };
    fits("1240 en");
    app_->main_window()->on_language_changed("vi");
    fits("1240 vi");
    app_->main_window()->resize(1920, 1080);
    fits("1920 vi");
    // Narrower than the fixed columns (the window keeps a minimum width, so
    // the table is held narrow): the bar comes, and it shows where the view is.
    table->setMaximumWidth(500);
    QApplication::processEvents();
    QScrollBar* bar = table->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // The bar's value and the header's offset must be the same number, here at the start and below
    // at the far end; if they differed, headings and bar would disagree about the visible part.
    EXPECT_EQ(bar->value(), table->header()->offset());
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    EXPECT_EQ(table->header()->offset(), bar->maximum());
    // Lifts the width limit again while the view is still scrolled to the far end. The last call
    // to fits() then shows that the offset returns to 0 and the bar goes away once there is room.
    table->setMaximumWidth(QWIDGETSIZE_MAX);
    app_->main_window()->resize(1240, 760);
    app_->main_window()->on_language_changed("en");
    fits("1240 en again");
}

// What the page said is said again in the new language, on the page's own
// line and beside it: no text stays in the language it was said in.
TEST_P(SettingHistoryPages, HistoryStatusFollowsTheLanguageSwitch) {
    for (int i = 0; i < 3; ++i) add_history_row("bom", "B" + std::to_string(i), "2026-03-01 08:00:00");
    auto* page = start<HistoryModule>("boss@x.com", "admin");
    ASSERT_TRUE(test::wait_until([&] { return page->page()->row_count() == 3 && !page->reading(); }, 15000));
    // Searches every visible label of the main window, not just the page's own line, and matches
    // part of a text, so an old message left inside a longer one is found too.
    auto shown_anywhere = [&](const QString& text) {
        for (QLabel* label : app_->main_window()->findChildren<QLabel*>())
            if (label->isVisible() && label->text().contains(text)) return true;
        return false;
    };
    // t() answers in the current language, so each text has to be fetched before the switch that
    // it is compared across.
    const QString loaded_en = app_->t("history_status_loaded", {{"count", "3"}});
    EXPECT_EQ(page->status_label_text(), loaded_en);

    // Sets the language and refreshes the texts in two separate steps; further down the same is
    // done through on_language_changed().
    app_->texts().set_current_language("vi");
    app_->main_window()->update_translations();
    const QString loaded_vi = app_->t("history_status_loaded", {{"count", "3"}});
    // If both languages had the same text, the checks after this would prove nothing, so the test
    // stops here in that case.
    ASSERT_NE(loaded_vi, loaded_en);
    EXPECT_EQ(page->status_label_text(), loaded_vi);
    EXPECT_FALSE(shown_anywhere(loaded_en));
    EXPECT_EQ(app_->main_window()->status_text(), loaded_vi);

    // A said problem follows the language too, also through the language chooser.
    page->from_entry()->setText(QStringLiteral("6-Mar-2026"));
    page->to_entry()->setText(QStringLiteral("1-Mar-2026"));
    const QString order_vi = app_->t("history_date_order");
    EXPECT_EQ(page->status_label_text(), order_vi);
    app_->main_window()->on_language_changed("en");
    const QString order_en = app_->t("history_date_order");
    ASSERT_NE(order_vi, order_en);
    EXPECT_EQ(page->status_label_text(), order_en);
    EXPECT_FALSE(shown_anywhere(order_vi));
    // The Vietnamese row count was replaced by the message about the dates before the switch; this
    // makes sure it does not linger in another label either.
    EXPECT_FALSE(shown_anywhere(loaded_vi));
}

// TEST_P only describes the tests; they run once the suite is instantiated with its parameters, so
// this line has to stay for any of them to run.
MORAVEL_STORE_TEST_SUITE(SettingHistoryPages);
