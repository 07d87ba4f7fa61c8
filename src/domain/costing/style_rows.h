#pragma once
// Costing style rows: the items of every costing import grouped into one row
// per collection, season and style, with summaries of their fields; the
// colour labels of an import's items; and the rows' seasons kept in line with
// the tech-pack data.
#include "core/record.h"
#include "domain/costing/costing_list.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace moravel::domain::costing {

using Records = std::vector<Record>;

// The n-th item of a style within the list gets "Color {n}"; changes the items.
void assign_color_labels(Records& items);
// The labels of one list's items, handed out in turn.
class ColorLabels {
public:
    std::string next(const Json& item);
    // The number in the label next() would give.
    std::uint32_t next_number(const Json& item);

private:
    std::unordered_map<std::string, int> counts_;  // by the style code's display form
};

// ["collection", "season", "style"], each trimmed.
Json normalize_costing_group_key(const Json& collection, const Json& season, const Json& style_code);

// The distinct display values of the fields over the items (per item the first
// field that shows something new), joined by line breaks; "-" when none.
std::string summarize_costing_variant_fields(const Json& variants, const std::vector<std::string_view>& keys);
std::string summarize_costing_variant_value(const Json& variants, std::string_view key);

struct CostingGroupLookups {
    std::set<std::string> active_prefixes;
    // The latest editor of a costing style ("-" when none).
    std::function<std::string(const std::string& style_code)> latest_user_of;
    // The tech-pack season display of a style, "" when none is known.
    std::function<std::string(const std::string& style_code)> tech_pack_season_of;
};
Records group_costing_items(const Records& items, const CostingGroupLookups& lookups);
// The same over items the rows may keep: each moves into its row's variants.
// `item_rows`, when given, gets each item's row, in the items' order.
Records group_costing_items(Records&& items, const CostingGroupLookups& lookups,
                            std::vector<std::uint32_t>* item_rows = nullptr);
// A row's own fields (without "variants") and its items' places in the list grouped.
struct GroupedItems {
    Record fields;
    std::vector<std::uint32_t> members;
};
// The same over items the rows refer to, each shown with its label.
std::vector<GroupedItems> group_costing_variants(const std::vector<CostingVariant>& items,
                                                 const CostingGroupLookups& lookups,
                                                 std::vector<std::uint32_t>* item_rows = nullptr);
// The text that tells an item's group key apart from any other, as grouping
// reads it; rows carry the key itself (costing_group_key_text of it).
std::string costing_item_group_key_text(const Json& item);
std::string costing_group_key_text(const Json& group_key);

// Each row keeps its imported season in `source_season` and shows the style's
// tech-pack season when one is known. True when any row changed.
bool sync_costing_item_seasons_from_tech_pack(
    Records& costing_items, const std::function<std::string(const std::string& style_code)>& tech_pack_season_of);

}  // namespace moravel::domain::costing
