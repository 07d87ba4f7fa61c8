#pragma once
// The costing list without a window: its columns, sort and filter fields, the
// style rows expanded by costing-form option, the filters and the sort. Each
// shown row keeps its cell texts, filter texts and haystack, computed once
// when the rows are built, so that a filter or a sort never formats a row again.
#include "core/list_helpers.h"
#include "core/record.h"
#include "domain/costing/form_cache.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::costing {

// An item of a style row: a stored item, shown with "Color {label}" as its
// colour label when its import gave none (label 0: as stored).
struct CostingVariant {
    const Json* item = nullptr;
    std::uint32_t label = 0;
};

// A style row: its own fields, as a record without "variants", and its items,
// which it refers to where they were read instead of holding copies of them.
// A row read as a plain record has no items: record() gives it with them.
class StyleRow : public Record {
public:
    StyleRow() : Record(Record::object()) {}
    // A row kept as a record, its items under "variants".
    explicit StyleRow(Record row);
    // `fields` without "variants"; `owner` keeps the items alive.
    StyleRow(Record fields, std::vector<CostingVariant> variants, std::shared_ptr<const void> owner);

    bool has_variants() const { return variants_at_ != NO_VARIANTS; }
    std::size_t variant_count() const { return variants_.size(); }
    // The i-th item as stored, without the label it is shown with.
    const Json& variant_item(std::size_t i) const { return *variants_[i].item; }
    // The i-th item as a map, with its label.
    Json variant(std::size_t i) const;
    // The items as the list under "variants" holds them (null when the row has none).
    Json variants_json() const;
    // The row as a record with its items under "variants", where the row keeps them.
    Record record() const;
    // Fields and items value by value.
    bool same_as(const StyleRow& other) const;
    // An item as a row holding `label` shows it (label 0: as it is).
    static Json labelled(const Json& item, std::uint32_t label);

private:
    static constexpr std::size_t NO_VARIANTS = std::size_t(-1);
    std::vector<CostingVariant> variants_;
    std::shared_ptr<const void> owner_;
    std::size_t variants_at_ = NO_VARIANTS;  // the key's place among the fields
};
using StyleRowPtr = std::shared_ptr<const StyleRow>;

struct CostingColumn {
    std::string_view key;
    std::string_view text_key;
    int width;
    char align;  // 'l', 'c' or 'r'
};
// The data columns of the table, in order (the picture column comes first, apart).
const std::vector<CostingColumn>& costing_columns();
const ListOptions& costing_sort_key_options();
const ListOptions& costing_filter_field_options();
const std::set<std::string, std::less<>>& costing_date_filter_fields();
// Every filter field but "__all__", in list order.
const std::vector<std::string>& costing_all_filter_fields();

// One shown row: a style row for one costing-form option.
struct CostingListRow {
    StyleRowPtr style;
    std::string option;       // "1" when the form has none
    std::string option_name;  // else "Option {option}"
    std::string status;       // the form's workflow status
    std::string updated_at;   // the form's, else the style row's
    Json group_key;           // [collection, season, style, "option:{option}"]
    std::string id;           // group_key as text: ticks and the selection follow it
    std::vector<std::string> cells;          // per costing_columns() entry
    std::vector<std::string> filter_texts;   // lower-cased display values per costing_all_filter_fields() entry
    std::string haystack;                    // the all-fields search text, lower-cased
    std::string image_path;                  // the first variant's picture, trimmed; empty when none has one
    // The row as lists that read records see it: its id and its position in the list it was built in.
    Record fields;

    // The row as a record (the style row with the option fields), for exports and editors.
    Record record() const;
    // The value of a field for filters and sort: the option for "option",
    // "active"/"inactive" for is_active in filters.
    Json field(std::string_view key) const;
};

// The four-part group key and its identity text.
Json costing_list_group_key(const Json& style_group_key, const std::string& option);
std::string costing_list_row_id(const Json& group_key);

// Every style row once per stored form of its style (the forms' index read
// once), once as option 1 in draft when the style has none.
std::vector<CostingListRow> expand_costing_items_by_option(const std::vector<StyleRowPtr>& style_rows,
                                                           const CostingFormSnapshot* forms);

bool costing_row_matches_filter(const CostingListRow& row, const ListFilter& filter);

// A row's sort key: its value for the key brought to a comparable form
// (parse_costing_sort_value); a row without a value sorts before every row
// with one.
SortKey costing_sort_key(const CostingListRow& row, std::string_view key);
// The position of a row kept in `fields`.
std::size_t costing_row_position(const Record& fields);
// Sets each row's position in `fields` after rows were added, removed or moved.
void number_costing_rows(std::vector<CostingListRow>& rows);

// The shown text of a style row's description and other cells.
std::string costing_cell_text(const Record& style_row, std::string_view key);

}  // namespace moravel::domain::costing
