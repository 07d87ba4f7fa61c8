#include "domain/costing/style_rows.h"

#include "core/display.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/common/collections.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace moravel::domain::costing {

namespace {

const Json& field(const Json& map, std::string_view key) {
    static const Json null_value;
    if (!map.is_object()) return null_value;
    auto it = map.find(key);
    return it == map.end() ? null_value : *it;
}

bool empty_or_zero(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_number()) return value.get<double>() == 0.0;
    if (value.is_string()) {
        std::string text = trim(value.get<std::string>());
        return text.empty() || text == "0";
    }
    return false;
}

constexpr std::string_view WORKSHEET_SUMMARIES[] = {
    "dept_number", "mj_class", "sub_class", "color_code", "size_range", "size_scale", "allocation_multiple",
    "min_qty", "max_qty", "inner_pack", "outer_pack", "hanger_supplier", "hanger_type", "item_retail",
    "po_number", "total_units"};
constexpr std::string_view WORKSHEET_FIRST_VALUES[] = {"fabrication", "product_type", "ticket_type", "packing_type"};
constexpr std::string_view LINESHEET_FIRST_VALUES[] = {
    "dept_number", "mj_class", "sub_class", "fabrication", "manf_color", "color_code", "product_type",
    "ticket_type", "packing_type", "allocation_multiple", "min_qty", "max_qty", "hanger_supplier", "hanger_type",
    "item_retail", "po_number"};
constexpr std::string_view COPIED_FIELDS[] = {
    "description", "source_pdf", "created_at", "updated_at", "dept_number", "mj_class", "sub_class",
    "fabrication", "product_type", "ticket_type", "packing_type", "color_code", "allocation_multiple", "min_qty",
    "max_qty", "hanger_supplier", "hanger_type", "item_retail", "po_number", "size_range", "size_scale",
    "total_units", "inner_pack", "outer_pack"};

// ---- grouping
// An item's fields are read in one pass over its keys, and a row is kept in
// slots until every item was seen: the stored maps keep their keys in a list,
// where each look-up walks it.

constexpr std::size_t COPIED_COUNT = std::size(COPIED_FIELDS);
constexpr std::size_t MANF_SLOT = COPIED_COUNT;  // the row's manf_color, after the copied fields
constexpr std::size_t SLOT_COUNT = COPIED_COUNT + 1;

constexpr std::size_t slot_of(std::string_view name) {
    for (std::size_t i = 0; i < COPIED_COUNT; ++i)
        if (COPIED_FIELDS[i] == name) return i;
    return MANF_SLOT;
}

// The item fields grouping reads besides the copied ones, which follow them.
constexpr std::string_view ITEM_OWN_FIELDS[] = {"source_kind", "mfg_style", "style_code", "collection", "season",
                                                "status", "is_active", "mfg_color", "manf_color", "color_label"};
enum ItemOwnField : std::size_t {
    I_SOURCE_KIND, I_MFG_STYLE, I_STYLE_CODE, I_COLLECTION, I_SEASON, I_STATUS, I_IS_ACTIVE, I_MFG_COLOR,
    I_MANF_COLOR, I_COLOR_LABEL, I_COPIED
};
constexpr std::size_t ITEM_FIELD_COUNT = I_COPIED + COPIED_COUNT;

// The values of an item's fields; an absent field reads as null.
struct ItemFields {
    std::array<const Json*, ITEM_FIELD_COUNT> at{};

    explicit ItemFields(const Json& item) {
        static const std::unordered_map<std::string_view, std::size_t> positions = [] {
            std::unordered_map<std::string_view, std::size_t> made;
            for (std::size_t i = 0; i < I_COPIED; ++i) made.emplace(ITEM_OWN_FIELDS[i], i);
            for (std::size_t i = 0; i < COPIED_COUNT; ++i) made.emplace(COPIED_FIELDS[i], I_COPIED + i);
            return made;
        }();
        for (const auto& [key, value] : item.get_ref<const Record::object_t&>()) {
            auto found = positions.find(key);
            if (found != positions.end()) at[found->second] = &value;
        }
    }
    const Json& operator[](std::size_t field) const {
        static const Json null_value;
        return at[field] ? *at[field] : null_value;
    }
    const Json& copied(std::size_t slot) const { return (*this)[I_COPIED + slot]; }
};

constexpr std::size_t SUMMARY_COUNT = std::size(WORKSHEET_SUMMARIES);

// The summary a slot shows when a worksheet item sets it, or none.
constexpr std::size_t summary_of(std::size_t slot) {
    for (std::size_t i = 0; i < SUMMARY_COUNT; ++i)
        if (slot_of(WORKSHEET_SUMMARIES[i]) == slot) return i;
    return SUMMARY_COUNT;
}

// The tables of the rules as slots and item fields, worked out at compile time.
template <std::size_t N>
constexpr std::array<std::size_t, N> slots_of(const std::string_view (&names)[N]) {
    std::array<std::size_t, N> slots{};
    for (std::size_t i = 0; i < N; ++i) slots[i] = slot_of(names[i]);
    return slots;
}
constexpr auto SUMMARY_SLOTS = slots_of(WORKSHEET_SUMMARIES);
constexpr auto WORKSHEET_FIRST_SLOTS = slots_of(WORKSHEET_FIRST_VALUES);
constexpr auto LINESHEET_FIRST_SLOTS = slots_of(LINESHEET_FIRST_VALUES);
constexpr std::string_view LINESHEET_KEPT[] = {"description", "source_pdf", "created_at"};
constexpr auto LINESHEET_KEPT_SLOTS = slots_of(LINESHEET_KEPT);
constexpr std::string_view LINESHEET_UNTIL_SET[] = {"total_units", "inner_pack", "outer_pack"};
constexpr auto LINESHEET_UNTIL_SET_SLOTS = slots_of(LINESHEET_UNTIL_SET);
constexpr auto SUMMARY_BY_SLOT = [] {
    std::array<std::size_t, SLOT_COUNT> summaries{};
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) summaries[slot] = summary_of(slot);
    return summaries;
}();
constexpr std::size_t UPDATED_SLOT = slot_of("updated_at");
constexpr std::size_t SIZE_RANGE_SLOT = slot_of("size_range");
constexpr std::size_t SIZE_SCALE_SLOT = slot_of("size_scale");

// The distinct values a summary has seen so far: adding the variants one by
// one gives what summarize_costing_variant_fields gives over all of them.
struct SummaryValues {
    std::vector<std::string> values;

    void add(const ItemFields& item, std::initializer_list<std::size_t> fields) {
        for (std::size_t field : fields) {
            std::string value = display_value(item[field]);
            if (value == "-" || std::find(values.begin(), values.end(), value) != values.end()) continue;
            values.push_back(std::move(value));
            break;
        }
    }
    // The summary over the first `count` values seen.
    std::string text(std::size_t count) const {
        if (count == 0) return "-";
        std::string joined = values[0];
        for (std::size_t i = 1; i < count; ++i) (joined += '\n') += values[i];
        return joined;
    }
};

// A row's summaries, kept beside it while the items are grouped.
struct RowSummaries {
    SummaryValues manf_color;
    std::array<SummaryValues, SUMMARY_COUNT> fields;

    void add(const ItemFields& item) {
        manf_color.add(item, {I_MFG_COLOR, I_MANF_COLOR, I_COLOR_LABEL});
        for (std::size_t i = 0; i < SUMMARY_COUNT; ++i) fields[i].add(item, {I_COPIED + SUMMARY_SLOTS[i]});
    }
};

// A field of a row while it is grouped: a value, or its summary as it stood
// when an item set it (the summary's first `summary` values).
struct Slot {
    Json value;
    int summary = -1;
    mutable int missing = -1;  // whether the value shows as "-": 1, 0, or -1 until asked
};

struct GroupedRow {
    Json key;
    const Json* collection = nullptr;
    const Json* season = nullptr;
    std::string style_code;
    std::array<Slot, SLOT_COUNT> slots;
    std::string updated;  // updated_at's text, trimmed, as items compare with it
    std::string status;
    bool active = true;
    Json variants = Json::array();
    RowSummaries summaries;

    const SummaryValues& summary_values(std::size_t slot) const {
        return slot == MANF_SLOT ? summaries.manf_color : summaries.fields[SUMMARY_BY_SLOT[slot]];
    }
    void set(std::size_t slot, const Json& value) {
        slots[slot].value = value;
        slots[slot].summary = -1;
        slots[slot].missing = -1;
    }
    void show_summary(std::size_t slot) { slots[slot].summary = int(summary_values(slot).values.size()); }
    bool missing_at(std::size_t slot) const {
        const Slot& at = slots[slot];
        if (at.summary >= 0) return at.summary == 0;
        if (at.missing < 0) at.missing = is_missing_value(at.value) ? 1 : 0;
        return at.missing == 1;
    }
    bool empty_or_zero_at(std::size_t slot) const {
        // A summary's values are display forms: never empty, trimmed.
        if (slots[slot].summary >= 0) return slots[slot].summary == 1 && summary_values(slot).values[0] == "0";
        return empty_or_zero(slots[slot].value);
    }
    Json take(std::size_t slot) {
        if (slots[slot].summary >= 0) return summary_values(slot).text(std::size_t(slots[slot].summary));
        return std::move(slots[slot].value);
    }
};

void open_row(GroupedRow& row, const ItemFields& item, bool worksheet) {
    row.collection = &item[I_COLLECTION];
    row.season = &item[I_SEASON];
    for (std::size_t slot = 0; slot < COPIED_COUNT; ++slot) row.set(slot, item.copied(slot));
    row.updated = trim(json_text(row.slots[UPDATED_SLOT].value));
    if (!worksheet) {
        row.set(SIZE_RANGE_SLOT, Json(display_value(item.copied(SIZE_RANGE_SLOT))));
        row.set(SIZE_SCALE_SLOT, Json(display_value(item.copied(SIZE_SCALE_SLOT))));
    }
    const Json* manf = &item[I_MFG_COLOR];
    if (is_missing_value(*manf)) manf = &item[I_MANF_COLOR];
    if (worksheet && is_missing_value(*manf)) manf = &item[I_COLOR_LABEL];
    row.set(MANF_SLOT, *manf);
    row.status = "draft";
    row.active = parse_active_flag(item[I_IS_ACTIVE], true);
}

// The item itself is added by the caller: copied or moved, after its fields were read.
void add_to_row(GroupedRow& row, const ItemFields& item, bool worksheet) {
    row.summaries.add(item);
    if (const Json& value = item.copied(UPDATED_SLOT); !value.is_null()) {
        std::string updated = trim(json_text(value));
        if (!updated.empty() && updated > row.updated) {
            row.set(UPDATED_SLOT, Json(updated));
            row.updated = std::move(updated);
        }
    }
    // An item without a status of its own keeps the row's (a status already).
    if (std::string own = trim(json_text(item[I_STATUS])); !own.empty())
        row.status = normalize_workflow_status(Json(own), "draft");
    auto take_while_missing = [&](std::size_t slot) {
        if (row.missing_at(slot)) row.set(slot, item[slot == MANF_SLOT ? I_MANF_COLOR : I_COPIED + slot]);
    };
    if (worksheet) {
        row.active = row.active && parse_active_flag(item[I_IS_ACTIVE], true);
        row.show_summary(MANF_SLOT);
        for (std::size_t slot : SUMMARY_SLOTS) row.show_summary(slot);
        for (std::size_t slot : WORKSHEET_FIRST_SLOTS) take_while_missing(slot);
    } else {
        for (std::size_t slot : LINESHEET_KEPT_SLOTS) take_while_missing(slot);
        row.show_summary(SIZE_RANGE_SLOT);
        row.show_summary(SIZE_SCALE_SLOT);
        for (std::size_t slot : LINESHEET_UNTIL_SET_SLOTS)
            if (row.empty_or_zero_at(slot)) row.set(slot, item.copied(slot));
        for (std::size_t slot : LINESHEET_FIRST_SLOTS) take_while_missing(slot);
    }
}

// The row as a record, its keys in the order rows list them.
Record close_row(GroupedRow& row, const CostingGroupLookups& lookups) {
    Record record = Record::object();
    auto& fields = record.get_ref<Record::object_t&>();
    fields.reserve(SLOT_COUNT + 12);
    auto put = [&fields](std::string_view key, Json value) { fields.emplace_back(std::string(key), std::move(value)); };
    const Json& season = *row.season;
    put("group_key", std::move(row.key));
    put("collection", *row.collection);
    std::string tech_pack_season = lookups.tech_pack_season_of ? lookups.tech_pack_season_of(row.style_code) : std::string();
    put("season", tech_pack_season.empty() ? season : Json(std::move(tech_pack_season)));
    put("source_season", season);
    put("style_code", row.style_code);
    put("buyer", data::get_style_buyer(Json(row.style_code), lookups.active_prefixes));
    for (std::size_t slot = 0; slot < COPIED_COUNT; ++slot) put(COPIED_FIELDS[slot], row.take(slot));
    put("manf_color", row.take(MANF_SLOT));
    put("status", std::move(row.status));
    put("is_active", row.active);
    put("active", row.active ? "Active" : "Inactive");
    std::string editor = lookups.latest_user_of ? lookups.latest_user_of(normalize_style_identifier(Json(row.style_code)))
                                                : std::string();
    if (editor.empty()) editor = "-";
    put("latest_user", editor);
    put("latest_user_display", std::move(editor));
    put("variants", std::move(row.variants));
    return record;
}

bool is_worksheet_kind(const Json& kind) {
    if (!kind.is_string()) return false;
    std::string_view text = trim_view(kind.get_ref<const std::string&>());
    return text.size() == 9 && to_lower_ascii(text) == "worksheet";
}

// The group key's parts as one text that tells any two keys apart.
std::string group_key_text(const std::string& collection, const std::string& season, const std::string& style) {
    std::string text = std::to_string(collection.size());
    ((((text += ':') += collection) += std::to_string(season.size())) += ':') += season;
    return (text += ':') += style;
}

std::string key_part(const Json& value) { return trim(value.is_null() ? std::string() : json_text(value)); }

// The style an item is grouped by as given (the worksheet's mfg_style first), and its key texts.
struct ItemKey {
    bool worksheet = false;
    const Json* style_given = nullptr;
    std::string collection, season, style;
};

ItemKey item_key_of(const ItemFields& fields) {
    ItemKey key;
    key.worksheet = is_worksheet_kind(fields[I_SOURCE_KIND]);
    key.style_given = &fields[I_MFG_STYLE];
    if (trim(json_text(*key.style_given)).empty()) key.style_given = &fields[I_STYLE_CODE];
    key.collection = key_part(fields[I_COLLECTION]);
    key.season = key_part(fields[I_SEASON]);
    key.style = key.worksheet ? normalize_style_identifier(*key.style_given) : key_part(fields[I_STYLE_CODE]);
    return key;
}

template <class Add>
Records group_items(const Records& items, const CostingGroupLookups& lookups, std::vector<std::uint32_t>* item_rows,
                    Add add) {
    std::vector<GroupedRow> rows;
    std::unordered_map<std::string, std::size_t> index;  // group key text -> row
    if (item_rows) item_rows->reserve(items.size());
    for (std::size_t at = 0; at < items.size(); ++at) {
        const Record& item = items[at];
        if (!item.is_object()) continue;
        const ItemFields fields(item);
        ItemKey key = item_key_of(fields);
        auto [found, added] = index.try_emplace(group_key_text(key.collection, key.season, key.style), rows.size());
        if (added) {
            GroupedRow& row = rows.emplace_back();
            row.key = Json::array({std::move(key.collection), std::move(key.season), std::move(key.style)});
            row.style_code = json_text(key.worksheet ? *key.style_given : fields[I_STYLE_CODE]);
            open_row(row, fields, key.worksheet);
        }
        GroupedRow& row = rows[found->second];
        add_to_row(row, fields, key.worksheet);
        // Last: a moved item's values stay where the row's pointers found them.
        add(row.variants, at);
        if (item_rows) item_rows->push_back(static_cast<std::uint32_t>(found->second));
    }
    Records records;
    records.reserve(rows.size());
    for (GroupedRow& row : rows) records.push_back(close_row(row, lookups));
    return records;
}

}  // namespace

void assign_color_labels(Records& items) {
    ColorLabels labels;
    for (Record& item : items)
        if (item.is_object()) item["color_label"] = labels.next(item);
}

std::string ColorLabels::next(const Json& item) {
    return "Color " + std::to_string(++counts_[display_value(field(item, "style_code"))]);
}

void append_labelled_copy(Records& items, const Json& item, ColorLabels& labels) {
    // The label goes into the copy as it is made: the stored map keeps its
    // keys in a list, which a later insertion would search and grow.
    const auto& source = item.get_ref<const Record::object_t&>();
    Record copy = Record::object();
    auto& fields = copy.get_ref<Record::object_t&>();
    fields.reserve(source.size() + 1);
    Json label = labels.next(item);
    bool placed = false;
    for (const auto& [key, value] : source) {
        if (key == "color_label") {
            fields.emplace_back(key, std::move(label));
            placed = true;
        } else {
            fields.emplace_back(key, value);
        }
    }
    if (!placed) fields.emplace_back("color_label", std::move(label));
    items.push_back(std::move(copy));
}

Json normalize_costing_group_key(const Json& collection, const Json& season, const Json& style_code) {
    auto text = [](const Json& v) { return trim(v.is_null() ? std::string() : json_text(v)); };
    return Json::array({text(collection), text(season), text(style_code)});
}

std::string summarize_costing_variant_fields(const Json& variants, const std::vector<std::string_view>& keys) {
    std::vector<std::string> values;
    if (variants.is_array()) {
        for (const Json& item : variants) {
            for (std::string_view key : keys) {
                std::string value = display_value(field(item, key));
                if (value == "-" || std::find(values.begin(), values.end(), value) != values.end()) continue;
                values.push_back(std::move(value));
                break;
            }
        }
    }
    return values.empty() ? std::string("-") : join(values, "\n");
}

std::string summarize_costing_variant_value(const Json& variants, std::string_view key) {
    return summarize_costing_variant_fields(variants, {key});
}

Records group_costing_items(const Records& items, const CostingGroupLookups& lookups) {
    return group_items(items, lookups, nullptr, [&items](Json& variants, std::size_t at) { variants.push_back(items[at]); });
}

Records group_costing_items(Records&& items, const CostingGroupLookups& lookups, std::vector<std::uint32_t>* item_rows) {
    return group_items(items, lookups, item_rows,
                       [&items](Json& variants, std::size_t at) { variants.push_back(std::move(items[at])); });
}

std::string costing_item_group_key_text(const Json& item) {
    if (!item.is_object()) return {};
    ItemKey key = item_key_of(ItemFields(item));
    return group_key_text(key.collection, key.season, key.style);
}

std::string costing_group_key_text(const Json& group_key) {
    auto part = [&group_key](std::size_t at) {
        return group_key.is_array() && at < group_key.size() ? key_part(group_key[at]) : std::string();
    };
    return group_key_text(part(0), part(1), part(2));
}

bool sync_costing_item_seasons_from_tech_pack(
    Records& costing_items, const std::function<std::string(const std::string& style_code)>& tech_pack_season_of) {
    bool changed = false;
    for (Record& row : costing_items) {
        if (!row.is_object()) continue;
        if (!row.contains("source_season")) row["source_season"] = field(row, "season");
        if (!tech_pack_season_of) continue;
        std::string season = tech_pack_season_of(json_text(field(row, "style_code")));
        if (!season.empty() && season != trim(json_text(field(row, "season")))) {
            row["season"] = season;
            changed = true;
        }
    }
    return changed;
}

}  // namespace moravel::domain::costing
