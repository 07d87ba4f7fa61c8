/*
 * Checks how worksheet and line sheet imports are stored, read back, updated row by row and
 * deleted by style. ws_row and sheet build the worksheet input; save stores it and compares the
 * two counters the store writes into the record; rows_of reads the result with its own SQL.
 * Several cases import a sheet more than once, because what is inserted, skipped or removed
 * depends on what earlier imports left, including those of other workbooks.
 */
#include "store/costing_imports.h"

#include "core/paths.h"
#include "store/connection.h"
#include "store/schema.h"
#include "schema_store_test.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace moravel;
using namespace moravel::store;

namespace {

// Apart from the row number only the style and the units vary, so two rows with the same style and
// units count as the same content even under different numbers.
Json ws_row(int row_number, const std::string& style, const Json& units = 120) {
    return {{"source_row_number", row_number}, {"collection", "BASICS"}, {"season", "SS26"},
            {"dept_number", "D10"}, {"style_code", style}, {"description", "Crew  neck tee"},
            {"manf_color", "BLACK"}, {"color_label", "BLACK"}, {"total_units", units}, {"inner_pack", 6},
            {"est_cbm", 0.25}, {"item_retail", 12.99}, {"size_range", "S-XL"}};
}

Record sheet(const std::string& workbook, const std::string& name, Json rows) {
    return {{"source_workbook", workbook}, {"source_sheet", name}, {"collection", "BASICS"}, {"season", "SS26"},
            {"items", std::move(rows)}};
}

}  // namespace

class CostingStore : public test::SchemaStoreTest {
protected:
    // The stored rows of one sheet, by row number.
    std::vector<CompatRow> rows_of(const std::string& workbook, const std::string& name) {
        // Joining on workbook and sheet keeps out rows of other sheets with the same number.
        // Ordering by id as well settles rows that share a number: the one stored earlier comes
        // first.
        return with_transaction(db_path_, [&](Connection& conn) {
            return conn
                .execute("SELECT r.id, r.source_row_number, r.style_code, r.status, r.total_units "
                         "FROM costing_ws_rows r JOIN costing_ws_imports i ON i.id = r.costing_ws_import_id "
                         "WHERE i.source_workbook = ? AND i.source_sheet = ? ORDER BY r.source_row_number, r.id",
                         {workbook, name})
                .fetchall();
        });
    }

    // The record is taken as a copy, and save_costing_ws_import writes inserted_rows and
    // skipped_duplicate_rows into it. The id returned is that of the stored import, or 0 when the
    // import ends up without rows.
    std::int64_t save(Record import, std::int64_t inserted, std::int64_t skipped) {
        std::int64_t id = save_costing_ws_import(db_path_, import);
        EXPECT_EQ(import["inserted_rows"], inserted);
        EXPECT_EQ(import["skipped_duplicate_rows"], skipped);
        return id;
    }
};

TEST_P(CostingStore, ReimportingASheetKeepsUnchangedRowsAndReplacesChangedOnes) {
    std::int64_t id = save(sheet("/wb/a.xlsx", "BFL", {ws_row(10, "ST1"), ws_row(11, "ST2"), ws_row(12, "ST3")}), 3, 0);
    ASSERT_GT(id, 0);
    // Blanks around the workbook and sheet names are trimmed, so this finds the import just
    // stored: same id, nothing inserted, 3 skipped.
    EXPECT_EQ(save(sheet(" /wb/a.xlsx ", " BFL ", {ws_row(10, "ST1"), ws_row(11, "ST2"), ws_row(12, "ST3")}), 0, 3), id);

    // The imported rows carry no status, so this one survives only if row 10 is kept and not
    // written anew. It must not make the row count as changed either. It is stored in small
    // letters.
    EXPECT_EQ(update_costing_ws_row(db_path_, "/wb/a.xlsx", "BFL", 10, {{"status", "Approved"}}), 1);
    auto before = rows_of("/wb/a.xlsx", "BFL");

    // Row 11 changed its units; row 12 left the sheet.
    EXPECT_EQ(save(sheet("/wb/a.xlsx", "BFL", {ws_row(10, "ST1"), ws_row(11, "ST2", 240)}), 1, 1), id);
    auto after = rows_of("/wb/a.xlsx", "BFL");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0]["id"], before[0]["id"]);
    EXPECT_EQ(after[0]["status"], "approved");
    EXPECT_NE(after[1]["id"], before[1]["id"]);
    EXPECT_EQ(after[1]["status"], "draft");
    EXPECT_EQ(after[1]["total_units"], 240);

    // A sheet with no rows any more loses its rows and its import.
    EXPECT_EQ(save(sheet("/wb/a.xlsx", "BFL", Json::array()), 0, 0), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM costing_ws_imports"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM costing_ws_rows"), 0);
}

TEST_P(CostingStore, RowsThatMoveAreStoredUnderTheirNewNumbers) {
    save(sheet("/wb/m.xlsx", "S", {ws_row(10, "OLD10"), ws_row(11, "OLD11")}), 2, 0);
    // Within its sheet a row is compared with the one stored under its own number: OLD10 and OLD11
    // are known, but not at 11 and 12, so all three rows are inserted. Skipping them as duplicates
    // would lose their content once the old rows 10 and 11 are removed.
    save(sheet("/wb/m.xlsx", "S", {ws_row(10, "NEW10"), ws_row(11, "OLD10"), ws_row(12, "OLD11")}), 3, 0);
    auto rows = rows_of("/wb/m.xlsx", "S");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["style_code"], "NEW10");
    EXPECT_EQ(rows[1]["style_code"], "OLD10");
    EXPECT_EQ(rows[2]["style_code"], "OLD11");

    // 11 moved to 12 while 11 became empty.
    save(sheet("/wb/n.xlsx", "S", {ws_row(10, "A"), ws_row(11, "B")}), 2, 0);
    save(sheet("/wb/n.xlsx", "S", {ws_row(10, "A"), ws_row(12, "B")}), 1, 1);
    rows = rows_of("/wb/n.xlsx", "S");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["source_row_number"], 12);

    // 11 moved up to 9 while 11 received new content.
    save(sheet("/wb/o.xlsx", "S", {ws_row(10, "P"), ws_row(11, "Q")}), 2, 0);
    save(sheet("/wb/o.xlsx", "S", {ws_row(9, "Q"), ws_row(10, "P"), ws_row(11, "R")}), 2, 1);
    rows = rows_of("/wb/o.xlsx", "S");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["style_code"], "Q");
    EXPECT_EQ(rows[0]["source_row_number"], 9);
    EXPECT_EQ(rows[2]["style_code"], "R");
}

TEST_P(CostingStore, DuplicatesWithinASheetAndAcrossWorkbooksAreSkipped) {
    // The second DUP repeats the first and is skipped; the text item is no row and enters neither
    // counter.
    save(sheet("/wb/a.xlsx", "S", {ws_row(5, "DUP"), ws_row(6, "DUP"), "not a row"}), 1, 1);
    // Every row repeats a row stored for another workbook: the new import is removed.
    EXPECT_EQ(save(sheet("/wb/b.xlsx", "S", {ws_row(40, "DUP", 120.0)}), 0, 1), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM costing_ws_imports"), 1);
    // A repeated row number does not delete the row kept for its first occurrence.
    save(sheet("/wb/a.xlsx", "S", {ws_row(5, "DUP"), ws_row(5, "OTHER")}), 1, 1);
    auto rows = rows_of("/wb/a.xlsx", "S");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["style_code"], "DUP");
    EXPECT_EQ(rows[1]["style_code"], "OTHER");
}

TEST_P(CostingStore, RealNumbersKeepEveryDigitSoAnUnchangedRowStaysADuplicate) {
    // Values as a formula cell gives them: more digits than a 4-byte float holds.
    Json row = ws_row(8, "CBM");
    // This sum is 0.30000000000000004 as a double, and a 4-byte float would turn 1234567.89 into
    // 1234567.875. Either loss would make the second import see a changed row and insert it.
    row["est_cbm"] = 0.1 + 0.2;
    row["item_retail"] = 1234567.89;
    save(sheet("/wb/f.xlsx", "S", {row}), 1, 0);
    save(sheet("/wb/f.xlsx", "S", {row}), 0, 1);
    auto imports = get_all_costing_imports(db_path_);
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0]["items"][0]["est_cbm"], 0.1 + 0.2);
    EXPECT_EQ(imports[0]["items"][0]["item_retail"], 1234567.89);
}

TEST_P(CostingStore, ASheetWhoseItemsAreNoListIsRefusedAndKeepsItsRows) {
    std::int64_t id = save(sheet("/wb/k.xlsx", "S", {ws_row(2, "K1"), ws_row(3, "K2")}), 2, 0);
    // A text and a map are tried. Read as a sheet without rows, either would delete the two stored
    // rows, as the empty list does below.
    for (const Json& items : {Json("rows"), Json{{"2", ws_row(2, "K1")}}}) {
        Record bad = sheet("/wb/k.xlsx", "S", Json::array());
        bad["items"] = items;
        EXPECT_THROW(save_costing_ws_import(db_path_, bad), AppError) << items.dump();
    }
    EXPECT_EQ(rows_of("/wb/k.xlsx", "S").size(), 2u);
    // An empty sheet still empties its stored rows.
    EXPECT_EQ(save(sheet("/wb/k.xlsx", "S", Json::array()), 0, 0), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM costing_ws_imports WHERE id = ?", {id}), 0);
}

// Equal signatures stand for equal content: 12.0 and 12 agree, runs of blanks and tabs shrink to
// one space, and a null field is the same as a missing one.
TEST(CostingSignature, ValuesAreMadeComparable) {
    Json a = {{"total_units", 12.0}, {"description", " Crew  neck\ttee "}, {"po_number", nullptr}};
    Json b = {{"total_units", 12}, {"description", "Crew neck tee"}};
    EXPECT_EQ(costing_ws_row_duplicate_signature(a), costing_ws_row_duplicate_signature(b));
    EXPECT_NE(costing_ws_row_duplicate_signature(a), costing_ws_row_duplicate_signature(Json{{"total_units", 12.5}}));
    std::string signature = costing_ws_row_duplicate_signature(Json{{"brand", "Ké"}, {"est_cbm", 0.5}});
    // The signature is compact JSON with non-ASCII letters escaped and numbers written as text.
    // allocation_multiple comes before brand although the input lacks it, so missing fields are
    // written too.
    EXPECT_EQ(signature.find(": "), std::string::npos);
    EXPECT_NE(signature.find("\"brand\":\"K\\u00e9\""), std::string::npos);
    EXPECT_NE(signature.find("\"est_cbm\":\"0.5\""), std::string::npos);
    EXPECT_LT(signature.find("\"allocation_multiple\""), signature.find("\"brand\""));
    EXPECT_EQ(costing_ws_row_duplicate_signature("not a map"), costing_ws_row_duplicate_signature(Json::object()));
}

TEST_P(CostingStore, RowUpdateChangesOnlyItsFields) {
    save(sheet("/wb/u.xlsx", "BFL", {ws_row(7, "ST7")}), 1, 0);
    save(sheet("/wb/u.xlsx", "BLS", {ws_row(7, "OTHER7")}), 1, 0);

    // The row number may come as text, and both sheets have a row 7, so the sheet name must take
    // part in the match. Setting mfg_style sets style_code as well.
    EXPECT_EQ(update_costing_ws_row(db_path_, "/wb/u.xlsx", "BFL", "7", {{"mfg_style", "NEW7"}}), 1);
    // manf_color also fills mfg_color and color_label. season is passed over without an error and
    // stays SS26; the text 300 becomes a number and the text no becomes false.
    EXPECT_EQ(update_costing_ws_row(db_path_, "/wb/u.xlsx", "BFL", 7,
                                    {{"manf_color", "RED"}, {"season", "FW99"}, {"total_units", "300"},
                                     {"is_active", "no"}, {"min_qty", nullptr}}),
              1);
    auto all = get_all_costing_imports(db_path_);
    ASSERT_EQ(all.size(), 2u);
    const Json& row = all[0]["items"][0];
    EXPECT_EQ(row["style_code"], "NEW7");
    EXPECT_EQ(row["mfg_style"], "NEW7");
    EXPECT_EQ(row["manf_color"], "RED");
    EXPECT_EQ(row["mfg_color"], "RED");
    EXPECT_EQ(row["color_label"], "RED");
    EXPECT_EQ(row["season"], "SS26");
    EXPECT_EQ(row["total_units"], 300);
    EXPECT_EQ(row["is_active"], false);
    EXPECT_EQ(all[1]["items"][0]["style_code"], "OTHER7");

    // A sheet or row that matches nothing is refused and changes no row of another sheet.
    EXPECT_THROW(update_costing_ws_row(db_path_, "/wb/u.xlsx", "GONE", 7, {{"status", "checking"}}), CostingWsRowMissing);
    EXPECT_THROW(update_costing_ws_row(db_path_, "/wb/u.xlsx", "BFL", 99, {{"status", "checking"}}), CostingWsRowMissing);
    EXPECT_EQ(update_costing_ws_row(db_path_, "/wb/u.xlsx", "BFL", 7, {{"status", "checking"}}), 1);

    // Bad input changes nothing.
    EXPECT_THROW(update_costing_ws_row(db_path_, "/wb/u.xlsx", "BFL", "7x", {{"status", "approved"}}), AppError);
    EXPECT_THROW(update_costing_ws_row(db_path_, "/wb/u.xlsx", "BFL", 7, {{"total_units", "many"}}), AppError);
    all = get_all_costing_imports(db_path_);
    EXPECT_EQ(all[0]["items"][0]["status"], "checking");
    EXPECT_NE(all[1]["items"][0]["status"], "checking");
}

TEST_P(CostingStore, RowUpdateOfARemovedRowLeavesTheOtherSheetsRows) {
    // Another user re-imported BFL without its row 12: BLS row 12 is another style.
    save(sheet("/wb/r.xlsx", "BFL", {ws_row(11, "ST11")}), 1, 0);
    save(sheet("/wb/r.xlsx", "BLS", {ws_row(12, "OTHER12")}), 1, 0);
    save(sheet("/wb/old.xlsx", "", {ws_row(12, "OLD12")}), 1, 0);
    struct Case {
        const char* workbook;
        const char* sheet;
        std::int64_t changed;
    } cases[] = {
        {"/wb/r.xlsx", "BFL", 0},    // the named sheet lost the row: refused
        {"/wb/r.xlsx", "", 0},       // no sheet name reaches no named sheet either
        {"/wb/r.xlsx", "BLS", 1},    // its own sheet
        {"/wb/old.xlsx", "BFL", 1},  // an import stored without a sheet name
        {"/wb/old.xlsx", "", 1},
        {"/wb/gone.xlsx", "BLS", 0},
    };
    // The value written names the sheet asked for, so the check at the end can tell which call
    // reached a row. For /wb/old.xlsx the second call, with an empty name, overwrites NEW-BFL with
    // NEW-.
    for (const auto& c : cases) {
        auto update = [&] {
            return update_costing_ws_row(db_path_, c.workbook, c.sheet, 12, {{"mfg_style", std::string("NEW-") + c.sheet}});
        };
        if (c.changed > 0) {
            EXPECT_EQ(update(), c.changed) << c.workbook << " " << c.sheet;
            continue;
        }
        try {
            update();
            ADD_FAILURE() << c.workbook << " " << c.sheet << " was not refused";
        } catch (const CostingWsRowMissing& error) {
            const std::string where = *c.sheet ? std::string("sheet ") + c.sheet + " of " : std::string();
            EXPECT_EQ(std::string(error.what()), "No worksheet row 12 is stored in " + where + c.workbook + ".");
        }
    }
    // A number beyond any stored row's range is gone as well.
    EXPECT_THROW(update_costing_ws_row(db_path_, "/wb/r.xlsx", "BLS", 99999999999LL, {{"mfg_style", "X"}}),
                 CostingWsRowMissing);
    for (const auto& import : get_all_costing_imports(db_path_)) {
        std::string style = json_text(import["items"][0]["style_code"]);
        if (import["source_sheet"] == "BLS") EXPECT_EQ(style, "NEW-BLS");
        if (import["source_sheet"] == "BFL") EXPECT_EQ(style, "ST11");
        if (import["source_workbook"] == "/wb/old.xlsx") EXPECT_EQ(style, "NEW-");
    }
}

TEST_P(CostingStore, LineSheetImportsReadBackWithImportFallbacksAndRemappedPaths) {
    // The runtime paths are shared by the whole process, so they are kept here and set again at
    // the end; later tests would otherwise work with folders under tmp.
    RuntimePaths saved = runtime_paths();
    test::TempDir tmp;
    RuntimePaths paths = make_runtime_paths(tmp / "program", tmp / "root");
    init_runtime_paths(paths);
    std::string old_crop = (paths.legacy_project_data_dir / "crops" / "a.png").string();

    // Pages 2, 1, 2 are read back as A1, B2, C3: by page number, then in the order given. Only A1
    // has a season of its own, and it wins over the import's; B2 takes SS26 from the import.
    Record import = {{"collection", "BASICS"}, {"season", "SS26"}, {"source_pdf", "/in/sheet.pdf"},
                     {"debug_dir", (paths.legacy_project_debug_dir / "run1").string()},
                     {"items",
                      {{{"style_code", "B2"}, {"page_number", 2}, {"crop_meta", {{"box", {1, 2}}, {"note", "é"}}}},
                       {{"style_code", "A1"}, {"page_number", 1}, {"image_path", old_crop}, {"season", "FW26"}},
                       {{"style_code", "C3"}, {"page_number", 2}}}}};
    std::int64_t first = save_costing_import(db_path_, import);
    // Unlike a worksheet, a line sheet saved again is stored again as an import of its own, so 6
    // variants exist from here on.
    std::int64_t second = save_costing_import(db_path_, import);
    EXPECT_GT(second, first);
    with_transaction(db_path_, [](Connection& conn) {
        conn.execute("UPDATE costing_variants SET crop_meta_json = 'broken' WHERE style_code = 'C3'");
    });

    auto latest = get_latest_costing_import(db_path_);
    ASSERT_TRUE(latest);
    // Stored paths under the legacy folders are given back under the current ones, with the rest
    // of the path kept.
    EXPECT_EQ((*latest)["debug_dir"], (paths.debug_dir / "run1").string());
    const Json& items = (*latest)["items"];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["style_code"], "A1");
    EXPECT_EQ(items[0]["image_path"], (paths.data_dir / "crops" / "a.png").string());
    EXPECT_EQ(items[0]["season"], "FW26");
    EXPECT_EQ(items[1]["season"], "SS26");
    EXPECT_EQ(items[1]["crop_meta"]["note"], "é");
    EXPECT_EQ(items[2]["crop_meta"], Json::object());
    EXPECT_EQ(items[2]["source_pdf"], "/in/sheet.pdf");
    EXPECT_EQ(items[2]["status"], "draft");
    EXPECT_EQ(items[2]["is_active"], true);

    // A limit of 0 still gives one row, and 500 gives all 6. With the default limit the newest
    // comes first: C3, the last item of the second import.
    EXPECT_EQ(list_costing_variants_for_web(db_path_, 0).size(), 1u);
    EXPECT_EQ(list_costing_variants_for_web(db_path_, 500).size(), 6u);
    EXPECT_EQ(list_costing_variants_for_web(db_path_)[0]["style_code"], "C3");

    // An item that is not a map stores nothing.
    Record bad = {{"source_pdf", "/x.pdf"}, {"items", {{{"style_code", "Z"}}, 5}}};
    EXPECT_THROW(save_costing_import(db_path_, bad), AppError);
    EXPECT_EQ(count("SELECT COUNT(*) FROM costing_imports"), 2);
    init_runtime_paths(saved);
}

// Left to their defaults, SQLite sorts NULL first in ascending order and PostgreSQL last, so the
// query cannot rely on them. NP is given second, so its first place does not come from insertion
// order.
TEST_P(CostingStore, AVariantWithoutAPageNumberComesFirstOnEitherDatabase) {
    Record import = {{"source_pdf", "/in/p.pdf"},
                     {"items", {{{"style_code", "P2"}, {"page_number", 2}}, {{"style_code", "NP"}}}}};
    save_costing_import(db_path_, import);
    auto latest = get_latest_costing_import(db_path_);
    ASSERT_TRUE(latest);
    ASSERT_EQ((*latest)["items"].size(), 2u);
    EXPECT_EQ((*latest)["items"][0]["style_code"], "NP");
    EXPECT_EQ(get_all_costing_imports(db_path_)[0]["items"][0]["style_code"], "NP");
}

TEST_P(CostingStore, DeletingStylesRemovesEmptiedImports) {
    Record line_sheet = {{"collection", "C"}, {"season", "S"}, {"source_pdf", "/in/a.pdf"},
                         {"items", {{{"style_code", "L1"}, {"collection", "C"}, {"season", "S"}},
                                    {{"style_code", "L2"}, {"collection", "C"}, {"season", "S"}}}}};
    save_costing_import(db_path_, line_sheet);
    Json r1 = ws_row(3, "W1");
    Json r2 = ws_row(4, "W2");
    save(sheet("/wb/d.xlsx", "S", {r1, r2}), 2, 0);

    // No keys means no deletion, not a deletion without a condition.
    delete_costing_styles(db_path_, Json::array());
    EXPECT_EQ(count("SELECT COUNT(*) FROM costing_variants"), 2);

    // A bad key deletes nothing.
    EXPECT_THROW(delete_costing_styles(db_path_, Json{{{"style_code", "L1"}, {"collection", "C"}, {"season", "S"}},
                                                      Json{"C", "S"}}),
                 AppError);
    Json bad_number = {{"source_kind", "worksheet"}, {"source_row_number", "three"}};
    EXPECT_THROW(delete_costing_styles(db_path_, Json{bad_number}), AppError);
    EXPECT_EQ(count("SELECT COUNT(*) FROM costing_variants"), 2);

    // The kind is trimmed and compared without regard to case. This key names one worksheet row by
    // number, workbook and sheet, with the workbook given as source_pdf.
    Json ws_key = {{"source_kind", " Worksheet "}, {"collection", "BASICS"}, {"season", "SS26"}, {"style_code", "W1"},
                   {"source_row_number", 3}, {"source_pdf", "/wb/d.xlsx"}, {"source_sheet", "S"}};
    delete_costing_styles(db_path_, Json{{{"style_code", "L1"}, {"collection", "C"}, {"season", "S"}}, ws_key});
    EXPECT_EQ(count("SELECT COUNT(*) FROM costing_variants"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM costing_ws_rows"), 1);

    // A key may also be a list of collection, season and style. It names no kind, yet W2 is a
    // worksheet row, so such a key reaches both kinds. With their last rows gone, the imports go
    // too.
    delete_costing_styles(db_path_, Json{Json{"C", "S", "L2"}, Json{"BASICS", "SS26", "W2"}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM costing_imports"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM costing_ws_imports"), 0);
}

MORAVEL_STORE_TEST_SUITE(CostingStore);
