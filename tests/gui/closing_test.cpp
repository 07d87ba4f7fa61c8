// Closing the program while a page's work runs, for every page of the
// program's list, against the real moravel-server (SQLite and PostgreSQL):
// the close returns at once, the runner holds no job and no thread, and no
// thread the work started is left in the process.
#include "core/fileutil.h"
#include "core/task_runner.h"
#include "core/text.h"
#include "core/paths.h"
#include "data/data_fixture.h"
#include "data/main_ui_cache.h"
#include "gui/admin/history_module.h"
#include "gui/admin/role_page_module.h"
#include "gui/admin/setting_module.h"
#include "gui/bom/bom_module.h"
#include "gui/costing/costing_module.h"
#include "gui/gui_app.h"
#include "gui/hr/hr_module.h"
#include "gui/orders/po_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/report_export.h"
#include "gui/shell/shell_test_support.h"
#include "gui/signed_in_app.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/tech_pack_import.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/techpack/tech_pack_style_edit.h"
#include "gui/shell/detail_tab.h"
#include "net/server_api.h"
#include "net/server_settings.h"
#include "store/connection.h"
#include "store/purchase_orders.h"
#include "store/tech_packs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace {

// The names of the process's threads.
// The client's threads: the test's server runs in this process too, and its
// connection threads ("http-conn") stay in its pool once a busier moment made them.
std::vector<std::string> threads_in_process() {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (std::string name = trim(read_file(it->path() / "comm").value_or("")); name != "http-conn")
            names.push_back(std::move(name));
    std::sort(names.begin(), names.end());
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

template <class Module>
ShellModuleFactory module_of() {
    return [](MoravelApp& app) -> std::unique_ptr<ShellModule> { return std::make_unique<Module>(app); };
}

ShellModuleFactory role_page(const char* role) {
    return [role](MoravelApp& app) -> std::unique_ptr<ShellModule> { return std::make_unique<RolePageModule>(app, role); };
}

// The program's own list of pages, in its order.
std::vector<ShellModuleFactory> every_page() {
    return {module_of<PurchaseOrderModule>(), module_of<TechPackModule>(), module_of<CostingModule>(),
            module_of<BomModule>(),           module_of<HrModule>(),       module_of<SettingModule>(),
            module_of<HistoryModule>(),       role_page("admin"),          role_page("moderate"),
            role_page("user")};
}

// Work started on a page just before the close.
struct PageWork {
    std::string name;
    std::string page;
    std::function<void(MoravelApp&)> start;
    // The settings page reads nothing of its own; the role pages may share a read that already ended.
    bool runs_a_job = true;
};

}  // namespace

class ClosingDuringWork : public test::SignedInServerTest {
protected:
    void SetUp() override {
        SignedInServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fill_orders(1500);
        store::save_tech_pack_record(db_path_, Json::parse(R"({"style_code": "CLOSE1", "style_name": "Tee",
            "updated_at": "2026-01-01 00:00:00", "overview_data": {"designer": "Ann"}})"));
        // Files no reader takes: each import's worker has many steps ahead when the close comes.
        for (int n = 0; n < 40; ++n) {
            for (const char* extension : {".pdf", ".xlsx"}) {
                fs::path path = dir_.path() / "in" / ("file" + std::to_string(n) + extension);
                fs::create_directories(path.parent_path());
                write_text_file(path, "not a document " + std::to_string(n));
                (std::string(extension) == ".pdf" ? pdfs_ : workbooks_).push_back(path);
            }
        }
        // Each list names its files many times over: a refused file takes microseconds, and a
        // descheduled test thread must still find the import at work when it asks.
        for (auto* list : {&pdfs_, &workbooks_}) {
            const std::vector<fs::path> once = *list;
            for (int round = 1; round < 25; ++round) list->insert(list->end(), once.begin(), once.end());
        }
    }

    void fill_orders(int count) {
        store::with_transaction(db_path_, [&](store::Connection& conn) {
            std::vector<store::Params> rows;
            for (int n = 1; n <= count; ++n) {
                Record record{{"po_number", std::to_string(4500200000 + n)},
                              {"po_date", "03/05/2024"},
                              {"vendor_name", "Moravel Garments Co., Ltd."},
                              {"total_qty", "120"},
                              {"items", Json::array({Record{{"sku", std::to_string(n)}, {"mfg_style", "ST-" + std::to_string(n % 300)}}})}};
                rows.push_back({record["po_number"], record["po_date"], record["vendor_name"], record["total_qty"],
                                dump_json(record, true), store::purchase_order_signature_key(record)});
            }
            conn.executemany("INSERT INTO purchase_orders (po_number, po_date, vendor_name, total_qty, raw_json, "
                             "duplicate_signature) VALUES (?, ?, ?, ?, ?, ?)",
                             rows);
        });
    }

    void start_app() {
        // Each close signs its session out on the server: every round signs in
        // afresh, so that its loads and saves reach the server as a user's would.
        const std::string email = "editor" + std::to_string(++sign_ins_) + "@x.com";
        token_ = seed_session(email, "admin");
        net::set_session_token(token_);
        AppStart start;
        start.current_user = {{"email", email}, {"display_name", "Editor"}, {"role", "admin"},
                              {"session_token", token_}};
        start.modules = every_page();
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->resize(1240, 760);
        app_->main_window()->show();
        QCoreApplication::processEvents();
    }

    // Starts the work on its page, closes at once and checks what is left.
    // Returns whether the work was still running when the close came.
    bool close_during(const PageWork& work, const std::vector<std::string>& threads_before, bool checked) {
        start_app();
        app_->switch_module(work.page);
        work.start(*app_);
        const bool busy = app_->runner().job_count() > 0;
        QElapsedTimer timer;
        timer.start();
        app_->on_app_close();
        const qint64 took = timer.elapsed();
        const std::size_t runner_threads = app_->runner().thread_count();
        const std::size_t runner_jobs = app_->runner().job_count();
        const std::vector<std::string> threads_after = threads_in_process();
        app_.reset();
        QCoreApplication::processEvents();
        if (!checked) return busy;
        EXPECT_LT(took, 3000) << work.name;
        EXPECT_EQ(runner_threads, 0u) << work.name;
        EXPECT_EQ(runner_jobs, 0u) << work.name;
        EXPECT_LE(threads_after.size(), threads_before.size())
            << work.name << ": before " << joined(threads_before) << "; after " << joined(threads_after);
        return busy;
    }

    // A short read can end before a descheduled test thread closes: the close is
    // tried again until it meets the work running.
    void close_during_its_work(const PageWork& work, const std::vector<std::string>& threads_before) {
        bool busy = close_during(work, threads_before, true);
        for (int attempt = 1; work.runs_a_job && !busy && attempt < 8 && !HasFailure(); ++attempt)
            busy = close_during(work, threads_before, true);
        if (work.runs_a_job) EXPECT_TRUE(busy) << work.name << ": nothing ran when the close came";
    }

    std::vector<fs::path> pdfs_, workbooks_;
    int sign_ins_ = 0;
};

TEST_P(ClosingDuringWork, EveryPageClosedDuringItsLoadAnImportOrASaveReturnsAtOnceAndLeavesNoThread) {
    auto force_load = [](const std::string& page) {
        return [page](MoravelApp& app) {
            LoadRequest request;
            request.force = true;
            app.load_module_data(page, request);
        };
    };
    std::vector<PageWork> works;
    // Every page's load (a page without a load of its own has its first read, if any, running).
    for (const char* page : {"purchase_order", "tech_pack", "costing", "bom", "hr", "setting", "history", "admin",
                             "moderate", "user"})
        works.push_back({std::string(page) + " load", page, force_load(page),
                         std::string_view(page) != "setting" && std::string_view(page) != "user" &&
                             std::string_view(page) != "moderate"});
    works.push_back({"purchase_order import", "purchase_order", [this](MoravelApp& app) {
                         app.module<PurchaseOrderModule>()->import_paths(pdfs_);
                     }});
    works.push_back({"purchase_order quick status save", "purchase_order", [](MoravelApp& app) {
                         app.module<PurchaseOrderModule>()->start_quick_po_status_worker({1, 2, 3}, "checking");
                     }});
    works.push_back({"tech_pack import", "tech_pack", [this](MoravelApp& app) {
                         app.module<TechPackModule>()->importer()->import_paths(pdfs_);
                     }});
    works.push_back({"costing worksheet import", "costing", [this](MoravelApp& app) {
                         app.module<CostingModule>()->import_worksheet_paths(workbooks_);
                     }});
    works.push_back({"bom bulk fabric import", "bom", [this](MoravelApp& app) {
                         std::vector<std::string> paths;
                         for (const auto& path : workbooks_) paths.push_back(path.string());
                         app.module<BomModule>()->start_bom_import(BomImportKind::BulkFabric, paths);
                     }});
    // The style as the server lists it, selected (and its detail window opened when `open`).
    // The page's first load may answer the first forced one.
    auto list_style = [](MoravelApp& app, bool open) {
        bool listed = false;
        for (int attempt = 0; attempt < 3 && !listed; ++attempt) {
            auto loaded = std::make_shared<bool>(false);
            LoadRequest request;
            request.force = true;
            app.load_module_data("tech_pack", request, [loaded] { *loaded = true; });
            if (!test::wait_until([&] { return *loaded; }, 20000)) return false;
            listed = app.module<TechPackModule>()->focus_tech_pack_style_in_list("CLOSE1", open);
        }
        return listed;
    };
    // As many jobs ahead of a save as the runner has workers, each holding its
    // worker until the close: the queue is first in, first out, so the save is
    // still queued when the close comes, and stored only if the close keeps it
    // as a write.
    auto hold_workers = [](MoravelApp& app) {
        for (std::size_t n = 0; n < gui::BackgroundRunner::default_thread_count(); ++n)
            app.runner().run([stopping = &app.runner().stopping()] {
                while (!stopping->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
    };
    int detail_saves = 0;
    works.push_back({"tech_pack detail window save", "tech_pack", [&](MoravelApp& app) {
                         // The window opens from the list; each round stores a new designer.
                         const int round = ++detail_saves;
                         ASSERT_TRUE(list_style(app, true));
                         TechPackDetailWindow* window = find_tech_pack_detail_window(app, "CLOSE1");
                         ASSERT_NE(window, nullptr);
                         window->edit_button()->click();
                         auto* designer = window->findChild<QLineEdit*>("tech_pack_overview_field_designer");
                         ASSERT_NE(designer, nullptr);
                         designer->setText(QStringLiteral("Bea %1").arg(round));
                         hold_workers(app);
                         window->save_button()->click();
                         EXPECT_TRUE(window->state().save_running);
                     }});
    int editor_saves = 0;
    works.push_back({"tech_pack style editor save", "tech_pack", [&](MoravelApp& app) {
                         // Each round stores a new factory through the style editor.
                         const int round = ++editor_saves;
                         ASSERT_TRUE(list_style(app, false));
                         techpack::TechPackStyleEdit* edit = app.module<TechPackModule>()->style_edit();
                         edit->button("tech_pack_edit_button")->click();
                         const auto& editor = edit->editor();
                         ASSERT_TRUE(editor.dialog);
                         editor.lines.at("factory")->setText(QStringLiteral("F%1").arg(round));
                         hold_workers(app);
                         editor.save->click();
                         EXPECT_TRUE(gui::detail_save_running(editor.dialog)) << "the kit holds the editor while it saves";
                     }});

    // The runner's lanes: each held by a job until the close, with a write and a
    // read queued behind it. The close runs the write (in its lane's order) and
    // drops the read, as for every job of its kind.
    auto lane_writes = std::make_shared<std::atomic<int>>(0);
    auto lane_writes_run = std::make_shared<std::atomic<int>>(0);
    auto lane_reads_run = std::make_shared<std::atomic<int>>(0);
    for (const char* lane : {CACHE_WRITES_LANE, IMAGE_SYNC_LANE, COLUMN_SETTINGS_LANE, LOCAL_SERVER_LANE, LIST_FREE_LANE})
        works.push_back({std::string(lane) + " lane", "purchase_order",
                         [lane, lane_writes, lane_writes_run, lane_reads_run](MoravelApp& app) {
                             const std::atomic<bool>* stopping = &app.runner().stopping();
                             app.runner().run_in_lane(lane, [stopping] {
                                 while (!stopping->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                             });
                             ++*lane_writes;
                             app.runner().run_in_lane(lane, [lane_writes_run] { ++*lane_writes_run; },
                                                      BackgroundRunner::AtClose::Finish);
                             app.runner().run_in_lane(lane, [lane_reads_run] { ++*lane_reads_run; });
                         }});
    // The real cache write of a page, on its lane behind a held one: stored at the close.
    int cache_rounds = 0;
    std::vector<std::string> cache_accounts;
    works.push_back({"cache write on its lane", "purchase_order", [&](MoravelApp& app) {
                         const std::atomic<bool>* stopping = &app.runner().stopping();
                         app.runner().run_in_lane(CACHE_WRITES_LANE, [stopping] {
                             while (!stopping->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                         });
                         ++cache_rounds;
                         cache_accounts.push_back(app.current_user().value("email", ""));
                         app.main_ui_cache().save_main_ui_local_cache_records_async(
                             "production", {Record{{"record_id", "r" + std::to_string(cache_rounds)}}});
                     }});

    // A first round starts what the libraries keep for the whole process
    // (their own threads); the second one is measured against it.
    for (const PageWork& work : works) close_during(work, {}, false);
    test::wait_until([] { return false; }, 200);
    const std::vector<std::string> threads_before = threads_in_process();
    for (const PageWork& work : works) close_during_its_work(work, threads_before);
    // A save under way at the close is a write: it was finished, not dropped.
    const Record saved = store::get_tech_pack_record(db_path_, "CLOSE1").value_or(Record::object());
    EXPECT_EQ(saved["overview_data"]["designer"], "Bea " + std::to_string(detail_saves));
    EXPECT_EQ(saved["factory"], "F" + std::to_string(editor_saves));
    EXPECT_GT(*lane_writes, 0);
    EXPECT_EQ(*lane_writes_run, *lane_writes);
    EXPECT_EQ(*lane_reads_run, 0);
    // The last round's cache write is in its account's cache.
    ASSERT_FALSE(cache_accounts.empty());
    data::DataContext cache_ctx(db_path_, net::load_server_settings(runtime_paths().server_settings_path));
    data::MainUiCache cache(cache_ctx, runtime_paths().data_dir, cache_accounts.back());
    const auto rows = cache.load_main_ui_local_cache_records("production");
    ASSERT_TRUE(rows && !rows->empty()) << cache_accounts.back();
    EXPECT_EQ((*rows)[0]["record_id"], "r" + std::to_string(cache_rounds));
}

MORAVEL_STORE_TEST_SUITE(ClosingDuringWork);

// After a page's load, saves, an export and the lanes' writes have run, the
// process holds the runner's threads and nothing else of the client's.
class RunnerThreadsOnly : public ClosingDuringWork {
protected:
    // Runs every page's load, two saves, a report export and a cache write, and
    // waits until the runner holds no job.
    void run_the_work(int round) {
        start_app();
        MoravelApp& app = *app_;
        for (const char* page : {"purchase_order", "tech_pack", "costing", "bom", "hr", "setting", "history", "admin",
                                 "moderate", "user"}) {
            app.switch_module(page);
            auto loaded = std::make_shared<bool>(false);
            LoadRequest request;
            request.force = true;
            app.load_module_data(page, request, [loaded] { *loaded = true; });
            test::wait_until([&] { return *loaded && app.runner().job_count() == 0; }, 20000);
        }
        // A save: the quick status of three orders.
        app.switch_module("purchase_order");
        auto* orders = app.module<PurchaseOrderModule>();
        orders->start_quick_po_status_worker({1, 2, 3}, round % 2 ? "checking" : "approved");
        ASSERT_TRUE(test::wait_until([&] { return !orders->quick_status_running(); }, 20000));
        // A save of a detail window.
        app.switch_module("tech_pack");
        ASSERT_TRUE(app.module<TechPackModule>()->focus_tech_pack_style_in_list("CLOSE1", true));
        TechPackDetailWindow* window = find_tech_pack_detail_window(app, "CLOSE1");
        ASSERT_NE(window, nullptr);
        window->edit_button()->click();
        auto* designer = window->findChild<QLineEdit*>("tech_pack_overview_field_designer");
        ASSERT_NE(designer, nullptr);
        designer->setText(QStringLiteral("Round %1").arg(round));
        window->save_button()->click();
        ASSERT_TRUE(test::wait_until([&] { return !window->state().save_running; }, 20000));
        // An export: the report of twenty orders, its pictures through the runner's pool.
        app.switch_module("purchase_order");
        ReportExportRequest report;
        report.scope = "purchase_order";
        report.file_key = "report_filename_purchase_order";
        report.sheet_title = "PO Report";
        report.fields = {"po_number", "vendor_name", "image"};
        std::vector<Record> offered = orders->offered_report_rows();
        ASSERT_FALSE(offered.empty());
        offered.resize(std::min<std::size_t>(offered.size(), 20));
        const ModuleDescriptor described = orders->descriptor();
        ASSERT_FALSE(described.report_scopes.empty());
        report.built_rows.push_back(described.report_scopes.front().report_rows(std::move(offered)));
        const fs::path target = dir_.path() / ("report" + std::to_string(round) + ".xlsx");
        bool exported = false;
        QString shown;  // the box that ends the export: done, or its failure
        test::answer_message_box(&shown);
        start_report_export(
            app, orders, std::move(report),
            [&target](const QString&, const QString&) { return QString::fromStdString(target.string()); },
            [&exported] { exported = true; });
        ASSERT_TRUE(test::wait_until([&] { return exported; }, 20000));
        EXPECT_TRUE(fs::exists(target)) << shown.toStdString();
        EXPECT_TRUE(test::wait_until([&] { return !shown.isEmpty(); }, 5000));
        EXPECT_TRUE(shown.contains(QString::fromStdString(target.string()))) << shown.toStdString();
        // A write on the cache's lane.
        app.main_ui_cache().save_main_ui_local_cache_records_async("production", {Record{{"record_id", "r1"}}});
        ASSERT_TRUE(test::wait_until([&] { return app.runner().job_count() == 0; }, 20000));
    }

    void close_app() {
        app_->on_app_close();
        app_.reset();
        QCoreApplication::processEvents();
    }
};

TEST_P(RunnerThreadsOnly, AfterThePagesLoadsSavesAndAnExportTheProcessHoldsOnlyTheRunnersThreads) {
    // A first round starts what the libraries keep for the whole process.
    run_the_work(1);
    if (HasFatalFailure()) return;
    close_app();
    test::wait_until([] { return false; }, 200);
    const std::vector<std::string> before = threads_in_process();
    EXPECT_EQ(std::count(before.begin(), before.end(), TaskRunner::THREAD_NAME), 0)
        << "a closed app left its runner's threads: " << joined(before);

    run_the_work(2);
    if (HasFatalFailure()) return;
    // Threads now that were not there before, by name: a short-lived one of a
    // library (a name look-up) may still be ending.
    std::vector<std::string> added;
    const std::size_t runner_threads = app_->runner().thread_count();
    test::wait_until(
        [&] {
            std::vector<std::string> now = threads_in_process();
            added.clear();
            std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
            return std::all_of(added.begin(), added.end(),
                               [](const std::string& name) { return name == TaskRunner::THREAD_NAME; });
        },
        2000);
    EXPECT_GT(runner_threads, 0u);
    EXPECT_EQ(added.size(), runner_threads) << "added: " << joined(added);
    for (const std::string& name : added) EXPECT_EQ(name, TaskRunner::THREAD_NAME);
    close_app();
    const std::vector<std::string> after = threads_in_process();
    EXPECT_LE(after.size(), before.size()) << "before " << joined(before) << "; after " << joined(after);
}

MORAVEL_STORE_TEST_SUITE(RunnerThreadsOnly);
