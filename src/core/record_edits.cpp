#include "core/record_edits.h"

#include <optional>
#include <stdexcept>

namespace moravel {

namespace {

// Deeper paths than this are refused: no record of ours nests this far.
constexpr std::size_t MAX_PATH_STEPS = 32;

bool is_position(const Json& step) { return step.is_number_unsigned() || (step.is_number_integer() && step.get<long long>() >= 0); }

std::size_t position_of(const Json& step) { return static_cast<std::size_t>(step.get<unsigned long long>()); }

void check_path(const Json& path, const char* what) {
    if (!path.is_array() || path.empty())
        throw std::invalid_argument(std::string(what) + ": the path must be a non-empty list.");
    if (path.size() > MAX_PATH_STEPS) throw std::invalid_argument(std::string(what) + ": the path is too deep.");
    for (const auto& step : path)
        if (!(step.is_string() || is_position(step)))
            throw std::invalid_argument(std::string(what) + ": a path step must be a key or a list position.");
}

void check_edits(const RecordEdits& edits) {
    for (const auto& cell : edits.cells) check_path(cell.path, "Cell edit");
    for (const auto& entry : edits.entries) {
        check_path(entry.path, "Entry edit");
        if (entry.kind == EntryEdit::Kind::Remove) {
            if (entry.match.is_null() || (entry.match.is_object() && entry.match.empty()))
                throw std::invalid_argument("Entry edit: a removal needs a value to match.");
            if (!entry.also.is_null() && !entry.also.is_object())
                throw std::invalid_argument("Entry edit: `also` must be a map of list keys.");
        } else if (entry.value.is_null()) {
            throw std::invalid_argument("Entry edit: an append needs a value.");
        }
    }
}

// Where a path leads in the working record.
struct Walk {
    Json* parent = nullptr;    // the map or list holding the last step; null when a map on the way is missing
    bool blocked = false;      // a list position that does not exist, or a step into a plain value
    bool creatable = false;    // the missing maps lie below an existing list entry and are named by keys
};

// Follows every step but the last; maps missing on the way are not created.
Walk walk_to_parent(Json& record, const Json& path) {
    Walk walk;
    Json* node = &record;
    bool passed_entry = false;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const Json& step = path[i];
        if (step.is_string()) {
            if (!node->is_object()) {
                walk.blocked = true;
                return walk;
            }
            auto it = node->find(step.get_ref<const std::string&>());
            if (it == node->end() || it->is_null()) {
                walk.creatable = passed_entry;
                for (std::size_t j = i; j < path.size(); ++j)
                    if (!path[j].is_string()) walk.creatable = false;
                return walk;
            }
            node = &*it;
        } else {
            std::size_t at = position_of(step);
            if (!node->is_array() || at >= node->size()) {
                walk.blocked = true;
                return walk;
            }
            node = &(*node)[at];
            passed_entry = true;
        }
    }
    walk.parent = node;
    return walk;
}

// The value at the last step of `path` under `parent`: null when missing;
// nullopt when the step cannot lead anywhere (no such position, or a plain value).
std::optional<Json> value_under(const Json& parent, const Json& step) {
    if (step.is_string()) {
        if (!parent.is_object()) return std::nullopt;
        auto it = parent.find(step.get_ref<const std::string&>());
        return it == parent.end() ? Json() : *it;
    }
    std::size_t at = position_of(step);
    if (!parent.is_array() || at >= parent.size()) return std::nullopt;
    return parent[at];
}

// The parent of the last step, its missing maps created (the walk found them creatable).
Json& create_parent(Json& record, const Json& path) {
    Json* node = &record;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        if (node->is_null()) *node = Json::object();
        node = path[i].is_string() ? &(*node)[path[i].get_ref<const std::string&>()] : &(*node)[position_of(path[i])];
    }
    if (node->is_null()) *node = Json::object();
    return *node;
}

Json& slot_under(Json& parent, const Json& step) {
    return step.is_string() ? parent[step.get_ref<const std::string&>()] : parent[position_of(step)];
}

void set_under(Json& parent, const Json& step, const Json& value) {
    if (step.is_string()) {
        const auto& key = step.get_ref<const std::string&>();
        if (value.is_null()) parent.erase(key);
        else parent[key] = value;
    } else {
        parent[position_of(step)] = value;  // null keeps the position
    }
}

// False when the path cannot be followed or its value is no longer the base.
bool apply_cell(Json& record, const CellEdit& cell) {
    Walk walk = walk_to_parent(record, cell.path);
    if (walk.blocked) return false;
    const Json& last = cell.path.back();
    if (!walk.parent) {
        // A map on the way is missing: the current value is absent.
        if (cell.value.is_null()) return true;
        if (!cell.base.is_null() || !walk.creatable) return false;
        set_under(create_parent(record, cell.path), last, cell.value);
        return true;
    }
    auto current = value_under(*walk.parent, last);
    if (!current) return false;
    // Someone already stored the same value: nothing is lost.
    if (*current == cell.value) return true;
    if (*current != cell.base) return false;
    set_under(*walk.parent, last, cell.value);
    return true;
}

// An entry matches a map `match` when every key of it holds the same value, else when equal.
bool entry_matches(const Json& entry, const Json& match) {
    if (!match.is_object()) return entry == match;
    if (!entry.is_object()) return false;
    for (const auto& [key, value] : match.items()) {
        auto it = entry.find(key);
        if (it == entry.end() || *it != value) return false;
    }
    return true;
}

void remove_matching(Json& list, const Json& match) {
    if (!list.is_array()) return;
    Json kept = Json::array();
    for (auto& entry : list)
        if (!entry_matches(entry, match)) kept.push_back(std::move(entry));
    list = std::move(kept);
}

bool apply_entry(Json& record, const EntryEdit& edit) {
    Walk walk = walk_to_parent(record, edit.path);
    if (walk.blocked) return false;
    const Json& last = edit.path.back();
    if (!walk.parent) {
        // Nothing to remove from a list that is not there.
        if (edit.kind == EntryEdit::Kind::Remove) return true;
        if (!walk.creatable) return false;
        set_under(create_parent(record, edit.path), last, Json::array({edit.value}));
        return true;
    }
    auto current = value_under(*walk.parent, last);
    if (!current || !(current->is_array() || current->is_null())) return false;
    if (edit.kind == EntryEdit::Kind::Append) {
        if (current->is_null()) {
            set_under(*walk.parent, last, Json::array({edit.value}));
            return true;
        }
        Json& list = slot_under(*walk.parent, last);
        for (const auto& entry : list)
            if (entry == edit.value) return true;
        list.push_back(edit.value);
        return true;
    }
    if (current->is_null()) return true;
    remove_matching(slot_under(*walk.parent, last), edit.match);
    if (edit.also.is_object() && walk.parent->is_object()) {
        for (const auto& [key, value] : edit.also.items()) {
            auto sibling = walk.parent->find(key);
            if (sibling != walk.parent->end()) remove_matching(*sibling, value);
        }
    }
    return true;
}

const Json& member(const Json& map, const char* key) {
    static const Json null_value;
    auto it = map.find(key);
    return it == map.end() ? null_value : *it;
}

const Json& wire_list(const Json& wire, const char* key) {
    static const Json empty = Json::array();
    const Json& list = member(wire, key);
    if (list.is_null()) return empty;
    if (!list.is_array()) throw std::invalid_argument(std::string("`") + key + "` must be a list.");
    return list;
}

}  // namespace

Json record_cell_edits_json(const RecordEdits& edits) {
    Json cells = Json::array();
    for (const auto& cell : edits.cells) cells.push_back(Json{{"path", cell.path}, {"base", cell.base}, {"value", cell.value}});
    Json entries = Json::array();
    for (const auto& entry : edits.entries) {
        if (entry.kind == EntryEdit::Kind::Append)
            entries.push_back(Json{{"op", "append"}, {"path", entry.path}, {"value", entry.value}});
        else
            entries.push_back(Json{{"op", "remove"}, {"path", entry.path}, {"match", entry.match},
                                   {"also", entry.also.is_object() ? entry.also : Json::object()}});
    }
    return Json{{"cells", std::move(cells)}, {"entries", std::move(entries)}};
}

RecordEdits record_cell_edits_from_json(const Json& changes, const Json& wire) {
    RecordEdits edits;
    if (!changes.is_null() && !changes.is_object()) throw std::invalid_argument("`changes` must be a map.");
    if (changes.is_object()) edits.changes = changes;
    if (wire.is_null()) return edits;
    if (!wire.is_object()) throw std::invalid_argument("The record edits must be a map.");
    for (const auto& item : wire_list(wire, "cells")) {
        if (!item.is_object()) throw std::invalid_argument("Cell edit: each edit must be a map.");
        // A missing value would silently remove the key: it must be written, as null when meant.
        if (!item.contains("value")) throw std::invalid_argument("Cell edit: the value is missing.");
        edits.cells.push_back(CellEdit{member(item, "path"), member(item, "base"), member(item, "value")});
    }
    for (const auto& item : wire_list(wire, "entries")) {
        if (!item.is_object()) throw std::invalid_argument("Entry edit: each edit must be a map.");
        const Json& op = member(item, "op");
        EntryEdit entry;
        if (op == "append") entry.kind = EntryEdit::Kind::Append;
        else if (op == "remove") entry.kind = EntryEdit::Kind::Remove;
        else throw std::invalid_argument("Entry edit: `op` must be \"append\" or \"remove\".");
        entry.path = member(item, "path");
        entry.match = member(item, "match");
        const Json& also = member(item, "also");
        entry.also = also.is_null() ? Json::object() : also;
        entry.value = member(item, "value");
        edits.entries.push_back(std::move(entry));
    }
    check_edits(edits);
    return edits;
}

AppliedRecordEdits apply_record_cell_edits(const Json& record, const RecordEdits& edits) {
    check_edits(edits);
    AppliedRecordEdits result;
    result.record = record;
    // Cells first: their positions are those of the record the editor saw,
    // which a removal below would shift.
    for (const auto& cell : edits.cells)
        if (!apply_cell(result.record, cell)) result.conflicts.push_back(cell.path);
    for (const auto& entry : edits.entries)
        if (!apply_entry(result.record, entry)) result.conflicts.push_back(entry.path);
    if (!result.conflicts.empty()) result.record = record;
    return result;
}

std::string record_edit_path_text(const Json& path) {
    if (!path.is_array()) return json_text(path);
    std::string text;
    for (const auto& step : path) {
        if (step.is_string()) {
            if (!text.empty()) text += '.';
            text += step.get<std::string>();
        } else {
            text += '[' + json_text(step) + ']';
        }
    }
    return text;
}

}  // namespace moravel
