// The BOM page's rules against bare floors in the same run:
//   the consumption rule for the styles one item save touches vs the full run,
//   over a library of 5,000 tech packs (the rule's work; both write the same records);
//   the "All" filter and the sort over 20,000 rows vs a loop over precomputed
//   lower-case texts and std::stable_sort.
#include "core/style_code.h"
#include "domain/bom/consumption_rule.h"
#include "domain/bom/list_view.h"
#include "domain/bom/record.h"
#include "bench_helpers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace moravel;
using namespace moravel::domain::bom;

namespace {

using bench::time_ms;

std::string style_of(int s) { return "ST" + std::to_string(10000 + s); }

Record item(int s, int n, const char* status) {
    std::string style = style_of(s);
    return *normalize_bom_item_payload(Json{{"item_id", style + "-I" + std::to_string(n)},
                                            {"item_code", style + "-TRM-" + std::to_string(100 + n)},
                                            {"item_name", "Trim " + std::to_string(n % 7)},
                                            {"style_code", style},
                                            {"bom_version", "TP"},
                                            {"item_type", n % 3 ? "Trims" : "Fabric"},
                                            {"section", n % 3 ? "TRIM" : "MATERIAL"},
                                            {"description", "Description of item " + std::to_string(n)},
                                            {"composition", "100% cotton"},
                                            {"qty_per_garment", "2"},
                                            {"uom", "EA"},
                                            {"status", status},
                                            {"created_at", "2025-01-" + std::to_string(10 + n % 18) + " 08:00:00"}});
}

}  // namespace

int main() {
    // ---- the consumption rule
    constexpr int STYLES = 5000, ITEMS = 30;
    std::vector<Record> items;
    std::vector<Record> library;
    for (int s = 0; s < STYLES; ++s) {
        Json lines = Json::array();
        for (int n = 0; n < ITEMS; ++n) {
            items.push_back(item(s, n, n % 2 ? "approved" : "draft"));
            if (n % 2) lines.push_back(Json{{"line_id", style_of(s) + "-L" + std::to_string(n)},
                                            {"bom_item_id", style_of(s) + "-I" + std::to_string(n)},
                                            {"uom", "EA"}, {"consumption", "2"}});
        }
        library.push_back(Record{{"style_code", style_of(s)},
                                 {"consumption_versions", Json::array({Json{{"version_type", "booking"}, {"lines", lines}}})}});
    }
    ConsumptionLinkIndex links(library);
    auto rule_over = [&](const std::set<std::string>* only) {
        BomApprovalIndex index(items);
        int changed = 0;
        for (const auto& record : library) {
            std::string style = normalize_style_identifier(record.value("style_code", Json()));
            if (only && !only->contains(style)) continue;
            changed += apply_bom_consumption_rule(record, index, false).change_count > 0;
        }
        return changed;
    };
    double full = 1e300, partial = 1e300;
    for (int round = 0; round < 3; ++round) {
        full = std::min(full, time_ms([&] { rule_over(nullptr); }));
        partial = std::min(partial, time_ms([&] {
            Record saved = items[17];
            saved["status"] = "approved";
            auto styles = links.styles_touched_by({saved});
            rule_over(&styles);
        }));
    }
    std::printf("consumption rule, 5,000 tech packs: full %.1f ms, after one save %.1f ms (%.2f %%, target <= 5 %%)\n",
                full, partial, 100.0 * partial / full);

    // ---- filter and sort over 20,000 rows
    std::vector<Record> rows(items.begin(), items.begin() + 20000);
    ListIndex index(bom_list_index_reader(rows));
    index.reset(rows.size());
    const std::vector<ListFilter> filters = {ListFilter{"__all__", "item 1", "", ""}};
    const ListSort sort{"item_name", "asc"};
    index.apply(filters, sort);  // the texts and keys are read once per row
    std::vector<std::string> texts;
    std::vector<std::string> keys;
    for (const auto& row : rows) {
        std::string text;
        for (const auto& field : BOM_SEARCH_FIELDS()) text += bom_cell_text(row, field) + " ";
        texts.push_back(to_lower_text(text));
        keys.push_back(to_lower_text(record_text(row, "item_name")));
    }
    double page = 1e300, bare = 1e300;
    for (int round = 0; round < 5; ++round) {
        page = std::min(page, time_ms([&] { index.apply(filters, sort); }));
        bare = std::min(bare, time_ms([&] {
            std::vector<std::size_t> shown;
            for (std::size_t i = 0; i < texts.size(); ++i)
                if (texts[i].find("item 1") != std::string::npos) shown.push_back(i);
            std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        }));
    }
    std::printf("All filter and sort, 20,000 rows: page %.1f ms, bare %.1f ms (%.2fx, target <= 3, each < 50 ms)\n", page,
                bare, page / bare);
    return 0;
}
