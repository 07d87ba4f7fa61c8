// The Tools page offscreen, through a real moravel-server on SQLite, with five
// lists (20,000 BOM rows, 5,000 purchase orders, 1,000 rows in the other three;
// 5,000 rows ticked across them), against bare floors in the same run:
//   the target summary after a filter change vs reading the list's shown count
//   and the five ticked-id set sizes (target <= 1.5, under 1 ms);
//   "Add All ->>" of the 131 fields of "all" with the refill of both lists vs
//   filling two plain list models with the same labels (target <= 2);
//   Apply of a theme with every page built vs one bare setStyleSheet of the
//   same sheet on the same window (target <= 1.3);
//   typing in the BOM list's filter with the builder shown on "all": the
//   longest event-loop stall (target <= 50 ms).
#include "core/fileutil.h"
#include "core/paths.h"
#include "core/list_helpers.h"
#include "core/shared_tables.h"
#include "gui/shell/list_state.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/report_export.h"
#include "gui/theme.h"
#include "gui/tools/tool_module.h"
#include "gui/widgets/list_page.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/init_db.h"
#include "bench_helpers.h"
#include "bench_server.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using namespace moravel;
using bench::time_ms;

namespace {

// A list page of `rows` rows under a report scope, as the list modules give theirs.
class BenchListModule : public QObject, public gui::ShellModule {
public:
    // The first `ticked` rows get ticked, so `ticked` must not exceed `rows`, or ids would be
    // ticked that no row carries.
    BenchListModule(MoravelApp& app, std::string key, int rows, int place, int ticked)
        : app_(app), key_(std::move(key)), rows_(rows), place_(place), ticked_(ticked) {}
    std::string_view key() const override { return key_; }
    // The scope is named by the same key as the module, which is how set_report_scope("bom") later
    // finds this list.
    gui::ModuleDescriptor descriptor() const override {
        gui::ModuleDescriptor described;
        described.report_scopes = {gui::ReportScope{key_, place_, {}, {}}};
        return described;
    }
    // Rows go in before the ticks, since a tick names a row by its id, and the list state is bound
    // last, to a page that is already filled. The layout makes the page a child of `content`, so
    // Qt's parent ownership deletes it.
    void build_page(QWidget* content) override {
        auto* layout = new QVBoxLayout(content);
        gui::ListPageOptions options;
        options.table_key = "bench_" + key_;
        options.ticks = true;
        options.columns = {{"code", "bom_item_code_column", 120}, {"name", "bom_item_name_column", 240}};
        options.bar.filter_fields = {{ALL_FIELDS_KEY, "samples_filter_all_option"}};
        page_ = new gui::ListPage(app_.widget_host(), content, std::move(options));
        layout->addWidget(page_);
        std::vector<Record> rows;
        rows.reserve(static_cast<std::size_t>(rows_));
        // Ids start with the module's key, so those of two lists cannot collide: row 1 of "bom" is
        // id "bom1", code "C100001", name "Zipper 1". Rows whose index divides by 3 are buttons,
        // which leaves 13,333 of the 20,000 BOM rows for the "zipper" filter used below.
        for (int i = 0; i < rows_; ++i)
            rows.push_back(Record{{"id", key_ + std::to_string(i)},
                                  {"code", "C" + std::to_string(100000 + i)},
                                  {"name", (i % 3 ? "Zipper " : "Button ") + std::to_string(i % 977)}});
        page_->set_rows(std::move(rows));
        for (int i = 0; i < ticked_; ++i) page_->set_ticked(key_ + std::to_string(i), true);
        list_.bind(*page_, app_.widget_host());
    }
    // There is nothing to translate until build_page has made the page, hence the null check.
    void translate() override {
        if (page_) page_->translate();
    }
    gui::ListStateDescriptor* list_state() override { return &list_; }
    // Null until build_page has run, so callers must have the page built first.
    gui::ListPage* page() const { return page_; }

private:
    MoravelApp& app_;
    std::string key_;
    int rows_, place_, ticked_;
    gui::ListPage* page_ = nullptr;
    gui::ListStateDescriptor list_;
};

// WaitForMoreEvents blocks until something arrives, so the 5 ms timer is what lets the loop look
// at `done` and the timeout on an otherwise idle queue. The condition is asked once more at the
// end, so one met on the last pass still counts.
bool wait_for(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(5);
    while (!done() && timer.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so the variable has to be
    // set before that. A value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    unsetenv("DATABASE_URL");
    // The process id keeps the files of two runs at the same time apart.
    const fs::path dir = fs::temp_directory_path() / ("bench_tools_tab_" + std::to_string(::getpid()));
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    ensure_runtime_storage(runtime_paths());
    // The server's files live beside the client's program and root directories, not inside them.
    // The database is initialised before the server opens it and before a session is seeded into
    // it.
    server::ServerOptions options = bench::bench_server_options(dir / "server", dir / "server" / "moravel.sqlite3");
    fs::create_directories(options.db_path.parent_path());
    store::init_db(options.db_path);
    server::MoravelServer server(options);
    const int port = server.start_background();
    const std::string token = bench::seed_session(options.db_path);
    bench::use_bench_server(port, token);

    // The exit status follows the summary's 1 ms limit; the ratios and the longest stall are
    // printed for the reader.
    bool ok = true;
    {
        // `tool` and the pointers in `lists` do not own anything. The factories below fill them in
        // while handing the modules over, and they are valid only until app.reset().
        gui::ToolModule* tool = nullptr;
        std::map<std::string, BenchListModule*> lists;
        AppStart start;
        start.current_user = {{"email", "bench@x.com"}, {"display_name", "Bench"}, {"role", "admin"},
                              {"session_token", token}};
        start.modules = {[&](MoravelApp& app) -> std::unique_ptr<gui::ShellModule> {
            auto made = std::make_unique<gui::ToolModule>(app);
            tool = made.get();
            return made;
        }};
        // Key, row count, place among the report scopes, ticked rows. Five lists with 1,000 ticks
        // each make the 5,000 ticked rows.
        const std::tuple<const char*, int, int, int> described[] = {{"purchase_order", 5000, 0, 1000},
                                                                    {"costing", 1000, 1, 1000},
                                                                    {"samples", 1000, 2, 1000},
                                                                    {"tech_pack", 1000, 3, 1000},
                                                                    {"bom", 20000, 4, 1000}};
        // Each factory runs after its loop step is over, so it keeps its own copies of the values,
        // the key as a std::string. Only `lists` is held by reference, and it outlives the app.
        for (const auto& [key, rows, place, ticked] : described)
            start.modules.push_back([&lists, key = std::string(key), rows = rows, place = place,
                                     ticked = ticked](MoravelApp& app) -> std::unique_ptr<gui::ShellModule> {
                auto made = std::make_unique<BenchListModule>(app, key, rows, place, ticked);
                lists[key] = made.get();
                return made;
            });
        auto app = std::make_unique<MoravelApp>(std::move(start));
        app->main_window()->resize(1240, 760);
        app->main_window()->show();
        app->switch_module("tool");
        // The templates arrive through the event loop, so it must keep running while they are
        // awaited.
        if (!wait_for([&] { return tool->templates_loaded(); }, 60000)) {
            std::printf("tools_tab: the templates were not read\n");
            return 1;
        }
        tool->show_tool_report_builder();
        tool->set_report_scope("bom");
        // Work queued by showing the builder is done here, so that it does not fall into the first
        // timing.
        QApplication::processEvents();
        // The key must be one from `described`: operator[] on the map would insert a null module
        // for another.
        gui::ListPage* bom = lists["bom"]->page();

        // 1. The summary after a filter change vs the bare counts.
        constexpr int ROUNDS = 2000;
        // The committed search text is written straight into the bar's values, and refresh()
        // applies it at once, without simulating key presses.
        bom->bar()->values().search_committed = "zipper";
        bom->refresh();
        // Adding the counts up and using the sum in the printf keeps the compiler from dropping
        // the loop as dead code.
        std::size_t sink = 0;
        const double bare = time_ms([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                sink += bom->index().shown_count();
                for (const auto& [key, list] : lists) sink += list->page()->index().ticked_ids().size();
            }
        });
        const double summary = time_ms([&] {
            for (int i = 0; i < ROUNDS; ++i) tool->update_report_target_summary();
        });
        // The lower bound on the divisor avoids a division by zero. With 40 ms for the summaries
        // and 32 ms for the counts, the ratio is 1.25 and each summary took 0.02 ms.
        const double summary_ratio = summary / std::max(bare, 1e-6);
        const double summary_each = summary / ROUNDS;
        std::printf("tools_tab: summary %.4f ms each vs bare counts %.4f ms each: %.2fx (target <= 1.5, under 1 ms)%s\n",
                    summary_each, bare / ROUNDS, summary_ratio, sink ? "" : " ");
        std::printf("tools_tab: summary text \"%s\"\n", tool->target_summary()->text().toStdString().c_str());
        ok = ok && summary_each < 1.0;

        // 2. "Add All ->>" of "all" with both lists refilled vs two plain models.
        tool->set_report_scope("all");
        QStringList labels;
        for (const ReportField& field : report_fields_for_scope("all"))
            labels << app->t(gui::report_field_text_key(field.key));
        constexpr int ADDS = 50;
        double add_all = 0;
        for (int i = 0; i < ADDS; ++i) {
            // Emptying the selection stays outside the timing, and gives each round the full set
            // of fields to move.
            tool->remove_all_report_fields();
            add_all += time_ms([&] { tool->add_all_report_fields(); });
        }
        // The floor: two models shown in two list views, filled with the labels anew.
        QWidget floor_window;
        auto* floor_layout = new QVBoxLayout(&floor_window);
        auto* left_view = new QListView(&floor_window);
        auto* right_view = new QListView(&floor_window);
        floor_layout->addWidget(left_view);
        floor_layout->addWidget(right_view);
        QStringListModel left, right;
        left_view->setModel(&left);
        right_view->setModel(&right);
        // The views are shown and their events processed before the timing, so the first layout is
        // not charged to the floor.
        floor_window.resize(600, 700);
        floor_window.show();
        QApplication::processEvents();
        const double plain = time_ms([&] {
            for (int i = 0; i < ADDS; ++i) {
                QStringList filled;
                // Building from data and size makes a deep copy. Copying the QString itself would
                // only share its buffer, and the floor would skip the allocations.
                for (const QString& label : labels) filled << QString(label.constData(), label.size());
                // One model ends empty and the other full, as the two field lists do after Add
                // All.
                left.setStringList(QStringList());
                right.setStringList(filled);
            }
        });
        std::printf("tools_tab: Add All of %zu fields %.3f ms vs two plain models %.3f ms: %.2fx (target <= 2)\n",
                    tool->builder_state().selected().size(), add_all / ADDS, plain / ADDS,
                    add_all / std::max(plain, 1e-6));

        // 3. Apply of a theme vs one bare setStyleSheet of the same sheet.
        Json blue = gui::default_desktop_theme();
        // The two themes differ in the accent only, and the loops alternate them: green for even
        // rounds, blue for odd ones. Ten rounds end on blue, so the floor's first sheet, green, is
        // a change again.
        Json green = blue;
        green["accent"] = "#207a3c";
        constexpr int APPLIES = 10;
        double applied = 0;
        for (int i = 0; i < APPLIES; ++i)
            applied += time_ms([&] {
                app->theme().apply_desktop_theme(i % 2 ? blue : green);
                // Events are processed inside the timing, so the restyling and repainting that Qt
                // queues count on both sides.
                QApplication::processEvents();
            });
        double sheet = 0;
        for (int i = 0; i < APPLIES; ++i)
            sheet += time_ms([&] {
                // Building the sheet's text is part of the floor too, not just setting it.
                qApp->setStyleSheet(gui::build_style_sheet(i % 2 ? blue : green));
                QApplication::processEvents();
            });
        std::printf("tools_tab: Apply %.1f ms vs bare setStyleSheet %.1f ms: %.2fx (target <= 1.3)\n",
                    applied / APPLIES, sheet / APPLIES, applied / std::max(sheet, 1e-6));

        // 4. Typing in the BOM filter while the builder shows "all".
        tool->set_report_scope("all");
        qint64 longest = 0;
        QElapsedTimer beat;
        beat.start();
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // restart() returns the time since the previous tick and begins the next interval. A
            // blocked loop delays the 1 ms timer, so a refresh that holds it for 12 ms shows up as
            // a gap of at least 12.
            longest = std::max(longest, beat.restart());
        });
        watch.start(1);
        const std::string typed = "zipper 12";
        // The bound is inclusive: "zipper 12" gives ten refreshes, from the empty text to all nine
        // characters.
        for (std::size_t i = 0; i <= typed.size(); ++i) {
            bom->bar()->values().search_committed = typed.substr(0, i);
            bom->refresh();
            // About 30 ms of event handling follows each key, which lets the watch timer fire and
            // record the stall that refresh() caused.
            const qint64 until = QDateTime::currentMSecsSinceEpoch() + 30;
            while (QDateTime::currentMSecsSinceEpoch() < until) QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        watch.stop();
        std::printf("tools_tab: typing %zu keys into the BOM filter: longest stall %lld ms (target <= 50)\n",
                    typed.size(), static_cast<long long>(longest));
        // The app goes while the server is still running, and `tool`, `lists` and `bom` dangle
        // from here on.
        app.reset();
    }
    // Kept connections are dropped first, then the server stops, and only then is the directory
    // holding its database removed.
    net::forget_kept_connections();
    server.stop();
    // The error_code overload does not throw, so a failed cleanup leaves the exit status alone.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return ok ? 0 : 1;
}
