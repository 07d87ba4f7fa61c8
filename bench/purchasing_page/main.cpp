// The Purchasing page through a real moravel-server on SQLite and (with
// MORAVEL_TEST_PG_URL or ORLAN_ERP_DATABASE_URL) PostgreSQL, each in a process
// of its own, offscreen, over 50,000 material order lines and 200,000 goods
// receipts stored directly. Each figure against a floor measured in the same run:
//   the page loaded, its received column included, vs a bare SELECT of the
//     lines, one GROUP BY of the approved receipts by line id, one JSON parse
//     per row and a bare QTableView over a QStandardItemModel of the same 12
//     texts (target <= 2.5), with no event-loop stall over 100 ms meanwhile;
//   the search "fab" vs a loop over precomputed lower-case texts (target <= 3,
//     under 50 ms);
//   the goods receipt form of a line with 500 receipts, until its history
//     shows, vs a bare SELECT of those receipts and a bare QTableView (target <= 3).
// Times are the best of a few rounds: the machine may be loaded.
#include "core/display.h"
#include "core/ids.h"
#include "core/paths.h"
#include "core/style_code.h"
#include "data/context.h"
#include "data/materials/source.h"
#include "data/materials/warehouse_stores.h"
#include "domain/materials/purchasing_rows.h"
#include "domain/materials/records.h"
#include "gui/materials/material_receipt_form.h"
#include "gui/materials/purchasing_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/stall_watch.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/filter_sort_bar.h"
#include "gui/widgets/list_page.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "bench_app.h"
#include "bench_helpers.h"
#include "throwaway_postgres.h"
#include "bench_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using namespace moravel;
namespace dmat = moravel::domain::materials;

namespace {

// Without an argument the program starts itself once per backend and joins the exit codes; with a
// backend name it does the measuring. run_backend brings up a server in a fresh directory, has the
// material tables made, fills them with rows computed from their index alone, and then drives the
// page, its search and the receipt form. Each timing is paired with a bare function or loop over
// the same rows. Results are checked as well as timed, since a page showing wrong rows has no
// meaningful figure. The order server, tables, seed, app is needed: each step uses what the one
// before left.
constexpr int LINES = 50000;
constexpr int RECEIPTS = 200000;
constexpr int HISTORY = 500;  // receipts of the first line, the one the form opens
constexpr int ROUNDS = 3;

// Keys of a line record in the order the bare table shows them. line_of stores no received_qty, so
// bare_load_ms fills that one column from the summed receipts.
const char* const COLUMNS[] = {"mpo_number", "order_date", "eta_date",  "supplier_name", "style_code",   "item_code",
                               "item_name",  "linked_po_numbers", "ordered_qty", "received_qty", "purchase_uom", "status"};

// One flag is enough because each backend has its own process; run_backend turns it into the exit
// code that main reads.
bool g_all_held = true;

// bench::verdict is called before the flag is tested, so a target missed earlier does not keep
// later figures from being printed.
void verdict(const std::string& what, double figure, double target, const char* unit = "x") {
    g_all_held = bench::verdict(what, figure, target, unit) && g_all_held;
}

// For a wrong result, as opposed to a slow one. It does not return, so code after a check may use
// the pointer or count just checked.
[[noreturn]] void fail(const std::string& why) { bench::fail_bench("purchasing_page", why); }

// The key that joins the data: the line's record_id, the receipts' po_record_id and the sums
// compared later all come from here.
std::string line_id(int n) { return "line-" + std::to_string(n); }

Record line_of(int n) {
    // These lists decide how much the search "fab" finds: the supplier holds it when n % 4 is 0,
    // the item name when n % 5 is 0. That is 12,500 + 10,000 - 2,500 = 20,000 lines.
    static const char* suppliers[] = {"Fabtex Co.", "Saigon Threads", "Hanoi Trims", "Delta Zippers"};
    static const char* items[] = {"Fabric shell twill", "Cotton thread 40/2", "Button 4 holes", "Zipper 18 cm",
                                  "Lining taffeta"};
    char number[16], date[16], eta[16];
    std::snprintf(number, sizeof number, "MPO-%05d", n);
    // Days run from 1 to 28, so the date exists in whichever month it meets. n = 27 gives month 1
    // + 27 % 12 = 4 and day 28, that is 2026-04-28.
    std::snprintf(date, sizeof date, "2026-%02d-%02d", 1 + n % 12, 1 + n % 28);
    std::snprintf(eta, sizeof eta, "2026-%02d-%02d", 1 + (n + 2) % 12, 1 + (n * 3) % 28);
    // One line in ten, n ending in 9, is a draft. The page must still show these 5,000, as its row
    // count is checked against LINES.
    return Record{{"record_id", line_id(n)},
                  {"mpo_number", number},
                  {"order_date", date},
                  {"eta_date", eta},
                  {"supplier_name", suppliers[n % 4]},
                  {"style_code", "ST" + std::to_string(1000 + n % 2000)},
                  {"item_id", "item-" + std::to_string(n % 3000)},
                  {"item_code", "IT" + std::to_string(10000 + n % 3000)},
                  {"item_name", items[n % 5]},
                  {"linked_po_numbers", "PO" + std::to_string(200000 + n % 7000)},
                  {"ordered_qty", std::to_string(100 + n % 900)},
                  {"purchase_uom", "M"},
                  {"unit_price", "2.5"},
                  {"currency", "USD"},
                  {"status", n % 10 == 9 ? "draft" : "approved"},
                  {"note", ""}};
}

// The first line takes HISTORY receipts; the rest spread over the others.
int line_of_receipt(int r) { return r < HISTORY ? 0 : 1 + (r - HISTORY) % (LINES - 1); }

// Writes straight into the tables, 500 rows to a transaction: 100 batches of lines, then 400 of
// receipts. Quantities go both into a column and into record_json, and the two must agree, because
// the sums read the column while the history's floor reads the JSON.
void seed(const fs::path& db) {
    for (int start = 0; start < LINES; start += 500)
        store::with_transaction(db, [&](store::Connection& conn) {
            std::vector<store::Params> rows;
            for (int n = start; n < std::min(LINES, start + 500); ++n) {
                const Record line = line_of(n);
                rows.push_back({line["record_id"], line["mpo_number"], line["item_id"], line["style_code"], line["item_code"],
                                "M", Json(std::int64_t(100 + n % 900) * 10000), line.dump()});
            }
            conn.executemany("INSERT INTO material_purchase_orders (record_id, mpo_number, item_id, style_code, item_code, "
                             "purchase_uom, ordered_qty_e4, record_json, revised_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, '')",
                             rows);
        });
    for (int start = 0; start < RECEIPTS; start += 500)
        store::with_transaction(db, [&](store::Connection& conn) {
            std::vector<store::Params> rows;
            for (int r = start; r < std::min(RECEIPTS, start + 500); ++r) {
                const int n = line_of_receipt(r);
                const Record line = line_of(n);
                // Seven quantities from 10,000 to 17,404 ten-thousandths; r = 3 gives 10,000 + 3 *
                // 1,234 = 13,702, or 1.3702. With such fractions a sum that lost decimals would
                // differ in the later comparison.
                const std::int64_t e4 = 10000 + (r % 7) * 1234;
                char number[32], date[16];
                // The number repeats every 21,000 receipts: r = 0 and r = 21,000 are both
                // GR-20260101-000. Only receipt_id tells receipts apart.
                std::snprintf(number, sizeof number, "GR-2026%02d%02d-%03d", 1 + r % 12, 1 + r % 28, r % 1000);
                std::snprintf(date, sizeof date, "2026-%02d-%02d", 1 + r % 12, 1 + r % 28);
                const std::string status = r % 8 == 7 ? "draft" : "approved";
                const std::string id = new_hex_id();
                Record receipt{{"receipt_id", id},
                               {"receipt_number", number},
                               {"receipt_date", date},
                               {"po_record_id", line_id(n)},
                               {"mpo_number", line["mpo_number"]},
                               {"supplier_name", line["supplier_name"]},
                               {"style_code", line["style_code"]},
                               {"item_id", line["item_id"]},
                               {"item_code", line["item_code"]},
                               {"item_name", line["item_name"]},
                               {"received_qty", dmat::material_e4_text(e4)},
                               {"uom", "M"},
                               {"warehouse_code", "RM"},
                               {"status", status}};
                // In the order of the INSERT's columns. revised_at is a literal in the statement,
                // so the twelfth value, RM, lands in warehouse_code.
                rows.push_back({Json(id), receipt["receipt_number"], receipt["po_record_id"], receipt["mpo_number"],
                                receipt["item_id"], receipt["style_code"], receipt["item_code"], "M", Json(status), Json(e4),
                                receipt.dump(), "RM"});
            }
            conn.executemany("INSERT INTO material_receipts (receipt_id, receipt_number, po_record_id, mpo_number, item_id, "
                             "style_code, item_code, uom, status, received_qty_e4, record_json, revised_at, warehouse_code) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?)",
                             rows);
        });
}

// Keeps the event loop turning until done holds or the time is up, ten minutes by default. The
// last done() lets a condition met right at the deadline still count.
bool wait_for(const std::function<bool()>& done, int timeout_ms = 600000) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    // WaitForMoreEvents sleeps until an event arrives. The timer supplies one every 2 ms; without
    // it an idle loop would test neither done nor the deadline again.
    tick.start(2);
    while (!done() && timer.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// The load's floor: the lines read and parsed, the approved receipts summed by
// line in the database, and the 12 texts under a plain table, painted once.
double bare_load_ms(const fs::path& db, std::size_t& rows_out) {
    // The empty view is shown before the clock starts, so the window's own setup is not charged to
    // the floor.
    QTableView view;
    view.resize(1200, 620);
    view.show();
    QApplication::processEvents();
    return bench::time_ms([&] {
        std::vector<std::string> texts;
        std::map<std::string, std::int64_t> received;
        store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
            conn.each_row_text("SELECT record_json FROM material_purchase_orders", {}, [&](const store::RowTexts& row) {
                texts.emplace_back(row[0] ? *row[0] : std::string_view());
            });
            // PostgreSQL sums a BIGINT column as NUMERIC; the cast makes the result a plain
            // integer on either database, ready for stoll.
            conn.each_row_text("SELECT po_record_id, CAST(SUM(received_qty_e4) AS BIGINT) FROM material_receipts "
                               "WHERE status = 'approved' GROUP BY po_record_id",
                               {}, [&](const store::RowTexts& row) {
                                   // A NULL sum is read as "0", because stoll throws on empty
                                   // text.
                                   received[std::string(row[0] ? *row[0] : std::string_view())] =
                                       std::stoll(std::string(row[1] ? *row[1] : std::string_view("0")));
                               });
        });
        // Owned by the view and deleted with it when the function returns, so the 600,000 items of
        // one round do not pile up on the next.
        auto* model = new QStandardItemModel(int(texts.size()), int(std::size(COLUMNS)), &view);
        for (int r = 0; r < int(texts.size()); ++r) {
            const Record line = Json::parse(texts[std::size_t(r)]);
            for (int c = 0; c < int(std::size(COLUMNS)); ++c) {
                const std::string key = COLUMNS[c];
                std::string text;
                // A line missing from the map has no approved receipts and shows the text of 0,
                // the same rule as in run_backend's check.
                if (key == "received_qty") {
                    auto it = received.find(record_trimmed(line, "record_id"));
                    text = dmat::material_e4_text(it == received.end() ? 0 : it->second);
                } else {
                    text = display_value(line.value(key, Json()));
                }
                model->setItem(r, c, new QStandardItem(QString::fromStdString(text)));
            }
        }
        view.setModel(model);
        // repaint paints at once, inside the timed block; update would only queue the painting for
        // an event loop that is not running here.
        view.repaint();
        rows_out = texts.size();
    });
}

// The form's floor: the line's receipts read and parsed, six texts each under a plain table.
double bare_history_ms(const fs::path& db, std::size_t& rows_out) {
    QTableView view;
    view.resize(900, 300);
    view.show();
    QApplication::processEvents();
    return bench::time_ms([&] {
        std::vector<Record> receipts;
        store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
            conn.each_row_text("SELECT record_json FROM material_receipts WHERE po_record_id = ?", {line_id(0)},
                               [&](const store::RowTexts& row) { receipts.push_back(Json::parse(row[0] ? *row[0] : std::string_view())); });
        });
        auto* model = new QStandardItemModel(int(receipts.size()), 6, &view);
        for (int r = 0; r < int(receipts.size()); ++r) {
            int c = 0;
            for (const char* key : {"receipt_number", "receipt_date", "warehouse_code", "received_qty", "uom", "status"})
                model->setItem(r, c++, new QStandardItem(QString::fromStdString(record_text(receipts[std::size_t(r)], key))));
        }
        view.setModel(model);
        view.repaint();
        rows_out = receipts.size();
    });
}

// One backend, in this process: the environment names its database.
int run_backend(int argc, char** argv, const std::string& backend) {
    QApplication qt(argc, argv);
    // The process id keeps two backends, or two runs at the same time, out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("bench_purchasing_page_" + std::to_string(::getpid()));
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    ensure_runtime_storage(runtime_paths());

    server::ServerOptions options = bench::bench_server_options(dir / "server", dir / "server" / "moravel.sqlite3");
    fs::create_directories(options.db_path.parent_path());
    store::init_db(options.db_path);
    server::MoravelServer server(options);
    const int port = server.start_background();
    const std::string token = bench::seed_session(options.db_path);
    bench::use_bench_server(port, token);
    {
        // The material tables made and moved in by the server, then filled directly.
        data::DataContext ctx(runtime_paths().db_path, net::load_server_settings(runtime_paths().server_settings_path));
        // Must come before seed, whose INSERTs need the material tables. The context is gone at
        // the end of the block, before the direct writes begin.
        data::materials::load_warehouse_counts_from_source(ctx);
    }
    seed(options.db_path);
    std::printf("purchasing_page on %s: %d material order lines, %d receipts (%d on one line)\n", backend.c_str(), LINES,
                RECEIPTS, HISTORY);
    {
        auto app = bench::start_one_module_app<gui::PurchasingModule>(token);
        gui::PurchasingModule* purchasing = app->module<gui::PurchasingModule>();
        // The page's own load (F5 through the shell, on its worker): the lines
        // through the server's paged listing and the received sums grouped by
        // line on the server, the page built over them, and painted.
        gui::ListPage* page = purchasing->page();
        if (!page) fail("the shell built no Purchasing page");
        double load_ms = 1e18, bare_ms = 1e18;
        qint64 stall = 0;
        std::size_t bare_rows = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            // A new watch each round, made before the clock starts, so longest_ms covers the whole
            // timed load of that round.
            test::StallWatch watch("the Purchasing page's load", 1 << 30);
            bool done = false;
            load_ms = std::min(load_ms, bench::time_ms([&] {
                // The call only starts the load; the callback sets done while wait_for turns the
                // loop. done is a local taken by reference, so a timeout ends the bench instead of
                // leaving the round with a callback still to come.
                purchasing->refresh_purchasing_module([&] { done = true; });
                if (!wait_for([&] { return done; })) fail("the page's load did not end");
                page->table()->repaint();
            }));
            stall = std::max(stall, watch.longest_ms());
            if (watch.longest_ms() > 100) std::printf("  longest turn:%s\n", watch.longest_report().c_str());
            // A load that failed or stopped early would look fast, so each round must show all
            // 50,000 lines; the app's status text is printed to help tell why not.
            if (page->row_count() != std::size_t(LINES))
                fail("the page shows " + std::to_string(page->row_count()) + " lines; status: " +
                     app->status_text().toStdString());
        }
        // Run with no watch alive, so the floor's blocking work on this thread does not count as a
        // stall.
        for (int round = 0; round < ROUNDS; ++round) bare_ms = std::min(bare_ms, bare_load_ms(options.db_path, bare_rows));
        // The received column against the database's own sums, every line.
        std::map<std::string, std::int64_t> sums;
        store::with_transaction(options.db_path, store::Access::Read, [&](store::Connection& conn) {
            conn.each_row_text("SELECT po_record_id, CAST(SUM(received_qty_e4) AS BIGINT) FROM material_receipts "
                               "WHERE status = 'approved' GROUP BY po_record_id",
                               {}, [&](const store::RowTexts& row) {
                                   sums[std::string(row[0] ? *row[0] : std::string_view())] =
                                       std::stoll(std::string(row[1] ? *row[1] : std::string_view("0")));
                               });
        });
        // Compared as formatted text, so a misplaced decimal point fails just as a wrong sum does.
        for (int n = 0; n < LINES; ++n) {
            auto it = sums.find(line_id(n));
            const std::string want = dmat::material_e4_text(it == sums.end() ? 0 : it->second);
            if (dmat::material_po_received_text(purchasing->received(), line_id(n)) != want)
                fail(line_id(n) + " shows received " + dmat::material_po_received_text(purchasing->received(), line_id(n)) +
                     ", the receipts add up to " + want);
        }
        const std::string first_received = dmat::material_po_received_text(purchasing->received(), line_id(0));
        std::printf("  page loaded %.0f ms (%s received %s; every line's received equals the database's sum), bare "
                    "SELECT + GROUP BY + parse + table of %zu rows %.0f ms\n",
                    load_ms, line_id(0).c_str(), first_received.c_str(), bare_rows, bare_ms);
        verdict("50,000 lines loaded with the received column vs the bare floor", load_ms / bare_ms, 2.5);
        verdict("longest event-loop stall while loading", double(stall), 100, " ms");

        // The search "fab".
        std::vector<std::string> texts;
        // Prepared outside the clock, so the bare loop is charged for the matching alone.
        for (std::size_t r = 0; r < page->row_count(); ++r) texts.push_back(dmat::material_po_search_text(page->row_at(r)));
        double search_ms = 1e18, bare_search_ms = 1e18;
        std::size_t shown = 0, bare_shown = 0;
        for (int round = 0; round < 5; ++round) {
            search_ms = std::min(search_ms, bench::time_ms([&] {
                page->bar()->show_search("fab");
                page->refresh();
            }));
            // Read before the search is cleared; afterwards the count would be that of the full
            // list.
            shown = page->shown_count();
            bare_search_ms = std::min(bare_search_ms, bench::time_ms([&] {
                std::vector<std::size_t> found;
                for (std::size_t i = 0; i < texts.size(); ++i)
                    if (texts[i].find("fab") != std::string::npos) found.push_back(i);
                bare_shown = found.size();
            }));
            // Puts the full list back, so the next round filters 50,000 lines again and not a list
            // already narrowed.
            page->bar()->show_search("");
            page->refresh();
        }
        std::printf("  search \"fab\" %.1f ms (%zu shown), bare loop %.2f ms (%zu found)\n", search_ms, shown, bare_search_ms,
                    bare_shown);
        if (shown != bare_shown) fail("the search shows " + std::to_string(shown) + " lines, the loop finds " + std::to_string(bare_shown));
        // The floor is taken as at least 0.05 ms, which keeps a tiny divisor from blowing up the
        // ratio: 0.1 ms over 0.01 ms counts as 2, not 10.
        verdict("the search \"fab\" vs a loop over lower-case texts", search_ms / std::max(bare_search_ms, 0.05), 3);
        verdict("the search \"fab\"", search_ms, 50, " ms");

        // The goods receipt form of the line with 500 receipts, until its history shows.
        const Record line = line_of(0);
        double form_ms = 1e18, form_lines_ms = 1e18, bare_form_ms = 1e18;
        std::size_t history_rows = 0, bare_history_rows = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            gui::MaterialReceiptForm* form = nullptr;
            QElapsedTimer clock;
            // One clock serves both figures: form_ms is read when the history is painted,
            // form_lines_ms when the lines are in too, so the second contains the first.
            clock.start();
            form = gui::open_material_receipt_detail_window(*app, std::nullopt, line);
            if (!form) fail("the receipt form did not open");
            // Becomes null when the form is deleted, so the waits below never call into a form
            // that has gone.
            QPointer<gui::MaterialReceiptForm> kept(form);
            if (!wait_for([&] { return kept && kept->history_loaded(); })) fail("the history did not show");
            form->history()->repaint();
            form_ms = std::min(form_ms, double(clock.nsecsElapsed()) / 1e6);
            history_rows = std::size_t(form->history()->table_model()->rowCount());
            if (!wait_for([&] { return kept && kept->lines_loaded() && kept->history_loaded(); })) fail("the lines did not load");
            form_lines_ms = std::min(form_lines_ms, double(clock.nsecsElapsed()) / 1e6);
            form->close();
            // Gives the closed form up to five seconds to be deleted before the next one opens.
            // The result is ignored, so a form that lingers does not fail the bench.
            wait_for([&] { return !kept; }, 5000);
            bare_form_ms = std::min(bare_form_ms, bare_history_ms(options.db_path, bare_history_rows));
        }
        std::printf("  receipt form to its history of %zu rows %.1f ms (the approved lines offered too: %.0f ms), bare "
                    "SELECT and table of %zu rows %.1f ms\n",
                    history_rows, form_ms, form_lines_ms, bare_history_rows, bare_form_ms);
        if (history_rows != std::size_t(HISTORY)) fail("the history shows " + std::to_string(history_rows) + " rows");
        verdict("the receipt form of a line with 500 receipts vs the bare floor", form_ms / bare_form_ms, 3);
        // The app goes first, while the server can still answer it; then the kept connections, the
        // server, and last the directory with its files.
        app.reset();
    }
    net::forget_kept_connections();
    server.stop();
    std::error_code ignored;
    // With an error code remove_all does not throw on a file it cannot remove, so the verdict and
    // the exit code still follow.
    fs::remove_all(dir, ignored);
    std::printf("purchasing_page on %s: %s\n", backend.c_str(), g_all_held ? "every target holds" : "some targets do not hold");
    return g_all_held ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering holds even when output goes to a file or pipe, so the lines of parent and
    // children come out in the order they were printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    unsetenv("DATABASE_URL");
    // An argument marks a child: it measures the one backend named and never reaches the loop
    // below.
    if (argc > 1) return run_backend(argc, argv, argv[1]);
    // Each backend in a process of its own: one app, one server, one set of paths each.
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    // pg is handed in to hold a throwaway database if one is made. It must outlive the loop, since
    // the children connect to it.
    const std::string pg_url = bench::bench_postgres_url(pg, "moravel_bench_purchasing_");
    bool good = true;
    for (const auto& backend : bench::bench_backends(pg_url)) {
        // Sets up this process's environment, which the child started below inherits.
        bench::use_bench_backend(backend, pg_url);
        // The quotes keep a program path with spaces in one piece when the shell splits the
        // command.
        const std::string command = std::string("'") + argv[0] + "' " + backend;
        // system runs before good is tested, so a miss on one backend does not skip the next. Any
        // status but 0 counts, be it a missed target, a failed check or a crash.
        good = std::system(command.c_str()) == 0 && good;
    }
    std::printf("purchasing_page: %s\n", good ? "every target holds" : "some targets do not hold");
    return good ? 0 : 1;
}
