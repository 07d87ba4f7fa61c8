// The real Tech Pack page offscreen with 5,000 rows: an "All" query, a style
// query, a date range and sorts by a text and a date key, each applied and
// redrawn, against a bare loop over precomputed lower-case texts and
// std::stable_sort on precomputed keys, and against that loop plus a redraw of
// the same rows (a page cannot show its rows without painting them).
#include "bench_server.h"
#include "core/fileutil.h"
#include "core/paths.h"
#include "core/text.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/tech_pack_module.h"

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
namespace tp = moravel::domain::techpack;

namespace {

constexpr int ROWS = 5000;

// Makes ROWS styles and one purchase order for each, joined by the same style code, then has the
// domain code build the link map and the page rows from them. The result looks like a finished
// load, so main can hand it straight to the module.
tp::TechPackLoadResult synthetic_load() {
    tp::TechPackLoadResult result;
    tp::Records orders;
    for (int n = 0; n < ROWS; ++n) {
        // The values cycle with n, so dates repeat and do not follow the style order. For n = 12
        // the creation time is "2025-04-12 10:00:00": month 1 + 12 % 9 = 4, day "1" followed by 12
        // % 10 = 2. Months stay within 1 to 9, so the fixed "0" before them always gives two
        // digits.
        Record record = Record{{"style_code", "ST" + std::to_string(100000 + n)},
                               {"style_name", "Shirt " + std::to_string(n)},
                               {"season", n % 2 ? "FW25" : "SS26"},
                               {"collection", "Line " + std::to_string(n % 7)},
                               {"created_at", "2025-0" + std::to_string(1 + n % 9) + "-1" + std::to_string(n % 10) +
                                                  " 10:00:00"},
                               {"bom_data", Json::array({{{"section", "MATERIAL"},
                                                          {"items", Json::array({{{"component", "Body"},
                                                                                  {"article_ref", "JERSEY"},
                                                                                  {"composition", "100% COTTON"}}})}}})}};
        result.library.push_back(std::make_shared<const Record>(std::move(record)));
        orders.push_back({{"id", n + 1}, {"po_number", std::to_string(500000 + n)}, {"status", "approved"},
                          {"style", "ST" + std::to_string(100000 + n)},
                          {"ship_date", "2025-0" + std::to_string(1 + n % 9) + "-15"}});
    }
    tp::TechPackRowSources sources;
    sources.library = result.library;
    // Only the orders are supplied; the other two inputs of the mapping stay empty.
    tp::PoLinkMap links = tp::build_tech_pack_po_mapping({orders, {}, {}});
    result.rows = tp::build_tech_pack_rows(sources, links).rows;
    return result;
}

// One printed line of results. The name is a bare pointer, so it must point to text that outlives
// the list, as the string literals in main do.
struct Measure {
    const char* name;
    double page_ms;
    double bare_ms;
    double redraw_ms;  // a repaint of the same rows, without an apply
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    fs::path dir = fs::temp_directory_path() / ("moravel-bench-filter-" + std::to_string(getpid()));
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    ensure_runtime_storage(runtime_paths());
    // The machine's own store, reached through its local server.
    bench::RuntimeStoreServer local_server;

    gui::TechPackModule* module = nullptr;
    AppStart start;
    start.current_user = {{"email", "bench@example.com"}, {"display_name", "Bench"}, {"role", "admin"}};
    // The factory gives ownership of the module to its caller and keeps a raw pointer for the
    // bench. That pointer is null until the factory has run and must not be used once the
    // application is reset.
    start.modules = {[&module](MoravelApp& app) -> std::unique_ptr<gui::ShellModule> {
        auto made = std::make_unique<gui::TechPackModule>(app);
        module = made.get();
        return made;
    }};
    auto app = std::make_unique<MoravelApp>(std::move(start));
    app->main_window()->resize(1500, 900);
    app->main_window()->show();
    QApplication::processEvents();
    app->main_window()->switch_module("tech_pack");
    // The synthetic rows take the place of a load.
    for (int i = 0; i < 20; ++i) {
        // Twenty passes with a 10 ms sleep give the page at least 200 ms to handle what the switch
        // set going, before the synthetic rows are applied.
        QApplication::processEvents();
        QThread::msleep(10);
    }
    module->apply_load_result(synthetic_load(), true);
    QApplication::processEvents();

    // The floor: texts and keys computed once, as a page that caches them would.
    std::vector<std::string> all_texts, style_texts;
    std::vector<std::string> created;
    // Taken from the module's own rows, so the bare loops work on exactly the data the page has.
    // The lower-casing and the JSON dump happen here, outside every timing.
    for (const auto& row : module->rows()) {
        all_texts.push_back(to_lower_ascii(row.fields.dump()));
        style_texts.push_back(to_lower_ascii(row.fields["style_code"].get<std::string>()));
        created.push_back(row.fields["created_at"].get<std::string>());
    }
    // Returns the positions of the texts that contain the query. The texts are already lower case,
    // so the query must be given in lower case as well.
    auto bare_filter = [&](const std::vector<std::string>& texts, const std::string& query) {
        std::vector<std::size_t> kept;
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (texts[i].find(query) != std::string::npos) kept.push_back(i);
        return kept;
    };
    // Reads nanoseconds and divides, because whole milliseconds would round the short bare loops
    // down to nothing.
    auto time_ms = [](auto&& fn) {
        QElapsedTimer timer;
        timer.start();
        fn();
        return timer.nsecsElapsed() / 1e6;
    };
    double redraw = 0;
    // Times a change together with the paint that shows it. repaint() paints at once, whereas
    // update() would only queue the paint and leave it outside the timing. A second repaint with
    // nothing changed then gives the pure paint cost in `redraw`, which the next call overwrites.
    auto page = [&](auto&& set_up) {
        double took = time_ms([&] {
            set_up();
            module->table()->viewport()->repaint();
        });
        redraw = time_ms([&] { module->table()->viewport()->repaint(); });
        return took;
    };
    // Sets the field, the query and both dates on each call. The empty defaults therefore clear a
    // range left by an earlier commit, and no measurement inherits the filter of the one before
    // it.
    auto commit = [&](const char* field, const char* query, const char* from = "", const char* to = "") {
        module->bar()->values().filter_field = field;
        module->search_entry()->setText(query);
        module->from_entry()->setText(from);
        module->to_entry()->setText(to);
        module->commit_search();
    };

    std::vector<Measure> measures;
    double worst = 0;
    for (int round = 0; round < 2; ++round) {
        // Clearing the list at the start of each round means that only the second round is
        // reported; the first one serves as a warm-up.
        measures.clear();
        double all_ms = page([&] { commit("__all__", "st1001"); });
        double all_bare = time_ms([&] { bare_filter(all_texts, "st1001"); });
        measures.push_back({"all-fields query", all_ms, all_bare, redraw});
        // The query "st1002" matches ST100200 to ST100299 in the style texts, 100 of the 5,000
        // rows.
        double style_ms = page([&] { commit("style_code", "st1002"); });
        // Copied at once, since the next page() call replaces `redraw`.
        const double style_redraw = redraw;
        double style_bare = time_ms([&] { bare_filter(style_texts, "st1002"); });
        measures.push_back({"style query", style_ms, style_bare, style_redraw});
        // March to May keeps the rows where n % 9 is 2, 3 or 4, which makes 1,668 of 5,000.
        double range_ms = page([&] { commit("created_at", "", "1-Mar-2025", "31-May-2025"); });
        const double range_redraw = redraw;
        // Dates in year-month-day order compare correctly as plain text. The upper bound ends in "
        // 99" because "2025-05-31 10:00:00" is greater than the bare "2025-05-31" and would
        // otherwise be left out.
        double range_bare = time_ms([&] {
            std::vector<std::size_t> kept;
            for (std::size_t i = 0; i < created.size(); ++i)
                if (created[i] >= "2025-03-01" && created[i] <= "2025-05-31 99") kept.push_back(i);
        });
        measures.push_back({"date range", range_ms, range_bare, range_redraw});
        // Removes the query and the range outside any timing, so both sorts run over all rows and
        // the cost of the reset is not charged to them.
        commit("__all__", "");
        double text_sort = page([&] {
            module->bar()->values().sort_key = "style_code";
            module->apply_filter();
        });
        const double text_redraw = redraw;
        double date_sort = page([&] {
            module->bar()->values().sort_key = "created_at";
            module->apply_filter();
        });
        // Sorts positions and not the rows themselves, with equal times staying in row order. This
        // one figure is the baseline for both page sorts.
        double bare_sort = time_ms([&] {
            std::vector<std::size_t> order(created.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return created[a] < created[b]; });
        });
        measures.push_back({"sort by text", text_sort, bare_sort, text_redraw});
        // `redraw` can be used directly here, since the date sort was the last page() call.
        measures.push_back({"sort by date", date_sort, bare_sort, redraw});
    }
    std::printf("tech_pack_filter: %zu rows on the real page (offscreen)\n", module->rows().size());
    for (const Measure& m : measures) {
        // The worst value comes from the reported round only, and it includes the paint as well as
        // the apply.
        worst = std::max(worst, m.page_ms);
        // Two ratios are printed, one against the bare loop alone and one against the loop plus a
        // repaint. The bound of 0.001 ms prevents a division by zero.
        std::printf("  %-18s apply+redraw %7.2f ms, bare %6.3f ms, ratio %.1f; bare+redraw %6.2f ms, ratio %.2f\n",
                    m.name, m.page_ms, m.bare_ms, m.page_ms / std::max(m.bare_ms, 0.001), m.bare_ms + m.redraw_ms,
                    m.page_ms / std::max(m.bare_ms + m.redraw_ms, 0.001));
    }
    std::printf("  slowest apply %.1f ms (target: none over 50 ms)\n", worst);
    // Destroys the module along with the application, so the row count had to be printed earlier.
    app.reset();
    fs::remove_all(dir);
    return 0;
}
