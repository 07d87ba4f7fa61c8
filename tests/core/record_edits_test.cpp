/*
 * Checks how edits to single cells and list entries are merged into a stored JSON record that
 * others may have changed since the editor read it. An edit that carries the value the editor saw
 * applies only if that still holds, or if the record already has the wanted result. Cells are
 * applied before entries, and one conflict leaves the entire record as it was. Paths step through
 * maps by key and through lists by position, id or match, so an entry can be found again after it
 * moved. Malformed edits are refused with an exception, not reported as conflicts.
 */
#include "core/record_edits.h"

#include <gtest/gtest.h>

#include <stdexcept>

using moravel::AppliedRecordEdits;
using moravel::CellEdit;
using moravel::EntryEdit;
using moravel::Json;
using moravel::RecordEdits;

namespace {

// Parsed afresh on each call, so a test may change its copy and still compare with the untouched
// record. The entries have no id, which lets the tests reach them by bare position; source_files
// and source_file_signatures run in parallel, one signature per file.
Json stored_record() {
    return Json::parse(R"({
        "style_code": "AB12",
        "notes": "first",
        "bom_data": [
            {"section": "FABRIC", "items": [
                {"component": "Shell", "qty": 1, "display_overrides": {"component": "Outer"}},
                {"component": "Lining", "qty": 2}
            ]}
        ],
        "source_files": ["a.pdf", "b.pdf", "c.pdf"],
        "source_file_signatures": ["sig-a", "sig-b", "sig-c"],
        "attachments_data": [
            {"title": "Comment", "source_file": "http://x/1.pdf", "description": "old"},
            {"title": "Pattern", "source_file": "http://x/2.zip"}
        ]
    })");
}

// The base is the value the editor saw, and null stands for an absent key; a null value asks for
// the key's removal.
CellEdit cell(Json path, Json base, Json value) { return CellEdit{std::move(path), std::move(base), std::move(value)}; }

EntryEdit append(Json path, Json value) {
    EntryEdit edit;
    edit.kind = EntryEdit::Kind::Append;
    edit.path = std::move(path);
    edit.value = std::move(value);
    return edit;
}

// Match picks what to remove by content, not position. Also maps the name of a further list to the
// value to take out of it in the same edit, so paired lists stay in step.
EntryEdit remove(Json path, Json match, Json also = Json::object()) {
    EntryEdit edit;
    edit.kind = EntryEdit::Kind::Remove;
    edit.path = std::move(path);
    edit.match = std::move(match);
    edit.also = std::move(also);
    return edit;
}

AppliedRecordEdits apply_cells(std::vector<CellEdit> cells) {
    RecordEdits edits;
    edits.cells = std::move(cells);
    return moravel::apply_record_cell_edits(stored_record(), edits);
}

}  // namespace

TEST(RecordCellEdits, AppliesACellWhoseBaseStillHolds) {
    // A base that no longer fits is still no conflict when the stored value already equals the new
    // one: notes holds "first", the base says "zero", the new value is "first". Numbers compare by
    // value, so a base of 2.0 fits a stored 2.
    struct Case {
        const char* name;
        CellEdit edit;
        Json path;      // where to read the result
        Json expected;  // null: the key is gone
    } cases[] = {
        {"change a nested value", cell({"bom_data", 0, "items", 1, "qty"}, 2, 5), {"bom_data", 0, "items", 1, "qty"}, 5},
        {"number written as float", cell({"bom_data", 0, "items", 1, "qty"}, 2.0, 3), {"bom_data", 0, "items", 1, "qty"}, 3},
        {"new key where the base was absent", cell({"bom_data", 0, "items", 1, "colour"}, nullptr, "Red"),
         {"bom_data", 0, "items", 1, "colour"}, "Red"},
        {"map created below an existing entry", cell({"bom_data", 0, "items", 1, "display_overrides", "component"}, nullptr, "In"),
         {"bom_data", 0, "items", 1, "display_overrides", "component"}, "In"},
        {"null removes the key", cell({"bom_data", 0, "items", 0, "display_overrides", "component"}, "Outer", nullptr),
         {"bom_data", 0, "items", 0, "display_overrides", "component"}, nullptr},
        {"removing an absent key is no change", cell({"bom_data", 0, "items", 1, "x", "y"}, nullptr, nullptr),
         {"bom_data", 0, "items", 1, "x"}, nullptr},
        {"top-level key", cell({"notes"}, "first", "second"), {"notes"}, "second"},
        {"someone stored the same value already", cell({"notes"}, "zero", "first"), {"notes"}, "first"},
        {"list position keeps its place when cleared", cell({"source_files", 1}, "b.pdf", nullptr), {"source_files", 1}, nullptr},
    };
    for (const auto& c : cases) {
        auto result = apply_cells({c.edit});
        ASSERT_TRUE(result.conflicts.empty()) << c.name;
        Json at = result.record;
        for (const auto& step : c.path) {
            // Calling value() on null throws, so the walk ends at the first missing step and
            // leaves null, which is what the cases for removed keys expect.
            if (at.is_null()) break;
            at = step.is_string() ? at.value(step.get<std::string>(), Json()) : at.at(step.get<std::size_t>());
        }
        EXPECT_EQ(at, c.expected) << c.name;
    }
    // Clearing a list position writes null into it and keeps the length at 3, so later positions
    // do not shift, whereas a map key is taken out altogether. The loop above reads a missing key
    // and a stored null alike, hence these two checks.
    EXPECT_EQ(apply_cells({cell({"source_files", 1}, "b.pdf", nullptr)}).record["source_files"].size(), 3u);
    EXPECT_FALSE(apply_cells({cell({"bom_data", 0, "items", 0, "display_overrides", "component"}, "Outer", nullptr)})
                     .record["bom_data"][0]["items"][0]["display_overrides"]
                     .contains("component"));
}

// A missing map can be created below an existing list entry, as the previous test shows, but one
// missing at the top level is a conflict, and so is a missing list in either place. A null base
// does not excuse a step that does not fit the kind of value it meets.
TEST(RecordCellEdits, RefusesEverythingWhenOneCellConflicts) {
    struct Case {
        const char* name;
        CellEdit edit;
    } cases[] = {
        {"stored value moved on", cell({"bom_data", 0, "items", 1, "qty"}, 3, 4)},
        {"base given, value now absent", cell({"bom_data", 0, "items", 1, "colour"}, "Blue", "Red")},
        {"list position gone", cell({"bom_data", 0, "items", 7, "qty"}, 2, 4)},
        {"position in a list that is absent", cell({"construction_data", 0, "text"}, nullptr, "x")},
        {"step into a plain value", cell({"notes", "deeper"}, nullptr, "x")},
        {"position into a map", cell({"bom_data", 0, 1}, nullptr, "x")},
        {"key into a list", cell({"bom_data", "items"}, nullptr, "x")},
        {"map not created above any list entry", cell({"detail_tab_overrides", "bom", "title"}, nullptr, "x")},
        {"list not created below an entry", cell({"bom_data", 0, "missing", 0, "x"}, nullptr, "x")},
    };
    for (const auto& c : cases) {
        CellEdit good = cell({"notes"}, "first", "changed");
        auto result = apply_cells({good, c.edit});
        ASSERT_EQ(result.conflicts.size(), 1u) << c.name;
        EXPECT_EQ(result.conflicts[0].path, c.edit.path) << c.name;
        EXPECT_EQ(result.record, stored_record()) << c.name << ": nothing may be applied";
    }
}

// Both operations may be repeated: appending an equal entry adds nothing, and removing one that is
// gone is no conflict. A map match fits when each of its keys is equal in the entry, and further
// keys of the entry do not count, so source_file alone finds the first attachment although it also
// has a title and a description.
TEST(RecordEntryEdits, AppendsAndRemovesByMatch) {
    Json attachment = {{"title", "New"}, {"source_file", "http://x/3.pdf"}};
    struct Case {
        const char* name;
        EntryEdit edit;
        Json key;
        Json expected_list;
    } cases[] = {
        {"append", append({"attachments_data"}, attachment), "attachments_data",
         Json::array({stored_record()["attachments_data"][0], stored_record()["attachments_data"][1], attachment})},
        {"equal entry not added twice", append({"source_files"}, "b.pdf"), "source_files", {"a.pdf", "b.pdf", "c.pdf"}},
        {"append creates a missing list", append({"preview_images"}, "p.png"), "preview_images", {"p.png"}},
        {"remove by map match", remove({"attachments_data"}, {{"source_file", "http://x/1.pdf"}}), "attachments_data",
         Json::array({stored_record()["attachments_data"][1]})},
        {"map match needs every key", remove({"attachments_data"}, {{"source_file", "http://x/1.pdf"}, {"title", "Other"}}),
         "attachments_data", stored_record()["attachments_data"]},
        {"scalar match", remove({"source_files"}, "b.pdf"), "source_files", {"a.pdf", "c.pdf"}},
        {"already removed elsewhere", remove({"source_files"}, "z.pdf"), "source_files", {"a.pdf", "b.pdf", "c.pdf"}},
        {"remove from an absent list", remove({"construction_data"}, "x"), "construction_data", nullptr},
    };
    for (const auto& c : cases) {
        RecordEdits edits;
        edits.entries = {c.edit};
        auto result = moravel::apply_record_cell_edits(stored_record(), edits);
        ASSERT_TRUE(result.conflicts.empty()) << c.name;
        // Null is expected for construction_data because removing from an absent list must not
        // create it, whereas append does create one.
        EXPECT_EQ(result.record.value(c.key.get<std::string>(), Json()), c.expected_list) << c.name;
    }
}

TEST(RecordEntryEdits, RemovesASourceFileWithItsOwnSignatureNotByPosition) {
    // Another user's removal already shifted the lists; the signature goes by value.
    Json record = stored_record();
    // In the editor's view c.pdf was the third file, yet it is now the second. Removal by position
    // would miss it or hit another; by value, both lists end up with one entry each.
    record["source_files"] = {"a.pdf", "c.pdf"};
    record["source_file_signatures"] = {"sig-a", "sig-c"};
    RecordEdits edits;
    edits.entries = {remove({"source_files"}, "c.pdf", {{"source_file_signatures", "sig-c"}})};
    auto result = moravel::apply_record_cell_edits(record, edits);
    ASSERT_TRUE(result.conflicts.empty());
    EXPECT_EQ(result.record["source_files"], Json({"a.pdf"}));
    EXPECT_EQ(result.record["source_file_signatures"], Json({"sig-a"}));
}

TEST(RecordEntryEdits, ConflictsWhereThePathLeadsNowhere) {
    // The braces make each path a list, even of one step. The first ends at plain text, the second
    // goes past the single section, and the third ends at plain text inside that section.
    Json bad_paths[] = {Json{"notes"}, Json{"bom_data", 4, "items"}, Json{"bom_data", 0, "section"}};
    for (const auto& path : bad_paths) {
        RecordEdits edits;
        edits.entries = {append(path, "x")};
        edits.cells = {cell({"notes"}, "first", "changed")};
        auto result = moravel::apply_record_cell_edits(stored_record(), edits);
        ASSERT_EQ(result.conflicts.size(), 1u) << path.dump();
        EXPECT_EQ(result.record, stored_record());
    }
}

TEST(RecordEdits, CellsApplyAtThePositionsTheEditorSawBeforeRemovals) {
    RecordEdits edits;
    // Listed here in the opposite order to the one used. The cell is applied first at position 1,
    // then the removal takes out position 0, and the changed entry ends at 0. With the removal
    // first, the list would have one entry and position 1 would be a conflict.
    edits.entries = {remove({"attachments_data"}, {{"source_file", "http://x/1.pdf"}})};
    edits.cells = {cell({"attachments_data", 1, "description"}, nullptr, "zip")};
    auto result = moravel::apply_record_cell_edits(stored_record(), edits);
    ASSERT_TRUE(result.conflicts.empty());
    ASSERT_EQ(result.record["attachments_data"].size(), 1u);
    EXPECT_EQ(result.record["attachments_data"][0]["description"], "zip");
}

TEST(RecordEdits, WireFormRoundTripsAndRefusesMalformedEdits) {
    RecordEdits edits;
    edits.changes = {{"notes", "n"}};
    edits.cells = {cell({"bom_data", 0, "items", 1, "qty"}, 2, nullptr)};
    edits.entries = {append({"source_files"}, "d.pdf"), remove({"source_files"}, "a.pdf", {{"source_file_signatures", "sig-a"}})};
    Json wire = moravel::record_cell_edits_json(edits);
    RecordEdits back = moravel::record_cell_edits_from_json(edits.changes, wire);
    EXPECT_EQ(back.changes, edits.changes);
    ASSERT_EQ(back.cells.size(), 1u);
    EXPECT_EQ(back.cells[0].path, edits.cells[0].path);
    EXPECT_EQ(back.cells[0].base, 2);
    // A null value has to survive the round trip, because it means removal; a cell without a value
    // is malformed, as the list below shows.
    EXPECT_TRUE(back.cells[0].value.is_null());
    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[0].kind, EntryEdit::Kind::Append);
    EXPECT_EQ(back.entries[0].value, "d.pdf");
    EXPECT_EQ(back.entries[1].kind, EntryEdit::Kind::Remove);
    EXPECT_EQ(back.entries[1].also, Json({{"source_file_signatures", "sig-a"}}));
    EXPECT_TRUE(moravel::record_cell_edits_from_json(nullptr, nullptr).empty());

    // Between them these break the rules of the wire form: a path is a non-empty list of keys and
    // non-negative whole positions, a cell has a value, and the operation is known. A removal
    // needs a match, and an empty match is refused as well, since it would fit any entry.
    const char* malformed[] = {
        R"({"cells": {}})",
        R"({"cells": [{"path": [], "value": 1}]})",
        R"({"cells": [{"path": ["a", -1], "value": 1}]})",
        R"({"cells": [{"path": ["a", 1.5], "value": 1}]})",
        R"({"cells": [{"path": "a", "value": 1}]})",
        R"({"cells": [{"path": ["a"]}]})",
        R"({"entries": [{"op": "move", "path": ["a"]}]})",
        R"({"entries": [{"op": "remove", "path": ["a"]}]})",
        R"({"entries": [{"op": "remove", "path": ["a"], "match": {}}]})",
        R"({"entries": [{"op": "remove", "path": ["a"], "match": "x", "also": ["b"]}]})",
        R"({"entries": [{"op": "append", "path": ["a"]}]})",
        R"([1])",
    };
    for (const char* text : malformed)
        EXPECT_THROW(moravel::record_cell_edits_from_json(Json::object(), Json::parse(text)), std::invalid_argument) << text;
    EXPECT_THROW(moravel::record_cell_edits_from_json(Json::array(), Json::object()), std::invalid_argument);
}

TEST(RecordEdits, PathTextNamesTheCell) {
    EXPECT_EQ(moravel::record_edit_path_text(Json{"bom_data", 0, "items", 3, "display_overrides", "component"}),
              "bom_data[0].items[3].display_overrides.component");
    EXPECT_EQ(moravel::record_edit_path_text(Json{"notes"}), "notes");
    EXPECT_EQ(moravel::record_edit_path_text(Json{"source_files", 2}), "source_files[2]");
}

namespace {

// A BOM of one section whose items have no ids, and consumption lines that have.
Json identity_record() {
    return Json::parse(R"({
        "bom_data": [
            {"section": "TRIMS", "items": [
                {"code": "Z1", "name": "Zipper", "comments": ""},
                {"code": "B1", "name": "Button", "comments": ""}
            ]}
        ],
        "lines": [
            {"line_id": "l1", "group": "G1", "qty": 1.2},
            {"line_id": "l2", "group": "G1", "qty": 2},
            {"line_id": "l3", "group": "G2", "qty": 3}
        ]
    })");
}

Json match_step(Json match, std::optional<std::size_t> at = std::nullopt) {
    Json step{{"match", std::move(match)}};
    if (at) step["at"] = *at;
    return step;
}

// Unlike remove above, the last step of the path names the entry itself, and the base is the
// entire entry as the editor saw it.
EntryEdit remove_entry(Json path, Json base) {
    EntryEdit edit;
    edit.kind = EntryEdit::Kind::Remove;
    edit.path = std::move(path);
    edit.base = std::move(base);
    return edit;
}

// Where picks the members of the set by their fields, base is the set as seen and value the set to
// put in its place; the path leads to the list, not to an entry.
EntryEdit replace_set(Json path, Json where, Json base, Json value) {
    EntryEdit edit;
    edit.kind = EntryEdit::Kind::ReplaceSet;
    edit.path = std::move(path);
    edit.where = std::move(where);
    edit.base = std::move(base);
    edit.value = std::move(value);
    return edit;
}

AppliedRecordEdits apply_to(const Json& record, std::vector<CellEdit> cells, std::vector<EntryEdit> entries = {}) {
    RecordEdits edits;
    edits.cells = std::move(cells);
    edits.entries = std::move(entries);
    return moravel::apply_record_cell_edits(record, edits);
}

}  // namespace

TEST(RecordEditIdentity, ACommentFollowsItsItemWhenAnotherIsInsertedBefore) {
    Json seen = identity_record();
    Json step = moravel::record_entry_step(seen["bom_data"][0]["items"], 0, {"code", "name"});
    EXPECT_EQ(step, Json({{"match", {{"code", "Z1"}, {"name", "Zipper"}}}, {"at", 0}}));
    CellEdit comment{{"bom_data", match_step({{"section", "TRIMS"}}), "items", step, "comments"}, "", "check teeth"};

    Json stored = seen;  // another user's re-import inserted an item first
    stored["bom_data"][0]["items"].insert(stored["bom_data"][0]["items"].begin(), Json{{"code", "L1"}, {"name", "Label"}});
    // The step's position says 0, where Label now stands. Label does not fit the match, so the one
    // entry that does, at 1, gets the comment.
    auto result = apply_to(stored, {comment});
    ASSERT_TRUE(result.conflicts.empty());
    const Json& items = result.record["bom_data"][0]["items"];
    EXPECT_EQ(items[1]["name"], "Zipper");
    EXPECT_EQ(items[1]["comments"], "check teeth");
    EXPECT_EQ(items[0].value("comments", Json()), Json());
    EXPECT_EQ(items[2]["comments"], "");

    // The same cell by bare position would have landed on the zipper's old place: refused
    // only by the base there; an item that is gone is a conflict naming the field.
    stored["bom_data"][0]["items"].erase(1);
    comment.label = "Zipper comments";
    // Only Label and Button are left. Position 0 still exists, but neither entry fits the match,
    // so the edit is refused instead of landing on a neighbour.
    result = apply_to(stored, {comment});
    ASSERT_EQ(result.conflicts.size(), 1u);
    EXPECT_EQ(result.conflicts[0].label, "Zipper comments");
    EXPECT_EQ(result.conflicts[0].base, "");
    EXPECT_TRUE(result.conflicts[0].stored.is_null());
    EXPECT_EQ(result.conflicts[0].mine, "check teeth");
}

TEST(RecordEditIdentity, StepsFindTheirEntryOrConflict) {
    Json record = identity_record();
    Json twins = record;
    twins["bom_data"][0]["items"].push_back(Json{{"code", "Z1"}, {"name", "Zipper"}, {"comments", ""}});
    // An entry's identity is the text of its first id key that is not blank.
    Json kinds = {{"rows", {Json{{"id", 7}, {"qty", 1}}, Json{{"id", "  l8 "}, {"qty", 1}},
                            Json{{"id", " "}, {"line_id", "L9"}, {"qty", 1}},
                            Json{{"item_id", "I1"}, {"line_id", "X"}, {"qty", 1}}}}};
    // The position in a match step only settles ties: with 2 it picks the second zipper, but with
    // 0 for code B1 it points at an entry that does not fit, and the unique match at 1 is used. An
    // entry that has an id must be named by it, so a bare position into lines is refused even
    // though it exists. Ids are compared as trimmed text, so 7 and "7" name the same row.
    struct Case {
        const char* name;
        Json record;
        Json path;
        bool applies;
        Json changed;  // where the new value lands when it applies
    } cases[] = {
        {"by id", record, {"lines", {{"id", "l2"}}, "qty"}, true, {"lines", 1, "qty"}},
        {"id that is gone", record, {"lines", {{"id", "l9"}}, "qty"}, false, nullptr},
        {"bare position into an entry with an id", record, {"lines", 1, "qty"}, false, nullptr},
        {"bare position into an entry without one", record, {"bom_data", 0, "items", 1, "comments"}, true,
         {"bom_data", 0, "items", 1, "comments"}},
        {"unique match", record, {"bom_data", 0, "items", match_step({{"code", "B1"}}), "comments"}, true,
         {"bom_data", 0, "items", 1, "comments"}},
        {"match that fits two entries", twins, {"bom_data", 0, "items", match_step({{"code", "Z1"}}), "comments"}, false,
         nullptr},
        {"two fits told apart by at", twins, {"bom_data", 0, "items", match_step({{"code", "Z1"}}, 2), "comments"}, true,
         {"bom_data", 0, "items", 2, "comments"}},
        {"at pointing elsewhere falls back to the one match", record,
         {"bom_data", 0, "items", match_step({{"code", "B1"}}, 0), "comments"}, true, {"bom_data", 0, "items", 1, "comments"}},
        {"a number id", kinds, {"rows", {{"id", 7}}, "qty"}, true, {"rows", 0, "qty"}},
        {"a number id named as text", kinds, {"rows", {{"id", "7"}}, "qty"}, true, {"rows", 0, "qty"}},
        {"a padded id", kinds, {"rows", {{"id", "l8"}}, "qty"}, true, {"rows", 1, "qty"}},
        {"a blank id passes to the next key", kinds, {"rows", {{"id", "L9"}}, "qty"}, true, {"rows", 2, "qty"}},
        {"the first id key counts", kinds, {"rows", {{"id", "I1"}}, "qty"}, true, {"rows", 3, "qty"}},
        {"a later id key does not", kinds, {"rows", {{"id", "X"}}, "qty"}, false, nullptr},
    };
    for (const auto& c : cases) {
        // Reading the base from the same record rules out a stale value, so the outcome depends
        // only on whether the path finds one entry.
        Json base = moravel::record_value_at(c.record, c.path);
        auto result = apply_to(c.record, {CellEdit{c.path, base, "new"}});
        EXPECT_EQ(result.conflicts.empty(), c.applies) << c.name;
        if (!c.applies) {
            EXPECT_EQ(result.record, c.record) << c.name;
            continue;
        }
        Json at = result.record;
        for (const auto& step : c.changed) at = step.is_string() ? at[step.get<std::string>()] : at[step.get<std::size_t>()];
        EXPECT_EQ(at, "new") << c.name;
    }
}

TEST(RecordEditIdentity, RemovalsCarryTheEntryAsSeen) {
    Json record = identity_record();
    Json seen_line = record["lines"][0];
    Json changed = record;
    changed["lines"][0]["qty"] = 1.5;  // another user changed the line meanwhile

    auto removed = apply_to(record, {}, {remove_entry({"lines", {{"id", "l1"}}}, seen_line)});
    ASSERT_TRUE(removed.conflicts.empty());
    EXPECT_EQ(removed.record["lines"].size(), 2u);
    EXPECT_EQ(removed.record["lines"][0]["line_id"], "l2");

    // The line still has its id, but its quantity is 1.5 and the editor saw 1.2; removing it would
    // discard the other user's change. Mine is null because a removal has no new value.
    auto refused = apply_to(changed, {}, {remove_entry({"lines", {{"id", "l1"}}}, seen_line)});
    ASSERT_EQ(refused.conflicts.size(), 1u);
    EXPECT_EQ(refused.conflicts[0].base, seen_line);
    EXPECT_EQ(refused.conflicts[0].stored["qty"], 1.5);
    EXPECT_TRUE(refused.conflicts[0].mine.is_null());
    EXPECT_EQ(refused.record, changed);

    // For a cell edit a missing id is a conflict, as tested above; a removal already has what it
    // wanted.
    auto gone = apply_to(removed.record, {}, {remove_entry({"lines", {{"id", "l1"}}}, seen_line)});
    EXPECT_TRUE(gone.conflicts.empty()) << "an entry already removed is no conflict";
    EXPECT_EQ(gone.record, removed.record);

    // Key order of the entry as seen does not matter.
    Json reordered = {{"qty", 1.2}, {"group", "G1"}, {"line_id", "l1"}};
    EXPECT_TRUE(apply_to(record, {}, {remove_entry({"lines", {{"id", "l1"}}}, reordered)}).conflicts.empty());
}

TEST(RecordEditIdentity, AGroupIsReplacedAsASetAgainstTheSetSeen) {
    Json record = identity_record();
    // Sets are compared without regard to order, so l2 before l1 still fits the record.
    Json seen = Json::array({record["lines"][1], record["lines"][0]});  // any order
    Json mine = Json::array({{{"line_id", "l4"}, {"group", "G1"}, {"qty", 9}}});
    auto result = apply_to(record, {}, {replace_set({"lines"}, {{"group", "G1"}}, seen, mine)});
    ASSERT_TRUE(result.conflicts.empty());
    EXPECT_EQ(result.record["lines"], Json::array({mine[0], record["lines"][2]})) << "the set takes the place of the old one";

    // Saving the same set twice is no conflict.
    auto again = apply_to(result.record, {}, {replace_set({"lines"}, {{"group", "G1"}}, seen, mine)});
    // The base no longer fits, since l1 and l2 are gone, but the stored G1 set already equals the
    // new one.
    EXPECT_TRUE(again.conflicts.empty());
    EXPECT_EQ(again.record, result.record);

    Json moved = record;
    moved["lines"][1]["qty"] = 4;
    auto refused = apply_to(moved, {}, {replace_set({"lines"}, {{"group", "G1"}}, seen, mine)});
    ASSERT_EQ(refused.conflicts.size(), 1u);
    EXPECT_EQ(refused.conflicts[0].stored, Json::array({moved["lines"][0], moved["lines"][1]}));
    EXPECT_EQ(refused.conflicts[0].mine, mine);
    EXPECT_EQ(refused.record, moved);

    // An empty base means the editor saw no such entries, which also fits a record without the
    // list, and the list is then created.
    auto created = apply_to(Json::object(), {}, {replace_set({"lines"}, {{"group", "G1"}}, Json::array(), mine)});
    ASSERT_TRUE(created.conflicts.empty());
    EXPECT_EQ(created.record["lines"], mine);

    RecordEdits bad;
    // The new entry is of group G1 but the edit claims the G2 set. That is a mistake of the
    // caller, so it throws, although the empty base would not fit the stored l3 either.
    bad.entries = {replace_set({"lines"}, {{"group", "G2"}}, Json::array(), mine)};
    EXPECT_THROW(moravel::apply_record_cell_edits(record, bad), std::invalid_argument);
}

// An identical line is accepted without being added, so the list keeps its 3 entries, while a
// different line under l1 would leave two entries with one id and is refused.
TEST(RecordEditIdentity, AnAppendWithATakenIdConflicts) {
    Json record = identity_record();
    Json same = record["lines"][0];
    Json other = {{"line_id", "l1"}, {"group", "G1"}, {"qty", 7}};
    EXPECT_TRUE(apply_to(record, {}, {append({"lines"}, same)}).conflicts.empty());
    EXPECT_EQ(apply_to(record, {}, {append({"lines"}, same)}).record["lines"].size(), 3u);
    auto refused = apply_to(record, {}, {append({"lines"}, other)});
    ASSERT_EQ(refused.conflicts.size(), 1u);
    EXPECT_EQ(refused.conflicts[0].stored, same);
}

TEST(RecordEditIdentity, ConflictBodyAndWireForm) {
    Json record = identity_record();
    RecordEdits edits;
    // The stored quantity is 2, so the base of 1 fails; both entry edits fit the record, which
    // leaves Qty as the only label in the message.
    edits.cells = {CellEdit{{"lines", {{"id", "l2"}}, "qty"}, 1, 5, "Qty"}};
    edits.entries = {remove_entry({"lines", {{"id", "l1"}}}, record["lines"][0]),
                     replace_set({"lines"}, {{"group", "G2"}}, Json::array({record["lines"][2]}), Json::array())};
    RecordEdits back = moravel::record_cell_edits_from_json(nullptr, moravel::record_cell_edits_json(edits));
    ASSERT_EQ(back.cells.size(), 1u);
    EXPECT_EQ(back.cells[0].label, "Qty");
    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[0].kind, EntryEdit::Kind::Remove);
    EXPECT_EQ(back.entries[0].base, record["lines"][0]);
    EXPECT_EQ(back.entries[1].kind, EntryEdit::Kind::ReplaceSet);
    EXPECT_EQ(back.entries[1].where, Json({{"group", "G2"}}));

    try {
        moravel::apply_record_cell_edits_or_throw(record, back);
        FAIL() << "the quantity moved on";
    } catch (const moravel::RecordEditConflict& conflict) {
        Json body = moravel::record_edit_conflict_body(conflict.conflicts());
        EXPECT_EQ(body["detail"], "Another user changed these values meanwhile: Qty. Nothing was saved.");
        ASSERT_EQ(body["conflicts"].size(), 1u);
        EXPECT_EQ(body["conflicts"][0],
                  Json({{"path", {"lines", {{"id", "l2"}}, "qty"}}, {"label", "Qty"}, {"base", 1}, {"stored", 2}, {"mine", 5}}));
        auto read = moravel::edit_conflicts_from_json(body["conflicts"]);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].stored, 2);
    }

    // These break the rules for steps and sets: a step names an entry by id or by match, not both,
    // an empty match would fit any entry, and a position is not negative. A removal with a base
    // must end its path at an entry step, and a set needs a map telling its members.
    const char* malformed[] = {
        R"({"cells": [{"path": ["a", {"id": ""}], "value": 1}]})",
        R"({"cells": [{"path": ["a", {"match": {}}], "value": 1}]})",
        R"({"cells": [{"path": ["a", {"id": "x", "match": {"k": 1}}], "value": 1}]})",
        R"({"cells": [{"path": ["a", {"id": "x", "at": -1}], "value": 1}]})",
        R"({"entries": [{"op": "remove", "path": ["a", "b"], "base": {"k": 1}}]})",
        R"({"entries": [{"op": "replace_set", "path": ["a"], "base": {}, "value": []}]})",
        R"({"entries": [{"op": "replace_set", "path": ["a"], "where": [], "base": [], "value": []}]})",
    };
    for (const char* text : malformed)
        EXPECT_THROW(moravel::record_cell_edits_from_json(Json::object(), Json::parse(text)), std::invalid_argument) << text;
    // The position hint does not appear in the text; only the match or the id does.
    EXPECT_EQ(moravel::record_edit_path_text(Json{"bom_data", match_step({{"section", "TRIMS"}}, 0), "items", {{"id", "i7"}}}),
              "bom_data[section=TRIMS].items[id=i7]");
}
