// Building the tech-pack list rows of 5,000 styles (with BOM, POM and
// previews) from 20,000 order versions (half approved) and 5,000 samples read
// from a SQLite store, against a bare loop over the same records that parses
// each order's reader JSON once, maps its styles and joins one text per style.
#include "data/context.h"
#include "data/order_gateways.h"
#include "data/samples/sample_store.h"
#include "data/tech_pack_source.h"
#include "domain/techpack/module_load.h"
#include "data/techpack/module_load.h"
#include "net/server_api.h"
#include "store/purchase_orders.h"
#include "store/samples.h"
#include "store/schema.h"
#include "store/tech_packs.h"
#include "bench_helpers.h"
#include "bench_server.h"
#include "throwaway_postgres.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;
namespace tp = moravel::domain::techpack;

namespace {

// With 20,000 versions in groups of four there are 5,000 POs of five styles, or 25,000 style slots
// over 5,000 styles. Each style therefore sits in five POs and, with four versions each, in 20
// order lines. Changing one of these counts shifts that density and the cost per style.
constexpr int STYLES = 5000;
constexpr int ORDERS = 20000;
constexpr int SAMPLES = 5000;
constexpr int ROUNDS = 5;

// Library, orders and samples all take their codes from here, which is what lets them join on the
// style. The offset keeps codes the same width: 7 gives ST100007.
std::string style_of(int n) { return "ST" + std::to_string(100000 + n); }

// The record depends on n alone, so repeated runs store the same library.
Record tech_pack(int n) {
    Record record = {{"style_code", style_of(n)},
                     {"style_name", "Woven shirt " + std::to_string(n)},
                     {"season", "FW25"},
                     {"image_path", "/data/images/st" + std::to_string(n) + ".png"},
                     {"preview_images", {"/p/" + std::to_string(n) + "_1.png", "/p/" + std::to_string(n) + "_2.png"}},
                     {"source_files", {"/data/pdf/st" + std::to_string(n) + ".pdf"}},
                     {"created_at", "2025-06-01 10:00:00"}};
    record["overview_data"] = {{"season", "FW25"},
                               {"colors", Json::array({{{"color_name", "NAVY 19-4024 TCX"}, {"colorway", "NAVY"}}})},
                               {"treatments", {"Wash"}},
                               {"size_ranges", {"MISSY_S-XL"}}};
    Json bom = Json::array();
    // Four sections of five items give 20 BOM items per style, 100,000 over the whole library.
    for (const char* section : {"MATERIAL", "TRIM", "LABELS", "ARTWORK"}) {
        Json items = Json::array();
        for (int i = 0; i < 5; ++i)
            items.push_back({{"component", "Shell"}, {"article_ref", "JERSEY NAVY 19-4024 TCX"},
                             {"composition", "60% Cotton/40% Polyester"}, {"description", "Body fabric"},
                             {"position", "Body"}, {"thumbnail_path", ""}});
        bom.push_back({{"section", section}, {"colorways", {"NAVY"}}, {"items", items}});
    }
    record["bom_data"] = bom;
    Json rows = Json::array();
    for (int i = 0; i < 12; ++i)
        rows.push_back({{"pom", "POM" + std::to_string(i)}, {"description", "Chest width"}, {"tolerance", "0.5"}});
    record["pom_data"] = Json::array({{{"size_headers", {"XS", "S", "M", "L", "XL", "XXL"}}, {"table_rows", rows}}});
    return record;
}

// Versions 0 to 3 all become PO 100000 with the same five styles. The modulo wraps the styles, so
// PO 100000 and PO 101000 carry the same five.
Record order(int n) {
    // Four versions per PO of five styles; every second version approved.
    const int po = n / 4;
    Json items = Json::array();
    for (int i = 0; i < 5; ++i)
        items.push_back({{"mfg_style", style_of((po * 5 + i) % STYLES)}, {"size_desc", "M"}, {"pack_qty", "1"},
                         {"upc", std::to_string(n * 10 + i)}});
    // The date fields build on single digits, so the literal zero before them stays valid: days
    // run 1 to 4 and months 1 to 9. The four versions of a PO differ in po_date, and the odd two
    // of them are approved.
    return {{"po_number", std::to_string(100000 + po)},
            {"po_date", "01/0" + std::to_string(1 + n % 4) + "/2025"},
            {"ship_date", "2025-0" + std::to_string(1 + n % 9) + "-15"},
            {"simple_domestic_pt", "RE-" + std::to_string(n)},
            {"status", n % 2 ? "approved" : "draft"},
            {"source_pdf", "po" + std::to_string(n) + ".pdf"},
            {"items", items}};
}

using Clock = std::chrono::steady_clock;
using bench::time_ms;

// The time this thread ran, which a busy shared machine does not stretch.
double thread_cpu_ms() {
    timespec now{};
    // This clock counts only the calling thread, so work a timed function passes to another thread
    // or to the server does not show up. Seconds and nanoseconds are joined into milliseconds: 2 s
    // and 500,000,000 ns give 2500.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}
// The function has to do its work on the calling thread to be counted, and its return value is
// dropped.
template <class Fn>
double cpu_ms(Fn&& fn) {
    const double start = thread_cpu_ms();
    fn();
    return thread_cpu_ms() - start;
}

}  // namespace

int main() {
    // Cleared before the first store call, so that a database URL inherited from the shell is not
    // there for the code that fills and reads this bench's own file.
    unsetenv("ORLAN_ERP_DATABASE_URL");
    unsetenv("DATABASE_URL");
    // The store on a memory file system when there is one: the fill commits
    // each order version on its own, and a disk sync per commit made it run
    // for many minutes. The timed reads and build do not depend on it.
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    // The process id keeps two runs at the same time out of each other's folder.
    fs::path dir = base / ("moravel-bench-rows-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path db = dir / "moravel.sqlite3";
    // The tables must exist before the first save, so both schema steps run in one transaction
    // ahead of the fill.
    store::with_transaction(db, [](store::Connection& conn) {
        store::create_schema(conn);
        store::ensure_tech_pack_storage_migrated(conn);
    });
    Json library = Json::array();
    for (int n = 0; n < STYLES; ++n) library.push_back(tech_pack(n));
    store::save_tech_pack_records(db, library);
    auto fill_start = Clock::now();
    for (int n = 0; n < ORDERS; ++n) {
        Record record = order(n);
        store::save_purchase_order(db, record);
    }
    std::printf("  (fill of %d order versions: %.1f s)\n", ORDERS,
                std::chrono::duration<double>(Clock::now() - fill_start).count());
    // One sample per style, because the two counts are equal. The style is not wrapped here: a
    // SAMPLES above STYLES would name styles the library does not have and raise the bare loop's
    // count.
    Json samples = Json::array();
    for (int n = 0; n < SAMPLES; ++n)
        samples.push_back({{"style", style_of(n)}, {"sample_type", n % 2 ? "FIT 1" : "PP"},
                           {"created_at", "2025-02-0" + std::to_string(1 + n % 9)}});
    store::save_sample_records(db, samples);

    // The records as read, through the local server over the same store.
    server::MoravelServer server(bench::bench_server_options(dir, db));
    // The port is known only once the server runs, and the context needs it in its settings. The
    // server must stay up through the rounds, since the whole load reads through the same context.
    const int port = server.start_background();
    net::set_session_token(bench::seed_session(db));
    data::DataContext ctx(db, bench::bench_online_settings(port));
    tp::Records orders = data::fetch_order_records_from_source(ctx);
    tp::Records sample_records = data::samples::SampleStore::read_records(ctx);
    std::vector<tp::RecordPtr> records;
    // Each row is moved into a shared const record, so filling the sources for a round copies
    // pointers instead of whole documents.
    for (Record& r : data::load_tech_pack_library_from_source(ctx).rows)
        records.push_back(std::make_shared<const Record>(std::move(r)));

    // Starting far above a real time lets the first round replace each value; later rounds can
    // only lower it.
    double build_ms = 1e18, bare_ms = 1e18, load_ms = 1e18, build_cpu = 1e18, bare_cpu = 1e18;
    std::size_t built = 0, bare = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        // The load hands its records over to the build; the copies made here
        // for the next round, and the freeing of the built rows that the page
        // keeps, stay out of the time.
        tp::PoMappingSources po{orders, {}, {}};
        tp::TechPackRowSources sources;
        sources.library = records;
        sources.sample_records = sample_records;
        // Declared outside the timed lambda so that the built rows live until the round ends and
        // are freed after the clock stops.
        tp::TechPackRowsBuild result;
        double cpu = 0;
        // Wall and CPU time come from the same run, but their minima are kept apart and may stem
        // from different rounds.
        build_ms = std::min(build_ms, time_ms([&] {
            cpu = cpu_ms([&] {
                // Mapping and order rows both read the versions held in po, so the mapping has to
                // come before anything that would use them up. The links are then moved into the
                // build and are not to be read afterwards.
                tp::PoLinkMap links = tp::build_tech_pack_po_mapping(po);
                sources.order_rows = tp::order_rows_of_versions(po.order_records);
                result = tp::build_tech_pack_rows(sources, std::move(links));
            });
        }));
        build_cpu = std::min(build_cpu, cpu);
        built = result.rows.size();
        // The comparison loop does the least work that still touches the same records: one parse
        // per version and one joined text per style.
        bare_ms = std::min(bare_ms, time_ms([&] {
            cpu = cpu_ms([&] {
                std::map<std::string, std::string> text_of;
                for (const Record& row : orders) {
                    Record raw = parse_record_json(row.value("raw_json", std::string()));
                    if (!raw.contains("items")) continue;
                    for (const Json& item : raw["items"]) {
                        std::string& text = text_of[item.value("mfg_style", std::string())];
                        // The separator goes in only once text is there, so none leads. PO numbers
                        // are not deduplicated: with all its versions read, ST100000 collects
                        // 100000, 101000 and so on up to 104000, four times each, 20 numbers in
                        // all.
                        if (!text.empty()) text += ", ";
                        text += row.value("po_number", std::string());
                    }
                }
                // Appending an empty string changes no text, but the lookup creates the entry.
                // Styles without an order are thereby counted too, and the size below covers
                // orders, library and samples together.
                for (const auto& record : records) text_of[record->value("style_code", std::string())] += "";
                for (const Record& sample : sample_records) text_of[sample.value("style", std::string())] += "";
                bare = text_of.size();
            });
        }));
        bare_cpu = std::min(bare_cpu, cpu);
        // Only wall time is taken here, as the reads wait on the server, whose work this thread's
        // CPU clock would miss.
        load_ms = std::min(load_ms, time_ms([&] {
            data::techpack::TechPackLoadInputs inputs;
            inputs.ctx = &ctx;
            data::techpack::load_tech_pack_module_data(inputs);
        }));
    }
    std::printf("tech_pack_rows: %zu rows (%zu styles in the bare loop), %zu order versions, %zu samples\n", built,
                bare, orders.size(), sample_records.size());
    std::printf("  build %.1f ms, bare loop %.1f ms, ratio %.2f (target <= 3)\n", build_ms, bare_ms,
                build_ms / bare_ms);
    std::printf("  in thread CPU time: build %.1f ms, bare loop %.1f ms, ratio %.2f\n", build_cpu, bare_cpu,
                build_cpu / bare_cpu);
    std::printf("  whole worker load (reads and build) %.1f ms\n", load_ms);
    // The server is stopped before the folder is removed, because its database lies in there.
    server.stop();
    fs::remove_all(dir);
    return 0;
}
