// The real Costing page offscreen with 5,000 styles of 2 options each: an
// "All" query, a style query, a date range and sorts by style and by item
// retail, each applied and redrawn, against a bare loop over precomputed
// lower-case texts and std::stable_sort on precomputed keys, and against that
// loop plus a redraw of the same rows (a page cannot show its rows without
// painting them).
#include "bench_server.h"
#include "core/fileutil.h"
#include "core/paths.h"
#include "core/text.h"
#include "domain/costing/costing_load.h"
#include "data/costing/costing_load.h"
#include "gui/costing/costing_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace moravel;
namespace costing = moravel::domain::costing;

namespace {

// Each style gets two stored options further down, so the table works on twice this many rows.
constexpr int STYLES = 5000;

// The base of 100000 gives every code six digits, so text order is number order and a
// seven-character query picks a block of 100 styles: dkl1001 matches n = 100 to 199.
std::string style_of(int n) { return "DKL" + std::to_string(100000 + n); }

costing::Records synthetic_imports() {
    Record line{{"source_pdf", "/data/line.pdf"}, {"items", Json::array()}};
    for (int n = 0; n < STYLES; ++n)
        line["items"].push_back(Record{{"collection", "DINK UP - Lady"},
                                       {"season", n % 2 ? "SP26" : "FA26"},
                                       {"style_code", style_of(n)},
                                       {"description", "Knit tee " + std::to_string(n)},
                                       {"manf_color", n % 3 ? "NAVY" : "RED"},
                                       {"item_retail", "$" + std::to_string(10 + n % 40) + ".99"},
                                       {"created_at", "2026-0" + std::to_string(1 + n % 9) + "-1" +
                                                          std::to_string(n % 10) + " 10:00:00"}});
    return {line};
}

// One line of the report. page_ms covers applying and painting, bare_ms only the loop, so
// redraw_ms is added to the latter before the two are compared.
struct Measure {
    const char* name;
    double page_ms;
    double bare_ms;
    double redraw_ms;
};

}  // namespace

int main(int argc, char** argv) {
    // Qt chooses its platform while QApplication is constructed, so this must come first. A value
    // already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    // The process id keeps runs at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("moravel-bench-costing-filter-" + std::to_string(getpid()));
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    ensure_runtime_storage(runtime_paths());
    // The machine's own store, reached through its local server.
    bench::RuntimeStoreServer local_server;

    // Borrowed: the factory below fills it and hands ownership to the shell, so it must not be
    // used after app.reset().
    gui::CostingModule* module = nullptr;
    AppStart start;
    start.current_user = {{"email", "bench@example.com"}, {"display_name", "Bench"}, {"role", "admin"}};
    start.modules = {[&module](MoravelApp& app) -> std::unique_ptr<gui::ShellModule> {
        auto made = std::make_unique<gui::CostingModule>(app);
        module = made.get();
        return made;
    }};
    auto app = std::make_unique<MoravelApp>(std::move(start));
    // A fixed size keeps the number of painted rows the same between runs, and the window must be
    // shown because repaint() does nothing on a hidden widget.
    app->main_window()->resize(1500, 900);
    app->main_window()->show();
    QApplication::processEvents();
    app->main_window()->switch_module("costing");
    // Gives work queued by opening the page at least 200 ms to finish before its rows are
    // replaced.
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
    // The synthetic rows take the place of a load: two stored options per style.
    costing::CostingSnapshot snapshot = costing::build_costing_snapshot(synthetic_imports(), {});
    costing::CostingFormCache forms;
    costing::Records stored;
    for (int n = 0; n < STYLES; ++n)
        for (const char* option : {"1", "2"}) stored.push_back(costing::empty_stored_costing_form(style_of(n), option));
    forms.replace(std::move(stored));
    // The temporary from snapshot() lives until the end of this statement, so the raw pointer
    // taken from it stays valid during the expansion.
    module->show_loaded_rows(snapshot, costing::expand_costing_items_by_option(snapshot.items, forms.snapshot().get()));
    QApplication::processEvents();

    // The floor: texts and keys computed once, as a page that caches them would.
    std::vector<std::string> all_texts, style_texts, created;
    std::vector<double> retail;
    // One pass fills all four lists, so index i means the same row in each; the index sorts below
    // rely on that.
    for (const auto& row : module->rows()) {
        all_texts.push_back(to_lower_ascii(row.record().dump()));
        style_texts.push_back(to_lower_ascii(row.style->value("style_code", std::string())));
        created.push_back(row.style->value("created_at", std::string()));
        // Drops the currency sign, so $17.99 becomes 17.99 and a missing price becomes 0. A price
        // without a number after its first character would throw.
        retail.push_back(std::stod(row.style->value("item_retail", std::string("$0")).substr(1)));
    }
    // Plain case-sensitive search, so texts and query must both be lower-case already. It returns
    // row indexes, and an empty query keeps every row.
    auto bare_filter = [&](const std::vector<std::string>& texts, const std::string& query) {
        std::vector<std::size_t> kept;
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (texts[i].find(query) != std::string::npos) kept.push_back(i);
        return kept;
    };
    auto time_ms = [](auto&& fn) {
        QElapsedTimer timer;
        timer.start();
        fn();
        return timer.nsecsElapsed() / 1e6;
    };
    // Overwritten by each page() call, so a measure must copy it before the next one.
    double redraw = 0;
    // repaint() paints at once, where update() would only queue the work, so painting falls inside
    // the timing. The second repaint shows the same rows again and gives the share that is
    // painting alone.
    auto page = [&](auto&& set_up) {
        double took = time_ms([&] {
            set_up();
            module->table()->viewport()->repaint();
        });
        redraw = time_ms([&] { module->table()->viewport()->repaint(); });
        return took;
    };
    // The empty defaults for the dates clear a range left by an earlier call, so filters do not
    // pile up from one measure to the next.
    auto commit = [&](const char* field, const char* query, const char* from = "", const char* to = "") {
        module->bar()->values().filter_field = field;
        module->bar()->update_input_state();
        module->search_entry()->setText(query);
        module->date_from_entry()->setText(from);
        module->date_to_entry()->setText(to);
        module->bar()->commit();
    };

    std::vector<Measure> measures;
    std::size_t shown_all = 0, shown_style = 0, shown_range = 0;
    // The first round only warms up caches: measures is cleared at the start of each round, so the
    // report shows the second.
    for (int round = 0; round < 2; ++round) {
        measures.clear();
        double all_ms = page([&] { commit("__all__", "dkl1001"); });
        shown_all = module->shown().size();
        double all_bare = time_ms([&] { bare_filter(all_texts, "dkl1001"); });
        measures.push_back({"all-fields query", all_ms, all_bare, redraw});
        double style_ms = page([&] { commit("style_code", "dkl1002"); });
        shown_style = module->shown().size();
        const double style_redraw = redraw;
        double style_bare = time_ms([&] { bare_filter(style_texts, "dkl1002"); });
        measures.push_back({"style query", style_ms, style_bare, style_redraw});
        // Months run from 1 + n % 9, so March to May keeps the styles where n % 9 is 2, 3 or 4,
        // about a third.
        double range_ms = page([&] { commit("created_at", "", "1-Mar-2026", "31-May-2026"); });
        shown_range = module->shown().size();
        const double range_redraw = redraw;
        double range_bare = time_ms([&] {
            std::vector<std::size_t> kept;
            // ISO dates compare correctly as text. The upper bound ends in 99, which sorts after
            // any hour, so 2026-05-31 10:00:00 is still inside.
            for (std::size_t i = 0; i < created.size(); ++i)
                if (created[i] >= "2026-03-01" && created[i] <= "2026-05-31 99") kept.push_back(i);
        });
        measures.push_back({"date range", range_ms, range_bare, range_redraw});
        // Clears the range outside the timing, so that both sorts run over all rows.
        commit("__all__", "");
        double style_sort = page([&] {
            module->bar()->values().sort_key = "style_code";
            module->apply_costing_filter();
        });
        const double style_sort_redraw = redraw;
        double bare_style_sort = time_ms([&] {
            // Sorts indexes instead of rows; the stable sort leaves the two options of a style in
            // their listed order.
            std::vector<std::size_t> order(style_texts.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return style_texts[a] < style_texts[b]; });
        });
        measures.push_back({"sort by style", style_sort, bare_style_sort, style_sort_redraw});
        // Retail has just 40 different values, $10.99 to $49.99, so this sort meets long runs of
        // equal keys.
        double retail_sort = page([&] {
            module->bar()->values().sort_key = "item_retail";
            module->apply_costing_filter();
        });
        double bare_retail_sort = time_ms([&] {
            std::vector<std::size_t> order(retail.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return retail[a] < retail[b]; });
        });
        measures.push_back({"sort by retail", retail_sort, bare_retail_sort, redraw});
    }
    std::printf("costing_filter: %zu rows on the real page (offscreen); shown %zu, %zu, %zu\n", module->rows().size(),
                shown_all, shown_style, shown_range);
    double worst = 0, worst_ratio = 0;
    for (const Measure& m : measures) {
        worst = std::max(worst, m.page_ms);
        // The lower limit of 0.001 ms avoids a division by zero. A page time of 12 ms against 1 ms
        // bare and 5 ms redraw gives 2.0.
        const double ratio = m.page_ms / std::max(m.bare_ms + m.redraw_ms, 0.001);
        worst_ratio = std::max(worst_ratio, ratio);
        std::printf("  %-18s apply+redraw %7.2f ms, bare %6.3f ms, ratio %.1f; bare+redraw %6.2f ms, ratio %.2f\n",
                    m.name, m.page_ms, m.bare_ms, m.page_ms / std::max(m.bare_ms, 0.001), m.bare_ms + m.redraw_ms,
                    ratio);
    }
    // The targets are only printed; the exit code stays 0 when one is missed.
    std::printf("  slowest apply %.1f ms (target: none over 50 ms), worst ratio to bare+redraw %.2f (target 3)\n", worst,
                worst_ratio);
    // The application goes first, while its folder still exists; module dangles from here on.
    app.reset();
    fs::remove_all(dir);
    return 0;
}
