// The quality tab through a real moravel-server on SQLite, offscreen, over
// 5,000 inspections booked from 15,000 production orders whose pictures a
// server answers only after 2 s, against bare floors in the same run:
//   the load until the table shows vs a bare route's SELECT of the same rows
//   plus a bare QTableView over a QStandardItemModel of the same texts (target <= 3);
//   the all-fields filter and each sort vs a loop over precomputed lower-case
//   texts and std::stable_sort (target <= 3, each under 50 ms);
//   a booking of 50 production orders vs a bare route inserting the same
//   record in one transaction (target <= 2);
//   the longest event-loop stall meanwhile (target <= 100 ms).
#include "core/fileutil.h"
#include "core/ids.h"
#include "core/paths.h"
#include "core/text.h"
#include "data/production/order_store.h"
#include "data/techpack/tech_pack_store.h"
#include "domain/quality/records.h"
#include "domain/quality/tab.h"
#include "gui/quality/booking_window.h"
#include "gui/quality/qa_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "bench_helpers.h"
#include "bench_server.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

constexpr int INSPECTIONS = 5000;
// The 5,000 seeded inspections of three lines each need 15,000 lines, while only 14,950 orders are
// open to them, so 50 orders appear in two inspections.
constexpr int ORDERS = 15000;
constexpr int STYLES = 500;
// Orders 0 to 49 are kept out of the seeded inspections and are the ones booked in the booking
// phase.
constexpr int BOOKED = 50;

using bench::time_ms;

// Starting at 10000 gives all styles the same length, ST10000 to ST10499, so they sort as text in
// numeric order.
std::string style_of(int s) { return "ST" + std::to_string(10000 + s); }
std::string order_id(int n) { return "P" + std::to_string(n); }

Record production_order(int n, const std::string& pictures) {
    // The first 50 orders all get style 0, so that they can go into one booking. From there on the
    // style follows n: order 50 has style 50 and order 500 has style 0 again. The picture address
    // depends on the style alone, so orders of one style share it.
    const int s = n < BOOKED ? 0 : n % STYLES;
    return Record{{"record_id", order_id(n)},
                  {"style", style_of(s)},
                  {"parent", "Lead"},
                  {"factory", "Orlan Apparel Vietnam"},
                  {"buyer", "Harbor"},
                  {"po_number", "PO" + std::to_string(400000 + n)},
                  {"production_order", "PROD-" + std::to_string(400000 + n)},
                  {"color", "Navy"},
                  {"season", n % 2 ? "FW26" : "SS27"},
                  {"image_path", pictures + "/pic/" + std::to_string(s) + ".png"},
                  {"order_qty", std::to_string(300 + n % 900)}};
}

// Inspections of three orders each, written plainly.
void seed(const fs::path& db) {
    std::vector<store::Params> rows;
    for (int i = 0; i < INSPECTIONS; ++i) {
        const std::string style = style_of(i % STYLES);
        Json lines = Json::array();
        for (int k = 0; k < 3; ++k) {
            // Skips the orders kept for the booking and wraps at the end: inspection 0 takes
            // orders 50, 51 and 52, and inspection 4983 takes 14999 and then 50 and 51.
            const int n = BOOKED + (i * 3 + k) % (ORDERS - BOOKED);
            lines.push_back({{"production_record_id", order_id(n)}, {"style", style}, {"po_number", "PO" + std::to_string(400000 + n)},
                             {"inspection_qty", std::to_string(300 + i % 700)}});
        }
        // The days run from 10 to 27, which needs no padding and is valid in every month. Every
        // third inspection is a Re-Final, 1,667 in all, and these are the rows the filter phase
        // searches for.
        Json record = {{"inspection_id", new_hex_id()},
                       {"report_number", style + "-ORL-VN01-202601" + std::to_string(10 + i % 18) + "-" + std::to_string(i)},
                       {"inspection_type", i % 3 == 0 ? "Re-Final" : i % 3 == 1 ? "Final" : "Inline"},
                       {"status", i % 4 ? "Booked" : "Completed"},
                       {"booking_date", "2026-01-" + std::to_string(10 + i % 18)},
                       {"inspection_date", "2026-02-" + std::to_string(10 + i % 18)},
                       {"factory_code", "ORL-VN01"},
                       {"factory_name", "Orlan Apparel Vietnam"},
                       {"buyer", "Harbor"},
                       {"style_group", style},
                       {"inspection_level", "General II"},
                       {"aql_value", "2.5"},
                       {"production_orders", lines},
                       {"created_at", "2026-01-05T08:00:00"},
                       {"updated_at", "2026-01-" + std::to_string(10 + i % 18) + "T08:00:00"}};
        // The result is dereferenced without a test, so a change to the record above must keep it
        // acceptable to normalize_qa_inspection. Storing the normalized form keeps the columns and
        // the JSON in agreement.
        Record normalized = *quality::normalize_qa_inspection(record);
        rows.push_back({normalized["inspection_id"], normalized["report_number"], normalized["status"],
                        dump_json(normalized)});
    }
    store::with_transaction(db, [&](store::Connection& conn) {
        conn.executemany("INSERT INTO qa_inspections (inspection_id, report_number, status, record_json) VALUES (?, ?, ?, ?)",
                         rows);
        // Made ahead so that the floor's timed booking is an insert alone.
        conn.execute("CREATE TABLE IF NOT EXISTS bare_bookings (booking_id TEXT PRIMARY KEY, record_json TEXT NOT NULL)");
    });
}

// Runs the event loop on this thread until the condition holds or the time is up, so the page goes
// on loading and painting while the bench waits. The result tells which of the two happened.
bool wait_for(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    QTimer check;
    // WaitForMoreEvents sleeps until something arrives. This timer wakes it every 5 ms, without
    // which a quiet loop would check neither the condition nor the timeout.
    check.start(5);
    while (!done() && timer.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Asked once more, so a condition met in the last turn before the timeout still counts.
    return done();
}

// Each missed target turns this false and nothing sets it back; the last line printed reports it.
bool good = true;

void ratio_line(const char* what, double real_ms, double bare_ms, double target) {
    // For example, 900 ms against 400 ms gives 2.25, within a target of 3.
    const double ratio = real_ms / bare_ms;
    std::printf("  %s: page %.1f ms, bare %.1f ms, ratio %.2f (target <= %.0f)\n", what, real_ms, bare_ms, ratio, target);
    good = good && ratio <= target;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform when QApplication is built, so this has to come first. A value already
    // set in the environment wins, which allows a run on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    unsetenv("DATABASE_URL");
    const fs::path dir = fs::temp_directory_path() / ("bench_qa_tab_" + std::to_string(::getpid()));
    // The paths must be set before the first call of runtime_paths() on the next line.
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    ensure_runtime_storage(runtime_paths());
    // The server keeps its files in a directory of its own, apart from the program and root
    // directories of the client in the same process.
    server::ServerOptions options = bench::bench_server_options(dir / "server", dir / "server" / "moravel.sqlite3");
    fs::create_directories(options.db_path.parent_path());
    // Tables first, then rows: seed inserts into qa_inspections and does not create it. Both are
    // done before the server starts.
    store::init_db(options.db_path);
    seed(options.db_path);

    // Pictures answered after 2 s, and the floors' routes.
    QImage picture(160, 200, QImage::Format_RGB32);
    picture.fill(QColor("#3366aa"));
    QByteArray png;
    // The buffer writes into png, so the copy into png_bytes below has to wait until the picture
    // is saved. The picture route answers from that copy and the server's threads only read it.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const std::string png_bytes(png.constData(), std::size_t(png.size()));
    httplib::Server side;
    const fs::path db = options.db_path;
    // One image serves every style; the number in the address only makes the addresses differ.
    side.Get(R"(/pic/(\d+)\.png)", [&](const httplib::Request&, httplib::Response& res) {
        // A waiting request holds one of the 16 pool threads, so at most eight pictures leave per
        // second.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        res.set_content(png_bytes, "image/png");
    });
    side.Get("/list", [db](const httplib::Request&, httplib::Response& res) {
        std::string out = "{\"items\":[";
        bool first = true;
        store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
            // Stored texts are joined without parsing, which leaves the SELECT as the main cost of
            // this floor.
            for (const auto& row : conn.execute("SELECT record_json FROM qa_inspections ORDER BY inspection_id").fetchall()) {
                if (!first) out += ',';
                first = false;
                out += row[0].get<std::string>();
            }
        });
        out += "]}";
        res.set_content(out, "application/json");
    });
    side.Post("/book", [db](const httplib::Request& req, httplib::Response& res) {
        Json item = Json::parse(req.body)["item"];
        store::with_transaction(db, [&](store::Connection& conn) {
            // A fresh id for the row means that the same item can be sent again without breaking
            // the primary key.
            conn.execute("INSERT INTO bare_bookings (booking_id, record_json) VALUES (?, ?)",
                         {new_hex_id(), dump_json(item)});
        });
        res.set_content(Json{{"item", item}}.dump(), "application/json");
    });
    side.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // The port must be known before the picture addresses are built, and those go into the orders
    // and tech packs below.
    const int side_port = side.bind_to_any_port("127.0.0.1");
    std::thread side_loop([&] { side.listen_after_bind(); });
    const std::string pictures = "http://127.0.0.1:" + std::to_string(side_port);

    server::MoravelServer server(options);
    const int port = server.start_background();
    const std::string token = bench::seed_session(options.db_path);
    // Written before the application is built, since it points the client at the port the server
    // has just been given. The request timeout of 600 s matches the longest wait used below, so a
    // slow answer is measured and not cut off.
    write_text_file(runtime_paths().server_settings_path,
                    Json{{"data_mode", "online"}, {"api_base_url", "http://127.0.0.1:" + std::to_string(port)},
                         {"device_id", bench::SEEDED_DEVICE_ID}, {"auto_check_updates", false},
                         {"request_timeout_seconds", 600}}
                        .dump());
    // This is the client's local database, a different file from the one the server was seeded in.
    store::init_db(runtime_paths().db_path);
    net::set_session_token(token);

    {
        // Filled by the module factory below. The application owns the module, so the pointer is
        // good only until app.reset().
        gui::QaModule* qa = nullptr;
        AppStart start;
        start.current_user = {{"email", "bench@x.com"}, {"display_name", "Bench"}, {"role", "admin"},
                              {"session_token", token}};
        start.modules = {[&](MoravelApp& app) -> std::unique_ptr<gui::ShellModule> {
            auto made = std::make_unique<gui::QaModule>(app);
            // The address is taken before ownership leaves with the return.
            qa = made.get();
            return made;
        }};
        auto app = std::make_unique<MoravelApp>(std::move(start));
        std::vector<Record> orders;
        for (int n = 0; n < ORDERS; ++n) orders.push_back(production_order(n, pictures));
        // Orders and tech packs are put straight into their stores before the window shows.
        app->records<data::production::ProductionOrderStore>().replace(std::move(orders));
        std::vector<Record> packs;
        for (int s = 0; s < STYLES; ++s)
            packs.push_back(Record{{"style_code", style_of(s)}, {"image_path", pictures + "/pic/" + std::to_string(s) + ".png"}});
        app->records<data::techpack::TechPackStore>().replace(std::move(packs));
        // Nobody is there to close a dialog offscreen, so messages go to the output.
        qa->show_message = [](QWidget*, const QString&, const QString& text, bool) {
            std::printf("  message: %s\n", text.toStdString().c_str());
        };
        app->main_window()->resize(1240, 760);
        app->main_window()->show();

        QElapsedTimer since;
        // The longest time between two ticks of the timer below. Ticks are due every 10 ms, so an
        // idle loop already shows about 10 ms, and work that blocks this thread lengthens the gap
        // by as long as it lasts.
        qint64 longest = 0;
        QTimer ticker;
        ticker.setInterval(10);
        // Set before each step, so that the longest stall can be reported with the step it fell
        // in.
        std::string phase = "load", stall_phase;
        bool measuring = true;  // the floors run on this thread too: their turns are not the page's
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            // The clock restarts even while measuring is off, so the time of a floor is dropped
            // and not carried into the next gap.
            const qint64 gap = since.restart();
            if (measuring && gap > longest) {
                longest = gap;
                stall_phase = phase;
            }
        });
        since.start();
        ticker.start();

        // The load until the table shows its rows.
        const double load_ms = time_ms([&] {
            app->switch_module("qa");
            // Loaded data is not enough: the wait ends when the page also shows all 5,000 rows.
            // The extra turn of the loop after it brings pending painting into the measured time.
            wait_for([&] { return app->module_data_loaded("qa") && qa->page()->shown_count() == INSPECTIONS; }, 600000);
            QApplication::processEvents();
        });
        httplib::Client side_client("127.0.0.1", side_port);
        side_client.set_read_timeout(300, 0);
        // The bare request and the bare table block this thread, which the ticker would otherwise
        // count as a stall of the page.
        measuring = false;
        double bare_load_ms = time_ms([&] {
            auto res = side_client.Get("/list");
            Json items = Json::parse(res->body)["items"];
            auto* model = new QStandardItemModel(int(items.size()), 22);
            for (int r = 0; r < int(items.size()); ++r) {
                // The cell texts are worked out inside the timed part, so the floor pays for them
                // too.
                auto cells = quality::qa_row_cells(items[std::size_t(r)]);
                for (int c = 0; c < int(cells.size()); ++c)
                    model->setItem(r, c, new QStandardItem(QString::fromStdString(cells[std::size_t(c)])));
            }
            auto* view = new QTableView;
            view->setModel(model);
            view->resize(1200, 700);
            // Showing the view and running the loop once makes the floor pay for layout and
            // painting, as the page does.
            view->show();
            QApplication::processEvents();
            // The view goes before the model it reads, and both deletions count in the floor's
            // time.
            delete view;
            delete model;
        });
        QApplication::processEvents();
        // Restarted before measuring comes back on; otherwise the next tick would report the time
        // since the last one, floor included.
        since.restart();
        measuring = true;
        ratio_line("load of 5,000 inspections until the table shows", load_ms, bare_load_ms, 3);

        // The all-fields filter and each sort.
        phase = "filter";
        gui::ListPage* page = qa->page();
        std::vector<std::string> texts;
        // The texts are built once, outside the timing, so the floor is a plain substring search
        // over ready strings.
        for (std::size_t r = 0; r < page->row_count(); ++r) texts.push_back(quality::qa_search_text(page->row_at(r)));
        double filter_ms = 1e300, bare_filter_ms = 1e300;
        for (int round = 0; round < 5; ++round) {
            // The search text and the refresh are timed together, and the best of five rounds
            // counts on both sides.
            filter_ms = std::min(filter_ms, time_ms([&] {
                page->bar()->show_search("re-final");
                page->refresh();
            }));
            bare_filter_ms = std::min(bare_filter_ms, time_ms([&] {
                std::vector<std::size_t> shown;
                for (std::size_t i = 0; i < texts.size(); ++i)
                    if (texts[i].find("re-final") != std::string::npos) shown.push_back(i);
            }));
            // Clearing the search gives each round the full list to filter again and leaves all
            // rows in place for the sorts.
            page->bar()->show_search("");
            page->refresh();
        }
        // The floor counts as at least 0.05 ms, because a ratio against a few microseconds would
        // be mostly timer noise. With a floor of 0.01 ms the page may still take 0.15 ms.
        ratio_line("the all-fields filter", filter_ms, std::max(bare_filter_ms, 0.05), 3);
        std::printf("    (%.1f ms, target < 50)\n", filter_ms);
        good = good && filter_ms < 50;
        // The two are tracked separately: the slowest sort and the worst ratio may belong to
        // different columns.
        double worst_sort = 0, worst_ratio = 0;
        std::string worst_key;
        for (const auto& column : quality::QA_COLUMNS()) {
            if (column.key == quality::QA_TICK_COLUMN_KEY) continue;
            std::vector<std::string> keys;
            // Folding the case here keeps it out of the floor's time, which then covers only the
            // index list and the sort.
            for (std::size_t r = 0; r < page->row_count(); ++r)
                keys.push_back(fold_case(quality::qa_cell_text(page->row_at(r), column.key)));
            double sort_ms = 1e300, bare_sort_ms = 1e300;
            for (int round = 0; round < 3; ++round) {
                // The rounds go asc, desc, asc, so each one asks for an order the page is not
                // already in.
                const std::string order = round % 2 ? "desc" : "asc";
                sort_ms = std::min(sort_ms, time_ms([&] {
                    page->bar()->set_sort({std::string(column.key), order});
                    page->refresh();
                }));
                bare_sort_ms = std::min(bare_sort_ms, time_ms([&] {
                    // Each round starts from indices in row order, so the floor never sorts a list
                    // that an earlier round has sorted. Rows with equal keys keep their row order.
                    std::vector<std::size_t> shown(keys.size());
                    for (std::size_t i = 0; i < shown.size(); ++i) shown[i] = i;
                    std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
                }));
            }
            const double ratio = sort_ms / std::max(bare_sort_ms, 0.05);
            if (ratio > worst_ratio) {
                worst_ratio = ratio;
                worst_key = std::string(column.key);
            }
            worst_sort = std::max(worst_sort, sort_ms);
        }
        std::printf("  each sort: slowest %.1f ms (target < 50), worst ratio %.2f on %s (target <= 3)\n", worst_sort,
                    worst_ratio, worst_key.c_str());
        good = good && worst_sort < 50 && worst_ratio <= 3;

        // A booking of 50 production orders.
        phase = "booking";
        // Built and dropped only for the printed figure; no target depends on it.
        const double index_ms = time_ms([&] { data::quality::QaRowIndex index(qa->row_sources()); });
        std::printf("  (the row index over 15,000 orders: %.1f ms)\n", index_ms);
        std::vector<std::string> ids;
        for (int n = 0; n < BOOKED; ++n) ids.push_back(order_id(n));
        {
            // This trial window splits the cost into building and showing. It is built directly on
            // this thread for the printout, so its time is kept out of the stall figure.
            measuring = false;
            std::vector<Record> rows;
            for (int n = 0; n < BOOKED; ++n) rows.push_back(production_order(n, pictures));
            gui::BookingWindow* probe = nullptr;
            const double made = time_ms([&] {
                probe = new gui::BookingWindow(*app, *qa, gui::QaBookingOpen{rows, {}, style_of(0), std::nullopt},
                                               app->main_window());
            });
            const double shown = time_ms([&] {
                probe->show();
                QApplication::processEvents();
            });
            std::printf("  (a booking window of 50 orders: made in %.0f ms, shown in %.0f ms)\n", made, shown);
            // Gone before the real window is opened, with one turn of the loop to handle what the
            // deletion leaves behind.
            delete probe;
            QApplication::processEvents();
            since.restart();
            measuring = true;
        }
        phase = "opening of the booking window";
        qa->open_booking_for_orders(ids);
        // Opening may finish in a later turn of the event loop, so the window is waited for. After
        // 60 s without one the pointer is null, and the branch below marks the run as failed.
        wait_for([&] { return qa->last_booking_window() != nullptr; }, 60000);
        gui::BookingWindow* window = qa->last_booking_window();
        double book_ms = 0, bare_book_ms = 0;
        if (window) {
            QElapsedTimer stored;
            double stored_ms = 0;
            auto note = qa->store().subscribe([&](const data::RecordChange&, const data::Snapshot&) {
                // Zero means that no change has been seen yet, so later changes do not overwrite
                // the first time. The clock it reads is started just before the click.
                if (!stored_ms) stored_ms = double(stored.elapsed());
            });
            phase = "booking's save";
            book_ms = time_ms([&] {
                stored.start();
                window->create_button()->click();
                // The booking counts as done when its window has closed and the page holds one row
                // more, 5,001, so the time covers the server's answer and the update of the table.
                wait_for([&] { return qa->last_booking_window() == nullptr && page->row_count() == INSPECTIONS + 1; },
                         600000);
            });
            // The last row of the store is taken as the new booking, and the floor stores that
            // same record.
            const Record& booked = *qa->store().snapshot()->rows.back();
            Json body = {{"item", booked}};
            bare_book_ms = time_ms([&] { side_client.Post("/book", body.dump(), "application/json"); });
            // The same booking through the route alone, under another id on other orders.
            Record again = booked;
            // A new id makes this a separate inspection. The figure is printed only, to show how
            // much of the booking time is the server's and how much the page's.
            again["inspection_id"] = new_hex_id();
            again["inspection_type"] = "Inline";
            httplib::Client real("127.0.0.1", port);
            real.set_read_timeout(300, 0);
            const double route_ms = time_ms([&] {
                real.Post("/api/qa/inspection/create", {{"Authorization", "Bearer " + token}},
                          Json{{"item", again}}.dump(), "application/json");
            });
            std::printf("    (the create route alone: %.1f ms)\n", route_ms);
            ratio_line("a booking of 50 production orders until its row shows", book_ms, bare_book_ms, 2);
            std::printf("    (the server's answer reached the store after %.0f ms)\n", stored_ms);
        } else {
            std::printf("  the booking window did not open\n");
            good = false;
        }
        // The pictures land meanwhile, 2 s late.
        phase = "pictures";
        // One picture on the page is enough to go on; the wait gives up after 30 s.
        wait_for([&] { return qa->thumbnails_shown() > 0; }, 30000);
        // The condition never holds, so this runs the loop for a full 500 ms and lets more
        // pictures arrive while the ticker still watches for stalls.
        wait_for([] { return false; }, 500);
        ticker.stop();
        std::printf("  longest event-loop stall %lld ms (target <= 100) during the %s, pictures shown %d\n",
                    static_cast<long long>(longest), stall_phase.c_str(), qa->thumbnails_shown());
        good = good && longest <= 100;
        // The application goes while both servers still run, and qa and page are not valid after
        // it.
        app.reset();
    }
    server.stop();
    // Stopping ends listen_after_bind so that the join can return; side must outlive its thread.
    side.stop();
    side_loop.join();
    // With an error code remove_all does not throw, so leftover files cannot keep the verdict from
    // being printed.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    // The verdict is given in this line alone; the exit status is 0 either way.
    std::printf("%s\n", good ? "all targets met" : "some targets missed");
    return 0;
}
