/*
 * Applies edits made against an earlier view of a JSON record to the record as it is stored now,
 * and reports a conflict where someone else changed the same value meanwhile. Edits arrive as
 * JSON, are checked for shape, and are then applied to a working copy: each path is walked to its
 * parent, the last step is resolved there, and the stored value is compared with the base the
 * editor saw. Cell edits run before list edits, and one conflict discards the whole working copy.
 * The last part does the same three-way comparison for flat records kept in a list, field by
 * field.
 */
#include "core/record_edits.h"

#include "core/text.h"

#include <algorithm>
#include <stdexcept>

namespace moravel {

namespace {

// Deeper paths than this are refused: no record of ours nests this far.
constexpr std::size_t MAX_PATH_STEPS = 32;

// A non-negative signed integer counts too, because a position built from an int is stored as
// signed; -1 and 2.0 are refused.
bool is_position(const Json& step) { return step.is_number_unsigned() || (step.is_number_integer() && step.get<long long>() >= 0); }

std::size_t position_of(const Json& step) { return static_cast<std::size_t>(step.get<unsigned long long>()); }

// Absent and null look the same to the caller. The result refers into `map` or to a shared null,
// so `map` must outlive it.
const Json& member(const Json& map, const char* key) {
    static const Json null_value;
    if (!map.is_object()) return null_value;
    auto it = map.find(key);
    return it == map.end() ? null_value : *it;
}

// {"id": X} or {"match": {...}}, each with an optional "at": n.
bool is_entry_step(const Json& step) {
    if (!step.is_object()) return false;
    const Json& at = member(step, "at");
    if (!at.is_null() && !is_position(at)) return false;
    // The exact size refuses unknown keys: {"id": "7", "at": 2} has the expected 2, while {"id":
    // "7", "x": 1} has 2 where 1 is expected. It also keeps "id" and "match" from being given
    // together.
    std::size_t expected = at.is_null() ? 1 : 2;
    if (step.size() != expected) return false;
    const Json& id = member(step, "id");
    if (!id.is_null()) return !id.is_structured() && !trim(json_text(id)).empty();
    const Json& match = member(step, "match");
    // An empty match would fit every map in the list, so it names nothing.
    return match.is_object() && !match.empty();
}

bool is_list_step(const Json& step) { return is_position(step) || is_entry_step(step); }

// Throws before a path is walked, so the walking code can rely on a last step being there and on
// each step being a key, an entry or a position.
void check_path(const Json& path, const char* what) {
    if (!path.is_array() || path.empty())
        throw std::invalid_argument(std::string(what) + ": the path must be a non-empty list.");
    if (path.size() > MAX_PATH_STEPS) throw std::invalid_argument(std::string(what) + ": the path is too deep.");
    for (const auto& step : path)
        if (!(step.is_string() || is_list_step(step)))
            throw std::invalid_argument(std::string(what) +
                                        ": a path step must be a key, an entry ({\"id\"} or {\"match\"}) or a list position.");
}

// Equal values, map keys in any order; numbers by value.
bool same_value(const Json& a, const Json& b) {
    if (a.is_object() && b.is_object()) {
        // Keys are unique within a map, so equal sizes plus finding each key of `a` in `b` prove
        // that both hold the same keys. The library's own comparison of ordered maps would also
        // compare the key order.
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !same_value(*it, *other)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_value(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

// A field's value as a window shows it: an absent value and a blank text both
// show as an empty box, and a box shows its text trimmed. A window cannot tell
// these apart, so its base matches any of them.
bool same_shown_value(const Json& a, const Json& b) {
    if (same_value(a, b)) return true;
    auto shown_text = [](const Json& value) -> std::optional<std::string> {
        if (value.is_null()) return std::string();
        if (value.is_string()) return trim(value.get_ref<const std::string&>());
        // Numbers, booleans, lists and maps have no blank form and must be equal as values: "A "
        // matches "A" and null matches "", but 5 does not match "5".
        return std::nullopt;
    };
    auto left = shown_text(a);
    auto right = shown_text(b);
    return left && right && *left == *right;
}

// The same entries in any order.
bool same_members(const std::vector<Json>& a, const Json& b) {
    if (!b.is_array() || a.size() != b.size()) return false;
    // Each entry of `b` can be used once, so duplicates count: [x, x, y] and [x, y, y] have the
    // same size but do not match.
    std::vector<bool> used(b.size(), false);
    for (const auto& entry : a) {
        bool found = false;
        for (std::size_t i = 0; i < b.size() && !found; ++i)
            if (!used[i] && same_value(entry, b[i])) used[i] = found = true;
        if (!found) return false;
    }
    return true;
}

// An entry matches a map `match` when every key of it holds the same value, else when equal.
bool entry_matches(const Json& entry, const Json& match) {
    // The test is one-sided: {"size": "M"} fits {"size": "M", "qty": 5}, since further keys of the
    // entry are ignored. A key whose wanted value is null must still be present in the entry.
    if (!match.is_object()) return same_value(entry, match);
    if (!entry.is_object()) return false;
    for (const auto& [key, value] : match.items()) {
        auto it = entry.find(key);
        if (it == entry.end() || !same_value(*it, value)) return false;
    }
    return true;
}

// Hands `take` the first non-blank id of `entry` where it stands (a number as
// its text), or an empty view: a list of many entries is searched once for
// each cell that names one, without copying each entry's id.
template <class Take>
auto with_entry_id(const Json& entry, Take&& take) {
    // The view passed to `take` may point into a local string that ends with this call, so `take`
    // must not keep it. A blank or structured value under one key does not end the search; the
    // next key is tried.
    if (entry.is_object())
        for (const char* key : RECORD_ENTRY_ID_KEYS) {
            auto it = entry.find(key);
            if (it == entry.end() || it->is_structured()) continue;
            if (it->is_string()) {
                if (std::string_view text = trim_view(it->get_ref<const std::string&>()); !text.empty()) return take(text);
            } else if (std::string text = trim(json_text(*it)); !text.empty()) {
                return take(std::string_view(text));
            }
        }
    return take(std::string_view());
}

bool entry_id_is(const Json& entry, std::string_view wanted) {
    return with_entry_id(entry, [&](std::string_view id) { return id == wanted; });
}

// The position in `list` of the entry `step` names. A bare position names
// only an entry without identity; a match that fits several entries names
// the one at "at", else none.
std::optional<std::size_t> find_entry(const Json& list, const Json& step) {
    if (!list.is_array()) return std::nullopt;
    if (is_position(step)) {
        std::size_t at = position_of(step);
        // Entries may have shifted since the editor saw the list, so a bare position is refused
        // for an entry that has an id to name it by.
        if (at >= list.size() || !record_entry_id(list[at]).empty()) return std::nullopt;
        return at;
    }
    const Json& id = member(step, "id");
    if (!id.is_null()) {
        // Both sides are compared as trimmed text, so the id 7 finds an entry whose id is "7". Of
        // several entries with that id the first is taken.
        const std::string wanted = trim(json_text(id));
        for (std::size_t i = 0; i < list.size(); ++i)
            if (entry_id_is(list[i], wanted)) return i;
        return std::nullopt;
    }
    const Json& match = member(step, "match");
    const Json& hint = member(step, "at");
    // The hint decides between equal-looking entries. If entries 1 and 3 both fit, "at" 3 gives 3,
    // while "at" 2 falls through to the search below, which meets two fits and gives none. A lone
    // fit is found even when its position has moved.
    if (!hint.is_null() && position_of(hint) < list.size() && entry_matches(list[position_of(hint)], match))
        return position_of(hint);
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!entry_matches(list[i], match)) continue;
        if (found) return std::nullopt;  // ambiguous
        found = i;
    }
    return found;
}

// Where a path leads in the working record.
struct Walk {
    Json* parent = nullptr;    // the map or list holding the last step; null when a map on the way is missing
    bool blocked = false;      // a list entry that is not there, or a step into a plain value
    bool creatable = false;    // the missing maps lie below an existing list entry and are named by keys
};

// Follows every step but the last; maps missing on the way are not created.
Walk walk_to_parent(Json& record, const Json& path) {
    // A result with neither `parent` nor `blocked` set means that a map on the way is missing, and
    // `creatable` then tells whether it may be added. For a path of one step the parent is the
    // record itself.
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
                // With ["rows", {"id": "7"}, "sizes", "M"] a missing "sizes" may be created,
                // because entry 7 was found first. With ["sizes", "M"] a missing top-level "sizes"
                // may not.
                walk.creatable = passed_entry;
                // The last step is included: a list entry cannot be made up under a map that does
                // not exist yet.
                for (std::size_t j = i; j < path.size(); ++j)
                    if (!path[j].is_string()) walk.creatable = false;
                return walk;
            }
            node = &*it;
        } else {
            auto at = find_entry(*node, step);
            if (!at) {
                walk.blocked = true;
                return walk;
            }
            node = &(*node)[*at];
            passed_entry = true;
        }
    }
    walk.parent = node;
    return walk;
}

// The parent of the last step, its missing maps created (the walk found them creatable).
Json& create_parent(Json& record, const Json& path) {
    // Runs only after a walk reported `creatable`, so the entries on the way are known to exist
    // and the search result is used unchecked. Indexing a map by an absent key adds a null, which
    // the next turn or the line after the loop makes a map.
    Json* node = &record;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        if (node->is_null()) *node = Json::object();
        node = path[i].is_string() ? &(*node)[path[i].get_ref<const std::string&>()] : &(*node)[*find_entry(*node, path[i])];
    }
    if (node->is_null()) *node = Json::object();
    return *node;
}

// The slot the last step names under `parent`: null when a map key is absent;
// `reachable` false when the step cannot lead anywhere (no such entry, or a plain value).
struct Slot {
    // Reachable with a null `value` means the key is absent but can be written; this happens for
    // key steps alone. The pointer leads into the parent and is lost once the parent gains or
    // loses fields.
    bool reachable = false;
    Json* value = nullptr;
};
Slot slot_under(Json& parent, const Json& step) {
    if (step.is_string()) {
        if (!parent.is_object()) return {};
        auto it = parent.find(step.get_ref<const std::string&>());
        return Slot{true, it == parent.end() ? nullptr : &*it};
    }
    auto at = find_entry(parent, step);
    if (!at) return {};
    return Slot{true, &parent[*at]};
}

void set_key(Json& parent, const Json& step, const Json& value) {
    const auto& key = step.get_ref<const std::string&>();
    // Null stands for absence in an edit, so it removes the key and does not store a null.
    if (value.is_null()) parent.erase(key);
    else parent[key] = value;
}

std::string label_of(const std::string& label, const Json& path) {
    return label.empty() ? record_edit_path_text(path) : label;
}

// Compares three values: the one stored now, the base the editor saw and the new one. With base
// "10" and value "12", a stored "10" becomes "12", a stored "12" is left alone, and a stored "11"
// is returned as a conflict.
std::optional<EditConflict> apply_cell(Json& record, const CellEdit& cell) {
    auto conflict = [&](Json stored) {
        return EditConflict{cell.path, label_of(cell.label, cell.path), cell.base, std::move(stored), cell.value};
    };
    Walk walk = walk_to_parent(record, cell.path);
    if (walk.blocked) return conflict(Json());
    const Json& last = cell.path.back();
    if (!walk.parent) {
        // A map on the way is missing: the current value is absent.
        if (same_shown_value(Json(), cell.value)) return std::nullopt;
        // Both must hold: the editor saw the field empty as well, and the missing maps belong to
        // an entry that still exists. Otherwise writing would bring back a part of the record that
        // was removed.
        if (!same_shown_value(Json(), cell.base) || !walk.creatable) return conflict(Json());
        set_key(create_parent(record, cell.path), last, cell.value);
        return std::nullopt;
    }
    Slot slot = slot_under(*walk.parent, last);
    if (!slot.reachable) return conflict(Json());
    // A copy, because a conflict takes over the value and the record may be written afterwards.
    const Json current = slot.value ? *slot.value : Json();
    // Someone already stored the same value: nothing is lost.
    if (same_shown_value(current, cell.value)) return std::nullopt;
    // This must follow the test against the new value. The other way round, sending an edit a
    // second time would conflict with its own first result.
    if (!same_shown_value(current, cell.base)) return conflict(current);
    if (last.is_string()) set_key(*walk.parent, last, cell.value);
    else *slot.value = cell.value;  // null keeps the entry's place
    return std::nullopt;
}

// Drops every entry that fits, duplicates included, and keeps the order of the rest. An entry is
// tested before it is moved, as a moved-from one could no longer be compared.
void remove_matching(Json& list, const Json& match) {
    if (!list.is_array()) return;
    Json kept = Json::array();
    for (auto& entry : list)
        if (!entry_matches(entry, match)) kept.push_back(std::move(entry));
    list = std::move(kept);
}

// An empty `where` makes the whole list the set, including entries that are not maps.
bool in_set(const Json& entry, const Json& where) { return where.empty() || entry_matches(entry, where); }

std::optional<EditConflict> apply_entry(Json& record, const EntryEdit& edit) {
    auto conflict = [&](Json stored, Json base) {
        Json mine = edit.kind == EntryEdit::Kind::Remove ? Json() : edit.value;
        return EditConflict{edit.path, label_of(edit.label, edit.path), std::move(base), std::move(stored), std::move(mine)};
    };
    // A removal comes in two forms. With a base, the path ends at the one entry to remove;
    // without, the path ends at the list and `match` tells which entries go. In the second form a
    // conflict shows `match` in place of the base.
    const bool remove_entry = edit.kind == EntryEdit::Kind::Remove && !edit.base.is_null();
    const Json legacy_base = edit.kind == EntryEdit::Kind::Remove && !remove_entry ? edit.match : edit.base;
    Walk walk = walk_to_parent(record, edit.path);
    if (walk.blocked) return conflict(Json(), legacy_base);
    const Json& last = edit.path.back();
    if (remove_entry) {
        if (!walk.parent) return std::nullopt;  // the list is gone, and the entry with it
        if (!walk.parent->is_array()) return conflict(Json(), edit.base);
        auto at = find_entry(*walk.parent, last);
        if (!at) return std::nullopt;  // already removed
        const Json& stored = (*walk.parent)[*at];
        // Compared strictly, not as shown in a window: a change to any part of the entry since it
        // was seen stops the removal, so no unseen value is deleted with it.
        if (!same_value(stored, edit.base)) return conflict(stored, edit.base);
        walk.parent->erase(*at);
        return std::nullopt;
    }
    if (!walk.parent) {
        // The list itself is missing.
        if (edit.kind == EntryEdit::Kind::Remove) return std::nullopt;  // nothing to remove
        // The editor saw members that are gone now, so writing the new set would undo someone's
        // deletion. An empty base means nothing was seen, and the list may be created.
        if (edit.kind == EntryEdit::Kind::ReplaceSet && !edit.base.empty()) return conflict(Json::array(), edit.base);
        if (!walk.creatable) return conflict(Json(), legacy_base);
        Json list = edit.kind == EntryEdit::Kind::Append ? Json::array({edit.value}) : edit.value;
        set_key(create_parent(record, edit.path), last, list);
        return std::nullopt;
    }
    Slot slot = slot_under(*walk.parent, last);
    // A stored null passes as an empty list; another value that is no list is a conflict and is
    // not overwritten.
    if (!slot.reachable || (slot.value && !slot.value->is_array() && !slot.value->is_null()))
        return conflict(slot.value ? *slot.value : Json(), legacy_base);
    // Only a key step can be reachable without a value, so `last` is a string in this branch.
    if (!slot.value) {
        // An absent key: create the list under it.
        if (edit.kind == EntryEdit::Kind::Remove) return std::nullopt;
        if (edit.kind == EntryEdit::Kind::ReplaceSet && !edit.base.empty()) return conflict(Json::array(), edit.base);
        (*walk.parent)[last.get_ref<const std::string&>()] =
            edit.kind == EntryEdit::Kind::Append ? Json::array({edit.value}) : edit.value;
        return std::nullopt;
    }
    Json& list = *slot.value;
    if (list.is_null()) list = Json::array();
    if (edit.kind == EntryEdit::Kind::Append) {
        // An equal entry already in the list makes a repeated append harmless. An entry with the
        // same id but other content is a conflict, since a second one would leave the id naming
        // two entries. The base of that conflict is null because the editor saw no such entry.
        const std::string id = record_entry_id(edit.value);
        for (const auto& entry : list) {
            if (same_value(entry, edit.value)) return std::nullopt;
            if (!id.empty() && record_entry_id(entry) == id) return conflict(entry, Json());
        }
        list.push_back(edit.value);
        return std::nullopt;
    }
    if (edit.kind == EntryEdit::Kind::Remove) {
        remove_matching(list, edit.match);
        // `also` maps keys beside the list to matches of their own, so one removal clears related
        // entries from several lists. A key that is absent or does not hold a list is passed over.
        if (edit.also.is_object() && walk.parent->is_object()) {
            for (const auto& [key, value] : edit.also.items()) {
                auto sibling = walk.parent->find(key);
                if (sibling != walk.parent->end()) remove_matching(*sibling, value);
            }
        }
        return std::nullopt;
    }
    // ReplaceSet.
    std::vector<Json> members;
    // Takes copies, because the list is still needed whole for the rebuild below and for a
    // conflict.
    for (const auto& entry : list)
        if (in_set(entry, edit.where)) members.push_back(entry);
    // The order of the members does not count. A set that already equals the new value is accepted
    // too, so repeating a replacement gives no conflict.
    if (!same_members(members, edit.base) && !same_members(members, edit.value))
        return conflict(Json(members), edit.base);
    Json replaced = Json::array();
    bool placed = false;
    // The new members go in where the first old one stood, and entries outside the set keep their
    // order. With [A1, B1, A2], a `where` that picks the A entries and the value [A3], the result
    // is [A3, B1]. If no old member exists, the new ones are added at the end.
    for (auto& entry : list) {
        if (!in_set(entry, edit.where)) {
            replaced.push_back(std::move(entry));
            continue;
        }
        if (!placed)
            for (const auto& added : edit.value) replaced.push_back(added);
        placed = true;
    }
    if (!placed)
        for (const auto& added : edit.value) replaced.push_back(added);
    list = std::move(replaced);
    return std::nullopt;
}

// Throws std::invalid_argument for a malformed edit, as opposed to a conflict, which is returned.
// Applying relies on what is checked here, such as `where` being a map and the sets being lists.
void check_edits(const RecordEdits& edits) {
    for (const auto& cell : edits.cells) check_path(cell.path, "Cell edit");
    for (const auto& entry : edits.entries) {
        check_path(entry.path, "Entry edit");
        switch (entry.kind) {
        case EntryEdit::Kind::Append:
            if (entry.value.is_null()) throw std::invalid_argument("Entry edit: an append needs a value.");
            break;
        case EntryEdit::Kind::Remove:
            // A base marks the form that removes one entry, so the path has to end at an entry or
            // a position; `match` and `also` are not looked at.
            if (!entry.base.is_null()) {
                if (!is_list_step(entry.path.back()))
                    throw std::invalid_argument("Entry edit: a removal's path must end at the entry it removes.");
                break;
            }
            // An empty map would fit each map in the list and clear them all.
            if (entry.match.is_null() || (entry.match.is_object() && entry.match.empty()))
                throw std::invalid_argument("Entry edit: a removal needs the entry as it was seen.");
            if (!entry.also.is_null() && !entry.also.is_object())
                throw std::invalid_argument("Entry edit: `also` must be a map of list keys.");
            break;
        case EntryEdit::Kind::ReplaceSet:
            if (!entry.base.is_array() || !entry.value.is_array())
                throw std::invalid_argument("Entry edit: a set replacement needs the set as seen and the new set as lists.");
            if (!entry.where.is_object()) throw std::invalid_argument("Entry edit: `where` must be a map.");
            // A new entry outside `where` would not be counted as a member the next time the set
            // is compared, so the stored set would differ from the one just written.
            for (const auto& added : entry.value)
                if (!in_set(added, entry.where))
                    throw std::invalid_argument("Entry edit: every new entry of a set must match its `where`.");
            break;
        }
    }
}

// Absent and null both read as an empty list; another type throws. The result refers into `wire`,
// or to a shared empty list.
const Json& wire_list(const Json& wire, const char* key) {
    static const Json empty = Json::array();
    const Json& list = member(wire, key);
    if (list.is_null()) return empty;
    if (!list.is_array()) throw std::invalid_argument(std::string("`") + key + "` must be a list.");
    return list;
}

std::string wire_label(const Json& item) {
    const Json& label = member(item, "label");
    return label.is_string() ? label.get<std::string>() : std::string();
}

// Gives 3 for a bare position, id=7 for {"id": "7"} and size=M,color=Red for a match on those two
// keys; "at" is left out.
std::string step_text(const Json& step) {
    if (!step.is_object()) return json_text(step);
    const Json& id = member(step, "id");
    if (!id.is_null()) return "id=" + json_text(id);
    std::vector<std::string> parts;
    for (const auto& [key, value] : member(step, "match").items()) parts.push_back(key + "=" + json_text(value));
    return join(parts, ",");
}

}  // namespace

std::string record_entry_id(const Json& entry) {
    return with_entry_id(entry, [](std::string_view id) { return std::string(id); });
}

// Builds the step that find_entry can resolve later, from the most to the least stable name: the
// id, then the given keys the entry holds together with its position, then the bare position. For
// entry 2 without an id and the key "size" this gives {"match": {"size": "M"}, "at": 2}.
Json record_entry_step(const Json& list, std::size_t position, const std::vector<std::string>& match_keys) {
    if (!list.is_array() || position >= list.size()) return Json(position);
    const Json& entry = list[position];
    std::string id = record_entry_id(entry);
    if (!id.empty()) return Json{{"id", id}};
    if (!entry.is_object()) return Json(position);
    Json match = Json::object();
    for (const auto& key : match_keys)
        if (auto it = entry.find(key); it != entry.end()) match[key] = *it;
    if (match.empty()) return Json(position);
    return Json{{"match", std::move(match)}, {"at", position}};
}

// Null means either that the path leads nowhere or that a null is stored there. An empty path
// gives the whole record.
Json record_value_at(const Json& record, const Json& path) {
    const Json* at = &record;
    if (!path.is_array()) return Json();
    for (const Json& step : path) {
        if (step.is_string()) {
            if (!at->is_object()) return Json();
            auto it = at->find(step.get_ref<const std::string&>());
            if (it == at->end()) return Json();
            at = &*it;
        } else if (is_list_step(step)) {
            auto found = find_entry(*at, step);
            if (!found) return Json();
            at = &(*at)[*found];
        } else {
            return Json();
        }
    }
    return *at;
}

// Replaces entry steps by their positions in this record: ["rows", {"id": "7"}, "qty"] becomes
// ["rows", 2, "qty"] when entry 7 stands third. The result fits this state of the list and goes
// stale when entries move.
std::optional<Json> record_path_positions(const Json& record, const Json& path) {
    if (!path.is_array()) return std::nullopt;
    Json out = Json::array();
    const Json* at = &record;
    static const Json none;
    for (const Json& step : path) {
        if (step.is_string()) {
            out.push_back(step);
            auto it = at->is_object() ? at->find(step.get_ref<const std::string&>()) : at->end();
            // A missing key does not end the walk. The shared null stands in for it, so later keys
            // are still copied, while a later list step finds no entry and gives nullopt.
            at = at->is_object() && it != at->end() ? &*it : &none;
        } else if (is_list_step(step)) {
            auto found = find_entry(*at, step);
            if (!found) return std::nullopt;
            out.push_back(*found);
            at = &(*at)[*found];
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Writes the cell and entry edits in the form record_cell_edits_from_json reads. `changes` is not
// part of this text; the reader takes it as a separate argument.
Json record_cell_edits_json(const RecordEdits& edits) {
    Json cells = Json::array();
    for (const auto& cell : edits.cells) {
        Json item{{"path", cell.path}, {"base", cell.base}, {"value", cell.value}};
        if (!cell.label.empty()) item["label"] = cell.label;
        cells.push_back(std::move(item));
    }
    Json entries = Json::array();
    for (const auto& entry : edits.entries) {
        Json item;
        switch (entry.kind) {
        case EntryEdit::Kind::Append: item = Json{{"op", "append"}, {"path", entry.path}, {"value", entry.value}}; break;
        case EntryEdit::Kind::Remove:
            // The base decides the form here as it does when the edit is applied, so the text
            // carries either the base or `match` with `also`, not both.
            if (!entry.base.is_null())
                item = Json{{"op", "remove"}, {"path", entry.path}, {"base", entry.base}};
            else
                item = Json{{"op", "remove"}, {"path", entry.path}, {"match", entry.match},
                            {"also", entry.also.is_object() ? entry.also : Json::object()}};
            break;
        case EntryEdit::Kind::ReplaceSet:
            item = Json{{"op", "replace_set"}, {"path", entry.path}, {"where", entry.where}, {"base", entry.base},
                        {"value", entry.value}};
            break;
        }
        if (!entry.label.empty()) item["label"] = entry.label;
        entries.push_back(std::move(item));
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
        // A missing base is read as null, which means the editor saw the field empty.
        edits.cells.push_back(CellEdit{member(item, "path"), member(item, "base"), member(item, "value"), wire_label(item)});
    }
    for (const auto& item : wire_list(wire, "entries")) {
        if (!item.is_object()) throw std::invalid_argument("Entry edit: each edit must be a map.");
        const Json& op = member(item, "op");
        EntryEdit entry;
        if (op == "append") entry.kind = EntryEdit::Kind::Append;
        else if (op == "remove") entry.kind = EntryEdit::Kind::Remove;
        else if (op == "replace_set") entry.kind = EntryEdit::Kind::ReplaceSet;
        else throw std::invalid_argument("Entry edit: `op` must be \"append\", \"remove\" or \"replace_set\".");
        entry.path = member(item, "path");
        entry.base = member(item, "base");
        entry.value = member(item, "value");
        const Json& where = member(item, "where");
        // An absent `where` becomes an empty map, so the set is the whole list and the later check
        // for a map passes.
        entry.where = where.is_null() ? Json::object() : where;
        entry.match = member(item, "match");
        const Json& also = member(item, "also");
        entry.also = also.is_null() ? Json::object() : also;
        entry.label = wire_label(item);
        edits.entries.push_back(std::move(entry));
    }
    // Run after the reading is done, so paths and the fields each kind needs are checked before
    // the caller gets the edits.
    check_edits(edits);
    return edits;
}

Json edit_conflict_json(const EditConflict& conflict) {
    return Json{{"path", conflict.path},
                {"label", conflict.label},
                {"base", conflict.base},
                {"stored", conflict.stored},
                {"mine", conflict.mine}};
}

// Lenient where the edit reader is strict: a value that is no list gives no conflicts, and items
// that are not maps are skipped. A missing label is rebuilt from the path.
std::vector<EditConflict> edit_conflicts_from_json(const Json& list) {
    std::vector<EditConflict> conflicts;
    if (!list.is_array()) return conflicts;
    for (const auto& item : list) {
        if (!item.is_object()) continue;
        EditConflict conflict{member(item, "path"), wire_label(item), member(item, "base"), member(item, "stored"),
                              member(item, "mine")};
        if (conflict.label.empty()) conflict.label = record_edit_path_text(conflict.path);
        conflicts.push_back(std::move(conflict));
    }
    return conflicts;
}

std::string record_edit_conflict_text(const std::vector<EditConflict>& conflicts) {
    std::vector<std::string> names;
    for (const auto& conflict : conflicts)
        if (std::find(names.begin(), names.end(), conflict.label) == names.end()) names.push_back(conflict.label);
    return "Another user changed these values meanwhile: " + join(names, ", ") + ". Nothing was saved.";
}

Json record_edit_conflict_body(const std::vector<EditConflict>& conflicts, const Json& stored) {
    Json list = Json::array();
    for (const auto& conflict : conflicts) list.push_back(edit_conflict_json(conflict));
    Json body{{"detail", record_edit_conflict_text(conflicts)}, {"conflicts", std::move(list)}};
    // "item" is present only when there is a stored record to show, so a reader must allow for its
    // absence.
    if (!stored.is_null()) body["item"] = stored;
    return body;
}

// The base class is initialised before the members, so the message is built from `conflicts`
// before the vector is moved into `conflicts_`.
RecordEditConflict::RecordEditConflict(std::vector<EditConflict> conflicts, Json stored, std::string detail)
    : AppError(detail.empty() ? record_edit_conflict_text(conflicts) : std::move(detail)),
      conflicts_(std::move(conflicts)),
      stored_(std::move(stored)) {}

Json record_edit_conflict_body(const RecordEditConflict& conflict) {
    Json body = record_edit_conflict_body(conflict.conflicts(), conflict.stored());
    // The exception may carry its own message, which replaces the one just built from the labels.
    body["detail"] = conflict.what();
    return body;
}

std::vector<Json> RecordEditConflict::paths() const {
    std::vector<Json> paths;
    for (const auto& conflict : conflicts_) paths.push_back(conflict.path);
    return paths;
}

// All or nothing: the edits go to a copy, and a single conflict puts the given record back. The
// remaining edits are still tried after a conflict, so the caller learns of all of them at once.
// Each edit sees the results of those before it. `changes` is not applied here.
AppliedRecordEdits apply_record_cell_edits(const Json& record, const RecordEdits& edits) {
    check_edits(edits);
    AppliedRecordEdits result;
    result.record = record;
    // Cells first: a bare position is that of the record the editor saw, which
    // a removal below would shift.
    for (const auto& cell : edits.cells)
        if (auto conflict = apply_cell(result.record, cell)) result.conflicts.push_back(std::move(*conflict));
    for (const auto& entry : edits.entries)
        if (auto conflict = apply_entry(result.record, entry)) result.conflicts.push_back(std::move(*conflict));
    if (!result.conflicts.empty()) result.record = record;
    return result;
}

Json apply_record_cell_edits_or_throw(const Json& record, const RecordEdits& edits) {
    AppliedRecordEdits applied = apply_record_cell_edits(record, edits);
    if (!applied.conflicts.empty()) throw RecordEditConflict(std::move(applied.conflicts));
    // The record is a member of a local, which a plain return would copy, so the move is spelled
    // out.
    return std::move(applied.record);
}

// Keys are joined by dots and list steps stand in brackets: ["rows", {"id": "7"}, "qty"] reads
// rows[id=7].qty.
std::string record_edit_path_text(const Json& path) {
    if (!path.is_array()) return json_text(path);
    std::string text;
    for (const auto& step : path) {
        if (step.is_string()) {
            if (!text.empty()) text += '.';
            text += step.get<std::string>();
        } else {
            text += '[' + step_text(step) + ']';
        }
    }
    return text;
}

FieldMerge merge_listed_fields(const Record& stored, const Record& mine, const Record& base,
                               const std::vector<std::pair<std::string, std::string>>& labels,
                               const std::function<std::string(const Json& row, const std::string& key)>& text) {
    // Starts from the stored record, so fields without a label keep their stored values.
    FieldMerge merge{stored, false, {}};
    for (const auto& [key, label] : labels) {
        std::string value = text(mine, key);
        std::string seen = text(base, key);
        std::string now_stored = text(stored, key);
        // A field the user left alone keeps what is stored, even if someone else changed it: seen
        // "A", stored "B", mine "A" stays "B". Seen "A", stored "A", mine "C" becomes "C", and
        // seen "A", stored "B", mine "C" is a conflict.
        if (value == seen || value == now_stored) continue;
        if (now_stored != seen) {
            merge.conflicts.push_back({Json::array({key}), label, Json(seen), Json(now_stored), Json(value)});
            continue;
        }
        // What is written is the text form that was compared, so a field that held a number holds
        // a string afterwards.
        merge.merged[key] = value;
        merge.changed = true;
    }
    return merge;
}

// Applies one save or delete to a list of flat records and returns the new rows. A save without a
// base is an add, a save with one is an edit merged field by field. Conflicts are thrown, and as
// `stored` is the function's own copy, the caller's list is untouched then.
ListedRecordChange apply_listed_record_change(std::vector<Record> stored, const Json& change, std::string_view now,
                                              const ListedRecordKind& kind) {
    const std::string noun = to_lower_ascii(kind.label);
    if (!change.is_object()) throw std::invalid_argument("A " + noun + " change must be a map.");
    const std::string op = json_text(change.value("op", Json()));
    const Json base = change.value("base", Json());
    if (!base.is_null() && !base.is_object())
        throw std::invalid_argument("A " + noun + " change's base must be a map.");
    // Compares the labelled fields alone, so a difference in a field without a label does not make
    // two records differ.
    const auto same_fields = [&](const Json& a, const Json& b) {
        for (const auto& [key, label] : kind.labels)
            if (kind.text(a, key) != kind.text(b, key)) return false;
        return true;
    };
    // The iterator points into `stored`. It must not be used after rows are added, erased or moved
    // into the result, so each branch fills `result.record` before handing the rows over.
    const auto with_id = [&](const std::string& id) {
        return std::find_if(stored.begin(), stored.end(),
                            [&](const Record& row) { return kind.text(row, kind.id_key) == id; });
    };
    ListedRecordChange result;
    if (op == "delete") {
        const std::string id = trim(json_text(change.value(kind.id_key, Json())));
        if (id.empty()) throw std::invalid_argument(kind.label + " id is required.");
        auto it = with_id(id);
        // An id that is not in the list leaves the rows as they are and raises no conflict, so a
        // delete can be sent twice.
        if (it != stored.end()) {
            // Changed since the window loaded it: the user deletes what they did not see.
            std::vector<EditConflict> conflicts;
            // Without a base there is nothing to compare with, and the row is deleted as it
            // stands.
            if (base.is_object())
                for (const auto& [key, label] : kind.labels)
                    if (kind.text(base, key) != kind.text(*it, key))
                        conflicts.push_back({Json::array({key}), label, Json(kind.text(base, key)),
                                             Json(kind.text(*it, key)), Json()});
            if (!conflicts.empty()) throw RecordEditConflict(std::move(conflicts), *it);
            stored.erase(it);
            result.deleted = result.changed = true;
        }
        result.rows = std::move(stored);
        return result;
    }
    if (op != "save") throw std::invalid_argument("A " + noun + " change's op must be save or delete.");
    const std::optional<Record> incoming = kind.normalize(change.value(kind.record_key, Json()));
    if (!incoming) throw std::invalid_argument(kind.unusable_entry_text);
    const std::string id = kind.text(*incoming, kind.id_key);
    auto it = with_id(id);
    if (base.is_null()) {
        if (it == stored.end()) {
            Record added = *incoming;
            // A creation time that came with the record is kept; the update time is set in either
            // case.
            if (trim(json_text(added.value("created_at", Json()))).empty()) added["created_at"] = std::string(now);
            added["updated_at"] = std::string(now);
            stored.push_back(added);
            result.record = std::move(added);
            result.changed = true;
        } else if (same_fields(*it, *incoming)) {
            result.record = *it;  // the same add sent twice
        } else {
            // The id is taken by a row with other content. The stored row goes along with the
            // exception so that the user can be shown it.
            throw RecordEditConflict({EditConflict{Json::array({kind.id_key}), kind.label, Json(), *it, *incoming}}, *it,
                                     "Another user stored this " + noun + " meanwhile. Nothing was saved.");
        }
        result.rows = std::move(stored);
        return result;
    }
    // The row was there when the user opened it and is gone now. Adding it again would undo
    // another user's deletion, so this is a conflict.
    if (it == stored.end())
        throw RecordEditConflict({EditConflict{Json::array({kind.id_key}), kind.label, base, Json(), Json(id)}}, Json(),
                                 "Another user deleted this " + noun + " meanwhile. Nothing was saved.");
    FieldMerge merge = merge_listed_fields(*it, *incoming, base, kind.labels, kind.text);
    if (!merge.conflicts.empty()) throw RecordEditConflict(std::move(merge.conflicts), *it);
    // A save that changes no field leaves the row and its update time alone.
    if (merge.changed) {
        merge.merged["updated_at"] = std::string(now);
        *it = merge.merged;
    }
    result.record = merge.merged;
    result.changed = merge.changed;
    result.rows = std::move(stored);
    return result;
}

}  // namespace moravel
