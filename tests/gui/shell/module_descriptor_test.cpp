// The shell reads module descriptors: page frames, build order, sidebar
// places, placeholders registered by the program, UI-state keys and the
// report scopes of the combined report.
#include "core/fileutil.h"
#include "core/paths.h"
#include "docs/xlsx/xlsx_reader.h"
#include "gui/gui_app.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/report_export.h"
#include "gui/shell/sidebar.h"
#include "gui/shell/shell_test_support.h"
#include "gui/shell/ui_state.h"
#include "test_module.h"
#include "gui/shell/module_load_service.h"
#include "gui/shell/startup_preload_service.h"

#include <QLayout>

#include <filesystem>
#include <thread>

using namespace moravel;
using namespace moravel::gui;

namespace {

// A list module of the tests with the descriptor the test gives; it notes
// when its page is built.
class DescribedModule : public test::TestListModule {
public:
    // `built` is not owned and may be null; otherwise it has to outlive the module.
    DescribedModule(MoravelApp& app, std::string key, ModuleDescriptor described, std::vector<std::string>* built)
        : TestListModule(app, std::move(key)), described_(std::move(described)), built_order_(built) {}
    ModuleDescriptor descriptor() const override { return described_; }
    // Notes the key only after the base class has built the page, so the list gives the order in
    // which pages were finished.
    void build_page(QWidget* content) override {
        TestListModule::build_page(content);
        if (built_order_) built_order_->emplace_back(key());
    }
    // Stands for the rows a user ticked; scope_of() copies it when the report asks for the
    // selection.
    std::vector<Record> ticked;

private:
    ModuleDescriptor described_;
    std::vector<std::string>* built_order_;
};

// Works in two steps: the first function copies the ticked rows out of the module, the second
// wraps them with `builder` into a row builder. That builder holds copies only, so it can run on
// the worker without touching the module. The cast holds because the fixture here creates
// DescribedModule objects only.
ReportScope scope_of(std::string key, int place, ReportRowBuilder builder) {
    return {std::move(key), place,
            [](ShellModule& module) { return static_cast<DescribedModule&>(module).ticked; },
            [builder](std::vector<Record> ticked) -> ReportRowBuilder {
                return [builder, ticked](const data::DataContext& ctx, const std::vector<std::string>& fields) {
                    std::vector<Record> rows = builder(ctx, fields);
                    // The builder's own rows come first and the ticked ones after them, an order
                    // the combined report test relies on.
                    rows.insert(rows.end(), ticked.begin(), ticked.end());
                    return rows;
                };
            }};
}

// A descriptor filled by `fill`.
template <class Fill>
ModuleDescriptor made(Fill fill) {
    // Starts from the defaults, so a test states only the fields it is about.
    ModuleDescriptor described;
    fill(described);
    return described;
}

// The left margin stands for the whole frame. A missing frame or layout gives -1, which cannot be
// mistaken for a frame with margin 0.
int frame_margin(MainWindow& window, const std::string& key) {
    QWidget* frame = window.module_frame(key);
    return frame && frame->layout() ? frame->layout()->contentsMargins().left() : -1;
}

}  // namespace

class ModuleDescriptors : public test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ensure_runtime_storage(runtime_paths());
        // No server answers on port 1: the session reads the local store.
        write_text_file(runtime_paths().server_settings_path,
                        R"({"data_mode": "online", "api_base_url": "http://127.0.0.1:1", "auto_check_updates": false})");
    }

    struct Described {
        std::string key;
        ModuleDescriptor descriptor;
    };

    // The fixture owns the app and the test gets a reference. Each factory holds its own copy of
    // the description, so it does not depend on the caller's list, and notes the module in
    // modules_ so that a test can reach it by key.
    MoravelApp& start(const std::vector<Described>& modules, std::vector<ModuleDescriptor> placeholders = {}) {
        AppStart start;
        start.current_user = {{"email", "admin@example.com"}, {"display_name", "Admin"}, {"role", "admin"}};
        for (const Described& each : modules) {
            start.modules.push_back([this, each](MoravelApp& app) -> std::unique_ptr<ShellModule> {
                auto made = std::make_unique<DescribedModule>(app, each.key, each.descriptor, &built_);
                modules_[each.key] = made.get();
                return made;
            });
        }
        // Descriptors without a module behind them, passed on as they are; a key may also repeat
        // that of a module.
        start.placeholders = std::move(placeholders);
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->show();
        return *app_;
    }

    void TearDown() override {
        // Destroys the window and modules before the base class tears down, and while built_, to
        // which the modules point, still exists.
        app_.reset();
        GuiTest::TearDown();
    }

    std::unique_ptr<MoravelApp> app_;
    // Pointers into app_, valid until it is reset. Looking up a key that was not started adds a
    // null entry.
    std::map<std::string, DescribedModule*> modules_;
    std::vector<std::string> built_;
};

TEST_F(ModuleDescriptors, PagesSidebarPlaceholdersAndUiStateFollowTheDescriptors) {
    // Written before the start: "bogus" is a value the check refuses and "deep" one it accepts.
    write_ui_state_payload(runtime_paths().ui_state_path, Json{{"tool_view", "bogus"}, {"lab_mode", "deep"}});
    // Makes the check of one key: the stored value passes only if it is "deep", otherwise the
    // fallback takes its place. So tool_view becomes "home" and lab_mode stays "deep".
    auto choice = [](std::string fallback) {
        return [fallback](const Json& stored) { return stored == Json("deep") ? stored : Json(fallback); };
    };
    // Listed as costing, hr, bom but with build places 1, 0 and none, so the order of the list
    // cannot pass for the build order.
    MoravelApp& app = start({{"costing", made([](ModuleDescriptor& d) {
                                  d.page = {"Card", 20, false};
                                  d.build_place = 1;
                              })},
                             {"hr", made([](ModuleDescriptor& d) {
                                  d.page = {"Content", 0, false};
                                  d.build_place = 0;
                              })},
                             {"bom", ModuleDescriptor{}}},
                            {made([&](ModuleDescriptor& d) {
                                 d.key = "tool";
                                 d.page = {"Card", 20, false};
                                 d.ui_state_keys = {{"tool_view", choice("home")}};
                             }),
                             made([&](ModuleDescriptor& d) {
                                 d.key = "lab";
                                 d.sidebar_place = 2;
                                 d.ui_state_keys = {{"lab_mode", choice("shallow")}};
                             }),
                             // A placeholder of a key a module takes gives way to the module's descriptor.
                             made([](ModuleDescriptor& d) {
                                 d.key = "hr";
                                 d.page = {"Card", 28, true};
                             })});
    MainWindow& window = *app.main_window();

    // Frames: the modules' and the placeholders' own, the default for a key without a descriptor.
    const std::vector<std::pair<std::string, int>> margins = {
        {"costing", 20}, {"hr", 0}, {"bom", 28}, {"tool", 20}, {"lab", 28}, {"finance", 28}};
    // For hr the module's margin 0 must win over the placeholder's 28; finance has no descriptor
    // and gets the default 28.
    for (const auto& [key, margin] : margins) EXPECT_EQ(frame_margin(window, key), margin) << key;

    // Modules are built by build place; those without one after them.
    ASSERT_EQ(built_.size(), 3u);
    EXPECT_EQ(built_, (std::vector<std::string>{"hr", "costing", "bom"}));

    // A key the permission model lacks takes its sidebar place; the placeholder page shows for it.
    const std::vector<std::string> order = app.modules().default_module_order();
    // Guards the index below, and goes on only if there is more than the expected place.
    ASSERT_GT(order.size(), 3u);
    // The sidebar place counts from zero: place 2 is the third entry.
    EXPECT_EQ(order[2], "lab");
    EXPECT_EQ(window.module_order(), order);
    EXPECT_NE(window.sidebar()->button("lab"), nullptr);
    EXPECT_NE(window.findChild<QLabel*>("lab_placeholder"), nullptr);
    // The module took the key, so no placeholder page may have been built for it.
    EXPECT_EQ(window.findChild<QLabel*>("hr_placeholder"), nullptr);

    // UI-state keys: read through their check, kept, and written back.
    EXPECT_EQ(window.module_ui_state("tool_view"), Json("home"));
    EXPECT_EQ(window.module_ui_state("lab_mode"), Json("deep"));
    window.set_module_ui_state("tool_view", "deep");
    // No descriptor names this key, so it must not reach the file.
    window.set_module_ui_state("not_described", "x");
    ASSERT_TRUE(window.persist_ui_state());
    // Read back from disk, so the check covers the write and not only the window's memory.
    const Json saved = load_ui_state(runtime_paths().ui_state_path);
    EXPECT_EQ(saved.value("tool_view", Json()), Json("deep"));
    EXPECT_EQ(saved.value("lab_mode", Json()), Json("deep"));
    EXPECT_FALSE(saved.contains("not_described"));
}

TEST_F(ModuleDescriptors, PreloadAndThumbnailLimitAreTheDescriptorsChoice) {
    MoravelApp& app = start({{"costing", made([](ModuleDescriptor& d) {
                                  d.preload = true;
                                  d.startup_thumbnail_limit = true;
                              })},
                             {"bom", ModuleDescriptor{}},
                             {"hr", made([](ModuleDescriptor& d) { d.preload = true; })}});
    // The test modules load in place; the preload takes the described ones in sidebar order.
    EXPECT_EQ(app.modules().keys_with(&ModuleDescriptor::preload), (std::vector<std::string>{"costing", "hr"}));
    EXPECT_TRUE(app.loads().has_thumbnail_limit("costing"));
    // hr is preloaded but has no limit: the two flags are independent of each other.
    EXPECT_FALSE(app.loads().has_thumbnail_limit("hr"));
    // A key without a descriptor counts as having no limit.
    EXPECT_FALSE(app.loads().has_thumbnail_limit("finance"));
    for (const std::string& key : app.preload().module_keys()) EXPECT_NE(key, "bom");
}

TEST_F(ModuleDescriptors, TheCombinedReportTakesEachScopeInItsPlaceAndBuildsItsRowsOnTheWorker) {
    const std::thread::id ui_thread = std::this_thread::get_id();
    // Starts as the UI thread's id, so the check at the end also fails if the builder never runs.
    // It is shared because the builder gets copied, and each copy must write to the same place.
    auto worker_thread = std::make_shared<std::thread::id>(ui_thread);
    // A scope whose rows are made on the export's worker (as the purchase orders' line items are read there).
    ReportRowBuilder read_on_worker = [worker_thread](const data::DataContext&, const std::vector<std::string>& fields) {
        *worker_thread = std::this_thread::get_id();
        // Puts the number of fields into the text, so the sheet itself shows that the chosen
        // fields reached the builder: one field gives "made for 1 fields".
        return std::vector<Record>{Record{{"po_number", "made for " + std::to_string(fields.size()) + " fields"}}};
    };
    ReportRowBuilder nothing = [](const data::DataContext&, const std::vector<std::string>&) {
        return std::vector<Record>{};
    };
    // Wraps a single scope in an otherwise default descriptor.
    auto scoped = [](ReportScope scope) {
        return made([&](ModuleDescriptor& d) { d.report_scopes.push_back(std::move(scope)); });
    };
    // Listed with places 4, 1 and 0, so the report has to sort them: purchase_order, costing, bom.
    // The gap between 1 and 4 leaves no empty part.
    MoravelApp& app = start({{"bom", scoped(scope_of("bom", 4, nothing))},
                             {"costing", scoped(scope_of("costing", 1, nothing))},
                             {"purchase_order", scoped(scope_of("purchase_order", 0, read_on_worker))}});
    // Filled after the start, which works because a scope reads the ticked rows only when the
    // export asks for them.
    modules_["bom"]->ticked = {Record{{"po_number", "BOM-1"}}};
    modules_["costing"]->ticked = {Record{{"po_number", "CST-1"}}, Record{{"po_number", "CST-2"}}};
    modules_["purchase_order"]->ticked = {Record{{"po_number", "PO-1"}}};

    const std::filesystem::path target = runtime_paths().data_dir / "combined.xlsx";
    QString done_text;
    // Set up before the export starts, since the box appears when it is done; its text also serves
    // as the sign of completion.
    test::answer_message_box(&done_text);
    // The last argument answers the question for the target file, so no file dialog opens.
    export_combined_report(app, app.main_window(), {"po_number"},
                           [&](const QString&, const QString&) { return QString::fromStdString(target.string()); });
    // Waits before looking at the thread id or the file, as both are written while the export
    // runs.
    ASSERT_TRUE(test::wait_until([&] { return !done_text.isEmpty(); }, 20000));
    EXPECT_NE(*worker_thread, ui_thread);

    const docs::Workbook book = docs::read_xlsx(target);
    ASSERT_FALSE(book.sheets.empty());
    // Under the heading row: the scopes by their place, each part's rows in list order.
    std::vector<std::string> column;
    // Six rows are looked at although five are expected, so one row too many would show up as
    // well; empty cells are skipped.
    for (int row = 2; row <= 7; ++row)
        if (const docs::Cell* cell = book.sheets[0].find(row, 1)) column.push_back(cell->text());
    // Place 0 gives the worker's row and then its ticked PO-1, place 1 the two costing rows, and
    // place 4 the BOM row.
    EXPECT_EQ(column, (std::vector<std::string>{"made for 1 fields", "PO-1", "CST-1", "CST-2", "BOM-1"}));
}
