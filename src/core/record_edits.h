#pragma once
// Edits of one stored record that merge with other users' edits instead of
// overwriting them (the protocol is described in docs/edits.md):
// - each changed value travels as a cell with the value the editor started
//   from (its base); it is stored only while the stored value still equals
//   the base, or already equals the new value;
// - a step into a list names the entry by identity: {"id": X} or
//   {"match": {"code": "A10"}} (with "at": n to tell equal matches apart);
//   a bare position is accepted only for entries without an id;
// - list entries are appended, removed with the entry as the editor saw it,
//   or a group of entries that one rule owns is replaced as a set;
// - the store applies the edits inside its write transaction, all or nothing:
//   any conflict refuses the whole merge and names each field.
#include "core/errors.h"
#include "core/record.h"

#include <cstddef>
#include <optional>
#include <functional>
#include <string>
#include <vector>

namespace moravel {

// The keys that give a list entry its identity, the first present one counting.
inline constexpr const char* RECORD_ENTRY_ID_KEYS[] = {"id", "item_id", "line_id", "version_id", "row_id"};

// The identity of a list entry (the text of its first non-blank id key); empty when it has none.
std::string record_entry_id(const Json& entry);
// The step into `list` for the entry at `position` as the editor sees it:
// {"id": X} when it has an identity, else {"match": {k: v for k in match_keys present}, "at": position},
// else (a plain value or no match key present) the bare position.
Json record_entry_step(const Json& list, std::size_t position, const std::vector<std::string>& match_keys = {});
// The value at `path` in `record`, following identity steps as the store does; null when absent.
Json record_value_at(const Json& record, const Json& path);
// The same path with each list step as the position it names in `record`
// (a window maps a path back to its rows); nullopt when a step names no entry.
std::optional<Json> record_path_positions(const Json& record, const Json& path);

// One changed value. `path` leads from the record's top level to the value:
// map keys (texts) and list steps ({"id"}, {"match"}, or a bare position),
// e.g. ["bom_data", {"match": {"section": "FABRIC"}}, "items", {"id": "i7"}, "comments"].
struct CellEdit {
    Json path = Json::array();
    Json base;   // the stored value the editor saw; null when it was absent
    Json value;  // the new value; null removes the key (a list entry keeps its place)
    std::string label{};  // the field as the user knows it ("Request No"); echoed in a conflict
};

// One list edit. `path` leads to the list (Append, ReplaceSet, legacy Remove)
// or to the entry (Remove with a base).
struct EntryEdit {
    enum class Kind { Append, Remove, ReplaceSet };
    Kind kind = Kind::Append;
    Json path = Json::array();
    // Remove: the entry as the editor saw it; the entry at `path` leaves the
    // list only while it still equals this (one already gone is no conflict).
    // ReplaceSet: the list of entries of the set as the editor saw them.
    Json base;
    // Append: the entry; an equal entry already there is not added twice, and
    // one with the same identity but other content is a conflict.
    // ReplaceSet: the new entries of the set (each must match `where`).
    Json value;
    // ReplaceSet: the entries of the list whose keys hold these values form
    // the set (an empty map: the whole list). The set is replaced only while
    // it still equals `base` (in any order), or already equals `value`.
    Json where = Json::object();
    // Legacy Remove without a base (`path` leads to the list): the entries
    // equal to `match` (for a map: every key of it holds the same value)
    // leave, and the entries of `also` (a sibling list's key -> the value to
    // remove there) leave those lists too.
    Json match;
    Json also = Json::object();
    std::string label{};
};

struct RecordEdits {
    // Values set without a base, merged key by key before the cells: only for
    // callers that set values they do not show (import merges, time stamps).
    Json changes = Json::object();
    std::vector<CellEdit> cells;
    std::vector<EntryEdit> entries;

    bool empty() const { return changes.empty() && cells.empty() && entries.empty(); }
};

// Wire form: {"cells": [{"path", "base", "value", "label"?}],
//   "entries": [{"op": "append", "path", "value"}, {"op": "remove", "path", "base"},
//               {"op": "remove", "path", "match", "also"}, {"op": "replace_set", "path", "where", "base", "value"}]};
// `changes` travels beside them.
Json record_cell_edits_json(const RecordEdits& edits);
// Throws std::invalid_argument with a message for the user on a malformed form.
RecordEdits record_cell_edits_from_json(const Json& changes, const Json& wire);

// A field the merge refused: the stored value moved away from the editor's base.
struct EditConflict {
    Json path;
    std::string label;  // the edit's label, else the path as text
    Json base;          // what the editor saw
    Json stored;        // what is stored now (null: absent or the entry is gone)
    Json mine;          // what the editor meant to store
};
Json edit_conflict_json(const EditConflict& conflict);

// A user's copy of a listed record merged into the stored one, field by field
// against the copy it started from: a field the user changed goes in while the
// stored value is still the one they saw; one another user changed meanwhile
// is a conflict; what the user left alone keeps the stored value. Fields are
// compared as `text` gives them; `labels` pairs each field with its label.
struct FieldMerge {
    Record merged;
    bool changed = false;
    std::vector<EditConflict> conflicts;
};
FieldMerge merge_listed_fields(const Record& stored, const Record& mine, const Record& base,
                               const std::vector<std::pair<std::string, std::string>>& labels,
                               const std::function<std::string(const Json& row, const std::string& key)>& text);
// The conflicts of a 409 body's "conflicts" list; entries that are not maps are skipped.
std::vector<EditConflict> edit_conflicts_from_json(const Json& list);

// Thrown by a store whose merge found conflicts: nothing was stored. A route
// answers 409 with record_edit_conflict_body().
class RecordEditConflict : public AppError {
public:
    // `stored`: the record as stored now, when the store has it at hand (the
    // 409 carries it as "item", so that a window reloads without another read).
    // `detail`: the text for the user when the record kind words it its own
    // way; else record_edit_conflict_text().
    explicit RecordEditConflict(std::vector<EditConflict> conflicts, Json stored = nullptr, std::string detail = {});
    const std::vector<EditConflict>& conflicts() const { return conflicts_; }
    const Json& stored() const { return stored_; }
    std::vector<Json> paths() const;

private:
    std::vector<EditConflict> conflicts_;
    Json stored_;
};
// "Another user changed these values meanwhile: Request No, Qty. Nothing was saved."
std::string record_edit_conflict_text(const std::vector<EditConflict>& conflicts);
// {"detail": <text>, "conflicts": [{"path", "label", "base", "stored", "mine"}]}, with
// "item" the stored record when one is given.
Json record_edit_conflict_body(const std::vector<EditConflict>& conflicts, const Json& stored = nullptr);
// The same body for a thrown conflict, its own text as the detail.
Json record_edit_conflict_body(const RecordEditConflict& conflict);

struct AppliedRecordEdits {
    Json record;
    // Non-empty: nothing was applied (`record` is the record as given).
    std::vector<EditConflict> conflicts;
};

// Applies the cell and entry edits (not `changes`) to `record`, all or nothing.
AppliedRecordEdits apply_record_cell_edits(const Json& record, const RecordEdits& edits);
// The same, throwing RecordEditConflict on a conflict.
Json apply_record_cell_edits_or_throw(const Json& record, const RecordEdits& edits);

// "bom_data[0].items[id=i7].display_overrides.component": a path for messages.
std::string record_edit_path_text(const Json& path);

}  // namespace moravel
