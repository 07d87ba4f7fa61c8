// The costing imports without a window: real line sheets read through the
// real OCR, real workbooks, the local store and the real moravel-server.
#include "data/collections.h"
#include "data/data_fixture.h"
#include "data/order_gateways.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/costing/costing_import.h"
#include "data/costing/costing_import.h"
#include "net/server_api.h"
#include "readers/costing_parser_fixture.h"
#include "store/permissions_store.h"
#include "support/temp_dir.h"
#include "support/workbook_builder.h"
#include "core/text.h"

#include <gtest/gtest.h>

#include <fstream>

namespace moravel::domain::costing {
using namespace moravel::data::costing;
namespace {

namespace fs = std::filesystem;
using docs::CellValue;

// Converts the literal to std::string first, so the cell is built from text and not from a char
// pointer.
CellValue s(const char* text) { return std::string(text); }
CellValue n(double value) { return value; }

// A costing worksheet with the named sheets, each with the given styles.
void write_worksheet(const fs::path& path, const std::vector<std::pair<std::string, std::vector<const char*>>>& sheets) {
    docs::Workbook wb;
    for (const auto& [name, styles] : sheets) {
        docs::Sheet& sheet = wb.add_sheet(name);
        // Row 1 carries the headings and the styles follow from row 2. Apart from the style code
        // the data rows are alike, so a test tells rows apart by sheet and code.
        test::put_row(sheet, 1, {s("Manf Style #"), s("Description"), s("Manf. Color"), s("Total Units")});
        int row = 2;
        for (const char* style : styles) test::put_row(sheet, row++, {s(style), s("Tee"), s("NAVY"), n(120)});
    }
    docs::write_xlsx(wb, path);
}

// Sums the items of the imports that carry this sheet name, so a sheet stored as several imports
// still gives one total. An import without source_sheet reads as an empty name and does not count
// for a named sheet.
std::size_t worksheet_rows(const data::RecordList& imports, const std::string& sheet) {
    std::size_t rows = 0;
    for (const Record& import : imports)
        if (import.value("source_sheet", std::string()) == sheet) rows += import["items"].size();
    return rows;
}

class CostingImports : public test::DataServerTest {
protected:
    // The three folders are siblings under the test's own temp directory, so the reader's cache
    // can go while the kept pictures and debug bundles stay.
    CostingImportFolders folders() const {
        return {dir_.path() / "costing_cache", dir_.path() / "debug", dir_.path() / "data" / "costing_images"};
    }
    test::TempDir dir_;
};

TEST(CostingImportFolders, FolderPdfsAtAnyDepthOnceInSortedOrder) {
    test::TempDir dir;
    fs::create_directories(dir / "sub" / "deeper");
    // Mixes depths, extension cases and other file types. The .pdf and .PDF names are expected
    // back, while d.Pdf with its mixed case is not.
    for (const char* name : {"sub/a.pdf", "B.PDF", "sub/deeper/c.pdf", "notes.txt", "d.Pdf", "book.xlsx"})
        std::ofstream(dir / name) << "x";
    std::vector<fs::path> found = collect_costing_folder_pdfs(dir.path());
    ASSERT_EQ(found.size(), 3u);
    // The order is by path with capitals first: B.PDF comes before sub, and a.pdf before deeper.
    EXPECT_EQ(found[0], dir / "B.PDF");
    EXPECT_EQ(found[1], dir / "sub" / "a.pdf");
    EXPECT_EQ(found[2], dir / "sub" / "deeper" / "c.pdf");
    // What is left is notes.txt, d.Pdf and book.xlsx, so the empty result also shows that the
    // mixed-case extension is passed over.
    fs::remove(dir / "B.PDF");
    fs::remove_all(dir / "sub");
    EXPECT_TRUE(collect_costing_folder_pdfs(dir.path()).empty());
}

TEST(CostingImportFolders, BundlesOfOneFileInOneSecondAndKeptPicturesGetFoldersOfTheirOwn) {
    test::TempDir dir;
    fs::create_directories(dir / "cache" / "sheet" / "pages");
    std::ofstream(dir / "cache" / "sheet" / "page_2_ABC1.png") << "crop";
    std::ofstream(dir / "cache" / "sheet" / "pages" / "page_2.png") << "page";
    std::ofstream(dir / "elsewhere.png") << "other";
    // The first item's crop and page picture lie in the reader's cache folder and the second
    // item's picture lies outside it. That difference decides below which paths are rewritten.
    Record record{{"source_pdf", (dir / "sheet.pdf").string()},
                  {"items", Json::array({Json{{"style_code", "ABC1"},
                                              {"image_path", (dir / "cache" / "sheet" / "page_2_ABC1.png").string()},
                                              {"page_image_path", (dir / "cache" / "sheet" / "pages" / "page_2.png").string()}},
                                         Json{{"style_code", "ABC2"}, {"image_path", (dir / "elsewhere.png").string()}}})}};
    // Two bundles of the same record, written back to back, must not share a folder, or the second
    // would write over the first.
    fs::path first = write_costing_debug_bundle(record, dir / "debug");
    fs::path second = write_costing_debug_bundle(record, dir / "debug");
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::exists(second / "crops" / "page_2_ABC1.png"));
    EXPECT_TRUE(fs::exists(second / "pages" / "page_2.png"));
    // The manifest names the copy inside its own bundle, not the picture in the cache, so a bundle
    // can be read after the cache is gone.
    Json manifest = Json::parse(std::ifstream(first / "manifest.json"));
    EXPECT_EQ(manifest["items"][0]["debug_image_path"], (first / "crops" / "page_2_ABC1.png").string());

    // Copies the pictures and rewrites the record's paths in place, then returns the folder it
    // made. The second call therefore finds no path under the cache folder and returns an empty
    // path.
    fs::path kept = keep_costing_import_images(record, dir / "cache" / "sheet", dir / "kept");
    fs::path again = keep_costing_import_images(record, dir / "cache" / "sheet", dir / "kept");
    EXPECT_TRUE(again.empty());  // the record names the kept copies now
    // With the cache deleted, the exists check below can pass only on a real copy, not on the
    // picture the record first named.
    fs::remove_all(dir / "cache");
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(record["items"][0]["image_path"], (kept / "page_2_ABC1.png").string());
    // Page pictures keep their pages subfolder under the kept folder, as they had it in the cache.
    EXPECT_EQ(record["items"][0]["page_image_path"], (kept / "pages" / "page_2.png").string());
    EXPECT_TRUE(fs::exists(record["items"][0]["image_path"].get<std::string>()));
    EXPECT_EQ(record["items"][1]["image_path"], (dir / "elsewhere.png").string());  // not the reader's: left alone
}

TEST_P(CostingImports, ALineSheetWithoutAServerKeepsItsPicturesAfterTheCacheGoes) {
    use_local_server();
    test::LineSheetFixture sheet;
    // One page with three entries, two of them the same style, so that the colour labels have a
    // repeat to count.
    sheet.pages = {{{"DKL1001", {"KNIT TEE"}}, {"DKL1001", {"KNIT TEE"}}, {"DKL2002", {"WOVEN SHORT"}}}};
    fs::path pdf = dir_ / "Dink Up Spring.pdf";
    test::build_line_sheet(sheet).save(pdf);
    // Plain text under a .pdf name makes one file fail while the good one before it is still
    // stored.
    std::ofstream(dir_ / "broken.pdf") << "not a pdf";

    std::vector<std::string> read;
    // The callback gets the bare file name, in the order given, and is called for the broken file
    // as well.
    auto outcome = import_costing_linesheets(ctx(), {pdf, dir_ / "broken.pdf"}, folders(),
                                             [&](const std::string& name) { read.push_back(name); });
    EXPECT_EQ(read, (std::vector<std::string>{"Dink Up Spring.pdf", "broken.pdf"}));
    EXPECT_EQ(outcome.success, 1);
    ASSERT_EQ(outcome.failures.size(), 1u);
    // In the system's words, never the PDF library's.
    EXPECT_EQ(outcome.failures[0],
              "broken.pdf: The file could not be read as a PDF (it is damaged or not a PDF). Nothing was stored.");
    // The sheet's cache folder is gone once the import returns, so the stored picture paths
    // checked below must lead elsewhere.
    EXPECT_FALSE(fs::exists(folders().costing_cache_dir / "Dink Up Spring"));

    data::RecordList imports = data::fetch_costing_imports_from_source(ctx());
    ASSERT_EQ(imports.size(), 1u);
    ASSERT_EQ(imports[0]["items"].size(), 3u);
    std::vector<std::string> labels;
    for (const Json& item : imports[0]["items"]) {
        labels.push_back(item.value("color_label", std::string()));
        // A missing path reads as an empty string, which fails the exists check with a clear
        // message instead of throwing.
        std::string crop = item.value("image_path", std::string());
        EXPECT_TRUE(fs::exists(crop)) << crop;
        // Finding the folder at position 0 means that the path starts with it.
        EXPECT_EQ(crop.rfind(folders().kept_images_dir.string(), 0), 0u) << crop;
        EXPECT_TRUE(fs::exists(item.value("page_image_path", std::string())));
    }
    // Labels count within a style: DKL1001 gets Color 1 and Color 2, then DKL2002 starts again at
    // Color 1.
    EXPECT_EQ(labels, (std::vector<std::string>{"Color 1", "Color 2", "Color 1"}));
    EXPECT_TRUE(fs::exists(fs::path(imports[0].value("debug_dir", std::string())) / "manifest.json"));
}

TEST_P(CostingImports, OrderSheetsReplaceTheFallbackSheetsRowsAndAFailedCleanUpIsAWarning) {
    fs::path book = dir_ / "Costing WS.xlsx";
    // Costing Worksheet is the fallback sheet here. Its two rows are the ones that the later order
    // sheets must replace.
    write_worksheet(book, {{"Costing Worksheet", {"DKL100", "DKL200"}}});
    auto first = import_costing_worksheets(ctx(), {book});
    EXPECT_EQ(first.success, 1);
    EXPECT_EQ(first.inserted_rows, 2);
    EXPECT_EQ(worksheet_rows(data::fetch_costing_imports_from_source(ctx()), "Costing Worksheet"), 2u);

    // The same workbook, now with order sheets; the stored path differs only in slashes and case.
    fs::path again = dir_ / "costing ws.XLSX";
    write_worksheet(again, {{"BFL", {"DKL100", "DKL300"}}, {"BLS", {"DKL400"}}});
    std::string stored_form = replace_all(to_upper_ascii(book.string()), "/", "\\");
    // Checks the test's own premise: the two paths must be equal once slashes and case are folded,
    // or the import would have no reason to treat them as one workbook.
    ASSERT_EQ(to_lower_ascii(replace_all(again.string(), "/", "\\")), to_lower_ascii(stored_form));

    // An import-only user stores the sheets; removing the older rows needs Delete Style.
    std::string clerk = seed_session("clerk@x.com", "user");
    Json settings = store::load_permission_settings_from_db(db_path_);
    // The override allows the import and denies the delete, so storing the sheets succeeds and
    // only the clean-up is refused.
    settings["user_overrides"]["clerk@x.com"] =
        Json{{"role_hint", "user"},
             {"actions", Json{{"action.costing.import_ws", true}, {"action.costing.delete_style", false}}}};
    store::save_permission_settings_to_db(db_path_, settings);
    net::set_session_token(clerk);
    auto second = import_costing_worksheets(ctx(), {again});
    // The fixture's own token goes back before the checks, so the later reads and the third import
    // do not run as the clerk.
    net::set_session_token(token_);
    EXPECT_EQ(second.success, 1);
    EXPECT_TRUE(second.failures.empty());
    // A refused clean-up is a warning and not a failure: the three new rows are in, and the two
    // older ones stay beside them.
    ASSERT_EQ(second.warnings.size(), 1u);
    EXPECT_EQ(second.inserted_rows, 3);
    EXPECT_EQ(worksheet_rows(data::fetch_costing_imports_from_source(ctx()), "Costing Worksheet"), 2u);

    // The same file again under the fixture's token. All three rows are skipped as duplicates, yet
    // the older rows are now removed, so the clean-up does not depend on new rows going in.
    auto third = import_costing_worksheets(ctx(), {again});
    EXPECT_EQ(third.success, 1);
    EXPECT_TRUE(third.warnings.empty());
    EXPECT_EQ(third.inserted_rows, 0);
    EXPECT_EQ(third.skipped_duplicate_rows, 3);
    data::RecordList imports = data::fetch_costing_imports_from_source(ctx());
    EXPECT_EQ(worksheet_rows(imports, "Costing Worksheet"), 0u);
    EXPECT_EQ(worksheet_rows(imports, "BFL") + worksheet_rows(imports, "BLS"), 3u);
}

MORAVEL_STORE_TEST_SUITE(CostingImports);

}  // namespace
}  // namespace moravel::domain::costing
