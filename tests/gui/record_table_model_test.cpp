// The editable record table: rows keep their identity and their loaded values
// through moves and edits, and what the user did comes out as the edit
// protocol's cells and entries, which the store's own merge turns into the
// rows the table shows.
#include "core/record_edits.h"
#include "gui/widgets/record_table_model.h"
#include "gui_app.h"

#include <functional>
#include <string>
#include <vector>

using namespace moravel;
using namespace moravel::gui;

namespace {

RecordTableOptions line_table() {
    RecordTableOptions options;
    options.columns = {{.key = "code", .header_key = "Code"},
                       {.key = "qty", .header_key = "Qty", .kind = RecordColumn::Kind::Number},
                       {.key = "unit", .header_key = "Unit", .kind = RecordColumn::Kind::Choice, .choices = {"PCS", "KG"}},
                       {.key = "note", .header_key = "Note"}};
    options.match_keys = {"code"};
    return options;
}

std::vector<Record> lines_with_ids() {
    return {Record{{"line_id", "L1"}, {"code", "A"}, {"qty", "1"}, {"unit", "PCS"}},
            Record{{"line_id", "L2"}, {"code", "B"}, {"qty", "2"}, {"unit", "KG"}},
            Record{{"line_id", "L3"}, {"code", "C"}, {"qty", "3"}, {"unit", "PCS"}}};
}

std::vector<Record> lines_without_ids() {
    return {Record{{"code", "A"}, {"qty", "1"}}, Record{{"code", "B"}, {"qty", "2"}}, Record{{"code", "C"}, {"qty", "3"}}};
}

bool edit(RecordTableModel& model, int row, const char* key, const char* text) {
    return model.setData(model.index(row, model.column_of(key)), QString::fromUtf8(text), Qt::EditRole);
}

std::string kinds_of(const RecordEdits& edits) {
    std::string out;
    for (const auto& entry : edits.entries)
        out += entry.kind == EntryEdit::Kind::Append ? "append " : entry.kind == EntryEdit::Kind::Remove ? "remove " : "set ";
    return out;
}

struct ChangeCase {
    const char* name;
    bool ids;
    std::function<void(RecordTableModel&)> act;
    std::vector<Json> cell_paths;  // each cell's path, in order
    std::string entries;           // the entries' kinds, in order
};

}  // namespace

class RecordTableModelTest : public moravel::test::GuiTest {};

// Each case's changes are what the protocol wants, and the store's merge of
// them over the loaded list gives the rows shown.
TEST_F(RecordTableModelTest, ChangesAreTheProtocolsCellsAndEntries) {
    const std::vector<ChangeCase> cases = {
        {"nothing done", true, [](RecordTableModel&) {}, {}, ""},
        {"a cell edited", true, [](RecordTableModel& m) { EXPECT_TRUE(edit(m, 1, "qty", "5")); },
         {Json::array({"lines", {{"id", "L2"}}, "qty"})}, ""},
        {"a cell edited then undone", true,
         [](RecordTableModel& m) {
             edit(m, 1, "qty", "5");
             m.undo_cell(1, m.column_of("qty"));
         },
         {}, ""},
        {"a cell edited back by hand", true,
         [](RecordTableModel& m) {
             edit(m, 1, "qty", "5");
             edit(m, 1, "qty", "2");
         },
         {}, ""},
        {"a row moved and back", true,
         [](RecordTableModel& m) {
             m.move(0, 1);
             m.move(1, -1);
         },
         {}, ""},
        {"a row moved", true, [](RecordTableModel& m) { m.move(0, 2); }, {}, "set "},
        {"an edited row moved", true,
         [](RecordTableModel& m) {
             edit(m, 0, "qty", "9");
             m.move(0, 1);
         },
         {}, "set "},
        {"a row removed", true, [](RecordTableModel& m) { m.remove(1); }, {}, "remove "},
        {"two rows removed", true,
         [](RecordTableModel& m) {
             m.remove(0);
             m.remove(1);
         },
         {}, "remove remove "},
        {"a row added", true, [](RecordTableModel& m) { m.append(Record{{"code", "D"}, {"qty", "4"}}); }, {}, "append "},
        {"a row added among the loaded", true, [](RecordTableModel& m) { m.insert(1, Record{{"code", "D"}}); }, {}, "set "},
        {"added, removed and edited", true,
         [](RecordTableModel& m) {
             m.append(Record{{"code", "D"}});
             m.remove(0);
             edit(m, 1, "unit", "KG");
         },
         {Json::array({"lines", {{"id", "L3"}}, "unit"})}, "remove append "},
        {"an edit in a list without ids", false, [](RecordTableModel& m) { edit(m, 2, "qty", "7"); },
         {Json::array({"lines", {{"match", {{"code", "C"}}}, {"at", 2}}, "qty"})}, ""},
        {"removals in a list without ids", false,
         [](RecordTableModel& m) {
             m.remove(0);
             m.remove(0);
         },
         {}, "remove remove "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordTableModel model(line_table());
        model.set_rows(c.ids ? lines_with_ids() : lines_without_ids());
        const Json loaded = Json{{"lines", Json(model.rows())}};
        c.act(model);
        RecordEdits edits = model.changes(Json::array({"lines"}));
        std::vector<Json> paths;
        for (const auto& cell : edits.cells) paths.push_back(cell.path);
        EXPECT_EQ(paths, c.cell_paths);
        EXPECT_EQ(kinds_of(edits), c.entries);
        EXPECT_EQ(model.has_edits(), !edits.empty());
        AppliedRecordEdits applied = apply_record_cell_edits(loaded, edits);
        EXPECT_TRUE(applied.conflicts.empty());
        EXPECT_EQ(applied.record["lines"], Json(model.rows()));
    }
}

// A removal carries the row as loaded, so that another user's edit of it meanwhile is a conflict.
TEST_F(RecordTableModelTest, ARemovalOfARowChangedMeanwhileConflicts) {
    RecordTableModel model(line_table());
    model.set_rows(lines_with_ids());
    Json stored = Json{{"lines", Json(model.rows())}};
    stored["lines"][1]["qty"] = "20";
    model.remove(1);
    AppliedRecordEdits applied = apply_record_cell_edits(stored, model.changes(Json::array({"lines"})));
    ASSERT_EQ(applied.conflicts.size(), 1u);
}

TEST_F(RecordTableModelTest, RowsKeepTheirIdentityAndBasesAcrossMoves) {
    RecordTableModel model(line_table());
    model.set_rows(lines_with_ids());
    model.move(0, 1);
    model.move(1, 1);  // A is last now
    ASSERT_NE(model.base_of(2), nullptr);
    EXPECT_EQ((*model.base_of(2))["line_id"], "L1");
    EXPECT_TRUE(edit(model, 2, "qty", "8"));
    EXPECT_TRUE(model.cell_dirty(2, model.column_of("qty")));
    EXPECT_TRUE(model.data(model.index(2, model.column_of("qty")), RecordTableModel::DirtyRole).toBool());
    EXPECT_FALSE(model.cell_dirty(0, model.column_of("qty")));
    model.move(2, -1);
    model.move(1, -1);  // back in the loaded order: only the cell is left
    RecordEdits edits = model.changes(Json::array({"lines"}));
    ASSERT_EQ(edits.cells.size(), 1u);
    EXPECT_EQ(edits.cells[0].path, Json::array({"lines", {{"id", "L1"}}, "qty"}));
    EXPECT_EQ(edits.cells[0].base, "1");
    EXPECT_EQ(edits.cells[0].value, "8");
    EXPECT_EQ(edits.cells[0].label, "Qty");
    EXPECT_TRUE(edits.entries.empty());

    // An added row undoes to what it was added with, and a save makes every row loaded.
    model.append(Record{{"code", "N"}, {"qty", "1"}});
    EXPECT_TRUE(model.row_added(3));
    EXPECT_FALSE(model.cell_dirty(3, model.column_of("qty")));
    edit(model, 3, "qty", "2");
    model.undo_cell(3, model.column_of("qty"));
    EXPECT_EQ(model.rows()[3]["qty"], "1");
    model.rebase();
    EXPECT_FALSE(model.has_edits());
    EXPECT_FALSE(model.row_added(3));
}

TEST_F(RecordTableModelTest, AChoiceOutsideItsListIsRefused) {
    struct Case {
        const char* loaded_unit;
        const char* typed;
        bool free_text;
        bool taken;
    };
    const Case cases[] = {
        {"PCS", "KG", false, true},      // on the list
        {"PCS", "LITRE", false, false},  // off the list
        {"pcs", "pcs", false, false},    // no change: nothing written
        {"OLD", "KG", false, true},
        {"PCS", "LITRE", true, true},  // a free column takes typed text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.loaded_unit) + " -> " + c.typed);
        RecordTableOptions options = line_table();
        options.columns[2].free_text = c.free_text;
        RecordTableModel model(std::move(options));
        model.set_rows({Record{{"code", "A"}, {"unit", c.loaded_unit}}});
        EXPECT_EQ(edit(model, 0, "unit", c.typed), c.taken);
        EXPECT_EQ(model.rows()[0]["unit"], c.taken ? c.typed : c.loaded_unit);
    }
    // A value loaded outside the list is offered first and may be chosen again.
    RecordTableModel model(line_table());
    model.set_rows({Record{{"code", "A"}, {"unit", "OLD"}}});
    EXPECT_EQ(model.offered(0, 2), (std::vector<std::string>{"OLD", "PCS", "KG"}));
    EXPECT_TRUE(edit(model, 0, "unit", "KG"));
    EXPECT_TRUE(edit(model, 0, "unit", "OLD"));
    EXPECT_FALSE(model.has_edits());
}

TEST_F(RecordTableModelTest, ANumberCellTakesTheCataloguesNumberTexts) {
    struct Case {
        const char* text;
        std::optional<double> value;
        bool taken;
    };
    const Case cases[] = {
        {"2", 2.0, true},          {"1,250.5", 1250.5, true}, {"$3.10", 3.1, true}, {"5%", 5.0, true},
        {" 0.05 ", 0.05, true},    {"-1.5", -1.5, true},      {"", std::nullopt, true},
        {"abc", std::nullopt, false}, {"1.2.3", std::nullopt, false}, {"3 kg", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_record_number(c.text), c.value);
        RecordTableModel model(line_table());
        model.set_rows({Record{{"code", "A"}, {"qty", "9"}}});
        EXPECT_EQ(edit(model, 0, "qty", c.text), c.taken);
        EXPECT_EQ(model.rows()[0]["qty"], c.taken ? c.text : "9");  // kept as typed
    }
}

// A value read after the rows (a shared list landing later) is no edit: it is
// shown and becomes the base, on a loaded row and on one the user added; an
// edit made before it is kept as an edit against the new base.
TEST_F(RecordTableModelTest, AValueReadLaterIsShownAsLoaded) {
    RecordTableModel model(line_table());
    model.set_rows(lines_with_ids());
    model.append(Record{{"line_id", "L4"}, {"code", "D"}});
    const int note = model.column_of("note");
    model.rebase_field(0, "note", "read later");
    model.rebase_field(3, "note", "for the new row");
    EXPECT_EQ(model.data(model.index(0, note), Qt::DisplayRole).toString(), "read later");
    EXPECT_FALSE(model.cell_dirty(0, note));
    EXPECT_FALSE(model.cell_dirty(3, note));
    EXPECT_TRUE(model.changes(Json::array({"lines"})).cells.empty());

    ASSERT_TRUE(edit(model, 1, "note", "typed"));
    model.rebase_field(1, "qty", "5");
    const RecordEdits edits = model.changes(Json::array({"lines"}));
    ASSERT_EQ(edits.cells.size(), 1u);
    EXPECT_EQ(edits.cells[0].value, "typed");
    EXPECT_TRUE(model.cell_dirty(1, note));
    model.undo_cell(1, note);
    EXPECT_FALSE(model.has_edits() && model.cell_dirty(1, note));
    EXPECT_EQ(model.rows()[1].value("qty", ""), "5");
}
