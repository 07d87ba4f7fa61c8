/*
 * Turns a stored BOM item into editor fields, builds the record to save from them, and works out
 * what the editor shows after a refused save. Measurements are split into number and unit on
 * opening and joined again in the value field on saving, so the save expects them split. After a
 * refusal the stored state is the starting point, and the user's edits are laid over it, by field
 * for the record and by row for the two lists. Nothing is kept between calls: results come back as
 * new values and the arguments stay unchanged.
 */
#include "domain/bom/item_save.h"

#include "core/ids.h"
#include "core/record_edits.h"
#include "core/style_code.h"
#include "core/text.h"

namespace moravel::domain::bom {

namespace {

// Value field first, unit field second. Splitting, joining and the clash check after a reload all
// rely on this order.
constexpr std::pair<const char*, const char*> MEASUREMENT_PAIRS[] = {
    {"trim_size_um", "trim_size_unit"}, {"length_value", "length_unit"}, {"width_value", "width_unit"},
    {"gsm_value", "gsm_unit"}};

constexpr const char* UPPER_CASE_UNITS[] = {"currency",       "moq_unit",       "moq_charge_unit",
                                            "mcq_unit",       "mcq_charge_unit", "lead_time_unit",
                                            "sample_lead_time_unit", "purchase_uom"};

}  // namespace

const char* bom_item_save_action(BomItemEditorMode mode) {
    switch (mode) {
    case BomItemEditorMode::New: return "action.bom.new";
    case BomItemEditorMode::Copy: return "action.bom.copy";
    case BomItemEditorMode::Edit: break;
    }
    // Edit ends here, as would a value outside the enumerators. Without a default label, compilers
    // can warn when a new mode is not handled.
    return "action.bom.edit";
}

// Only the last word is taken as the unit, so "1 1/2 inch" gives ("1 1/2", "INCH"), while "150CM"
// is one word and stays whole with an empty unit.
std::pair<std::string, std::string> split_bom_measurement(std::string_view value) {
    auto words = split_words(value);
    if (words.empty()) return {};
    if (words.size() == 1) return {words.front(), ""};
    std::string unit = to_upper_text(words.back());
    words.pop_back();
    return {join(words, " "), unit};
}

Record split_bom_item_measurements(const Record& item) {
    Record out = item;
    for (const auto& [value_key, unit_key] : MEASUREMENT_PAIRS) {
        auto [number, unit] = split_bom_measurement(record_text(item, value_key));
        out[value_key] = number;
        // A unit already in its own field wins: "150 CM" beside the unit "M" gives "150" and "M".
        if (record_trimmed(item, unit_key).empty()) out[unit_key] = unit;
    }
    return out;
}

std::string join_bom_measurement(std::string_view number, std::string_view unit) {
    std::string a = trim(number);
    std::string b = trim(unit);
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + " " + b;
}

Record build_bom_item_save_record(const Record& loaded, const Record& values,
                                  const std::vector<BomColorSubCodeRow>& colors,
                                  const std::vector<BomTrimSizeSubCodeRow>& trim_sizes, const std::string& now) {
    Record record = default_bom_item_payload();
    for (const char* key : BOM_ITEM_FIELDS) {
        auto it = values.find(key);
        // A key present in `values` counts even when its text is blank, which is how a user clears
        // a field; only an absent key falls back to `loaded`.
        if (it != values.end()) record[key] = trim(truthy_text(*it));
        else record[key] = record_trimmed(loaded, key);
    }
    for (const char* key : UPPER_CASE_UNITS) record[key] = to_upper_text(record_text(record, key));
    record["trim_size_unit"] = "";
    for (const auto& [value_key, unit_key] : MEASUREMENT_PAIRS) {
        // This value is built from the trim-size rows further down, so it takes no unit here.
        if (std::string_view(value_key) == "trim_size_um") continue;
        // Expects the number alone: "150" and "CM" give "150 CM", but an unsplit "150 CM" would
        // become "150 CM CM".
        record[value_key] = join_bom_measurement(record_text(record, value_key), record_text(record, unit_key));
    }
    std::string status = to_lower_text(record_trimmed(record, "status"));
    record["status"] = status.empty() ? "draft" : status;
    // uom, style_code and source_style_code come from the loaded record, whatever `values` holds.
    // The uom fallback relies on the upper-casing above: a purchase_uom of "pcs" gives "PCS".
    std::string uom = record_trimmed(loaded, "uom");
    record["uom"] = uom.empty() ? record_text(record, "purchase_uom") : uom;
    record["style_code"] = normalize_style_identifier_list(record_text(loaded, "style_code"));
    std::string source_style = record_trimmed(loaded, "source_style_code");
    record["source_style_code"] = source_style.empty() ? record_text(record, "style_code") : source_style;
    record["qty_per_garment"] = "";
    std::vector<std::string> color_names, color_codes, sizes;
    // Names and codes are gathered separately, so positions need not match: (Red, R1) and (Blue,
    // no code) give "Red, Blue" and "R1".
    for (const auto& row : colors) {
        if (!row.color.empty()) color_names.push_back(row.color);
        if (!row.color_code.empty()) color_codes.push_back(row.color_code);
    }
    record["color"] = join(color_names, ", ");
    record["color_code"] = join(color_codes, ", ");
    Json size_rows = Json::array();
    for (const auto& row : trim_sizes) {
        sizes.push_back(row.trim_size);
        size_rows.push_back(Json{{"trim_size", row.trim_size}, {"sub_code", row.sub_code}});
    }
    record["trim_size_um"] = join(sizes, ", ");
    std::string payload_text = record_trimmed(values, "source_payload_json");
    if (payload_text.empty()) payload_text = record_trimmed(loaded, "source_payload_json");
    Record payload = load_bom_source_payload(payload_text);
    // Replaces the whole entry, so anything else held under bom_sub_codes is dropped. Other
    // payload keys stay, except item_consumption, as consumption is saved as a list of its own.
    payload["bom_sub_codes"] = Json{{"trim_sizes", size_rows}};
    payload.erase("item_consumption");
    record["source_payload_json"] = dump_bom_source_payload(payload);
    // The mode is not known here: a new id is made only when both records have a blank item_id, so
    // a copy must arrive without one. created_at likewise survives if `loaded` has it.
    std::string id = record_trimmed(values, "item_id");
    if (id.empty()) id = record_trimmed(loaded, "item_id");
    record["item_id"] = id.empty() ? new_hex_id() : id;
    std::string created = record_trimmed(loaded, "created_at");
    record["created_at"] = created.empty() ? now : created;
    record["updated_at"] = now;
    return record;
}

std::string bom_item_missing_required_field(const Record& record) {
    for (const char* key : {"bom_version", "item_name", "item_code"})
        if (record_trimmed(record, key).empty()) return key;
    return {};
}

namespace {

// A conflict whose path does not start with a field name holds back no edit. The unit check runs
// one way: a conflict on length_value also blocks length_unit, but one on length_unit leaves
// length_value alone.
bool reload_field_clashes(const std::string& key, const std::vector<EditConflict>& conflicts) {
    for (const auto& conflict : conflicts) {
        if (!conflict.path.is_array() || conflict.path.empty() || !conflict.path[0].is_string()) continue;
        const std::string named = conflict.path[0].get<std::string>();
        if (named == key) return true;
        for (const auto& [value, unit] : MEASUREMENT_PAIRS)
            if (named == value && key == unit) return true;
    }
    return false;
}

// Each change of `changes` over `rows` on its own; a change the rows refuse is left out.
template <class Row, class Apply>
std::vector<Row> reload_rows_change_by_change(std::vector<Row> rows, const Json& changes, Apply apply) {
    // Applying is all or nothing, so each change goes in as a list of one; otherwise a single
    // conflict would lose the others. A throw comes before the assignment and leaves `rows` as the
    // earlier changes made it. A malformed change still throws to the caller.
    for (const auto& change : changes) {
        try {
            rows = apply(rows, Json::array({change}));
        } catch (const RecordEditConflict&) {
            // Another user's row stays.
        }
    }
    return rows;
}

}  // namespace

Record bom_item_values_after_reload(const Record& opened, const Record& mine, const Record& stored,
                                    const std::vector<EditConflict>& conflicts) {
    Record shown = stored;
    for (const auto& [key, value] : mine.items()) {
        // Compared trimmed, with a field missing from `opened` read as empty. With "150" opened,
        // "150 " is no edit, so a stored "160" is shown.
        const bool edited = trim(json_text(value)) != trim(json_text(opened.value(key, Json(""))));
        if (edited && !reload_field_clashes(key, conflicts)) shown[key] = value;
    }
    return shown;
}

// If the user changed a row's code from R1 to R2, a stored R1 becomes R2, but a stored R3 stays
// R3.
std::vector<BomColorSubCodeRow> bom_color_rows_after_reload(const std::vector<BomColorSubCodeRow>& base,
                                                           const std::vector<BomColorSubCodeRow>& mine,
                                                           const std::vector<BomColorSubCodeRow>& stored,
                                                           std::string_view item_code) {
    return reload_rows_change_by_change(stored, bom_color_row_changes(base, mine),
                                        [item_code](const std::vector<BomColorSubCodeRow>& rows, const Json& change) {
                                            return apply_bom_color_row_changes(rows, change, item_code);
                                        });
}

// A style's row stands or falls as a whole: a booking edit gives way when another user changed the
// costing value of the same style, while edits to other styles are kept.
std::vector<BomItemConsumptionRow> bom_consumption_rows_after_reload(const std::vector<BomItemConsumptionRow>& base,
                                                                     const std::vector<BomItemConsumptionRow>& mine,
                                                                     const std::vector<BomItemConsumptionRow>& stored) {
    return reload_rows_change_by_change(stored, bom_consumption_row_changes(base, mine),
                                        [](const std::vector<BomItemConsumptionRow>& rows, const Json& change) {
                                            return apply_bom_consumption_row_changes(rows, change);
                                        });
}

}  // namespace moravel::domain::bom
