/*
 * Checks how extra worksheet fields are keyed, collected, stored and merged back into imported
 * items. The first test calls the key and map builders directly, without a context. The
 * parameterized tests work through ctx(): one call remembers the fields of an import under a
 * workbook, sheet and row key, and later listings are enriched from those entries or, when an
 * entry is missing, from the workbook on disk. The tests that switch to a server check that a
 * failed read is reported as such and leaves the local setting untouched.
 */
#include "data/worksheet_extra.h"

#include "data_fixture.h"
#include "docs/xlsx/xlsx_writer.h"
#include "store/app_settings.h"
#include "support/workbook_builder.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::data;

namespace {

// The row is taken as Json so that a test can pass a number or a text. Fields in extra are copied
// last and would replace a source field of the same name.
Record ws_item(const std::string& workbook, const std::string& sheet, const Json& row, Record extra = {}) {
    Record item{{"source_kind", "worksheet"},
                {"source_workbook", workbook},
                {"source_sheet", sheet},
                {"source_row_number", row}};
    for (const auto& [key, value] : extra.items()) item[key] = value;
    return item;
}

// Items are wrapped as they come, whatever their own source_kind, so a test can mix a pdf item
// into a worksheet import.
Record import_of(std::vector<Record> items) {
    Json list = Json::array();
    for (auto& item : items) list.push_back(item);
    return Record{{"source_kind", "worksheet"}, {"items", list}};
}

// Built from the key list itself, so the record stays complete when a key is added there.
Record all_fields() {
    Record fields;
    for (const char* key : COSTING_WS_EXTRA_FIELD_KEYS) fields[key] = "v";
    return fields;
}

}  // namespace

TEST(WorksheetExtraFields, KeysAndFieldsOfItems) {
    // The key trims and lower-cases each part and turns slashes into backslashes, so different
    // spellings of one path meet in one entry.
    EXPECT_EQ(costing_ws_extra_field_key(ws_item(" C:/Books/A.xlsx ", " BFL ", 4)), "c:\\books\\a.xlsx|bfl|4");
    EXPECT_EQ(costing_ws_extra_field_key(ws_item("c:\\books\\a.XLSX", "bfl", "4")), "c:\\books\\a.xlsx|bfl|4");
    // Row 0 counts as no row: its part is empty, but the separator stays.
    EXPECT_EQ(costing_ws_extra_field_key(ws_item("a.xlsx", "S", 0)), "a.xlsx|s|");
    // Without a source_workbook the name comes from source_pdf, and the missing sheet and row
    // leave two empty parts.
    EXPECT_EQ(costing_ws_extra_field_key(Record{{"source_pdf", "P.xlsx"}}), "p.xlsx||");

    // A zero is a value and is kept, while blank text is dropped. " Knit " keeps its spaces, since
    // trimming only decides whether it is blank, and dept is left out because it is not one of the
    // extra fields.
    Record fields = costing_ws_extra_fields_from_item(
        ws_item("a", "s", 1, Record{{"min_qty", 0}, {"hanger_type", " "}, {"mj_class", " Knit "}, {"dept", "x"}}));
    EXPECT_EQ(fields, (Record{{"mj_class", " Knit "}, {"min_qty", 0}}));

    // Both worksheet items give the key "a|s|1", and the later import wins with "2". The pdf item
    // gets no entry.
    Record map = build_costing_ws_extra_fields_map(Json::array(
        {import_of({ws_item("a", "s", 1, Record{{"po_number", "1"}}),
                    Record{{"source_kind", "pdf"}, {"po_number", "9"}}}),
         import_of({ws_item("A", "S", 1, Record{{"po_number", "2"}})})}));
    EXPECT_EQ(map, (Record{{"a|s|1", Record{{"po_number", "2"}}}}));
}

class WorksheetExtraSource : public test::DataServerTest {};

TEST_P(WorksheetExtraSource, RememberReplacesWholeEntriesAndEnrichFillsGaps) {
    remember_costing_ws_extra_fields(ctx(), import_of({ws_item("a.xlsx", "S", 3, Record{{"min_qty", 5}, {"hanger_type", "H"}})}));
    // The second import has the same key and no hanger_type, so the stored "H" disappears with the
    // old entry instead of being merged in.
    remember_costing_ws_extra_fields(ctx(), import_of({ws_item("a.xlsx", "S", 3, Record{{"min_qty", 6}, {"item_retail", 9.5}})}));
    auto read = load_costing_ws_extra_fields_from_source(ctx());
    EXPECT_FALSE(read.server_read_failed);
    EXPECT_EQ(read.fields, (Record{{"a.xlsx|s|3", Record{{"min_qty", 6}, {"item_retail", 9.5}}}}));

    // The key matches despite the different case. The item already holds item_retail 0, which must
    // survive although the stored entry says 9.5; only min_qty, which the item lacks, is filled
    // in.
    Json listed = Json::array({import_of({ws_item("A.XLSX", "s", 3, Record{{"item_retail", 0}, {"mj_class", ""}}),
                                          Record{{"source_kind", "pdf"}}})});
    // An entry that is not a map is dropped from the result, so three entries go in and two come
    // out.
    listed[0]["items"].push_back("not a map");
    Json enriched = enrich_costing_ws_imports_with_extra_fields(ctx(), listed);
    ASSERT_EQ(enriched[0]["items"].size(), 2u);
    EXPECT_EQ(enriched[0]["items"][0]["item_retail"], 0);
    EXPECT_EQ(enriched[0]["items"][0]["min_qty"], 6);
    EXPECT_EQ(enriched[0]["items"][0]["mj_class"], "");
    EXPECT_EQ(enriched[0]["items"][1], (Record{{"source_kind", "pdf"}}));
}

TEST_P(WorksheetExtraSource, MissingEntriesAreReadFromTheWorkbookOnce) {
    docs::Workbook wb;
    docs::Sheet& sheet = wb.add_sheet("BFL");
    using docs::CellValue;
    auto s = [](const char* t) { return CellValue(std::string(t)); };
    // Headings stand in row 1 and the data in row 2, so source_row_number 2 points at the ABC123
    // line.
    test::put_row(sheet, 1, {s("Manf Style #"), s("Description"), s("Manf. Color"), s("Total Units"), s("MJ Class"),
                             s("Hanger Type"), s("Min")});
    test::put_row(sheet, 2, {s("ABC123"), s("Tee"), s("NAVY"), CellValue(12.0), s("Knit"), s("H9"), CellValue(4.0)});
    auto path = dir_.path() / "book.xlsx";
    docs::write_xlsx(wb, path);

    // Neither row has a stored entry yet, so both send the call to the workbook. Row 7 does not
    // exist there and must come back without extra fields.
    Json listed = Json::array({import_of({ws_item(path.string(), "BFL", 2), ws_item(path.string(), "BFL", 7)})});
    Json enriched = enrich_costing_ws_imports_with_extra_fields(ctx(), listed);
    EXPECT_EQ(enriched[0]["items"][0]["mj_class"], "Knit");
    EXPECT_EQ(enriched[0]["items"][0]["hanger_type"], "H9");
    EXPECT_EQ(enriched[0]["items"][0]["min_qty"], 4);
    EXPECT_FALSE(enriched[0]["items"][1].contains("mj_class"));
    auto stored = load_costing_ws_extra_fields_from_source(ctx()).fields;
    // Only row 2 was stored; a row that yielded nothing leaves no empty entry behind.
    EXPECT_EQ(stored.size(), 1u);

    // A moved workbook contributes nothing and stores nothing.
    Json moved = Json::array({import_of({ws_item("/nowhere/gone.xlsx", "BFL", 2)})});
    EXPECT_FALSE(enrich_costing_ws_imports_with_extra_fields(ctx(), moved)[0]["items"][0].contains("mj_class"));
    EXPECT_EQ(load_costing_ws_extra_fields_from_source(ctx()).fields.size(), 1u);

    // A complete row needs no read and no entry.
    Record complete = ws_item("/nowhere/gone.xlsx", "BFL", 3, all_fields());
    EXPECT_EQ(enrich_costing_ws_imports_with_extra_fields(ctx(), Json::array({import_of({complete})}))[0]["items"][0],
              complete);
}

TEST_P(WorksheetExtraSource, AFailedServerReadWritesNothingAndReadsNoStoreFile) {
    // The reply is valid JSON with a list where a map belongs, which has to count as a failed read
    // and not as an empty setting.
    test::TinyPeer peer;
    peer.on("GET", "/api/app-setting", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"value": ["not", "a map"]})", "application/json");
    });
    use_server(peer.base_url());
    // The local setting holds a different entry, so a fallback to the store file would show up in
    // read.fields.
    const Record local{{"k|s|1", Record{{"po_number", "L"}}}};
    store::set_app_setting(db_path_, "costing_ws_extra_fields", local);
    auto read = load_costing_ws_extra_fields_from_source(ctx());
    EXPECT_TRUE(read.server_read_failed);
    EXPECT_TRUE(read.fields.empty());

    // A merge over a map that is not the server's is written nowhere.
    remember_costing_ws_extra_fields(ctx(), import_of({ws_item("k", "s", 2, Record{{"po_number", "N"}})}));
    EXPECT_TRUE(peer.bodies("POST", "/api/app-setting").empty());
    EXPECT_EQ(store::get_app_setting(db_path_, "costing_ws_extra_fields"), local);

    use_refused_server();
    EXPECT_TRUE(load_costing_ws_extra_fields_from_source(ctx()).server_read_failed);
    // Loading reports the failure through a flag, but saving throws, so a caller cannot take a
    // lost write for a stored one.
    EXPECT_THROW(save_costing_ws_extra_fields_to_source(ctx(), Record{{"x", Record{{"a", 1}}}}), std::exception);
    EXPECT_EQ(store::get_app_setting(db_path_, "costing_ws_extra_fields"), local);
}

// Unset and failed both give an empty map; only server_read_failed tells them apart. The
// difference matters because a merge may be written over an unset setting but not after a failed
// read.
TEST_P(WorksheetExtraSource, UnsetServerSettingIsAnEmptyMap) {
    auto read = load_costing_ws_extra_fields_from_source(ctx());
    EXPECT_FALSE(read.server_read_failed);
    EXPECT_TRUE(read.fields.empty());
}

MORAVEL_STORE_TEST_SUITE(WorksheetExtraSource);
