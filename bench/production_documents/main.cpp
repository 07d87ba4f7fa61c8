// The Production page's documents and lists against floors measured in the same run:
//   a shipment schedule of 5,000 lines matching 2,000 orders, read, matched and
//     merged by the real server (SQLite, and PostgreSQL when one is at hand) vs
//     read_xlsx of the file plus one bare transaction writing the same fields of
//     the 2,000 overlays (target <= 2);
//   the report of 20,000 orders vs write_xlsx of a bare workbook with the same
//     cells (target <= 2);
//   a packing list of 100 orders of 4 colours and 7 sizes each (400 sheets),
//     line items and the template read through the real server, vs read_xlsx
//     of the template, a bare loop copying its sheet and setting the same
//     cells, and write_xlsx (target <= 2); the carton stickers likewise;
//   the Factory List window's "All" filter and a sort by revised time over
//     2,000 factories vs a loop over precomputed lower-case texts and
//     std::stable_sort (target <= 3, each under 50 ms).
// Times are the best of a few rounds: the machine may be loaded.
// MORAVEL_BENCH_PARTS ("schedule", "report", "documents", "factories") runs only those.
#include "core/fileutil.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/task_runner.h"
#include "core/text_catalog.h"
#include "data/context.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/production/overlays.h"
#include "domain/production/record.h"
#include "domain/production/report_rows.h"
#include "domain/production/schedule_import.h"
#include "gui/production/factory_window.h"
#include "gui/production/packing_list.h"
#include "domain/production/builtin_templates.h"
#include "domain/production/sheet_layout.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/filter_sort_bar.h"
#include "gui/widgets/list_page.h"
#include "net/operations_common.h"
#include "net/server_settings.h"
#include "server/server.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "bench_helpers.h"
#include "bench_server.h"
#include "throwaway_postgres.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using namespace moravel;
namespace dprod = moravel::domain::production;

namespace {

constexpr int ORDERS = 2000;
constexpr int LINES = 5000;
constexpr int REPORT_ORDERS = 20000;
constexpr int FACTORIES = 2000;
constexpr int FACTORY_ROUNDS = 9;
constexpr int ROUNDS = 3;
constexpr int DOCUMENT_ORDERS = 100;
constexpr int DOCUMENT_COLORS = 4;
constexpr int DOCUMENT_SIZES = 7;

bool g_all_held = true;
void verdict(const std::string& what, double figure, double target, const char* unit = "x") {
    g_all_held = bench::verdict(what, figure, target, unit) && g_all_held;
}

Record bench_order(int n) {
    const std::string k = std::to_string(n);
    return dprod::normalize_production_order_row(Json{{"record_id", "rec-" + k},
                                                      {"production_order", "PROD-" + k},
                                                      {"po_number", "PO" + k},
                                                      {"style", "ST" + k},
                                                      {"season", "Fall 26"},
                                                      {"color", "RED, NAVY"},
                                                      {"order_qty", "250"},
                                                      {"ship_date", "2026-10-01"},
                                                      {"buyer", "Buyer " + std::to_string(n % 7)}})
        .value_or(Record::object());
}

void write_schedule(const fs::path& path) {
    docs::Workbook book;
    docs::Sheet& sheet = book.add_sheet("TOTAL");
    const char* headers[] = {"FTY", "PIC", "Style #", "Color", "PO", "Order QTY", "Shipped QTY", "Ex-Fty PLAN", "CBM"};
    for (int c = 0; c < 9; ++c) sheet.set_text(2, c + 1, headers[c]);
    for (int line = 0; line < LINES; ++line) {
        const int n = line % ORDERS;
        const int row = line + 3;
        sheet.set_text(row, 1, "Orlan VN");
        sheet.set_text(row, 2, "Lan");
        sheet.set_text(row, 3, "ST" + std::to_string(n));
        sheet.set_text(row, 4, line % 2 ? "Navy (NVY)" : "Red");
        sheet.set_text(row, 5, "PO" + std::to_string(n));
        sheet.set_number(row, 6, 250);
        sheet.set_number(row, 7, 50 + line % 9);
        sheet.set_text(row, 8, "2026-09-15");
        sheet.set_number(row, 9, 1.25);
    }
    docs::write_xlsx(book, path);
}

void schedule_figures(const fs::path& dir, const std::string& backend) {
    server::ServerOptions options = bench::bench_server_options(dir / "server", dir / "server" / "moravel.sqlite3");
    fs::create_directories(options.db_path.parent_path());
    store::init_db(options.db_path);
    server::MoravelServer server(options);
    const int port = server.start_background();
    net::set_session_token(bench::seed_session(options.db_path));
    const net::ServerSettings settings = bench::bench_online_settings(port);
    std::vector<Record> orders;
    for (int n = 0; n < ORDERS; ++n) orders.push_back(bench_order(n));
    std::vector<const Record*> listed;
    for (const auto& order : orders) listed.push_back(&order);
    const fs::path file = dir / "schedule.xlsx";
    write_schedule(file);

    double import_ms = 1e12, floor_ms = 1e12;
    std::size_t updated = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        double read_ms = 0, plan_ms = 0, body_ms = 0, post_ms = 0;
        import_ms = std::min(import_ms, bench::time_ms([&] {
            dprod::ShipmentSchedule schedule;
            read_ms = bench::time_ms([&] { schedule = dprod::read_production_shipment_schedule_file(file); });
            dprod::ShipmentImportPlan plan;
            Json body;
            plan_ms = bench::time_ms([&] { plan = dprod::plan_production_shipment_import(schedule, listed); });
            body_ms = bench::time_ms([&] { body = dprod::production_shipment_import_body(plan); });
            post_ms = bench::time_ms([&] {
                Record reply = net::operation_detail::post(settings, "/api/production/orders/import-schedule", body);
                updated = reply.value("items", Json::array()).size();
            });
        }));
        std::printf("    read %.0f ms, match %.0f ms, body %.0f ms, server %.0f ms\n", read_ms, plan_ms, body_ms, post_ms);
        // The floor: the workbook read, and the same fields of the overlays written in one transaction.
        dprod::ShipmentImportPlan plan =
            dprod::plan_production_shipment_import(dprod::read_production_shipment_schedule_file(file), listed);
        floor_ms = std::min(floor_ms, bench::time_ms([&] {
            docs::XlsxReadOptions values;
            values.images = false;
            docs::Workbook book = docs::read_xlsx(file, values);
            if (book.sheets.empty()) bench::fail_bench("production_documents", "the schedule did not read");
            store::with_transaction(options.db_path, store::Access::WriteRecords, [&](store::Connection& conn) {
                for (const auto& entry : plan.entries) {
                    Record overlay = entry.changes;
                    overlay["record_id"] = entry.record_id;
                    conn.execute("INSERT INTO production_order_overlays (record_id, style_season, record_json, revised_at) "
                                 "VALUES (?, ?, ?, ?) ON CONFLICT(record_id) DO UPDATE SET record_json = excluded.record_json, "
                                 "revised_at = excluded.revised_at",
                                 {"bare-" + entry.record_id, "", dump_json(overlay), "2026-12-17 10:00:00"});
                }
                return 0;
            });
        }));
    }
    if (updated != std::size_t(ORDERS)) bench::fail_bench("production_documents", "the import updated " + std::to_string(updated));
    std::printf("  %s: schedule of %d lines, %zu orders updated: %.0f ms, floor %.0f ms\n", backend.c_str(), LINES, updated,
                import_ms, floor_ms);
    verdict("schedule import / floor on " + backend, import_ms / floor_ms, 2.0);
    net::forget_kept_connections();
    server.stop();
    net::clear_session_token();
}


// The cells a filled sheet holds that its template sheet does not hold alike.
struct BareCell {
    int row, col;
    docs::Cell cell;
};
std::vector<BareCell> filled_cells(const docs::Sheet& filled, const docs::Sheet& source) {
    std::vector<BareCell> out;
    for (const auto& [row, cells] : filled.rows())
        for (const auto& [col, cell] : cells) {
            const docs::Cell* was = source.find(row, col);
            if (!was || was->value != cell.value || was->formula != cell.formula) out.push_back({row, col, cell});
        }
    return out;
}

void document_figures(const fs::path& dir) {
    server::ServerOptions options = bench::bench_server_options(dir / "docs_server", dir / "docs_server" / "moravel.sqlite3");
    fs::create_directories(options.db_path.parent_path());
    store::init_db(options.db_path);
    server::MoravelServer server(options);
    const int port = server.start_background();
    bench::use_bench_server(port, bench::seed_session(options.db_path));
    const net::ServerSettings settings = bench::bench_online_settings(port);
    // Each order's purchase order on the server: 4 colours of 7 sizes.
    const char* colors[] = {"Red", "Navy", "Black", "White"};
    const char* sizes[] = {"XS", "S", "M", "L", "XL", "2XL", "3XL"};
    std::vector<Record> orders;
    for (int n = 0; n < DOCUMENT_ORDERS; ++n) {
        const std::string style = "ST" + std::to_string(n);
        Json items = Json::array();
        for (const char* color : colors)
            for (const char* size : sizes)
                items.push_back({{"mfg_style", style}, {"mfg_color", color}, {"size_desc", size}, {"pack_qty", 1},
                                 {"total_units", 37 + n % 5}});
        Record reply = net::operation_detail::post(
            settings, "/api/orders/import",
            Json{{"order", {{"po_number", "DPO" + std::to_string(n)}, {"po_date", "2026-01-02"}, {"items", items}}}});
        orders.push_back(dprod::normalize_production_order_row(
                             Json{{"record_id", "doc-" + std::to_string(n)}, {"po_number", "DPO" + std::to_string(n)},
                                  {"style", style}, {"source_order_id", json_text(reply["order_id"])},
                                  {"store_number", "1"}, {"dept_number", "42"}, {"unit_per_carton", "24"},
                                  {"carton_dimension", "60 x 48 x 25 (cm)"}, {"net_weight", "120"}})
                             .value_or(Record::object()));
    }
    gui::ProductionDocumentJob job;
    job.ctx = std::make_shared<data::DataContext>(runtime_paths().db_path,
                                                  net::load_server_settings(runtime_paths().server_settings_path));
    job.purchase_orders = nullptr;
    job.orders = orders;
    job.data_dir = dir / "docs_data";
    job.templates_dir = dir / "docs_templates";
    job.texts = TextCatalog(LanguageTexts{{"en", builtin_texts("en")}}, "en");
    TaskRunner runner(4);
    job.runner = &runner;

    struct Document {
        const char* name;
        dprod::ProductionTemplateKind kind;
        gui::ProductionDocumentOutcome (*run)(const gui::ProductionDocumentJob&);
    } documents[] = {{"packing list", dprod::ProductionTemplateKind::packing_list, gui::run_production_packing_list_job},
                     {"carton stickers", dprod::ProductionTemplateKind::carton_sticker,
                      gui::run_production_carton_sticker_job}};
    for (const auto& document : documents) {
        job.target = dir / (std::string(document.name) + ".xlsx");
        double job_ms = 1e12, floor_ms = 1e12;
        gui::ProductionDocumentOutcome outcome;
        for (int round = 0; round < ROUNDS; ++round)
            job_ms = std::min(job_ms, bench::time_ms([&] { outcome = document.run(job); }));
        if (!outcome.error.empty()) bench::fail_bench("production_documents", outcome.error);
        if (outcome.sheets != DOCUMENT_ORDERS * DOCUMENT_COLORS)
            bench::fail_bench("production_documents", std::string(document.name) + " made " + std::to_string(outcome.sheets));
        // The floor: the template read, its sheet copied 400 times with the same cells set, and written.
        const fs::path template_file = job.templates_dir / dprod::production_template_info(document.kind).file_name;
        const docs::Workbook written = docs::read_xlsx(job.target);
        const docs::Workbook template_book = docs::read_xlsx(template_file);
        std::vector<std::vector<BareCell>> cells;
        for (const auto& sheet : written.sheets) cells.push_back(filled_cells(sheet, template_book.sheets.front()));
        for (int round = 0; round < ROUNDS; ++round) {
            floor_ms = std::min(floor_ms, bench::time_ms([&] {
                docs::Workbook source = docs::read_xlsx(template_file);
                docs::Workbook bare;
                bare.sheets.reserve(cells.size());
                for (std::size_t i = 0; i < cells.size(); ++i) {
                    bare.sheets.push_back(source.sheets.front());
                    bare.sheets.back().name = "Sheet " + std::to_string(i);
                    for (const auto& cell : cells[i]) bare.sheets.back().cell(cell.row, cell.col) = cell.cell;
                }
                docs::write_xlsx(bare, dir / "floor.xlsx");
            }));
        }
        const double reads_ms = bench::time_ms([&] { gui::read_production_document_orders(job); });
        std::printf("  %s of %d orders (%d sheets): %.0f ms (line items read %.0f ms), floor %.0f ms\n", document.name,
                    DOCUMENT_ORDERS, outcome.sheets, job_ms, reads_ms, floor_ms);
        verdict(std::string(document.name) + " / floor", job_ms / floor_ms, 2.0);
    }
    net::forget_kept_connections();
    server.stop();
    net::clear_session_token();
}

void report_figure(const fs::path& dir) {
    std::vector<Record> rows;
    for (int n = 0; n < REPORT_ORDERS; ++n) rows.push_back(bench_order(n));
    const auto& columns = dprod::PRODUCTION_REPORT_COLUMNS();
    double report_ms = 1e12, floor_ms = 1e12;
    for (int round = 0; round < ROUNDS; ++round) {
        report_ms = std::min(report_ms, bench::time_ms([&] { dprod::write_production_report_workbook(dir / "report.xlsx", rows); }));
        floor_ms = std::min(floor_ms, bench::time_ms([&] {
            docs::Workbook book;
            docs::Sheet& sheet = book.add_sheet("Production");
            for (std::size_t c = 0; c < columns.size(); ++c) sheet.set_text(1, int(c) + 1, columns[c].second);
            int at = 1;
            for (const auto& row : rows) {
                ++at;
                for (std::size_t c = 0; c < columns.size(); ++c) {
                    auto found = row.find(columns[c].first);
                    if (found != row.end() && !json_text(*found).empty()) sheet.set_text(at, int(c) + 1, json_text(*found));
                }
            }
            docs::write_xlsx(book, dir / "floor.xlsx");
        }));
    }
    std::printf("  report of %d orders: %.0f ms, floor %.0f ms\n", REPORT_ORDERS, report_ms, floor_ms);
    verdict("report / floor", report_ms / floor_ms, 2.0);
}

void factory_figures(MoravelApp& app) {
    Json factories = Json::array();
    for (int n = 0; n < FACTORIES; ++n) {
        const std::string k = std::to_string(n);
        factories.push_back({{"factory_id", "f" + k}, {"factory_code", "FC-" + k}, {"factory_name", "Factory " + k},
                             {"country", n % 3 ? "Vietnam" : "China"}, {"email", "f" + k + "@x.example"},
                             {"status", "Active"}, {"created_at", "2026-01-01 08:00:00"},
                             {"updated_at", "2026-" + std::string(n % 12 < 9 ? "0" : "") + std::to_string(n % 12 + 1) +
                                                "-1" + std::to_string(n % 10) + " 08:00:00"}});
    }
    auto* window = new gui::ProductionFactoryListWindow(app, nullptr);
    window->take_factories(factories);
    gui::ListPage* page = window->page();
    if (page->row_count() != std::size_t(FACTORIES)) bench::fail_bench("production_documents", "the factories did not show");
    QLineEdit* search = page->bar()->search_entry();
    // As a user filters and sorts: a search pressed with Enter, then a click on
    // a column heading (the same column again flips the order).
    double filter_ms = 1e12, sort_ms = 1e12, both_ms = 1e12;
    for (int round = 0; round < FACTORY_ROUNDS; ++round) {
        search->setText(round % 2 ? "vietnam" : "china");
        double filtered = 0, sorted = 0;
        filtered = bench::time_ms([&] {
            emit search->returnPressed();
            QApplication::processEvents();
        });
        const std::size_t expected = round % 2 ? FACTORIES - (FACTORIES + 2) / 3 : (FACTORIES + 2) / 3;
        if (page->shown_count() != expected)
            bench::fail_bench("production_documents", "the filter shows " + std::to_string(page->shown_count()));
        const ListSort before = page->bar()->sort();
        sorted = bench::time_ms([&] {
            page->bar()->on_heading_click(QStringLiteral("updated_at"));
            QApplication::processEvents();
        });
        if (page->bar()->sort().key != "updated_at" || page->bar()->sort() == before)
            bench::fail_bench("production_documents", "the heading click did not sort");
        filter_ms = std::min(filter_ms, filtered);
        sort_ms = std::min(sort_ms, sorted);
        both_ms = std::min(both_ms, filtered + sorted);
    }
    // The floor: the same texts lower-cased beforehand, searched, and the matches sorted stably.
    std::vector<std::string> texts, keys;
    for (const auto& factory : factories) {
        std::string all;
        for (const auto& [key, value] : factory.items()) all += to_lower_ascii(json_text(value)) + "\n";
        texts.push_back(all);
        keys.push_back(json_text(factory["updated_at"]) + json_text(factory["factory_code"]));
    }
    double floor_ms = 1e12;
    for (int round = 0; round < FACTORY_ROUNDS; ++round) {
        std::vector<std::size_t> shown;
        floor_ms = std::min(floor_ms, bench::time_ms([&] {
            for (std::size_t i = 0; i < texts.size(); ++i)
                if (texts[i].find(round % 2 ? "vietnam" : "china") != std::string::npos) shown.push_back(i);
            std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        }));
        if (shown.empty()) bench::fail_bench("production_documents", "the floor found nothing");
    }
    std::printf("  %d factories: filter %.2f ms, sort %.2f ms, filter and sort %.2f ms (floor %.2f)\n", FACTORIES,
                filter_ms, sort_ms, both_ms, floor_ms);
    verdict("factory filter and sort / floor", both_ms / floor_ms, 3.0);
    verdict("factory filter and sort", both_ms, 50.0, " ms");
    delete window;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    unsetenv("DATABASE_URL");
    const fs::path dir = fs::temp_directory_path() / ("bench_production_documents_" + std::to_string(::getpid()));
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    ensure_runtime_storage(runtime_paths());
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    const std::string pg_url = bench::bench_postgres_url(pg);
    std::printf("production_documents\n");
    if (bench::wants_part("schedule"))
        for (const auto& backend : bench::bench_backends(pg_url)) {
            bench::use_bench_backend(backend, pg_url);
            schedule_figures(dir / backend, backend);
        }
    bench::use_bench_backend("sqlite", pg_url);
    if (bench::wants_part("report")) report_figure(dir);
    if (bench::wants_part("documents")) document_figures(dir);
    if (bench::wants_part("factories")) {
        AppStart start;
        start.current_user = {{"email", "bench@x.com"}, {"display_name", "Bench"}, {"role", "admin"}};
        auto app = std::make_unique<MoravelApp>(std::move(start));
        factory_figures(*app);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return g_all_held ? 0 : 1;
}
