// Closing the program while a page's work runs, for every page of the
// program's list, against the real moravel-server (SQLite and PostgreSQL):
// the close returns at once, the runner holds no job and no thread, and no
// thread the work started is left in the process.
#include "core/fileutil.h"
#include "core/text.h"
#include "core/paths.h"
#include "data/data_fixture.h"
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
#include "gui/signed_in_app.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/tech_pack_import.h"
#include "gui/techpack/tech_pack_module.h"
#include "net/server_api.h"
#include "store/connection.h"
#include "store/purchase_orders.h"
#include "store/tech_packs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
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
    int detail_saves = 0;
    works.push_back({"tech_pack detail window save", "tech_pack", [this, &detail_saves](MoravelApp& app) {
                         // The window opens from the list as the server gives it; each round stores a
                         // new designer. The page's first load may answer the first forced one.
                         const int round = ++detail_saves;
                         bool listed = false;
                         for (int attempt = 0; attempt < 3 && !listed; ++attempt) {
                             auto loaded = std::make_shared<bool>(false);
                             LoadRequest request;
                             request.force = true;
                             app.load_module_data("tech_pack", request, [loaded] { *loaded = true; });
                             ASSERT_TRUE(test::wait_until([&] { return *loaded; }, 20000));
                             listed = app.module<TechPackModule>()->focus_tech_pack_style_in_list("CLOSE1", true);
                         }
                         ASSERT_TRUE(listed);
                         TechPackDetailWindow* window = find_tech_pack_detail_window(app, "CLOSE1");
                         ASSERT_NE(window, nullptr);
                         window->edit_button()->click();
                         auto* designer = window->findChild<QLineEdit*>("tech_pack_overview_field_designer");
                         ASSERT_NE(designer, nullptr);
                         designer->setText(QStringLiteral("Bea %1").arg(round));
                         // As many jobs ahead of the save as the runner has workers, each holding its
                         // worker until the close: the queue is first in, first out, so the save is
                         // still queued when the close comes, and stored only if the close keeps it
                         // as a write.
                         for (std::size_t n = 0; n < gui::BackgroundRunner::default_thread_count(); ++n)
                             app.runner().run([stopping = &app.runner().stopping()] {
                                 while (!stopping->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                             });
                         window->save_button()->click();
                         EXPECT_TRUE(window->state().save_running);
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
}

MORAVEL_STORE_TEST_SUITE(ClosingDuringWork);
