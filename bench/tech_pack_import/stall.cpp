// Prints the longest event-loop stall of the signed-in window while Import
// Folder brings 20 generated tech packs into a library of 1,000 styles,
// through the local server and through a server over a fresh store (uploads,
// queued jobs, polls and the snapshot install, against moravel-server in this process). A 5 ms timer
// notes the gaps between its ticks; the window's full repaint with the list
// shown is the baseline (target: no stall more than 50 ms over it).
#include "core/fileutil.h"
#include "bench_server.h"
#include "core/ids.h"
#include "core/paths.h"
#include "data/context.h"
#include "store/tech_packs.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/tech_pack_import.h"
#include "gui/techpack/tech_pack_module.h"
#include "net/server_api.h"
#include "readers/tech_pack_fixture.h"
#include "server/server.h"
#include "store/accounts.h"
#include "store/connection.h"
#include "store/init_db.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using namespace moravel;
using namespace moravel::gui;

namespace {

constexpr int FILES = 20;
constexpr int LIBRARY_STYLES = 1000;
constexpr int TICK_MS = 5;

// Runs the event loop until the condition holds, so timers and posted results keep working during
// the wait. The condition is tested first, so one that already holds returns without handling an
// event. It returns false after the time limit, and callers have to check that.
bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The longest gap between two ticks of a 5 ms timer, beyond the 5 ms, and
// the status line the window showed when it ended.
class StallMeter {
public:
    // The callback is asked for the status only when a new longest gap is found, so ordinary ticks
    // stay cheap. The slot captures `this`, which holds because the timer is a member and ends
    // with the meter.
    explicit StallMeter(std::function<QString()> doing) {
        QObject::connect(&timer_, &QTimer::timeout, [this, doing] {
            // restart() returns the time since the last tick and begins the next gap in one step.
            // A gap of 42 ms is stored as 37.
            const qint64 gap = clock_.restart() - TICK_MS;
            if (gap > longest_) {
                longest_ = gap;
                // Read on the first tick after the gap, so it names the status at the end of the
                // stall and not at its start.
                during_ = doing();
            }
        });
        // The clock starts before the timer, so the first tick already has a valid gap.
        clock_.start();
        timer_.start(TICK_MS);
    }
    qint64 longest() const { return longest_; }
    QString during() const { return during_; }

private:
    QString during_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

// Writes one small PDF with exactly three pages, replacing the style number and the name in the
// first two texts of page one. Different styles give separate records after the import.
void write_tech_pack(const fs::path& path, const std::string& style) {
    test::TechPackFixture fixture = test::standard_tech_pack();
    fixture.pages.resize(3);
    fixture.pages[0].texts[0].text = "Style No: " + style;
    fixture.pages[0].texts[1].text = "Style Name: Tee " + style;
    fs::create_directories(path.parent_path());
    test::build_tech_pack(fixture).save(path);
}

// Fills the store with LIB10000 to LIB10999 in a single save. The imported files use BN- codes, so
// they add new styles and do not update seeded ones. A complete import should therefore end with
// 1,020 styles in the store.
void seed_library(const fs::path& db) {
    Json library = Json::array();
    for (int i = 0; i < LIBRARY_STYLES; ++i)
        library.push_back(Record{{"style_code", "LIB" + std::to_string(10000 + i)},
                                 {"style_name", "Library style " + std::to_string(i)},
                                 {"collection", i % 2 ? "Knit tops" : "Woven pants"},
                                 {"season", "Spring-2026"},
                                 {"created_at", "2025-01-10 09:00:00"}});
    store::save_tech_pack_records(db, library);
}

// A server over `db` with a session of bench@x.com; the settings file names it.
struct BenchServer {
    // The caller must have created the tables in `db` already. The order matters: the server
    // starts first to give the port, then the session is stored, and last the settings file is
    // written for the window that opens afterwards.
    BenchServer(const fs::path& work, const fs::path& db, const RuntimePaths& paths) {
        server::ServerOptions options = bench::bench_server_options(work, db);
        options.folders_root = work / "folders";
        options.paths = paths;
        options.tech_pack_jobs.readers = 2;
        options.tech_pack_jobs.poll_milliseconds = 100;
        server = std::make_unique<server::MoravelServer>(options);
        const int port = server->start_background();
        token = new_url_token(32);
        // The session is inserted directly, with the digest of the token that the client keeps in
        // plain form.
        store::with_transaction(db, [&](store::Connection& conn) {
            conn.execute("INSERT INTO users (email, password_hash, role, is_active, approval_status) VALUES (?, ?, ?, 1, ?)",
                         {"bench@x.com", "x", "admin", "approved"});
            conn.execute("INSERT INTO user_sessions (email, device_id, session_token, expires_at) VALUES (?, ?, ?, ?)",
                         {"bench@x.com", "dev", store::session_token_digest(token), "2999-01-01 00:00:00"});
        });
        // This is set for the whole process, so a later server replaces the token of the one
        // before it.
        net::set_session_token(token);
        // Both servers write the same file when they are built with the same paths. A window must
        // therefore be opened while the server it should reach is the latest one.
        write_text_file(paths.server_settings_path,
                        Record{{"data_mode", "online"},
                               {"api_base_url", "http://127.0.0.1:" + std::to_string(port)},
                               {"auto_check_updates", false},
                               {"request_timeout_seconds", 60}}
                            .dump());
    }
    // Stops the server at the end of the scope, before its members are destroyed.
    ~BenchServer() { server->stop(); }
    std::unique_ptr<server::MoravelServer> server;
    std::string token;
};

// The defaults describe a run that got nowhere. run_road returns them unchanged when the library
// does not load in time.
struct RoadResult {
    bool finished = false;
    qint64 longest_stall = 0;
    QString stalled_at;
    double seconds = 0;
    double repaint_ms = 0;
    std::size_t rows = 0;
};

// One signed-in window over the runtime folder's settings.
RoadResult run_road(const fs::path& folder, const std::string& token) {
    // The user carries the token that BenchServer stored, so the window starts signed in.
    AppStart start;
    start.current_user = {{"email", "bench@x.com"}, {"display_name", "Bench"}, {"role", "admin"},
                          {"session_token", token}};
    TechPackModule* module = nullptr;
    // Ownership goes to the application, and the bench keeps only a raw pointer, valid until the
    // application is reset.
    start.modules = {[&module](MoravelApp& app) -> std::unique_ptr<ShellModule> {
        auto made = std::make_unique<TechPackModule>(app);
        module = made.get();
        return made;
    }};
    auto app = std::make_unique<MoravelApp>(std::move(start));
    app->main_window()->resize(1500, 900);
    app->main_window()->show();
    app->switch_module("tech_pack");
    RoadResult result;
    // Waits up to two minutes for the first load to finish. Without this the loading of the 1,000
    // styles would be counted as stalls of the import.
    if (!wait_until([&] { return app->module_data_loaded("tech_pack") && !app->module_data_loading("tech_pack"); },
                    120000))
        return result;
    // The baseline: full repaints of the window with the list shown.
    QElapsedTimer paint;
    paint.start();
    // repaint() paints immediately, so the loop needs no event handling. The mean of five passes
    // becomes the baseline.
    for (int i = 0; i < 5; ++i) app->main_window()->repaint();
    result.repaint_ms = paint.elapsed() / 5.0;

    techpack::TechPackImport* importer = module->importer();
    bool done = false;
    // These three replacements stand in for the folder dialog and the message boxes, so the run
    // goes on without anybody to answer them.
    importer->choose_folder = [&](const QString&) { return QString::fromStdString(folder.string()); };
    importer->show_warning = [](const QString&, const QString& text) {
        std::printf("  warning: %s\n", text.toStdString().c_str());
    };
    // Only a message beginning with "Imported " marks the end; other information is ignored. If
    // that wording changes, the wait below runs into its time limit.
    importer->show_auto_close_info = [&](const QString&, const QString& text) {
        if (text.startsWith(QStringLiteral("Imported "))) done = true;
    };
    // Built after the baseline, so the repaints are not taken for stalls. The meter outlives the
    // application, and its timer can still tick while events are handled after the reset, hence
    // the test of `app`.
    StallMeter stalls([&] { return app ? app->main_window()->status_text() : QString(); });
    QElapsedTimer clock;
    clock.start();
    // click() runs the button's handler directly on this thread, so time it spends before
    // returning shows up as a gap.
    importer->import_folder_button()->click();
    // The message alone is not enough: the importer must be idle, no job may be pending and the
    // list must not be loading. Otherwise the row count could be read before the new styles
    // arrive.
    result.finished = wait_until(
        [&] {
            return done && !importer->running() && importer->pending_job_ids().empty() &&
                   !app->module_data_loading("tech_pack");
        },
        600000);
    result.seconds = clock.elapsed() / 1000.0;
    // All results are copied before the reset. Closing the window would otherwise count as a gap,
    // and the rows belong to a module that goes with it.
    result.longest_stall = stalls.longest();
    result.stalled_at = stalls.during();
    result.rows = module->rows().size();
    app.reset();
    // Handles what the closing has queued, before the caller stops the server.
    QCoreApplication::processEvents();
    return result;
}

void print_road(const char* name, const RoadResult& r) {
    std::printf("  %-28s %s, %.1f s, %zu rows; longest stall %lld ms, repaint %.1f ms, over repaint %lld ms "
                "(target <= 50)\n",
                name, r.finished ? "done" : "NOT DONE", r.seconds, r.rows, static_cast<long long>(r.longest_stall),
                r.repaint_ms, static_cast<long long>(r.longest_stall - static_cast<qint64>(r.repaint_ms)));
    std::printf("  %-28s longest stall ended under the status \"%s\"\n", "", r.stalled_at.toStdString().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    const fs::path work = fs::temp_directory_path() / ("moravel-bench-tech-pack-stall-" + new_hex_id().substr(0, 8));
    // Both runs share these paths, so each server in turn writes its address to the same settings
    // file.
    const RuntimePaths paths = make_runtime_paths(work / "program", work / "root");
    init_runtime_paths(paths);
    ensure_runtime_storage(paths);
    // Writes BN-5001 to BN-5020 once; both runs import the same folder.
    for (int i = 1; i <= FILES; ++i) write_tech_pack(work / "files" / ("BN-" + std::to_string(5000 + i) + ".pdf"),
                                                     "BN-" + std::to_string(5000 + i));

    // The client reaches records only through a server: the local server over
    // the machine's own store, then a server over a fresh store of the same library.
    RoadResult local;
    {
        store::init_db(paths.db_path);
        seed_library(paths.db_path);
        // The block ends the first server before the second one is built, so the two never run
        // side by side.
        BenchServer server(work / "local", paths.db_path, paths);
        local = run_road(work / "files", server.token);
    }
    RoadResult remote;
    {
        // The second run needs a store of its own, because the first one already contains the
        // imported styles.
        const fs::path server_db = work / "server.sqlite3";
        store::init_db(server_db);
        seed_library(server_db);
        BenchServer server(work / "central", server_db, paths);
        remote = run_road(work / "files", server.token);
    }

    std::printf("tech_pack_import stall: Import Folder of %d generated tech packs into %d styles\n", FILES,
                LIBRARY_STYLES);
    print_road("local server (jobs, polls)", local);
    print_road("server road (jobs, polls)", remote);
    std::error_code ec;
    fs::remove_all(work, ec);
    // The exit code tells whether both imports finished. A stall above the target is only printed.
    return local.finished && remote.finished ? 0 : 1;
}
