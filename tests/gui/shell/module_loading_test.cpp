// Module data loading, the start-up preload with its loading window and the
// manual refresh, with real module objects on a real application object
// (offscreen) and the account's real cache file.
#include "gui/gui_app.h"
#include "load_test_module.h"

#include "core/fileutil.h"
#include "core/paths.h"
#include "data/main_ui_cache.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/splash.h"
#include "gui/shell/ui_state.h"
#include "gui/shell/cache_autosave_service.h"
#include "gui/shell/image_sync_service.h"
#include "gui/shell/module_load_service.h"
#include "gui/shell/startup_preload_service.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>

using namespace moravel;
using test::ReadGate;
using test::TestLoadModule;

namespace {

// Builds one open request per id, in the order given: {"1", "2"} gives request numbers "R-1" and
// "R-2". An empty list gives an empty array, not null.
Json rows_of(std::initializer_list<const char*> ids) {
    Json rows = Json::array();
    for (const char* id : ids) rows.push_back(Record{{"record_id", id}, {"request_number", std::string("R-") + id}, {"status", "open"}});
    return rows;
}

// One module for start() to build. The key also names its gate and its entry in modules_, so two
// specs with one key would share both.
struct ModuleSpec {
    std::string key;
    gui::LoaderTraits traits;
};

// Runs one app at a time over test modules whose reads pass through gates. A test closes a gate to
// hold a load in flight, changes rows or failures meanwhile, then releases it and checks what was
// applied.
class ModuleLoading : public test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ensure_runtime_storage(runtime_paths());
        // Local mode: no update check, nothing waits for a server.
        write_text_file(runtime_paths().server_settings_path, R"({"data_mode": "local", "api_base_url": ""})");
    }
    void TearDown() override {
        // Gates are opened before the app goes, so that no read is still held at one while the app
        // is torn down.
        for (auto& [key, gate] : gates_) gate->release();
        app_.reset();
        GuiTest::TearDown();
    }

    // Makes the gate on first use and returns the same one afterwards, so a test can set rows or a
    // failure before start() and the module built later reads through that very gate. After
    // gates_.clear() the next call gives a new gate with its counters at the start.
    std::shared_ptr<ReadGate> gate(const std::string& key) {
        auto& slot = gates_[key];
        if (!slot) slot = std::make_shared<ReadGate>();
        return slot;
    }

    // The current module is stored in the UI state before the start.
    MoravelApp& start(const std::vector<ModuleSpec>& specs, const std::string& current = "dashboard",
                      bool refresh_server_data = false, bool closed_gates = false) {
        Json state = Json::object();
        state["current_module"] = current;
        gui::write_ui_state_payload(runtime_paths().ui_state_path, state);
        AppStart start;
        start.current_user = {{"email", "admin@example.com"}, {"display_name", "Admin"}, {"role", "admin"}};
        start.refresh_server_data_on_startup = refresh_server_data;
        start.modules.clear();  // only the test modules
        for (const ModuleSpec& spec : specs) {
            auto g = gate(spec.key);
            // Without closed_gates the gate stays as the test left it; it is not opened here.
            if (closed_gates) g->close();
            // The gates share one list, so the order of applied results can be compared across
            // modules.
            g->apply_order = &applied_;
            // The factory holds its own copy of the spec and a share of the gate, because it is
            // moved into the app and must not depend on the caller's list.
            start.modules.push_back([this, spec, g](MoravelApp&) {
                auto module = std::make_unique<TestLoadModule>(spec.key, spec.traits, g);
                // The app takes ownership through the returned pointer; this raw one only lets the
                // test look inside. A second start() with the same key overwrites it.
                modules_[spec.key] = module.get();
                return module;
            });
        }
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->show();
        return *app_;
    }

    // Valid only while app_ lives. A key that was not built throws std::out_of_range instead of
    // adding an empty entry.
    TestLoadModule& module(const std::string& key) { return *modules_.at(key); }

    // Keeps the background preload from starting loads while a test drives them itself.
    static void hold_preload(MoravelApp& app) {
        // 600000 ms is ten minutes, far beyond the longest wait written out in these tests (10000
        // ms), so reads counted at the gates come from the test's own requests.
        app.preload().background_delay_ms = 600000;
        app.preload().step_delay_ms = 600000;
        app.preload().busy_delay_ms = 600000;
    }

    // TearDown resets this explicitly. Members are destroyed in reverse order, so otherwise
    // applied_ would be gone before the app, while the gates still point to it.
    std::unique_ptr<MoravelApp> app_;
    std::map<std::string, std::shared_ptr<ReadGate>> gates_;
    std::map<std::string, TestLoadModule*> modules_;
    // start() does not clear this, so a test that starts twice would find the entries of both
    // sessions.
    std::vector<std::string> applied_;
};

}  // namespace

// "bom" has requests joining one running load; "costing" has a load that times out after 300 ms
// and is then retried. Both gates start closed, so the test decides when a read may finish.
TEST_F(ModuleLoading, JoinTimeoutAndStaleResults) {
    MoravelApp& app = start({{"costing", test::worker_traits(300)}, {"bom", test::worker_traits()}},
                            "dashboard", false, true);
    hold_preload(app);
    // Hold the preload back: the steps wait while a load runs.
    std::vector<int> calls;
    app.ensure_module_data_loaded("bom", false, [&] { calls.push_back(1); });
    app.ensure_module_data_loaded("bom", false, [&] { calls.push_back(2); });
    app.ensure_module_data_loaded("bom", true, [&] { calls.push_back(3); });  // forced joins too
    // A read is counted when it arrives at the gate, before it is let through, so this shows the
    // load is really in flight.
    ASSERT_TRUE(test::wait_until([&] { return gate("bom")->reads == 1; }));
    // The token is still 1 after three requests: joining, even by a forced request, starts no new
    // load.
    EXPECT_EQ(app.loads().load_token("bom"), 1u);
    // Set while the read is held; the load returns the rows present when the gate opens.
    gate("bom")->set_rows(rows_of({"1", "2"}));
    gate("bom")->release();
    ASSERT_TRUE(test::wait_until([&] { return calls.size() == 3; }));
    // Joined callbacks run in the order of their requests, once each.
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(gate("bom")->reads, 1);
    EXPECT_TRUE(app.module_data_loaded("bom"));
    EXPECT_EQ(module("bom").rows.size(), 2u);

    // Loaded: an unforced request reads nothing, however old the data is.
    bool again = false;
    app.ensure_module_data_loaded("bom", false, [&] { again = true; });
    // The callback still runs when nothing has to be read, so callers need no separate path for
    // loaded modules.
    ASSERT_TRUE(test::wait_until([&] { return again; }));
    EXPECT_EQ(gate("bom")->reads, 1);

    // A load past its time-out is failed at once; its late result is dropped without callbacks.
    std::vector<int> costing;
    app.ensure_module_data_loaded("costing", false, [&] { costing.push_back(1); });
    // The gate is still closed, so only the time-out can end this load.
    ASSERT_TRUE(test::wait_until([&] { return app.module_data_failed("costing"); }, 3000));
    // The callback runs on failure too. Without that, whoever waits for the load would wait for
    // ever.
    EXPECT_EQ(costing, std::vector<int>{1});
    EXPECT_FALSE(app.module_data_loading("costing"));
    EXPECT_EQ(app.main_window()->status_text(), app.t("module_load_timed_out", {{"module", "Costing"}}));
    // A marker text: a late result that still touched the status line would replace it.
    app.set_status("before late result");
    gate("costing")->set_rows(rows_of({"late"}));
    gate("costing")->release();
    // The condition is never true, so this simply lets 300 ms pass for the late result to arrive.
    // Something that must not happen cannot be waited for directly.
    test::wait_until([] { return false; }, 300);
    EXPECT_TRUE(module("costing").applied.empty());
    EXPECT_EQ(costing, std::vector<int>{1});
    EXPECT_EQ(app.main_window()->status_text(), "before late result");
    EXPECT_TRUE(app.module_data_failed("costing"));

    // A failed module is loaded again by the next unforced request. The late
    // result wrote no cache entry, so the source is read again.
    EXPECT_FALSE(app.main_ui_cache().load_main_ui_session_cache("costing"));
    // The gate stays open after release(), so the retry runs straight through and takes these rows
    // instead of "late".
    gate("costing")->set_rows(rows_of({"fresh", "rows"}));
    bool retried = false;
    app.ensure_module_data_loaded("costing", false, [&] { retried = true; });
    ASSERT_TRUE(test::wait_until([&] { return retried; }));
    EXPECT_TRUE(app.module_data_loaded("costing"));
    EXPECT_FALSE(app.module_data_failed("costing"));
    // One entry only, the retry's: the timed-out load was read but never applied, hence two reads
    // and one apply.
    ASSERT_EQ(module("costing").applied.size(), 1u);
    EXPECT_FALSE(module("costing").applied[0].contains("session_cache_hit"));
    EXPECT_EQ(module("costing").rows.size(), 2u);
    EXPECT_EQ(gate("costing")->reads, 2);
    // The taken result's entry is written.
    ASSERT_TRUE(test::wait_until([&] { return app.main_ui_cache().load_main_ui_session_cache("costing").has_value(); }));
}

// With Replace a forced request starts a second load beside the running one, where a joining
// module would keep the first. Only the newer result may be applied, yet the callback of the
// replaced load must still run.
TEST_F(ModuleLoading, ForcedReplaceAppliesOnlyTheNewestAndRunsEveryCallbackOnce) {
    // No time-out, so the held loads cannot end as failures while the test sets up the second one.
    gui::LoaderTraits traits = test::worker_traits(std::nullopt);
    traits.forced = gui::ForcedWhileRunning::Replace;
    traits.unforced_read = gui::UnforcedRead::Nothing;
    MoravelApp& app = start({{"production", traits}}, "dashboard", false, true);
    hold_preload(app);
    std::vector<int> calls;
    app.ensure_module_data_loaded("production", false, [&] { calls.push_back(1); });
    // The first read must be at the gate before the forced request comes, or there would be
    // nothing to replace.
    ASSERT_TRUE(test::wait_until([&] { return gate("production")->reads == 1; }));
    app.ensure_module_data_loaded("production", true, [&] { calls.push_back(2); });
    // Both reads are now held at once; the first is not cut short, only its result will be
    // ignored.
    ASSERT_TRUE(test::wait_until([&] { return gate("production")->reads == 2; }));
    EXPECT_EQ(app.loads().load_token("production"), 2u);
    gate("production")->set_rows(rows_of({"a", "b", "c"}));
    // One release lets both reads through with the same three rows, so the token, not the content,
    // tells which was applied.
    gate("production")->release();
    ASSERT_TRUE(test::wait_until([&] { return calls.size() == 2; }));
    // Gives the replaced load 200 ms to apply its result or repeat a callback, if it were going
    // to.
    test::wait_until([] { return false; }, 200);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    ASSERT_EQ(module("production").applied.size(), 1u);
    EXPECT_EQ(module("production").applied[0]["token"], 2);
    EXPECT_EQ(module("production").applied[0]["force"], true);
}

// A load can fail in the read or later, when the module applies what was read. Both must end in
// the failed state, run the callback and put the error's own text in the status line.
TEST_F(ModuleLoading, FailuresOfTheReadAndOfTheApplierMarkFailedWithTheirText) {
    MoravelApp& app = start({{"costing", test::worker_traits()}, {"bom", test::worker_traits()}});
    hold_preload(app);
    gate("costing")->failure = "server said no";
    bool done = false;
    app.ensure_module_data_loaded("costing", true, [&] { done = true; });
    ASSERT_TRUE(test::wait_until([&] { return done; }));
    EXPECT_TRUE(app.module_data_failed("costing"));
    EXPECT_EQ(app.main_window()->status_text(),
              app.t("module_load_failed", {{"module", "Costing"}, {"error", "server said no"}}));
    EXPECT_TRUE(module("costing").applied.empty());

    // Here the read succeeds and only the applying fails, so a finished read alone must not mark
    // the module as loaded.
    module("bom").apply_failure = "bad row";
    done = false;
    app.ensure_module_data_loaded("bom", true, [&] { done = true; });
    ASSERT_TRUE(test::wait_until([&] { return done; }));
    EXPECT_TRUE(app.module_data_failed("bom"));
    EXPECT_FALSE(app.module_data_loaded("bom"));
    EXPECT_EQ(app.main_window()->status_text(), app.t("module_load_failed", {{"module", "BOM"}, {"error", "bad row"}}));

    // Pages without data complete at once and are never marked.
    done = false;
    app.ensure_module_data_loaded("dashboard", false, [&] { done = true; });
    ASSERT_TRUE(test::wait_until([&] { return done; }));
    EXPECT_FALSE(app.module_data_loaded("dashboard"));
}

// Three sessions share one storage: the first caches one row, the second ignores that entry and
// caches two, the third starts normally and shows which entry survived.
TEST_F(ModuleLoading, RefreshServerDataMissesTheCacheButWritesIt) {
    // A first session writes the entry.
    {
        MoravelApp& app = start({{"costing", test::worker_traits()}});
        hold_preload(app);
        gate("costing")->set_rows(rows_of({"cached"}));
        bool done = false;
        app.ensure_module_data_loaded("costing", false, [&] { done = true; });
        ASSERT_TRUE(test::wait_until([&] { return done; }));
        EXPECT_EQ(gate("costing")->reads, 1);
        app_.reset();
    }
    // New gates count from zero, so the single read expected below belongs to the second session
    // alone.
    gates_.clear();
    // "Refresh Server Data": the entry is there, but the load reads the source and writes it again.
    MoravelApp& app = start({{"costing", test::worker_traits()}}, "dashboard", true);
    hold_preload(app);
    gate("costing")->set_rows(rows_of({"fresh", "rows"}));
    bool done = false;
    app.ensure_module_data_loaded("costing", false, [&] { done = true; });
    ASSERT_TRUE(test::wait_until([&] { return done; }));
    EXPECT_EQ(gate("costing")->reads, 1);
    // A result without this key came from the source, not from the cache entry the first session
    // left.
    EXPECT_FALSE(module("costing").applied.back().contains("session_cache_hit"));
    app_.reset();
    // Also drops the rows held by the old gate. The third session's gate gets none, so its rows
    // can only come from the cache.
    gates_.clear();
    MoravelApp& next = start({{"costing", test::worker_traits()}});
    hold_preload(next);
    done = false;
    next.ensure_module_data_loaded("costing", false, [&] { done = true; });
    ASSERT_TRUE(test::wait_until([&] { return done; }));
    EXPECT_EQ(gate("costing")->reads, 0);
    // Two rows are "fresh" and "rows"; one row would mean the first session's "cached" entry had
    // not been replaced.
    EXPECT_EQ(module("costing").rows.size(), 2u);
}

// "bom" is current, so it is expected before "purchase_order" and "costing", although both stand
// above it in the sidebar.
TEST_F(ModuleLoading, PreloadTakesTheCurrentModuleFirstThenSidebarOrderAndEnds) {
    // Sidebar order begins purchase_order, ..., costing, ..., bom, ...; "tool" has no loader.
    std::vector<ModuleSpec> specs;
    for (const char* key : {"purchase_order", "costing", "bom", "hr"}) specs.push_back({key, test::worker_traits()});
    MoravelApp& app = start(specs, "bom");
    const std::vector<std::string> order = app.preload().module_keys();
    // Guards front() and begin() + 1 below, which need at least one element.
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(order.front(), "bom");
    const auto& allowed = app.main_window()->allowed_module_order();
    std::vector<std::string> rest;
    // The sidebar also lists pages this test did not build, so the expected order keeps only keys
    // found in modules_.
    for (const std::string& key : allowed)
        if (key != "bom" && modules_.count(key)) rest.push_back(key);
    EXPECT_EQ(std::vector<std::string>(order.begin() + 1, order.end()), rest);

    // The loads happen in that order, one at a time.
    ASSERT_TRUE(test::wait_until([&] { return !app.startup_preload_running(); }, 10000));
    // applied_ is filled as results arrive, so this compares what really happened with the planned
    // order.
    EXPECT_EQ(applied_, order);
    // One read each: the current module is not read a second time when the preload reaches the
    // rest.
    for (const std::string& key : order) EXPECT_EQ(gate(key)->reads, 1) << key;
    ASSERT_TRUE(test::wait_until([&] { return app.loading_window() == nullptr; }, 10000));
}

TEST_F(ModuleLoading, PreloadSkipsFailedModulesAndAFailedModuleIsRetriedOnTheNextSwitch) {
    MoravelApp& app = start({{"costing", test::worker_traits()}, {"bom", test::worker_traits()}}, "costing");
    // "costing" is current and goes first, so the failure is in place before the turn of "bom"
    // comes.
    gate("bom")->failure = "offline";
    ASSERT_TRUE(test::wait_until([&] { return !app.startup_preload_running(); }, 10000));
    EXPECT_TRUE(app.module_data_failed("bom"));
    EXPECT_TRUE(app.module_data_loaded("costing"));
    // The preload has ended with the failure; it does not try again.
    test::wait_until([] { return false; }, 600);
    EXPECT_EQ(gate("bom")->reads, 1);

    gate("bom")->failure.clear();
    gate("bom")->set_rows(rows_of({"x"}));
    // Switching to the page is what triggers the retry; no forced request is made. The reads go
    // from 1 to 2.
    app.main_window()->switch_module("bom");
    ASSERT_TRUE(test::wait_until([&] { return app.module_data_loaded("bom"); }));
    EXPECT_EQ(gate("bom")->reads, 2);
    EXPECT_FALSE(app.module_data_failed("bom"));
}

TEST_F(ModuleLoading, BothStallCasesEnd) {
    // A preloadable module without a loader, and a user-interface load that throws.
    gui::LoaderTraits in_place;
    in_place.thread = gui::LoadThread::UiThread;
    in_place.unforced_read = gui::UnforcedRead::Nothing;
    // With no time-out nothing else would end this load, so the exception itself has to be turned
    // into a failure for the preload to go on.
    in_place.timeout_ms.reset();
    // Set before start(), because "hr" is the current module and may load as soon as the app runs.
    gate("hr")->fail_ui_load = true;
    MoravelApp& app = start({{"hr", in_place}}, "hr");
    ASSERT_TRUE(test::wait_until([&] { return !app.startup_preload_running(); }, 10000));
    EXPECT_TRUE(app.module_data_failed("hr"));
    EXPECT_FALSE(app.module_data_loaded("purchase_order"));  // no loader: never preloaded
    EXPECT_EQ(app.preload().module_keys(), std::vector<std::string>{"hr"});
    ASSERT_TRUE(test::wait_until([&] { return app.loading_window() == nullptr; }, 10000));
}

TEST_F(ModuleLoading, LoadingWindowShowsThePreloadFrom48To98AndCloses) {
    MoravelApp& app = start({{"costing", test::worker_traits()}, {"bom", test::worker_traits()}}, "costing", false, true);
    // The closed gates stop the preload at its first module, so the window can be examined for as
    // long as needed.
    ASSERT_TRUE(test::wait_until([&] { return app.loading_window() != nullptr; }));
    EXPECT_TRUE(app.module_data_loading("costing"));
    gui::StartupSplash* window = app.loading_window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // Two modules share a span of 48, and a running one counts as 0.35 done: 0.35 / 2 * 48 = 8.4,
    // cut to 8, gives 56.
    EXPECT_EQ(window->percentage(), 48 + int(0.35 / 2 * 48));
    EXPECT_EQ(window->message(), app.t("main_ui_loading_module", {{"module", "Costing"}}));
    // For looking at it on a real display: MORAVEL_SHOTS_DIR names a folder for a screen picture.
    if (const QByteArray shots = qgetenv("MORAVEL_SHOTS_DIR"); !shots.isEmpty()) {
        test::wait_until([] { return false; }, 300);
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(shots) + "/mid_preload.png");
    }
    gate("costing")->release();
    ASSERT_TRUE(test::wait_until([&] { return app.module_data_loading("bom"); }, 5000));
    // One module done and one running count as 1.35: 1.35 / 2 * 48 = 32.4, cut to 32, gives 80.
    EXPECT_EQ(app.loading_window()->percentage(), 48 + int(1.35 / 2 * 48));
    gate("bom")->release();
    // The window may be hidden or deleted when it closes. QPointer turns null on deletion, so the
    // wait covers both without touching a destroyed widget.
    QPointer<gui::StartupSplash> guard(window);
    ASSERT_TRUE(test::wait_until([&] { return guard.isNull() || !guard->isVisible(); }, 10000));
    EXPECT_EQ(app.loading_window(), nullptr);
}

// The first key press starts the refresh; the second and the direct call come while it is held at
// the gate and must add no read. Afterwards the selection is found by record, not by position.
TEST_F(ModuleLoading, F5TwiceGivesOneRefreshAndTheSelectionFollowsItsIdentity) {
    // Set before start(), as the current module is loaded during the start-up.
    gate("samples")->set_rows(rows_of({"1", "2", "3"}));
    MoravelApp& app = start({{"samples", test::worker_traits()}}, "samples");
    ASSERT_TRUE(test::wait_until([&] { return !app.startup_preload_running(); }, 10000));
    TestLoadModule& samples = module("samples");
    samples.filtered = true;
    samples.selected = 1;  // "2"
    // The start-up has already read, so later counts are taken relative to this.
    const int reads = gate("samples")->reads;

    // The new rows put a new one first, so "2" moves to the third place.
    gate("samples")->close();
    Json fresh = rows_of({"0", "1", "2", "3"});
    gate("samples")->set_rows(fresh);
    QWidget* other = new QWidget();  // F5 works in any window of the program
    other->show();
    other->activateWindow();
    QTest::keyClick(other, Qt::Key_F5);
    QTest::keyClick(app.main_window(), Qt::Key_F5);
    ASSERT_TRUE(test::wait_until([&] { return gate("samples")->reads == reads + 1; }));
    EXPECT_TRUE(app.loads().manual_refresh_in_progress());
    EXPECT_FALSE(app.main_window()->refresh_button()->isEnabled());
    app.refresh_current_module();  // a press meanwhile is ignored
    gate("samples")->release();
    ASSERT_TRUE(test::wait_until([&] { return !app.loads().manual_refresh_in_progress(); }));
    EXPECT_TRUE(app.main_window()->refresh_button()->isEnabled());
    EXPECT_EQ(gate("samples")->reads, reads + 1);
    // The refresh reads with force; the start-up load did not, so the count is exactly one.
    EXPECT_EQ(gate("samples")->forced_reads, 1);
    ASSERT_TRUE(samples.selected.has_value());
    // In "1", "2", "3" the record "2" was at index 1; in "0", "1", "2", "3" it is at index 2. An
    // index simply kept would now select "1".
    EXPECT_EQ(*samples.selected, 2u);
    EXPECT_EQ(record_text(samples.shown_rows()[2], "record_id"), "2");

    // When the row is gone, nothing is selected.
    gate("samples")->set_rows(rows_of({"0", "3"}));
    app.refresh_current_module();
    // The read count is checked too, so the wait cannot pass on the idle state alone before the
    // new rows were read.
    ASSERT_TRUE(test::wait_until([&] { return !app.loads().manual_refresh_in_progress() && gate("samples")->reads == reads + 2; }));
    ASSERT_TRUE(test::wait_until([&] { return !app.loads().manual_refresh_in_progress(); }));
    EXPECT_FALSE(samples.selected.has_value());
    // The window has no parent, so the test deletes it itself.
    delete other;
}

TEST_F(ModuleLoading, RefreshOfAPageWithoutDataReloadsNothingAndEndsAtOnce) {
    MoravelApp& app = start({{"costing", test::worker_traits()}}, "dashboard");
    ASSERT_TRUE(test::wait_until([&] { return !app.startup_preload_running(); }, 10000));
    // The preload has already read "costing"; only a change from here on would come from the
    // refresh.
    const int reads = gate("costing")->reads;
    app.main_window()->refresh_button()->click();
    // Checked straight after the click with no wait between, so the refresh must have ended within
    // the click itself.
    EXPECT_FALSE(app.loads().manual_refresh_in_progress());
    EXPECT_TRUE(app.main_window()->refresh_button()->isEnabled());
    EXPECT_EQ(app.main_window()->status_text(), app.t("refresh") + ": " + app.t("module_dashboard_title"));
    EXPECT_EQ(gate("costing")->reads, reads);
}

TEST_F(ModuleLoading, AutosaveSkipsWhileALoadRunsAndWritesSnapshotsOtherwise) {
    MoravelApp& app = start({{"costing", test::worker_traits()}, {"bom", test::worker_traits()}}, "dashboard", false, true);
    hold_preload(app);
    // start() closed both gates; opening this one leaves only "bom" to hold a load later.
    gate("costing")->release();
    gate("costing")->set_rows(rows_of({"kept"}));
    bool done = false;
    app.ensure_module_data_loaded("costing", false, [&] { done = true; });
    ASSERT_TRUE(test::wait_until([&] { return done; }));
    // Added to the module directly, with no load behind it, so only a snapshot taken by the
    // autosave can bring this row into the cache.
    module("costing").rows.push_back(Record{{"record_id", "added"}});
    app.ensure_module_data_loaded("bom", false);  // held at its gate
    // The running load belongs to another module, and still the whole turn is skipped, "costing"
    // included.
    EXPECT_FALSE(app.cache_autosave().run_turn(false));
    gate("bom")->release();
    ASSERT_TRUE(test::wait_until([&] { return !app.loads().any_running(); }));
    EXPECT_TRUE(app.cache_autosave().run_turn(true));
    auto entry = app.main_ui_cache().load_main_ui_session_cache("costing");
    ASSERT_TRUE(entry.has_value());
    // "kept" from the load and "added" from the module; one row would be the entry the load itself
    // had written.
    EXPECT_EQ((*entry)["rows"].size(), 2u);
}

namespace {

// An entity store of the test's own, made by the app like any other.
class SyncedRowsStore : public data::RecordStore {
public:
    // The loader returns no rows, so the store starts empty and holds just what the test puts in.
    explicit SyncedRowsStore(const data::StoreRuntime& runtime)
        : data::RecordStore(runtime.loading([] { return data::RecordStore::Rows{}; })) {}
};

}  // namespace

// The image sync walks the rows of an entity store as they are at each run, or
// the rows of the function a module registered; nothing is kept on the app.
TEST_F(ModuleLoading, ImageSyncWalksTheStoresRowsAndTheRegisteredOnes) {
    MoravelApp& app = start({});
    gui::ImageSyncService& sync = app.image_sync();
    using Rows = gui::ImageSyncService::Rows;
    // A kind of rows with nothing registered gives an empty list, not an error.
    EXPECT_TRUE(sync.rows(Rows::TechPacks).empty());
    EXPECT_TRUE(sync.rows(Rows::Samples).empty());

    app.records<SyncedRowsStore>().replace({Record{{"id", "a"}, {"style_code", "AB1"}}});
    // Registers the store as the source, not a copy of its rows; the record added below must show
    // up without registering again.
    sync.take_rows_from_store<SyncedRowsStore>(Rows::TechPacks);
    int calls = 0;
    sync.set_rows(Rows::Samples, [&calls] {
        ++calls;
        return std::vector<Record>{Record{{"id", "s1"}}};
    });
    ASSERT_EQ(sync.rows(Rows::TechPacks).size(), 1u);
    // A record the server answered later is walked at the next run.
    app.records<SyncedRowsStore>().upsert({Record{{"id", "b"}, {"style_code", "AB2"}}});
    const std::vector<Record> rows = sync.rows(Rows::TechPacks);
    ASSERT_EQ(rows.size(), 2u);
    // The new id is placed after the existing one, so "b" is at index 1.
    EXPECT_EQ(rows[1].value("style_code", ""), "AB2");
    EXPECT_EQ(sync.rows(Rows::Samples), (std::vector<Record>{Record{{"id", "s1"}}}));
    // The function runs when its rows are asked for, not when it is registered, and asking for
    // TechPacks does not call it.
    EXPECT_EQ(calls, 1);
}
