#pragma once
// Edits of one stored record that merge with other users' edits instead of
// overwriting them: each changed value inside a list entry travels with the
// value the editor started from, and list entries are added or removed one at
// a time. The store applies them inside its write transaction; the merge is
// refused as a whole when a value it would change no longer holds its base.
#include "core/record.h"

#include <string>
#include <vector>

namespace moravel {

// One changed value. `path` is a JSON array of map keys (texts) and list
// positions (whole numbers) from the record's top level down to the value,
// e.g. ["bom_data", 0, "items", 3, "display_overrides", "component"].
struct CellEdit {
    Json path = Json::array();
    Json base;   // the stored value the editor saw; null when it was absent
    Json value;  // the new value; null removes the key (a list position keeps its place)
};

// One entry added to or removed from a list of the record.
struct EntryEdit {
    enum class Kind { Append, Remove };
    Kind kind = Kind::Append;
    Json path = Json::array();  // the list, as for CellEdit
    // Remove: the entries equal to `match` (for a map entry: every key of
    // `match` holds the same value) leave the list. Entries of `also` (a map
    // from a sibling list's key to the value to remove there) leave those
    // lists too, e.g. a source file together with its own signature.
    Json match;
    Json also = Json::object();
    Json value;  // Append: the entry; an equal entry already there is not added twice
};

// What a detail save sends: top-level and overview keys merged key by key
// (the existing record patch), then the cell and entry edits.
struct RecordEdits {
    Json changes = Json::object();
    std::vector<CellEdit> cells;
    std::vector<EntryEdit> entries;

    bool empty() const { return changes.empty() && cells.empty() && entries.empty(); }
};

// Wire form: {"cells": [{"path", "base", "value"}], "entries": [{"op": "append"|"remove", "path",
// "match", "also", "value"}]}; `changes` travels beside them as the record patch does.
Json record_cell_edits_json(const RecordEdits& edits);
// Throws std::invalid_argument with a message for the user on a malformed form.
RecordEdits record_cell_edits_from_json(const Json& changes, const Json& wire);

struct AppliedRecordEdits {
    Json record;
    // Paths (as JSON arrays) whose stored value differs from the edit's base,
    // or that no longer lead to a list entry. Non-empty: nothing was applied.
    std::vector<Json> conflicts;
};

// Applies the cell and entry edits (not `changes`) to `record`, all or nothing.
AppliedRecordEdits apply_record_cell_edits(const Json& record, const RecordEdits& edits);

// "bom_data[0].items[3].display_overrides.component": a path for messages.
std::string record_edit_path_text(const Json& path);

}  // namespace moravel
