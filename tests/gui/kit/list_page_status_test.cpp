// The status line of a page made from the kit, inside the real shell: the
// shell's texts for the page show in the page's own line and the window's
// status bar steps aside while the page shows, so that each text shows once.
#include "core/fileutil.h"
#include "core/paths.h"
#include "core/shared_tables.h"  // the test module reads its sort orders from here
#include "gui/gui_app.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/test_module.h"
#include "gui/widgets/list_page.h"

#include <QLabel>
#include <QStatusBar>
#include <QVBoxLayout>

using namespace moravel;
using namespace moravel::gui;

namespace {

// A page that is only a list page.
class KitStatusModule : public ShellModule {
public:
    explicit KitStatusModule(MoravelApp& app) : app_(app) {}
    std::string_view key() const override { return "purchase_order"; }
    void build_page(QWidget* content) override {
        auto* layout = new QVBoxLayout(content);
        ListPageOptions options;
        options.table_key = "kit_status_rows";
        options.title_key = "orders_section";
        options.columns = {{"buyer", "buyer_name", 120}};
        page = new ListPage(app_.widget_host(), content, std::move(options));
        layout->addWidget(page);
        page->set_rows({Record{{"id", "1"}, {"buyer", "Harbor"}}, Record{{"id", "2"}, {"buyer", "Alder"}}});
    }
    void translate() override {
        if (page) page->translate();
    }
    ListPage* page = nullptr;

private:
    MoravelApp& app_;
};

// The visible labels of the window that show `text`.
int shown_times(QWidget* window, const QString& text) {
    int count = 0;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisible() && label->text() == text) ++count;
    return count;
}

}  // namespace

class KitShellStatus : public test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ensure_runtime_storage(runtime_paths());
        // No server answers on port 1: the session reads the local store.
        write_text_file(runtime_paths().server_settings_path,
                        R"({"data_mode": "online", "api_base_url": "http://127.0.0.1:1"})");
        AppStart start;
        start.current_user = {{"email", "admin@example.com"}, {"display_name", "Test admin"}, {"role", "admin"}};
        start.modules = {[this](MoravelApp& app) -> std::unique_ptr<ShellModule> {
                             auto module = std::make_unique<KitStatusModule>(app);
                             list_ = module.get();
                             return module;
                         },
                         [](MoravelApp& app) -> std::unique_ptr<ShellModule> {
                             return std::make_unique<test::TestListModule>(app, "samples");
                         }};
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->resize(1240, 760);
        app_->main_window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->main_window()));
    }
    void TearDown() override {
        app_.reset();
        GuiTest::TearDown();
    }
    MainWindow* window() const { return app_->main_window(); }

    std::unique_ptr<MoravelApp> app_;
    KitStatusModule* list_ = nullptr;
};

TEST_F(KitShellStatus, APageWithItsOwnStatusLineShowsTheShellsTextsThereOnce) {
    app_->switch_module("purchase_order");
    ASSERT_NE(list_->page, nullptr);
    EXPECT_FALSE(window()->statusBar()->isVisible());
    app_->set_status(QStringLiteral("Saved 2 rows."));
    EXPECT_EQ(list_->page->status_label()->text(), QStringLiteral("Saved 2 rows."));
    EXPECT_EQ(window()->status_text(), QStringLiteral("Saved 2 rows."));
    EXPECT_EQ(shown_times(window(), QStringLiteral("Saved 2 rows.")), 1);

    // The page's own counts and the shell's message, each once.
    list_->page->set_status(QStringLiteral("Rows: 2"));
    app_->set_status(QStringLiteral("Deleted 1 row."));
    EXPECT_EQ(shown_times(window(), QStringLiteral("Rows: 2")), 1);
    EXPECT_EQ(shown_times(window(), QStringLiteral("Deleted 1 row.")), 1);

    // A page without a line of its own has the window's status bar, and its texts stay off the list page.
    app_->switch_module("samples");
    EXPECT_TRUE(window()->statusBar()->isVisible());
    app_->set_status(QStringLiteral("Other page."));
    EXPECT_EQ(shown_times(window(), QStringLiteral("Other page.")), 1);
    EXPECT_EQ(list_->page->message_label()->text(), QStringLiteral("Deleted 1 row."));

    // Back on the list page: its own texts again, the bar out of the way.
    app_->switch_module("purchase_order");
    EXPECT_FALSE(window()->statusBar()->isVisible());
    EXPECT_EQ(shown_times(window(), QStringLiteral("Deleted 1 row.")), 1);
    EXPECT_EQ(shown_times(window(), QStringLiteral("Rows: 2")), 1);
    EXPECT_EQ(window()->status_text(), QStringLiteral("Deleted 1 row."));
}
