/*
 * Keeps the user's saved values for production orders in one compact stored form, lays them over
 * order rows, and normalizes the factory list. PRODUCTION_SAVED_DETAIL_KEYS sets which fields are
 * stored and in what order; compacting, the stored-form check and single-field writes all follow
 * it. On reading, a saved row's non-empty values replace the order's and the dependent figures are
 * worked out again. production_overlay_rules bundles the same functions and key lists for the
 * store. Factory rows pass through one normalizer, and their changes go through the generic
 * listed-record code.
 */
#include "domain/production/overlays.h"

#include "core/ids.h"
#include "core/record_edits.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

namespace moravel::domain::production {

namespace {

// A row that is no object and a key that is missing both read as empty text, so callers need only
// test for emptiness.
std::string overlay_text(const Json& row, const std::string& key) {
    if (!row.is_object()) return "";
    auto it = row.find(key);
    return it == row.end() ? std::string() : trim(truthy_text(*it));
}

// What merging takes from an overlay: the user's values, never the identity.
const std::vector<std::string>& merged_keys() {
    // A key left out here is not copied from the saved row by the loop in
    // merge_production_overlay. That function takes updated_at separately, and latest_user is not
    // carried over.
    static const std::vector<std::string> keys = {
        "ex_fty_date_plan", "actual_ex_fty",   "ship_qty",       "status",
        "final_inspection_date", "actual_cut_qty", "carton_qty", "odd_carton_qty",
        "unit_per_carton",  "carton_dimension", "odd_carton_dimension", "cbm",
        "net_weight",       "gross_weight",    "color_quantity_json", "ex_factory_schedule_json",
        "notes",            "materials_json",  "factory",        "mr_pic"};
    return keys;
}

}  // namespace

const std::vector<std::string>& PRODUCTION_SAVED_DETAIL_KEYS() {
    // The position in this list is the stored position. The record id must stay first:
    // in_stored_form expects it at the front and counts on its slot being 0. Moving another key
    // makes overlays written in the former order fail that check, so they take the slower path
    // until compacted again.
    static const std::vector<std::string> keys = {
        "record_id",      "source_type",     "source_order_id",  "source_item_key",       "production_order",
        "style",          "season",          "po_number",        "factory",               "mr_pic",
        "ex_fty_date_plan", "actual_ex_fty", "ship_qty",         "status",                "final_inspection_date",
        "actual_cut_qty", "carton_qty",      "odd_carton_qty",   "unit_per_carton",       "carton_dimension",
        "odd_carton_dimension", "cbm",       "net_weight",       "gross_weight",          "color_quantity_json",
        "ex_factory_schedule_json", "updated_at", "latest_user", "notes",                 "materials_json"};
    return keys;
}

const std::vector<std::string>& PRODUCTION_OVERLAY_IDENTITY_KEYS() {
    static const std::vector<std::string> keys(PRODUCTION_OVERLAY_IDENTITY_KEY_NAMES.begin(),
                                               PRODUCTION_OVERLAY_IDENTITY_KEY_NAMES.end());
    return keys;
}

const std::vector<std::string>& PRODUCTION_EDITABLE_KEYS() {
    // Derived by leaving out the identity keys, the record id and the two stamps. A key added to
    // the saved list therefore becomes editable too, unless it is also made an identity key.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        const auto& identity = PRODUCTION_OVERLAY_IDENTITY_KEYS();
        for (const auto& key : PRODUCTION_SAVED_DETAIL_KEYS()) {
            if (key == "record_id" || key == "updated_at" || key == "latest_user") continue;
            if (std::find(identity.begin(), identity.end(), key) != identity.end()) continue;
            out.push_back(key);
        }
        return out;
    }();
    return keys;
}

namespace {

// Each stored key's place in the stored order.
const std::unordered_map<std::string_view, std::size_t>& saved_slot_of() {
    // The string views point into the static key list, which lives until the program ends and is
    // not changed, so they stay valid.
    static const std::unordered_map<std::string_view, std::size_t> slots = [] {
        std::unordered_map<std::string_view, std::size_t> out;
        const auto& keys = PRODUCTION_SAVED_DETAIL_KEYS();
        for (std::size_t at = 0; at < keys.size(); ++at) out.emplace(keys[at], at);
        return out;
    }();
    return slots;
}

// Whether `row` is what compacting gives: stored keys in their order, each a
// trimmed text, none empty but the record id (always first).
bool in_stored_form(const Json& row) {
    if (!row.is_object()) return false;
    const auto& slots = saved_slot_of();
    const auto& fields = row.get_ref<const Json::object_t&>();
    if (fields.empty() || fields.front().first != "record_id") return false;
    std::size_t last = 0;
    for (const auto& [key, value] : fields) {
        auto slot = slots.find(key);
        // Slots must rise strictly, which refuses a repeated or misplaced field: "notes" (slot 28)
        // before "status" (slot 13) fails. The record id is exempt because its slot 0 equals the
        // starting value of `last`.
        if (slot == slots.end() || (slot->second <= last && key != "record_id") || !value.is_string()) return false;
        const std::string& text = value.get_ref<const std::string&>();
        // Text with blanks around it counts as not stored, since compacting would have trimmed it.
        if ((key != "record_id" && text.empty()) || trim_view(text).size() != text.size()) return false;
        last = slot->second;
    }
    return true;
}

}  // namespace

namespace {

// Compacting over a row read in place or handed over: `take` gives a kept
// field's stored text.
template <class Row, class Take>
Record compact_overlay(Row& row, Take take) {
    // One walk over the row (a whole order holds about a hundred keys, and a
    // map in key order finds each key by walking it), then the kept keys in order.
    const auto& slot_of = saved_slot_of();
    const auto& keys = PRODUCTION_SAVED_DETAIL_KEYS();
    using Value = std::conditional_t<std::is_const_v<Row>, const Json, Json>;
    // One place per stored key, null where the row lacks it. Keys outside the stored list get no
    // place and so drop out of the result.
    std::vector<Value*> given(keys.size(), nullptr);
    if (row.is_object())
        for (auto& [key, value] : row.template get_ref<std::conditional_t<std::is_const_v<Row>, const Json::object_t&,
                                                                         Json::object_t&>>())
            if (auto it = slot_of.find(key); it != slot_of.end()) given[it->second] = &value;
    // Each kept key once, in order: appended without a search for one already there.
    Record out = Record::object();
    auto& kept = out.get_ref<Json::object_t&>();
    kept.reserve(static_cast<std::size_t>(std::count_if(given.begin(), given.end(), [](Value* v) { return v; })) + 1);
    for (std::size_t at = 0; at < keys.size(); ++at) {
        // The record id is written even when the row has none, as an empty text. This keeps it at
        // the front, as in_stored_form requires; other fields vanish when empty.
        std::string text = given[at] ? take(*given[at]) : std::string();
        if (keys[at] == "record_id" || !text.empty()) kept.emplace_back(keys[at], std::move(text));
    }
    return out;
}

}  // namespace

Record compact_production_overlay(const Json& row) {
    return compact_overlay(row, [](const Json& value) { return trim(truthy_text(value)); });
}

Record compact_production_overlay(Record&& row) {
    // A text stored as it stands moves over (an overlay's schedule is long).
    return compact_overlay(row, [](Json& value) {
        // Moving the text leaves the source field unspecified, so this overload is for rows the
        // caller gives up. Text that needs trimming and values that are no text are converted as
        // in the other overload.
        if (value.is_string()) {
            auto& text = value.get_ref<std::string&>();
            if (trim_view(text).size() == text.size()) return std::move(text);
        }
        return trim(truthy_text(value));
    });
}

void set_stored_production_overlay_field(Record& overlay, const std::string& key, std::string text) {
    // An empty text removes the field: it skips both quick ways below, and compacting then drops
    // the key. An emptied record id stays as an empty field.
    text = trim(text);
    // A stored overlay that holds the key already takes the text in its
    // place: one style and season may hold hundreds of orders to write.
    if (!text.empty() && in_stored_form(overlay)) {
        auto& fields = overlay.get_ref<Json::object_t&>();
        for (auto& [name, value] : fields)
            if (name == key) {
                value = std::move(text);
                return;
            }
        // A stored key it lacks goes in its place among the others, as
        // compacting would put it, without trimming every other value again.
        const auto& slots = saved_slot_of();
        // The record id is not placed here because a stored overlay already holds it, so the loop
        // above has dealt with it.
        if (auto slot = slots.find(key); slot != slots.end() && key != "record_id") {
            Json::object_t placed;
            placed.reserve(fields.size() + 1);
            bool put = false;
            for (auto& [name, value] : fields) {
                // The new field goes before the first one with a higher slot. With record_id (0),
                // style (5) and notes (28) stored, ship_qty (12) lands between style and notes.
                // `slots.at` cannot throw, as in_stored_form has found each name in the map.
                if (!put && name != "record_id" && slots.at(name) > slot->second) {
                    placed.emplace_back(key, std::move(text));
                    put = true;
                }
                placed.emplace_back(name, std::move(value));
            }
            // Reached without a place when the stored fields all have lower slots; the new one
            // then goes last.
            if (!put) placed.emplace_back(key, std::move(text));
            fields.swap(placed);
            return;
        }
    }
    // The general way, for an empty text, an overlay not in stored form or a key outside the
    // stored list. Compacting discards such an unknown key again, so setting one has no lasting
    // effect.
    overlay[key] = std::move(text);
    overlay = compact_production_overlay(overlay);
}

Record merge_production_overlay(const Record& row, const Json* saved_row) {
    // Without a saved row the order comes back as it is, and neither recalculation below is run.
    if (!saved_row || !saved_row->is_object()) return row;
    Record merged = row;
    for (const auto& key : merged_keys()) {
        std::string text = overlay_text(*saved_row, key);
        // An empty saved value leaves the order's own value standing, so an overlay can replace a
        // figure but cannot blank it.
        if (!text.empty()) merged[key] = text;
    }
    std::string updated = overlay_text(*saved_row, "updated_at");
    if (!updated.empty()) merged["updated_at"] = updated;
    // Both steps work on the merged row, so they must follow the copying above. The schedule
    // totals go first, so the balance is worked out on the row as they leave it.
    apply_production_ex_factory_schedule_totals(merged);
    recalculate_production_balance(merged);
    return merged;
}

// The sort that uses this compares plain text, so the order is right by time only where the stamps
// share a format whose text order is their time order.
std::string production_row_updated_sort_value(const Json& row) {
    std::string updated = overlay_text(row, "updated_at");
    return updated.empty() ? overlay_text(row, "created_at") : updated;
}

std::map<StyleSeasonKey, Record> production_saved_shared_fields_by_style_season(const std::vector<Record>& saved_rows) {
    std::vector<const Record*> ordered;
    for (const auto& row : saved_rows) ordered.push_back(&row);
    // Oldest first, so that later writes into the map win. Being stable, the sort lets the later
    // of two rows with equal stamps win; rows with no stamp come first and yield to stamped ones.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Record* a, const Record* b) {
        return production_row_updated_sort_value(*a) < production_row_updated_sort_value(*b);
    });
    std::map<StyleSeasonKey, Record> shared;
    for (const Record* row : ordered) {
        StyleSeasonKey key = production_style_season_key(*row);
        // Rows whose key has an empty first part are skipped, as they would otherwise all share
        // their values with one another.
        if (key.first.empty()) continue;
        Record values = production_shared_fields_from_row(*row);
        bool any = std::any_of(values.begin(), values.end(), [](const Json& v) { return !json_text(v).empty(); });
        // The newest row with some value replaces the older record whole, not field by field: a
        // field it leaves empty does not fall back on an older row. A row with no shared value at
        // all changes nothing.
        if (any) shared[key] = std::move(values);
    }
    return shared;
}

std::map<std::string, Record> production_saved_row_map(const std::vector<Record>& saved_rows) {
    std::map<std::string, Record> map;
    for (const auto& row : saved_rows) {
        std::string id = overlay_text(row, "record_id");
        // When an id repeats, the last row wins. Rows without an id are left out.
        if (!id.empty()) map[id] = row;
    }
    return map;
}

const store::ProductionOverlayRules& production_overlay_rules() {
    // Built once on first use and then shared, so the functions stored here must not keep state
    // about a particular row.
    static const store::ProductionOverlayRules rules = [] {
        store::ProductionOverlayRules r;
        r.style_season = [](const Json& row) { return production_style_season_text(production_style_season_key(row)); };
        // Takes the row by value and moves it on, which selects the overload that can reuse long
        // texts.
        r.compact = [](Record row) { return compact_production_overlay(std::move(row)); };
        r.set_stored = [](Record& stored, const std::string& key, std::string text) {
            set_stored_production_overlay_field(stored, key, std::move(text));
        };
        r.label = [](std::string_view key) { return production_field_english_label(key); };
        r.editable_keys = PRODUCTION_EDITABLE_KEYS();
        r.identity_keys = PRODUCTION_OVERLAY_IDENTITY_KEYS();
        r.shared_keys = PRODUCTION_STYLE_SEASON_SHARED_KEYS();
        r.stored_keys = PRODUCTION_SAVED_DETAIL_KEYS();
        r.derive_keys = {"ex_factory_schedule_json", "ship_qty", "unit_per_carton", "odd_carton_dimension"};
        // ship_qty is already in the list above, so it is skipped here to keep it from appearing
        // twice.
        for (const auto& key : PRODUCTION_EX_FACTORY_SCHEDULE_NUMERIC_KEYS())
            if (key != "ship_qty") r.derive_keys.push_back(key);
        r.list_text_keys = {"materials_json"};
        // Cartons and batch totals follow the merged values: one user's ship
        // quantity and another's units per carton give the right cartons.
        r.derive = [](Record& merged, const Record& order) {
            static const std::string SCHEDULE = "ex_factory_schedule_json", SHIPPED = "ship_qty";
            const auto& numeric = PRODUCTION_EX_FACTORY_SCHEDULE_NUMERIC_KEYS();
            // The merged schedule, else the order's, read where it stands (it is the longest field).
            std::string held;
            // The result may view text inside the row or inside `held`. The two calls share
            // `held`, which works because the second is made only when the first gave nothing.
            auto text_in = [&](const Json& row) -> std::string_view {
                auto it = row.find(SCHEDULE);
                if (it == row.end()) return {};
                if (it->is_string()) return trim_view(it->get_ref<const std::string&>());
                held = trim(truthy_text(*it));
                return held;
            };
            std::string_view schedule = text_in(merged);
            if (schedule.empty()) schedule = text_in(order);
            if (!schedule.empty()) {
                if (auto totals = production_ex_factory_schedule_figure_totals(schedule)) {
                    for (std::size_t at = 0; at < numeric.size(); ++at)
                        merged[numeric[at]] = production_format_number((*totals)[at]);
                    return;
                }
                // No batch holds anything: the figures stand, the order's shipped quantity where none is merged.
                if (overlay_text(merged, SHIPPED).empty() && !overlay_text(order, SHIPPED).empty())
                    merged[SHIPPED] = overlay_text(order, SHIPPED);
                for (const auto& key : numeric)
                    if (std::string text = overlay_text(merged, key); !text.empty()) merged[key] = std::move(text);
                return;
            }
            // The merged values over the few of the order's that the cartons
            // are worked out from (a whole order holds about a hundred keys):
            // only these are read back.
            Record full = Record::object();
            // Copies one value into `full`, the merged one first. With `or_order` false an order's
            // value is ignored, so that a figure nobody merged does not enter the calculation.
            auto take = [&](const std::string& key, bool or_order) {
                if (auto it = merged.find(key); it != merged.end() && !trim(truthy_text(*it)).empty()) full[key] = *it;
                else if (or_order && !overlay_text(order, key).empty()) full[key] = order[key];
            };
            for (const char* key : {"ship_qty", "unit_per_carton"}) take(key, true);
            for (const auto& key : numeric)
                if (key != "ship_qty") take(key, false);
            for (const char* key : {"odd_carton_dimension"}) take(key, false);
            const double shipped = production_float_value(full.value("ship_qty", Json()));
            const double per_carton = production_float_value(full.value("unit_per_carton", Json()));
            // With either figure missing, zero or negative there is nothing to divide into
            // cartons, and `merged` keeps the carton values it has.
            if (shipped <= 0.0 || per_carton <= 0.0) return;
            recalculate_production_packing(full);
            // Only these results go back, so the order's ship quantity or units per carton
            // borrowed for the calculation do not end up in the user's overlay. An empty result is
            // written as well and replaces the earlier value.
            for (const char* key : {"carton_qty", "odd_carton_qty", "odd_carton_dimension"})
                merged[key] = overlay_text(full, key);
        };
        return r;
    }();
    return rules;
}

// ---- factories ----------------------------------------------------------------------------

const std::vector<std::string>& PRODUCTION_FACTORY_FIELDS() {
    static const std::vector<std::string> fields = {
        "factory_id", "factory_code", "factory_name", "short_name", "contact_person",
        "phone",      "email",        "country",      "city",       "address_line",
        "capacity_month", "status",   "created_at",   "updated_at", "note"};
    return fields;
}

const std::vector<std::string>& PRODUCTION_FACTORY_STATUS_OPTIONS() {
    static const std::vector<std::string> options = {"Active", "Inactive", "Draft", "Blocked"};
    return options;
}

Record default_production_factory_payload() {
    Record row = Record::object();
    // Gives each field an empty text, so a normalized row holds the full set of fields in this
    // order whatever the payload left out.
    for (const auto& field : PRODUCTION_FACTORY_FIELDS()) row[field] = "";
    row["status"] = "Active";
    return row;
}

std::optional<Record> normalize_production_factory_row(const Json& payload) {
    if (!payload.is_object()) return std::nullopt;
    Record row = default_production_factory_payload();
    // Payload keys outside the field list are dropped, and fields it lacks keep their defaults.
    for (const auto& field : PRODUCTION_FACTORY_FIELDS())
        if (payload.contains(field)) row[field] = overlay_text(payload, field);
    // A row without an id gets a new one on each call, so normalizing the same payload twice gives
    // two different factories. Callers that need a lasting id must keep the result.
    if (overlay_text(row, "factory_id").empty()) row["factory_id"] = new_hex_id();
    row["factory_code"] = to_upper_text(overlay_text(row, "factory_code"));
    std::string status = to_lower_ascii(overlay_text(row, "status"));
    // Matching ignores case and gives the listed spelling: "blocked" becomes "Blocked". An empty
    // or unlisted status such as "closed" ends as "Active".
    row["status"] = "Active";
    for (const auto& option : PRODUCTION_FACTORY_STATUS_OPTIONS())
        if (to_lower_ascii(option) == status) row["status"] = option;
    if (overlay_text(row, "created_at").empty()) row["created_at"] = now_local_text();
    // Runs after the creation time is settled, so a new row carries two equal stamps.
    if (overlay_text(row, "updated_at").empty()) row["updated_at"] = row["created_at"];
    return row;
}

std::vector<Record> normalize_production_factory_rows(const Json& payload) {
    std::vector<Record> rows;
    if (!payload.is_array()) return rows;
    // Entries that are no objects are skipped; the rest keep their order, and repeated ids are not
    // merged.
    for (const auto& item : payload)
        if (auto row = normalize_production_factory_row(item)) rows.push_back(std::move(*row));
    return rows;
}

std::vector<Record> production_demo_factory_rows() {
    const Json demo = Json::parse(R"([
      {"factory_code": "ORL-VN01", "factory_name": "Orlan Apparel Vietnam", "short_name": "Orlan VN",
       "contact_person": "Nguyen Thi Lan", "phone": "+84 28 3812 0101", "email": "vn01@orlan-apparel.example",
       "country": "Vietnam", "city": "Ho Chi Minh", "address_line": "Lot A1, Garment Industrial Park",
       "capacity_month": "120000", "status": "Active", "note": "Demo factory for woven and knit production."},
      {"factory_code": "ORL-CN02", "factory_name": "Orlan Garment Shenzhen", "short_name": "Orlan SZ",
       "contact_person": "Chen Wei", "phone": "+86 755 2660 0202", "email": "sz02@orlan-apparel.example",
       "country": "China", "city": "Shenzhen", "address_line": "No. 88 Textile Road",
       "capacity_month": "180000", "status": "Active", "note": "Demo factory for high-volume programs."},
      {"factory_code": "ORL-BD03", "factory_name": "Orlan Apparel Dhaka", "short_name": "Orlan BD",
       "contact_person": "Rahim Uddin", "phone": "+880 2 5505 0303", "email": "bd03@orlan-apparel.example",
       "country": "Bangladesh", "city": "Dhaka", "address_line": "Sector 7, Export Processing Zone",
       "capacity_month": "150000", "status": "Active", "note": "Demo factory for value programs."}
    ])");
    // The demo rows name no id or time stamps, so the normalizer fills them in and each call
    // returns rows with new ids.
    return normalize_production_factory_rows(demo);
}

std::vector<std::string> production_active_factory_names(const std::vector<Record>& factories) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const auto& factory : factories) {
        // Unlike in the normalizer, an empty status does not count as active here.
        if (to_lower_ascii(overlay_text(factory, "status")) != "active") continue;
        std::string name;
        // The first non-empty of these serves as the name, so a factory with only a code is still
        // listed under that code.
        for (const char* key : {"factory_name", "short_name", "factory_code"}) {
            name = overlay_text(factory, key);
            if (!name.empty()) break;
        }
        // Names that differ only in case count as one, and the spelling met first is kept.
        if (name.empty() || !seen.insert(fold_case(name)).second) continue;
        names.push_back(name);
    }
    // Sorts by the same folded text that removed the duplicates, so no two names compare equal.
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return fold_case(a) < fold_case(b); });
    return names;
}

// ---- factory changes by entry -------------------------------------------------------------

namespace {

// The fields a user edits; the id and the time stamps are the store's.
const std::vector<std::pair<std::string, std::string>>& factory_field_labels() {
    static const std::vector<std::pair<std::string, std::string>> labels = {
        {"factory_code", "Factory Code"}, {"factory_name", "Factory Name"}, {"short_name", "Short Name"},
        {"contact_person", "Contact Person"}, {"phone", "Phone"}, {"email", "Email"}, {"country", "Country"},
        {"city", "City"}, {"address_line", "Address"}, {"capacity_month", "Capacity / Month"},
        {"status", "Status"}, {"note", "Note"}};
    return labels;
}

std::string factory_field(const Json& row, const std::string& key) {
    std::string text = overlay_text(row, key);
    // Matches the upper case the normalizer stores, so a code typed in lower case does not read as
    // a different value.
    return key == "factory_code" ? to_upper_text(text) : text;
}

const ListedRecordKind& factory_kind() {
    // The values are given by position, so their order must follow the members of
    // ListedRecordKind. The normalizer passed here is the one used for whole lists, which keeps
    // changed rows in the same form as loaded ones.
    static const ListedRecordKind kind{"factory_id", "factory", "Factory", factory_field_labels(), factory_field,
                                       normalize_production_factory_row, "A factory change must carry the factory."};
    return kind;
}

}  // namespace

Json production_factory_save_change(const Record& factory, const Json& base) {
    return Json{{"op", "save"}, {"factory", factory}, {"base", base}};
}

Json production_factory_delete_change(std::string_view factory_id, const Json& base) {
    return Json{{"op", "delete"}, {"factory_id", std::string(factory_id)}, {"base", base}};
}

ProductionFactoryChangeResult apply_production_factory_change(std::vector<Record> stored, const Json& change,
                                                              std::string_view now) {
    // Works on its own copy of the rows, which is moved in and handed back in the result; the
    // caller's list changes only if the caller stores that result.
    ListedRecordChange applied = apply_listed_record_change(std::move(stored), change, now, factory_kind());
    return ProductionFactoryChangeResult{std::move(applied.rows), std::move(applied.record), applied.deleted,
                                         applied.changed};
}

Json production_factory_change_json(const ProductionFactoryChangeResult& result) {
    Json list = Json::array();
    for (const auto& row : result.factories) list.push_back(row);
    // The `changed` flag is not written out, so a caller that needs it must read it from the
    // result itself.
    return Json{{"factories", list}, {"factory", result.factory}, {"deleted", result.deleted}};
}

}  // namespace moravel::domain::production
