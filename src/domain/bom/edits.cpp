/*
 * Carries a user's changes to one BOM item as field cells and merges them into the stored item.
 * bom_item_cells compares the loaded and edited copies and writes a cell for each field whose
 * normalised value differs. merge_bom_item_cells reads those cells back, brings the stored item
 * and both sides of each cell to the same normalised form, and applies them. A conflict is thrown
 * with labels and the current item, so the caller gets either a whole merged record or an
 * exception.
 */
#include "domain/bom/edits.h"

#include "core/record_edits.h"
#include "core/text.h"
#include "domain/bom/record.h"

#include <stdexcept>

namespace moravel::domain::bom {

namespace {

bool is_fixed_field(std::string_view key) {
    return key == "item_id" || key == "bom_id" || key == "created_at" || key == "updated_at";
}

// A field's value in the form the normaliser gives it, so that "12" and "12.0"
// of a number field, or "cm" and "CM" of a unit, count as the same value.
Json field_form(const std::string& key, const Json& value) {
    // Null counts as an empty text, so a field the loaded record lacked equals one left blank.
    if (value.is_null()) return Json("");
    auto normal = normalize_bom_item_payload(Json{{key, value}});
    return (*normal)[key];
}

std::string conflict_detail(const std::vector<EditConflict>& conflicts) {
    std::vector<std::string> labels;
    for (const auto& conflict : conflicts) labels.push_back(conflict.label);
    return "Another user changed " + join(labels, ", ") + " of this BOM item since it was opened.";
}

}  // namespace

// A null or absent field in the edited copy means untouched, not cleared; clearing a field takes
// an empty text. Base and value travel as they were read, and the merge normalises them.
Json bom_item_cells(const Record& loaded, const Record& edited) {
    Json cells = Json::array();
    for (const char* key : BOM_ITEM_FIELDS) {
        if (is_fixed_field(key)) continue;
        Json before = loaded.is_object() ? loaded.value(key, Json()) : Json();
        Json after = edited.is_object() ? edited.value(key, Json()) : Json();
        if (after.is_null() || field_form(key, before) == field_form(key, after)) continue;
        cells.push_back(Json{{"path", Json::array({key})}, {"base", before}, {"value", after}});
    }
    return Json{{"cells", cells}};
}

Record merge_bom_item_cells(const std::optional<Record>& stored, const Json& wire) {
    RecordEdits edits = record_cell_edits_from_json(Json::object(), wire);
    // The cells are parsed against an empty object, and anything that comes out as an entry edit
    // is refused, since an item here is a flat set of fields.
    if (!edits.entries.empty()) throw std::invalid_argument("A BOM item edit changes fields only.");
    if (!stored) {
        throw RecordEditConflict({{Json::array({"item_id"}), bom_field_label("item_id"), Json(), Json(), Json()}},
                                 nullptr, "This BOM item was deleted by another user.");
    }
    Record current = *normalize_bom_item_payload(*stored);
    for (auto& cell : edits.cells) {
        // Checked before any cell is applied: the path must be exactly one text, because the code
        // below reads path[0] as the field name.
        if (cell.path.size() != 1 || !cell.path[0].is_string())
            throw std::invalid_argument("A BOM item edit names one field per cell.");
        std::string key = cell.path[0].get<std::string>();
        if (!is_bom_item_field(key) || is_fixed_field(key))
            throw std::invalid_argument("A BOM item edit cannot change " + key + ".");
        // The stored item was normalised above, so base and value need the same form. Otherwise a
        // stored "12.0" could look like another user's change to a base of "12".
        cell.base = field_form(key, cell.base);
        cell.value = field_form(key, cell.value);
    }
    AppliedRecordEdits applied = apply_record_cell_edits(current, edits);
    if (!applied.conflicts.empty()) {
        // The conflicts are rebuilt with this module's field labels, the normalised base and value
        // from the cells, and the value now stored.
        std::vector<EditConflict> conflicts;
        for (const auto& conflict : applied.conflicts) {
            const Json& path = conflict.path;
            std::string key = path.is_array() && !path.empty() ? json_text(path[0]) : std::string();
            Json base, mine;
            for (const auto& cell : edits.cells)
                if (json_text(cell.path[0]) == key) {
                    base = cell.base;
                    mine = cell.value;
                }
            conflicts.push_back({Json::array({key}), bom_field_label(key), base, current.value(key, Json()), mine});
        }
        std::string detail = conflict_detail(conflicts);
        throw RecordEditConflict(std::move(conflicts), current, std::move(detail));
    }
    return applied.record;
}

}  // namespace moravel::domain::bom
