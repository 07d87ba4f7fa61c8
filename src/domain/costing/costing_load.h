#pragma once
// The costing module's load, run on a worker: the stored imports read once,
// grouped into style rows with the registry's buyer, the latest editors and
// the tech-pack seasons from maps built once, and compared with the rows on
// screen. It changes no application state; the page swaps the lists.
#include "core/record.h"
#include "data/context.h"
#include "domain/costing/costing_list.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace moravel::domain::costing {

using CostingText = std::function<std::string(std::string_view key, long long count)>;
// Style code (style-code form) -> tech-pack season display.
using StyleSeasons = std::map<std::string, std::string, std::less<>>;

// The merged data set and the style rows of a list of imports.
struct CostingSnapshot {
    Json costing_data;  // null without imports
    std::vector<StyleRowPtr> items;
};

struct CostingSnapshotInputs {
    std::set<std::string> active_prefixes;
    Record latest_users = Record::object();  // the stored latest-editor map
    StyleSeasons seasons;
    CostingText text;  // "costing_all_sources" with the count
};

// The latest-editor key of a costing style: scope "costing", the style in style-code form.
std::string costing_latest_user_key(const Json& style_code);

// Labels the items of imports without any colour label (per import), then groups them.
CostingSnapshot build_costing_snapshot(const Records& imports, const CostingSnapshotInputs& inputs);
// Value by value.
bool costing_snapshots_equal(const CostingSnapshot& a, const CostingSnapshot& b);

// The rows' seasons brought in line with the tech-pack seasons; none when nothing changed.
std::optional<std::vector<StyleRowPtr>> sync_costing_row_seasons(const std::vector<StyleRowPtr>& rows,
                                                                 const StyleSeasons& seasons);

struct CostingLoad {
    Records imports;
    CostingSnapshot snapshot;
};
// Reads the imports, the registry and the latest editors (an editor map that
// cannot be read shows no editors) and builds the snapshot. Raises the
// imports' read failure.
CostingLoad load_costing_module_data(const data::DataContext& ctx, const StyleSeasons& seasons,
                                     const CostingText& text);

// The "costing" cache entry: imports, refresh_tech_pack, costing_data, costing_items.
Record costing_cache_payload(const CostingLoad& load);
// The snapshot a cache entry holds, or none when it holds no item list.
std::optional<CostingSnapshot> costing_snapshot_from_cache_payload(const Record& payload);

}  // namespace moravel::domain::costing
