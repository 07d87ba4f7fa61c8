// The sample room's report paths with 20,000 samples stored, each against a
// floor measured in the same run, on SQLite and PostgreSQL:
// - importing 12 month sheets of 400 rows (half matching stored requests)
//   through the server in batches vs read_xlsx of the file plus one bare
//   request to a bare route storing the same 4,800 records, all fields, with
//   one audit row each, in one transaction (target <= 3);
// - the report data of a month with 2,000 finished samples vs a bare loop
//   reading each record's date and numbers once and summing per worker and
//   week (target <= 3, under 100 ms);
// - the export with 500 pictures vs scaling the same files and writing a
//   bare workbook of the same cells and pictures (target <= 2);
// - saving 20 changed entries of a 30-worker, six-week month vs one
//   request writing the month's setting whole (target <= 2).
// The import's floor is one request with the records' JSON to a bare route of
// a bare server on loopback, storing them in one transaction.
// With the Samples page open on the same server (the real widgets, offscreen):
// - the longest event-loop turn while an import's rows are applied to the page
//   (target <= 50 ms), and while the month is exported (target <= 100 ms).
// MORAVEL_BENCH_PARTS=import (or report) runs only the import (or the rest).
#include "bench_app.h"
#include "bench_helpers.h"
#include "bench_server.h"
#include "core/ids.h"
#include "data/context.h"
#include "data/samples/report_calls.h"
#include "net/operations_common.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/common/report_workbook.h"
#include "domain/samples/attendance_rules.h"
#include "domain/samples/editor.h"
#include "domain/samples/performance_workbook.h"
#include "domain/samples/report_data.h"
#include "domain/samples/report_import.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "store/entity_history.h"
#include "store/samples.h"
#include "gui/samples/performance_report_window.h"
#include "gui/samples/sample_report_import.h"
#include "gui/samples/samples_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/stall_watch.h"
#include "throwaway_postgres.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace fs = std::filesystem;
using namespace moravel;
namespace ds = moravel::domain::samples;

namespace {

// The ids run from s0 to s19999 and are dealt over twelve months, so the counter in a stored
// request number goes from 100 to at most 1766 (100 + 19999 / 12). write_report depends on this:
// the counters of its new rows must stay above that range.
constexpr int STORED = 20000;
constexpr int SHEETS = 12;
constexpr int SHEET_ROWS = 400;

// The CPU time of the whole process (client, server and floor threads): on a
// loaded machine it moves less than the wall time.
double process_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// The values come in as a copy, so sorting leaves the caller's list alone. The list must not be
// empty, since the middle element is read unchecked. Seven timings give index 3 and nine give
// index 4; an even count would give the upper of the two middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Pads months and days to the width that dates and request numbers need: 3 becomes "03" and 12
// stays "12".
std::string two(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

// Each field follows from i alone, so both backends get identical rows. For i = 13 the month is 2
// and the counter 100 + 13 / 12 = 101, which gives request number 202502101, Worker 14, finishing
// date 2026-08-14, quantity 7 and type FIT.
Record stored_sample(int i) {
    const int month = i % 12 + 1;
    const std::string number = "2025" + two(month) + std::to_string(100 + i / 12);
    return Record{{"record_id", "s" + std::to_string(i)},
                  {"created_at", "2025-01-01 08:00:00"},
                  {"request_number", number},
                  {"style_code", "ST" + std::to_string(i % 3000)},
                  {"description", "Dress"},
                  {"sewer_pic", "Worker " + std::to_string(i % 30 + 1)},
                  {"finishing_date", "2026-08-" + two(i % 28 + 1)},
                  {"total_quantity", std::to_string(i % 7 + 1)},
                  {"sample_type", i % 2 ? "FIT" : "PP"},
                  {"remark", "kept"}};
}

// The samples s0 to s1999 keep the August 2026 date from stored_sample; the others are moved to
// March 2025 before the single save. The report part therefore has to pick its month out of a much
// larger list.
void seed(const fs::path& db) {
    std::vector<Record> records;
    for (int i = 0; i < STORED; ++i) records.push_back(stored_sample(i));
    // Only 2,000 of them finished in August 2026.
    for (int i = 2000; i < STORED; ++i) records[i]["finishing_date"] = "2025-03-01";
    store::save_sample_records(db, Json(records));
}

// 12 sheets of 400 rows; the first 200 of each name stored requests of 2025.
fs::path write_report(const fs::path& dir, const std::string& day = "-20") {
    docs::Workbook workbook;
    static const char* MONTHS[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    static const char* HEADERS[] = {"NO.", "Style#", "Description", "Person in charge", "Type", "Color", "Size",
                                    "Requested Quantity", "Sample Complete Deadline"};
    for (int s = 0; s < SHEETS; ++s) {
        docs::Sheet& sheet = workbook.add_sheet(std::string(MONTHS[s]) + " 2025");
        // Rows and columns are counted from 1 here, so the nine headers fill row 1, columns 1 to
        // 9.
        for (int col = 0; col < 9; ++col) sheet.set_text(1, col + 1, HEADERS[col]);
        for (int r = 0; r < SHEET_ROWS; ++r) {
            // Row 1 holds the headers, so r = 0 lands in row 2 and r = 399 in row 401. The new
            // counters really start at 5200, because r is already 200 when the second half begins.
            const int row = r + 2;
            // Stored numbers run from 100; new ones from 5000.
            sheet.set_number(row, 1, r < SHEET_ROWS / 2 ? 100 + r : 5000 + r);
            sheet.set_text(row, 2, "ST" + std::to_string(r));
            sheet.set_text(row, 3, "Dress");
            sheet.set_text(row, 4, "Worker " + std::to_string(r % 30 + 1));
            sheet.set_text(row, 5, "FIT");
            // The quantities stand in this cell, one colour to a line. Column 8 has its header but
            // no values below it.
            sheet.set_text(row, 6, "Red = 2\nBlue = 3");
            sheet.set_text(row, 7, "M\nL");
            // The month follows the sheet: the first sheet with the default day gives
            // "2025-01-20". A caller passing "-21" gets the same rows with each deadline one day
            // later.
            sheet.set_text(row, 9, "2025-" + two(s + 1) + day);
        }
    }
    // The second report goes into a subfolder that does not exist until this call makes it.
    fs::create_directories(dir);
    const fs::path path = dir / "report.xlsx";
    docs::write_xlsx(workbook, path);
    return path;
}

// Keeps the event loop turning while it waits, since the awaited work reports back through that
// loop and a plain sleep would block it. The condition is tested once more at the end, so work
// that finishes just as the time runs out still counts as done.
bool wait_for(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// The Samples page open on the bench server: the import's rows applied to it,
// and the month exported, each under a stall watch.
bool page_figures(const fs::path& dir, int port, const std::string& token, const fs::path& report) {
    // The page's client: its own runtime folders.
    init_runtime_paths(make_runtime_paths(dir / "client" / "program", dir / "client" / "root"));
    ensure_runtime_storage(runtime_paths());
    bench::use_bench_server(port, token);
    // Each verdict below is combined into this flag, so one missed target makes the whole result
    // false while the later figures are still measured.
    bool good = true;
    auto app = bench::start_one_module_app<gui::SamplesModule>(token);
    gui::SamplesModule* module = app->module<gui::SamplesModule>();
    app->switch_module("samples");
    // Both tests are needed: the data must have landed once, and no further load may be under way
    // that would add its own turns to the figures below.
    if (!wait_for([&] { return app->module_data_loaded("samples") && !app->module_data_loading("samples"); }, 600000))
        bench::fail_bench("sample_reports", "the Samples page did not load");
    // Collects the messages the page would otherwise show to a user. The waits below read them as
    // signals: a first message or a growing count means that a step has ended, and the last text
    // gives the reason.
    std::vector<std::string> said;
    const auto hook = [&](const QString&, const QString& text) { said.push_back(text.toStdString()); };
    gui::SampleReportImport* import = module->report_import();
    import->inform = hook;
    import->warn = hook;
    import->error = hook;

    // Import Report: the workbook read and its window opened, then Import Selected.
    qint64 opening = 0;
    gui::SampleReportSelectWindow* window = nullptr;
    {
        test::StallWatch watch("opening the import's window", 1 << 30);
        import->start_with(report);
        // Ends on either outcome: a window means the workbook was read, and a message without a
        // window means it was refused. The message then goes into the failure text.
        wait_for([&] { return import->window() != nullptr || !said.empty(); }, 600000);
        window = import->window();
        opening = watch.longest_ms();
    }
    // The code after a check like this uses the pointer at once, so it depends on fail_bench not
    // returning.
    if (!window) bench::fail_bench("sample_reports", "the import's window did not open: " + (said.empty() ? "" : said.back()));
    // Taken before the click, while the selection window is certainly still there; the number is
    // printed only after the import has ended.
    const std::size_t rows = window->selected_count();
    qint64 applying = 0;
    double applied_ms = 0;
    {
        // The inner block limits this watch to the import itself. The opening of the window had a
        // watch of its own, so a long turn there is not charged to the 50 ms target.
        test::StallWatch watch("applying the import's rows", 1 << 30);
        QElapsedTimer timer;
        timer.start();
        window->import_button()->click();
        // The import counts as finished only when it has stopped running and has also said
        // something. The check of the text below needs at least one message, as it reads the last
        // one.
        if (!wait_for([&] { return !import->running() && !said.empty(); }, 600000))
            bench::fail_bench("sample_reports", "the import did not finish");
        applied_ms = double(timer.nsecsElapsed()) / 1e6;
        applying = watch.longest_ms();
        // The detailed report is printed only when the target was missed.
        if (applying > 50) std::printf("  %s\n", watch.longest_report().c_str());
    }
    // Success and failure arrive through the same hook, so the wording of the last message tells
    // them apart.
    if (said.back().find("Imported") == std::string::npos) bench::fail_bench("sample_reports", said.back());
    std::printf("  import of %zu rows on the open page: %.0f ms; longest turn opening its window %lld ms, applying %lld ms\n",
                rows, applied_ms, static_cast<long long>(opening), static_cast<long long>(applying));
    // The verdict stands to the left of && on purpose of evaluation order: were good tested first,
    // an earlier miss would short-circuit and this figure would not be judged at all.
    good = bench::verdict("  stall applying the import", double(applying), 50.0, "ms") && good;

    // Monthly Report of August 2026, its 500 pictures cached, exported.
    module->last_report_window = nullptr;
    // The pointer was cleared just before the click, so a non-null value in the wait below can
    // only be the window that this click opened.
    module->button("samples_monthly_report_button")->click();
    wait_for([&] { return module->last_report_window != nullptr; }, 600000);
    gui::PerformanceReportWindow* report_window = module->last_report_window;
    if (!report_window) bench::fail_bench("sample_reports", "the report window did not open");
    report_window->warn = hook;
    report_window->error = hook;
    // The window is left to finish what it does on opening before its month is changed; otherwise
    // that work could overlap with load_month.
    wait_for([&] { return !report_window->busy(); }, 600000);
    report_window->year_box()->setValue(2026);
    // The month list counts from 0, so index 7 is August.
    report_window->month_box()->setCurrentIndex(7);
    // Ticks the thirty seeded workers and clears any other box, so the exported month has the same
    // workers as the report figures.
    for (QCheckBox* box : report_window->worker_boxes()) box->setChecked(box->text().startsWith(QStringLiteral("Worker ")));
    report_window->load_month();
    wait_for([&] { return !report_window->busy(); }, 600000);
    const fs::path target = dir / "page_export.xlsx";
    // Answers the file question with a fixed path, so no dialog opens and waits for a user.
    report_window->choose_file = [&](const QString&, const QString&) { return QString::fromStdString(target.string()); };
    // A QPointer turns null when its object is destroyed. The export may close and delete the
    // window, and the wait below must be able to ask about it without touching a dead pointer.
    QPointer<gui::PerformanceReportWindow> open_window(report_window);
    qint64 exporting = 0;
    double exported_ms = 0;
    {
        test::StallWatch watch("exporting the month", 1 << 30);
        QElapsedTimer timer;
        timer.start();
        // Messages from the import are still in the list, so only growth beyond this count belongs
        // to the export.
        const std::size_t before = said.size();
        report_window->export_excel();
        // Three things end the wait: the window deleted, the window hidden, or a new message. The
        // first two count as success; a message counts as a failure, since only warn and error are
        // hooked on this window.
        if (!wait_for([&] { return !open_window || !open_window->isVisible() || said.size() > before; }, 600000))
            bench::fail_bench("sample_reports", "the export did not finish");
        if (said.size() > before) bench::fail_bench("sample_reports", "the export failed: " + said.back());
        exported_ms = double(timer.nsecsElapsed()) / 1e6;
        exporting = watch.longest_ms();
        if (exporting > 100) std::printf("  %s\n", watch.longest_report().c_str());
    }
    // The picture count is taken from the written file, so the printed line shows what really
    // reached the workbook.
    const docs::Workbook written = docs::read_xlsx(target);
    std::size_t pictures = 0;
    for (const auto& sheet : written.sheets) pictures += sheet.images.size();
    std::printf("  export from the window (%zu pictures): %.0f ms; longest turn %lld ms\n", pictures, exported_ms,
                static_cast<long long>(exporting));
    good = bench::verdict("  stall exporting", double(exporting), 100.0, "ms") && good;
    // The page goes first, while the message list its hooks write to still exists. That list was
    // declared after app and would otherwise be destroyed before it.
    app.reset();
    // Connections kept by the client are given up before run_backend stops the server they lead
    // to.
    net::forget_kept_connections();
    return good;
}

// The names must be spelled just as in stored_sample and write_report, "Worker 1" to "Worker 30",
// for the person column of the sheets to match this list.
ds::SampleReportLookups lookups() {
    std::vector<std::string> sewers;
    for (int i = 1; i <= 30; ++i) sewers.push_back("Worker " + std::to_string(i));
    return ds::build_sample_report_lookups({}, {{"sewer_pic", sewers}});
}

// Runs the wanted parts against one database and one in-process server. The import comes first and
// leaves its rows behind, the report part then reads whatever is stored, and the page comes last
// because it needs the pictures and the attendance entries made before it. The result is true only
// if no verdict missed its target.
bool run_backend(const fs::path& dir) {
    const fs::path db = dir / "data" / "moravel.sqlite3";
    fs::create_directories(db.parent_path());
    store::init_db(db);
    server::MoravelServer server(bench::bench_server_options(dir, db));
    const int port = server.start_background();
    const std::string token = bench::seed_session(db);
    net::set_session_token(token);
    data::DataContext ctx(db, bench::bench_online_settings(port));
    seed(db);
    bool good = true;

    if (bench::wants_part("import")) {
        // ---- the import
        const fs::path report = write_report(dir);
        std::vector<Record> rows;
        // The three progress lines below all count from this moment, so they are running totals:
        // the time for the choices includes the reading, and the last includes both.
        const auto import_start = std::chrono::steady_clock::now();
        const double routed_cpu_start = process_cpu_ms();
        const double routed = bench::time_ms([&] {
            const docs::Workbook workbook = ds::read_sample_report_workbook(report);
            std::printf("  (read: %.0f ms)\n",
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - import_start).count());
            // Selects everything on offer: the request numbers of all choices, grouped by sheet,
            // are handed back as if a user had ticked each one. The time stamp and lookups must be
            // the same in both calls, so that the second parse finds the same rows.
            std::map<std::string, std::set<std::string>> all;
            for (const auto& choice : ds::collect_sample_report_import_choices(workbook, "2025-12-01 08:00:00", lookups()))
                for (const auto& row : choice.rows) all[choice.sheet].insert(row.request_number);
            std::printf("  (choices: %.0f ms)\n",
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - import_start).count());
            rows = ds::sample_report_selected_rows(workbook, "2025-12-01 08:00:00", lookups(), all);
            std::printf("  (read and parse: %.0f ms)\n",
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - import_start).count());
            const auto outcome = data::samples::import_sample_report_rows(ctx, rows);
            if (!outcome.error.empty()) bench::fail_bench("sample_reports", outcome.error);
        });
        const double routed_cpu = process_cpu_ms() - routed_cpu_start;
        // The floor's records are made ready outside its clock. They get new ids and a prefix, so
        // that 202501100 would become 9999202501100, and so do not collide with rows already
        // stored by the timed import.
        std::vector<Record> fresh;
        for (auto row : rows) {
            row.erase(ds::SAMPLE_REPORT_CARRIED_KEY);
            row["record_id"] = new_hex_id();
            row["request_number"] = "9999" + record_text(row, "request_number");
            fresh.push_back(store::normalize_sample_record(row));
        }
        // The bare route: the records as sent, one insert each and one audit row each, in one transaction.
        httplib::Server bare;
        // The handler runs on a thread of the bare server, so it holds its own copy of the path.
        // Records and audit rows are gathered first and then written in the same transaction:
        // either both lists are stored or neither.
        bare.Post("/store", [db](const httplib::Request& request, httplib::Response& response) {
            const Json body = Json::parse(request.body);
            store::with_transaction(db, [&](store::Connection& conn) {
                std::vector<store::Params> records;
                std::vector<Record> audits;
                for (const auto& row : body["records"]) {
                    // The order must match the four placeholders of the INSERT below: id, style
                    // code, request number, then the whole record as JSON text. The two time
                    // columns are filled by the database.
                    records.push_back({row["record_id"], row["style_code"], row["request_number"], dump_json(row)});
                    audits.push_back(Record{{"history_id", new_hex_id()}, {"scope", "samples"}, {"entity_key", row["record_id"]},
                                            {"entity_label", row["request_number"]}, {"action", "create"},
                                            {"user_email", "bench@x.com"}, {"summary", "Imported sample"}, {"details", Json::array()}});
                }
                conn.executemany("INSERT INTO sample_records (record_id, style_code, request_number, record_json, created_at, "
                                 "updated_at) VALUES (?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
                                 records);
                store::append_entity_history_rows(conn, audits);
            });
            response.set_content(Json{{"stored", body["records"].size()}}.dump(), "application/json");
        });
        // Binding before the thread starts makes the port known here, where the client needs it.
        // The system picks a free one, so runs side by side do not clash.
        const int bare_port = bare.bind_to_any_port("127.0.0.1");
        std::thread bare_loop([&] { bare.listen_after_bind(); });
        httplib::Client bare_client("127.0.0.1", bare_port);
        // The reply comes only after the whole transaction, so the client must wait far longer
        // than for an ordinary request.
        bare_client.set_read_timeout(300, 0);
        // Done before the clocks start, so that this preparation is not counted as part of the
        // floor.
        store::prepare_entity_history(db);
        const double floor_cpu_start = process_cpu_ms();
        const double floor = bench::time_ms([&] {
            // The parsed workbook is not used further; reading it is the cost being measured. The
            // records that are sent come from the list made ready above.
            const docs::Workbook workbook = docs::read_xlsx(report);
            Json records = Json::array();
            for (const auto& row : fresh) records.push_back(row);
            auto reply = bare_client.Post("/store", Json{{"records", std::move(records)}}.dump(), "application/json");
            if (!reply || reply->status != 200) bench::fail_bench("sample_reports", "the bare route did not store the records");
        });
        const double floor_cpu = process_cpu_ms() - floor_cpu_start;
        // stop() makes the listening call return, and only then can join() finish. The thread must
        // be joined before it goes out of scope, because destroying a joinable std::thread ends
        // the program.
        bare.stop();
        bare_loop.join();
        std::printf("  import of %zu rows: %.0f ms, floor %.0f ms (process CPU %.0f ms, floor %.0f ms)\n", rows.size(), routed,
                    floor, routed_cpu, floor_cpu);
        {
            // Where the time goes: the store's transaction alone, on rows it has not seen.
            std::vector<Record> again;
            // New ids and another prefix make these rows unknown to the store again. Unlike the
            // floor's records they keep the carried key and are not normalised first.
            for (auto row : rows) {
                row["record_id"] = new_hex_id();
                row["request_number"] = "8888" + record_text(row, "request_number");
                again.push_back(row);
            }
            // The store gets its rules as two callbacks: one completes a record, the other merges
            // an imported row into a stored one. An empty optional means that the merge changed
            // nothing.
            const store::SampleImportRules rules{
                [](const Json& record) { return ds::complete_sample_record(record); },
                [](const Record& stored, const Record& imported) -> std::optional<Record> {
                    auto merged = ds::sample_report_import_merge(stored, imported);
                    if (merged.changes.empty()) return std::nullopt;
                    return std::move(merged.record);
                }};
            // Goes through the rows 500 at a time, with std::min cutting the last slice: 4,800
            // rows make nine full batches and one of 300. This figure is printed for orientation
            // and has no target.
            const double in_store = bench::time_ms([&] {
                for (std::size_t from = 0; from < again.size(); from += 500)
                    store::import_sample_records(db, rules,
                                                 std::vector<Record>(again.begin() + from,
                                                                     again.begin() + std::min(again.size(), from + 500)),
                                                 store::SampleActor{"bench@x.com", "Bench"});
            });
            std::printf("  (the store's transactions alone: %.0f ms)\n", in_store);
        }
        good = bench::verdict("  import vs floor", routed / floor, 3.0) && good;
    }

    if (bench::wants_part("report")) {
        // ---- the report data
        std::vector<std::string> workers;
        for (int i = 1; i <= 30; ++i) workers.push_back("Worker " + std::to_string(i));
        // Read once outside the clocks, so both sides work on the same records in memory. If the
        // import part ran, its rows are in this list too.
        std::vector<Record> samples = store::list_sample_records(db);
        std::vector<double> data_times, loop_times;
        std::size_t rows_out = 0;
        for (int round = 0; round < 7; ++round) {
            // The choice of the month's records is inside the clock, because the bare loop also
            // has to look at each record's date.
            data_times.push_back(bench::time_ms([&] {
                std::vector<Record> month;
                for (const auto& record : samples)
                    if (ds::sample_finished_in_month(record, 2026, 8)) month.push_back(record);
                rows_out = ds::build_sample_room_report_data(2026, 8, workers, Json::object(), month).query_rows.size();
            }));
            loop_times.push_back(bench::time_ms([&] {
                std::map<std::string, std::map<int, double>> sums;
                for (const auto& record : samples) {
                    const std::string date = record_text(record, "finishing_date");
                    if (date.compare(0, 7, "2026-08") != 0) continue;
                    // In a date such as 2026-08-14 the day starts at offset 8. The week is (day +
                    // 5) / 7: the 1st gives 0, the 2nd to the 8th give 1 and the 9th gives 2,
                    // which starts a new week on each Sunday of August 2026.
                    const int day = std::atoi(date.c_str() + 8);
                    sums[record_text(record, "sewer_pic")][(day + 5) / 7] += std::atof(record_text(record, "total_quantity").c_str());
                }
            }));
        }
        const double data_ms = median(data_times), loop_ms = median(loop_times);
        std::printf("  report data (%zu query rows): %.1f ms, bare loop %.1f ms\n", rows_out, data_ms, loop_ms);
        // The lower bound keeps a loop too quick to measure from causing a division by zero.
        good = bench::verdict("  report data vs loop", data_ms / std::max(loop_ms, 0.01), 3.0) && good;
        good = bench::verdict("  report data", data_ms, 100.0, "ms") && good;

        // ---- the export with 500 pictures
        const fs::path pictures = dir / "pictures";
        fs::create_directories(pictures);
        std::vector<Record> month;
        for (const auto& record : samples)
            if (ds::sample_finished_in_month(record, 2026, 8) && month.size() < 500) month.push_back(record);
        std::vector<fs::path> files;
        // The record at i and the file at i belong together. The page section further down joins
        // them again by this index.
        for (std::size_t i = 0; i < month.size(); ++i) {
            cv::Mat image(300, 400, CV_8UC3, cv::Scalar(40 + i % 200, 90, 160));
            const fs::path file = pictures / ("p" + std::to_string(i) + ".png");
            cv::imwrite(file.string(), image);
            month[i]["image"] = file.string();
            files.push_back(file);
        }
        // Built once before both clocks, so the two exports differ only in how they make the
        // workbook.
        const auto data = ds::build_sample_room_report_data(2026, 8, workers, Json::object(), month);
        const double exported = bench::time_ms([&] {
            docs::write_xlsx(ds::build_sample_room_performance_workbook(data, [](const std::string& ref) {
                                 return domain::scaled_report_picture(ref, ds::SAMPLE_ROOM_PICTURE_PX, ds::SAMPLE_ROOM_PICTURE_PX);
                             }),
                             dir / "export.xlsx");
        });
        const double bare_export = bench::time_ms([&] {
            docs::Workbook workbook;
            docs::Sheet& sheet = workbook.add_sheet("Query");
            int row = 1;
            for (const auto& item : data.query_rows) {
                for (int col = 1; col <= 11; ++col) sheet.set_text(row, col, item.request_number);
                ++row;
            }
            // Scaling happens inside the clock, as it does in the real export. A file that gives
            // no picture is left out, and the others keep their own anchor.
            for (std::size_t i = 0; i < files.size(); ++i)
                if (auto picture = domain::scaled_report_picture(files[i], 76, 76)) {
                    docs::Image image;
                    image.data = picture->png;
                    image.extension = "png";
                    image.anchor = {static_cast<int>(i) + 1, 2};
                    image.width = picture->width;
                    image.height = picture->height;
                    sheet.images.push_back(std::move(image));
                }
            // Both extra sheets are added only after the last use of the reference to the first
            // one, which adding a sheet might otherwise leave dangling.
            workbook.add_sheet("Weekly").set_text(1, 1, "x");
            workbook.add_sheet("Month").set_text(1, 1, "x");
            docs::write_xlsx(workbook, dir / "bare.xlsx");
        });
        std::printf("  export with %zu pictures: %.0f ms, floor %.0f ms\n", files.size(), exported, bare_export);
        good = bench::verdict("  export vs floor", exported / bare_export, 2.0) && good;

        // ---- saving 20 changed entries of a 30-worker, six-week month
        Json full = ds::sample_room_attendance_for_workers(2026, 8, workers, Json::object());
        for (auto& [worker, weeks] : full["rows"].items())
            for (auto& [week, entry] : weeks.items()) entry["working_day"] = "5";
        full["month"] = 8;
        store::set_app_setting(db, ds::sample_room_attendance_setting_key(2026, 8), full);
        std::vector<double> save_times, setting_times;
        for (int round = 0; round < 9; ++round) {
            // The last two values are the old and the new entry, and each round continues from the
            // one before: round 0 goes from "" to "0", round 3 from "2" to "3". So all nine saves
            // carry real changes. For i = 7 the entry is that of Worker 8 in week 2.
            std::vector<ds::AttendanceEntryChange> changes;
            for (int i = 0; i < 20; ++i)
                changes.push_back({workers[i], std::to_string(i % 6 + 1), "leave", round == 0 ? "" : std::to_string(round - 1),
                                   std::to_string(round)});
            save_times.push_back(bench::time_ms([&] { data::samples::save_sample_room_attendance(ctx, 2026, 8, changes); }));
            // One bare request that writes the month's setting whole, as stored.
            const Json now = store::get_app_setting(db, ds::sample_room_attendance_setting_key(2026, 8));
            setting_times.push_back(bench::time_ms([&] {
                net::operation_detail::post(ctx.record_server(), "/api/app-setting",
                                            Json{{"key", ds::sample_room_attendance_setting_key(2026, 8)}, {"value", now}});
            }));
        }
        const double save_ms = median(save_times), setting_ms = median(setting_times);
        std::printf("  attendance save: %.1f ms, bare setting read and write %.1f ms\n", save_ms, setting_ms);
        good = bench::verdict("  attendance save vs floor", save_ms / setting_ms, 2.0) && good;

        // ---- the page: the report's rows again (each deadline moved), and the month with its pictures
        {
            // The list is read afresh, and the 500 pictures are attached by record id and saved
            // before the page starts, so that its first load already carries them.
            std::vector<Record> all = store::list_sample_records(db);
            std::map<std::string, std::string> picture_of;
            for (std::size_t i = 0; i < month.size(); ++i) picture_of[record_text(month[i], "record_id")] = files[i].string();
            for (auto& record : all)
                if (auto found = picture_of.find(record_text(record, "record_id")); found != picture_of.end())
                    record["image"] = found->second;
            store::save_sample_records(db, Json(all));
        }
        // With the default day the rows could equal those stored by the import part and leave
        // nothing to change; the moved deadlines give the page real updates to apply.
        const fs::path moved = write_report(dir / "moved", "-21");
        good = page_figures(dir, port, token, moved) && good;
    }

    server.stop();
    net::clear_session_token();
    return good;
}

}  // namespace

int main(int argc, char** argv) {
    // Set before QApplication is built, since Qt picks its platform plugin there. A value from the
    // environment is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    // Line buffering lets each figure appear as soon as its line ends, even when the output goes
    // to a file or a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    unsetenv("DATABASE_URL");
    // Declared outside the loop, so that a server held here lives until the last backend has run.
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    const std::string pg_url = bench::bench_postgres_url(pg);
    // The process id keeps the folders of two runs at the same time apart.
    const fs::path dir = fs::temp_directory_path() / ("moravel_bench_sample_reports_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    bool good = true;
    for (const auto& backend : bench::bench_backends(pg_url)) {
        bench::use_bench_backend(backend, pg_url);
        std::printf("%s\n", backend.c_str());
        // run_backend stands first, so the next backend still runs after a missed target.
        good = run_backend(dir / backend) && good;
    }
    std::error_code ec;
    // With an error code the removal does not throw, so a leftover file cannot change the exit
    // status.
    fs::remove_all(dir, ec);
    return good ? 0 : 1;
}
