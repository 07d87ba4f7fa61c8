/*
 * Keeps the two lists of a BOM item, colour rows with sub codes and consumption rows per style,
 * and merges edits into them change by change. Raw JSON passes through the normalise functions,
 * which settle duplicates and fill gaps. The row_changes functions compare an editor's base with
 * the edited rows; the apply functions put those changes onto the rows stored now and throw
 * RecordEditConflict where the stored row fits neither side. apply_bom_item_list_changes runs both
 * lists and gathers the conflicts of both, so a result comes back only when both fit.
 */
#include "domain/bom/item_lists.h"

#include "core/record_edits.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/bom/color_library.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace moravel::domain::bom {

namespace {

Json color_row_json(const BomColorSubCodeRow& row) {
    return Json{{"color", row.color}, {"color_code", row.color_code}, {"sub_code", row.sub_code}};
}

std::string entry_text(const Json& entry, const char* key) { return trim(truthy_text(entry.value(key, Json()))); }

// Gives -1 for a name outside the version types, which the normaliser turns into the first slot.
// The comparison is exact, so the caller lower-cases the name first.
int version_index(std::string_view version) {
    for (std::size_t i = 0; i < BOM_ITEM_CONSUMPTION_VERSION_TYPES.size(); ++i)
        if (version == BOM_ITEM_CONSUMPTION_VERSION_TYPES[i]) return static_cast<int>(i);
    return -1;
}

// The colour row of a change's base or value; nothing for null.
std::optional<BomColorSubCodeRow> change_color_row(const Json& value, std::string_view item_code) {
    // Null carries meaning in a change: as the base it says that the row did not exist, as the
    // value that the row goes away.
    if (value.is_null()) return std::nullopt;
    if (!value.is_object()) throw std::invalid_argument("A colour change holds a row or null.");
    // The row goes through the list normaliser as a list of one, so it meets the stored rows under
    // the same rules, a filled-in sub code included. An empty result means that the row held
    // nothing to keep.
    auto rows = normalize_bom_color_sub_code_rows(Json::array({value}), item_code);
    if (rows.empty()) throw std::invalid_argument("A colour row needs a colour or a colour code.");
    return rows.front();
}

std::optional<BomItemConsumptionRow> change_consumption_row(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_object()) throw std::invalid_argument("A consumption change holds a row or null.");
    // The normaliser drops an object without a usable style code, and the empty list is how that
    // shows here.
    auto rows = normalize_bom_item_consumption_rows(Json::array({value}));
    if (rows.empty()) throw std::invalid_argument("A consumption row needs a style code.");
    return rows.front();
}

// The sub code takes no part, so a stored row that differs from the base in its sub code alone
// still counts as the same row and raises no conflict.
bool same_color(const BomColorSubCodeRow& a, const BomColorSubCodeRow& b) {
    return a.color == b.color && a.color_code == b.color_code;
}

// Returns the argument itself and not a copy, so the loops over it need the changes to outlive
// them.
const Json& change_list(const Json& changes) {
    if (!changes.is_array()) throw std::invalid_argument("List changes come as a list.");
    return changes;
}

}  // namespace

std::string bom_item_color_sub_codes_key(std::string_view item_id) {
    // The id is trimmed, so " 42 " and "42" lead to the same setting.
    return std::string(BOM_ITEM_COLOR_SUB_CODES_SETTING) + ":" + trim(item_id);
}

std::string bom_item_consumption_key(std::string_view item_id) {
    return std::string(BOM_ITEM_CONSUMPTION_SETTING) + ":" + trim(item_id);
}

std::vector<BomColorSubCodeRow> normalize_bom_color_sub_code_rows(const Json& rows, std::string_view item_code) {
    std::vector<BomColorSubCodeRow> out;
    if (!rows.is_array()) return out;
    std::set<std::pair<std::string, std::string>> taken;
    for (const auto& entry : rows) {
        if (!entry.is_object()) continue;
        BomColorSubCodeRow row;
        row.color = normalize_bom_color_library_key(entry.value("color", Json()));
        row.color_code = entry_text(entry, "color_code");
        row.sub_code = entry_text(entry, "sub_code");
        // Built from the item code and the colour code only when the row brings none; a given sub
        // code stays as it is.
        if (row.sub_code.empty()) row.sub_code = build_bom_sub_code(item_code, row.color_code);
        // Tested after the sub code is filled in, so a row with a sub code but neither colour nor
        // colour code is kept.
        if (row.color.empty() && row.color_code.empty() && row.sub_code.empty()) continue;
        // The first row of a colour and code pair wins, whatever the sub code of a later one: RED,
        // 01, A followed by RED, 01, B keeps A.
        if (!taken.insert({row.color, row.color_code}).second) continue;
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<BomItemConsumptionRow> normalize_bom_item_consumption_rows(const Json& rows) {
    // Keyed by the normalised style code, so spellings that normalise alike share one row, and the
    // result is sorted by style instead of following the input.
    std::map<std::string, BomItemConsumptionRow> merged;
    if (!rows.is_array()) return {};
    for (const auto& entry : rows) {
        if (!entry.is_object()) continue;
        std::string style = normalize_style_identifier(entry.value("style_code", Json()));
        if (style.empty()) continue;
        // An existing row is left as it is, so several entries of one style add up in the same
        // row.
        auto [at, fresh] = merged.try_emplace(style);
        BomItemConsumptionRow& row = at->second;
        if (fresh) row.style_code = style;
        bool any = false;
        // An entry can hold a value under each version name, or one consumption with its version
        // beside it. The first form is tried first, and one value found is enough to skip the
        // second. An empty value here does not clear what an earlier entry set.
        for (std::size_t i = 0; i < BOM_ITEM_CONSUMPTION_VERSION_TYPES.size(); ++i) {
            std::string value = safe_float_text(entry.value(BOM_ITEM_CONSUMPTION_VERSION_TYPES[i], Json()));
            if (value.empty()) continue;
            row.values[i] = value;
            any = true;
        }
        if (any) continue;
        std::string version = to_lower_text(entry_text(entry, "version_type"));
        if (version.empty()) version = to_lower_text(entry_text(entry, "version"));
        std::string value = safe_float_text(entry.value("consumption", Json()));
        // Without a version the one value goes to all versions, replacing what earlier entries
        // set. An entry with nothing but a style thus still gives a row, with empty values.
        if (version.empty()) {
            for (auto& slot : row.values) slot = value;
        } else {
            // An unknown version name has the index -1 and lands in the first slot.
            int index = version_index(version);
            row.values[index < 0 ? 0 : static_cast<std::size_t>(index)] = value;
        }
    }
    std::vector<BomItemConsumptionRow> out;
    for (auto& [style, row] : merged) out.push_back(std::move(row));
    return out;
}

Json bom_color_sub_code_rows_json(const std::vector<BomColorSubCodeRow>& rows) {
    Json list = Json::array();
    for (const auto& row : rows) list.push_back(color_row_json(row));
    return list;
}

Json bom_item_consumption_row_json(const BomItemConsumptionRow& row) {
    Json entry = Json{{"style_code", row.style_code}};
    // Empty slots are written as well, so the object has a key for each version type.
    for (std::size_t i = 0; i < row.values.size(); ++i) entry[BOM_ITEM_CONSUMPTION_VERSION_TYPES[i]] = row.values[i];
    return entry;
}

Json bom_item_consumption_rows_json(const std::vector<BomItemConsumptionRow>& rows) {
    Json list = Json::array();
    for (const auto& row : rows) list.push_back(bom_item_consumption_row_json(row));
    return list;
}

std::vector<BomColorSubCodeRow> bom_color_sub_code_rows_from_record(const Record& item) {
    return bom_color_rows_from_payload(item);
}

std::vector<BomItemConsumptionRow> bom_item_consumption_rows_from_record(const Record& item) {
    // The payload rows hold one version each. The normaliser folds the rows of a style into one
    // row with a slot per version.
    Json rows = Json::array();
    for (const auto& row : bom_item_consumption_rows_from_payload(item))
        rows.push_back(Json{{"style_code", row.style_code}, {"version_type", row.version_type},
                            {"consumption", row.consumption}});
    return normalize_bom_item_consumption_rows(rows);
}

std::map<std::string, Json> bom_item_shared_store_entries(const Json& value) {
    // The entries may lie under an "items" key or be the value itself. When that key exists it
    // decides alone, so an "items" that is no object gives no entries.
    const Json* map = &value;
    if (value.is_object()) {
        auto items = value.find("items");
        if (items != value.end()) map = &*items;
    }
    std::map<std::string, Json> entries;
    if (!map->is_object()) return entries;
    for (auto it = map->begin(); it != map->end(); ++it) {
        std::string id = trim(it.key());
        // An entry that is no list is skipped, while an empty list is kept as an entry. Of two ids
        // that are equal once trimmed, the later one wins.
        if (id.empty() || !it.value().is_array()) continue;
        Json rows = Json::array();
        for (const auto& row : it.value())
            if (row.is_object()) rows.push_back(row);
        entries[id] = std::move(rows);
    }
    return entries;
}

// ---- changes by entry ------------------------------------------------------------------

Json bom_color_row_changes(const std::vector<BomColorSubCodeRow>& base, const std::vector<BomColorSubCodeRow>& mine) {
    // A colour can have several rows, so rows are paired by their place within the colour and not
    // within the whole list. Moving a colour past another one therefore makes no change. The maps
    // point into base and mine, which must not be altered meanwhile.
    std::map<std::string, std::vector<const BomColorSubCodeRow*>> before, after;
    std::vector<std::string> order;
    // Keeps the colours in the order they first appear, the base before the edited rows; the
    // changes come out in that order, and so do the rows they append.
    auto note = [&](const std::string& color) {
        if (std::find(order.begin(), order.end(), color) == order.end()) order.push_back(color);
    };
    for (const auto& row : base) before[row.color].push_back(&row), note(row.color);
    for (const auto& row : mine) after[row.color].push_back(&row), note(row.color);
    Json changes = Json::array();
    for (const auto& color : order) {
        const auto& was = before[color];
        const auto& now = after[color];
        // Running to the longer side covers added and removed rows, with null for the missing one.
        // If the base has RED 01 and RED 02 and mine has RED 02 alone, place 0 changes from 01 to
        // 02 and place 1 from 02 to null.
        for (std::size_t at = 0; at < std::max(was.size(), now.size()); ++at) {
            const BomColorSubCodeRow* a = at < was.size() ? was[at] : nullptr;
            const BomColorSubCodeRow* b = at < now.size() ? now[at] : nullptr;
            if (a && b && *a == *b) continue;
            changes.push_back(Json{{"key", {{"color", color}, {"at", at}}},
                                   {"base", a ? color_row_json(*a) : Json()},
                                   {"value", b ? color_row_json(*b) : Json()}});
        }
    }
    return changes;
}

Json bom_consumption_row_changes(const std::vector<BomItemConsumptionRow>& base,
                                 const std::vector<BomItemConsumptionRow>& mine) {
    std::map<std::string, const BomItemConsumptionRow*> before, after;
    // emplace keeps the first row of a style, so the lists should hold a style once, as the
    // normaliser leaves them.
    for (const auto& row : base) before.emplace(row.style_code, &row);
    for (const auto& row : mine) after.emplace(row.style_code, &row);
    std::set<std::string> styles;
    for (const auto& [style, row] : before) styles.insert(style);
    for (const auto& [style, row] : after) styles.insert(style);
    Json changes = Json::array();
    for (const auto& style : styles) {
        // A style found on one side only gets null for the other, which makes the change an
        // addition or a removal.
        auto a = before.count(style) ? before[style] : nullptr;
        auto b = after.count(style) ? after[style] : nullptr;
        if (a && b && *a == *b) continue;
        changes.push_back(Json{{"key", {{"style_code", style}}},
                               {"base", a ? bom_item_consumption_row_json(*a) : Json()},
                               {"value", b ? bom_item_consumption_row_json(*b) : Json()}});
    }
    return changes;
}

std::vector<BomColorSubCodeRow> apply_bom_color_row_changes(const std::vector<BomColorSubCodeRow>& stored,
                                                            const Json& changes, std::string_view item_code) {
    // A removal blanks its row in place instead of erasing it, so the indexes found in stored stay
    // right for the changes that follow.
    std::vector<std::optional<BomColorSubCodeRow>> rows(stored.begin(), stored.end());
    std::vector<BomColorSubCodeRow> appended;
    std::vector<EditConflict> conflicts;
    for (const auto& change : change_list(changes)) {
        if (!change.is_object() || !change.value("key", Json()).is_object())
            throw std::invalid_argument("A colour change names its row by colour.");
        const Json& key = change["key"];
        std::string color = normalize_bom_color_library_key(key.value("color", Json()));
        Json at_value = key.value("at", Json(0));
        if (!at_value.is_number_unsigned()) throw std::invalid_argument("A colour change names its row by colour.");
        auto at = at_value.get<std::size_t>();
        auto base = change_color_row(change.value("base", Json()), item_code);
        auto value = change_color_row(change.value("value", Json()), item_code);
        // The place is counted within one colour, so recolouring a row has to come as a removal
        // under the old colour and an addition under the new one.
        if ((base && base->color != color) || (value && value->color != color))
            throw std::invalid_argument("A colour change keeps its colour.");
        // The at-th stored row of the colour.
        std::optional<std::size_t> found;
        std::size_t seen = 0;
        // Counted in stored and not in the edited rows, so an earlier removal in the same batch
        // shifts nothing. The counter grows on rows of the colour only: with RED, BLUE, RED
        // stored, place 1 of RED is index 2.
        for (std::size_t i = 0; i < stored.size(); ++i)
            if (stored[i].color == color && seen++ == at) found = i;
        const BomColorSubCodeRow* current = found ? &stored[*found] : nullptr;
        // For a null side, holding means that there is no stored row at this place: not yet added
        // for the base, already gone for the value.
        bool holds_base = base ? current && same_color(*current, *base) : current == nullptr;
        bool holds_value = value ? current && same_color(*current, *value) : current == nullptr;
        // A conflict needs a stored row that fits neither side. If a change turns code 01 into 02,
        // a stored 01 is edited, a stored 02 is left alone and a stored 03 is a conflict. The loop
        // goes on to gather the others.
        if (!holds_base && !holds_value) {
            std::string label = "Color " + (color.empty() ? std::string("(no colour)") : color);
            conflicts.push_back({Json::array({"colors", key}), label, change.value("base", Json()),
                                 current ? color_row_json(*current) : Json(), change.value("value", Json())});
            continue;
        }
        // The wanted row is there already, for instance when the same change arrives twice. If a
        // stored row fits both sides, the two differ at most in the sub code, and the value is
        // still written.
        if (holds_value && !holds_base) continue;
        // A null value empties the slot, and the row is left out below.
        if (found) rows[*found] = value;
        else if (value) appended.push_back(*value);
    }
    // Thrown after the loop, so that one error names all conflicts and carries the stored rows. No
    // partly edited list is returned.
    if (!conflicts.empty()) {
        std::string detail = record_edit_conflict_text(conflicts);
        throw RecordEditConflict(std::move(conflicts), bom_color_sub_code_rows_json(stored), std::move(detail));
    }
    // Kept rows stay in their stored order with the new ones behind them. Normalising once more
    // drops a row that ended up with the same colour and code as one before it.
    Json list = Json::array();
    for (const auto& row : rows)
        if (row) list.push_back(color_row_json(*row));
    for (const auto& row : appended) list.push_back(color_row_json(row));
    return normalize_bom_color_sub_code_rows(list, item_code);
}

std::vector<BomItemConsumptionRow> apply_bom_consumption_row_changes(const std::vector<BomItemConsumptionRow>& stored,
                                                                     const Json& changes) {
    std::map<std::string, BomItemConsumptionRow> rows;
    for (const auto& row : stored) rows.emplace(row.style_code, row);
    // Kept apart from the rows until the conflicts are known, so a change is checked against the
    // stored row and not against an earlier change of the batch. Of two changes to one style the
    // later one counts.
    std::map<std::string, std::optional<BomItemConsumptionRow>> updates;
    std::vector<EditConflict> conflicts;
    for (const auto& change : change_list(changes)) {
        if (!change.is_object() || !change.value("key", Json()).is_object())
            throw std::invalid_argument("A consumption change names its row by style code.");
        std::string style = normalize_style_identifier(change["key"].value("style_code", Json()));
        if (style.empty()) throw std::invalid_argument("A consumption change names its row by style code.");
        auto base = change_consumption_row(change.value("base", Json()));
        auto value = change_consumption_row(change.value("value", Json()));
        if ((base && base->style_code != style) || (value && value->style_code != style))
            throw std::invalid_argument("A consumption change keeps its style code.");
        auto it = rows.find(style);
        std::optional<BomItemConsumptionRow> current;
        if (it != rows.end()) current = it->second;
        // Comparing optionals covers absence as well: no stored row equals a null base or a null
        // value. A stored row that already equals the value passes, and writing it again changes
        // nothing.
        if (current != base && current != value) {
            conflicts.push_back({Json::array({"consumption", change["key"]}), "Consumption " + style,
                                 change.value("base", Json()),
                                 current ? bom_item_consumption_row_json(*current) : Json(),
                                 change.value("value", Json())});
            continue;
        }
        updates[style] = value;
    }
    if (!conflicts.empty()) {
        std::string detail = record_edit_conflict_text(conflicts);
        throw RecordEditConflict(std::move(conflicts), bom_item_consumption_rows_json(stored), std::move(detail));
    }
    // Erasing a style that is not there does nothing, so removing a row that is already gone is no
    // failure.
    for (auto& [style, value] : updates) {
        if (value) rows[style] = *value;
        else rows.erase(style);
    }
    std::vector<BomItemConsumptionRow> out;
    for (auto& [style, row] : rows) out.push_back(std::move(row));
    return out;
}

// ---- wire forms ------------------------------------------------------------------------

Json bom_item_list_changes_json(const BomItemListChanges& changes) {
    return Json{{"item_id", changes.item_id}, {"item_code", changes.item_code}, {"colors", changes.colors},
                {"consumption", changes.consumption}};
}

BomItemListChanges bom_item_list_changes_from_json(const Json& body) {
    if (!body.is_object()) throw std::invalid_argument("The body is a map.");
    BomItemListChanges changes;
    changes.item_id = trim(json_text(body.value("item_id", Json())));
    changes.item_code = trim(json_text(body.value("item_code", Json())));
    // A missing list counts as no changes, while a key that holds null or another type is refused
    // below. The changes themselves are checked when they are applied.
    changes.colors = body.value("colors", Json::array());
    changes.consumption = body.value("consumption", Json::array());
    if (!changes.colors.is_array() || !changes.consumption.is_array())
        throw std::invalid_argument("colors and consumption are lists of changes.");
    return changes;
}

Json bom_item_lists_stored_json(const BomItemListsStored& stored) {
    return Json{{"colors", bom_color_sub_code_rows_json(stored.colors)},
                {"consumption", bom_item_consumption_rows_json(stored.consumption)},
                {"colors_written", stored.colors_written},
                {"consumption_written", stored.consumption_written}};
}

BomItemListsStored bom_item_lists_stored_from_json(const Json& reply, std::string_view item_code) {
    BomItemListsStored stored;
    if (!reply.is_object()) return stored;
    // Normalised like other input, so a sub code missing from the reply is built from item_code.
    stored.colors = normalize_bom_color_sub_code_rows(reply.value("colors", Json::array()), item_code);
    stored.consumption = normalize_bom_item_consumption_rows(reply.value("consumption", Json::array()));
    stored.colors_written = reply.value("colors_written", false);
    stored.consumption_written = reply.value("consumption_written", false);
    return stored;
}

// ---- a save of both lists ------------------------------------------------------------------

Json bom_item_stored_list(const Json& own, const Json& shared, std::string_view item_id) {
    // The item's own list wins even when it is empty, so an item whose rows were all removed does
    // not get the shared ones back.
    if (own.is_array()) return own;
    auto entries = bom_item_shared_store_entries(shared.is_object() ? shared : Json::object());
    // The ids in the entries are trimmed, so item_id has to come trimmed to be found.
    auto it = entries.find(std::string(item_id));
    return it == entries.end() ? Json::array() : it->second;
}

BomItemListsStored apply_bom_item_list_changes(const Json& stored_colors, const Json& stored_consumption,
                                               const BomItemListChanges& changes) {
    BomItemListsStored out;
    // Both lists are normalised first, because the places and rows that the changes name are
    // compared with normalised rows.
    out.colors = normalize_bom_color_sub_code_rows(stored_colors, changes.item_code);
    out.consumption = normalize_bom_item_consumption_rows(stored_consumption);
    std::vector<EditConflict> conflicts;
    // Edited copies, so that out still holds the stored rows for the conflict answer below.
    std::vector<BomColorSubCodeRow> colors = out.colors;
    std::vector<BomItemConsumptionRow> consumption = out.consumption;
    // Caught here so that the consumption changes are still tried and their conflicts join these
    // in one error. A malformed change throws invalid_argument, which is not caught and ends the
    // save at once.
    try {
        colors = apply_bom_color_row_changes(out.colors, changes.colors, changes.item_code);
    } catch (const RecordEditConflict& conflict) {
        conflicts = conflict.conflicts();
    }
    try {
        consumption = apply_bom_consumption_row_changes(out.consumption, changes.consumption);
    } catch (const RecordEditConflict& conflict) {
        conflicts.insert(conflicts.end(), conflict.conflicts().begin(), conflict.conflicts().end());
    }
    if (!conflicts.empty()) {
        std::string detail = record_edit_conflict_text(conflicts);
        throw RecordEditConflict(std::move(conflicts), bom_item_lists_stored_json(out), std::move(detail));
    }
    // The flags say that changes came for a list, not that its rows differ: a change that was
    // already in place sets its flag too.
    out.colors_written = !changes.colors.empty();
    out.consumption_written = !changes.consumption.empty();
    out.colors = std::move(colors);
    out.consumption = std::move(consumption);
    return out;
}

}  // namespace moravel::domain::bom
