// Grouping 20,000 costing items (worksheet rows and line-sheet items) of
// 5,000 styles into style rows with the buyer, the latest editors and the
// tech-pack seasons, and comparing the snapshot with the one on screen,
// against a bare loop that groups the items in a hash map and joins one text
// per field. The heap is set as the client sets it (keep_freed_heap_for_reuse).
#include "core/heap_reuse.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/costing/costing_load.h"
#include "data/costing/costing_load.h"
#include "data/costing/style_store.h"

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

using namespace moravel;
namespace costing = moravel::domain::costing;
using costing::Records;

namespace {

constexpr int STYLES = 5000;
constexpr int ITEMS = 20000;
constexpr int ROUNDS = 5;

std::string style_of(int n) { return "DKL" + std::to_string(100000 + n); }

Records make_imports() {
    Records imports;
    Record sheet{{"source_kind", "worksheet"}, {"source_pdf", "/data/ws.xlsx"}, {"items", Json::array()}};
    Record line{{"source_pdf", "/data/line.pdf"}, {"items", Json::array()}};
    for (int i = 0; i < ITEMS; ++i) {
        const int style = i % STYLES;
        Record item{{"collection", "DINK UP - Lady"}, {"season", "SP26"}, {"style_code", style_of(style)},
                    {"description", "Knit tee " + std::to_string(style)}, {"manf_color", i % 3 ? "NAVY" : "RED"},
                    {"total_units", std::to_string(120 + i % 7)}, {"min_qty", "6"}, {"size_range", "S-XL"},
                    {"item_retail", "$19.99"}, {"created_at", "2026-01-02 03:04:05"}, {"status", "draft"}};
        if (i % 2) {
            item["source_kind"] = "worksheet";
            item["mfg_style"] = style_of(style);
            item["source_row_number"] = i;
            sheet["items"].push_back(std::move(item));
        } else {
            item["image_path"] = "/data/crops/" + std::to_string(i) + ".png";
            line["items"].push_back(std::move(item));
        }
    }
    imports.push_back(std::move(line));
    imports.push_back(std::move(sheet));
    return imports;
}

// The thread's own processor time: on a shared machine the wall clock
// counts the turns other programs take.
double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double seconds_of(const std::function<void()>& run) {
    double best = 1e9;
    for (int round = 0; round < ROUNDS; ++round) {
        const double start = thread_seconds();
        run();
        best = std::min(best, thread_seconds() - start);
    }
    return best;
}

}  // namespace

int main() {
    keep_freed_heap_for_reuse();
    // Shared, as the load keeps them: the rows refer to their items.
    const auto shared_imports = std::make_shared<const Records>(make_imports());
    const Records& imports = *shared_imports;
    costing::CostingSnapshotInputs inputs;
    inputs.active_prefixes = {"DKL"};
    for (int n = 0; n < STYLES; n += 2) {
        inputs.latest_users[costing::costing_latest_user_key(style_of(n))] = Json{{"user_display_name", "Ann"}};
        inputs.seasons[style_of(n)] = "Spring-26";
    }
    const costing::CostingSnapshot on_screen = costing::build_costing_snapshot(shared_imports, inputs);

    std::size_t rows = 0;
    const double ours = seconds_of([&] {
        costing::CostingSnapshot fresh = costing::build_costing_snapshot(shared_imports, inputs);
        rows = fresh.items.size() + (costing::costing_snapshots_equal(fresh, on_screen) ? 0 : 1);
    });

    std::size_t bare_rows = 0;
    const double bare = seconds_of([&] {
        std::unordered_map<std::string, std::vector<const Json*>> groups;
        std::vector<std::string> order;
        for (const Record& import : imports)
            for (const Json& item : import["items"]) {
                std::string key = item["collection"].get<std::string>() + "|" + item["season"].get<std::string>() + "|" +
                                  normalize_style_identifier(item["style_code"]);
                auto [it, added] = groups.try_emplace(key);
                if (added) order.push_back(key);
                it->second.push_back(&item);
            }
        std::vector<std::string> texts;
        for (const auto& key : order)
            for (const char* field : {"description", "manf_color", "total_units", "min_qty", "size_range", "item_retail"}) {
                std::string joined;
                for (const Json* item : groups[key]) joined += item->value(field, std::string()) + "\n";
                texts.push_back(std::move(joined));
            }
        bare_rows = order.size() + texts.size() / 1000000;
    });
    std::printf("costing rows: %zu style rows (bare %zu), grouping and snapshot %.3f s, bare loop %.3f s (processor time), ratio %.2f (target 3)\n",
                rows, bare_rows, ours, bare, ours / bare);
    // What the load adds for the costing styles' store, on its worker: the
    // store's records of the rows by option.
    const auto listed = costing::expand_costing_items_by_option(on_screen.items, nullptr);
    std::size_t records = 0;
    const double store = seconds_of([&] { records = data::costing::costing_style_records(listed).size(); });
    std::printf("the store's records of %zu rows: %.3f s (processor time), %.2f of the grouping\n", records, store,
                store / ours);
    return 0;
}
