/*
 * Supports editing a production order in its detail window, from the texts shown at opening to the
 * order as it stands after a save. One function takes a snapshot of the order; a later snapshot is
 * compared with it, and the differences become cell edits that carry the stored value as their
 * base. Materials are compared separately, row by row where the rows can be matched. After the
 * save, the last functions lay the overlay over the order and pass shared values on to its sibling
 * orders.
 */
#include "domain/production/detail_save.h"

#include "core/display.h"
#include "core/number_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/production/materials_rules.h"
#include "domain/production/overlays.h"
#include "domain/production/record.h"

#include <algorithm>

namespace moravel::domain::production {

namespace {

// Missing, null and blank values all read as "", so the comparisons in this code do not tell them
// apart.
std::string detail_order_text(const Json& row, std::string_view key) {
    if (!row.is_object()) return "";
    auto it = row.find(std::string(key));
    return it == row.end() || it->is_null() ? std::string() : trim(json_text(*it));
}

// An empty field gives a null base instead of "", the same as a field that was never set.
Json detail_base_of(const Record& order, std::string_view key) {
    std::string text = detail_order_text(order, key);
    return text.empty() ? Json() : Json(text);
}

bool detail_batch_date(std::string_view key) {
    return key == "ex_fty_date_plan" || key == "actual_ex_fty" || key == "final_inspection_date";
}

bool detail_batch_number(std::string_view key) {
    const auto& keys = PRODUCTION_EX_FACTORY_SCHEDULE_NUMERIC_KEYS();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Both snapshots go through the same dump, so two schedules can be compared as plain text.
std::string detail_batches_text(const std::vector<Record>& batches) {
    return dump_production_ex_factory_schedule(std::vector<Json>(batches.begin(), batches.end()));
}

}  // namespace

const std::vector<std::string>& PRODUCTION_DETAIL_OVERVIEW_FIELDS() {
    static const std::vector<std::string> keys = {"production_order", "factory",      "mr_pic",       "buyer",
                                                  "style",            "season",       "po_number",    "dept_number",
                                                  "store_number",     "color",        "status"};
    return keys;
}

// These lists name the fields a snapshot loads. Being listed makes a field visible in the state,
// not editable.
const std::vector<std::string>& PRODUCTION_DETAIL_PO_FIELDS() {
    static const std::vector<std::string> keys = {"po_date", "po_time", "ship_date", "cancel_date"};
    return keys;
}

const std::vector<std::string>& PRODUCTION_DETAIL_PACKING_FIELDS() {
    static const std::vector<std::string> keys = {"unit_per_carton", "carton_dimension",     "carton_qty", "odd_carton_qty",
                                                  "odd_carton_dimension", "cbm",            "net_weight", "gross_weight"};
    return keys;
}

const std::vector<std::string>& PRODUCTION_DETAIL_HISTORY_FIELDS() {
    static const std::vector<std::string> keys = {"created_at", "updated_at", "latest_user"};
    return keys;
}

// Only these keys are compared for edits. Each must also be loaded by production_detail_state_of,
// through one of the lists or by name: a key absent from both snapshots reads as "" on both sides,
// so its change would go unnoticed.
const std::set<std::string, std::less<>>& PRODUCTION_DETAIL_EDITABLE_FIELDS() {
    static const std::set<std::string, std::less<>> keys = {
        "factory", "mr_pic",     "status",       "actual_cut_qty", "unit_per_carton", "carton_dimension",
        "cbm",     "net_weight", "gross_weight", "final_inspection_date"};
    return keys;
}

// A key here has its typed text checked and reformatted as a quantity. Editable keys that are
// neither numbers nor dates are saved as trimmed text.
const std::set<std::string, std::less<>>& PRODUCTION_DETAIL_NUMBER_FIELDS() {
    static const std::set<std::string, std::less<>> keys = {"actual_cut_qty", "unit_per_carton", "cbm", "net_weight",
                                                           "gross_weight"};
    return keys;
}

// Decides both how a snapshot shows a value and how an edit reads it back, so the two directions
// stay matched.
bool production_detail_is_date_field(std::string_view key) {
    return key == "po_date" || key == "ship_date" || key == "created_at" || key == "updated_at" ||
           key == "cancel_date" || key == "actual_ex_fty" || key == "ex_fty_date_plan" ||
           key == "final_inspection_date";
}

// Text that does not parse as a date is shown as stored, so the user still sees it.
std::string production_detail_date_display(std::string_view stored) {
    std::string text = trim(stored);
    auto date = production_parse_date(text);
    if (!date) return text;
    return format_display_date(CalendarDate{static_cast<int>(date->year()), static_cast<int>(unsigned(date->month())),
                                            static_cast<int>(unsigned(date->day()))});
}

// There are three outcomes: "" when the field was cleared, nullopt when the text is no date, and
// otherwise the ISO form. Callers must keep the first two apart, since one is a valid edit and the
// other a problem.
std::optional<std::string> production_detail_date_value(std::string_view typed) {
    std::string text = trim(typed);
    if (text.empty()) return std::string();
    auto date = production_parse_date(text);
    if (!date) return std::nullopt;
    return production_date_iso(*date);
}

// Commas are dropped before parsing, so "1,200" gives "1200". An empty text is a valid clearing,
// while a negative number or other text gives nullopt.
std::optional<std::string> production_detail_quantity_value(std::string_view typed) {
    std::string text = trim(typed);
    if (text.empty()) return std::string();
    std::string plain;
    for (char c : text)
        if (c != ',') plain += c;
    auto number = parse_decimal(trim(plain));
    if (!number || *number < 0.0) return std::nullopt;
    return production_format_number(*number);
}

// The key picks the check, so a batch cell follows the same rules as the order's own fields:
// quantities, then dates, then plain trimmed text, which is never refused.
std::optional<std::string> production_batch_cell_value(std::string_view key, std::string_view typed) {
    if (detail_batch_number(key)) return production_detail_quantity_value(typed);
    if (detail_batch_date(key)) return production_detail_date_value(typed);
    return trim(typed);
}

std::vector<Record> production_detail_batches(const Record& order) { return load_production_ex_factory_schedule(order); }

// `colors` may be null, and the state then holds no colours, so a later comparison finds no colour
// edits. The snapshot is kept as display text, because that is what the user changes.
ProductionDetailState production_detail_state_of(const Record& order,
                                                 const std::vector<ProductionColorSummary>* colors) {
    ProductionDetailState state;
    for (const auto* list : {&PRODUCTION_DETAIL_OVERVIEW_FIELDS(), &PRODUCTION_DETAIL_PO_FIELDS(),
                             &PRODUCTION_DETAIL_PACKING_FIELDS(), &PRODUCTION_DETAIL_HISTORY_FIELDS()})
        for (const auto& key : *list) state.fields[key] = detail_order_text(order, key);
    // These two editable fields are in none of the four lists and are added by name. This has to
    // come before the date pass below, which also formats the inspection date.
    for (const char* key : {"actual_cut_qty", "final_inspection_date"}) state.fields[key] = detail_order_text(order, key);
    for (auto& [key, text] : state.fields)
        if (production_detail_is_date_field(key)) text = production_detail_date_display(text);
    state.notes = detail_order_text(order, "notes");
    state.batches = production_detail_batches(order);
    if (colors)
        for (const auto& summary : *colors)
            state.colors.push_back({summary.color_key, summary.color_label, summary.ship_qty});
    return state;
}

// Changes are found between the two snapshots, while the base of each edit comes from `order`.
// `order` should therefore be the record that `opened` was taken from. `label` supplies the
// wording for edits and problems.
ProductionDetailEdits production_detail_edits(const Record& order, const ProductionDetailState& opened,
                                              const ProductionDetailState& now,
                                              const std::function<std::string(std::string_view key)>& label) {
    ProductionDetailEdits out;
    auto cell = [&](const std::string& key, Json value, std::string cell_label) {
        out.edits.cells.push_back(CellEdit{Json::array({key}), detail_base_of(order, key), std::move(value), std::move(cell_label)});
    };
    auto shown = [](const ProductionDetailState& state, const std::string& key) {
        auto it = state.fields.find(key);
        return it == state.fields.end() ? std::string() : trim(it->second);
    };
    for (const auto& key : PRODUCTION_DETAIL_EDITABLE_FIELDS()) {
        const std::string before = shown(opened, key), after = shown(now, key);
        // The displayed texts are compared before anything is parsed, so an unreadable date
        // already stored raises no problem as long as the user leaves it alone.
        if (before == after) continue;
        std::optional<std::string> value = after;
        if (production_detail_is_date_field(key)) value = production_detail_date_value(after);
        else if (PRODUCTION_DETAIL_NUMBER_FIELDS().count(key)) value = production_detail_quantity_value(after);
        // The typed text is kept with the problem and the loop goes on, so the user gets all the
        // bad fields at once.
        if (!value) {
            out.problems.push_back({label(key), after});
            continue;
        }
        cell(key, *value, label(key));
    }
    if (trim(opened.notes) != trim(now.notes)) cell("notes", trim(now.notes), label("notes"));

    // The schedule is one stored text: a change to a single batch cell sends the whole schedule
    // again.
    const std::string batches_before = detail_batches_text(opened.batches), batches_now = detail_batches_text(now.batches);
    if (batches_before != batches_now) cell("ex_factory_schedule_json", batches_now, label("ex_factory_schedule_json"));

    // The colours: only those the user changed go into the stored map.
    Record map = load_production_color_quantity_map(order);
    // `changed` holds the labels of edited colours, while `ship_texts` takes the quantity of every
    // valid colour, edited or not, because the order's total needs them all.
    std::vector<std::string> changed;
    std::vector<std::string> ship_texts;
    bool colors_valid = true;
    for (const auto& color : now.colors) {
        auto was = std::find_if(opened.colors.begin(), opened.colors.end(),
                                [&](const ProductionDetailColor& c) { return c.key == color.key; });
        // The check runs before the comparison with the opened state, so a bad quantity is
        // reported even if it was there at opening.
        std::optional<std::string> value = production_detail_quantity_value(color.ship_qty);
        if (!value) {
            colors_valid = false;
            out.problems.push_back({label("ship_qty") + " (" + color.label + ")", trim(color.ship_qty)});
            continue;
        }
        ship_texts.push_back(*value);
        // A colour that was not in the opened state has nothing to compare with and counts as
        // changed.
        if (was != opened.colors.end() && trim(was->ship_qty) == trim(color.ship_qty)) continue;
        changed.push_back(color.label);
        // Clearing a quantity removes the colour's entry, after which its summary falls back to
        // the ordered quantity. Otherwise only `ship_qty` is set and other fields of the entry
        // stay.
        if (value->empty()) {
            map.erase(color.key);
        } else {
            if (!map.contains(color.key) || !map[color.key].is_object()) map[color.key] = Record::object();
            map[color.key]["ship_qty"] = *value;
        }
    }
    // An invalid colour is missing from `ship_texts`, so the total would come out too low; nothing
    // is written for the colours in that case.
    if (colors_valid && !changed.empty()) {
        const std::string dumped = dump_production_color_quantity_map(map);
        if (dumped != detail_order_text(order, "color_quantity_json"))
            cell("color_quantity_json", dumped, label("ship_qty") + " (" + join(changed, ", ") + ")");
        // While no batch exists the colours make up the order's ship quantity.
        if (now.batches.empty() || batches_now.empty()) {
            // With colours at "120" and "80" the order's `ship_qty` becomes "200". Batches that
            // dump to an empty text count as no batch here.
            const std::string ship = production_colors_ship_qty(ship_texts);
            if (ship != detail_order_text(order, "ship_qty")) cell("ship_qty", ship, label("ship_qty"));
        }
    }
    // Saving is all or nothing: one problem discards every edit gathered so far, so a caller never
    // receives part of the changes.
    if (!out.problems.empty()) out.edits = RecordEdits{};
    return out;
}

// Replaces the whole materials copy with one edit. No change gives nullopt, and removing all rows
// gives a null value instead of an empty text.
std::optional<CellEdit> production_detail_materials_cell(const Record& order, const std::vector<Record>& rows,
                                                         std::string label) {
    const std::string now = production_dump_materials_json(rows);
    if (now == detail_order_text(order, "materials_json")) return std::nullopt;
    return CellEdit{Json::array({"materials_json"}), detail_base_of(order, "materials_json"),
                    now.empty() ? Json() : Json(now), std::move(label)};
}

namespace {

// The line ids of a stored copy's rows in order; none when a row lacks one or
// two share one (such a copy changes as a whole).
std::optional<std::vector<std::string>> material_line_ids(const Json& list) {
    std::vector<std::string> ids;
    std::set<std::string> seen;
    for (const auto& row : list) {
        std::string id = record_entry_id(row);
        // The id must be the row's own `line_id` and not one found some other way, and it must be
        // unique, because a single-row edit is addressed by it.
        if (id.empty() || trim(json_text(row.value("line_id", Json()))) != id || !seen.insert(id).second) return std::nullopt;
        ids.push_back(std::move(id));
    }
    return ids;
}

}  // namespace

// Returns one edit per changed row where it can, else one edit for the whole list. `copy_text` may
// be null; when given, it receives the new list as text even if nothing changed.
std::vector<CellEdit> production_detail_materials_cells(const Record& order, const std::vector<Record>& rows,
                                                        const std::string& label, std::string* copy_text) {
    Json now = Json::array();
    // Rows that have nothing to store come back empty and are left out, so positions in `now` may
    // differ from those in `rows`.
    for (const auto& row : rows)
        if (Json element = production_stored_material_row(row); !element.empty()) now.push_back(std::move(element));
    const std::string loaded_text = detail_order_text(order, "materials_json");
    const std::string now_text = now.empty() ? std::string() : dump_json(now);
    if (copy_text) *copy_text = now_text;
    if (now_text == loaded_text) return {};
    const Json loaded = loaded_text.empty() ? Json() : Json::parse(loaded_text, nullptr, false);
    // The rows that changed, each on its own.
    if (loaded.is_array() && !loaded.empty() && loaded.size() == now.size()) {
        // Single-row edits need the same ids in the same order on both sides. An added, removed or
        // moved row changes the list itself and goes to the whole-list edit. With lines a, b and c
        // of which only b differs, the result is one edit holding the old and the new b.
        auto loaded_ids = material_line_ids(loaded), now_ids = material_line_ids(now);
        if (loaded_ids && now_ids && *loaded_ids == *now_ids) {
            std::vector<CellEdit> cells;
            for (std::size_t at = 0; at < now.size(); ++at)
                if (loaded[at] != now[at]) {
                    // The path is built before the row is moved into the edit, since the move
                    // empties `now[at]` and its id could no longer be read.
                    Json path = Json::array({"materials_json", record_entry_step(now, at)});
                    cells.push_back(CellEdit{std::move(path), loaded[at], std::move(now[at]), label});
                }
            return cells;
        }
    }
    // The dereference relies on production_dump_materials_json giving the same text as the dump
    // above. That text is already known to differ from the stored one, so an edit comes back; the
    // two ways of writing rows must stay in step.
    return {*production_detail_materials_cell(order, rows, label)};
}

// A path of one step names a whole field; a longer one points to an entry inside it.
bool production_detail_entry_cell(const CellEdit& cell) { return cell.path.is_array() && cell.path.size() > 1; }

// Works out the order to show after a save from the order before it, the stored overlay and the
// edits that were sent.
Record production_order_after_save(const Record& order, const Record& overlay, const RecordEdits& sent) {
    Record merged = merge_production_overlay(order, &overlay);
    // A value the user emptied is not stored: the order shows it empty.
    for (const auto& cell : sent.cells) {
        // Only whole-field edits are looked at. An emptied row inside a list must not blank the
        // entire field.
        if (!cell.path.is_array() || cell.path.size() != 1 || !cell.path[0].is_string()) continue;
        const std::string key = cell.path[0].get<std::string>();
        // Both tests matter: if the overlay holds a text for the key, that text stays, even though
        // this save sent an empty one.
        if (detail_order_text(overlay, key).empty() && trim(json_text(cell.value)).empty()) merged[key] = "";
    }
    // When the row cannot be normalised, the merged record is returned as it is, so the caller
    // still has an order to show.
    if (auto normalised = normalize_production_order_row(merged)) return *normalised;
    return merged;
}

Record production_sibling_after_save(const Record& order, const Record& overlay) {
    // Every shared value as the overlay holds it: one it lacks is empty.
    Record values = Record::object();
    for (const auto& key : PRODUCTION_STYLE_SEASON_SHARED_KEYS()) values[key] = overlay.value(key, Json());
    return production_sibling_taking(order, values, detail_order_text(overlay, "updated_at"));
}

namespace {

// A list row is normalised already, and the factory and merchandiser derive
// nothing: only the units per carton need the row worked out again.
bool sibling_works_out_again(const Record& row, const Json& values) {
    // A copy that is not an object also takes the long way. For the units per carton the trimmed
    // texts are compared, so sending the value the row already has costs no recalculation.
    if (!row.is_object()) return true;
    for (const auto& [key, value] : values.items())
        if (key == "unit_per_carton" && detail_order_text(row, key) != trim(truthy_text(value))) return true;
    return false;
}

}  // namespace

// False means nothing was changed and the caller must use production_sibling_taking instead.
// Values that are not an object count as nothing to take: the result is true, and the time stamp
// stays as it was.
bool production_sibling_take_in_place(Record& copy, const Json& values, std::string_view updated_at) {
    // A style-season may hold hundreds of orders: their rows are copied once.
    if (!values.is_object()) return true;
    if (sibling_works_out_again(copy, values)) return false;
    // Only shared keys present in `values` are copied; other keys there are ignored, and shared
    // keys it lacks keep the copy's value.
    for (const auto& key : PRODUCTION_STYLE_SEASON_SHARED_KEYS())
        if (auto it = values.find(key); it != values.end()) copy[key] = trim(truthy_text(*it));
    // An empty stamp leaves the earlier `updated_at` in place.
    if (std::string stamp = trim(updated_at); !stamp.empty()) copy["updated_at"] = std::move(stamp);
    return true;
}

Record production_sibling_taking(const Record& order, const Json& values, std::string_view updated_at) {
    // This repeats the test made by the in-place version, which therefore cannot refuse here, and
    // its result can be ignored. The object test comes first because the other function walks
    // through the items of `values`.
    if (!values.is_object() || !sibling_works_out_again(order, values)) {
        Record copy = order;
        production_sibling_take_in_place(copy, values, updated_at);
        return copy;
    }
    // The long way starts from the order's own shared fields, so those not named in `values` keep
    // their value when the whole set is applied. Keys outside that set are dropped.
    Record shared = production_shared_fields_from_row(order);
    for (const auto& [key, value] : values.items())
        if (shared.contains(key)) shared[key] = trim(truthy_text(value));
    return apply_production_shared_fields(order, shared, trim(updated_at));
}

}  // namespace moravel::domain::production
