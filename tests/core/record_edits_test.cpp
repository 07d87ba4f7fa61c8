#include "core/record_edits.h"

#include <gtest/gtest.h>

#include <stdexcept>

using moravel::AppliedRecordEdits;
using moravel::CellEdit;
using moravel::EntryEdit;
using moravel::Json;
using moravel::RecordEdits;

namespace {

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

CellEdit cell(Json path, Json base, Json value) { return CellEdit{std::move(path), std::move(base), std::move(value)}; }

EntryEdit append(Json path, Json value) {
    EntryEdit edit;
    edit.kind = EntryEdit::Kind::Append;
    edit.path = std::move(path);
    edit.value = std::move(value);
    return edit;
}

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
            if (at.is_null()) break;
            at = step.is_string() ? at.value(step.get<std::string>(), Json()) : at.at(step.get<std::size_t>());
        }
        EXPECT_EQ(at, c.expected) << c.name;
    }
    EXPECT_EQ(apply_cells({cell({"source_files", 1}, "b.pdf", nullptr)}).record["source_files"].size(), 3u);
    EXPECT_FALSE(apply_cells({cell({"bom_data", 0, "items", 0, "display_overrides", "component"}, "Outer", nullptr)})
                     .record["bom_data"][0]["items"][0]["display_overrides"]
                     .contains("component"));
}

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
        EXPECT_EQ(result.conflicts[0], c.edit.path) << c.name;
        EXPECT_EQ(result.record, stored_record()) << c.name << ": nothing may be applied";
    }
}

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
        EXPECT_EQ(result.record.value(c.key.get<std::string>(), Json()), c.expected_list) << c.name;
    }
}

TEST(RecordEntryEdits, RemovesASourceFileWithItsOwnSignatureNotByPosition) {
    // Another user's removal already shifted the lists; the signature goes by value.
    Json record = stored_record();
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
    EXPECT_TRUE(back.cells[0].value.is_null());
    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[0].kind, EntryEdit::Kind::Append);
    EXPECT_EQ(back.entries[0].value, "d.pdf");
    EXPECT_EQ(back.entries[1].kind, EntryEdit::Kind::Remove);
    EXPECT_EQ(back.entries[1].also, Json({{"source_file_signatures", "sig-a"}}));
    EXPECT_TRUE(moravel::record_cell_edits_from_json(nullptr, nullptr).empty());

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
