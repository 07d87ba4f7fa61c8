#include "domain/costing/style_rows.h"

#include "core/display.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/common/collections.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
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
// An item's fields are read in one pass over its keys, and a row is kept as
// pointers to its items' values until every item was seen: only the values a
// row shows are copied, once, when it is closed. The items stay where they
// are meanwhile: a row lists its items' places, and a list of them as
// "variants" is made, where one is asked for, after every row was closed.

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

constexpr std::string_view item_field_name(std::size_t field) {
    return field < I_COPIED ? ITEM_OWN_FIELDS[field] : COPIED_FIELDS[field - I_COPIED];
}

// The fields grouping reads, by the length of their names: a key is compared
// with the few names of its length only.
constexpr std::size_t LONGEST_FIELD = [] {
    std::size_t longest = 0;
    for (std::size_t i = 0; i < ITEM_FIELD_COUNT; ++i) longest = std::max(longest, item_field_name(i).size());
    return longest;
}();
struct NamedField {
    std::string_view name;
    std::size_t field = 0;
};
struct FieldsOfLength {
    std::array<NamedField, ITEM_FIELD_COUNT> fields{};
    std::size_t count = 0;
};
constexpr auto FIELDS_BY_LENGTH = [] {
    std::array<FieldsOfLength, LONGEST_FIELD + 1> by_length{};
    for (std::size_t i = 0; i < ITEM_FIELD_COUNT; ++i) {
        FieldsOfLength& same = by_length[item_field_name(i).size()];
        same.fields[same.count++] = NamedField{item_field_name(i), i};
    }
    return by_length;
}();

// The values of an item's fields; an absent field reads as null.
struct ItemFields {
    std::array<const Json*, ITEM_FIELD_COUNT> at{};

    // `label`, when given, is the item's colour label.
    explicit ItemFields(const Json& item, const Json* label = nullptr) {
        for (const auto& [key, value] : item.get_ref<const Record::object_t&>()) {
            const std::size_t size = key.size();
            if (size > LONGEST_FIELD) continue;
            const FieldsOfLength& same = FIELDS_BY_LENGTH[size];
            const char* text = key.data();
            for (std::size_t i = 0; i < same.count; ++i) {
                const NamedField& named = same.fields[i];
                if (named.name[0] == text[0] && std::memcmp(named.name.data(), text, size) == 0) {
                    at[named.field] = &value;
                    break;
                }
            }
        }
        if (label) at[I_COLOR_LABEL] = label;
    }
    const Json& operator[](std::size_t field) const { return at[field] ? *at[field] : null_json(); }
    const Json* pointer(std::size_t field) const { return at[field]; }
    const Json& copied(std::size_t slot) const { return (*this)[I_COPIED + slot]; }
    static const Json& null_json() {
        static const Json null_value;
        return null_value;
    }
};

// Whether a value shows as "-": a text only when it is blank or "-" (a date
// it holds shows as a date), anything else as its display form tells.
bool text_shows_nothing(std::string_view text) {
    text = trim_view(text);
    return text.empty() || text == "-";
}
bool shows_nothing(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_string()) return text_shows_nothing(value.get_ref<const std::string&>());
    return is_missing_value(value);
}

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
// The slots whose value a row makes rather than finds in an item.
constexpr std::size_t MADE_SLOTS[] = {UPDATED_SLOT, SIZE_RANGE_SLOT, SIZE_SCALE_SLOT};
constexpr std::size_t made_index(std::size_t slot) {
    for (std::size_t i = 0; i < std::size(MADE_SLOTS); ++i)
        if (MADE_SLOTS[i] == slot) return i;
    return std::size(MADE_SLOTS);
}

// The texts every summary of one grouping holds, in two lists that summaries
// chain through: a row keeps no lists of its own.
constexpr std::uint32_t NO_ENTRY = UINT32_MAX;
struct SummaryPool {
    struct Value {
        std::string text;
        std::uint32_t next = NO_ENTRY;
    };
    struct Seen {
        const std::string* text = nullptr;
        std::uint32_t next = NO_ENTRY;
    };
    std::vector<Value> values;
    std::vector<Seen> seen;
};

// The distinct display values a summary has seen so far: adding the variants
// one by one gives what summarize_costing_variant_fields gives over all of
// them. A text equal to one seen before shows nothing new, so only new texts
// are brought to their display form (the date reading of each).
struct SummaryValues {
    std::uint32_t first = NO_ENTRY, last = NO_ENTRY;
    std::uint32_t count = 0;
    std::uint32_t first_seen = NO_ENTRY, last_seen = NO_ENTRY;  // every distinct text met

    // Whether the value shows what the summary did not show yet; then it is added.
    bool offer(SummaryPool& pool, const Json* raw) {
        if (!raw || raw->is_null()) return false;  // shows "-"
        if (raw->is_string()) {
            const std::string& text = raw->get_ref<const std::string&>();
            for (std::uint32_t at = first_seen; at != NO_ENTRY; at = pool.seen[at].next)
                if (*pool.seen[at].text == text) return false;
            append(pool.seen, first_seen, last_seen, SummaryPool::Seen{&text});
            if (text_shows_nothing(text)) return false;
        }
        std::string value = display_value(*raw);
        if (value == "-") return false;
        for (std::uint32_t at = first; at != NO_ENTRY; at = pool.values[at].next)
            if (pool.values[at].text == value) return false;
        append(pool.values, first, last, SummaryPool::Value{std::move(value)});
        ++count;
        return true;
    }
    const std::string& first_text(const SummaryPool& pool) const { return pool.values[first].text; }
    // The summary over the first `shown` values seen.
    std::string text(const SummaryPool& pool, std::size_t shown) const {
        if (shown == 0) return "-";
        std::string joined = pool.values[first].text;
        std::uint32_t at = pool.values[first].next;
        for (std::size_t i = 1; i < shown; ++i, at = pool.values[at].next) (joined += '\n') += pool.values[at].text;
        return joined;
    }

private:
    template <class Entry>
    static void append(std::vector<Entry>& list, std::uint32_t& head, std::uint32_t& tail, Entry entry) {
        const auto at = static_cast<std::uint32_t>(list.size());
        list.push_back(std::move(entry));
        (head == NO_ENTRY ? head : list[tail].next) = at;
        tail = at;
    }
};

// A row's summaries, kept beside it while the items are grouped.
struct RowSummaries {
    SummaryValues manf_color;
    std::array<SummaryValues, SUMMARY_COUNT> fields;

    void add(SummaryPool& pool, const ItemFields& item) {
        // Per item the first field that shows something new.
        manf_color.offer(pool, item.pointer(I_MFG_COLOR)) || manf_color.offer(pool, item.pointer(I_MANF_COLOR)) ||
            manf_color.offer(pool, item.pointer(I_COLOR_LABEL));
        for (std::size_t i = 0; i < SUMMARY_COUNT; ++i)
            fields[i].offer(pool, item.pointer(I_COPIED + SUMMARY_SLOTS[i]));
    }
};

// A field of a row while it is grouped: an item's value (none: null), a value
// the row made, or its summary as it stood when an item set it (the
// summary's first `summary` values).
struct Slot {
    const Json* value = nullptr;
    int summary = -1;
    signed char missing = -1;  // whether the value shows as "-": 1, 0, or -1 until asked
    bool made = false;
};

struct GroupedRow {
    Json key;
    const Json* collection = nullptr;
    const Json* season = nullptr;
    std::string style_code;
    std::array<Slot, SLOT_COUNT> slots;
    std::array<Json, std::size(MADE_SLOTS)> made;
    std::string updated;  // updated_at's text, trimmed, as items compare with it
    std::string status;
    const Json* status_given = nullptr;  // the item status `status` was made of
    bool active = true;
    std::vector<std::uint32_t> members;  // the items' places in the grouped list
    RowSummaries summaries;
    SummaryPool* pool = nullptr;

    const SummaryValues& summary_values(std::size_t slot) const {
        return slot == MANF_SLOT ? summaries.manf_color : summaries.fields[SUMMARY_BY_SLOT[slot]];
    }
    void set(std::size_t slot, const Json* value) {
        slots[slot] = Slot{value && !value->is_null() ? value : nullptr, -1, -1, false};
    }
    void set_made(std::size_t slot, Json value) {
        made[made_index(slot)] = std::move(value);
        slots[slot] = Slot{nullptr, -1, -1, true};
    }
    const Json* value_at(std::size_t slot) const {
        return slots[slot].made ? &made[made_index(slot)] : slots[slot].value;
    }
    void show_summary(std::size_t slot) { slots[slot].summary = int(summary_values(slot).count); }
    bool missing_at(std::size_t slot) {
        Slot& at = slots[slot];
        if (at.summary >= 0) return at.summary == 0;
        if (at.missing < 0) {
            const Json* value = value_at(slot);
            at.missing = !value || shows_nothing(*value) ? 1 : 0;
        }
        return at.missing == 1;
    }
    bool empty_or_zero_at(std::size_t slot) const {
        // A summary's values are display forms: never empty, trimmed.
        if (slots[slot].summary >= 0) return slots[slot].summary == 1 && summary_values(slot).first_text(*pool) == "0";
        const Json* value = value_at(slot);
        return !value || empty_or_zero(*value);
    }
    Json take(std::size_t slot) {
        const Slot& at = slots[slot];
        if (at.summary >= 0) return summary_values(slot).text(*pool, std::size_t(at.summary));
        if (at.made) return std::move(made[made_index(slot)]);
        return at.value ? *at.value : Json();
    }
};

void open_row(GroupedRow& row, const ItemFields& item, bool worksheet) {
    row.collection = &item[I_COLLECTION];
    row.season = &item[I_SEASON];
    for (std::size_t slot = 0; slot < COPIED_COUNT; ++slot) row.set(slot, item.pointer(I_COPIED + slot));
    if (const Json* updated = item.pointer(I_COPIED + UPDATED_SLOT)) row.updated = trim(json_text(*updated));
    if (!worksheet) {
        row.set_made(SIZE_RANGE_SLOT, Json(display_value(item.copied(SIZE_RANGE_SLOT))));
        row.set_made(SIZE_SCALE_SLOT, Json(display_value(item.copied(SIZE_SCALE_SLOT))));
    }
    auto shows = [&item](std::size_t field) { return item.pointer(field) && !shows_nothing(item[field]); };
    std::size_t manf = I_MFG_COLOR;
    if (!shows(manf)) manf = I_MANF_COLOR;
    if (worksheet && !shows(manf)) manf = I_COLOR_LABEL;
    row.set(MANF_SLOT, item.pointer(manf));
    row.status = "draft";
    row.active = parse_active_flag(item[I_IS_ACTIVE], true);
}

// The item itself is added by the caller: copied or moved, after its fields were read.
void add_to_row(GroupedRow& row, const ItemFields& item, bool worksheet) {
    row.summaries.add(*row.pool, item);
    if (const Json* value = item.pointer(I_COPIED + UPDATED_SLOT); value && !value->is_null()) {
        std::string updated = trim(json_text(*value));
        if (!updated.empty() && updated > row.updated) {
            row.set_made(UPDATED_SLOT, Json(updated));
            row.updated = std::move(updated);
        }
    }
    // An item without a status of its own keeps the row's (a status already).
    // An item with the status the row was given last gives it again.
    if (const Json* own = item.pointer(I_STATUS); own && !(row.status_given && *row.status_given == *own)) {
        if (std::string text = trim(json_text(*own)); !text.empty()) {
            row.status = normalize_workflow_status(Json(std::move(text)), "draft");
            row.status_given = own;
        }
    }
    auto take_while_missing = [&](std::size_t slot) {
        if (row.missing_at(slot)) row.set(slot, item.pointer(slot == MANF_SLOT ? I_MANF_COLOR : I_COPIED + slot));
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
            if (row.empty_or_zero_at(slot)) row.set(slot, item.pointer(I_COPIED + slot));
        for (std::size_t slot : LINESHEET_FIRST_SLOTS) take_while_missing(slot);
    }
}

// The row's keys, in the order rows list them, made once.
constexpr std::size_t ROW_FIELD_COUNT = SLOT_COUNT + 12;
const std::array<std::string, ROW_FIELD_COUNT>& row_keys() {
    static const auto keys = [] {
        std::array<std::string, ROW_FIELD_COUNT> made;
        std::size_t at = 0;
        for (std::string_view key : {"group_key", "collection", "season", "source_season", "style_code", "buyer"})
            made[at++] = std::string(key);
        for (std::string_view key : COPIED_FIELDS) made[at++] = std::string(key);
        for (std::string_view key : {"manf_color", "status", "is_active", "active", "latest_user", "latest_user_display",
                                     "variants"})
            made[at++] = std::string(key);
        return made;
    }();
    return keys;
}

// The row as a record, its keys in the order rows list them (without its items).
Record close_row(GroupedRow& row, const CostingGroupLookups& lookups) {
    Record record = Record::object();
    auto& fields = record.get_ref<Record::object_t&>();
    fields.reserve(ROW_FIELD_COUNT);
    const auto& keys = row_keys();
    auto put = [&fields, &keys](Json value) { fields.emplace_back(keys[fields.size()], std::move(value)); };
    const Json& season = *row.season;
    put(std::move(row.key));
    put(*row.collection);
    std::string tech_pack_season = lookups.tech_pack_season_of ? lookups.tech_pack_season_of(row.style_code) : std::string();
    put(tech_pack_season.empty() ? season : Json(std::move(tech_pack_season)));
    put(season);
    Json style_code(std::move(row.style_code));
    Json buyer = data::get_style_buyer(style_code, lookups.active_prefixes);
    std::string editor = lookups.latest_user_of ? lookups.latest_user_of(normalize_style_identifier(style_code))
                                                : std::string();
    put(std::move(style_code));
    put(std::move(buyer));
    for (std::size_t slot = 0; slot < COPIED_COUNT; ++slot) put(row.take(slot));
    put(row.take(MANF_SLOT));
    put(std::move(row.status));
    put(row.active);
    put(row.active ? "Active" : "Inactive");
    if (editor.empty()) editor = "-";
    put(editor);
    put(std::move(editor));
    return record;
}

bool is_worksheet_kind(const Json& kind) {
    if (!kind.is_string()) return false;
    std::string_view text = trim_view(kind.get_ref<const std::string&>());
    return text.size() == 9 && to_lower_ascii(text) == "worksheet";
}

// The group key's parts as one text that tells any two keys apart, written over `text`.
void write_group_key_text(std::string& text, const std::string& collection, const std::string& season,
                          const std::string& style) {
    text.clear();
    ((((text += std::to_string(collection.size())) += ':') += collection) += std::to_string(season.size())) += ':';
    ((text += season) += ':') += style;
}

std::string group_key_text(const std::string& collection, const std::string& season, const std::string& style) {
    std::string text;
    write_group_key_text(text, collection, season, style);
    return text;
}

std::string key_part(const Json& value) {
    if (value.is_string()) return std::string(trim_view(value.get_ref<const std::string&>()));
    return trim(value.is_null() ? std::string() : json_text(value));
}

bool is_blank(const Json& value) {
    if (value.is_string()) return trim_view(value.get_ref<const std::string&>()).empty();
    return value.is_null() || trim(json_text(value)).empty();
}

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
    if (is_blank(*key.style_given)) key.style_given = &fields[I_STYLE_CODE];
    key.collection = key_part(fields[I_COLLECTION]);
    key.season = key_part(fields[I_SEASON]);
    key.style = key.worksheet ? normalize_style_identifier(*key.style_given) : key_part(fields[I_STYLE_CODE]);
    return key;
}

// Rows in blocks that stay where they are as rows are added: a row is large
// and would be moved over and over in one growing list.
class RowBlocks {
public:
    GroupedRow& add() {
        if (size_ % BLOCK == 0) blocks_.push_back(std::make_unique<GroupedRow[]>(BLOCK));
        return (*this)[size_++];
    }
    GroupedRow& operator[](std::size_t at) { return blocks_[at / BLOCK][at % BLOCK]; }
    std::size_t size() const { return size_; }

private:
    static constexpr std::size_t BLOCK = 32;
    std::vector<std::unique_ptr<GroupedRow[]>> blocks_;
    std::size_t size_ = 0;
};

// Each item's label as a value grouping reads, made once per number.
class LabelTexts {
public:
    const Json* of(std::uint32_t label) {
        if (!label) return nullptr;
        while (texts_.size() < label) texts_.emplace_back("Color " + std::to_string(texts_.size() + 1));
        return &texts_[label - 1];
    }

private:
    std::deque<Json> texts_;  // stays where it is as it grows
};

std::vector<GroupedItems> group_items(const std::vector<CostingVariant>& items, const CostingGroupLookups& lookups,
                                      std::vector<std::uint32_t>* item_rows) {
    RowBlocks rows;
    SummaryPool pool;
    LabelTexts labels;
    std::unordered_map<std::string, std::size_t> index;  // group key text -> row
    if (item_rows) item_rows->reserve(items.size());
    std::string key_text;
    for (std::size_t at = 0; at < items.size(); ++at) {
        const Json& item = *items[at].item;
        if (!item.is_object()) continue;
        const ItemFields fields(item, labels.of(items[at].label));
        ItemKey key = item_key_of(fields);
        write_group_key_text(key_text, key.collection, key.season, key.style);
        auto found = index.find(key_text);
        if (found == index.end()) {
            found = index.emplace(key_text, rows.size()).first;
            GroupedRow& row = rows.add();
            row.pool = &pool;
            row.key = Json::array({std::move(key.collection), std::move(key.season), std::move(key.style)});
            row.style_code = json_text(key.worksheet ? *key.style_given : fields[I_STYLE_CODE]);
            open_row(row, fields, key.worksheet);
        }
        GroupedRow& row = rows[found->second];
        add_to_row(row, fields, key.worksheet);
        row.members.push_back(static_cast<std::uint32_t>(at));
        if (item_rows) item_rows->push_back(static_cast<std::uint32_t>(found->second));
    }
    std::vector<GroupedItems> grouped;
    grouped.reserve(rows.size());
    for (std::size_t at = 0; at < rows.size(); ++at)
        grouped.push_back({close_row(rows[at], lookups), std::move(rows[at].members)});
    return grouped;
}

// Rows as records with their items under "variants", each item copied or moved in by `add`.
template <class Add>
Records rows_with_items(std::vector<GroupedItems> grouped, Add add) {
    Records records;
    records.reserve(grouped.size());
    for (GroupedItems& row : grouped) {
        Json variants = Json::array();
        variants.get_ref<Json::array_t&>().reserve(row.members.size());
        for (std::uint32_t at : row.members) add(variants, at);
        row.fields.get_ref<Record::object_t&>().emplace_back("variants", std::move(variants));
        records.push_back(std::move(row.fields));
    }
    return records;
}

std::vector<CostingVariant> as_stored(const Records& items) {
    std::vector<CostingVariant> variants;
    variants.reserve(items.size());
    for (const Record& item : items) variants.push_back({&item, 0});
    return variants;
}

}  // namespace

void assign_color_labels(Records& items) {
    ColorLabels labels;
    for (Record& item : items)
        if (item.is_object()) item["color_label"] = labels.next(item);
}

std::string ColorLabels::next(const Json& item) { return "Color " + std::to_string(next_number(item)); }

std::uint32_t ColorLabels::next_number(const Json& item) {
    return static_cast<std::uint32_t>(++counts_[display_value(field(item, "style_code"))]);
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
    return rows_with_items(group_items(as_stored(items), lookups, nullptr),
                           [&items](Json& variants, std::size_t at) { variants.push_back(items[at]); });
}

Records group_costing_items(Records&& items, const CostingGroupLookups& lookups, std::vector<std::uint32_t>* item_rows) {
    return rows_with_items(group_items(as_stored(items), lookups, item_rows),
                           [&items](Json& variants, std::size_t at) { variants.push_back(std::move(items[at])); });
}

std::vector<GroupedItems> group_costing_variants(const std::vector<CostingVariant>& items,
                                                 const CostingGroupLookups& lookups,
                                                 std::vector<std::uint32_t>* item_rows) {
    return group_items(items, lookups, item_rows);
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
