// The inspection report PDF, offscreen, for a report of 40 defects with
// photos and 12 measurement photos of 12 megapixels, against bare floors in
// the same run:
//   the PDF written vs a bare QPdfWriter pass that draws the same texts and
//   the same photos, decoded and scaled to the same boxes (target <= 2);
//   the preview (write, then render every page at 1.35) vs that bare pass
//   plus QPdfDocument::render of its pages (target <= 2);
//   a draft save of that report through a real moravel-server (SQLite, then
//   with MORAVEL_TEST_PG_URL or ORLAN_ERP_DATABASE_URL PostgreSQL) from the
//   report window vs a bare route storing the same report in one transaction
//   with one audit row (target <= 2);
//   zooming, selecting and resizing in the measurement view: the longest
//   event-loop stall (target <= 100 ms).
#include "core/paths.h"
#include "core/record_edits.h"
#include "data/quality/inspection_source.h"
#include "core/timeutil.h"
#include "domain/quality/records.h"
#include "domain/quality/report_layout.h"
#include "gui/quality/inspection_report_editors.h"
#include "gui/quality/inspection_report_pdf.h"
#include "gui/quality/inspection_report_window.h"
#include "gui/quality/qa_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/stall_watch.h"
#include "gui/widgets/list_page.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "bench_helpers.h"
#include "bench_server.h"
#include "throwaway_postgres.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <httplib.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using namespace moravel;
using bench::time_ms;

namespace {

// The count also bounds the hue of the defect photos: main uses at * 9, so 40 photos end at 39 * 9
// = 351, inside the 0 to 359 that QColor::fromHsv takes. A 41st would ask for 360.
constexpr int DEFECTS = 40;
constexpr int MEASUREMENT_PHOTOS = 12;

// Lines are drawn every 200 pixels, each mirrored to the opposite edge, so the JPEG has edges to
// encode and decode and is not one flat colour. A 4000 pixel wide photo gets 20 of them, from x =
// 0 to x = 3800.
fs::path make_photo(const fs::path& dir, const std::string& name, QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 12));
    for (int x = 0; x < size.width(); x += 200) painter.drawLine(x, 0, size.width() - x, size.height());
    // Drawing has to be finished before the image is saved, so the painter is ended here and not
    // left to its destructor.
    painter.end();
    const fs::path path = dir / name;
    image.save(QString::fromStdString(path.string()), "JPG", 85);
    return path;
}

// Walks nested tables depth first and appends to texts, so a cell's inner table comes before the
// cell's own text. Empty texts are left out.
void collect_texts(const quality::ReportTable& table, std::vector<std::string>& texts) {
    for (const auto& row : table.rows)
        for (const auto& cell : row.cells) {
            if (cell.table) collect_texts(*cell.table, texts);
            if (!cell.text.empty()) texts.push_back(cell.text);
        }
}

// The floor: the same texts and photos (decoded at the same size) in a plain flow.
void bare_pass(const fs::path& target, const std::vector<std::string>& texts,
               const std::vector<std::pair<fs::path, QSizeF>>& photos) {
    QPdfWriter writer(QString::fromStdString(target.string()));
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // At 72 dots per inch one painter unit is one point. With the zero margins above, a Letter
    // page is 612 by 792 units counted from its corner, which is what the 20, 560 and 770 below
    // are measured in.
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font(gui::report_font_family());
    font.setPointSizeF(6.4);
    painter.setFont(font);
    double y = 20;
    for (const auto& text : texts) {
        // Lines start at 20 and step by 9, so a page takes 84 texts: the last one sits at 20 + 83
        // * 9 = 767, and the next would be at 776, past 770.
        if (y > 770) {
            writer.newPage();
            y = 20;
        }
        painter.drawText(QRectF(20, y, 560, 20), Qt::TextWordWrap, QString::fromStdString(text));
        y += 9;
    }
    // Photos continue from the y where the texts stopped, on the same page if there is room.
    for (const auto& [path, box] : photos) {
        // Boxes are in inches, decoded at 300 pixels per inch. A defect box of 0.84 by 0.8 gives
        // 252 by 240 pixels, a measurement box of 7.2 by 9.25 gives 2160 by 2775.
        const QSize pixels(int(box.width() * 300), int(box.height() * 300));
        QImageReader reader(QString::fromStdString(path.string()));
        // The size is asked of the reader before the read, because the scaled size must be set
        // before decoding. Only a photo larger than its box is scaled: 1600 by 1200 becomes 252 by
        // 189, and 4000 by 3000 becomes 2160 by 1620. A smaller one keeps its pixels.
        const QSize size = reader.size();
        if (size.width() > pixels.width() || size.height() > pixels.height())
            reader.setScaledSize(size.scaled(pixels, Qt::KeepAspectRatio));
        const QImage image = reader.read();
        // The same box in points fixes the drawn size, whatever the pixel count: 518.4 by 388.8
        // for a measurement photo, 60.48 by 45.36 for a defect photo.
        const QSizeF shown = QSizeF(image.size()).scaled(box * 72, Qt::KeepAspectRatio);
        // Two measurement photos never share a page: after the first, y is at least 20 + 388.8 + 4
        // = 412.8, and another 388.8 would reach 801.6, past 770.
        if (y + shown.height() > 770) {
            writer.newPage();
            y = 20;
        }
        painter.drawImage(QRectF(QPointF(20, y), shown), image);
        y += shown.height() + 4;
    }
}

// Renders one page after another and counts those that gave an image. A document without pages
// gives 0.
int render_all(const fs::path& pdf) {
    QPdfDocument document;
    document.load(QString::fromStdString(pdf.string()));
    int pages = 0;
    for (int page = 0; page < document.pageCount(); ++page) {
        const QSizeF points = document.pagePointSize(page);
        // The factor is pixels per point and matches the 1.35 main passes for the report's own
        // preview. A Letter page of 612 by 792 points becomes 826 by 1069 pixels.
        pages += document.render(page, QSize(qRound(points.width() * 1.35), qRound(points.height() * 1.35))).isNull() ? 0 : 1;
    }
    return pages;
}

// Runs the event loop until done() holds or the time is up, ten minutes by default. The condition
// is checked between turns on the calling thread, so it may read widgets and assign the caller's
// variables. It is asked once more at the end, so a condition met right at the deadline still
// counts.
bool wait_for(const std::function<bool()>& done, int timeout_ms = 600000) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    // WaitForMoreEvents sleeps until an event arrives. This timer wakes it every 2 ms, without
    // which a quiet loop would check neither the condition nor the timeout.
    tick.start(2);
    while (!done() && timer.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// Runs the event loop until a turn finds nothing to do for 50 ms.
void settle() {
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 50) {
        QElapsedTimer turn;
        turn.start();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        // elapsed() counts whole milliseconds, so a turn of 2 ms or more is taken as work and
        // starts the 50 ms again. A shorter turn sleeps for 1 ms to avoid spinning.
        if (turn.elapsed() > 1) quiet.restart();
        else QThread::msleep(1);
    }
}

// The verdict behind the exit status. main assigns it from the PDF ratios first, then each backend
// can only turn it false.
bool g_good = true;

// The report window on `backend`: an inspection in progress holding `report`,
// its draft saved through the server, then its measurement view worked.
void save_and_work(const std::string& backend, const fs::path& root, const Json& inspection, const Json& report) {
    // Each backend works in a directory of its own, so a second pass does not meet the files of
    // the first.
    const fs::path dir = root / backend;
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    ensure_runtime_storage(runtime_paths());
    server::ServerOptions options = bench::bench_server_options(dir / "server", dir / "server" / "moravel.sqlite3");
    // The database's directory must exist before init_db opens a file in it.
    fs::create_directories(options.db_path.parent_path());
    store::init_db(options.db_path);
    Json booked = inspection;
    booked["inspection_id"] = "QIBENCH";
    booked["status"] = "In Progress";
    booked["booking_date"] = "2026-03-05";
    booked["inspection_date"] = "2026-03-09";
    booked["production_orders"] = Json::array({{{"production_record_id", "p-1"}, {"style", "AB100"}, {"po_number", "PO-77"},
                                                {"production_order", "PROD-77"}, {"inspection_qty", "1,200"}}});
    // The normalized record is dereferenced unchecked, so the booking fields above must stay
    // acceptable to normalize_qa_inspection.
    const Record record = *quality::normalize_qa_inspection(booked);
    // The inspection is put straight into the table before the server starts, with record and
    // report in their separate columns, so the window opens on a report that already holds every
    // defect and photo path.
    store::with_transaction(options.db_path, [&](store::Connection& conn) {
        conn.execute("INSERT INTO qa_inspections (inspection_id, report_number, status, record_json, report_json) "
                     "VALUES (?, ?, ?, ?, ?)",
                     {record["inspection_id"], record["report_number"], record["status"], dump_json(record), dump_json(report)});
    });

    // The floor: the report as sent, stored in one transaction with one audit row; the record answered.
    httplib::Server side;
    const fs::path db = options.db_path;
    // The counter lives in the handler and numbers the audit rows h-1, h-2 and so on, which keeps
    // the history ids distinct. It has no lock: the one client below waits for each answer before
    // it posts again.
    side.Post("/report", [db, audit_rows = 0](const httplib::Request& req, httplib::Response& res) mutable {
        const Json body = Json::parse(req.body);
        std::string answer;
        store::with_transaction(db, [&](store::Connection& conn) {
            conn.execute("UPDATE qa_inspections SET report_json = ?, updated_at = CURRENT_TIMESTAMP WHERE inspection_id = ?",
                         {dump_json(body["inspection_report"]), body["inspection_id"]});
            // One audit row in the history's own table.
            conn.execute("INSERT INTO entity_history (history_id, scope, entity_key, entity_label, action, user_email, "
                         "user_display_name, changed_at, summary, details_json, listed) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {"h-" + std::to_string(++audit_rows), "qa", body["inspection_id"], "QIBARE", "update",
                          "bench@x.com", "Bench", now_local_text(), "Saved report", "[\"corrective_action\"]", 1});
            // The row is read back inside the same transaction, so the floor also pays for parsing
            // the stored record and report and writing them out as the answer.
            auto row = conn.execute("SELECT record_json, report_json FROM qa_inspections WHERE inspection_id = ?",
                                    {body["inspection_id"]})
                           .fetchone();
            Json item = Json::parse(json_text((*row)[0]));
            item["inspection_report"] = Json::parse(json_text((*row)[1]));
            answer = Json{{"item", item}}.dump();
        });
        // Reached only once the transaction has returned. If it throws, httplib answers with
        // status 500 and the status check in the timed part ends the bench.
        res.set_content(answer, "application/json");
    });
    side.new_task_queue = [] { return new httplib::ThreadPool(4); };
    // As the server's sockets: an answer's body is not held for the client's delayed acknowledgement.
    side.set_tcp_nodelay(true);
    // The system picks a free port, and it is known here before the listening thread starts.
    const int side_port = side.bind_to_any_port("127.0.0.1");
    std::thread side_loop([&] { side.listen_after_bind(); });

    server::MoravelServer server(options);
    const int port = server.start_background();
    // The session is seeded into the database and handed to the client before net::session_token()
    // is read for the app's user below.
    bench::use_bench_server(port, bench::seed_session(options.db_path));
    {
        // Points into the module the app owns. It is set by the factory below and is valid only
        // until app.reset().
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
        // Messages go to the bench's output. qa can be used here because the module factory has
        // already run inside the MoravelApp constructor.
        qa->show_message = [](QWidget*, const QString&, const QString& text, bool) {
            std::printf("  message: %s\n", text.toStdString().c_str());
        };
        app->main_window()->resize(1240, 760);
        app->main_window()->show();
        app->switch_module("qa");
        // Exactly one inspection is expected. The floor's twin would make it two, so it is
        // inserted only later.
        if (!wait_for([&] { return app->module_data_loaded("qa") && qa->page()->shown_count() == 1; }))
            bench::fail_bench("bench_qa_report", "the quality tab did not show the inspection");
        if (!qa->page()->select_id("QIBENCH")) bench::fail_bench("bench_qa_report", "the inspection is not listed");
        qa->button("inspection")->click();
        gui::InspectionReportWindow* window = nullptr;
        // The window is looked up again on each turn, then has to be loaded, idle, settled and
        // done with its preview, so the work of opening it stays out of the timings. A timeout is
        // caught by the check that follows.
        wait_for([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* found = qobject_cast<gui::InspectionReportWindow*>(top); found && found->isVisible()) window = found;
            return window && window->loaded() && !window->busy() && window->measurement()->settled() &&
                   !window->preview_running();
        });
        if (!window || !window->editable()) bench::fail_bench("bench_qa_report", "the report window did not open editable");
        window->resize(1240, 740);

        // The floor's own inspection, in the same table (its columns and indexes) as the one the window saves;
        // stored once the tab listed the window's one.
        store::with_transaction(options.db_path, [&](store::Connection& conn) {
            Record twin = record;
            // The twin gets its own id and, in the column, its own report number, so it stands
            // beside QIBENCH and the floor's updates never touch the window's row.
            twin["inspection_id"] = "QIBARE";
            conn.execute("INSERT INTO qa_inspections (inspection_id, report_number, status, record_json, report_json) "
                         "VALUES (?, ?, ?, ?, ?)",
                         {"QIBARE", json_text(record["report_number"]) + "-BARE", record["status"], dump_json(twin),
                          dump_json(report)});
        });
        httplib::Client side_client("127.0.0.1", side_port);
        // Five minutes, so a slow answer is measured as slow and not reported as a failed request.
        side_client.set_read_timeout(300, 0);
        // As the app's client: one kept connection, each write sent at once.
        side_client.set_keep_alive(true);
        side_client.set_tcp_nodelay(true);
        // Each figure is the best of five rounds, which drops rounds disturbed by other load. The
        // three minima may come from different rounds.
        double save_ms = 1e300, bare_ms = 1e300, route_ms = 1e300;
        for (int round = 0; round < 5; ++round) {
            // The round number makes the text differ from what is stored, so each save carries a
            // real change.
            const QString action = QStringLiteral("Re-check every carton, round %1.").arg(round);
            window->corrective_action()->setPlainText(action);
            settle();  // what the last round left to draw is not this save's
            // Timed until the window is no longer busy, so its own work around the request counts
            // too, not just the route.
            save_ms = std::min(save_ms, time_ms([&] {
                window->save_report(false);
                wait_for([&] { return !window->busy(); });
            }));
            if (window->corrective_action()->toPlainText() != action ||
                qa->store().snapshot()->find("QIBENCH")->value("updated_at", std::string()).empty())
                bench::fail_bench("bench_qa_report", "the draft was not saved");
            // The whole report is collected outside the timed parts. The floor sends all of it,
            // while the route alone sends one changed cell.
            Json sent = window->collect();
            // The route alone: the same change sent from here, without the window.
            const auto ctx = app->data().snapshot();
            // This is the text just saved, and it serves as the old value of the edit. In round 1
            // the route changes "Re-check every carton, round 1." to the same text with " Route."
            // added.
            const std::string stored_action = window->corrective_action()->toPlainText().toStdString();
            route_ms = std::min(route_ms, time_ms([&] {
                RecordEdits edits;
                edits.cells.push_back({Json::array({"inspection_report", "corrective_action"}), Json(stored_action),
                                       Json(stored_action + " Route."), "Corrective Action Plan"});
                data::quality::save_qa_inspection_report_edits_in_source(*ctx, "QIBENCH", edits, false);
            }));
            {
                // Untimed, the same edit with old and new value swapped. It puts back the text the
                // window last saved, so the next round starts with the window and the stored
                // report in agreement.
                RecordEdits back;
                back.cells.push_back({Json::array({"inspection_report", "corrective_action"}), Json(stored_action + " Route."),
                                      Json(stored_action), "Corrective Action Plan"});
                data::quality::save_qa_inspection_report_edits_in_source(*ctx, "QIBENCH", back, false);
            }
            // Building the request body and parsing the answer are inside the timing, as the
            // client's share of a save.
            bare_ms = std::min(bare_ms, time_ms([&] {
                auto res = side_client.Post("/report", Json{{"inspection_id", "QIBARE"}, {"inspection_report", sent}}.dump(),
                                            "application/json");
                if (!res || res->status != 200) bench::fail_bench("bench_qa_report", "the bare save failed");
                if (Json::parse(res->body)["item"].is_null()) bench::fail_bench("bench_qa_report", "the bare save answered nothing");
            }));
        }
        std::printf("%s: draft save %.1f ms (the route alone %.1f ms), bare route %.1f ms, ratio %.2f (target <= 2)\n",
                    backend.c_str(), save_ms, route_ms, bare_ms, save_ms / bare_ms);
        g_good = g_good && save_ms / bare_ms <= 2;

        // Zoom, select and resize in the measurement view, waiting for each step's photos.
        qint64 stall = 0;
        {
            // The watch lives in this block only, so closing the window and taking down the app
            // are not counted as stalls.
            test::StallWatch watch("working in the measurement view", 1 << 30);
            gui::MeasurementView* view = window->measurement();
            for (int round = 0; round < 2; ++round) {
                // Three steps in and three out, never more than two in from the start, so both
                // rounds cover the same zoom levels.
                for (const char* which : {"in", "in", "out", "in", "out", "out"}) {
                    window->zoom_button(which)->click();
                    wait_for([&] { return view->settled(); });
                }
                // One turn of the event loop after each selection lets it take effect before the
                // next replaces it.
                for (std::size_t at = 0; at < view->images().size(); ++at) {
                    view->select(at);
                    QApplication::processEvents();
                }
                // The last size is the one set after opening, so the second round starts from the
                // same window.
                for (QSize size : {QSize(1500, 900), QSize(1240, 740), QSize(1920, 1040), QSize(1240, 740)}) {
                    window->resize(size);
                    wait_for([&] { return view->settled(); });
                }
            }
            stall = watch.longest_ms();
            if (stall > 100) std::printf("  %s\n", watch.longest_report().c_str());
        }
        std::printf("%s: longest event-loop stall while zooming, selecting and resizing %lld ms (target <= 100)\n",
                    backend.c_str(), static_cast<long long>(stall));
        g_good = g_good && stall <= 100;
        // Order matters from here on: the window and app go while the server still answers, then
        // the client's kept connections are dropped, and only then do the servers stop.
        // side.stop() is what lets listen_after_bind return, so it must come before the join.
        window->close();
        app.reset();
    }
    net::forget_kept_connections();
    server.stop();
    side.stop();
    side_loop.join();
}

}  // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is built, which loads the platform plugin. A platform chosen
    // by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    // The process id keeps two benches running at once out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("bench_qa_report_" + std::to_string(QCoreApplication::applicationPid()));
    fs::create_directories(dir);
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));

    Json defects = Json::array();
    std::vector<std::pair<fs::path, QSizeF>> photos;
    // Each defect has its own photo file, listed again in photos with its box in inches for the
    // bare pass. Every seventh is Major, at 0, 7, 14, 21, 28 and 35, so 6 of the 40.
    for (int at = 0; at < DEFECTS; ++at) {
        const fs::path photo = make_photo(dir, "d" + std::to_string(at) + ".jpg", QSize(1600, 1200), QColor::fromHsv(at * 9, 120, 220));
        photos.emplace_back(photo, QSizeF(0.84, 0.8));
        defects.push_back({{"image_path", photo.string()}, {"description", "Open seam " + std::to_string(at)},
                           {"description_vi", "Hở đường may"}, {"defect_type", at % 7 == 0 ? "Major" : "Minor"},
                           {"qty", 1}, {"corrective_action", "Repair and re-check the seam."}});
    }
    Json images = Json::array();
    for (int at = 0; at < MEASUREMENT_PHOTOS; ++at) {
        const fs::path photo = make_photo(dir, "m" + std::to_string(at) + ".jpg", QSize(4000, 3000), QColor::fromHsv(at * 25, 60, 240));
        photos.emplace_back(photo, QSizeF(7.2, 9.25));
        images.push_back(photo.string());
    }
    const Json inspection{{"inspection_type", "Final"}, {"report_number", "AB100-F01-20260305"}, {"style_summary", "AB100"},
                          {"factory_name", "Orlan Apparel Vietnam"}, {"buyer", "Harbor"}, {"total_qty", "1,200"},
                          {"sample_size", "80"}, {"aql_value", "2.5"}, {"inspection_level", "General II"},
                          {"accept", "5"}, {"reject", "6"}};
    const Json report{{"audit_date", "2026-03-09"}, {"inspector", "Lan"}, {"defects", defects},
                      {"measurement_images", images}, {"corrective_action", "Re-check every carton."}};
    // The texts are gathered once, outside the timings, so the floor pays for drawing them but not
    // for building the report's tables.
    std::vector<std::string> resolvable;
    for (const auto& image : images) resolvable.push_back(image);
    std::vector<std::string> texts;
    for (const auto& table : quality::inspection_report_content(inspection, report, resolvable).tables) collect_texts(table, texts);

    double ours = 1e9, floor = 1e9, preview = 1e9, preview_floor = 1e9;
    // Both sides run in turn within each round, so a slow spell of the machine is likely to touch
    // both. The best of three counts.
    for (int round = 0; round < 3; ++round) {
        ours = std::min(ours, time_ms([&] { gui::export_inspection_report_pdf(inspection, report, dir / "ours.pdf"); }));
        floor = std::min(floor, time_ms([&] { bare_pass(dir / "bare.pdf", texts, photos); }));
        preview = std::min(preview, time_ms([&] {
            // The preview writes its PDF afresh, so its time covers writing and rendering, just as
            // its floor runs the bare pass again before render_all.
            gui::export_inspection_report_pdf(inspection, report, dir / "preview.pdf");
            gui::render_report_pdf_pages(dir / "preview.pdf", 1.35);
        }));
        preview_floor = std::min(preview_floor, time_ms([&] {
            bare_pass(dir / "bare-preview.pdf", texts, photos);
            render_all(dir / "bare-preview.pdf");
        }));
    }
    std::printf("pdf written: %.0f ms, bare pass %.0f ms, ratio %.2f (target <= 2)\n", ours, floor, ours / floor);
    std::printf("preview: %.0f ms, bare pass + render %.0f ms, ratio %.2f (target <= 2)\n", preview, preview_floor,
                preview / preview_floor);
    // A plain assignment, so it has to stay ahead of the backend runs, which add their own results
    // to it.
    g_good = ours / floor <= 2 && preview / preview_floor <= 2;

    // Removed before a backend is chosen, so a database named in the caller's environment under
    // this name is not seen by the runs below.
    unsetenv("DATABASE_URL");
    // Declared out here so that it outlives each use of pg_url in the loop.
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    const std::string pg_url = bench::bench_postgres_url(pg, "moravel_bench_qa_report_");
    for (const auto& backend : bench::bench_backends(pg_url)) {
        // The backend is chosen first because save_and_work creates the tables at once.
        bench::use_bench_backend(backend, pg_url);
        save_and_work(backend, dir, inspection, report);
    }
    std::error_code ignored;
    // With an error code the removal does not throw, so leftover files cannot change the result.
    fs::remove_all(dir, ignored);
    return g_good ? 0 : 1;
}
