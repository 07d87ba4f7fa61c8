#pragma once
// The costing module's load, run on a worker: the stored imports read once,
// grouped into style rows with the registry's buyer, the latest editors and
// the tech-pack seasons from maps built once, and compared with the rows on
// screen. It changes no application state; the page swaps the lists.
#include "core/record.h"
#include "domain/costing/costing_list.h"

#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace moravel::domain::costing {

using CostingText = std::function<std::string(std::string_view key, long long count)>;
// Style code (style-code form) -> tech-pack season display.
using StyleSeasons = std::map<std::string, std::string, std::less<>>;

// The merged data set and the style rows of a list of imports. Every item is
// held once, where it was read, and its row refers to it: the data set keeps
// its own fields, and its item list is each item's row, in list order
// (costing_data_with_items makes the whole map where it is written out).
struct CostingSnapshot {
    Json costing_data;  // null without imports; without "items"
    std::vector<StyleRowPtr> items;
    std::vector<std::uint32_t> item_rows;
};
// The merged data set with its items in list order.
Json costing_data_with_items(const CostingSnapshot& snapshot);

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
// The same over imports the rows may keep: they refer to its items.
CostingSnapshot build_costing_snapshot(std::shared_ptr<const Records> imports, const CostingSnapshotInputs& inputs);
// Value by value.
bool costing_snapshots_equal(const CostingSnapshot& a, const CostingSnapshot& b);

// The rows' seasons brought in line with the tech-pack seasons; none when nothing changed.
std::optional<std::vector<StyleRowPtr>> sync_costing_row_seasons(const std::vector<StyleRowPtr>& rows,
                                                                 const StyleSeasons& seasons);

struct CostingLoad {
    std::shared_ptr<const Records> imports;  // the rows refer to their items
    CostingSnapshot snapshot;
};

// One read of the costing imports made into rows, shared by the costing and
// tech-pack loads, which both need it when the program starts: an unforced
// load that starts while the other module's read runs waits for that read,
// and a read one module made is taken once by the other's next unforced
// load. Forced loads and any other load read again. Thread-safe.
class CostingReadShare {
public:
    enum class Reader { Costing, TechPack };
    using Made = std::shared_ptr<const CostingLoad>;
    // Runs `make` unless `may_share` and the other module's read runs now or
    // left a read for this module; raises `make`'s failure.
    Made read(Reader who, bool may_share, const std::function<CostingLoad()>& make);
    // How many reads ran (tests).
    int reads() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable landed_;
    int running_ = 0;  // reads running now, by either module
    std::optional<Reader> runner_;  // the module of the read the other one may wait for
    std::uint64_t round_ = 0;       // counts that module's reads
    Made landed_made_;              // what its last read gave (none: it failed)
    Made left_;
    Reader left_by_ = Reader::Costing;
    int reads_ = 0;
};

// The "costing" cache entry: imports, refresh_tech_pack, costing_data, costing_items.
Record costing_cache_payload(const CostingLoad& load);
// The snapshot a cache entry holds, or none when it holds no item list.
std::optional<CostingSnapshot> costing_snapshot_from_cache_payload(const Record& payload);

}  // namespace moravel::domain::costing
