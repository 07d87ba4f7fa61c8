// The costing form editor offscreen with 300 material and 300 production
// lines: opening until every tab is built and shown, and Up, Down, remove and
// New on the last row of both line tables, against bare QTableViews over
// QStandardItemModels of the same texts, in the same run.
#include "core/fileutil.h"
#include "core/paths.h"
#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"
#include "gui/costing/costing_form_editors.h"
#include "gui/costing/costing_form_window.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/init_db.h"

#include "bench_helpers.h"
#include "bench_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace moravel;
namespace costing = moravel::domain::costing;

namespace {

// Lines in each table. The last row is therefore index 299, which the timed Up, Down, remove and
// New steps work on.
constexpr int LINES = 300;
constexpr int ROUNDS = 5;

// Builds the lines as JSON. The prefix goes into both item_code and line_id, so "M" gives M0 with
// M-id-0 and "A" gives A0 with A-id-0, and the two tables of one form never share an id.
Json bench_lines(const char* prefix) {
    Json lines = Json::array();
    for (int n = 0; n < LINES; ++n)
        lines.push_back(Record{{"item_code", std::string(prefix) + std::to_string(n)}, {"name", "Jersey " + std::to_string(n)},
                               {"type", "Fabric"}, {"section", "MATERIAL"}, {"color", n % 2 ? "NAVY" : "RED"},
                               {"consumption", "1.25"}, {"uom", "YARD"}, {"loss_percent", "5"}, {"price", "3.1"},
                               {"currency", "USD"}, {"note", "note"}, {"usage_scope", "All"},
                               {"line_id", std::string(prefix) + "-id-" + std::to_string(n)}});
    return lines;
}

// Keeps the fraction by dividing nanoseconds: 1,500,000 ns reads as 1.5 ms, where the timer's own
// elapsed() would give whole milliseconds.
double ms(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

// Processor time of the calling thread only, so work on the in-process server's threads is left
// out. Two readings can be subtracted only when both come from the same thread.
double thread_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs three passes because handling one event can post others, such as a layout that asks for a
// repaint. The timed steps call it before reading their clock, so that work counts towards the
// step.
void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// open, save and edits are sums over the rounds, which main divides by ROUNDS. The longest_ fields
// and longest are maxima and must not be divided. The bare run fills only open, edits and longest.
struct Steps {
    double open = 0;
    double save = 0;  // Save pressed on a header field and one line cell, until the stored form shows
    double edits = 0;
    double longest = 0;
    double longest_open_turn = 0;  // the longest turn of the event loop while opening
    // The most processor time the user-interface thread took in one turn: on a
    // loaded machine a turn also waits for a processor, which no code can spare.
    double longest_open_turn_cpu = 0;
};

// Up, Down, remove and New on the last row, each followed by a repaint.
template <class Up, class Down, class Remove, class New>
double edit_round(Up up, Down down, Remove remove, New add, double& longest) {
    // Returns the sum of the four steps and raises longest through the reference, so one maximum
    // runs across tables and rounds. Steps of 2, 3, 1 and 4 ms return 10 and lift a longest of 3
    // to 4.
    double total = 0;
    // The four callables have different types, so each is wrapped in std::function to share one
    // list. The order matters: Down undoes Up, and New refills the place that remove emptied.
    for (auto step : {std::function<void()>(up), std::function<void()>(down), std::function<void()>(remove),
                      std::function<void()>(add)}) {
        QElapsedTimer timer;
        timer.start();
        step();
        settle();
        double took = ms(timer);
        longest = std::max(longest, took);
        total += took;
    }
    return total;
}

// The bench's form, stored once so that each round opens and saves the form as stored.
Record stored_bench_form(MoravelApp& app, costing::CostingFormCache& cache) {
    // Both line tables are filled, so each editor opens with LINES rows. The caller goes on with
    // the record the save returned, not the one built here.
    Record record = costing::empty_stored_costing_form("BENCH1", "1");
    record["material_lines"] = bench_lines("M");
    record["actual_lines"] = bench_lines("A");
    return data::costing::save_costing_form_record_to_source(app.data(), cache, record);
}

// record is read and written: each round opens what the previous round saved, and the warm-up's
// last save is the starting form of the measured run.
Steps run_window(MoravelApp& app, Record& record, const std::shared_ptr<costing::CostingFormCache>& forms) {
    Steps steps;
    Record item{{"style_code", "BENCH1"}, {"variants", Json::array({Record{{"style_code", "BENCH1"}, {"total_units", "120"}}})}};
    for (int round = 0; round < ROUNDS; ++round) {
        // Made afresh each round because the window's constructor takes it by move.
        gui::CostingFormWindow::Setup setup;
        setup.item = item;
        setup.record = record;
        setup.forms = forms;
        QElapsedTimer timer;
        timer.start();
        // The page makes the line rows on its runner; here in the timed span.
        gui::CostingFormWindow::prepare_rows(setup);
        // From here on the user-interface thread's turns are watched: the
        // window is made and shown in one turn, as the page does it.
        QElapsedTimer turn;
        double longest_turn = 0;
        double longest_turn_cpu = 0;
        // Baseline for the first turn. The tick handler resets it together with the wall timer, so
        // both measure the same stretch.
        double turn_cpu_start = thread_ms();
        QTimer ticker;
        // A turn is measured as the gap between two ticks. An idle loop therefore reads about 5
        // ms, while a handler that blocks for 60 ms holds back the next tick and shows as at least
        // 60.
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest_turn = std::max(longest_turn, ms(turn));
        longest_turn_cpu = std::max(longest_turn_cpu, thread_ms() - turn_cpu_start);
            const double now = thread_ms();
            longest_turn_cpu = std::max(longest_turn_cpu, now - turn_cpu_start);
            turn_cpu_start = now;
            turn.restart();
        });
        // Started before the ticker, since the handler reads this timer, and before the
        // constructor, so that making and showing the window falls within the first measured turn.
        turn.start();
        ticker.start();
        auto* window = new gui::CostingFormWindow(app, nullptr, std::move(setup));
        window->show();
        // The shown tab is built on the next turn, each other one when it first shows.
        while (!window->tab_built(window->tabs()->currentIndex()))
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Showing each tab in turn makes it build, and settling after each keeps that work inside
        // the open time.
        for (int i = 0; i < window->tabs()->count(); ++i) {
            window->tabs()->setCurrentIndex(i);
            settle();
        }
        if (!window->built()) std::fprintf(stderr, "not every tab was built\n");
        steps.open += ms(timer);
        // The stretch since the last tick has not been recorded by the handler, so it is added
        // here before the ticker stops.
        longest_turn = std::max(longest_turn, ms(turn));
        longest_turn_cpu = std::max(longest_turn_cpu, thread_ms() - turn_cpu_start);
        ticker.stop();
        steps.longest_open_turn = std::max(steps.longest_open_turn, longest_turn);
        steps.longest_open_turn_cpu = std::max(steps.longest_open_turn_cpu, longest_turn_cpu);
        for (auto* editor : {window->material_editor(), window->actual_editor()}) {
            window->tabs()->setCurrentIndex(2);
            const int last = editor->model()->rowCount() - 1;
            // Makes the last row current, as the editor steps below take no row number and act on
            // the current one.
            editor->view()->setCurrentIndex(editor->model()->index(last, 0));
            steps.edits += edit_round([editor] { editor->move_current(-1); }, [editor] { editor->move_current(1); },
                                      [editor] { editor->remove_current(); }, [editor] { editor->add_new_bom_item(); },
                                      steps.longest);
        }
        // A header field and one line's price changed, then Save until the stored form is shown.
        window->field("buyer_target")->setText(QString::number(round + 1) + QStringLiteral(".5"));
        auto* lines = window->material_editor()->model();
        // Row 0, column 7 is the price. Round 0 writes 4 and round 4 writes 8, so the value
        // differs from the one saved the round before, and also when the measured run starts again
        // at 4 after the warm-up.
        lines->setData(lines->index(0, 7), QString::number(round + 4), Qt::EditRole);
        QElapsedTimer saving;
        saving.start();
        window->save_action();
        while (window->save_running()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        steps.save += ms(saving);
        // Taken after the save has ended, so the next round opens the saved form.
        record = window->window_record();
        // A missing field falls back to null and also counts as a mismatch. Round 0 expects "1.5".
        // A mismatch is only reported; the run and its timings go on.
        if (record.value("buyer_target", Json()) != Json(std::to_string(round + 1) + ".5"))
            std::fprintf(stderr, "the save did not store the form\n");
        window->close_costing_form_dialog(true);
        // Lets the closing events run now, so that they are not charged to the next round's
        // opening.
        settle();
    }
    return steps;
}

// The baseline uses the same edit_round and settle as the editor, so the cost of measuring is
// alike on both sides. Both of its tabs show the same "M" lines.
Steps run_bare() {
    Steps steps;
    const Json lines = bench_lines("M");
    // Eleven keys, one for each column of the model below; a change here must also change the 11
    // there and in the New step.
    const char* keys[] = {"item_code", "name", "type", "section", "consumption", "uom", "loss_percent", "price", "currency",
                          "note", "usage_scope"};
    for (int round = 0; round < ROUNDS; ++round) {
        QElapsedTimer timer;
        timer.start();
        auto* window = new QWidget;
        auto* layout = new QVBoxLayout(window);
        auto* tabs = new QTabWidget(window);
        layout->addWidget(tabs);
        std::vector<QTableView*> views;
        for (int t = 0; t < 2; ++t) {
            // Owned by the window, so deleting the window at the end of the round frees the model
            // and its items too.
            auto* model = new QStandardItemModel(0, 11, window);
            for (const auto& line : lines) {
                QList<QStandardItem*> cells;
                for (const char* key : keys) cells.push_back(new QStandardItem(QString::fromStdString(line[key].get<std::string>())));
                model->appendRow(cells);
            }
            auto* view = new QTableView(tabs);
            view->setModel(model);
            tabs->addTab(view, QStringLiteral("Lines"));
            views.push_back(view);
        }
        window->resize(1180, 760);
        window->show();
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            settle();
        }
        steps.open += ms(timer);
        for (QTableView* view : views) {
            auto* model = static_cast<QStandardItemModel*>(view->model());
            // The range check comes before takeRow because takeRow removes the row and hands its
            // items to the caller; returning after it would lose them. The target index counts
            // rows after the removal.
            auto move = [model](int from, int to) {
                if (from < 0 || to < 0 || from >= model->rowCount() || to >= model->rowCount()) return;
                QList<QStandardItem*> row = model->takeRow(from);
                model->insertRow(to, row);
            };
            // With 300 rows, Up takes row 299 and inserts it at 298. Down takes it from 298 and
            // inserts it at 299, by then the end of the 299 rows left. Remove and New then leave
            // the count at 300.
            const int last = model->rowCount() - 1;
            steps.edits += edit_round([&] { move(last, last - 1); }, [&] { move(last - 1, last); },
                                      [&] { model->removeRow(model->rowCount() - 1); },
                                      [&] {
                                          QList<QStandardItem*> cells;
                                          for (int c = 0; c < 11; ++c) cells.push_back(new QStandardItem(QString()));
                                          model->appendRow(cells);
                                      },
                                      steps.longest);
        }
        delete window;
        settle();
    }
    return steps;
}

}  // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is made, which picks the platform plugin then. A value
    // already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    fs::path dir = fs::temp_directory_path() / ("moravel-bench-costing-editor-" + std::to_string(getpid()));
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    ensure_runtime_storage(runtime_paths());
    // The save goes to a real server on loopback, as a signed-in client's does.
    server::ServerOptions options = bench::bench_server_options(dir / "server", dir / "server" / "moravel.sqlite3");
    fs::create_directories(options.db_path.parent_path());
    store::init_db(options.db_path);
    server::MoravelServer server(options);
    const int port = server.start_background();
    const std::string token = bench::seed_session(options.db_path);
    bench::use_bench_server(port, token);
    AppStart start;
    start.current_user = {{"email", "bench@x.com"}, {"display_name", "Bench"}, {"role", "admin"}, {"session_token", token}};
    auto app = std::make_unique<MoravelApp>(std::move(start));
    app->main_window()->resize(1240, 760);
    app->main_window()->show();
    settle();

    auto forms = std::make_shared<costing::CostingFormCache>();
    Record record = stored_bench_form(*app, *forms);
    // The result is dropped, but the record and the form cache carry over into the measured run.
    run_window(*app, record, forms);  // warm-up
    Steps editor = run_window(*app, record, forms);
    Steps bare = run_bare();
    std::printf("costing editor, %d material and %d production lines, %d rounds\n", LINES, LINES, ROUNDS);
    // Both sums cover the same number of rounds, so their ratio equals the ratio of the per-round
    // means.
    std::printf("open to all tabs: editor %.1f ms, bare %.1f ms per round, ratio %.2f\n", editor.open / ROUNDS,
                bare.open / ROUNDS, editor.open / bare.open);
    std::printf("Up, Down, remove, New on the last row: editor %.2f ms, bare %.2f ms per round, ratio %.2f\n",
                editor.edits / ROUNDS, bare.edits / ROUNDS, editor.edits / bare.edits);
    std::printf("Save of a header field and a line cell until shown: %.1f ms per round\n", editor.save / ROUNDS);
    std::printf("longest step: editor %.1f ms, bare %.1f ms (target 50 ms)\n", editor.longest, bare.longest);
    std::printf("longest turn of the event loop while opening: %.1f ms (target 50 ms); the most processor time one turn took: %.1f ms\n",
                editor.longest_open_turn, editor.longest_open_turn_cpu);
    std::printf("target: ratios <= 3\n");
    // The client goes first, while its server still answers; only then are the token cleared and
    // the server stopped.
    app.reset();
    net::clear_session_token();
    server.stop();
    // With an error code, a failed removal of the temporary directory does not throw. The exit
    // code is 0 whatever the ratios, as the targets are only printed.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
