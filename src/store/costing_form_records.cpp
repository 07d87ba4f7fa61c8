/*
 * Keeps each costing form as one table row, found by style code and option, with the whole form as
 * JSON text. A save locks the style, reads what is stored, merges the window's edits into it,
 * shapes the result and writes it; a conflict stops that form before anything of it is written.
 * Saving a form as approved sends the style's other approved options back to "checking". Functions
 * that use the table first see to it that forms from the older app setting have been moved in.
 * Reads that lead to a write belong under the style's lock.
 */
#include "store/costing_form_records.h"

#include "core/ids.h"
#include "core/json_records.h"
#include "core/record_edits.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "store/app_settings.h"
#include "store/record_rows.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace moravel::store {

namespace {

constexpr const char* FORMS_TABLE = "costing_forms";
constexpr const char* SELECT_FORMS = "SELECT style_code, form_option, record_json FROM costing_forms";
constexpr const char* INSERT_FORM =
    "INSERT INTO costing_forms (style_code, form_option, status, record_json, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)";
constexpr const char* UPDATE_FORM =
    "UPDATE costing_forms SET status = ?, record_json = ?, updated_at = CURRENT_TIMESTAMP "
    "WHERE style_code = ? AND form_option = ?";
// The name under which a connection remembers that the move is done, which spares later calls the
// look at the setting.
constexpr const char* FORMS_MOVED_FACT = "costing_form_storage_moved";
constexpr const char* LINE_ID = "line_id";
// Lines of these lists get ids, and entry edits, reordering and field changes accept no other
// list.
constexpr const char* LINE_LISTS[] = {"material_lines", "actual_lines", "logistics_lines", "labour_lines"};

bool is_line_list(const std::string& key) {
    return std::find(std::begin(LINE_LISTS), std::end(LINE_LISTS), key) != std::end(LINE_LISTS);
}

// Answers a missing member, or a `map` that is no map, with a shared null, so lookups can be
// chained without checks between them. Otherwise the reference points into `map`, which must
// outlive it.
const Json& form_member(const Json& map, std::string_view key) {
    static const Json null_value;
    if (!map.is_object()) return null_value;
    auto it = map.find(key);
    return it == map.end() ? null_value : *it;
}

std::string form_line_id_of(const Json& line) { return trim(json_text(form_member(line, LINE_ID))); }

// Gives nothing for a row whose text does not read as a map, so the listings leave that row out.
// The columns overwrite the style code and option inside the JSON, which keeps a form's identity
// equal to the key its row is found by.
std::optional<Record> form_from_row(const CompatRow& row) {
    const Json& text = row["record_json"];
    Json doc = text.is_string() ? read_json_text(text.get_ref<const std::string&>()) : Json(Json::value_t::discarded);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    doc["style_code"] = column_text(row, "style_code");
    doc["option"] = column_text(row, "form_option");
    return doc;
}

// Every form in stored order, or one style's, or one form of a style (`option` given).
std::vector<Record> read_forms(Connection& conn, const std::string& style, const std::string& option = {}) {
    std::string sql = SELECT_FORMS;
    Params params;
    // An option given with an empty style is ignored, and the forms of all styles are read.
    if (!style.empty()) {
        sql += " WHERE style_code = ?";
        params.push_back(style);
        if (!option.empty()) {
            sql += " AND form_option = ?";
            params.push_back(option);
        }
    }
    sql += " ORDER BY form_seq";
    std::vector<Record> forms;
    for (const auto& row : conn.execute(sql, params).fetchall())
        if (auto form = form_from_row(row)) forms.push_back(std::move(*form));
    return forms;
}

// The one reading of a status, used for comparisons and for the status column: " Approved " gives
// "approved", while the JSON text keeps the status as the form holds it.
std::string status_of(const Json& form) { return to_lower_ascii(trim(json_text(form_member(form, "status")))); }

// `and_commit`: the transaction's last statement, committed with it.
void insert_form(Connection& conn, const Record& form, bool and_commit = false) {
    // A const form is read by subscript here, which needs the member to exist, so callers set the
    // style code and option before they come here.
    Params params = {form["style_code"], form["option"], status_of(form), dump_json(form)};
    if (and_commit)
        conn.execute_and_commit(INSERT_FORM, params);
    else
        conn.execute(INSERT_FORM, params);
}

void update_form(Connection& conn, const Record& form, bool and_commit = false) {
    // The order follows the placeholders of the UPDATE: the values to set first, then the style
    // code and option for its WHERE, the reverse of the insert.
    Params params = {status_of(form), dump_json(form), form["style_code"], form["option"]};
    if (and_commit)
        conn.execute_and_commit(UPDATE_FORM, params);
    else
        conn.execute(UPDATE_FORM, params);
}

// Lines without an id (or with one their list already uses) get a new one.
void give_line_ids(Record& form, const std::function<std::string(const char* list, std::size_t at)>& new_id) {
    for (const char* list : LINE_LISTS) {
        auto it = form.find(list);
        if (it == form.end() || !it->is_array()) continue;
        // Starts afresh for each list, so the same id may stand in two lists of one form.
        std::set<std::string> used;
        for (std::size_t at = 0; at < it->size(); ++at) {
            Json& line = (*it)[at];
            if (!line.is_object()) continue;
            std::string id = form_line_id_of(line);
            // The first line with an id keeps it and a later one repeating it gets another. A made
            // id can be taken as well: if the first line already holds "S1-1-material_lines-2" and
            // the second has none, the derived id is the same text, and the second line ends up
            // with "S1-1-material_lines-2x".
            if (id.empty() || used.count(id)) id = new_id(list, at);
            while (used.count(id)) id += "x";
            used.insert(id);
            line[LINE_ID] = id;
        }
    }
}

std::string random_line_id(const char*, std::size_t) { return new_url_token(9); }

// ---- Merging a window's edits ----

struct MergeOutcome {
    // Left unset when there are conflicts, so look at those before using it.
    Record form;
    std::vector<EditConflict> conflicts;
};

// Reads both ways a step can name a line: {"id": "L1"} and {"match": {"line_id": "L1"}} both give
// "L1". Once "id" is present, "match" is not looked at, even if the id is blank. An empty result
// means the step names no line.
std::string line_id_of_step(const Json& step) {
    if (!step.is_object()) return {};
    if (auto it = step.find("id"); it != step.end()) return trim(json_text(*it));
    const Json& match = form_member(step, "match");
    return form_line_id_of(match);
}

// Where a line with the id sits in the list; -1 when it is gone.
long position_of_line(const Json& list, const std::string& id) {
    // An empty id is turned away first, as it could otherwise match a line that has no id.
    if (!list.is_array() || id.empty()) return -1;
    for (std::size_t at = 0; at < list.size(); ++at)
        if (form_line_id_of(list[at]) == id) return static_cast<long>(at);
    return -1;
}

// The path with each line named by its position in `form`; nullopt when a
// named line is gone. The value found there (null when missing) goes to `found`.
std::optional<Json> positions_path(const Json& form, const Json& path, Json& found) {
    if (!path.is_array() || path.empty()) throw AppError("Cell edit: the path must be a non-empty list.");
    Json out = Json::array();
    const Json* node = &form;
    // A missing field and a missing line are treated differently. After a missing field the walk
    // goes on and the path is still returned, with `found` null, so a field that is not set yet
    // can be written. A line step that finds no line ends the walk with nullopt.
    bool missing = false;
    for (const auto& step : path) {
        if (step.is_string()) {
            const auto& key = step.get_ref<const std::string&>();
            out.push_back(key);
            if (!missing) {
                auto it = node->is_object() ? node->find(key) : node->end();
                if (!node->is_object() || it == node->end())
                    missing = true;
                else
                    node = &*it;
            }
        } else if (step.is_object()) {
            std::string id = line_id_of_step(step);
            if (id.empty()) throw AppError("Cell edit: a line must be named by its line id.");
            long at = missing ? -1 : position_of_line(*node, id);
            if (at < 0) {
                found = nullptr;
                return std::nullopt;
            }
            // With L2 as the second line, ["material_lines", {"id": "L2"}, "price"] becomes
            // ["material_lines", 1, "price"].
            out.push_back(at);
            node = &(*node)[static_cast<std::size_t>(at)];
        } else {
            throw AppError("Cell edit: a line must be named by its line id, not by its position.");
        }
    }
    found = missing ? Json() : *node;
    return out;
}

// Null members count as absent, so {"a": 1, "b": null} equals {"a": 1}. Without this, a window
// that leaves out unset fields would see a conflict where nothing changed.
bool same_line(const Json& a, const Json& b) {
    if (!a.is_object() || !b.is_object()) return a == b;
    auto count_set = [](const Json& m) {
        std::size_t n = 0;
        for (const auto& [key, value] : m.items())
            if (!value.is_null()) ++n;
        return n;
    };
    // With equal counts of set members, finding all of a's in b is enough: b has no room for an
    // extra one.
    if (count_set(a) != count_set(b)) return false;
    for (const auto& [key, value] : a.items()) {
        if (value.is_null()) continue;
        if (form_member(b, key) != value) return false;
    }
    return true;
}

std::string humanized(std::string key) {
    std::replace(key.begin(), key.end(), '_', ' ');
    // Raises a plain ASCII letter only, so "unit_price" becomes "Unit price" and any other first
    // character stays as it is.
    if (!key.empty() && key[0] >= 'a' && key[0] <= 'z') key[0] = static_cast<char>(key[0] - 'a' + 'A');
    return key;
}

std::string line_kind(const std::string& list) {
    if (list == "material_lines") return "Material line";
    if (list == "actual_lines") return "Actual line";
    if (list == "logistics_lines") return "Logistics line";
    if (list == "labour_lines") return "Labour line";
    return humanized(list);
}

// The item code wins over the name, and the colour follows either one or stands alone. A line with
// none of the three gives an empty title, and the label then shows just the kind of line.
std::string line_title(const Json& line) {
    std::string code = trim(json_text(form_member(line, "item_code")));
    std::string name = trim(json_text(form_member(line, "name")));
    std::string color = trim(json_text(form_member(line, "color")));
    std::string title = code.empty() ? name : code;
    if (!color.empty()) title += title.empty() ? color : " " + color;
    return title;
}

// "Status", or "Material line A10 Red: Price" for a field of a line.
std::string conflict_label(const Json& path, const Json& line) {
    if (!path.is_array() || path.empty()) return {};
    std::string first = path[0].is_string() ? path[0].get<std::string>() : std::string();
    // Paths of one step, and paths outside the line lists, are labelled by their first step alone.
    // The field is added from three steps on (list, line, field), so the two-step path of a
    // removal ends with the line's title.
    if (path.size() == 1 || !is_line_list(first)) return humanized(first);
    std::string label = line_kind(first);
    if (std::string title = line_title(line); !title.empty()) label += " " + title;
    if (path.size() >= 3 && path.back().is_string()) label += ": " + humanized(path.back().get<std::string>());
    return label;
}

EditConflict conflict_entry(const Json& path, const Json& line, const Json& base, const Json& stored,
                            const Json& mine) {
    return EditConflict{path, conflict_label(path, line), base, stored, mine};
}

const Json& list_of(const Json& form, const std::string& list) { return form_member(form, list); }

// Missing or null edits count as an empty list, so a window may leave out what it does not use;
// any other type is refused. The static list gives the reference something to point to.
const Json& wire_items(const Json& edits, const char* key) {
    static const Json empty = Json::array();
    const Json& items = form_member(edits, key);
    if (items.is_null()) return empty;
    if (!items.is_array()) throw AppError(std::string("`") + key + "` must be a list.");
    return items;
}

std::string list_path(const Json& path) {
    if (!path.is_array() || path.size() != 1 || !path[0].is_string() || !is_line_list(path[0].get<std::string>()))
        throw AppError("Entry edit: the path must name one of the form's line lists.");
    return path[0].get<std::string>();
}

// Lines named in `ids` come first in that order; lines it does not name (added
// by someone else meanwhile) follow in their stored order.
void reorder_lines(Json& list, const Json& ids) {
    // For lines a, b, c and the ids ["c", "a", "c"] the result is c, a, b. Repeated and unknown
    // ids are passed over, and the `taken` marks see to it that no line is lost or doubled.
    if (!list.is_array() || !ids.is_array()) return;
    Json ordered = Json::array();
    std::vector<bool> taken(list.size(), false);
    for (const auto& id_value : ids) {
        long at = position_of_line(list, trim(json_text(id_value)));
        if (at < 0 || taken[static_cast<std::size_t>(at)]) continue;
        taken[static_cast<std::size_t>(at)] = true;
        ordered.push_back(list[static_cast<std::size_t>(at)]);
    }
    for (std::size_t at = 0; at < list.size(); ++at)
        if (!taken[at]) ordered.push_back(list[at]);
    list = std::move(ordered);
}

// The one place that speaks the record-edits protocol for forms: lines named by
// their line id become list positions of the stored form, removals are checked
// against the line as the window saw it, and the edits apply all or nothing.
MergeOutcome merge_form_edits(const Record& stored, const Json& edits) {
    // Malformed edits throw at once, while conflicts are collected so that one answer can carry
    // them all.
    MergeOutcome outcome;
    if (!edits.is_null() && !edits.is_object()) throw AppError("The form edits must be a map.");
    RecordEdits plan;
    // The key is the text of the path as the edits send it, line ids included, and the same path
    // goes into the plan. A conflict that comes back with that path can so be traced to the cell
    // it belongs to.
    std::unordered_map<std::string, std::size_t> cell_of_path;  // positions path -> index into the wire cells
    const Json& cells = wire_items(edits, "cells");
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Json& cell = cells[i];
        if (!cell.is_object()) throw AppError("Cell edit: each edit must be a map.");
        if (!cell.contains("value")) throw AppError("Cell edit: the value is missing.");
        const Json& path = form_member(cell, "path");
        // stored_shape sets both members again after the merge, so a merged form cannot end up
        // under another key.
        if (path.is_array() && path.size() == 1 && (path[0] == "style_code" || path[0] == "option"))
            throw AppError("The style code and option of a form are its identity; a save cannot change them.");
        Json found;
        auto positions = positions_path(stored, path, found);
        // The line this cell belongs to is gone. The edit has nowhere to go, so it is left out of
        // the plan and reported with a null stored value.
        if (!positions) {
            outcome.conflicts.push_back(
                conflict_entry(path, Json(), form_member(cell, "base"), nullptr, cell["value"]));
            continue;
        }
        // The store follows the line ids itself; the positions only checked that each line is there.
        cell_of_path[path.dump()] = i;
        plan.cells.push_back(CellEdit{path, form_member(cell, "base"), cell["value"]});
    }
    // Built from the stored lines and extended by each added one. Lines that the same edits remove
    // stay counted, so an added line that reuses such an id gets a new one.
    std::map<std::string, std::set<std::string>> ids_in_use;
    for (const char* list : LINE_LISTS)
        if (const Json& lines = list_of(stored, list); lines.is_array())
            for (const auto& line : lines) ids_in_use[list].insert(form_line_id_of(line));
    for (const auto& entry : wire_items(edits, "entries")) {
        if (!entry.is_object()) throw AppError("Entry edit: each edit must be a map.");
        std::string list = list_path(form_member(entry, "path"));
        std::string op = json_text(form_member(entry, "op"));
        if (op == "append") {
            Json line = form_member(entry, "value");
            if (!line.is_object()) throw AppError("Entry edit: an added line must be a map.");
            std::string id = form_line_id_of(line);
            // An id the window chose is kept if it is free in this list, so the window can name
            // its new line in `order` of the same save. A missing or taken id is replaced.
            if (id.empty() || ids_in_use[list].count(id)) id = random_line_id(list.c_str(), 0);
            ids_in_use[list].insert(id);
            line[LINE_ID] = id;
            EntryEdit add;
            add.kind = EntryEdit::Kind::Append;
            add.path = Json::array({list});
            add.value = std::move(line);
            plan.entries.push_back(std::move(add));
        } else if (op == "remove") {
            std::string id = form_line_id_of(form_member(entry, "match"));
            if (id.empty()) throw AppError("Entry edit: a removed line must be named by its line id.");
            const Json& base = form_member(entry, "base");
            long at = position_of_line(list_of(stored, list), id);
            if (at < 0) continue;  // already gone: nothing is lost
            const Json& current = list_of(stored, list)[static_cast<std::size_t>(at)];
            Json path = Json::array({list, Json{{"match", Json{{LINE_ID, id}}}}});
            // A null base means the window sent no earlier view of the line, and the removal then
            // goes ahead unchecked. With a base, a line that someone changed meanwhile becomes a
            // conflict instead of vanishing with that change.
            if (!base.is_null() && !same_line(current, base)) {
                outcome.conflicts.push_back(conflict_entry(path, current, base, current, nullptr));
                continue;
            }
            EntryEdit remove;
            remove.kind = EntryEdit::Kind::Remove;
            remove.path = Json::array({list});
            remove.match = Json{{LINE_ID, id}};
            plan.entries.push_back(std::move(remove));
        } else {
            throw AppError("Entry edit: `op` must be \"append\" or \"remove\".");
        }
    }
    AppliedRecordEdits applied;
    try {
        // Works on the stored form with the whole plan at once. An invalid_argument becomes an
        // AppError, which a batch takes as the refusal of this one form.
        applied = apply_record_cell_edits(stored, plan);
    } catch (const std::invalid_argument& error) {
        throw AppError(error.what());
    }
    for (const auto& conflict : applied.conflicts) {
        const Json& path = conflict.path;
        auto it = cell_of_path.find(path.dump());
        if (it == cell_of_path.end()) {
            // A conflict that matches no cell is still reported, with its path alone, because
            // dropping it would let the save pass as if there were none.
            outcome.conflicts.push_back(conflict_entry(path, Json(), nullptr, nullptr, nullptr));
            continue;
        }
        const Json& cell = cells[it->second];
        Json found;
        auto positions = positions_path(stored, path, found);
        Json line = Json();
        // A number as the second step shows that the path named a line. That line, as stored,
        // supplies the title in the label; without one the label has no title.
        if (positions && positions->size() >= 2 && (*positions)[1].is_number())
            line = list_of(stored, path[0].get<std::string>())[(*positions)[1].get<std::size_t>()];
        outcome.conflicts.push_back(conflict_entry(path, line, form_member(cell, "base"), found, cell["value"]));
    }
    // Conflicts from missing lines, removals and the applied plan all end here, so no partly
    // merged form leaves this function.
    if (!outcome.conflicts.empty()) return outcome;
    outcome.form = std::move(applied.record);
    // Ordering comes after the edits because the ids may name lines that were added just now.
    const Json& order = form_member(edits, "order");
    if (order.is_object())
        for (const auto& [list, ids] : order.items())
            if (is_line_list(list)) reorder_lines(outcome.form[list], ids);
    const Json& stamps = form_member(edits, "stamps");
    if (std::string updated = trim(json_text(form_member(stamps, "updated_at"))); !updated.empty())
        outcome.form["updated_at"] = updated;
    // The first save's time stamp stays.
    if (std::string created = trim(json_text(form_member(stamps, "created_at")));
        !created.empty() && trim(json_text(form_member(outcome.form, "created_at"))).empty())
        outcome.form["created_at"] = created;
    return outcome;
}

Record stored_shape(const CostingFormShape& shape, const Json& form, const std::string& style,
                    const std::string& option) {
    // The key and the line ids are set after normalize, so they hold whatever it returns. This
    // also gives ids to lines that arrived inside a cell's value rather than as an entry.
    Record shaped = shape.normalize(form);
    shaped["style_code"] = style;
    shaped["option"] = option;
    give_line_ids(shaped, random_line_id);
    return shaped;
}

bool storage_moved(Connection& conn) {
    if (conn.knows(FORMS_MOVED_FACT)) return true;
    bool ready = has_app_settings(conn, {COSTING_FORM_RECORDS_MOVED_KEY});
    // A positive answer is remembered. A negative one is not, since the move may take place at any
    // later time.
    if (ready) conn.learn(FORMS_MOVED_FACT);
    return ready;
}

// One form's save inside the caller's transaction, its style locked: the
// style's forms read once, the edits merged, the approval rule applied.
// `demoted`: the style's other forms the approval sent back to "checking".
// `last`: the form's write ends the transaction (a single save), and goes out with its commit.
CostingFormSave save_form_edits_in(Connection& conn, const std::string& style, const std::string& option,
                                   const Json& edits, const CostingFormShape& shape,
                                   const std::function<void()>& on_approve, bool whole_style, bool last = false,
                                   const std::vector<Record>* read = nullptr) {
    // The forms are read once, under the style's lock: the answer is built
    // from them and what is written. Without the whole style, the others
    // are read only when this save approves. Forms the caller read under
    // the lock are the whole style.
    CostingFormSave result;
    // Such a list must cover all of the style's forms as they stand now. With one left out,
    // another approved option would stay approved, or a stored form would pass for a new one and
    // be inserted.
    if (read) whole_style = true;
    result.forms = read ? *read : read_forms(conn, style, whole_style ? std::string() : option);
    auto at = std::find_if(result.forms.begin(), result.forms.end(),
                           [&](const Record& entry) { return json_text(entry["option"]) == option; });
    // `at` points into result.forms, so that list must not grow or be cleared while it is in use.
    // The push_back further down runs for a new form, where `at` is not read again.
    const bool stored = at != result.forms.end();
    // A copy stores a new form only: the option another user took meanwhile is a conflict.
    if (stored && edits.is_object() && edits.value("create", false) == true)
        throw RecordEditConflict({EditConflict{Json::array({"option"}), "Option", nullptr, Json(option), Json(option)}},
                                 *at, "Option " + option + " of " + style + " is stored already.");
    // A new form is merged against an empty one that already has its key, shape and line ids, so a
    // first save takes the same path as later ones.
    Record empty = stored ? Record() : stored_shape(shape, shape.empty_form(style, option), style, option);
    MergeOutcome merged = merge_form_edits(stored ? *at : empty, edits);
    if (!merged.conflicts.empty())
        throw RecordEditConflict(std::move(merged.conflicts), stored ? Json(*at) : Json(nullptr));
    Record form = stored_shape(shape, merged.form, style, option);
    bool approves = status_of(form) == "approved";
    // Asked when the status turns to approved, not when an approved form is saved again. It must
    // run before the first write: a throw then leaves the table as it was for this form and for
    // the others of its style, which a batch relies on when it goes on.
    if (approves && (!stored || status_of(*at) != "approved") && on_approve) on_approve();
    if (approves) {
        // Without the whole style only this option was read, so the others are fetched now, under
        // the same lock.
        std::vector<Record> others = whole_style ? std::vector<Record>() : read_forms(conn, style);
        // Both choices are named lists, so the loop changes the chosen one itself. With the whole
        // style read, result.forms therefore shows the demoted statuses too.
        for (auto& other : whole_style ? result.forms : others) {
            if (json_text(other["option"]) == option || status_of(other) != "approved") continue;
            // The `updated_at` inside the demoted form's JSON stays; only the column of that name
            // moves.
            other["status"] = "checking";
            update_form(conn, other);
            result.changed.push_back(other);
        }
    }
    if (stored) {
        // With `last` set, this write also commits, so it must follow the demotions: a statement
        // after it would fall outside the transaction.
        update_form(conn, form, last);
        if (whole_style) *at = form;
    } else {
        insert_form(conn, form, last);
        if (whole_style) result.forms.push_back(form);
    }
    // What was read here is this one option as it stood before the save, which must not pass for
    // the style's list of forms.
    if (!whole_style) result.forms.clear();
    result.form = std::move(form);
    return result;
}

}  // namespace

std::string costing_form_style_key(const Json& style_code) { return normalize_style_identifier(style_code); }

std::string costing_form_option(const Json& option) {
    // Anything outside 1 to 5 falls back to the first option: " 3 " gives "3", while "6" and an
    // empty value give "1".
    std::string text = trim(truthy_text(option));
    static const std::set<std::string> valid = {"1", "2", "3", "4", "5"};
    return valid.count(text) ? text : "1";
}

void ensure_costing_form_storage_migrated(Connection& conn) {
    if (conn.knows(FORMS_MOVED_FACT)) return;
    if (get_app_setting(conn, COSTING_FORM_RECORDS_MOVED_KEY).is_null()) {
        // A table that already holds forms is not filled from the old setting, since its entries
        // could repeat what is there. The move is marked as done all the same.
        if (!conn.execute("SELECT 1 FROM costing_forms LIMIT 1").fetchone()) {
            Json legacy = get_app_setting(conn, COSTING_FORM_RECORDS_SETTING, Json::array());
            std::vector<Record> forms;
            // Remembers where each style and option stands in `forms`. A later entry for the same
            // pair replaces the earlier one in its place, so each pair is inserted once and the
            // order follows the first appearances.
            std::map<std::pair<std::string, std::string>, std::size_t> place;
            if (legacy.is_array()) {
                for (const auto& item : legacy) {
                    if (!item.is_object()) continue;
                    std::string style = costing_form_style_key(form_member(item, "style_code"));
                    if (style.empty()) continue;
                    std::string option = costing_form_option(form_member(item, "option"));
                    // Copies the entry with its other members as they are; the move does not
                    // normalize forms.
                    Record form = item;
                    form["style_code"] = style;
                    form["option"] = option;
                    // Older lines get ids derived once from where they stood.
                    give_line_ids(form, [&](const char* list, std::size_t at) {
                        // The second material line of option 2 of style S1 gets
                        // "S1-2-material_lines-2".
                        return style + "-" + option + "-" + list + "-" + std::to_string(at + 1);
                    });
                    auto key = std::make_pair(style, option);
                    if (auto it = place.find(key); it != place.end()) {
                        forms[it->second] = std::move(form);
                    } else {
                        place.emplace(key, forms.size());
                        forms.push_back(std::move(form));
                    }
                }
            }
            for (const auto& form : forms) insert_form(conn, form);
        }
        // Written in the same transaction as the forms, so a rollback takes back both and the next
        // call starts over. The old setting itself is left in place.
        set_app_setting(conn, COSTING_FORM_RECORDS_MOVED_KEY, now_local_text());
    }
    conn.learn(FORMS_MOVED_FACT);
}

std::vector<Record> list_costing_forms(const std::filesystem::path& db_path, const Json& style_code) {
    // A style code that comes out empty lists the forms of all styles here, while the overload
    // that takes a connection returns none.
    std::string style = costing_form_style_key(style_code);
    return read_after_migration(db_path, storage_moved, ensure_costing_form_storage_migrated,
                                [&](Connection& conn) { return read_forms(conn, style); });
}

RecordPage list_costing_forms_page(const std::filesystem::path& db_path, const Json& style_code, const Json& after,
                                   std::size_t byte_cap, std::size_t max_rows) {
    std::string style = costing_form_style_key(style_code);
    return read_after_migration(db_path, storage_moved, ensure_costing_form_storage_migrated, [&](Connection& conn) {
        RowPageQuery query;
        query.table = FORMS_TABLE;
        query.columns = "form_seq, style_code, form_option, record_json";
        // Pages run along form_seq, the order in which the full listing gives the forms.
        query.key = "form_seq";
        query.sized_columns = {"record_json"};
        if (!style.empty()) {
            query.where = "style_code = ?";
            query.where_params = {style};
        }
        RowPage rows = read_row_page(conn, query, after, byte_cap, max_rows);
        RecordPage page;
        for (const auto& row : rows.rows)
            if (auto form = form_from_row(row)) page.items.push_back(std::move(*form));
        // Taken from the rows read, not from the forms kept. Rows that do not read as forms are
        // left out of the items, so a short or even empty page need not be the last; go by
        // next_after.
        page.next_after = std::move(rows.next_after);
        return page;
    });
}

CostingFormSave save_costing_form_edits(const std::filesystem::path& db_path, const Json& style_code,
                                        const Json& option_value, const Json& edits, const CostingFormShape& shape,
                                        const std::function<void()>& on_approve, CostingFormSaveReads reads) {
    std::string style = costing_form_style_key(style_code);
    if (style.empty()) return {};
    std::string option = costing_form_option(option_value);
    const bool whole_style = reads == CostingFormSaveReads::WholeStyle;
    // The style's lock goes out with the first read, the form's write with the commit.
    return with_record_statements(db_path, FORMS_TABLE, style, [&](Connection& conn) {
        // The lock travels with the first statement, so no other work may come before it. That
        // statement is the move's look at its setting or, once the move is known, the read of the
        // forms.
        ensure_costing_form_storage_migrated(conn);
        return save_form_edits_in(conn, style, option, edits, shape, on_approve, whole_style, true);
    });
}

std::vector<Record> list_costing_forms(Connection& conn, const Json& style_code) {
    std::string style = costing_form_style_key(style_code);
    if (style.empty()) return {};
    // Must come before the lock, which has to be followed directly by the read it goes out with.
    ensure_costing_form_storage_migrated(conn);
    // Though this function only reads, the style stays locked until the caller's transaction ends,
    // so the result can be handed to save_costing_form_edits as `read_under_lock`. After a save to
    // the same style the list is out of date and must be read again.
    conn.lock_key_with_next(FORMS_TABLE, style);
    return read_forms(conn, style);
}

CostingFormSave save_costing_form_edits(Connection& conn, const Json& style_code, const Json& option_value,
                                        const Json& edits, const CostingFormShape& shape,
                                        const std::vector<Record>* read_under_lock) {
    std::string style = costing_form_style_key(style_code);
    if (style.empty()) return {};
    ensure_costing_form_storage_migrated(conn);
    // Forms read by list_costing_forms in this transaction: the lock is held already.
    if (!read_under_lock) conn.lock_key(FORMS_TABLE, style);
    // The empty callback means that nobody is asked about an approval here: the caller has to
    // settle that right before the call. Neither does the write commit, as the transaction belongs
    // to the caller.
    return save_form_edits_in(conn, style, costing_form_option(option_value), edits, shape, {}, false, false,
                              read_under_lock);
}

std::vector<CostingFormBatchOutcome> save_costing_form_edits_batch(
    const std::filesystem::path& db_path, const std::vector<CostingFormBatchEntry>& entries,
    const CostingFormShape& shape, const std::function<std::string()>& approval_refusal) {
    std::vector<CostingFormBatchOutcome> outcomes;
    std::vector<std::string> styles;
    for (const auto& entry : entries) {
        std::string style = costing_form_style_key(entry.style_code);
        // Entries without a style get no outcome, so the answer can be shorter than the input. The
        // loop over the entries below must skip the same ones to stay in step: for A, blank, B the
        // outcomes are A at 0 and B at 1.
        if (style.empty()) continue;
        CostingFormBatchOutcome outcome;
        outcome.style_code = style;
        outcome.option = costing_form_option(entry.option);
        outcomes.push_back(std::move(outcome));
        styles.push_back(style);
    }
    if (outcomes.empty()) return outcomes;
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        ensure_costing_form_storage_migrated(conn);
        // Every style of the batch locked in key order, so crossing batches never wait in a ring.
        lock_keys(conn, FORMS_TABLE, styles);
        std::size_t at = 0;
        for (const auto& entry : entries) {
            if (costing_form_style_key(entry.style_code).empty()) continue;
            CostingFormBatchOutcome& outcome = outcomes[at++];
            // The approval right is judged per form, before anything of it is written.
            auto on_approve = [&] {
                // Without a callback approvals go through unasked; with one, an empty text means
                // the approval is allowed.
                if (!approval_refusal) return;
                if (std::string refusal = approval_refusal(); !refusal.empty()) throw AppError(refusal);
            };
            // DatabaseError is itself an AppError, so its handler has to stand before that one.
            // Otherwise a failed statement would count as the refusal of one form, and the batch
            // would go on in a transaction that can no longer be relied on.
            try {
                // The style is read anew for each entry, so a second entry for the same style sees
                // what the first one wrote. Nothing commits here; the whole batch commits once at
                // the end.
                CostingFormSave saved =
                    save_form_edits_in(conn, outcome.style_code, outcome.option, entry.edits, shape, on_approve, false);
                outcome.result = "stored";
                outcome.others = std::move(saved.changed);
                outcome.form = std::move(saved.form);
            } catch (const DatabaseError&) {
                throw;  // the transaction itself failed: nothing of the batch is stored
            } catch (const RecordEditConflict& conflict) {
                // The merge reports conflicts before this form writes anything, so the transaction
                // is still good for the remaining entries.
                outcome.result = "conflict";
                outcome.detail = conflict.what();
                outcome.conflicts = conflict.conflicts();
                outcome.stored = conflict.stored();
            } catch (const AppError& refusal) {
                // Raised before the form wrote anything: the others go on.
                outcome.result = "refused";
                outcome.detail = refusal.what();
                outcome.others.clear();
            }
        }
        return outcomes;
    });
}

int delete_costing_forms(const std::filesystem::path& db_path, const std::vector<std::pair<Json, Json>>& pairs) {
    std::set<std::pair<std::string, std::string>> targets;
    for (const auto& [style_value, option_value] : pairs) {
        std::string style = costing_form_style_key(style_value);
        // Taken as given and not passed through costing_form_option, whose fallback would turn an
        // unknown option into "1" and delete the wrong form.
        std::string option = trim(truthy_text(option_value));
        if (!style.empty() && !option.empty()) targets.emplace(style, option);
    }
    if (targets.empty()) return 0;
    std::vector<std::string> styles;
    // A style repeats here when several of its options go; lock_keys drops the repeats.
    for (const auto& target : targets) styles.push_back(target.first);
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        ensure_costing_form_storage_migrated(conn);
        lock_keys(conn, FORMS_TABLE, styles);
        int removed = 0;
        // A pair with no stored form adds nothing to the count and is no failure.
        for (const auto& [style, option] : targets)
            removed += static_cast<int>(
                conn.execute("DELETE FROM costing_forms WHERE style_code = ? AND form_option = ?", {style, option})
                    .rowcount);
        return removed;
    });
}

namespace {

void check_line_field_change(const std::vector<std::string>& lists, const Json& match, const Json& fields) {
    // An empty match would fit every line of the lists, so it is refused instead of changing them
    // all.
    if (!match.is_object() || match.empty()) throw AppError("The lines to change must be named by their fields.");
    if (!fields.is_object() || fields.empty()) throw AppError("No line fields to set were given.");
    for (const auto& list : lists)
        if (!is_line_list(list)) throw AppError("Unknown line list: " + list + ".");
}

std::set<std::string> line_field_styles(const std::vector<std::string>& style_codes) {
    std::set<std::string> styles;
    for (const auto& code : style_codes)
        if (std::string style = costing_form_style_key(code); !style.empty()) styles.insert(style);
    return styles;
}

CostingFormLineFieldsResult set_line_fields_of(Connection& conn, const std::set<std::string>& styles,
                                               const std::vector<std::string>& lists, const Json& match,
                                               const Json& fields, const std::string& updated_at,
                                               const CostingFormShape& shape) {
    CostingFormLineFieldsResult result;
    // The locks come before the forms are read, since each form is written back whole and would
    // otherwise overwrite a save made in between.
    lock_keys(conn, FORMS_TABLE, {styles.begin(), styles.end()});
    const std::string stamp = trim(updated_at);
    for (const auto& style : styles) {
        for (auto& form : read_forms(conn, style)) {
            int changed = 0;
            Json changed_lines = Json::object();
            for (const auto& list : lists) {
                auto it = form.find(list);
                if (it == form.end() || !it->is_array()) continue;
                for (auto& line : *it) {
                    if (!line.is_object()) continue;
                    bool matches = true;
                    // Every member of `match` has to fit, compared as trimmed text, so " A10 "
                    // fits "A10".
                    for (const auto& [key, value] : match.items())
                        if (trim(json_text(form_member(line, key))) != trim(json_text(value))) matches = false;
                    if (!matches) continue;
                    bool line_changed = false;
                    for (const auto& [key, value] : fields.items()) {
                        std::string text = trim(json_text(value));
                        // A field that already has the value is passed over, so a line that holds
                        // all of them is not reported as changed. What is written is the trimmed
                        // text of the value, whatever its type was.
                        if (trim(json_text(form_member(line, key))) == text) continue;
                        line[key] = text;
                        line_changed = true;
                    }
                    if (!line_changed) continue;
                    // Counts lines, not fields: a line with two changed fields adds one.
                    ++changed;
                    // The form was shaped when stored: only the line changed here is shaped again.
                    if (shape.normalize_line) line = shape.normalize_line(line);
                    // Copied after the shaping, so the answer shows the line as stored. The list's
                    // member appears with its first changed line, so lists without a change are
                    // absent.
                    changed_lines[list].push_back(line);
                }
            }
            // A form without a changed line is neither written nor stamped.
            if (!changed) continue;
            if (!stamp.empty()) form["updated_at"] = stamp;
            update_form(conn, form);
            result.changed_lines += changed;
            // Has to be filled before the form is moved into result.forms below, as it reads the
            // form's members.
            result.changes.push_back(Record{{"style_code", form["style_code"]},
                                            {"option", form["option"]},
                                            {"updated_at", form.value("updated_at", Json(""))},
                                            {"lines", std::move(changed_lines)}});
            result.forms.push_back(std::move(form));
        }
    }
    return result;
}

}  // namespace

CostingFormLineFieldsResult set_costing_form_line_fields(const std::filesystem::path& db_path,
                                                         const std::vector<std::string>& style_codes,
                                                         const std::vector<std::string>& lists, const Json& match,
                                                         const Json& fields, const std::string& updated_at,
                                                         const CostingFormShape& shape) {
    check_line_field_change(lists, match, fields);
    const std::set<std::string> styles = line_field_styles(style_codes);
    // Here a lack of usable style codes changes nothing; it does not stand for all styles as an
    // empty list does in the other overload.
    if (styles.empty() || lists.empty()) return {};
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        ensure_costing_form_storage_migrated(conn);
        return set_line_fields_of(conn, styles, lists, match, fields, updated_at, shape);
    });
}

CostingFormLineFieldsResult set_costing_form_line_fields(Connection& conn, const std::vector<std::string>& style_codes,
                                                         const std::vector<std::string>& lists, const Json& match,
                                                         const Json& fields, const std::string& updated_at,
                                                         const CostingFormShape& shape) {
    check_line_field_change(lists, match, fields);
    if (lists.empty()) return {};
    // Comes before the query for style codes, which would miss forms that are still in the old
    // setting.
    ensure_costing_form_storage_migrated(conn);
    std::set<std::string> styles = line_field_styles(style_codes);
    // An empty list stands for all stored styles, but a list of codes that come out blank does not
    // and ends with no change. The stored codes are only trimmed, not normalized again, since they
    // have to match their rows.
    if (style_codes.empty())
        for (const auto& row : conn.execute("SELECT DISTINCT style_code FROM costing_forms").fetchall())
            if (std::string style = trim(json_text(row[0])); !style.empty()) styles.insert(style);
    if (styles.empty()) return {};
    return set_line_fields_of(conn, styles, lists, match, fields, updated_at, shape);
}

}  // namespace moravel::store
