// The quality tab's commands through a real moravel-server on SQLite and
// (with MORAVEL_TEST_PG_URL or ORLAN_ERP_DATABASE_URL) PostgreSQL, offscreen, over 10,000 inspections and 2,000 defect codes, against bare
// floors in the same run:
//   exporting the 10,000 shown rows vs a bare write_xlsx of the same texts (target <= 1.5);
//   the defect library's search per keystroke vs a loop over precomputed
//   folded texts (target <= 3, each keystroke under 30 ms);
//   saving one changed code vs a bare route updating one row in one transaction (target <= 2);
//   deleting 500 ticked inspections vs a bare route deleting the same rows and
//   inserting one audit row each into the history's table in one transaction (target <= 2);
//   the longest event-loop stall meanwhile (target <= 100 ms).
#include "core/fileutil.h"
#include "core/ids.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "docs/xlsx/workbook.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/quality/defect_changes.h"
#include "domain/quality/defects.h"
#include "domain/quality/records.h"
#include "domain/quality/tab.h"
#include "gui/quality/defect_library_dialog.h"
#include "gui/quality/qa_commands.h"
#include "gui/quality/qa_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/list_page.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "gui/stall_watch.h"
#include "bench_helpers.h"
#include "bench_server.h"
#include "throwaway_postgres.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

// Measures the backends one after another in a single process. For each, run_backend seeds the
// database, starts the real server beside a small httplib server with the bare routes, opens the
// shell with the quality module and drives its commands. Page work and floors alternate on the GUI
// thread; the resume and pause lambdas switch the stall watch so that it sees only the page's
// share. The steps build on one another: the export needs all rows shown, and the delete comes
// last because it takes rows away. Every ratio ends in the shared flag good and in the printed
// lines.
constexpr int INSPECTIONS = 10000;
// The first 500 ids, which seed keeps Booked. The delete takes exactly these and leaves 9,500 rows
// on the page.
constexpr int DELETED = 500;
// Five categories of 400 codes each. At least 1,000 are needed, because the save step looks up
// number 200 of one category without testing that it was found.
constexpr int CODES = 2000;
constexpr const char* BENCH = "bench_qa_commands";

using bench::time_ms;

// Six digits throughout, QI100000 to QI109999, so text order is also number order.
std::string inspection_id(int i) { return "QI" + std::to_string(100000 + i); }

// Inspections written plainly, the first DELETED of them booked only; the
// defect library; and the bare routes' copies of both.
void seed(const fs::path& db) {
    std::vector<store::Params> rows;
    for (int i = 0; i < INSPECTIONS; ++i) {
        const std::string style = "ST" + std::to_string(10000 + i % 500);
        // The numbers i * 3 + k never repeat, so no two inspections share a production order: i =
        // 2 gets P6, P7 and P8.
        Json lines = Json::array();
        for (int k = 0; k < 3; ++k)
            lines.push_back({{"production_record_id", "P" + std::to_string(i * 3 + k)}, {"style", style},
                             {"po_number", "PO" + std::to_string(400000 + i * 3 + k)},
                             {"inspection_qty", std::to_string(300 + i % 700)}});
        // Days are 10 + i % 18, that is 10 to 27, so they need no padding and exist in February
        // too. Completed takes an i of at least 500 that divides by 4, which makes 2,375
        // inspections; the other 7,625 are Booked.
        Json record = {{"inspection_id", inspection_id(i)},
                       {"report_number", style + "-ORL-VN01-202601" + std::to_string(10 + i % 18) + "-" + std::to_string(i)},
                       {"inspection_type", i % 3 == 0 ? "Re-Final" : i % 3 == 1 ? "Final" : "Inline"},
                       {"status", i < DELETED || i % 4 ? "Booked" : "Completed"},
                       {"booking_date", "2026-01-" + std::to_string(10 + i % 18)},
                       {"inspection_date", "2026-02-" + std::to_string(10 + i % 18)},
                       {"factory_code", "ORL-VN01"},
                       {"factory_name", "Orlan Apparel Vietnam"},
                       {"buyer", "Harbor"},
                       {"style_group", style},
                       {"inspection_level", "General II"},
                       {"aql_value", "2.5"},
                       {"remarks", "Line one\nline two"},
                       {"production_orders", lines},
                       {"created_at", "2026-01-05T08:00:00"},
                       {"updated_at", "2026-01-" + std::to_string(10 + i % 18) + "T08:00:00"}};
        // Dereferenced without a test, so the record above must stay one that normalizing accepts.
        // The columns are then taken from the normalized record and agree with the JSON stored
        // beside them.
        Record normalized = *quality::normalize_qa_inspection(record);
        rows.push_back({normalized["inspection_id"], normalized["report_number"], normalized["status"],
                        dump_json(normalized)});
    }
    // The Vietnamese name changes every five codes and the category with each code, so every
    // category has all five names and each name stands on 400 codes. "Lệch màu" is on codes 0 to
    // 4, 25 to 29 and so on.
    static const char* names[] = {"Lệch màu", "Đứt chỉ", "Bỏ mũi", "Vết bẩn", "Nhăn đường may"};
    static const char* names_en[] = {"Shade variation", "Broken stitch", "Skipped stitch", "Stain", "Puckering"};
    std::vector<store::Params> codes;
    for (int c = 0; c < CODES; ++c) {
        const auto& category = quality::QA_DEFECT_CATEGORIES[std::size_t(c % 5)].first;
        char number[8];
        // Counts within a category: c = 497 gives 497 / 5 + 1 = 100, so the five codes from 495 to
        // 499 are number 100 of their categories.
        std::snprintf(number, sizeof number, "%03d", c / 5 + 1);
        const std::string code = std::string(category) + "-" + number;
        Record row{{"defect_code", code},
                   {"category", category},
                   {"defect_name", std::string(names_en[c % 5]) + " " + std::to_string(c)},
                   {"defect_name_vi", std::string(names[(c / 5) % 5]) + " " + std::to_string(c)},
                   {"description", "Seen on the outer panel, row " + std::to_string(c)},
                   {"description_vi", "Thấy ở thân ngoài, dòng " + std::to_string(c)}};
        codes.push_back({code, c, dump_json(row)});
    }
    // One transaction holds both the real rows and the bare copies, so the two sides start out
    // equal or not at all.
    store::with_transaction(db, [&](store::Connection& conn) {
        conn.executemany("INSERT INTO qa_inspections (inspection_id, report_number, status, record_json) VALUES (?, ?, ?, ?)",
                         rows);
        conn.executemany("INSERT INTO qa_defect_codes (defect_code, position, row_json, updated_at) "
                         "VALUES (?, ?, ?, CURRENT_TIMESTAMP)",
                         codes);
        // Copied from the real table inside the same database, so the bare routes work on the same
        // texts and commit to the same storage. A plain CREATE TABLE also means that a database
        // can be seeded only once.
        conn.execute("CREATE TABLE bare_inspections (inspection_id TEXT PRIMARY KEY, record_json TEXT NOT NULL)");
        conn.execute("INSERT INTO bare_inspections SELECT inspection_id, record_json FROM qa_inspections");
        conn.execute("CREATE TABLE bare_defects (defect_code TEXT PRIMARY KEY, row_json TEXT NOT NULL)");
        conn.execute("INSERT INTO bare_defects SELECT defect_code, row_json FROM qa_defect_codes");
    });
}

// Turns the event loop until done holds or the time is up, and tells which. Given a condition that
// never holds, it simply lets the loop run for timeout_ms.
bool wait_for(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    QTimer check;
    // Wakes WaitForMoreEvents every 5 ms; an idle loop would otherwise sleep past both the
    // condition and the deadline.
    check.start(5);
    while (!done() && timer.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// Shared by all backends, since they run in this one process: a miss on the first still shows in
// the last line.
bool good = true;

// Takes the floor as at least 0.05 ms so a near-zero divisor cannot inflate the ratio. The verdict
// is called before good is tested, so it is printed even after an earlier miss.
void ratio_line(const std::string& what, double real_ms, double bare_ms, double target) {
    std::printf("    (page %.1f ms, bare %.1f ms)\n", real_ms, bare_ms);
    good = bench::verdict(what, real_ms / std::max(bare_ms, 0.05), target) && good;
}

// Can run several times in one process, so all it starts is taken down again at its end and its
// directory carries the backend's name.
void run_backend(const std::string& backend) {
    const fs::path dir = fs::temp_directory_path() / ("bench_qa_commands_" + std::to_string(::getpid())) / backend;
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    ensure_runtime_storage(runtime_paths());
    server::ServerOptions options = bench::bench_server_options(dir / "server", dir / "server" / "moravel.sqlite3");
    fs::create_directories(options.db_path.parent_path());
    store::init_db(options.db_path);
    // After init_db, which makes the tables, and before the server starts, so the rows are there
    // from its first answer.
    seed(options.db_path);

    // The floors' routes.
    httplib::Server side;
    const fs::path db = options.db_path;
    // Runs on a thread of the side server's pool, so db is captured by value and each request
    // opens its own transaction.
    side.Post("/delete", [db](const httplib::Request& req, httplib::Response& res) {
        const Json body = Json::parse(req.body);
        const Json& ids = body["ids"];
        // Part of history_id below. The same 500 ids are deleted once per round and their audit
        // rows stay, so without the round the second delete would repeat bare-0-QI100000.
        const std::string round = std::to_string(body.value("round", 0));
        Json deleted = Json::array();
        store::with_transaction(db, [&](store::Connection& conn) {
            for (const auto& id : ids) {
                auto row = conn.execute("SELECT record_json FROM bare_inspections WHERE inspection_id = ?", {id}).fetchone();
                // An id that is not there is left out of the answer, which is how the caller
                // notices a bare delete that did less than its 500.
                if (!row) continue;
                conn.execute("DELETE FROM bare_inspections WHERE inspection_id = ?", {id});
                // The audit row in the history's own table (its indexes, its keyword index on PostgreSQL), whole record kept.
                const std::string key = id.get<std::string>();
                conn.execute("INSERT INTO entity_history (history_id, scope, entity_key, entity_label, action, user_email, "
                             "user_display_name, changed_at, summary, details_json, listed) "
                             "VALUES (?, 'qa', ?, ?, 'delete', 'bench@x.com', 'Bench', ?, ?, ?, 1)",
                             {"bare-" + round + "-" + key, key, key, now_local_text(), "Deleted inspection " + key,
                              Json::array({"record: " + json_text((*row)[0])}).dump()});
                deleted.push_back(id);
            }
        });
        // Answered after with_transaction returns, so the time seen by the client includes the
        // commit.
        res.set_content(Json{{"deleted", deleted}}.dump(), "application/json");
    });
    side.Post("/defect", [db](const httplib::Request& req, httplib::Response& res) {
        const Json row = Json::parse(req.body)["row"];
        store::with_transaction(db, [&](store::Connection& conn) {
            conn.execute("UPDATE bare_defects SET row_json = ? WHERE defect_code = ?", {dump_json(row), row["defect_code"]});
        });
        // Sends the row back so that the bare save also carries the cost of an answer the client
        // has to parse.
        res.set_content(Json{{"row", row}}.dump(), "application/json");
    });
    side.new_task_queue = [] { return new httplib::ThreadPool(4); };
    // As the server's sockets: an answer's body is not held for the client's delayed acknowledgement.
    side.set_tcp_nodelay(true);
    // Binding first makes the port known here; listen_after_bind then blocks, hence the thread,
    // until side.stop() at the end.
    const int side_port = side.bind_to_any_port("127.0.0.1");
    std::thread side_loop([&] { side.listen_after_bind(); });

    server::MoravelServer server(options);
    const int port = server.start_background();
    bench::use_bench_server(port, bench::seed_session(options.db_path));

    {
        // Set by the factory below while the app is being constructed. The app owns the module, so
        // the pointer is good only until app.reset().
        gui::QaModule* qa = nullptr;
        AppStart start;
        start.current_user = {{"email", "bench@x.com"}, {"display_name", "Bench"}, {"role", "admin"},
                              {"session_token", net::session_token()}};
        start.modules = {[&](MoravelApp& app) -> std::unique_ptr<gui::ShellModule> {
            auto made = std::make_unique<gui::QaModule>(app);
            qa = made.get();
            return made;
        }};
        auto app = std::make_unique<MoravelApp>(std::move(start));
        // This hook and the next replace dialogs that nobody could close offscreen: messages go to
        // stdout, and every question is answered yes.
        qa->show_message = [](QWidget*, const QString&, const QString& text, bool) {
            std::printf("  message: %s\n", text.toStdString().c_str());
        };
        qa->confirm = [](const QString&) { return true; };
        app->main_window()->resize(1240, 760);
        app->main_window()->show();

        // Stalls as the GUI tests count them (a turn's wait for a CPU left out),
        // only while the page works: the floors run on this thread too.
        qint64 longest = 0;
        std::string phase = "load", stall_phase, stall_report;
        std::optional<test::StallWatch> watch;
        // Ends the running watch and keeps its longest turn if it beats the record, with the phase
        // it fell in. With no watch on it returns at once, so two pauses in a row do no harm.
        auto pause = [&] {
            if (!watch) return;
            if (watch->longest_ms() > longest) {
                longest = watch->longest_ms();
                stall_phase = phase;
                stall_report = watch->longest_report();
            }
            watch.reset();
        };

        // Starts the load only. The wait asks for the shown count as well as the loaded flag,
        // because the steps below walk through the shown rows.
        app->switch_module("qa");
        if (!wait_for([&] { return app->module_data_loaded("qa") && qa->page()->shown_count() == INSPECTIONS; }, 600000))
            bench::fail_bench(BENCH, "the quality tab did not show the seeded inspections");
        QApplication::processEvents();
        gui::ListPage* page = qa->page();
        httplib::Client side_client("127.0.0.1", side_port);
        // Five minutes, so a slow round on a loaded machine gives a long time and not a failed
        // request.
        side_client.set_read_timeout(300, 0);
        // As the app's client: one kept connection, each write sent at once.
        side_client.set_keep_alive(true);
        side_client.set_tcp_nodelay(true);
        // Closes the old phase before phase is renamed, or its stall would be booked under the new
        // name. Events left over from the floor are handled between the two watches and count for
        // neither.
        auto resume = [&](const char* name) {
            pause();
            QApplication::processEvents();
            phase = name;
            watch.emplace(name, 1 << 30);
        };

        // Export of the 10,000 shown rows.
        std::printf("10,000 inspections, 2,000 defect codes, %s\n", backend.c_str());
        const fs::path target = dir / "export.xlsx";
        // Answers the question for a file name, so the command writes to the bench's directory
        // without a dialog.
        qa->choose_export_path = [&](const QString&) { return QString::fromStdString(target.string()); };
        double export_ms = 1e300, bare_export_ms = 1e300;
        std::vector<Record> shown;
        // Collects the records in the page's own order, so that the floor's sheet has the same
        // rows in the same places as the export.
        for (std::size_t at = 0; at < page->shown_count(); ++at)
            if (const Record* r = qa->store().snapshot()->find(page->shown_row(at)["inspection_id"].get<std::string>()))
                shown.push_back(*r);
        // Made once, outside both clocks: the floor pays for writing a workbook only, while the
        // export pays for making its texts too. That part is timed alone further down.
        const auto texts = quality::qa_export_rows(shown);
        std::vector<std::string> headers;
        for (std::string_view key : quality::qa_export_keys()) headers.push_back(qa->qa_field_label(key).toStdString());
        std::printf("  (%zu rows of %zu texts)\n", texts.size(), headers.size());
        resume("export");  // the floor's texts above are the bench's own work
        for (int round = 0; round < 3; ++round) {
            export_ms = std::min(export_ms, time_ms([&] {
                // The call returns while the export may still be working, so the clock runs on
                // until running() turns false.
                qa->export_command().export_qa_inspections();
                wait_for([&] { return !qa->export_command().running(); }, 600000);
            }));
            if (!fs::exists(target)) bench::fail_bench(BENCH, "the export wrote no workbook");
            pause();
            // Runs between pause and resume, because it blocks this thread for its whole length
            // and would pass for a stall of the page.
            bare_export_ms = std::min(bare_export_ms, time_ms([&] {
                docs::Workbook book;
                docs::Sheet& sheet = book.add_sheet("QA Inspections");
                for (std::size_t c = 0; c < headers.size(); ++c) sheet.set_text(1, int(c) + 1, headers[c]);
                // Cells count from 1 and row 1 holds the headers, so texts[0][0] lands in row 2,
                // column 1. Empty texts get no cell.
                for (std::size_t r = 0; r < texts.size(); ++r)
                    for (std::size_t c = 0; c < texts[r].size(); ++c)
                        if (!texts[r][c].empty()) sheet.set_text(int(r) + 2, int(c) + 1, texts[r][c]);
                docs::write_xlsx(book, dir / "bare.xlsx");
            }));
            resume("export");
        }
        ratio_line("export of 10,000 shown rows vs bare write_xlsx", export_ms, bare_export_ms, 1.5);
        pause();
        std::printf("    (of which the export's texts, qa_export_rows: %.1f ms)\n",
                    time_ms([&] { (void)quality::qa_export_rows(shown).size(); }));

        // The defect library: search per keystroke, then a save of one changed code.
        resume("opening of the defect library");
        gui::DefectLibraryDialog* dialog = gui::open_qa_defect_code_library(*app);
        // Printed in place of a warning box, which would wait for a click that never comes.
        dialog->show_warning = [](const QString&, const QString& text) {
            std::printf("  warning: %s\n", text.toStdString().c_str());
        };
        if (!wait_for([&] { return dialog->loaded() && !dialog->busy(); }, 600000) ||
            dialog->working_list().size() != std::size_t(CODES))
            bench::fail_bench(BENCH, "the defect library did not load its 2,000 codes");
        pause();
        // One text per code, made ahead of the clock. The line break after each field keeps a
        // search from matching across the end of one field and the start of the next.
        std::vector<std::string> folded;
        for (const auto& row : dialog->working_list()) {
            std::string text;
            for (const char* key : quality::QA_DEFECT_KEYS) text += quality::_qa_defect_search_text(row.value(key, Json(""))) + '\n';
            folded.push_back(std::move(text));
        }
        resume("library search");
        // Typed without tone marks, so it depends on the folding to match the seeded "Lệch màu".
        const std::string typed = "lech mau";
        double search_ms = 1e300, bare_search_ms = 1e300, worst_key = 0;
        std::size_t found = 0;
        for (int round = 0; round < 3; ++round) {
            double total = 0;
            // Each prefix stands for one keystroke, eight in all: "l" at n = 1, "lech" at n = 4,
            // "lech mau" at n = 8.
            for (std::size_t n = 1; n <= typed.size(); ++n) {
                const double one = time_ms([&] { dialog->search_edit()->setText(QString::fromStdString(typed.substr(0, n))); });
                total += one;
                // Taken over all rounds and never reset, so this is the worst keystroke seen,
                // unlike the totals, of which the best round counts.
                worst_key = std::max(worst_key, one);
            }
            search_ms = std::min(search_ms, total);
            // Read before the field is cleared, which brings the whole library back.
            found = dialog->shown_codes().size();
            dialog->search_edit()->clear();
            pause();
            bare_search_ms = std::min(bare_search_ms, time_ms([&] {
                for (std::size_t n = 1; n <= typed.size(); ++n) {
                    // The typed text is folded inside the clock, since that has to happen at every
                    // keystroke on either side.
                    const std::string wanted = quality::_qa_defect_search_text(typed.substr(0, n));
                    std::vector<std::size_t> hits;
                    for (std::size_t i = 0; i < folded.size(); ++i)
                        if (folded[i].find(wanted) != std::string::npos) hits.push_back(i);
                }
            }));
            resume("library search");
        }
        std::printf("  (\"%s\" typed: %zu codes shown)\n", typed.c_str(), found);
        // Totals of eight keystrokes divided by eight: 16 ms for the whole word is reported as 2
        // ms a key.
        ratio_line("library search per keystroke over 2,000 codes vs folded loop", search_ms / double(typed.size()),
                   bare_search_ms / double(typed.size()), 3);
        good = bench::verdict("slowest keystroke", worst_key, 30, " ms") && good;
        pause();
        std::printf("    (folding the six fields of 2,000 codes, once per library read: %.1f ms)\n", time_ms([&] {
                        std::size_t hits = 0;
                        // The comparison binds tighter than +=, so each field that holds "lech"
                        // adds 1 to hits, not its position.
                        for (const auto& row : dialog->working_list())
                            for (const char* key : quality::QA_DEFECT_KEYS)
                                hits += quality::_qa_defect_search_text(row.value(key, Json(""))).find("lech") != std::string::npos;
                        if (hits == 0) std::printf("    (no code matched)\n");
                    }));
        std::printf("    (a search and its clearing, all 2,000 rows shown again: %.1f ms)\n", time_ms([&] {
                        dialog->search_edit()->setText("x");
                        dialog->search_edit()->clear();
                    }));
        resume("library search");

        resume("library save");
        // Needs at least one time, as min_element of an empty list gives nothing to dereference.
        auto best = [](const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); };
        // Five rounds, a different code each, the best of each side; the medians shown beside.
        std::vector<double> save_times, bare_save_times;
        for (int round = 0; round < 5; ++round) {
            // WMS-100 to WMS-104. A new code each round means that every save carries a real
            // change.
            const std::string code = "WMS-" + std::to_string(100 + round);
            dialog->select_code(code);
            if (dialog->selected_code() != code) bench::fail_bench(BENCH, "the library did not select " + code);
            dialog->name_edit()->setText(QString::fromStdString("Renamed " + std::to_string(round)));
            // Puts the new name into the dialog's working list. It stands before the clock, so
            // only the save itself is timed.
            dialog->add_or_update();
            save_times.push_back(time_ms([&] {
                dialog->save();
                wait_for([&] { return !dialog->busy(); }, 600000);
            }));
            const bool stored = std::any_of(dialog->working_list().begin(), dialog->working_list().end(), [&](const Record& r) {
                return r.value("defect_code", "") == code && r.value("defect_name", "") == "Renamed " + std::to_string(round);
            });
            if (!stored) bench::fail_bench(BENCH, "the saved code did not come back: " + dialog->status_text().toStdString());
            pause();
            // Can be dereferenced because the check above has just found this code in the list.
            Record row = *std::find_if(dialog->working_list().begin(), dialog->working_list().end(),
                                       [&](const Record& r) { return r.value("defect_code", "") == code; });
            // Sends the row the page has just saved, so both sides write the same text, and parses
            // the answer as part of the time.
            bare_save_times.push_back(time_ms([&] {
                auto res = side_client.Post("/defect", Json{{"row", row}}.dump(), "application/json");
                if (!res || res->status != 200) bench::fail_bench(BENCH, "the bare save failed");
                if (Json::parse(res->body)["row"].is_null()) bench::fail_bench(BENCH, "the bare save answered nothing");
            }));
            resume("library save");
        }
        std::printf("    (medians: page %.1f ms, bare %.1f ms, ratio %.2f)\n", bench::median_of(save_times),
                    bench::median_of(bare_save_times),
                    bench::median_of(save_times) / std::max(bench::median_of(bare_save_times), 0.05));
        ratio_line("save of one changed code vs bare one-row update (best of 5 each)", best(save_times), best(bare_save_times),
                   2);
        pause();
        // Talks to the real server without the page, to show how much of a page figure is spent in
        // the route.
        httplib::Client real("127.0.0.1", port);
        real.set_read_timeout(300, 0);
        const httplib::Headers auth{{"Authorization", "Bearer " + net::session_token()}};
        {
            // Must exist in the library, as the result is used untested; with 400 codes to a
            // category, number 200 does.
            Record base = *std::find_if(dialog->working_list().begin(), dialog->working_list().end(),
                                        [&](const Record& r) { return r.value("defect_code", "") == "MAT-200"; });
            // As the dialog sends it, naming the codes it expects; the best of five.
            const std::string digest = quality::qa_defect_library_digest(dialog->working_list());
            // Only printed: a refused change shows up as its status, or -1 when no answer came,
            // and does not stop the bench.
            int status = 0;
            double route_ms = 1e300;
            for (int round = 0; round < 5; ++round) {
                Record row = base;
                row["defect_name"] = "Renamed by the route " + std::to_string(round);
                const Json changes = Json::array({Json{{"op", "change"}, {"row", row}, {"base", base}}});
                // The next change must name as its base what the server now holds: round 1 goes
                // from "Renamed by the route 0" to "Renamed by the route 1".
                base = row;
                route_ms = std::min(route_ms, time_ms([&] {
                    auto res = real.Post("/api/qa/defect-codes/changes", auth,
                                         Json{{"changes", changes}, {"codes_digest", digest}}.dump(), "application/json");
                    status = res ? res->status : -1;
                }));
            }
            std::printf("    (of which the server's route alone, writing and answering the changed code: %.1f ms, status %d)\n",
                        route_ms, status);
        }
        resume("library save");
        dialog->close();

        // Delete of 500 ticked inspections, in rounds: each round puts the same
        // 500 back on both sides first, so one slow commit on either side moves
        // one round only. Each round also times the server's route alone and the
        // rows leaving the store and the page, to tell which part a slow round lost.
        std::vector<std::string> ids;
        for (int i = 0; i < DELETED; ++i) ids.push_back(inspection_id(i));
        std::vector<store::Params> stored_rows;
        // Read before the first delete, so that the rows put back later are exactly the stored
        // ones and each round removes the same bytes.
        store::with_transaction(db, [&](store::Connection& conn) {
            for (const auto& id : ids)
                if (auto row = conn.execute("SELECT inspection_id, report_number, status, record_json FROM qa_inspections "
                                            "WHERE inspection_id = ?",
                                            {id})
                                   .fetchone())
                    stored_rows.push_back({(*row)[0], (*row)[1], (*row)[2], (*row)[3]});
        });
        // The page's own copies of the same rows, needed because writing to the tables directly
        // does not go through its store.
        std::vector<Record> shown_rows;
        for (const auto& id : ids)
            if (const Record* r = qa->store().snapshot()->find(id)) shown_rows.push_back(*r);
        if (stored_rows.size() != std::size_t(DELETED) || shown_rows.size() != std::size_t(DELETED))
            bench::fail_bench(BENCH, "the 500 inspections to delete were not all stored and shown");
        // Both tables are refilled, whichever of them lost rows. After the route's turn only
        // qa_inspections has, and ON CONFLICT DO NOTHING skips the 500 still present in
        // bare_inspections.
        auto put_back_stored = [&] {
            store::with_transaction(db, [&](store::Connection& conn) {
                conn.executemany("INSERT INTO qa_inspections (inspection_id, report_number, status, record_json) "
                                 "VALUES (?, ?, ?, ?) ON CONFLICT (inspection_id) DO NOTHING",
                                 stored_rows);
                conn.executemany("INSERT INTO bare_inspections (inspection_id, record_json) VALUES (?, ?) "
                                 "ON CONFLICT (inspection_id) DO NOTHING",
                                 [&] {
                                     // Columns 0 and 3 of the stored row, the id and the record,
                                     // are all the bare table has.
                                     std::vector<store::Params> bare;
                                     for (const auto& row : stored_rows) bare.push_back({row[0], row[3]});
                                     return bare;
                                 }());
            });
        };
        // The client's half of putting back: the store gets the records, and the wait makes sure
        // the page counts 10,000 again before ticks are set.
        auto put_back_shown = [&] {
            qa->store().upsert(shown_rows);
            if (!wait_for([&] { return page->row_count() == std::size_t(INSPECTIONS); }, 600000))
                bench::fail_bench(BENCH, "the page did not show the 500 put back");
        };
        constexpr int DELETE_ROUNDS = 5;
        std::vector<double> delete_times, bare_delete_times, route_times, remove_times;
        for (int round = 0; round < DELETE_ROUNDS; ++round) {
            // In round 0 nothing has been deleted yet. Later rounds start with the 500 gone, taken
            // by the previous round's route and store steps.
            if (round > 0) {
                put_back_stored();
                put_back_shown();
            }
            page->set_ticks(ids, true);
            // Fewer ticks would make the page's delete cheaper than the bare one and the ratio
            // worthless.
            if (page->ticked_ids().size() != std::size_t(DELETED)) bench::fail_bench(BENCH, "the page did not tick 500 rows");
            resume("delete");
            delete_times.push_back(time_ms([&] {
                qa->delete_command().delete_selected_qa_inspections();
                // Both conditions count: the command has ended and the page is down to 9,500 rows,
                // so the time covers what the user sees and not only the server's answer.
                wait_for([&] { return !qa->delete_command().running() && page->row_count() == std::size_t(INSPECTIONS - DELETED); },
                         600000);
            }));
            if (page->row_count() != std::size_t(INSPECTIONS - DELETED))
                bench::fail_bench(BENCH, "the delete left " + std::to_string(page->row_count()) + " rows");
            pause();
            // Deletes from bare_inspections, which the page's delete did not touch, so it finds
            // the same 500 ids.
            bare_delete_times.push_back(time_ms([&] {
                auto res = side_client.Post("/delete", Json{{"ids", ids}, {"round", round}}.dump(), "application/json");
                if (!res || Json::parse(res->body)["deleted"].size() != std::size_t(DELETED))
                    bench::fail_bench(BENCH, "the bare delete failed");
            }));
            // The same 500 through the server's route alone, then out of the store alone.
            put_back_stored();
            put_back_shown();
            int status = 0;
            route_times.push_back(time_ms([&] {
                auto res = real.Post("/api/qa/inspections/delete", auth, Json{{"inspection_ids", ids}}.dump(), "application/json");
                status = res ? res->status : -1;
            }));
            if (status != 200) bench::fail_bench(BENCH, "the route alone answered " + std::to_string(status));
            // The route alone left the page untouched, so the rows are still shown. They are
            // ticked again so that they leave in the same state as in the page's own delete.
            page->set_ticks(ids, true);
            remove_times.push_back(time_ms([&] {
                qa->store().remove(ids);
                // One turn of the loop inside the clock, so work that the removal queued for the
                // page is timed with it.
                QApplication::processEvents();
            }));
            std::printf("    (round %d: page %.1f ms, bare %.1f ms, route alone %.1f ms, leaving store and page %.1f ms)\n",
                        round + 1, delete_times.back(), bare_delete_times.back(), route_times.back(), remove_times.back());
        }
        std::printf("    (medians: page %.1f ms, bare %.1f ms, ratio %.2f; route alone best %.1f ms, leaving %.1f ms)\n",
                    bench::median_of(delete_times), bench::median_of(bare_delete_times),
                    bench::median_of(delete_times) / std::max(bench::median_of(bare_delete_times), 0.05), best(route_times),
                    best(remove_times));
        resume("after the delete");
        ratio_line("delete of 500 ticked inspections vs bare delete with audit rows (best of 5 each)", best(delete_times),
                   best(bare_delete_times), 2);
        pause();
        resume("after the delete");

        // The condition never holds, so this is 300 ms of idle loop under the watch, which catches
        // work still queued after the deletes.
        wait_for([] { return false; }, 300);
        pause();
        std::printf("    (the longest stall was during the %s%s)\n", stall_phase.c_str(), stall_report.c_str());
        good = bench::verdict("longest event-loop stall", double(longest), 100, " ms") && good;
        // Taken down while both servers still run; qa, page and dialog must not be used from here
        // on.
        app.reset();
    }
    net::forget_kept_connections();
    server.stop();
    // Makes listen_after_bind return. It has to come before the join, which would otherwise wait
    // forever, and the thread has to be joined before it is destroyed.
    side.stop();
    side_loop.join();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    // Set before QApplication is constructed, because that is when Qt chooses its platform; a
    // value from outside is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A process can hold only one application object at a time, so it is made here and serves
    // every backend.
    QApplication qt(argc, argv);
    unsetenv("DATABASE_URL");
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    // pg holds the throwaway database, if one is made, and stays alive until main returns, after
    // the last backend has let go of it.
    const std::string pg_url = bench::bench_postgres_url(pg, "moravel_bench_qa_commands_");
    for (const auto& backend : bench::bench_backends(pg_url)) {
        // Must come before run_backend, whose first calls already open the database.
        bench::use_bench_backend(backend, pg_url);
        run_backend(backend);
    }
    std::printf("%s\n", good ? "all targets met" : "some targets missed");
    return 0;
}
