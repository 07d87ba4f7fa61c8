// Prints how long the detail window takes to show the Overview of a style with
// 300 BOM items in five sections and six colourways, and to build its BOM tab,
// as ratios to a bare QTreeView over a QStandardItemModel filled with the same
// cell texts in this run. Neither waits for thumbnails or the network.
#include "bench_server.h"
#include "core/fileutil.h"
#include "core/paths.h"
#include "domain/techpack/overview_context.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/detail_window.h"
#include "store/init_db.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

using namespace moravel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Each round opens a window for its own style code, and the printed times are the sums over all
// rounds divided by this count.
constexpr int ROUNDS = 5;
const char* SECTIONS[] = {"MATERIAL", "TRIMS", "LABEL", "PACKAGING", "ARTWORK"};
const char* COLORWAYS[] = {"NAVY", "BLACK", "WHITE", "RED", "HEATHER GREY", "OLIVE"};

// Builds the record in memory: 5 sections of 60 items make the 300 BOM rows. The round number goes
// into the style code, BENCH0 to BENCH4, so no two rounds open the same style.
Record bench_record(int round) {
    Json sections = Json::array();
    for (int s = 0; s < 5; ++s) {
        Json items = Json::array();
        for (int i = 0; i < 60; ++i) {
            Json colors = Json::object();
            // Each item carries one text per colourway, so item 7 holds "NAVY 19-4007" under NAVY.
            // bom_cells looks the texts up by the same COLORWAYS keys, so the two loops must use
            // one list.
            for (const char* cw : COLORWAYS) colors[cw] = std::string(cw) + " 19-" + std::to_string(4000 + i);
            items.push_back(Record{{"component", "Component " + std::to_string(i)},
                                   {"article_ref", "ART-" + std::to_string(s * 100 + i)},
                                   {"description", std::string(SECTIONS[s]) + " item " + std::to_string(i)},
                                   {"composition", "100% Cotton"},
                                   {"position", "Body"},
                                   {"qty_um", "1 PC"},
                                   {"supplier", "Supplier " + std::to_string(i % 7)},
                                   {"colorways", colors}});
        }
        // The section repeats the colourway names as an array, which keeps the order of COLORWAYS.
        Json colorways = Json::array();
        for (const char* cw : COLORWAYS) colorways.push_back(cw);
        sections.push_back(Record{{"section", SECTIONS[s]}, {"colorways", colorways}, {"items", items}});
    }
    return Record{{"style_code", "BENCH" + std::to_string(round)},
                  {"style_name", "Bench style"},
                  {"season", "Spring-2026"},
                  {"collection", "Knits"},
                  {"updated_at", "2026-01-01 00:00:00"},
                  {"overview_data", {{"designer", "Ann"}, {"colors", Json::array({Record{{"color_name", "NAVY"}}})}}},
                  {"bom_data", sections}};
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The bare baseline: a tree over a standard model with the given rows of texts.
double bare_tree(const std::vector<std::vector<QString>>& rows, int columns) {
    // The clock starts before the view exists, so creating the widget, filling the model, layout
    // and first paint all count towards the baseline.
    const auto start = Clock::now();
    auto* view = new QTreeView();
    // The view is the model's parent and the model owns its items, so deleting the view at the end
    // frees everything made here.
    auto* model = new QStandardItemModel(0, columns, view);
    // Rows may be shorter than the column count. A section heading has one text in a 13-column
    // model, and its other cells stay without an item.
    for (const auto& row : rows) {
        QList<QStandardItem*> items;
        for (const QString& text : row) items.append(new QStandardItem(text));
        model->appendRow(items);
    }
    view->setModel(model);
    view->resize(1300, 800);
    view->show();
    // show() leaves work waiting in the event queue. Handling it here puts that work inside the
    // measured time, as is done for the detail window.
    QApplication::processEvents();
    // The time is taken before the delete, so tearing the tree down is not counted.
    const double elapsed = seconds_since(start);
    delete view;
    return elapsed;
}

// Flattens the overview context into rows of differing width: two texts for a label and value
// field, four for a colour row, three for a size or treatment row. The widest sets the 4 columns
// passed to bare_tree.
std::vector<std::vector<QString>> overview_cells(const Record& record) {
    const auto context = domain::techpack::tech_pack_guess_overview_context(record);
    std::vector<std::vector<QString>> rows;
    for (const auto* list : {&context.owner_fields, &context.product_fields, &context.hierarchy_fields,
                             &context.lead_style_fields})
        for (const auto& field : *list)
            rows.push_back({QString::fromStdString(field.label), QString::fromStdString(field.value)});
    for (const auto& c : context.color_rows)
        rows.push_back({QString::fromStdString(c.name), QString::fromStdString(c.duvidu_name),
                        QString::fromStdString(c.csp_ref), QString::fromStdString(c.colorway_type)});
    for (const auto* list : {&context.size_rows, &context.treatment_rows})
        for (const auto& t : *list)
            rows.push_back({QString::fromStdString(t[0]), QString::fromStdString(t[1]), QString::fromStdString(t[2])});
    return rows;
}

// Gives one heading row per section followed by its items, 5 * (1 + 60) = 305 rows for the bench
// record. An item row has 7 fixed texts and 6 colourway texts, which is where the 13 columns in
// main come from. A new key or colourway must change that number too.
std::vector<std::vector<QString>> bom_cells(const Record& record) {
    std::vector<std::vector<QString>> rows;
    for (const Json& section : record["bom_data"]) {
        rows.push_back({QString::fromStdString(section["section"].get<std::string>())});
        for (const Json& item : section["items"]) {
            std::vector<QString> row;
            for (const char* key : {"component", "article_ref", "description", "composition", "position", "qty_um",
                                    "supplier"})
                row.push_back(QString::fromStdString(item[key].get<std::string>()));
            for (const char* cw : COLORWAYS) row.push_back(QString::fromStdString(item["colorways"][cw].get<std::string>()));
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    // The platform is read when QApplication is constructed, so it has to be set first. A value
    // already in the environment wins, which lets the bench run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    // The process id in the name keeps two runs at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("bench_tech_pack_detail_" + std::to_string(::getpid()));
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    ensure_runtime_storage(runtime_paths());
    // The machine's own store, reached through its local server.
    bench::RuntimeStoreServer local_server;

    AppStart start;
    start.current_user = {{"email", "bench@example.com"}, {"display_name", "Bench"}, {"role", "admin"}};
    start.modules = {};
    auto app = std::make_unique<MoravelApp>(std::move(start));
    app->main_window()->resize(1400, 900);
    app->main_window()->show();
    // Handles the main window's own first show now, so that it does not fall into the first
    // round's overview time.
    QApplication::processEvents();

    double overview = 0, overview_bare = 0, bom = 0, bom_bare = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const Record record = bench_record(round);
        // The record is built before the clock starts, so only opening the window and handling its
        // events are timed.
        auto start_open = Clock::now();
        gui::TechPackDetailWindow* window = gui::open_tech_pack_detail_window(*app, record);
        QApplication::processEvents();
        overview += seconds_since(start_open);
        // The cells are converted while the argument is evaluated, before bare_tree starts its
        // clock, so the baseline does not pay for guessing the context.
        overview_bare += bare_tree(overview_cells(record), 4);

        auto start_bom = Clock::now();
        // The BOM time covers both rendering the tab and bringing it to the front, because the
        // baseline tree is also filled and shown.
        window->render_tab("bom");
        window->notebook()->setCurrentWidget(window->tab_frame("bom"));
        QApplication::processEvents();
        bom += seconds_since(start_bom);
        bom_bare += bare_tree(bom_cells(record), 13);
        // Hiding the window comes after both timings of the round, so its cost is in neither of
        // them.
        window->hide();
        window->deleteLater();
        QApplication::processEvents();
    }
    // The ratio divides the totals, which equals the ratio of the averages because both sums cover
    // the same rounds. The lower bound of 1e-9 keeps the division defined if the baseline measured
    // zero.
    std::printf("tech_pack_detail: overview shown %.1f ms, bare tree %.1f ms, ratio %.2f (target <= 3)\n",
                1000 * overview / ROUNDS, 1000 * overview_bare / ROUNDS, overview / std::max(overview_bare, 1e-9));
    std::printf("tech_pack_detail: bom tab built %.1f ms, bare tree %.1f ms, ratio %.2f (target <= 3)\n",
                1000 * bom / ROUNDS, 1000 * bom_bare / ROUNDS, bom / std::max(bom_bare, 1e-9));
    // The application goes first, while the local server declared before it is still alive.
    app.reset();
    std::error_code ignored;
    // With the error code overload a failed removal does not throw, so clearing up cannot change
    // the result of the run.
    fs::remove_all(dir, ignored);
    return 0;
}
