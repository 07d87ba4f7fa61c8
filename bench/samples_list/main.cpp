// The Samples list against bare floors in the same run, on SQLite and (with
// MORAVEL_TEST_PG_URL or ORLAN_ERP_DATABASE_URL) PostgreSQL, with the real
// server: 20,000 samples (two to six item lines, sewers, a full checklist),
// 5,000 order versions and 3,000 tech packs.
//   the module load (read, normalise, enrich, index texts) vs the stored rows
//   listed by the store, sent as JSON text and parsed, plus a bare loop adding
//   the six display fields from prebuilt maps and lower-casing the 35 searched
//   fields; the longest event-loop stall while the rows are applied;
//   the "All" filter and the sort by Deadline vs a loop over precomputed
//   lower-case texts and std::stable_sort over precomputed dates;
//   scrolling while 2,000 pictures decode: the longest stall.
#include "core/display.h"
#include "core/fileutil.h"
#include "core/paths.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/common/collections.h"
#include "domain/samples/list_rules.h"
#include "domain/samples/records.h"
#include "gui/samples/samples_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/data_table.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/init_db.h"
#include "store/purchase_orders.h"
#include "store/samples.h"
#include "store/tech_packs.h"
#include "bench_app.h"
#include "bench_helpers.h"
#include "bench_server.h"
#include "throwaway_postgres.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace moravel;
namespace fs = std::filesystem;
namespace ds = moravel::domain::samples;

namespace {

// PICTURES must not exceed SAMPLES, since the first samples are the ones with a picture. With
// 3,000 styles for 20,000 samples, each main style is shared by six or seven of them.
constexpr int SAMPLES = 20000;
constexpr int ORDERS = 5000;
constexpr int TECH_PACKS = 3000;
constexpr int PICTURES = 2000;

// Wraps around the tech packs, so any non-negative n names a style that has one: 3001 gives
// SMP10001, the same as 1.
std::string style_of(int n) { return "SMP" + std::to_string(10000 + n % TECH_PACKS); }

// Gives year and month as six digits. Five months back from March 2026 makes the month -2, which
// the loop turns into 10 of the year before, so "202510". Being a loop, it also copes with more
// than twelve months.
std::string month_back(const CalendarDate& today, int back) {
    int year = today.year, month = today.month - back;
    while (month < 1) {
        month += 12;
        --year;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d", year, month);
    return text;
}

// Everything but the month of the request number follows from n. Samples from number 2000 on lie
// one to eleven months back, so this month holds just the ones with pictures.
Record sample(int n, const CalendarDate& today, const fs::path& pictures) {
    // The first PICTURES samples are this month's and have a picture each.
    const int month = n < PICTURES ? 0 : 1 + n % 11;
    char request[32];
    std::snprintf(request, sizeof request, "%s-%05d", month_back(today, month).c_str(), n);
    const int lines = 2 + n % 5;
    std::string styles, colors, sizes, quantities;
    // Builds four texts in step: line l of the styles, colours, sizes and quantities describes the
    // same item. The separator goes before each line except the first, so no text ends in an empty
    // line.
    for (int l = 0; l < lines; ++l) {
        const char* sep = l ? "\n" : "";
        styles += sep + style_of(n + l);
        // The separator is wrapped in std::string because both operands would otherwise be
        // character pointers, which cannot be added.
        colors += std::string(sep) + (l % 2 ? "NAVY" : "WHITE");
        sizes += std::string(sep) + (l % 3 ? "M" : "L");
        quantities += std::string(sep) + std::to_string(1 + l) + (l % 2 ? " set" : " pcs");
    }
    // One entry for each row the checklist rules know, stored in the record as JSON text rather
    // than as an object.
    Json checklist = Json::object();
    for (const auto& row : ds::sample_checklist_rows())
        checklist[row.key] = Json{{"checked", n % 2 == 0}, {"comment", n % 3 ? "" : "ok"}};
    // The sewers appear twice, as readable text and as JSON, and both must name the same people
    // and quantities. The deadline has no leading zeros: n = 13 gives 2026-2-14. Days stop at 28,
    // so the date exists in any month.
    Record record{{"record_id", "smp-" + std::to_string(n)},
                  {"request_number", request},
                  {"style", style_of(n)},
                  {"style_code", style_of(n)},
                  {"description", "Woven shirt sample " + std::to_string(n)},
                  {"mr_pic", n % 2 ? "Lan" : "Hoa"},
                  {"pattern_pic", "Minh"},
                  {"sewer_pic", "Anh: 2\nBinh: 3"},
                  {"sewer_assignments", R"([{"sewer":"Anh","quantity":"2"},{"sewer":"Binh","quantity":"3"}])"},
                  {"ie_pic", "Tuan"},
                  {"deadline", "2026-" + std::to_string(1 + n % 12) + "-" + std::to_string(1 + n % 28)},
                  {"material_date", "2026-01-05"},
                  {"sample_type", n % 2 ? "FIT 1" : "PP"},
                  {"color", colors},
                  {"size", sizes},
                  {"quantity", quantities},
                  {"sample_item_styles", styles},
                  {"material_checklist", checklist.dump()},
                  {"product_status", n % 7 ? "sewing" : "done"},
                  {"created_at", "2026-01-05 08:00:00"}};
    // The name must match the files that bench_backend draws before it saves the samples.
    if (n < PICTURES) record["image"] = (pictures / ("p" + std::to_string(n) + ".png")).string();
    return record;
}

// Styles come in threes: a multiple of three has no lead, and the next two point to it. For n = 7
// the lead is style 6, SMP10006. The floor's map of parents follows the same rule.
Record tech_pack(int n) {
    return Record{{"style_code", style_of(n)},
                  {"style_name", "Woven shirt " + std::to_string(n)},
                  {"season", "FW26"},
                  {"overview_data", {{"season", "FW26"}, {"lead_style_no", n % 3 ? style_of(n - n % 3) : ""}}},
                  {"created_at", "2026-01-01 10:00:00"}};
}

// Two neighbouring orders share a number, so 4 and 5 are both 200002, one a draft and one
// approved. Three items each over 5,000 orders walk through the 3,000 styles five times, so each
// style is found in five orders.
Record order(int n) {
    Json items = Json::array();
    for (int i = 0; i < 3; ++i)
        items.push_back({{"mfg_style", style_of(n * 3 + i)}, {"size_desc", "M"}, {"pack_qty", "1"},
                         {"upc", std::to_string(n * 10 + i)}});
    return {{"po_number", std::to_string(200000 + n / 2)},
            {"po_date", "01/0" + std::to_string(1 + n % 4) + "/2026"},
            {"ship_date", "2026-0" + std::to_string(1 + n % 9) + "-15"},
            {"simple_domestic_pt", "RE-" + std::to_string(n)},
            {"status", n % 2 ? "approved" : "draft"},
            {"source_pdf", "po" + std::to_string(n) + ".pdf"},
            {"items", items}};
}

bool wait_for(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    // Without a time limit, processEvents sleeps until an event comes. This timer wakes it every
    // few milliseconds, so that the condition and the timeout are looked at even when nothing else
    // happens.
    QTimer check;
    check.start(5);
    while (!done() && timer.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// Counts only the thread that calls it, so decoding and server work on other threads stay out.
// Readings can be compared only when taken on the same thread.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// The longest event-loop turn meanwhile, and the user-interface thread's own
// CPU time in its longest turn (on a loaded machine a turn's wall time also
// holds its waits for a core).
struct StallMeter {
    QElapsedTimer since;
    QTimer ticker;
    qint64 longest = 0;
    double cpu_at = thread_cpu_ms();
    double longest_cpu = 0;
    // A tick is due every 5 ms; a turn that blocks the loop for 80 ms delays the next tick, and
    // the gap between ticks shows it. The meter must be created on the user-interface thread, and
    // it cannot be moved, as the timer's callback holds its address.
    StallMeter() {
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [this] { note(); });
        // The clock starts before the ticker, because restart() in note() needs a clock that is
        // already running.
        since.start();
        ticker.start();
    }
    void note() {
        // restart() reads and resets in one step, so no time is lost between two gaps. The longest
        // gap and the most CPU time are kept separately and may come from different turns.
        const qint64 gap = since.restart();
        const double cpu = thread_cpu_ms();
        longest_cpu = std::max(longest_cpu, cpu - cpu_at);
        cpu_at = cpu;
        longest = std::max(longest, gap);
    }
    // Takes a last reading first: a turn that blocked right up to this call has had no tick after
    // it and would otherwise be missed. longest_cpu may be read once this has returned.
    qint64 stop() {
        note();
        ticker.stop();
        return longest;
    }
};

// Fills the database directly, starts the server on it, then measures scrolling, reloading and
// filtering on the real page. The page is gone before the load's floor is timed. Load times keep
// the best of their rounds, while stalls keep the worst.
void bench_backend(const std::string& backend) {
    // On Linux /dev/shm lies in memory, which keeps disk speed out of the figures where it exists.
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path dir = base / ("bench_samples_list_" + std::to_string(::getpid())) / backend;
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));
    ensure_runtime_storage(runtime_paths());
    server::ServerOptions options = bench::bench_server_options(dir / "server", dir / "server" / "moravel.sqlite3");
    fs::create_directories(options.db_path.parent_path());
    store::init_db(options.db_path);
    const fs::path pictures = dir / "pictures";
    fs::create_directories(pictures);
    for (int n = 0; n < PICTURES; ++n) {
        QImage picture(320 + n % 50, 240, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(n % 360, 160, 200));
        picture.save(QString::fromStdString((pictures / ("p" + std::to_string(n) + ".png")).string()));
    }
    // Read once for all samples, so a run that passes midnight at the end of a month does not mix
    // two current months.
    const CalendarDate today = ds::local_today();
    Json library = Json::array();
    for (int n = 0; n < TECH_PACKS; ++n) library.push_back(tech_pack(n));
    store::save_tech_pack_records(options.db_path, library);
    for (int n = 0; n < ORDERS; ++n) {
        Record record = order(n);
        store::save_purchase_order(options.db_path, record);
    }
    Json samples = Json::array();
    for (int n = 0; n < SAMPLES; ++n) samples.push_back(sample(n, today, pictures));
    store::save_sample_records(options.db_path, samples);

    server::MoravelServer server(options);
    const int port = server.start_background();
    const std::string token = bench::seed_session(options.db_path);
    // The client's settings must be on disk before the app starts. The device id is the one the
    // session was seeded with, and the long timeout leaves room for loading the whole list in one
    // request.
    write_text_file(runtime_paths().server_settings_path,
                    Json{{"data_mode", "online"}, {"api_base_url", "http://127.0.0.1:" + std::to_string(port)},
                         {"device_id", bench::SEEDED_DEVICE_ID}, {"auto_check_updates", false},
                         {"request_timeout_seconds", 600}}
                        .dump());
    store::init_db(runtime_paths().db_path);
    net::set_session_token(token);

    // The times start huge because each round keeps the smaller value, and the stalls start at 0
    // because they keep the larger.
    double load_ms = 1e18, floor_ms = 1e18;
    qint64 apply_stall = 0, scroll_stall = 0;
    double apply_cpu = 0, scroll_cpu = 0;
    double filter_ms = 1e18, filter_floor_ms = 1e18;
    std::size_t shown = 0, rows = 0, pictures_made = 0;
    {
        auto app = bench::start_one_module_app<gui::SamplesModule>(token);
        gui::SamplesModule* module = app->module<gui::SamplesModule>();
        app->switch_module("samples");
        wait_for([&] { return app->module_data_loaded("samples") && !app->module_data_loading("samples"); }, 600000);
        // The scrolling while the pictures of this month's rows decode.
        {
            StallMeter meter;
            QScrollBar* bar = module->page()->table()->verticalScrollBar();
            // A few rows a step, so that every row of the month is drawn once.
            for (int step = 0; step <= 500; ++step) {
                // Multiplying before dividing keeps the steps even and makes the last one land
                // exactly on the maximum.
                bar->setValue(bar->maximum() * step / 500);
                QElapsedTimer pause;
                pause.start();
                while (pause.elapsed() < 10) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            }
            // Decoding goes on after the last step, so the meter runs until no job is left and the
            // late pictures count as well.
            wait_for([&] { return app->runner().job_count() == 0; }, 120000);
            scroll_stall = meter.stop();
            scroll_cpu = meter.longest_cpu;
            pictures_made = static_cast<std::size_t>(module->thumbnails_shown());
        }
        for (int round = 0; round < 3; ++round) {
            StallMeter meter;
            bool landed = false;
            QElapsedTimer timer;
            timer.start();
            // The callback marks the end of the reload, so the time covers the request, the work
            // on the rows and their arrival on the page.
            module->refresh_samples_module([&] { landed = true; });
            wait_for([&] { return landed; }, 600000);
            load_ms = std::min(load_ms, double(timer.nsecsElapsed()) / 1e6);
            apply_stall = std::max(apply_stall, meter.stop());
            apply_cpu = std::max(apply_cpu, meter.longest_cpu);
        }
        rows = module->page()->row_count();
        // The "All" filter and the sort by Deadline over every row.
        gui::ListPage* page = module->page();
        page->bar()->clear_filters();
        const std::vector<ListFilter> filters = {ListFilter{"__all__", "lan", "", ""}};
        const ListSort sort{"deadline", "asc"};
        // These calls work on the page's own index, not on a copy, so the count of shown rows
        // below is the result of the last one.
        ListIndex& index = const_cast<ListIndex&>(page->index());
        index.apply(filters, sort);  // the texts and keys are read once per row
        // Both lists run parallel to the page's rows: position r means the same row in each. They
        // are filled before the clock, so the floor pays only for searching and sorting.
        std::vector<std::string> texts;
        std::vector<LocalDateTime> dates;
        for (std::size_t r = 0; r < page->row_count(); ++r) {
            const Record& row = page->row_at(r);
            texts.push_back(module->list_row(row).dump());
            std::transform(texts.back().begin(), texts.back().end(), texts.back().begin(), ::tolower);
            // A missing or unreadable deadline becomes the earliest date, so it sorts to the front
            // instead of being left out.
            auto date = parse_date_filter_value(record_text(row, "deadline"));
            dates.push_back(date ? LocalDateTime::from_date(*date) : LocalDateTime::earliest());
        }
        for (int round = 0; round < 5; ++round) {
            filter_ms = std::min(filter_ms, bench::time_ms([&] { index.apply(filters, sort); }));
            filter_floor_ms = std::min(filter_floor_ms, bench::time_ms([&] {
                std::vector<std::size_t> kept;
                for (std::size_t i = 0; i < texts.size(); ++i)
                    if (texts[i].find("lan") != std::string::npos) kept.push_back(i);
                // Only row positions are moved, and rows with the same date keep their order in
                // the list.
                std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) { return dates[a] < dates[b]; });
            }));
        }
        // Read before the app is reset, because the index belongs to its page.
        shown = index.shown_count();
        app.reset();
    }
    // The floor: the stored rows listed, sent as text and parsed, then the six fields
    // added from prebuilt maps and the searched fields lower-cased.
    std::map<std::string, std::string> parents, seasons, ihds, plans;
    // Made outside the clock, with the same grouping in threes as tech_pack, so the timed loop
    // only has to look values up.
    for (int n = 0; n < TECH_PACKS; ++n) {
        parents[style_of(n)] = n % 3 ? style_of(n - n % 3) : "Lead";
        seasons[style_of(n)] = "FW26";
        ihds[style_of(n)] = "15-Mar-2026";
        plans[style_of(n)] = "4-Feb-2026";
    }
    for (int round = 0; round < 3; ++round)
        floor_ms = std::min(floor_ms, bench::time_ms([&] {
            // Turning the rows into text and parsing them again stands for the trip through the
            // server, without any network in between.
            const std::string text = Json(store::list_sample_records(options.db_path)).dump();
            Json parsed = Json::parse(text);
            std::size_t searched = 0;
            for (Json& row : parsed) {
                const std::string style = normalize_style_text(record_text(row, "style_code"));
                row["buyer"] = style.substr(0, 3) == "SMP" ? "Buyer" : "";
                // Looking up with [] gives an empty text for an unknown style instead of failing.
                row["parent_summary"] = parents[style];
                row["season"] = seasons[style];
                row["ihd"] = ihds[style];
                row["ex_fty_date_plan"] = plans[style];
                row["latest_user"] = "-";
                std::string all;
                for (const char* key : ds::SAMPLES_COLUMNS) all += display_value(row.value(key, Json())) + ' ';
                searched += fold_case(all).size();
            }
            // The sum is read after the loop, so the folding has a result in use and cannot be
            // optimised away.
            if (!searched) std::printf(" ");
        }));
    server.stop();
    std::printf("%s, %d samples (%zu loaded): module load %.0f ms vs floor %.0f ms (%.2fx, target <= 2.5); "
                "longest stall while applying %lld ms (target <= 50; the longest turn's own CPU time %.0f ms)\n",
                backend.c_str(), SAMPLES, rows, load_ms, floor_ms, load_ms / floor_ms, static_cast<long long>(apply_stall), apply_cpu);
    std::printf("%s: \"All\" filter and sort by Deadline %.1f ms (%zu shown) vs floor %.1f ms (%.2fx, target <= 3, each < 50 ms)\n",
                backend.c_str(), filter_ms, shown, filter_floor_ms, filter_ms / filter_floor_ms);
    std::printf("%s: scrolling while %zu pictures decode: longest stall %lld ms (target <= 100; own CPU time %.0f ms)\n",
                backend.c_str(), pictures_made, static_cast<long long>(scroll_stall), scroll_cpu);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    unsetenv("DATABASE_URL");
    // Stays alive through the loop, since the PostgreSQL round may run on the server it holds.
    std::unique_ptr<bench::ThrowawayPostgres> pg;
    const std::string pg_url = bench::bench_postgres_url(pg, "moravel_bench_samples_list_");
    for (const auto& backend : bench::bench_backends(pg_url)) {
        bench::use_bench_backend(backend, pg_url);
        bench_backend(backend);
    }
    // The figures are printed beside their targets and do not affect the exit status.
    return 0;
}
